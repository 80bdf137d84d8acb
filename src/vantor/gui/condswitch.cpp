/*
 * Gives a UIOnOffSwitch substitute colours while its conditions fail and can switch those
 * conditions on after each click, once the base switch has handled it.
 */
#include "vantor/gui/condswitch.h"

#include <utility>

namespace quadrel {

UICondSwitch::UICondSwitch(UIContext* context_, Parameter* param_)
    : ConditionalWidget<UIOnOffSwitch>(context_, param_) {}

Click UICondSwitch::onMouseClick(int x, int y, int button, bool isDoubleClick,
                                 MouseState mstate) {
  // The base result is discarded and startDrag is always reported. The conditions are set after
  // the toggle, so the toggle's gesture comes first.
  UIOnOffSwitch::onMouseClick(x, y, button, isDoubleClick, mstate);
  if (enableSectionOnUse)
    enableAllConditions();
  return Click::startDrag;
}

void UICondSwitch::onDrawPBR(ImageRef<RGBA> diffuseMap, ImageRef<L16> depthMap,
                             ImageRef<RGBA> materialMap, std::span<const box2i> dirtyRects) {
  if (isEnabled()) {
    UIOnOffSwitch::onDrawPBR(diffuseMap, depthMap, materialMap, dirtyRects);
    return;
  }
  // Drawing runs under the window's listener lock, where scripts cannot
  // change the style meanwhile.
  std::swap(diffuseOff, diffuseDisabledOff);
  // Each swap is undone by the matching swap after drawing; an unpaired swap would leave the
  // disabled colours in the style.
  std::swap(diffuseOn, diffuseDisabledOn);
  UIOnOffSwitch::onDrawPBR(diffuseMap, depthMap, materialMap, dirtyRects);
  std::swap(diffuseOff, diffuseDisabledOff);
  std::swap(diffuseOn, diffuseDisabledOn);
}

} // namespace quadrel
