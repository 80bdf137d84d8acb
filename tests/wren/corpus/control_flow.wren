// Control flow: if/else chains, while, for over sequences, break and continue (also nested), the conditional operator, && and || values.
var i = 0
while (i < 10) {
  i = i + 1
  if (i % 2 == 0) continue
  if (i > 7) break
  System.write(i)
}
System.print()
for (x in [1, 2, 3]) {
  for (y in 1..3) {
    if (y == 2) break
    System.write("%(x)%(y) ")
  }
}
System.print()
var n = 0
while (true) {
  for (k in 1..100) {
    if (k == 3) break
    n = n + k
  }
  break
}
System.print(n)
if (false) System.print("no") else if (null) System.print("no") else System.print("else")
if (0) System.print("zero is true")
if ("") System.print("empty string is true")
System.print(true ? 1 : 2)
System.print(false ? 1 : null ? 2 : 3)
System.print(1 && 2)
System.print(null && 2)
System.print(false || "x")
System.print(1 || 2)
System.print(!null)
System.print(!0)
var j = 0
for (c in "abc") {
  j = j + 1
}
System.print(j)
var sum = 0
for (v in 1..1000) sum = sum + v
System.print(sum)
var f = Fn.new {
  for (w in 1..5) {
    if (w == 4) return w * 10
  }
  return -1
}
System.print(f.call())
{
  var scoped = "block"
  System.print(scoped)
}
var scoped = "module"
System.print(scoped)
