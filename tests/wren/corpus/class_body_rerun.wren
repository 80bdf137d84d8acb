// A class body that runs more than once (in a function) binds its methods anew each time: fields and super calls stay those of each class.
class Base {
  construct new() { _base = "base" }
  base { _base }
  hello { "base hello" }
}
class OtherBase {
  construct new() {
    _one = 1
    _two = 2
  }
  hello { "other hello" }
}
var make = Fn.new {|parent|
  class Made is parent {
    construct new(v) {
      super()
      _own = v
    }
    own { _own }
    hello { "made, then " + super.hello }
    each(f) { [1].each {|x| f.call(_own) } }
  }
  return Made
}
var a = make.call(Base).new("first")
var b = make.call(OtherBase).new("second")
var c = make.call(Base).new("third")
System.print([a.own, b.own, c.own])
System.print([a.hello, b.hello, c.hello])
a.each {|v| System.print(v) }
b.each {|v| System.print(v) }
System.print(a.base)
// A superclass that only the stack holds survives the making of its subclass.
var makeHidden = Fn.new {
  class Hidden {
    construct new() {}
    hidden { "hidden" }
  }
  return Hidden
}
class Fresh is (makeHidden.call()) {
  construct new() {}
}
System.print(Fresh.new().hidden)
