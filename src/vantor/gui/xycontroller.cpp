/*
 * Implements the XY pad. A click maps the pointer through the pad's inner area, inset by marginPx,
 * to normalized values and opens an edit gesture on both parameters. Drags keep setting the values
 * until onStopDrag closes the gesture. valuesAt and dotAt are the two directions of one mapping,
 * and drawing uses dotAt to place the dot. lastMouseX and lastMouseY, kept up to date by move and
 * drag events, place the hover preview dot. verticalOnly and horizontalOnly are chosen at the
 * click; they limit which parameter setTargets writes and which guide bar is drawn.
 */
#include "vantor/gui/xycontroller.h"

#include "quadrel/graphics/draw.h"
#include "quadrel/gui/context.h"
#include "vantor/gui/section.h"

namespace vantor {

using namespace quadrel;

namespace {

// A NaN fails v > 0.0 and so becomes 0.
double clamp01(double v) { return v > 0.0 ? (v < 1.0 ? v : 1.0) : 0.0; }

} // namespace

UIXYController::UIXYController(UIContext* context, FloatParameter* x, FloatParameter* y,
                               BoolParameter* section)
    : UIElement(context, UIFlags::flagRaw), paramX(x), paramY(y), sectionParam(section) {
  // Listens to each non-null parameter so that its changes repaint the pad; the destructor stops
  // listening to the same set.
  for (Parameter* p : {static_cast<Parameter*>(paramX), static_cast<Parameter*>(paramY),
                       static_cast<Parameter*>(sectionParam)})
    if (p)
      context->listen(p, this);
}

UIXYController::~UIXYController() {
  for (Parameter* p : {static_cast<Parameter*>(paramX), static_cast<Parameter*>(paramY),
                       static_cast<Parameter*>(sectionParam)})
    if (p)
      context->stopListening(p, this);
}

void UIXYController::enableSectionIfDisabled() { enableSection(sectionParam); }

bool UIXYController::sectionEnabled() const { return sectionIsOn(sectionParam); }

bool UIXYController::containsPoint(int x, int y, float) {
  return x >= 0 && x <= width() && y >= 0 && y <= height();
}

void UIXYController::valuesAt(float px, float py, double& vx, double& vy) const {
  const float m = marginPx;
  // The span excludes both margins and the last pixel. For a width of 100 and a margin of 4 the
  // span is 91, so px 4 gives 0 and px 95 gives 1. Y is flipped, so the top of the pad is 1.
  vx = clamp01((px - m) / (float(width()) - 1 - 2 * m));
  vy = clamp01(1 - (py - m) / (float(height()) - 1 - 2 * m));
}

void UIXYController::dotAt(double vx, double vy, float& dx, float& dy) const {
  const float m = marginPx;
  const float right = float(width()) - 1 - m, bottom = float(height()) - 1 - m;
  // This is the inverse of valuesAt. Value 0.5 on a pad 100 wide lands at 4 + 0.5 * (95 - 4) =
  // 49.5.
  dx = m + float(vx) * (right - m);
  dy = m + (1 - float(vy)) * (bottom - m);
  dx = dx < m ? m : (dx > right ? right : dx);
  dy = dy < m ? m : (dy > bottom ? bottom : dy);
}

void UIXYController::setTargets(double vx, double vy) {
  // horizontalOnly leaves Y untouched and verticalOnly leaves X untouched.
  if (!horizontalOnly)
    paramY->setFromGUINormalized(vy);
  if (!verticalOnly)
    paramX->setFromGUINormalized(vx);
}

Click UIXYController::onMouseClick(int x, int y, int button, bool, MouseState mstate) {
  if (!paramX || !paramY)
    return Click::unhandled;
  // The section's own gesture must be complete before the X and Y gestures begin.
  enableSectionIfDisabled();
  verticalOnly = horizontalOnly = false;
  // Only a right-button drag with singleAxisDrag restricts an axis: with Ctrl only X moves,
  // otherwise only Y moves.
  if (singleAxisDrag && button == int(MouseButton::right)) {
    verticalOnly = !mstate.ctrlPressed;
    horizontalOnly = mstate.ctrlPressed;
  }
  double vx, vy;
  if (mstate.altPressed) {
    vx = paramX->getNormalizedDefault();
    vy = paramY->getNormalizedDefault();
  } else {
    valuesAt(float(x), float(y), vx, vy);
  }
  // Both gestures stay open until onStopDrag ends them.
  paramX->beginParamEdit();
  paramY->beginParamEdit();
  setTargets(vx, vy);
  return Click::startDrag;
}

void UIXYController::onMouseDrag(int x, int y, int dx, int dy, MouseState mstate) {
  lastMouseX = x;
  lastMouseY = y;
  // The pointer position is still recorded, but values stay at the defaults set by the click.
  if (mstate.altPressed)
    return;
  if (mstate.shiftPressed) {
    const int w = width(), h = height();
    if (w == 0 || h == 0)
      return;
    // A move across the full height changes Y by 0.1, and across the full width X by 0.2. dy is
    // negated because screen Y grows downwards. For example, dx = 10 on a pad 200 wide adds 0.01.
    const double ny = clamp01(paramY->getNormalized() + double(-0.1f * float(dy)) / h);
    const double nx = clamp01(paramX->getNormalized() + double(0.2f * float(dx)) / w);
    setTargets(nx, ny);
    return;
  }
  double vx, vy;
  valuesAt(float(x), float(y), vx, vy);
  setTargets(vx, vy);
}

void UIXYController::onStopDrag() {
  paramX->endParamEdit();
  paramY->endParamEdit();
}

void UIXYController::onMouseMove(int x, int y, int, int, MouseState) {
  lastMouseX = x;
  lastMouseY = y;
  setDirtyWhole();
}

void UIXYController::onMouseEnter() {
  // Only X is reported as hovered.
  if (paramX)
    paramX->beginParamHover();
}

void UIXYController::onMouseExit() {
  if (paramX)
    paramX->endParamHover();
  setDirtyWhole();
}

void UIXYController::onParameterChanged(Parameter*) { setDirtyWhole(); }

void UIXYController::onDrawRaw(ImageRef<RGBA> rawMap, std::span<const box2i> dirtyRects) {
  if (!paramX || !paramY)
    return;
  const bool enabled = sectionEnabled();
  const bool dragged = context->dragged == this;
  const bool hovered = context->mouseOver == this;
  const float W = float(width()), H = float(height());
  float px, py;
  dotAt(paramX->getNormalized(), paramY->getNormalized(), px, py);
  // The fainter preview dot shows where a click would land; it appears only while the pad is
  // hovered and not being dragged.
  const bool preview = hovered && !dragged && containsPoint(lastMouseX, lastMouseY, 30);
  float hx = 0, hy = 0;
  if (preview) {
    double vx, vy;
    valuesAt(float(lastMouseX), float(lastMouseY), vx, vy);
    dotAt(vx, vy, hx, hy);
  }
  const float ox = float(drawOffset().x), oy = float(drawOffset().y);
  const float r = pointRadiusPx;
  for (const box2i& rect : dirtyRects) {
    if (rect.empty())
      continue;
    const ImageRef<RGBA> img = rawMap.crop(rect);
    // sx and sy shift element coordinates into the cropped dirty rectangle.
    const float sx = -float(rect.min.x) - ox, sy = -float(rect.min.y) - oy;
    if (singleAxisDrag && dragged) {
      // Both are fractions of the pad height: with H = 200 and the defaults, t = 1 and L = 20.
      const float t = singleAxisLineWidth * H / 2, L = singleAxisLineMargin * H;
      if (verticalOnly)
        aaFillRectFloat<true>(img, px - t + sx, L + sy, px + t + sx, H - L + sy,
                              singleAxisLineColor, singleAxisLineAlpha);
      else if (horizontalOnly)
        aaFillRectFloat<true>(img, L + sx, py - t + sy, W - L + sx, py + t + sy,
                              singleAxisLineColor, singleAxisLineAlpha);
    }
    if (enabled && showHighlight)
      aaSoftDisc<1.0f>(img, px + sx, py + sy, 0, 5 * r, pointColor, 0.2f * pointAlpha);
    aaSoftDisc<1.0f>(img, px + sx, py + sy, r, r + 1, pointColor, pointAlpha);
    if (preview) {
      if (showHighlight)
        aaSoftDisc<1.0f>(img, hx + sx, hy + sy, 0, 5 * r, pointColor, 0.1f * pointAlpha);
      aaSoftDisc<1.0f>(img, hx + sx, hy + sy, r, r + 1, pointColor, 0.5f * pointAlpha);
    }
    const RGBA white{255, 255, 255, 255};
    // A faint white wash is drawn over each dirty rectangle. It is stronger on a hovered pad whose
    // section is off.
    if (enabled)
      aaFillRectFloat<true>(img, 0, 0, float(img.w), float(img.h), white, 0.005f);
    else if (hovered)
      aaFillRectFloat<true>(img, 0, 0, float(img.w), float(img.h), white, 0.02f);
  }
}

} // namespace vantor
