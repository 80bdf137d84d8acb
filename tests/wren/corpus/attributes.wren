// Attributes: runtime (#!) and plain (#) attributes on classes and methods compile, including groups over several lines, and leave the class usable.
#!version = 2
#!tags(ui, name = "knob",
  size = 3)
#doc = "not kept"
class Knob {
  construct new() {}
  #!getter
  value { 1 }
  #!range(min = 0, max = 1)
  #!flag = true
  static make(x) { x }
  #plain
  other() {}
}
System.print(Knob.new() is Knob)
System.print(Knob.make(5))
System.print(ClassAttributes.new({"a": 1}, null))
