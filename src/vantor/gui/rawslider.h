#pragma once
// UIRawSlider: a linear slider for one FloatParameter, drawn in the raw
// layer with the vector canvas: a track, a trail from trailBase to the
// value, the handle, and while hovered a potential handle where a click
// would put it.
//
// A click (any button) opens an edit gesture that stays open until the
// drag ends: near the handle it grabs it, elsewhere the value jumps to the
// click; Alt or a double click sets the default. Dragging moves the value
// by sensivity per slider length (Ctrl or Shift: a tenth). Dragged past an
// end, the value stays there until the pointer comes back to where it
// reached that end. A section that is off is switched on by the click
// first, in a gesture of its own.
//
// Thread safety: input, drawing and animation on the window's threads
// [event] [timer] [worker]; listener calls from any thread only mark the
// slider dirty [any].
#include "quadrel/canvas/canvas.h"
#include "quadrel/client/params.h"
#include "quadrel/gui/element.h"
#include "quadrel/gui/relativedrag.h"

namespace vantor {

class UIRawSlider : public quadrel::UIElement, public quadrel::IParameterListener {
public:
  // `param` must be a FloatParameter (any other kind gives a slider that
  // sets nothing); `section` may be null. [ui]
  UIRawSlider(quadrel::UIContext* context, quadrel::Parameter* param,
              quadrel::BoolParameter* section);
  ~UIRawSlider() override;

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
  void onAnimate(double dt, double time) override;

  void onParameterChanged(quadrel::Parameter* parameter) override { setDirtyWhole(); }
  void onBeginParameterEdit(quadrel::Parameter* parameter) override { setDirtyWhole(); }
  void onEndParameterEdit(quadrel::Parameter* parameter) override { setDirtyWhole(); }
  void onBeginParameterHover(quadrel::Parameter* parameter) override {}
  void onEndParameterHover(quadrel::Parameter* parameter) override {}

  void drawHandle(quadrel::Canvas& canvas, float x, float y, float radius, float ratio,
                  quadrel::RGBA color, bool potential);
  void enableSectionIfDisabled();

  // ---- script properties
  int type = 0; // 0 a disc, 1 a rectangle; others draw no handle
  bool vertical = true;
  quadrel::RGBA colorOff{90, 90, 90, 255};
  quadrel::RGBA colorTrail{90, 90, 120, 255};
  quadrel::RGBA colorDragged{255, 255, 0, 255};
  quadrel::RGBA colorHovered{255, 255, 255, 255};
  quadrel::RGBA colorDisabled{65, 65, 65, 255};
  quadrel::RGBA colorPotentialHandle{65, 65, 65, 255};
  float trailBase = 0;
  float sensivity = 1;
  float trailWidth = 0.1f;
  float handleRadius = 0.3f;
  float handleRectRatio = 1.7f;
  float handleMarkWidth = 0;
  quadrel::RGBA colorHandleMark{255, 255, 255, 255};
  quadrel::RGBA colorHandleMarkDragged{255, 255, 255, 255};
  float marginPotentialHandle = 0.6f;
  float handleRadiusHighlighted = 0.3f;
  float animationSpeed = 8;

  quadrel::FloatParameter* param;
  quadrel::BoolParameter* sectionParam;
  quadrel::Canvas canvas;
  quadrel::RelativeDrag drag; // crosspoints [event]
  int lastMouseX = 1000, lastMouseY = 1000;
  float hoverAnimation = 0;

private:
  struct Geometry {
    float cross, margin;
    float sx, sy, ex, ey; // value 0 and value 1
    float nx, ny;         // half the thickness
  };
  Geometry geometry() const;
  float valueAtPointer(const Geometry& g, int x, int y) const;
};

} // namespace vantor
