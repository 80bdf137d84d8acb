// The rest of the core library: System's print family and isDebugBuild, toString of the value classes, Object.same, string construction errors and map iteration holes.
System.print(System.isDebugBuild)
System.print(System.clock is Num)
System.print(System.print("returned") == "returned")
System.printAll([1, "two", null])
System.writeAll([3, 4])
System.print()
System.print(System.write("w") == "w")
class BadString {
  construct new() {}
  toString { 42 }
}
System.print(BadString.new())
System.print([true, false, null, Fn.new {}, 1..2, 1...2])
System.print(Object.same(null, null))
System.print(Object.same([], []))
System.print(null.toString + true.toString)
System.print(!true)
System.print(Fiber.new { String.fromCodePoint(3000000000) }.try())
System.print(Fiber.new { String.fromCodePoint(-1) }.try())
System.print(Fiber.new { String.fromCodePoint(1.5) }.try())
System.print(Fiber.new { String.fromByte(-1) }.try())
System.print(Fiber.new { String.fromByte(256) }.try())
System.print(Fiber.new { "abc"[1.5] }.try())
System.print(Fiber.new { "abc"[4..5] }.try())
System.print(Fiber.new { "hello".indexOf("", 5) }.try())
System.print(Fiber.new { "a" + 1 }.try())
System.print(Fiber.new { "a".contains(1) }.try())
System.print(Fiber.new { System.writeString_(1) }.try())
System.print({}.iterate(null))
var m = {1: "a", 2: "b", 3: "c"}
m.remove(2)
var seen = []
for (e in m) seen.add(e.key)
System.print(seen)
System.print(Fiber.new { m.keyIteratorValue_(0) }.try())
System.print(Fiber.new { m.iterate(1.5) }.try())
