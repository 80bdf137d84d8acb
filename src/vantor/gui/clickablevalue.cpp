/*
 * Clicking this element sets a float parameter to the value it was built with. It draws a disc or
 * square marker whose colour follows hover, so entering or leaving the element redraws it whole.
 */
#include "vantor/gui/clickablevalue.h"

#include "quadrel/gui/context.h"
#include "quadrel/graphics/draw.h"

namespace vantor {

using namespace quadrel;

// Null when p is not a FloatParameter; clicks then set nothing but still start a drag.
UIClickableValue::UIClickableValue(UIContext* context, Parameter* p, float v)
    : UIElement(context, UIFlags::flagPBR), param(dynamic_cast<FloatParameter*>(p)), value(v) {}

Click UIClickableValue::onMouseClick(int, int, int, bool, MouseState) {
  if (param) {
    // The single set sits between begin and end, so the host sees one edit.
    param->beginParamEdit();
    param->setFromGUI(value);
    param->endParamEdit();
  }
  return Click::startDrag;
}

void UIClickableValue::onMouseEnter() { setDirtyWhole(); }

void UIClickableValue::onMouseExit() { setDirtyWhole(); }

void UIClickableValue::onDrawPBR(ImageRef<RGBA> diffuseMap, ImageRef<L16>, ImageRef<RGBA>,
                                 std::span<const box2i> dirtyRects) {
  const bool hovered = context->mouseOver == this;
  if (!hovered && visibleOnlyWhenMouseOver)
    return;
  const RGBA color = hovered ? diffuseOver : diffuseOff;
  const float cx = float(width() - 1) * 0.5f - float(drawOffset().x);
  const float cy = float(height() - 1) * 0.5f - float(drawOffset().y);
  for (const box2i& r : dirtyRects) {
    if (r.empty())
      continue;
    const ImageRef<RGBA> d = diffuseMap.crop(r);
    // Shifts the centre into the cropped rectangle's coordinates; styles other than 0 or 1 draw
    // nothing.
    const float x = cx - float(r.min.x), y = cy - float(r.min.y);
    if (style == 0)
      aaSoftDisc<1.0f>(d, x, y, pointRadius - 1, pointRadius, color, alpha);
    else if (style == 1)
      aaFillRectFloat<true>(d, x - pointRadius, y - pointRadius, x + pointRadius, y + pointRadius,
                            color, alpha);
  }
}

} // namespace vantor
