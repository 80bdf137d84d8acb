#pragma once
// UIXYController: a pad that edits two FloatParameters at once, X along
// the width and Y upwards along the height, drawn as a dot in the raw
// layer.
//
// A click (any button) opens one edit gesture on X and Y and sets the
// clicked values (Alt: the defaults); the gesture stays open until the drag
// ends. Shift drags finely (X at 0.2, Y at 0.1 of the pad per pad length).
// With singleAxisDrag a right-button drag moves Y only (with Ctrl X only)
// and shows a guide bar. A section (BoolParameter) that is off is switched
// on by the click first, in a gesture of its own.
//
// Thread safety: input and drawing on the window's threads [event]
// [worker]; listener calls from any thread only mark the pad dirty [any].
#include "quadrel/client/params.h"
#include "quadrel/gui/element.h"

namespace vantor {

class UIXYController : public quadrel::UIElement, public quadrel::IParameterListener {
public:
  // `section` may be null. [ui]
  UIXYController(quadrel::UIContext* context, quadrel::FloatParameter* x,
                 quadrel::FloatParameter* y, quadrel::BoolParameter* section);
  ~UIXYController() override;

  quadrel::Click onMouseClick(int x, int y, int button, bool isDoubleClick,
                              quadrel::MouseState mstate) override;
  void onMouseMove(int x, int y, int dx, int dy, quadrel::MouseState mstate) override;
  void onBeginDrag() override {}
  void onMouseDrag(int x, int y, int dx, int dy, quadrel::MouseState mstate) override;
  void onStopDrag() override;
  void onMouseEnter() override;
  void onMouseExit() override;
  void onDrawRaw(quadrel::ImageRef<quadrel::RGBA> rawMap,
                 std::span<const quadrel::box2i> dirtyRects) override;

  void onParameterChanged(quadrel::Parameter* parameter) override;
  void onBeginParameterEdit(quadrel::Parameter* parameter) override {}
  void onEndParameterEdit(quadrel::Parameter* parameter) override {}
  void onBeginParameterHover(quadrel::Parameter* parameter) override {}
  void onEndParameterHover(quadrel::Parameter* parameter) override {}
  // 0 <= x <= W and 0 <= y <= H (far edges included); margin is not used.
  virtual bool containsPoint(int x, int y, float margin);

  // ---- script properties
  float marginPx = 4;
  quadrel::RGBA pointColor{220, 220, 255, 0};
  float pointRadiusPx = 3;
  float pointAlpha = 0.75f;
  bool showHighlight = true;
  bool singleAxisDrag = false;
  quadrel::RGBA singleAxisLineColor{220, 220, 255, 0};
  float singleAxisLineAlpha = 1;
  float singleAxisLineWidth = 0.01f;
  float singleAxisLineMargin = 0.1f;

  quadrel::FloatParameter* paramX;
  quadrel::FloatParameter* paramY;
  quadrel::BoolParameter* sectionParam;
  int lastMouseX = 0, lastMouseY = 0;
  bool verticalOnly = false, horizontalOnly = false;

private:
  void enableSectionIfDisabled();
  bool sectionEnabled() const;
  // Pointer position to values, clamped to [0, 1].
  void valuesAt(float px, float py, double& vx, double& vy) const;
  // Values to the dot's position, clamped into the area.
  void dotAt(double vx, double vy, float& dx, float& dy) const;
  void setTargets(double vx, double vy);
};

} // namespace vantor
