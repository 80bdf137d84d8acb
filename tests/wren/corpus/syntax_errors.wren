// exit: 65
// Syntax errors inside a block, where compilation goes on: $ after a dot, seventeen arguments, static before foreign, else on the line after its if, an operator in a superclass clause.
{
  var a = "x".$
  var b = System.print(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17)
  class D {
    static foreign f()
  }
  if (true) a
  else a
  class A {}
  class C {}
  class B is A + C {}
}
