// This is the Quadrel scripting API, for use in your plugin.wren scripts.
// Widgets cannot be created from scripts: the editor builds them, and a script finds them by id.
// Scoping is global: only the main widget (the editor) is scriptable, through the ids of its widgets.

// The editor's size, in pixels.
class UI {
  foreign static width
  foreign static height
  foreign static defaultWidth
  foreign static defaultHeight

  // The editor itself.
  static root {
    return UIElement.new("__ROOT__")
  }

  // The element of that id, wrapped in its script class, or null.
  static getElementById(id) {
    return $(id)
  }
}

// One element of the editor. It wraps nothing when its id matched no
// element: then its size reads 0 and setting anything does nothing.
foreign class Element {
  construct new(id) {
    findIdAndBecomeThat_(id)
  }

  foreign width
  foreign height

  position=(rect) {
    var orig = rect.origin
    var sz = rect.size
    setPosition_(orig.x, orig.y, sz.width, sz.height)
  }

  visibility=(v) {
    setVisibility_(v)
  }

  zOrder=(z) {
    setZOrder_(z)
  }

  foreign findIdAndBecomeThat_(id)
  foreign setPosition_(x, y, w, h)
  foreign setVisibility_(v)
  foreign setZOrder_(z)

  // Script properties, by class index and property index (see "widgets").
  foreign setProp_(nclass, nth, x)
  foreign setPropRGBA_(nclass, nth, r, g, b, a)
  foreign getProp_(nclass, nth)
  foreign getPropRGBA_(nclass, nth, ch)
}

// The base of every widget class of "widgets": position, visibility and
// z-order. The methods without "=" return the element, for chaining.
class UIElement {
  construct new(id) {
    _e = Element.new(id)
  }

  width {
    return _e.width
  }

  height {
    return _e.height
  }

  position=(rect) {
    _e.position = rect
  }

  visibility=(v) {
    _e.visibility = v
  }

  zOrder=(z) {
    _e.zOrder = z
  }

  position(rect) {
    _e.position = rect
    return this
  }

  visibility(v) {
    _e.visibility = v
    return this
  }

  zOrder(z) {
    _e.zOrder = z
    return this
  }

  e {
    return _e
  }
}

class Point {
  construct new(x, y) {
    _x = x
    _y = y
  }

  x {
    return _x
  }

  y {
    return _y
  }

  x(v) {
    return _x = v
  }

  y(v) {
    return _y = v
  }
}

class Size {
  construct new(width, height) {
    _width = width
    _height = height
  }

  width {
    return _width
  }

  height {
    return _height
  }

  width(v) {
    return _width = v
  }

  height(v) {
    return _height = v
  }
}

class Rectangle {
  construct new(x, y, width, height) {
    _orig = Point.new(x, y)
    _size = Size.new(width, height)
  }

  construct new(orig, size) {
    _orig = orig
    _size = size
  }

  size {
    return _size
  }

  origin {
    return _orig
  }

  // Corners scaled and snapped to whole pixels, the size taken between them.
  scaleByFactor(scale) {
    var minx = (_orig.x * scale).round
    var miny = (_orig.y * scale).round
    var maxx = ( (_orig.x + _size.width) * scale).round
    var maxy = ( (_orig.y + _size.height) * scale).round
    return Rectangle.new(minx, miny, maxx - minx, maxy - miny)
  }
}

// A colour of four numbers; a widget clamps them to 0..255 when it takes it.
class RGBA {
  construct new(r, g, b, a) {
    _r = r
    _g = g
    _b = b
    _a = a
  }

  // Towards white by f (0 keeps the colour, 1 gives white); alpha kept.
  whiten(f) {
    return RGBA.new(_r + (255 - _r)*f, _g + (255 - _g)*f, _b + (255 - _b)*f, a)
  }

  // Towards black by f (0 keeps the colour, 1 gives black); alpha kept.
  blacken(f) {
    return RGBA.new(_r * (1 - f), _g * (1 - f), _b * (1 - f), a)
  }

  withAlpha(a) {
    return RGBA.new(_r, _g, _b, a)
  }

  static grey(v) {
    return RGBA.new(v, v, v, 255)
  }

  static grey(v, alpha) {
    return RGBA.new(v, v, v, alpha)
  }

  r {
    return _r
  }

  g {
    return _g
  }

  b {
    return _b
  }

  a {
    return _a
  }

  r=(x) {
    _r = x
  }

  g=(x) {
    _g = x
  }

  b=(x) {
    _b = x
  }

  a=(x) {
    _a = x
  }
}
