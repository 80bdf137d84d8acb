// The look and the layout of Zorvane's editor.
//
// The editor builds every widget and gives it an id (the name of its field
// in ZorvaneGUI); this module finds them with `$` and styles them once
// (createUI), then places them whenever the editor's size changes (reflow).
// Positions are in units of the default 576 x 414 editor, scaled by the
// width and snapped to whole pixels, and they match the panel art
// (tools/artgen/layout.py). The editor's own code places what is not here:
// the push radios and their buttons, the pitch dots, the size of every
// clickable dot, the raw overlay and the colour grade.

import "ui" for UI, Element, Point, Size, Rectangle, RGBA
import "widgets" for UIWindowResizer, UIRawSlider, UIImageKnob, UIGlobalHint, UIPushRadio, UIClickableValue, UIEQView, UIXYController, UICondSwitch, UIPingPongPictoControl, UITapTempo, UILogo

class Plugin {

  // Run once, when the editor is built.
  static createUI() {
    setupEverything()
  }

  // The palette. Colours are plain numbers until a widget takes them: it
  // clamps each channel to 0..255 and drops the fraction.
  static red { __red }
  static magenta { __magenta }
  static yellow { __yellow }
  static white { __white }
  static black { __black }
  static palePink { __palePink }
  static hovered { __hovered }
  static trail { __trail }

  static setupEverything() {
    __red = RGBA.new(171, 75, 95, 255)
    __magenta = RGBA.new(250, 120, 200, 255)
    __yellow = RGBA.new(255, 255, 0, 255)
    __white = RGBA.new(255, 255, 255, 255)
    __black = RGBA.new(0, 0, 0, 255)
    __palePink = RGBA.new(166, 136, 147, 255)
    __hovered = RGBA.new(210 * 1.15, 136 * 1.15, 147 * 1.15, 255)
    __trail = RGBA.new(166 * 1.15, 136 * 1.15, 147 * 1.15, 255)

    resizer($"_resizer")

    largeKnob($"_knobPitch")
    normalKnob($"_knobFormant").trailMinAngle(-1.995).trailMaxAngle(1.995)
    normalKnob($"_knobTransient")
    normalKnob($"_knobStereoLink")
    smallKnob($"_knobLRShift")
    rotateKnob($"_knobRotate").trailBaseAngle(0)
    rotateKnob($"_knobDiffusion").trailBaseAngle(-1.57)

    slider($"_sliderDryWet").trailBase(0.0).sensivity(0.35)
    slider($"_sliderOutGain").trailBase(0.5).sensivity(0.35)

    switch($"_switchEnabled")
    switchbis($"_switchEnabled2")
    switch2($"_switchRate")
    switch2($"_switchGame")
    switch2($"_switchTube")
    switch3($"_switchDelay")
    switch3($"_switchDisplay")
    switch3($"_switchOutput")

    var hint = $"_globalHint"
    hint.textColor = RGBA.new(255, 250, 255, 255)
    hint.textColorError = RGBA.new(255, 200, 220, 255)

    clickable3($"_link0")
    clickable3($"_link100")
    clickable4($"_formant0")
    for (id in ["_pitch0", "_pitch12", "_pitchm12", "_pitch24", "_pitchm24"]) clickable0($id)
    for (id in ["_pitch19", "_pitchm19", "_pitch7", "_pitchm7"]) clickable1($id)
    for (id in ["_pitch10", "_pitchm10", "_pitch3", "_pitchm3", "_pitch4", "_pitchm4",
                "_pitch5", "_pitchm5", "_pitch17", "_pitchm17"]) {
      clickable2($id)
    }

    eqView($"_eqView")
    xyController($"_xyController")
    pingpong($"_pingpongControl")
    tapTempo($"_tapTempo")
    logo($"_logo")
  }

