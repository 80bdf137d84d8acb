// exit: 65
// Attribute errors: before something that is not a class or method, an empty group, a bad value, a missing name, and right before a class's closing brace.
#key
var x = 1
#!group()
class A {}
#!k = [1]
class B {}
#
class C {}
class D {
  foo() {}
  #!last
}
