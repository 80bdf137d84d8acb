/*
 * Implements the rotary knob's input, value mapping and default drawing into the diffuse, depth
 * and material maps. A vertical drag is turned into a normalized value through setParamNormalized.
 * The crossing marks stop travel beyond 0 or 1 from counting until the pointer comes back. Drawing
 * shares geometry() and the angle getters between the trail and the body, and each shape is drawn
 * once per dirty rectangle into views cropped to that rectangle. The dragAnimation amount,
 * advanced in onAnimate, blends the LED distance, the LED colour and the depth of styles 1 to 3
 * between rest and dragged.
 */
#include "quadrel/pbrwidgets/knob.h"

#include "quadrel/core/check.h"
#include "quadrel/graphics/draw.h"
#include "quadrel/gui/context.h"
#include "quadrel/pbrwidgets/animation.h"
#include "quadrel/math/portable.h"

#include <algorithm>
#include <cmath>

namespace quadrel {

namespace {

constexpr long double kPiL = 3.141592653589793238462643383279502884L;
// Style angles (0 up) to the sector primitive's (3 pi / 2 up).
constexpr long double kUpInDrawing = 4.71238898038469L;

// Shifts by 3 pi / 2 without wrapping: a style angle of 0 (up) becomes 4.712, and -2.356 becomes
// 2.356.
float toDrawingAngle(float scriptAngle) { return float(scriptAngle + kUpInDrawing); }

RGBA withAlpha(RGBA c, uint8_t a) { return RGBA{c.r, c.g, c.b, a}; }

} // namespace

// At most one of the two casts is non-null, and that one decides how values are stored. The listen
// here is paired with stopListening in the destructor.
UIKnob::UIKnob(UIContext* context_, Parameter* param_)
    : UIElement(context_, UIFlags::flagPBR | UIFlags::flagAnimated), param(param_),
      floatParam_(dynamic_cast<FloatParameter*>(param_)),
      intParam_(dynamic_cast<IntegerParameter*>(param_)) {
  context->listen(param, this);
  // Both marks start at the infinities, so no pointer height is blocked.
  clearCrosspoints();
  setCursorWhenDragged(MouseCursor::hidden);
  setCursorWhenMouseOver(MouseCursor::hand);
}

UIKnob::~UIKnob() { context->stopListening(param, this); }

// ------------------------------------------------------------- geometry

UIKnob::Geometry UIKnob::geometry() const {
  // The square is centred on the longer axis. For a 100 x 60 element: s = 60, left = 20, cx = (20
  // + 20 + 59) / 2 = 49.5, cy = 29.5, and with knobRadius 0.75 the radius is 22.5.
  const int w = position.width(), h = position.height();
  const int s = std::min(w, h);
  const int left = w > h ? (w - h) / 2 : 0;
  const int top = h > w ? (h - w) / 2 : 0;
  Geometry g;
  g.cx = float(left + left + s - 1) / 2.0f;
  g.cy = float(top + top + s - 1) / 2.0f;
  g.side = float(s);
  g.radius = g.side / 2.0f * knobRadius;
  return g;
}

bool UIKnob::isDragged() const { return context->dragged == this; }

float UIKnob::getMinAngle() { return toDrawingAngle(trailMinAngle); }
float UIKnob::getMaxAngle() { return toDrawingAngle(trailMaxAngle); }
float UIKnob::getBaseAngle() { return toDrawingAngle(trailBaseAngle); }

// Linear between min and max. With the default angles (2.356 to 7.069), v = 0.5 gives 4.712,
// straight up.
float UIKnob::getValueAngle() {
  const double v = param->getNormalized();
  return float(double(getMinAngle()) * (1.0 - v) + double(getMaxAngle()) * v);
}

void UIKnob::clearCrosspoints() {
  crossAtMin = std::numeric_limits<float>::infinity();
  crossAtMax = -std::numeric_limits<float>::infinity();
}

// ------------------------------------------------------------- setting values

void UIKnob::setParamDefault() {
  if (floatParam_)
    floatParam_->setFromGUI(floatParam_->defaultValue());
  else if (intParam_)
    intParam_->setFromGUI(intParam_->defaultValue());
  else
    fatalError("UIKnob: the parameter is neither a FloatParameter nor an IntegerParameter");
}

void UIKnob::setParamNormalized(double normalized) {
  if (floatParam_)
    floatParam_->setFromGUINormalized(normalized);
  else if (intParam_)
    intParam_->setFromGUINormalized(normalized);
  else
    fatalError("UIKnob: the parameter is neither a FloatParameter nor an IntegerParameter");
}

// ------------------------------------------------------------- input

Click UIKnob::onMouseClick(int x, int y, int button, bool isDoubleClick, MouseState mstate) {
  const Geometry g = geometry();
  const float dx = float(x) - g.cx, dy = float(y) - g.cy;
  // The corners outside the disc are not the knob's: an element below may
  // take the click.
  if (!(std::sqrt(dx * dx + dy * dy) < g.side / 2.0f))
    return Click::unhandled;
  // The reset is a complete begin/end edit of its own. The drag still starts, from the default,
  // because dragValue is read afterwards.
  if (mstate.altPressed || isDoubleClick) {
    param->beginParamEdit();
    setParamDefault();
    param->endParamEdit();
  }
  dragValue = float(param->getNormalized());
  return Click::startDrag;
}

void UIKnob::onBeginDrag() {
  param->beginParamEdit();
  setDirtyWhole();
}

void UIKnob::onMouseDrag(int x, int y, int dx, int dy, MouseState mstate) {
  const float py = float(y);
  // crossAtMin is the height where 0 was reached. Lower pointers (larger y) are ignored, as are
  // pointers above crossAtMax.
  if (py > crossAtMin || py < crossAtMax)
    return;
  double next;
  if (mstate.altPressed) {
    next = param->getNormalizedDefault();
  } else {
    // Travel counts from a crossing mark, not from where the previous
    // event left the pointer beyond it: coming back over the mark in one
    // fast jump must not add the distance spent past it.
    float travel = float(dy);
    // Back from beyond a mark, only the part past the mark counts. With crossAtMin = 200, a
    // previous event at 230 and the pointer now at 190 (dy = -40), travel = max(-40, -10) = -10.
    travel = std::max(travel, py - crossAtMin);
    travel = std::min(travel, py - crossAtMax);
    const float f = (mstate.ctrlPressed || mstate.shiftPressed) ? 0.1f : 1.0f;
    // A drag down lowers the value. Over a 100-pixel height with sensivity 0.25, moving up 100
    // pixels raises the value by 0.25, or by 0.025 with Ctrl or Shift.
    const float change = travel / float(position.height()) * f * sensivity();
    next = double(dragValue) - double(change);
  }
  // A mark is set only on the event that crosses a limit from inside, before clamping.
  if (dragValue > 0.0f && next <= 0.0)
    crossAtMin = py;
  if (dragValue < 1.0f && next >= 1.0)
    crossAtMax = py;
  next = std::clamp(next, 0.0, 1.0);
  // Once the value is strictly inside, the matching mark is cleared again.
  if (next > 0.0)
    crossAtMin = std::numeric_limits<float>::infinity();
  if (next < 1.0)
    crossAtMax = -std::numeric_limits<float>::infinity();
  // Nothing is stored when clamping leaves the value unchanged, so the host gets one automation
  // per actual change.
  if (next != double(dragValue)) {
    setParamNormalized(next);
    dragValue = float(next);
  }
}

void UIKnob::onStopDrag() {
  param->endParamEdit();
  clearCrosspoints();
  setDirtyWhole();
}

void UIKnob::onMouseEnter() { param->beginParamHover(); }

void UIKnob::onMouseMove(int x, int y, int dx, int dy, MouseState mstate) {
  const Geometry g = geometry();
  const float ex = float(x) - g.cx, ey = float(y) - g.cy;
  hoverInsideDisc = std::sqrt(ex * ex + ey * ey) < g.side / 2.0f;
  setDirtyWhole();
}

void UIKnob::onMouseExit() {
  param->endParamHover();
  hoverInsideDisc = false;
  setDirtyWhole();
}

void UIKnob::onParameterChanged(Parameter* p) { setDirtyWhole(); }

void UIKnob::onAnimate(double dt, double time) {
  // The element is redrawn only when approachTarget reports that the amount moved.
  if (approachTarget(dragAnimation, isDragged() ? 1.0 : 0.0, dt, animationTimeConstant))
    setDirtyWhole();
}

// ------------------------------------------------------------- drawing

void UIKnob::onDrawPBR(ImageRef<RGBA> diffuseMap, ImageRef<L16> depthMap,
                       ImageRef<RGBA> materialMap, std::span<const box2i> dirtyRects) {
  // The trail comes first, so the body is drawn over it.
  if (hasTrail)
    drawTrail(diffuseMap, depthMap, materialMap, dirtyRects);
  drawKnob(diffuseMap, depthMap, materialMap, dirtyRects);
}

void UIKnob::drawTrail(ImageRef<RGBA> diffuseMap, ImageRef<L16> depthMap,
                       ImageRef<RGBA> materialMap, std::span<const box2i> dirtyRects) {
  const float v = getValueAngle(), b = getBaseAngle();
  const float a0 = getMinAngle(), a1 = getMaxAngle();
  // The alternate colour applies while the value lies before the base angle.
  RGBA lit = (b > v && hasAlternateTrail) ? litTrailDiffuseAlt : litTrailDiffuse;
  if (isDragged())
    lit.a = uint8_t(std::min(255, lit.a * 2));
  const Geometry g = geometry();
  // The offsets scale with the body radius, while the trail radii scale with half the side.
  const float tx = g.cx + trailOffsetX * g.radius, ty = g.cy + trailOffsetY * g.radius;
  const float r1 = trailRadiusMin * g.side / 2.0f, r2 = trailRadiusMax * g.side / 2.0f;
  // From the minimum angle: unlit, lit between base and value, unlit.
  const float from = std::min(b, v), to = std::max(b, v);
  // Each shape is drawn into the view cropped to one dirty rectangle, its
  // centre moved into the crop's coordinates.
  for (const box2i& r : dirtyRects) {
    const ImageRef<RGBA> d = diffuseMap.crop(r);
    const float x = tx - float(r.min.x), y = ty - float(r.min.y);
    aaFillSector(d, x, y, r1, r2, a0, from, unlitTrailDiffuse);
    aaFillSector(d, x, y, r1, r2, from, to, lit);
    // Each sector's end angle is the next one's start, so the three arcs cover min to max without
    // a gap.
    aaFillSector(d, x, y, r1, r2, to, a1, unlitTrailDiffuse);
  }
}

void UIKnob::drawKnob(ImageRef<RGBA> diffuseMap, ImageRef<L16> depthMap,
                      ImageRef<RGBA> materialMap, std::span<const box2i> dirtyRects) {
  // Dragging wins over hovering, and hovering counts only inside the disc.
  const uint8_t emission =
      isDragged() ? emissiveDragged : (hoverInsideDisc ? emissiveHovered : emissive);
  const Geometry g = geometry();
  const float R = g.radius;
  const float A = dragAnimation;
  // Styles 1 to 3 sink from 65535 to 45000 while dragged.
  const uint16_t sunk = uint16_t(int((1.0f - A) * 65535.0f + A * 45000.0f + 0.5f));

  // LEDs: the first on the value's direction, the others evenly around.
  const float valueDirection = float(double(getValueAngle()) + double(kPiL / 2));
  const float ledDistance =
      ((1.0f - A) * LEDDistanceFromCenter + A * LEDDistanceFromCenterDragged) * R;
  RGBA ledColor;
  // Each of the four channels (r, g, b, a) is blended from unlit to lit by A.
  for (int c = 0; c < 4; ++c) {
    const float unlit = float((&LEDDiffuseUnlit.r)[c]), lit = float((&LEDDiffuseLit.r)[c]);
    (&ledColor.r)[c] = uint8_t(int(unlit * (1.0f - A) + lit * A));
  }

  for (const box2i& r : dirtyRects) {
    const ImageRef<RGBA> diffuse = diffuseMap.crop(r);
    const ImageRef<L16> depth = depthMap.crop(r);
    const ImageRef<RGBA> material = materialMap.crop(r);
    // The centre is moved into the coordinates of the cropped views.
    const float cx = g.cx - float(r.min.x), cy = g.cy - float(r.min.y);

    switch (style) {
    case 0: { // dished: a raised rim around a dip toward 38400
      // The rim is drawn first. Inside rd, the depth is then pulled toward 38400 with weight t,
      // which is 65535 at the centre and 0 at rd.
      const float rd = std::max(0.0f, 3.0f * R / 5.0f);
      aaSoftDisc<1.0f>(depth, cx, cy, rd, R, L16{65535}, 1.0f);
      // The loop covers only the bounding box of the dip, clipped to the crop.
      const int x0 = std::max(0, int(cx - rd - 1)), x1 = std::min(depth.w, int(cx + rd + 1));
      const int y0 = std::max(0, int(cy - rd - 1)), y1 = std::min(depth.h, int(cy + rd + 1));
      const float rr = rd * rd;
      for (int y = y0; y < y1; ++y) {
        L16* row = depth.scanline(y);
        for (int x = x0; x < x1; ++x) {
          const float ex = float(x) - cx, ey = float(y) - cy;
          const float d2 = ex * ex + ey * ey;
          if (!(d2 < rr))
            continue;
          const uint32_t t = uint32_t(int((1.0f - d2 / rr) * 65535.0f + 0.5f));
          row[x].l = uint16_t((uint32_t(row[x].l) * (65535 - t) + 38400u * t) / 65535u);
        }
      }
      break;
    }
    case 1:
      aaSoftDisc<1.0f>(depth, cx, cy, R - 5.0f, R, L16{sunk}, 1.0f);
      break;
    case 2:
      aaSoftDisc<1.0f>(depth, cx, cy, 0.0f, R, L16{sunk}, 1.0f);
      break;
    case 3:
      aaSoftDisc<1.2f>(depth, cx, cy, 2.0f, R, L16{sunk}, 1.0f);
      break;
    default:
      break;
    }
    // The diffuse alpha carries the state's emission.
    aaSoftDisc<1.0f>(diffuse, cx, cy, R - 1.0f, R, withAlpha(knobDiffuse, emission), 1.0f);
    aaSoftDisc<1.0f>(material, cx, cy, R - 5.0f, R, knobMaterial, 1.0f);

    const int n = numLEDs;
    for (int i = 0; i < n; ++i) {
      // With n = 4, ai is 0, pi / 2, pi and 3 pi / 2, giving ti of 1, 0, -1 and 0. So the LED at
      // the value gets LEDRadiusMax, a quarter turn away gets LEDRadiusMin, and the opposite one
      // is extrapolated, then floored at 0.
      const float ai = float(2.0L * kPiL * i / n);
      const float pi = float(kPiL);
      const float ti = 2.0f * std::fabs(ai - pi) / pi - 1.0f;
      const float radius = std::max(0.0f, (1.0f - ti) * LEDRadiusMin + ti * LEDRadiusMax) * R;
      const float theta = valueDirection + ai;
      const float lx = cx + portable::sin(theta) * ledDistance;
      const float ly = cy - portable::cos(theta) * ledDistance;
      aaSoftDisc<1.0f>(depth, lx, ly, 0.0f, radius, L16{LEDDepth}, 1.0f);
      aaSoftDisc<1.0f>(diffuse, lx, ly, 0.0f, radius, ledColor, 1.0f);
      // The material is full only in the outer part of the LED, from 0.714 of its radius outward.
      aaSoftDisc<1.0f>(material, lx, ly, 0.714f * radius, radius, LEDMaterial, 1.0f);
    }
  }
}

} // namespace quadrel
