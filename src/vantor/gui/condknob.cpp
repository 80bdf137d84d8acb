/*
 * Makes a UIKnob look disabled by overwriting its style colours for the length of each trail or
 * knob drawing call and restoring them afterwards. It also lets a grabbing click switch the unmet
 * conditions on. DisabledLook saves the colours. It decides once, from isEnabled at construction,
 * whether to swap, so a state change during drawing cannot leave the style half-restored.
 */
#include "vantor/gui/condknob.h"

namespace quadrel {

namespace {

// A darker grey than the channels' mean (the sum is divided by 4, not 3).
RGBA legacyGrey(RGBA c) {
  // Example: (200, 100, 60) gives (200 + 100 + 60 + 1) / 4 = 90 on every channel, and alpha is
  // kept.
  const uint8_t q = uint8_t((c.r + c.g + c.b + 1) / 4);
  return RGBA{q, q, q, c.a};
}

} // namespace

// Swaps the disabled colours in for one drawing call and back afterwards.
// Drawing runs under the window's listener lock, where scripts cannot
// change the style meanwhile.
class UICondKnob::DisabledLook {
public:
  // active_ is fixed here, so the destructor restores exactly when this constructor replaced the
  // colours. All seven colours are saved even when nothing is swapped.
  explicit DisabledLook(UICondKnob& k)
      : k_(k), active_(!k.isEnabled()), knob_(k.knobDiffuse), lit_(k.LEDDiffuseLit),
        unlit_(k.LEDDiffuseUnlit), ledMaterial_(k.LEDMaterial), trailLit_(k.litTrailDiffuse),
        trailUnlit_(k.unlitTrailDiffuse), trailAlt_(k.litTrailDiffuseAlt) {
    if (!active_)
      return;
    if (k.legacy) {
      // Each channel is scaled by 0.9 and truncated, so 200 becomes 180; alpha is unchanged.
      k.knobDiffuse = RGBA{uint8_t(int(knob_.r * 0.9f)), uint8_t(int(knob_.g * 0.9f)),
                           uint8_t(int(knob_.b * 0.9f)), knob_.a};
      k.LEDDiffuseLit = legacyGrey(lit_);
      k.LEDDiffuseUnlit = legacyGrey(unlit_);
      k.LEDMaterial = legacyGrey(ledMaterial_);
      k.litTrailDiffuse = legacyGrey(trailLit_);
      k.unlitTrailDiffuse = legacyGrey(trailUnlit_);
      k.litTrailDiffuseAlt = legacyGrey(trailAlt_);
    } else {
      // This path leaves LEDMaterial as it is, and the lit and unlit LEDs share the one
      // LEDDiffuseDisabled colour.
      k.knobDiffuse = k.knobDiffuseDisabled;
      k.LEDDiffuseLit = k.LEDDiffuseDisabled;
      k.LEDDiffuseUnlit = k.LEDDiffuseDisabled;
      k.litTrailDiffuse = k.litTrailDiffuseDisabled;
      k.unlitTrailDiffuse = k.unlitTrailDiffuseDisabled;
      k.litTrailDiffuseAlt = k.litTrailDiffuseAltDisabled;
    }
  }
  ~DisabledLook() {
    if (!active_)
      return;
    // Restores all seven colours, LEDMaterial included; in the non-legacy path that writes back
    // the same value that was saved.
    k_.knobDiffuse = knob_;
    k_.LEDDiffuseLit = lit_;
    k_.LEDDiffuseUnlit = unlit_;
    k_.LEDMaterial = ledMaterial_;
    k_.litTrailDiffuse = trailLit_;
    k_.unlitTrailDiffuse = trailUnlit_;
    k_.litTrailDiffuseAlt = trailAlt_;
  }
  // A copy would restore the saved colours a second time, possibly over later script changes.
  DisabledLook(const DisabledLook&) = delete;
  DisabledLook& operator=(const DisabledLook&) = delete;

private:
  UICondKnob& k_;
  bool active_;
  RGBA knob_, lit_, unlit_, ledMaterial_, trailLit_, trailUnlit_, trailAlt_;
};

UICondKnob::UICondKnob(UIContext* context_, Parameter* param_)
    : ConditionalWidget<UIKnob>(context_, param_) {}

Click UICondKnob::onMouseClick(int x, int y, int button, bool isDoubleClick, MouseState mstate) {
  const Click c = UIKnob::onMouseClick(x, y, button, isDoubleClick, mstate);
  // Only a click the knob turns into a drag switches the conditions on; any other result leaves
  // them as they are.
  if (c == Click::startDrag && enableSectionOnUse)
    enableAllConditions();
  return c;
}

void UICondKnob::drawTrail(ImageRef<RGBA> diffuseMap, ImageRef<L16> depthMap,
                           ImageRef<RGBA> materialMap, std::span<const box2i> dirtyRects) {
  // look lives until the base call returns, so the colours are restored only after drawing ends.
  DisabledLook look(*this);
  UIKnob::drawTrail(diffuseMap, depthMap, materialMap, dirtyRects);
}

void UICondKnob::drawKnob(ImageRef<RGBA> diffuseMap, ImageRef<L16> depthMap,
                          ImageRef<RGBA> materialMap, std::span<const box2i> dirtyRects) {
  DisabledLook look(*this);
  UIKnob::drawKnob(diffuseMap, depthMap, materialMap, dirtyRects);
}

} // namespace quadrel
