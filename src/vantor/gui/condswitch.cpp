#include "vantor/gui/condswitch.h"

#include <utility>

namespace quadrel {

UICondSwitch::UICondSwitch(UIContext* context_, Parameter* param_)
    : UIOnOffSwitch(context_, param_) {}

UICondSwitch::~UICondSwitch() { conditions_.removeListener(this); }

void UICondSwitch::addCondition(Parameter* p, int requiredValue) {
  if (conditions_.add(p, requiredValue, this))
    setDirtyWhole();
}

void UICondSwitch::blockClicksUnlessEnabled() { conditions_.clicksBlocked = true; }

void UICondSwitch::recomputeCondition() {
  if (conditions_.recompute())
    setDirtyWhole();
}

void UICondSwitch::enableAllConditions() { conditions_.enableAll(); }

void UICondSwitch::onParameterChanged(Parameter* p) {
  if (conditions_.isCondition(p))
    recomputeCondition();
  else
    setDirtyWhole();
}

bool UICondSwitch::contains(int x, int y) {
  if (conditions_.clicksBlocked && !isEnabled())
    return false;
  return UIElement::contains(x, y);
}

Click UICondSwitch::onMouseClick(int x, int y, int button, bool isDoubleClick,
                                 MouseState mstate) {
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
  std::swap(diffuseOn, diffuseDisabledOn);
  UIOnOffSwitch::onDrawPBR(diffuseMap, depthMap, materialMap, dirtyRects);
  std::swap(diffuseOff, diffuseDisabledOff);
  std::swap(diffuseOn, diffuseDisabledOn);
}

} // namespace quadrel
