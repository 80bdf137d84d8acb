#pragma once
// UIClickableValue: a small dot (or square) in the diffuse map that sets a
// FloatParameter to a fixed value when clicked (one complete edit gesture).
// It glows in diffuseOver while hovered; depth and material stay as they
// are. It does not listen to its parameter.
//
// Thread safety: the window's threads only [event] [worker].
#include "quadrel/client/params.h"
#include "quadrel/gui/element.h"

namespace vantor {

class UIClickableValue : public quadrel::UIElement {
public:
  // `param` must be a FloatParameter; any other kind gives a dot that sets
  // nothing. [ui]
  UIClickableValue(quadrel::UIContext* context, quadrel::Parameter* param, float value);

  quadrel::Click onMouseClick(int x, int y, int button, bool isDoubleClick,
                              quadrel::MouseState mstate) override;
  void onMouseEnter() override;
  void onMouseExit() override;
  void onDrawPBR(quadrel::ImageRef<quadrel::RGBA> diffuseMap, quadrel::ImageRef<quadrel::L16> depthMap,
                 quadrel::ImageRef<quadrel::RGBA> materialMap,
                 std::span<const quadrel::box2i> dirtyRects) override;

  // ---- script properties
  quadrel::RGBA diffuseOff{80, 80, 80, 0};
  quadrel::RGBA diffuseOver{80, 255, 80, 100};
  float pointRadius = 3;
  float alpha = 1;
  bool visibleOnlyWhenMouseOver = false;
  int style = 0; // 0 a soft disc, 1 an anti-aliased square; others draw nothing

  quadrel::FloatParameter* param; // not owned
  float value;
};

} // namespace vantor
