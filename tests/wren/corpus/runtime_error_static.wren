// exit: 70
// A missing static method names the metaclass; an error object that is not a string reports "[error object]" when uncaught.
class Foo {}
System.print(Fiber.new { Foo.bar() }.try())
Fiber.abort([1, 2])
