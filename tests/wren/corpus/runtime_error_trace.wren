// exit: 70
// An uncaught runtime error prints its message and one line per script frame, innermost first, with the line of the call.
class Thing {
  construct new() {}
  outer() {
    return inner(1)
  }
  inner(x) {
    return [1, 2].map {|e|
      return e.missing
    }.toList
  }
}
System.print("before")
Thing.new().outer()
System.print("not reached")
