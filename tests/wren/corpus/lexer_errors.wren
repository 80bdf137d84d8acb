// exit: 65
// Lexer errors: invalid characters and bytes, bad escapes, a hex literal beyond 64 bits, unterminated notation, interpolation without a parenthesis.
{
  var a = 1 @ 2
  var b = "a\qb"
  var c = "\x4"
  var d = "\u12G4"
  var e = 0xFFFFFFFFFFFFFFFF
  var f = 1e
  var g = "50%"
  var h = `
  var i = "ÿ"
  var j = 1 
}
