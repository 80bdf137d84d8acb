// Fibers that would resume a finished caller, or call a fiber already waiting in the call chain, end or fail cleanly.
var main = Fiber.current
var a
var b = Fiber.new {
  a.transfer("from b")
  System.print("b resumed")
}
a = Fiber.new {
  System.print(b.call())
  System.print("a done")
}
System.print(a.call())
var x
var y = Fiber.new {
  System.print(Fiber.new { x.call() }.try())
}
x = Fiber.new { y.call() }
x.call()
b.transfer()
System.print("not reached: b's caller had finished, which ends the run")
