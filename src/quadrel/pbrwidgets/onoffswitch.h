#pragma once
// UIOnOffSwitch: a rectangle bound to a BoolParameter; a click toggles it.
//
// Summary
//   Inside a border it paints a colour that blends from `diffuseOff` to
//   `diffuseOn` (alpha: emission, +40 while hovered or held) and a
//   material; in the depth map an optional flat hole under the whole
//   widget and a slope inside the border that tilts one way when off and
//   the other way when on, like a rocker. The blend follows the value with
//   a smooth animation, whatever changed it (user, host, preset).
//
// Gestures: every click (any button, anywhere in the element) is one
// complete gesture: begin, the toggle (Alt: the default, even when it
// already holds), end. The switch then stays the dragged element until
// the release, doing nothing meanwhile.
//
// Thread safety: as UIKnob. Input and animation [event] [timer], drawing
// [worker]; onParameterChanged [any] only marks dirty.
#include "quadrel/client/params.h"
#include "quadrel/gui/element.h"

namespace quadrel {

class UIOnOffSwitch : public UIElement, public IParameterListener {
public:
  // `param` must be a BoolParameter (anything else ends the process). [ui]
  UIOnOffSwitch(UIContext* context, Parameter* param);
  ~UIOnOffSwitch() override; // [ui]

  // ---- style, read and written by scripts by these names
  RGBA diffuseOff{230, 80, 43, 0};
  RGBA diffuseOn{230, 80, 43, 200};
  RGBA material{192, 10, 128, 255};
  float animationTimeConstant = 10.0f;
  uint16_t depthLow = 0;
  uint16_t depthHigh = 30000;
  uint16_t holeDepth = 0;
  int32_t orientation = 0; // 0: the slope runs top to bottom, else left to right
  bool drawDepth = true;
  bool drawDiffuse = true;
  bool drawMaterial = true;
  bool drawHole = true;
  bool drawEmissive = true; // without drawDiffuse, still write the emission
  float borderHorz = 0.1f;  // fraction of the width, each side
  float borderVert = 0.1f;  // fraction of the height, each side

  Click onMouseClick(int x, int y, int button, bool isDoubleClick, MouseState mstate) override;
  void onMouseEnter() override;
  void onMouseExit() override;
  void onDrawPBR(ImageRef<RGBA> diffuseMap, ImageRef<L16> depthMap, ImageRef<RGBA> materialMap,
                 std::span<const box2i> dirtyRects) override;
  void onAnimate(double dt, double time) override;

  void onParameterChanged(Parameter* p) override; // [any]
  void onBeginParameterEdit(Parameter* p) override {}
  void onEndParameterEdit(Parameter* p) override {}
  void onBeginParameterHover(Parameter* p) override {}
  void onEndParameterHover(Parameter* p) override {}

  BoolParameter* parameter() const { return param; }
  float animationAmount() const { return animation; } // [timer] [event]

protected:
  BoolParameter* param;
  float animation = 0.0f; // 0 off, 1 on
};

} // namespace quadrel
