// Lists: literals, indexing and ranges, insert/remove/swap, concatenation, repetition, sorting and their errors.
var l = [1, 2, 3]
System.print(l[-1])
System.print(l[0..-1])
System.print(l[2..0])
System.print(l[1...1])
System.print([][0..-1])
System.print([][0...0])
System.print(l.insert(0, 0))
System.print(l.insert(-1, 9))
System.print(l.insert(4, 8))
System.print(l)
System.print(l.removeAt(-1))
System.print(l.remove(8))
System.print(l.remove(42))
System.print(l.indexOf(2))
System.print(l.indexOf("x"))
l.swap(0, -1)
System.print(l)
System.print(l.add(7))
System.print(l.count)
l.clear()
System.print(l)
System.print(List.filled(3, "x"))
System.print([1, 2] + [3])
System.print([1, 2] + (3..4))
System.print([1, 2] * 2)
System.print([3, 1, 2].sort())
System.print([3, 1, 2].sort {|a, b| a > b })
System.print(["pear", "fig", "apple"].sort {|a, b| a.count < b.count })
System.print([
  1,
  2,
])
System.print([1, [2, [3]], "s", null, true, 1..2])
var nested = [[1, 2], [3, 4]]
nested[1][0] = 30
System.print(nested)
System.print(l is List)
System.print([1, 2, 3].contains(2))
for (e in [["Subscript", Fn.new { [1, 2, 3][1.5] }],
           ["Subscript", Fn.new { [1, 2, 3][3] }],
           ["Subscript", Fn.new { [1, 2, 3]["a"] }],
           ["Range", Fn.new { [1, 2, 3][4..5] }],
           ["Range", Fn.new { [1, 2, 3][0..3] }],
           ["Index", Fn.new { [1, 2, 3].insert(5, 0) }],
           ["Index", Fn.new { [1, 2, 3].removeAt(3) }],
           ["Index", Fn.new { [].swap(0, 0) }],
           ["Size", Fn.new { List.filled(-1, 0) }],
           ["Size", Fn.new { List.filled(1.5, 0) }],
           ["Comparer", Fn.new { [2, 1].sort(3) }],
           ["Count", Fn.new { [1] * -1 }]]) {
  System.print("%(e[0]): %(Fiber.new(e[1]).try())")
}
System.print(List.filled(4294967298, 1))
System.print(List.filled(1e30, 1))
System.print(Fiber.new { List.filled(2147483648, 0) }.try())
