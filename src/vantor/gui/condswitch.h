#pragma once
// UICondSwitch: a UIOnOffSwitch enabled only while its conditions hold
// (see WidgetConditions). While disabled it draws with `diffuseDisabledOff`
// and `diffuseDisabledOn` and may refuse clicks (blockClicksUnlessEnabled);
// otherwise a click toggles it as ever and, with `enableSectionOnUse`, then
// gives every unmet condition its value, each in a gesture of its own.
//
// Thread safety: as UIOnOffSwitch; the listener recomputes the conditions
// on any thread [any].
#include "quadrel/pbrwidgets/onoffswitch.h"
#include "vantor/gui/conditions.h"

namespace quadrel {

class UICondSwitch : public ConditionalWidget<UIOnOffSwitch> {
public:
  UICondSwitch(UIContext* context, Parameter* param); // [ui]

  // ---- style, read and written by scripts by these names
  bool enableSectionOnUse = false;
  RGBA diffuseDisabledOn{128, 128, 128, 0};
  RGBA diffuseDisabledOff{128, 128, 128, 0};

  Click onMouseClick(int x, int y, int button, bool isDoubleClick, MouseState mstate) override;
  void onDrawPBR(ImageRef<RGBA> diffuseMap, ImageRef<L16> depthMap, ImageRef<RGBA> materialMap,
                 std::span<const box2i> dirtyRects) override;
};

} // namespace quadrel
