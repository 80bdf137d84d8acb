#pragma once
// UIPingPongPictoControl: the pictogram of two crossing arrows that shows
// and toggles "Ping-Pong" in the editor's delay section.
//
// Summary
//   One vector path of three closed subpaths (42 curves, 6 lines), defined
//   in a frame of 960 by 600 units and stretched to the element, filled in
//   one colour that tells the state: dragged, hovered, on (both "Ping-Pong"
//   and the section switch "Delay" on) or off. A click toggles "Ping-Pong"
//   (Alt-click sets its default) and first switches "Delay" on when it is
//   off, each change in a gesture of its own.
//
// Thread safety
//   Input and drawing run under the window's serialisation [event]
//   [worker]. The IParameterListener methods are [any]: they only mark the
//   pictogram dirty.
#include <span>

#include "quadrel/canvas/canvas.h"
#include "quadrel/client/params.h"
#include "quadrel/gui/element.h"
#include "zorvane/eqview.h"

namespace zorvane {

// One command of the pictogram's path, in frame units.
struct PathCommand {
  enum Op : char { move = 'M', line = 'L', curve = 'C' };
  Op op;
  float v[6]; // M and L: x, y; C: two control points and the end point
};

class UIPingPongPictoControl final : public quadrel::UIElement, public RedrawingListener {
public:
  static constexpr float frameWidth = 960, frameHeight = 600;
  static constexpr float offsetX = 190, offsetY = 40; // path to frame units

  // The path, in frame units before the offset. [any]
  static std::span<const PathCommand> path();

  // Borrows the parameters, which must outlive the pictogram. [ui]
  UIPingPongPictoControl(quadrel::UIContext* context, quadrel::BoolParameter* pingPong,
                         quadrel::BoolParameter* section);
  ~UIPingPongPictoControl() override; // [ui]

  // ---- script-visible style, in the order scripts see it
  quadrel::RGBA colorOn{90, 90, 90, 200};
  quadrel::RGBA colorOff{65, 65, 65, 200};
  quadrel::RGBA colorDragged{255, 255, 0, 255};
  quadrel::RGBA colorHovered{255, 255, 255, 255};
  float animationDuration = 0.8f; // kept for scripts; nothing animates

  // ---- UIElement
  quadrel::Click onMouseClick(int x, int y, int button, bool isDoubleClick,
                              quadrel::MouseState mstate) override;
  void onBeginDrag() override {}
  void onStopDrag() override { setDirtyWhole(); }
  void onMouseEnter() override;
  void onMouseExit() override;
  void onDrawRaw(quadrel::ImageRef<quadrel::RGBA> rawMap,
                 std::span<const quadrel::box2i> dirtyRects) override;

private:
  quadrel::Canvas canvas_;
  quadrel::BoolParameter* pingPongParam_;
  quadrel::BoolParameter* sectionParam_;
};

} // namespace zorvane
