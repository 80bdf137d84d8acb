#pragma once
// UIPushRadio: a row of buttons painted in the background art, one per
// value of an IntegerParameter (two for a BoolParameter). The widget only
// lights the selected and the hovered button (emission) and presses the
// selected one into the depth map, with an animation per button.
//
// Summary
//   The editor's layout gives the button rectangles (setButtonsPositions,
//   element coordinates) on every reflow, before the first drawing; until
//   then the radio takes no clicks and does not animate. A click selects
//   the button under the pointer (two buttons: any click toggles; Alt: the
//   parameter's default) in one complete gesture; when tied to a section
//   switch that is off and `enableSectionOnUse` is set, the section is
//   switched on first, in a gesture of its own.
//
// Thread safety
//   Input, layout and animation [event] [timer], drawing [worker] under the
//   window's listener lock; onParameterChanged [any] (from the parameter or
//   the section, possibly on the audio thread) only marks dirty. Drawing
//   and animation read the values without locks.
#include "quadrel/client/params.h"
#include "quadrel/core/vec.h"
#include "quadrel/gui/element.h"

namespace quadrel {

class UIPushRadio : public UIElement, public IParameterListener {
public:
  // `param`: an IntegerParameter or a BoolParameter (anything else ends the
  // process); `section`: the section switch, or null. [ui]
  UIPushRadio(UIContext* context, Parameter* param, BoolParameter* section);
  ~UIPushRadio() override; // [ui]

  // ---- appearance, set by the editor after construction [ui]
  uint8_t hoverEmissive = 20;              // the hovered button
  uint8_t selectedEmissive = 60;           // the selected button, section on
  uint8_t selectedEmissiveSectionOff = 0;  // the selected button, section off (0: none)
  int32_t pressDepth = -40000;             // depth added to the selected button
  double animRate = 30.0;                  // 1/s
  // ---- script property
  bool enableSectionOnUse = false;

  void reflow() override;
  Click onMouseClick(int x, int y, int button, bool isDoubleClick, MouseState mstate) override;
  void onMouseMove(int x, int y, int dx, int dy, MouseState mstate) override;
  void onMouseEnter() override;
  void onMouseExit() override;
  void onDrawPBR(ImageRef<RGBA> diffuseMap, ImageRef<L16> depthMap, ImageRef<RGBA> materialMap,
                 std::span<const box2i> dirtyRects) override;
  void onAnimate(double dt, double time) override;

  // One rectangle per button, element coordinates, the same count every
  // time; another count is refused (reported, nothing changes). [ui] [event]
  virtual void setButtonsPositions(std::span<const box2i> boxes);
  virtual void updateMouse(int x, int y); // [event]
  // The selected button: value - min, or 0 / 1 for a BoolParameter. [any]
  virtual int currentValue();

  void onParameterChanged(Parameter* p) override; // [any]
  void onBeginParameterEdit(Parameter* p) override {}
  void onEndParameterEdit(Parameter* p) override {}
  void onBeginParameterHover(Parameter* p) override {}
  void onEndParameterHover(Parameter* p) override {}

  virtual void setDirtyButton(int index); // [any]
  virtual void updateButtonsPositionClamped();

  int numButtons() const { return numButtons_; }
  int hoveredButton() const { return hoveredButton_; } // [event]

private:
  int hitTest(int x, int y) const;

  Parameter* param_;
  IntegerParameter* integer_;
  BoolParameter* boolean_;
  BoolParameter* section_;
  int numButtons_;
  int hoveredButton_ = -1;
  Vec<box2i> buttonBoxes_;
  Vec<box2i> clampedBoxes_;
  Vec<float> buttonAnimations_;
};

} // namespace quadrel
