/*
 * Implements a corner grip that resizes the window. A click records the logical size; each drag
 * step adds the accumulated pointer movement to it, snaps the result to the nearest valid size and
 * requests it. A refusal, whether immediate or reported later through the context, colours the
 * grip for failureDisplayTime seconds while onAnimate counts down.
 */
#include "quadrel/flatwidgets/windowresizer.h"

#include "quadrel/gui/context.h"

namespace quadrel {

UIWindowResizer::UIWindowResizer(UIContext* context)
    : UIElement(context, UIFlags::flagRaw | UIFlags::flagAnimated) {
  setCursorWhenDragged(MouseCursor::diagonalResize);
  setCursorWhenMouseOver(MouseCursor::diagonalResize);
}

// When the UI cannot be resized, the grip is never hit, so it gets no cursor, clicks or drags.
bool UIWindowResizer::contains(int x, int y) {
  return context->isUIResizable() && UIElement::contains(x, y);
}

Click UIWindowResizer::onMouseClick(int, int, int, bool, MouseState) {
  setDirtyWhole();
  sizeAtDragStart = context->getUISizeInPixelsLogical();
  dragDelta = vec2i(0, 0);
  return Click::startDrag;
}

void UIWindowResizer::onMouseDrag(int, int, int dx, int dy, MouseState) {
  // Summing the deltas, rather than using positions, keeps the size relative to where the drag
  // began.
  dragDelta = vec2i(dragDelta.x + dx, dragDelta.y + dy);
  int w = sizeAtDragStart.x + dragDelta.x;
  int h = sizeAtDragStart.y + dragDelta.y;
  context->getUINearestValidSize(&w, &h);
  const vec2i current = context->getUISizeInPixelsLogical();
  // Skipping the current size avoids a request on every pointer move that would change nothing.
  if (w == current.x && h == current.y)
    return;
  if (!context->requestUIResize(w, h))
    failureTimeLeft = failureDisplayTime;
}

void UIWindowResizer::onBeginDrag() { setDirtyWhole(); }
void UIWindowResizer::onStopDrag() { setDirtyWhole(); }
void UIWindowResizer::onMouseEnter() { setDirtyWhole(); }
void UIWindowResizer::onMouseExit() { setDirtyWhole(); }

void UIWindowResizer::onAnimate(double dt, double) {
  if (context->takeResizeRefusal())
    failureTimeLeft = failureDisplayTime;
  if (failureTimeLeft > 0) {
    const float left = failureTimeLeft - float(dt);
    // Clamped to 0 and marked dirty once more, so the last frame is redrawn in the normal colour.
    failureTimeLeft = left > 0 ? left : 0;
    setDirtyWhole();
  }
}

void UIWindowResizer::onWindowClosed() {
  failureTimeLeft = 0;
}

void UIWindowResizer::onDrawRaw(ImageRef<RGBA> rawMap, std::span<const box2i> dirtyRects) {
  const RGBA fill = failureTimeLeft > 0          ? colorCannotResize
                    : context->dragged == this   ? colorDragged
                    : context->mouseOver == this ? colorHovered
                                                 : color;
  const float W = float(width()), H = float(height());
  const float ox = float(drawOffset().x), oy = float(drawOffset().y);
  for (const box2i& r : dirtyRects) {
    if (r.empty())
      continue;
    canvas.initialize(rawMap.crop(r));
    // Moves element coordinates into the crop's coordinates; the crop starts at r.min plus the
    // offset in the element.
    canvas.translate(-float(r.min.x) - ox, -float(r.min.y) - oy);
    canvas.fillStyle(fill);
    canvas.beginPath();
    // Three bands across the bottom-right, measured in fifths of the size: a strip from corner to
    // corner, a middle strip and a corner triangle.
    canvas.moveTo(0, H);
    canvas.lineTo(W, 0);
    canvas.lineTo(W, H / 5);
    canvas.lineTo(W / 5, H);
    canvas.moveTo(2 * W / 5, H);
    canvas.lineTo(W, 2 * H / 5);
    canvas.lineTo(W, 3 * H / 5);
    canvas.lineTo(3 * W / 5, H);
    canvas.moveTo(4 * W / 5, H);
    canvas.lineTo(W, 4 * H / 5);
    canvas.lineTo(W, H);
    canvas.lineTo(4 * W / 5, H);
    canvas.fill();
  }
}

} // namespace quadrel
