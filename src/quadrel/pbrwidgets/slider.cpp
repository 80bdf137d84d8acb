/*
 * Draws and drives a vertical PBR slider for one float or integer parameter. Drag handlers turn
 * pointer motion into normalized values through the RelativeDrag state, and each drag is bracketed
 * by the parameter's begin and end edit. onAnimate eases pushedAmount while the context marks this
 * slider as dragged. onDrawBufferedPBR reads the value, pushedAmount and the context's dragged and
 * hover pointers, then paints the groove, the trail and the handle.
 */
#include "quadrel/pbrwidgets/slider.h"

#include "quadrel/core/check.h"
#include "quadrel/gui/context.h"
#include "quadrel/gui/paramedit.h"
#include "quadrel/pbrwidgets/animation.h"

#include <algorithm>
#include <cmath>

namespace quadrel {

namespace {

// The handle's height at t in [0, 1] from its top, for a profile; -1 for a
// style that leaves the depth alone.
float handleProfile(int style, float t) {
  struct Knot {
    float t, depth;
  };
  static constexpr Knot dished[] = {{0.0f, 15000}, {0.25f, 65535}, {0.5f, 51400},
                                    {0.75f, 65535}, {1.0f, 15000}};
  static constexpr Knot ridge[] = {{0.0f, 20000}, {0.5f, 50000}, {1.0f, 20000}};
  static constexpr Knot valley[] = {{0.0f, 50000}, {0.5f, 20000}, {1.0f, 50000}};
  const Knot* knots;
  int n;
  // Styles 0 to 2 interpolate between their knots and style 3 is constant. Any other style returns
  // -1, which onDrawBufferedPBR checks before it writes the handle's depth.
  switch (style) {
  case 0: knots = dished, n = 5; break;
  case 1: knots = ridge, n = 3; break;
  case 2: knots = valley, n = 3; break;
  case 3: return 50000;
  default: return -1;
  }
  // Finds the first knot at or after t and interpolates from the knot before it. For the dished
  // profile at t = 0.125, f = 0.125 / 0.25 = 0.5, so the depth is 15000 + 50535 * 0.5 = 40267.5.
  for (int i = 1; i < n; ++i)
    if (t <= knots[i].t) {
      const float f = (t - knots[i - 1].t) / (knots[i].t - knots[i - 1].t);
      return knots[i - 1].depth + (knots[i].depth - knots[i - 1].depth) * f;
    }
  return knots[n - 1].depth;
}

} // namespace

UISlider::UISlider(UIContext* context, FloatParameter* p)
    : UIBufferedElementPBR(context, UIFlags::flagPBR | UIFlags::flagAnimated), param(p) {
  // param is already set from p, so a null p leaves it null. Every handler and the destructor test
  // param and then do nothing.
  QUADREL_CHECK_RETURN(p != nullptr, );
  context->listen(param, this);
}

UISlider::UISlider(UIContext* context, IntegerParameter* p)
    : UIBufferedElementPBR(context, UIFlags::flagPBR | UIFlags::flagAnimated), param(p),
      integer_(true) {
  QUADREL_CHECK_RETURN(p != nullptr, );
  context->listen(param, this);
}

UISlider::~UISlider() {
  if (param)
    context->stopListening(param, this);
}

Click UISlider::onMouseClick(int, int, int, bool isDoubleClick, MouseState mstate) {
  if (!param)
    return Click::unhandled;
  if (mstate.altPressed || isDoubleClick)
    setDefaultInOwnGesture(*param);
  return Click::startDrag;
}

void UISlider::onBeginDrag() {
  if (param)
    param->beginParamEdit();
  setDirtyWhole();
}

void UISlider::onStopDrag() {
  if (param)
    param->endParamEdit();
  setDirtyWhole();
  remainder = 0;
}

void UISlider::onMouseDrag(int, int y, int, int dy, MouseState mstate) {
  if (!param)
    return;
  const double cur = param->getNormalized() + double(remainder);
  double next;
  // dy is divided by the height, so a move across the whole element counts as one unit before
  // sensivity scales it. A false return or an unchanged value sends nothing to the parameter.
  if (!drag.step(cur, float(dy) / float(height()), float(y), mstate, param->getNormalizedDefault(),
                 sensivity(), next) ||
      next == cur)
    return;
  setNormalizedFromGUI(*param, next);
  // Only integer parameters keep a remainder. If next is 0.43 and the parameter then reads 0.4,
  // remainder is 0.03, so the next step starts again from 0.43.
  if (integer_)
    remainder = float(next - param->getNormalized());
}

void UISlider::onMouseEnter() {
  if (param)
    param->beginParamHover();
  setDirtyWhole();
}

void UISlider::onMouseExit() {
  if (param)
    param->endParamHover();
  setDirtyWhole();
}

void UISlider::onAnimate(double dt, double) {
  if (approachTarget(pushedAmount, context->dragged == this ? 1.0 : 0.0, dt, 30.0))
    setDirtyWhole();
}

void UISlider::onDrawBufferedPBR(ImageRef<RGBA> diffuse, ImageRef<L16> depth, ImageRef<RGBA> material,
                                 ImageRef<L8> diffuseOpacity, ImageRef<L8> depthOpacity,
                                 ImageRef<L8> materialOpacity) {
  if (!param)
    return;
  const int W = diffuse.w, H = diffuse.h;
  const float v = float(param->getNormalized());
  const float p = pushedAmount;
  const bool dragged = context->dragged == this;
  const bool hovered = context->mouseOver == this;

  // The groove.
  const int g = int(float(W) * trackWidthRatio + 0.5f);
  // With W = 40, H = 100 and the default ratios: g = 8, gx = 16, the handle height term is 25 and
  // inset = 9. The groove then spans x 16 to 24 and y 9 to 91.
  const int gx = int(float(W - g) / 2 + 0.5f);
  const int inset = std::max(0, int(float(int(float(H) * handleHeightRatio + 0.5f) - g) / 2 + 0.5f));
  const box2i groove(gx, inset, gx + g, std::max(inset, H - inset));
  fillBox(depth, groove, L16{trackDepth});
  fillBox(depthOpacity, groove, L8{255});
  fillBox(diffuseOpacity, groove, L8{255});

  // The travel and the trail.
  const int h = int((1 - 0.12f * p) * float(H) * handleHeightRatio + 0.5f);
  const int w = int((1 - 0.06f * p) * float(W) * handleWidthRatio + 0.5f);
  // With the same size and no press, h = 25 and w = 28, rowOf(1) = 11 and rowOf(0) = 90. The track
  // colour therefore fills rows 11 to 89.
  auto rowOf = [&](float u) { return int(float(h) / 2 + float(H - h + 4) * (1 - u) + 0.5f - 2); };
  const auto rowsBetween = [&](int r1, int r2) {
    return box2i(gx, std::max(inset, std::min(r1, r2)), gx + g, std::min(groove.max.y, std::max(r1, r2)));
  };
  fillBox(diffuse, rowsBetween(rowOf(1), rowOf(0)), trackDiffuse);
  RGBA trail = v >= trailBase ? litTrailDiffuse : unlitTrailDiffuse;
  if (dragged)
    trail.a = trail.a < 170 ? uint8_t(3 * trail.a / 2) : 255;
  fillBox(diffuse, rowsBetween(rowOf(trailBase), rowOf(v)), trail);

  // The handle.
  const box2i handle = box2i::rectangle(int(float(W - w) / 2 + 0.5f),
                                        int(float(H - h) * (1 - v) + 0.5f), w, h);
  RGBA face = handleDiffuse;
  if (hovered && !dragged)
    face.a = uint8_t(std::min(255, face.a + 50));
  fillBox(diffuse, handle, face);
  fillBox(material, handle, handleMaterial);
  fillBox(diffuseOpacity, handle, L8{255});
  fillBox(depthOpacity, handle, L8{255});
  fillBox(materialOpacity, handle, L8{255});
  // The handle is drawn after the groove and the trail, so it covers them where they overlap. Each
  // row's depth is the profile sampled at the row's centre and rounded.
  if (handleProfile(handleStyle, 0) >= 0)
    for (int j = 0; j < h; ++j) {
      const float z = handleProfile(handleStyle, (float(j) + 0.5f) / float(h));
      fillBox(depth, box2i(handle.min.x, handle.min.y + j, handle.max.x, handle.min.y + j + 1),
              L16{uint16_t(z + 0.5f)});
    }
}

} // namespace quadrel
