/*
 * Implements a switch bound to a BoolParameter. A click toggles the value, or resets it with Alt,
 * as one edit gesture. Hover is forwarded to the parameter, and any parameter change marks the
 * switch dirty. The constructor registers it as a listener and the destructor removes it.
 * onAnimate moves `animation` toward the parameter's value, and onDrawPBR uses that value to blend
 * colour and emission and to tilt the depth slope from one direction to the other.
 */
#include "quadrel/pbrwidgets/onoffswitch.h"

#include "quadrel/core/check.h"
#include "quadrel/gui/context.h"
#include "quadrel/pbrwidgets/animation.h"

#include <algorithm>

namespace quadrel {

namespace {

// A checked cast: a parameter of the wrong type stops the process here, instead of failing later
// inside a toggle.
BoolParameter* asBool(Parameter* p) {
  auto* b = dynamic_cast<BoolParameter*>(p);
  if (!b)
    fatalError("UIOnOffSwitch: the parameter is not a BoolParameter");
  return b;
}

} // namespace

UIOnOffSwitch::UIOnOffSwitch(UIContext* context_, Parameter* param_)
    : UIElement(context_, UIFlags::flagPBR | UIFlags::flagAnimated), param(asBool(param_)) {
  context->listen(param, this);
}

UIOnOffSwitch::~UIOnOffSwitch() { context->stopListening(param, this); }

Click UIOnOffSwitch::onMouseClick(int x, int y, int button, bool isDoubleClick,
                                  MouseState mstate) {
  // Begin and end wrap the single change, so the host sees a complete gesture even though no drag
  // follows.
  param->beginParamEdit();
  if (mstate.altPressed)
    param->setFromGUI(param->defaultValue());
  else
    param->toggleFromGUI();
  param->endParamEdit();
  return Click::startDrag;
}

void UIOnOffSwitch::onMouseEnter() {
  param->beginParamHover();
  setDirtyWhole();
}

void UIOnOffSwitch::onMouseExit() {
  param->endParamHover();
  setDirtyWhole();
}

void UIOnOffSwitch::onParameterChanged(Parameter* p) { setDirtyWhole(); }

void UIOnOffSwitch::onAnimate(double dt, double time) {
  // A redraw is requested only when approachTarget reports that the animation moved.
  if (approachTarget(animation, param->readValue() ? 1.0 : 0.0, dt, animationTimeConstant))
    setDirtyWhole();
}

void UIOnOffSwitch::onDrawPBR(ImageRef<RGBA> diffuseMap, ImageRef<L16> depthMap,
                              ImageRef<RGBA> materialMap, std::span<const box2i> dirtyRects) {
  const float A = animation;
  const int w = position.width(), h = position.height();
  auto mix = [A](uint8_t off, uint8_t on) { return int(float(off) * (1.0f - A) + float(on) * A); };
  RGBA color{uint8_t(mix(diffuseOff.r, diffuseOn.r)), uint8_t(mix(diffuseOff.g, diffuseOn.g)),
             uint8_t(mix(diffuseOff.b, diffuseOn.b)), 0};
  // The alpha pair of the two diffuse colours serves as the emission pair; it is cast to uint8_t
  // before the hover raise is added.
  int emission = uint8_t(mix(diffuseOff.a, diffuseOn.a));
  if (context->mouseOver == this || context->dragged == this)
    emission = std::min(255, emission + 40);
  color.a = uint8_t(emission);

  // The border fractions become pixel edges, rounded to nearest: width 100 with borderHorz 0.1
  // gives x 10 to 90.
  const box2i inner(int(borderHorz * float(w) + 0.5f), int(borderVert * float(h) + 0.5f),
                    int((1.0f - borderHorz) * float(w) + 0.5f),
                    int((1.0f - borderVert) * float(h) + 0.5f));
  // d0 and d1 swap as A goes from 0 to 1. When off, the slope runs from depthHigh to depthLow;
  // when on, the reverse.
  const int d0 = int(float(depthHigh) * (1.0f - A) + float(depthLow) * A);
  const int d1 = int(float(depthLow) * (1.0f - A) + float(depthHigh) * A);
  const bool vertical = orientation == 0;
  const int m0 = vertical ? inner.min.y : inner.min.x;
  const int m1 = vertical ? inner.max.y : inner.max.x;
  // A zero or negative span gives a flat slope at d0 instead of a division by zero.
  const float invSpan = m1 > m0 ? 1.0f / float(m1 - m0) : 0.0f;
  auto slopeAt = [&](int p) {
    // t is the position as a fixed-point value from 0 to 65535, and the 64-bit products keep depth
    // times t from overflowing. Example: m0 10, m1 90 and p 50 give t 32768, about halfway between
    // d0 and d1.
    const int64_t t = int(float(p - m0) * invSpan * 65535.0f + 0.5f);
    return uint16_t((int64_t(d0) * (65535 - t) + int64_t(d1) * t) / 65535);
  };

  for (const box2i& r : dirtyRects) {
    const box2i c = r.intersection(inner);
    const bool inside = !inner.empty() && !c.empty();
    if (inside)
      for (int y = c.min.y; y < c.max.y; ++y) {
        RGBA* d = diffuseMap.scanline(y);
        RGBA* m = materialMap.scanline(y);
        for (int x = c.min.x; x < c.max.x; ++x) {
          if (drawDiffuse)
            d[x] = color;
          else if (drawEmissive)
            d[x].a = color.a;
          if (drawMaterial)
            m[x] = material;
        }
      }
    if (!drawDepth)
      continue;
    // The hole covers the whole dirty rectangle, border included; the slope then overwrites the
    // inner part.
    if (drawHole)
      for (int y = r.min.y; y < r.max.y; ++y) {
        L16* z = depthMap.scanline(y);
        for (int x = r.min.x; x < r.max.x; ++x)
          z[x] = L16{holeDepth};
      }
    if (!inside)
      continue;
    for (int y = c.min.y; y < c.max.y; ++y) {
      L16* z = depthMap.scanline(y);
      // In the vertical case the depth depends only on the row, so it is computed once per row.
      const uint16_t rowDepth = vertical ? slopeAt(y) : 0;
      for (int x = c.min.x; x < c.max.x; ++x)
        z[x] = L16{vertical ? rowDepth : slopeAt(x)};
    }
  }
}

} // namespace quadrel
