// Fibers: call and yield with values, transfer, try with aborts and runtime errors, states, and the errors of misuse.
var f = Fiber.new { Fiber.yield(1) }
System.print(f.call())
System.print(f.call())
System.print(f.isDone)
System.print(Fiber.new { f.call() }.try())

var echo = Fiber.new {|first|
  System.print("started with %(first)")
  var second = Fiber.yield("a")
  System.print("resumed with %(second)")
  var third = Fiber.yield()
  System.print("resumed with %(third)")
  return "end"
}
System.print(echo.call("x"))
System.print(echo.call("y"))
System.print(echo.call())
System.print(echo.isDone)

var aborted = Fiber.new { Fiber.abort("oops") }
System.print(aborted.try())
System.print(aborted.error)
System.print(aborted.isDone)
System.print(Fiber.new { aborted.call() }.try())
System.print(Fiber.new { aborted.transfer() }.try())

var failing = Fiber.new { 1 + null }
System.print(failing.try())
var mapError = Fiber.new { Fiber.abort({"code": 42}) }
System.print(mapError.try()["code"])
System.print(Fiber.new { Fiber.abort(null) }.try())

var main = Fiber.current
var other = Fiber.new {
  System.print("in other")
  main.transfer("back")
}
System.print(other.transfer())
System.print(Fiber.new { Fiber.current.call() }.try())
System.print(Fiber.new { main.call() }.try())
System.print(Fiber.new { Fiber.new {|a, b| a }.call() }.try())
System.print(Fiber.new { Fiber.new(3) }.try())

var generator = Fiber.new {
  for (i in 1..3) Fiber.yield(i)
}
var values = []
while (true) {
  var v = generator.call()
  if (generator.isDone) break
  values.add(v)
}
System.print(values)

var inner = Fiber.new { Fiber.abort("inner failed") }
var outer = Fiber.new { inner.call() }
System.print(outer.try())
System.print(inner.error)

var trying = Fiber.new {
  main.transfer()
  System.print("unreached")
}
System.print(trying.try())
System.print(trying.transferError("boom"))
System.print(trying.error)

var once = Fiber.new { "done" }
System.print(once.call())
System.print(Fiber.new { once.call() }.try())
System.print(Fiber.new { once.transfer() }.try())
var yielder = Fiber.new { Fiber.yield() }
yielder.call()
System.print(yielder.try())
System.print(Fiber.new { yielder.call() }.try())
