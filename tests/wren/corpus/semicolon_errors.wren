// exit: 65
// A semicolon ends one statement only: a second statement on the line, a semicolon inside a one-line block, `return;` and `class A {};` are errors.
{
  var c = 1; var d = 2
  var f = Fn.new { c = 2; }
  var g = Fn.new {
    return;
  }
  class A {};
}
var a = 1; var b = 2
