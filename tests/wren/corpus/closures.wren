// Closures and upvalues: shared captured variables, a fresh loop variable per iteration, closing over parameters, deep nesting.
var makeCounter = Fn.new {
  var count = 0
  return Fn.new {
    count = count + 1
    return count
  }
}
var c1 = makeCounter.call()
var c2 = makeCounter.call()
System.print([c1.call(), c1.call(), c2.call(), c1.call()])
var fns = []
for (i in 1..3) fns.add(Fn.new { i * 10 })
System.print(fns.map {|f| f.call() }.toList)
var get
var set
{
  var shared = "a"
  get = Fn.new { shared }
  set = Fn.new {|v| shared = v }
}
set.call("b")
System.print(get.call())
var adder = Fn.new {|x| Fn.new {|y| Fn.new {|z| x + y + z } } }
System.print(adder.call(1).call(2).call(3))
var f = Fn.new {|a, b| a + b }
System.print(f.arity)
System.print(f.call(1, 2, 3))
var g = Fn.new {|a|
  var b = 10
  return a + b
}
System.print(g.call(1, 2))
System.print(Fiber.new { f.call(1) }.try())
System.print(Fn.new { 1 })
System.print(Fiber.new { Fn.new(1) }.try())
var outer = 1
var h = Fn.new { outer = outer + 1 }
h.call()
h.call()
System.print(outer)
