// exit: 70
// An error sent into a fiber that never ran is reported with that fiber's trace, at the line of its function's first instruction.
var f = Fiber.new {
  System.print("never")
}
f.transferError("sent in")
