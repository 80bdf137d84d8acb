// The two language additions: prefix $ (a call of the getter $; a string without a host hook answers null) and optional semicolons.
var a = 1;
System.print(a);
if (a == 1) System.print("one");;
import "semi" for Semi;
System.print(Semi);
System.print($"anything")
System.print($"x" == null)
System.print(($"x").toString)
class Money {
  construct new(n) {
    _n = n;
  }
  $ { "$%(_n)" }
  n { _n }
}
System.print($Money.new(5))
System.print(Fiber.new { $"x".count }.try())
var list = [Money.new(1), Money.new(2)]
System.print($list[1])
