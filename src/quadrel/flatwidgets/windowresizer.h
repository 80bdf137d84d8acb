#pragma once
// UIWindowResizer: a grip of three diagonal stripes in the raw layer
// through which the user resizes the editor window.
//
// A drag asks for the size at the start of the drag plus the whole pointer
// movement, snapped to the nearest valid size, so snapping and refusals do
// not accumulate; a size equal to the current one asks nothing. A refused
// request colours the grip colorCannotResize for failureDisplayTime seconds.
// While the editor has a single valid size the grip takes no click.
//
// Thread safety: the window's threads only [event] [timer].
#include "quadrel/canvas/canvas.h"
#include "quadrel/gui/element.h"
#include "quadrel/math/vector.h"

namespace quadrel {

class UIWindowResizer : public UIElement {
public:
  explicit UIWindowResizer(UIContext* context); // [ui]

  Click onMouseClick(int x, int y, int button, bool isDoubleClick, MouseState mstate) override;
  void onMouseDrag(int x, int y, int dx, int dy, MouseState mstate) override;
  void onBeginDrag() override;
  void onStopDrag() override;
  void onMouseEnter() override;
  void onMouseExit() override;
  bool contains(int x, int y) override;
  void onDrawRaw(ImageRef<RGBA> rawMap, std::span<const box2i> dirtyRects) override;
  void onAnimate(double dt, double time) override;
  // A refusal shown when the window closed is not the next opening's. [ui]
  void onWindowClosed() override;

  // ---- script properties
  RGBA color{255, 255, 255, 96};
  RGBA colorHovered{255, 255, 255, 150};
  RGBA colorDragged{255, 255, 128, 200};
  RGBA colorCannotResize{255, 96, 96, 200};
  float failureDisplayTime = 1.2f;

  Canvas canvas;
  vec2i sizeAtDragStart;
  vec2i dragDelta;
  float failureTimeLeft = 0;
};

} // namespace quadrel
