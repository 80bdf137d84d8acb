/*
 * Maps a float parameter's normalized value onto a straight track inset by a margin at both ends,
 * vertical with 0 at the bottom or horizontal with 0 at the left. geometry() gives the end points
 * and half-thickness that valueAtPointer, the click logic and drawing all share, so a click lands
 * where the handle is drawn. A click opens an edit that onStopDrag closes, and drags hand relative
 * motion to RelativeDrag. onAnimate eases hoverAnimation toward 1 while the slider is hovered or
 * dragged, which widens the handle.
 */
#include "vantor/gui/rawslider.h"

#include "quadrel/gui/context.h"
#include "vantor/gui/section.h"
#include "quadrel/math/portable.h"

#include <cmath>

namespace vantor {

using namespace quadrel;

UIRawSlider::UIRawSlider(UIContext* context, Parameter* p, BoolParameter* section)
    : UIElement(context, UIFlags::flagRaw | UIFlags::flagAnimated),
      param(dynamic_cast<FloatParameter*>(p)), sectionParam(section) {
  // For a non-float parameter the cast yields null, so nothing is listened to and the input and
  // draw handlers return early.
  if (param)
    context->listen(param, this);
  if (sectionParam)
    context->listen(sectionParam, this);
}

UIRawSlider::~UIRawSlider() {
  if (param)
    context->stopListening(param, this);
  if (sectionParam)
    context->stopListening(sectionParam, this);
}

void UIRawSlider::enableSectionIfDisabled() { enableSection(sectionParam); }

UIRawSlider::Geometry UIRawSlider::geometry() const {
  Geometry g;
  const float W = float(width()), H = float(height());
  g.cross = vertical ? W : H;
  // Rectangle handles extend ratio times further along the track, so the margin grows with the
  // ratio to keep them inside the element.
  const float k = type == 1 ? handleRectRatio : 1.0f;
  // A vertical slider 40 pixels wide with a disc handle and the default 0.3 gets a 12-pixel margin
  // at each end.
  g.margin = g.cross * handleRadiusHighlighted * k;
  if (vertical) {
    g.sx = W / 2, g.sy = H - g.margin, g.ex = W / 2, g.ey = g.margin;
    // Half the track thickness, across the track: 40 wide at 0.1 gives 2 pixels.
    g.nx = W / 2 * trailWidth, g.ny = 0;
  } else {
    g.sx = g.margin, g.sy = H / 2, g.ex = W - g.margin, g.ey = H / 2;
    g.nx = 0, g.ny = H / 2 * trailWidth;
  }
  return g;
}

float UIRawSlider::valueAtPointer(const Geometry& g, int x, int y) const {
  // Vertical example: H 200, margin 12 and y 106 give 1 - 94/176, about 0.466.
  const float t = vertical ? 1 - (float(y) - g.margin) / (float(height()) - 2 * g.margin)
                           : (float(x) - g.margin) / (float(width()) - 2 * g.margin);
  // Positions past either end clamp to 0 or 1.
  return t > 0 ? (t < 1 ? t : 1) : 0;
}

Click UIRawSlider::onMouseClick(int x, int y, int, bool isDoubleClick, MouseState mstate) {
  if (!param)
    return Click::unhandled;
  lastMouseX = x;
  lastMouseY = y;
  // The section's edit, if any, happens before the parameter's edit opens, so the two do not nest.
  enableSectionIfDisabled();
  param->beginParamEdit();
  // The default path still returns startDrag, leaving the edit open for onStopDrag to close.
  if (mstate.altPressed || isDoubleClick) {
    param->setFromGUI(param->defaultValue());
    return Click::startDrag;
  }
  const Geometry g = geometry();
  const double v = param->getNormalized();
  const float hx = float(g.sx + v * (g.ex - g.sx)), hy = float(g.sy + v * (g.ey - g.sy));
  const float t = valueAtPointer(g, x, y);
  const float cx = g.sx + t * (g.ex - g.sx), cy = g.sy + t * (g.ey - g.sy);
  // The pointer's projection on the track is compared with the handle. Within cross times
  // marginPotentialHandle (24 pixels for 40 and 0.6) the click grabs the handle without changing
  // the value.
  if (quadrel::portable::hypot(hx - cx, hy - cy) >= g.cross * marginPotentialHandle)
    param->setFromGUINormalized(t);
  return Click::startDrag;
}

void UIRawSlider::onMouseDrag(int x, int y, int dx, int dy, MouseState mstate) {
  lastMouseX = x;
  lastMouseY = y;
  if (!param)
    return;
  const float W = float(width()), H = float(height());
  // Moving toward value 1 gives a negative d on either axis: up for vertical, right for
  // horizontal.
  const float d = vertical ? float(dy) / H : -float(dx) / W;
  // The pointer's distance from the value-1 end of the element, on the track's axis.
  const float c = vertical ? float(y) : W - float(x);
  const double cur = param->getNormalized();
  double next;
  // RelativeDrag turns the motion, modifiers and default into the next value, which is written
  // only when it differs.
  if (drag.step(cur, d, c, mstate, param->getNormalizedDefault(), sensivity, next) && next != cur)
    param->setFromGUINormalized(next);
}

void UIRawSlider::onStopDrag() {
  if (param)
    param->endParamEdit();
}

void UIRawSlider::onMouseEnter() {
  if (param)
    param->beginParamHover();
  setDirtyWhole();
}

void UIRawSlider::onMouseExit() {
  // Puts the pointer back at the constructor's far-off initial position.
  lastMouseX = lastMouseY = 1000;
  setDirtyWhole();
  if (param)
    param->endParamHover();
}

void UIRawSlider::onMouseMove(int x, int y, int, int, MouseState) {
  lastMouseX = x;
  lastMouseY = y;
  setDirtyWhole();
}

void UIRawSlider::onAnimate(double dt, double) {
  const bool active = context->mouseOver == this || context->dragged == this;
  const double target = active ? 1.0 : 0.0;
  // Frame-rate independent easing: speed 8 at 60 frames per second gives a of about 0.125 per
  // frame.
  const double a = 1.0 - quadrel::portable::exp(-double(animationSpeed) * dt);
  const double next = hoverAnimation * (1.0 - a) + target * a;
  // Changes below 0.001 are dropped, so the slider stops redrawing once the easing has settled.
  if (std::fabs(next - hoverAnimation) > 0.001) {
    hoverAnimation = float(next);
    setDirtyWhole();
  }
}

void UIRawSlider::drawHandle(Canvas& c, float x, float y, float radius, float ratio, RGBA color,
                             bool potential) {
  if (type == 0) {
    c.fillStyle(color);
    c.fillCircle(x, y, radius);
  } else if (type == 1) {
    // The longer half runs along the track: vertically the height is ratio times the radius,
    // horizontally the width.
    const float a = vertical ? radius : ratio * radius;
    const float b = vertical ? ratio * radius : radius;
    c.fillStyle(color);
    c.beginPath();
    c.rect(x - a, y - b, 2 * a, 2 * b);
    c.fill();
    // The mark is a strip across the handle whose half-extent is handleMarkWidth of the handle's;
    // 0 makes it empty.
    if (!potential) {
      const float B = handleMarkWidth;
      c.fillStyle(context->dragged == this ? colorHandleMarkDragged : colorHandleMark);
      c.beginPath();
      c.rect(x - a, y - b * B, 2 * a, 2 * b * B);
      c.fill();
    }
  }
}

void UIRawSlider::onDrawRaw(ImageRef<RGBA> rawMap, std::span<const box2i> dirtyRects) {
  if (!param)
    return;
  const bool disabled = !sectionIsOn(sectionParam);
  const bool dragged = context->dragged == this;
  const bool hovered = context->mouseOver == this;
  const Geometry g = geometry();
  const double v = param->getNormalized();
  const float phx = float(g.sx + v * (g.ex - g.sx)), phy = float(g.sy + v * (g.ey - g.sy));
  // The trail runs from trailBase's point to the handle, so trailBase 0.5 starts it mid-track and
  // it may point either way.
  const float pbx = g.sx + trailBase * (g.ex - g.sx), pby = g.sy + trailBase * (g.ey - g.sy);
  const float tm = valueAtPointer(g, lastMouseX, lastMouseY);
  const float pmx = g.sx + tm * (g.ex - g.sx), pmy = g.sy + tm * (g.ey - g.sy);
  // Disabled outranks dragged, which outranks hovered.
  const RGBA c = disabled ? colorDisabled
                 : dragged ? colorDragged
                 : hovered ? colorHovered
                           : colorTrail;
  // Uses the same distance threshold as onMouseClick, so the ghost handle appears exactly where a
  // click would move the value.
  const bool potential =
      hovered && !dragged &&
      quadrel::portable::hypot(phx - pmx, phy - pmy) >= g.cross * marginPotentialHandle;
  // Radius example: handleRadius 0.25, highlighted 0.35, hoverAnimation 0.5 and cross 40 give 12
  // pixels.
  const float radius =
      (handleRadius + (handleRadiusHighlighted - handleRadius) * hoverAnimation) * g.cross;
  const float ox = float(drawOffset().x), oy = float(drawOffset().y);
  for (const box2i& r : dirtyRects) {
    if (r.empty())
      continue;
    // The canvas targets one dirty rectangle at a time, translated so that element coordinates
    // land in the crop.
    canvas.initialize(rawMap.crop(r));
    canvas.translate(-float(r.min.x) - ox, -float(r.min.y) - oy);
    // The full track is filled first so that the trail and the handles paint over it.
    canvas.fillStyle(colorOff);
    canvas.beginPath();
    canvas.moveTo(g.sx + g.nx, g.sy + g.ny);
    canvas.lineTo(g.sx - g.nx, g.sy - g.ny);
    canvas.lineTo(g.ex - g.nx, g.ey - g.ny);
    canvas.lineTo(g.ex + g.nx, g.ey + g.ny);
    canvas.fill();
    canvas.fillStyle(c);
    canvas.beginPath();
    canvas.moveTo(pbx + g.nx, pby + g.ny);
    canvas.lineTo(pbx - g.nx, pby - g.ny);
    canvas.lineTo(phx - g.nx, phy - g.ny);
    canvas.lineTo(phx + g.nx, phy + g.ny);
    canvas.fill();
    if (potential)
      drawHandle(canvas, pmx, pmy, handleRadius * g.cross, handleRectRatio,
                 colorPotentialHandle, true);
    drawHandle(canvas, phx, phy, radius, handleRectRatio, c, false);
  }
}

} // namespace vantor