  // Run at every layout, with UI.width and UI.height the editor's new size.
  static reflow() {
    var w = UI.width
    var h = UI.height
    var s = w / UI.defaultWidth

    // The resizer keeps its size: always the bottom-right 40 x 40 pixels.
    ($"_resizer").position = Rectangle.new(w - 40, h - 40, 40, 40)

    place("_knobPitch", 67, 71, 164, 164, s)
    place("_knobFormant", 406, 168, 68, 68, s)
    place("_knobTransient", 351, 70, 68, 68, s)
    place("_knobStereoLink", 461, 70, 68, 68, s)
    place("_knobLRShift", 26, 230, 30, 30, s)

    place("_sliderDryWet", 484 - 15 / 2 + 4, 323, 28, 58, s)
    place("_sliderOutGain", 515 + 2 - 4, 323, 28, 58, s)

    // The long bars along both edges light with "Enabled".
    place("_switchEnabled", 8, 15, 4, 268, s)
    place("_switchEnabled2", 563, 13.5, 2, 270, s)
    place("_switchRate", 651 / 2, 326 / 2, 38, 19, s)
    place("_switchGame", 651 / 2, 362 / 2, 38, 19, s)
    place("_switchTube", 651 / 2, 398 / 2, 38, 19, s)
    place("_switchDelay", 17, 301, 16, 16, s)
    place("_switchDisplay", 199 / 2, 301, 16, 16, s)
    place("_switchOutput", 925 / 2, 301, 16, 16, s)

    place("_pingpongControl", 81, 302, 22, 15, s)
    place("_knobRotate", 68, 305, 16, 15, s)
    place("_knobDiffusion", 80, 384, 16, 15, s)
    place("_tapTempo", 36, 383, 24, 10.5, s)

    place("_globalHint", 223, 233, 160, 60, s).letterSpacingPx(-0.2 * s).textSizePx(12 * s)

    // The editor's code sets the final size of the formant dot.
    place("_formant0", 430, 137, 20, 20, s).pointRadius = 3 * s
    place("_link0", 448, 116, 20, 20, s).pointRadius = 2.4 * s
    place("_link100", 538, 116, 20, 20, s).pointRadius = 2.4 * s

    place("_logo", 21, 22.5, 41.5, 36, s)

    // The pad keeps a margin of 10 units inside its 102-unit frame.
    place("_xyController", 15 + 10, 298 + 10, 102 - 20, 102 - 20, s).pointRadiusPx(2.7 * s).marginPx(11 * s)

    ($"_rawLayer").visibility = true
    place("_eqView", 120.0, 318, 338.6, 62.4, s)

    // Styles live here too: a debug build re-applies them at every layout,
    // so that an edited script shows at once.
    if (System.isDebugBuild) setupEverything()
  }

  // Puts the widget of that id at (x, y, width, height) scaled by s, and
  // returns it for further settings.
  static place(id, x, y, width, height, s) {
    var widget = $id
    widget.position = Rectangle.new(x, y, width, height).scaleByFactor(s)
    return widget
  }

  // ---- styles: each takes a widget, sets its properties and returns it

  static resizer(r) {
    r.color = red.blacken(0.4)
    r.colorHovered = red
    r.colorDragged = red.whiten(0.9)
    r.colorCannotResize = black
    r.zOrder = 1
    return r
  }

  // The pitch knob: a textured body in a ring of seventeen LEDs.
  static largeKnob(k) {
    k.style = 0
    k.knobRadius = 0.75
    k.knobDiffuse = RGBA.new(180, 180, 180, 0)
    k.knobMaterial = RGBA.new(200, 160, 255, 0)
    k.numLEDs = 17
    k.LEDRadiusMin = 0.02
    k.LEDRadiusMax = 0.05
    k.LEDDiffuseLit = RGBA.new(96, 96, 96, 255)
    k.LEDDiffuseUnlit = RGBA.new(96, 96, 96, 0)
    k.LEDDistanceFromCenter = 0.78
    k.LEDDistanceFromCenterDragged = 0.78
    k.LEDDepth = 30000
    k.hasTrail = false
    k.litTrailDiffuse = red.withAlpha(0)
    k.unlitTrailDiffuse = RGBA.new(0, 0, 0, 0)
    k.trailRadiusMin = 0.99
    k.trailRadiusMax = 1.0
    k.trailOffsetX = 0
    k.trailOffsetY = 0
    k.trailMinAngle = -2.4
    k.trailBaseAngle = 0
    k.trailMaxAngle = 2.4
    k.hasAlternateTrail = false
    k.animationTimeConstant = 20
    k.emissive = 1
    k.emissiveHovered = 12
    k.emissiveDragged = 25
    k.diffuseInterpolation = 1
    k.depthInterpolation = 0
    k.materialInterpolation = 1
    k.oversampleTexture = 1.5
    return k
  }

  // Formant, tonal boost and stereo link: textured, one LED as the pointer.
  static normalKnob(k) {
    k.style = 1
    k.knobRadius = 0.85
    k.knobDiffuse = RGBA.new(250, 250, 250, 0)
    k.knobMaterial = RGBA.new(100, 255, 192, 255)
    k.numLEDs = 1
    k.LEDRadiusMin = -0.1
    k.LEDRadiusMax = 0.1
    k.LEDDiffuseLit = RGBA.new(50, 50, 50, 0)
    k.LEDDiffuseUnlit = RGBA.new(50, 50, 50, 0)
    k.LEDMaterial = RGBA.new(128, 255, 128, 255)
    k.LEDDistanceFromCenter = 0.91
    k.LEDDistanceFromCenterDragged = 0.91
    k.LEDDepth = 30000
    k.hasTrail = false
    k.trailMinAngle = -0.74 * 3
    k.trailBaseAngle = 0
    k.trailMaxAngle = 0.74 * 3
    k.animationTimeConstant = 20
    k.emissive = 2
    k.emissiveHovered = 35
    k.emissiveDragged = 60
    k.diffuseInterpolation = 1
    k.depthInterpolation = 0
    k.materialInterpolation = 1
    k.oversampleTexture = 1.3
    return k
  }

