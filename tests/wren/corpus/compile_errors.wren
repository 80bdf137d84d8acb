// exit: 65
// Compile errors carry their labels (at a token, at newline, at end of file); the compilation goes on after each and runs nothing.
System.print("never runs")
class A {
  foo() {}
  foo() {}
  static bar() {}
  static bar() {}
  static construct x() {}
  bar {}
}
this.x
break
class E {
  f() {}
  f() {}
}
for (i in 1..2) {
  continue
}
var long = aVeryLongNameThatGoesOnAndOnBeyondTheSixtyFourByteLimitOfTheLabel +
var c = "unterminated
