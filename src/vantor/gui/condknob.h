#pragma once
// UICondKnob: a UIKnob enabled only while its conditions hold (see
// WidgetConditions). While disabled it draws greyed (`legacy`: computed
// greys; otherwise the *Disabled colours), refuses clicks when told to
// (blockClicksUnlessEnabled) and otherwise still turns; with
// `enableSectionOnUse`, grabbing it first gives every unmet condition its
// value, each in its own gesture.
//
// Thread safety: as UIKnob; the listener recomputes the conditions on any
// thread (they take the condition parameters' mutexes briefly) [any].
#include "quadrel/pbrwidgets/knob.h"
#include "vantor/gui/conditions.h"

namespace quadrel {

class UICondKnob : public ConditionalWidget<UIKnob> {
public:
  UICondKnob(UIContext* context, Parameter* param); // [ui]

  // ---- style, read and written by scripts by these names
  bool legacy = true; // disabled look by computed greys
  bool enableSectionOnUse = false;
  RGBA trailDisabled{128, 128, 128, 0}; // accepted from scripts, not drawn
  RGBA LEDDiffuseDisabled{128, 128, 128, 0};
  RGBA litTrailDiffuseDisabled{128, 128, 128, 0};
  RGBA unlitTrailDiffuseDisabled{128, 128, 128, 0};
  RGBA litTrailDiffuseAltDisabled{128, 128, 128, 0};
  RGBA knobDiffuseDisabled{128, 128, 128, 0};

  Click onMouseClick(int x, int y, int button, bool isDoubleClick, MouseState mstate) override;
  void drawTrail(ImageRef<RGBA> diffuseMap, ImageRef<L16> depthMap, ImageRef<RGBA> materialMap,
                 std::span<const box2i> dirtyRects) override;
  void drawKnob(ImageRef<RGBA> diffuseMap, ImageRef<L16> depthMap, ImageRef<RGBA> materialMap,
                std::span<const box2i> dirtyRects) override;

private:
  class DisabledLook;
};

} // namespace quadrel