  // L/R shift: a computed cone with a ring of LEDs and a red trail.
  static smallKnob(k) {
    k.style = 2
    k.knobRadius = 0.58
    k.knobDiffuse = RGBA.grey(180, 0)
    k.knobMaterial = RGBA.new(200, 128, 255, 255)
    k.numLEDs = 25
    k.LEDRadiusMin = 0.2
    k.LEDRadiusMax = 0.13
    k.LEDDiffuseLit = RGBA.new(0, 0, 0, 0)
    k.LEDDiffuseUnlit = RGBA.new(0, 0, 0, 0)
    k.LEDMaterial = RGBA.new(128, 128, 255, 255)
    k.LEDDistanceFromCenter = 0.75
    k.LEDDistanceFromCenterDragged = 0.73
    k.LEDDepth = 65000
    k.litTrailDiffuse = red.blacken(0.7).withAlpha(0)
    k.unlitTrailDiffuse = red.whiten(1.0).withAlpha(0)
    k.trailRadiusMin = 0.5
    k.trailRadiusMax = 0.97
    k.trailMinAngle = -3.1415 * 0.75
    k.trailBaseAngle = 0
    k.trailMaxAngle = 3.1415 * 0.75
    k.animationTimeConstant = 10
    k.emissiveHovered = 60
    k.emissiveDragged = 120
    return k
  }

  // Delay pan and diffusion: small cones whose trail grows past the body.
  // Turning one switches the delay on.
  static rotateKnob(k) {
    k.style = 2
    k.knobRadius = 0.45
    k.knobDiffuse = trail.withAlpha(0)
    k.knobMaterial = RGBA.new(255, 40, 255, 255)
    k.numLEDs = 0
    k.litTrailDiffuse = palePink.whiten(0.2).withAlpha(300)
    k.unlitTrailDiffuse = palePink.blacken(0.07).withAlpha(0)
    k.trailRadiusMin = 0.59
    k.trailRadiusMax = 1.12
    k.trailMinAngle = -3.14 * 0.5
    k.trailMaxAngle = 3.14 * 0.5
    k.emissiveHovered = 100
    k.emissiveDragged = 200
    k.zOrder = 2
    k.enableSectionOnUse = true
    return k
  }

  static slider(s) {
    s.type = 1
    s.vertical = true
    s.colorOff = RGBA.new(29, 30, 37, 255)
    s.colorTrail = trail
    s.colorDragged = palePink.whiten(0.9)
    s.colorHovered = hovered
    s.colorDisabled = RGBA.new(46, 48, 62, 255).whiten(0.3)
    s.colorPotentialHandle = RGBA.grey(0, 0)
    s.handleMarkWidth = 0.13
    s.colorHandleMark = RGBA.new(46, 48, 62, 255).blacken(0.7).withAlpha(100)
    s.colorHandleMarkDragged = RGBA.new(46, 48, 62, 255).blacken(0.7).withAlpha(100)
    s.trailWidth = 0.14
    s.handleRectRatio = 0.62
    s.marginPotentialHandle = 0.6
    s.handleRadius = 0.32
    s.handleRadiusHighlighted = 0.32
    s.animationSpeed = 30
    s.zOrder = 1
    return s
  }

  // The "Enabled" bar on the left: a deep red rocker in a hole.
  static switch(s) {
    s.material = RGBA.new(192, 10, 128, 255)
    s.animationTimeConstant = 20
    s.depthLow = 60000
    s.depthHigh = 60000
    s.holeDepth = 24158
    s.diffuseOff = red.withAlpha(10)
    s.diffuseOn = red.withAlpha(240)
    s.borderHorz = 0
    s.borderVert = 0
    return s
  }

  // The thin "Enabled" bar on the right.
  static switchbis(s) {
    s.material = RGBA.new(192, 100, 255, 255)
    s.animationTimeConstant = 100
    s.depthLow = 60000
    s.depthHigh = 60000
    s.holeDepth = 0
    s.diffuseOff = red.withAlpha(50)
    s.diffuseOn = red.withAlpha(240)
    s.borderHorz = 0
    s.borderVert = 0
    return s
  }

