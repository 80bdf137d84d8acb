// Classes: fields, constructors, getters and setters, operators, subscripts, statics and static fields, inheritance, super, metaclasses, is and type.
class Point {
  construct new(x, y) {
    _x = x
    _y = y
  }
  construct origin() {
    _x = 0
    _y = 0
  }
  x { _x }
  y { _y }
  x=(value) { _x = value }
  +(other) { Point.new(_x + other.x, _y + other.y) }
  -(other) { Point.new(_x - other.x, _y - other.y) }
  - { Point.new(-_x, -_y) }
  ==(other) { other is Point && _x == other.x && _y == other.y }
  [index] { index == 0 ? _x : _y }
  [index]=(value) {
    if (index == 0) {
      _x = value
    } else {
      _y = value
    }
  }
  ! { "not" }
  ~ { "tilde" }
  $ { "dollar %(_x)" }
  toString { "(%(_x), %(_y))" }
  static count { __count }
  static bump() {
    if (__count == null) __count = 0
    __count = __count + 1
  }
}
var p = Point.new(1, 2)
System.print(p + Point.new(10, 20))
System.print(p - Point.new(1, 1))
System.print(-p)
System.print(p == Point.new(1, 2))
System.print(p != Point.new(1, 2))
System.print(p[0])
p[1] = 5
System.print(p)
p.x = 7
System.print(p.x)
System.print(!p)
System.print(~p)
System.print($p)
System.print(Point.origin())
System.print(Point.count)
Point.bump()
Point.bump()
System.print(Point.count)

class Animal {
  construct new(name) { _name = name }
  name { _name }
  speak() { "%(name) makes %(sound)" }
  sound { "a sound" }
  describe { "animal" }
}
class Dog is Animal {
  construct new(name, breed) {
    super(name)
    _breed = breed
  }
  sound { "woof" }
  describe { "dog, %(super.describe), %(_breed)" }
}
var d = Dog.new("Rex", "collie")
System.print(d.speak())
System.print(d.describe)
System.print(d is Dog)
System.print(d is Animal)
System.print(d is Object)
System.print(d is Point)
System.print(d.type)
System.print(Dog.type)
System.print(Dog.type.type)
System.print(Object.type)
System.print(Dog)
System.print(d)
System.print(Class.type)
System.print(Dog is Class)
System.print(Dog.new("a", "b") is Dog.new("c", "d").type)
System.print(Fiber.new { Dog.name }.try())
System.print(Fiber.new { d.fly() }.try())
System.print(Fiber.new { d is 3 }.try())

class Base {
  construct new() { _a = "base a" }
  a { _a }
}
class Derived is Base {
  construct new() {
    super()
    _a = "derived a"
  }
  derivedA { _a }
}
var de = Derived.new()
System.print([de.a, de.derivedA])

class Counter {
  construct new() { _n = 0 }
  each(f) {
    for (i in 1..3) {
      _n = _n + 1
      f.call(_n)
    }
  }
  n { _n }
}
var counter = Counter.new()
counter.each {|v| System.write(v) }
System.print(" total %(counter.n)")

class WithInit {
  construct new() {
    return
  }
}
System.print(WithInit.new() is WithInit)
