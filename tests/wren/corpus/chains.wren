// A newline before `.` continues a call chain after a name, a call or a subscript; a conditional nests to the right; `1.e5` is a call of e5 on 1.
var s = "a,b,c"
var parts = s
  .split(",")
  .map {|x| x + x }
  .toList
System.print(parts)
System.print(parts[0]
  .count)
System.print(true ? "t" : false ? "f1" : "f2")
System.print(Fiber.new { 1.e5 }.try())
var x = [1, 2,
  3,
]
System.print(x)
var m = {
  "k": 1,
}
System.print(m)