  // Rate, Game and Tube: glow only, greyed while the effect is off; using
  // one switches the effect on.
  static switch2(s) {
    s.material = RGBA.new(192, 10, 128, 255)
    s.animationTimeConstant = 50
    s.depthLow = 31000
    s.depthHigh = 60000
    s.holeDepth = 30000
    s.diffuseOff = RGBA.new(98, 76, 94, 0).whiten(0.6)
    s.diffuseOn = RGBA.new(156, 152, 160, 140)
    s.borderHorz = 0
    s.borderVert = 0
    s.drawDiffuse = false
    s.drawEmissive = true
    s.drawHole = false
    s.drawDepth = false
    s.drawMaterial = true
    s.diffuseDisabledOn = RGBA.new(0, 0, 0, 80)
    s.diffuseDisabledOff = RGBA.new(192, 183, 190, 0)
    s.enableSectionOnUse = true
    return s
  }

  // The small square lamps: Delay, Spectrum and the output's "Enabled".
  static switch3(s) {
    s.material = RGBA.new(192, 10, 128, 255)
    s.animationTimeConstant = 100
    s.depthLow = 31000
    s.depthHigh = 60000
    s.holeDepth = 30000
    s.diffuseOff = RGBA.new(98, 76, 94, 0).whiten(0.6)
    s.diffuseOn = RGBA.new(156, 152, 160, 255)
    s.borderHorz = 0.26
    s.borderVert = 0.26
    s.drawDiffuse = false
    s.drawEmissive = true
    s.drawHole = false
    s.drawDepth = false
    s.drawMaterial = true
    return s
  }

  // The pitch dots: 0, 12 and 24 semitones darkest, then 7 and 19, then
  // the rest; the link and formant dots in magenta.
  static clickable0(c) {
    c.diffuseOver = RGBA.new(255, 255, 255, 100)
    c.diffuseOff = RGBA.grey(60, 0)
    return c
  }

  static clickable1(c) {
    c.diffuseOver = RGBA.new(255, 255, 255, 100)
    c.diffuseOff = RGBA.grey(130, 0)
    return c
  }

  static clickable2(c) {
    c.diffuseOver = RGBA.new(255, 255, 255, 100)
    c.diffuseOff = RGBA.grey(100, 0)
    return c
  }

  static clickable3(c) {
    c.diffuseOver = magenta.whiten(0.8).withAlpha(100)
    c.diffuseOff = magenta.blacken(0.65).withAlpha(0)
    c.style = 1
    return c
  }

  static clickable4(c) {
    c.diffuseOver = magenta.whiten(0.8).withAlpha(100)
    c.diffuseOff = magenta.blacken(0.55).withAlpha(0)
    return c
  }

  static eqView(v) {
    var alt = palePink.blacken(0.5)
    v.colorSpectrumPeaks = alt
    v.colorSpectrumRMS = palePink
    v.rmsDecayTime = 0.12
    v.peakDecayTime = 0.12
    v.minimumAnimationDelta = 0.03
    v.colorEQPoint = palePink.blacken(0.2)
    v.colorEQPointHovered = hovered
    v.colorEQPointDragged = palePink.whiten(0.9)
    v.colorEQPointDisabled = palePink.blacken(0.3).withAlpha(160)
    v.colorEQLine = alt
    v.colorEQLineHovered = hovered
    v.colorEQLineDragged = palePink.whiten(0.5)
    v.colorEQLineDisabled = alt.withAlpha(160)
    v.eqLineWidth = 0.02
    v.eqPointRadius = 0.06
    v.disabledAreaColor = hovered.withAlpha(12)
    return v
  }

  static xyController(p) {
    p.pointColor = red.whiten(0.6)
    p.pointAlpha = 1.0
    p.showHighlight = true
    p.singleAxisDrag = true
    p.singleAxisLineColor = hovered.whiten(0.1).withAlpha(10)
    p.singleAxisLineAlpha = 1.0
    p.singleAxisLineWidth = 0.015
    p.singleAxisLineMargin = 0.13
    return p
  }

  static pingpong(p) {
    p.colorOn = trail.blacken(0.05)
    p.colorOff = trail.blacken(0.4)
    p.colorDragged = white
    p.colorHovered = hovered
    return p
  }

  static tapTempo(t) {
    t.linesColor = palePink
    t.linesColorDragged = palePink.whiten(0.9)
    t.color = palePink.withAlpha(30)
    t.colorDragged = palePink.whiten(0.3).withAlpha(160)
    t.colorDisabled = RGBA.grey(128).blacken(0.3).withAlpha(80)
    t.colorHovered = hovered.withAlpha(140)
    t.borderWidth = 0.07
    return t
  }

  static logo(l) {
    l.animationTimeConstant = 20
    l.defaultEmissive = 0
    l.emissiveOn = 250
    l.emissiveOff = 0
    return l
  }
}
