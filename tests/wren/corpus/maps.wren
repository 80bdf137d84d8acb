// Maps: iteration follows the slots of the specified hashing (FNV-1a strings, mixed bits otherwise), growth, removal, keys.
var m = {"a": 1, "b": 2, "c": 3, "d": 4, "e": 5}
System.print(m)
System.print(m.keys.toList)
System.print(m.values.toList)
var n = {}
for (i in 1..13) n[i] = i * i
System.print(n.keys.toList)
System.print(n.count)
var mixed = {}
for (k in ["apple", "banana", "cherry", true, false, null, 0, -0, 1.5]) mixed[k] = k
System.print(mixed.keys.toList)
System.print([mixed[0], mixed[-0]])
System.print(mixed.count)
System.print(m["z"])
System.print(m.containsKey("a"))
System.print(m.remove("a"))
System.print(m.remove("a"))
System.print(m.containsKey("a"))
System.print(m.count)
for (entry in m) System.print("%(entry.key)=%(entry.value) %(entry)")
m.clear()
System.print(m)
System.print(m.isEmpty)
var r = {(1..2): "inclusive", (1...2): "exclusive", Num: "class"}
System.print(r[1..2])
System.print(r[1...2])
System.print(r[Num])
var e = Fiber.new { {}[[]] = 1 }.try()
System.print(e)
System.print({Num.nan: 1}[Num.nan])
var big = {}
for (i in 0...100) big[i] = i
for (i in 0...99) big.remove(i)
System.print(big)
System.print(big.count)
