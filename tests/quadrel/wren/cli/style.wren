import "ui" for UI, Rectangle, RGBA
import "widgets" for UIEQView, UITapTempo
var eq = $("_eqView")
System.write("eq is UIEQView: %(eq is UIEQView), %(eq.width) x %(eq.height), line width %(eq.eqLineWidth)")
eq.position(Rectangle.new(10, 20, 300, 100)).colorEQLine(RGBA.new(1, 2, 3, 4))
var c = eq.colorEQLine
System.write("colour %(c.r) %(c.g) %(c.b) %(c.a)")
var tap = $("_tapTempo")
tap.visibility = false
tap.zOrder = 3
System.print("UI %(UI.width) x %(UI.height)")
