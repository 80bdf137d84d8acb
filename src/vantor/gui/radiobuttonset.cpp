/*
 * Lays out n equal rows, one per value of an integer parameter, and turns a click's y into a row
 * whose value it writes as one edit. It paints each row into the diffuse, depth and material maps.
 * Parameter changes redraw everything. onAnimate eases each row's highlight toward 1 for the
 * selected row, and drawing turns that highlight into the dot's alpha.
 */
#include "vantor/gui/radiobuttonset.h"

#include "quadrel/core/check.h"
#include "quadrel/graphics/draw.h"
#include "quadrel/gui/context.h"
#include "quadrel/pbrwidgets/animation.h"

#include <algorithm>

namespace vantor {

using namespace quadrel;

UIRadioButtonSet::UIRadioButtonSet(UIContext* context, IntegerParameter* p)
    : UIElement(context, UIFlags::flagPBR | UIFlags::flagAnimated), param(p) {
  // On null, construction stops here with no rows and no listener, and the handlers that check
  // param do nothing.
  QUADREL_CHECK_RETURN(p != nullptr, );
  // At least one row, even if max is below min, so the divisions by n_ stay defined.
  n_ = std::max(1, p->maxValue() - p->minValue() + 1);
  itemHighlight.resize(size_t(n_));
  for (float& h : itemHighlight)
    h = 0;
  context->listen(param, this);
}

UIRadioButtonSet::~UIRadioButtonSet() {
  if (param)
    context->stopListening(param, this);
}

// Integer division: 3 items in 100 pixels give rows of 33, leaving one pixel row below the last
// one.
int UIRadioButtonSet::getHeightByItem() const { return n_ ? height() / n_ : 0; }

int UIRadioButtonSet::selectedItem() const { return param ? param->readValue() - param->minValue() : -1; }

Click UIRadioButtonSet::onMouseClick(int, int y, int, bool, MouseState) {
  const int itemHeight = getHeightByItem();
  // This also refuses every click when rows are 0 pixels high, since n_ * 0 is 0, which avoids a
  // division by zero below.
  if (!param || y >= n_ * itemHeight)
    return Click::unhandled;
  // Truncating division maps y 70 with 33-pixel rows to row 2.
  const int k = std::clamp(y / itemHeight, 0, n_ - 1);
  param->beginParamEdit();
  param->setFromGUI(param->minValue() + k);
  param->endParamEdit();
  return Click::startDrag;
}

void UIRadioButtonSet::onMouseMove(int, int y, int, int, MouseState) {
  lastMouseY = y;
  setDirtyWhole();
}

void UIRadioButtonSet::onMouseExit() { setDirtyWhole(); }

void UIRadioButtonSet::onAnimate(double dt, double) {
  const int selected = selectedItem();
  bool moved = false;
  for (int k = 0; k < n_; ++k)
    moved |= approachTarget(itemHighlight[size_t(k)], k == selected ? 1.0 : 0.0, dt, 15.0);
  if (moved)
    setDirtyWhole();
}

void UIRadioButtonSet::onDrawPBR(ImageRef<RGBA> diffuseMap, ImageRef<L16> depthMap,
                                 ImageRef<RGBA> materialMap, std::span<const box2i> dirtyRects) {
  const int itemHeight = getHeightByItem();
  if (!param || itemHeight <= 0)
    return;
  const int selected = selectedItem();
  const bool hovered = context->mouseOver == this;
  // The hovered row comes from the last y seen by onMouseMove; -1 means no row.
  const int hoveredRow = hovered && lastMouseY >= 0 ? lastMouseY / itemHeight : -1;
  const vec2i o = drawOffset();
  const float R = radius;
  for (const box2i& r : dirtyRects) {
    if (r.empty())
      continue;
    const ImageRef<RGBA> diffuse = diffuseMap.crop(r), material = materialMap.crop(r);
    const ImageRef<L16> depth = depthMap.crop(r);
    // Element coordinates of the cropped views' (0, 0).
    const int ex = o.x + r.min.x, ey = o.y + r.min.y;
    for (int k = 0; k < n_; ++k) {
      // The row's band in the coordinates of the cropped view, clipped to that view.
      const box2i row = box2i(0, k * itemHeight - ey, diffuse.w, (k + 1) * itemHeight - ey)
                            .intersection(box2i(0, 0, diffuse.w, diffuse.h));
      if (row.empty())
        continue;
      // Every row's alpha is rewritten, which also clears the glow the pointer left on other rows.
      const uint8_t glow = k == hoveredRow && k != selected ? 30 : 0;
      for (int y = row.min.y; y < row.max.y; ++y)
        for (int x = row.min.x; x < row.max.x; ++x)
          diffuse(x, y).a = glow;
      // The button centre sits 0.85 of half a row from the left edge, so 20-pixel rows put it at x
      // 8.5.
      const float cx = 0.85f * (float(itemHeight) / 2) - float(ex);
      const float cy = float(k * itemHeight) + float(itemHeight) / 2 - float(ey);
      const float h = itemHighlight[size_t(k)];
      aaSoftDisc<1.0f>(depth, cx, cy, 0, R, L16{40000}, 0.5f);
      aaSoftDisc<1.0f>(diffuse, cx, cy, R - 1, R, ringColor, 1.0f);
      aaSoftDisc<1.0f>(diffuse, cx, cy - 1, 0.7f * R - 1, 0.7f * R,
                       RGBA{dotColor.r, dotColor.g, dotColor.b, uint8_t(int(h * 225 + 20))}, 1.0f);
      aaSoftDisc<1.0f>(material, cx, cy, R - 1, R, RGBA{0, 40, 40, 255}, 1.0f);
    }
  }
}

} // namespace vantor
