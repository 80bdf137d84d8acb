System.print("greeter body runs")
class Greeter {
  static hello(name) { "hello, %(name)" }
}
var shout = Fn.new {|s| s + "!" }
