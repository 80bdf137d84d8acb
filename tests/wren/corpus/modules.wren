// Modules: import with for and as, a module body runs once, imports of variables, cyclic imports, and the import errors.
System.print("main starts")
import "greeter" for Greeter, shout as loudly
import "greeter"
System.print(Greeter.hello("you"))
System.print(loudly.call("hey"))
import "sub/nested" for Nested
System.print(Nested)
import "cycle_a" for A
System.print(A)
var missing = Fiber.new {
  import "nowhere"
}
System.print(missing.try())
var broken = Fiber.new {
  import "broken"
}
System.print(broken.try())
var brokenAgain = Fiber.new {
  import "broken" for Anything
}
System.print(brokenAgain.try())
var noVariable = Fiber.new {
  import "greeter" for Nope
}
System.print(noVariable.try())
var escape = Fiber.new {
  import "../modules"
}
System.print(escape.try())
