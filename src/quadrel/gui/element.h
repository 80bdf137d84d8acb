#pragma once
// UIElement: every visible thing of the editor, in one tree whose root is
// the editor (a GUIGraphics).
//
// Summary
//   Positions are absolute boxes in the editor's layout coordinates
//   (half-open, y downward); input handlers and drawing callbacks get
//   coordinates local to the element and image views cropped to it.
//   An element draws into the PBR layer (diffuse RGBA with emission in
//   alpha, depth L16, material RGBA: lit later by the compositor), into the
//   raw layer (plain RGBA over the lit result), or both, as its flags say;
//   the frame pipeline asks it to redraw only where it intersects dirty
//   rectangles.
//
// Routing
//   Mouse events go to the topmost element containing the point: children
//   by descending zOrder (among equals the one added last first), an
//   element's own children of a lower zOrder than it only when it is not
//   under the point. While an element is dragged hover never changes and the
//   dragged element gets every move as a drag, in its own coordinates.
//   Keys go to the focused element first (GUIGraphics), then through the
//   tree in insertion order.
//
// Thread safety
//   The tree is built on the host's UI thread and then used by the window's
//   event thread (input, drawing, layout) and timer thread (animate), which
//   the window serialises. setDirty and setDirtyWhole are [any]: they read
//   `position` and `flags` and add to a mutex-guarded DirtyRectList, so
//   parameter listeners may call them from the audio thread. Drawing runs
//   the elements of one batch in parallel [worker]: each writes only its own
//   `localRects` and the pixels inside its own rectangle.
//   setDirty and setDirtyWhole place their rectangle with a copy of
//   `position` that setPosition publishes in one atomic word, never with
//   `position` itself, which layout rewrites on another thread.
#include "quadrel/core/vec.h"
#include "quadrel/graphics/image.h"
#include "quadrel/math/box.h"
#include "quadrel/window/window.h"

#include <atomic>
#include <cstdint>
#include <span>

namespace quadrel {

class UIContext;

struct UIFlags {
  static constexpr uint32_t flagRaw = 1;           // draws in the raw layer
  static constexpr uint32_t flagPBR = 2;           // draws into the PBR maps
  static constexpr uint32_t flagAnimated = 4;      // gets onAnimate every tick
  static constexpr uint32_t flagDrawAloneRaw = 8;  // raw drawing never in parallel
  static constexpr uint32_t flagDrawAlonePBR = 16; // PBR drawing never in parallel
};

enum class UILayer : int32_t {
  guessFromFlags = 0, // PBR if the element has the PBR flag, else raw if raw, else nothing
  rawOnly = 1,        // the raw list
  allLayers = 2,      // the PBR list: re-lit, and the raw elements over it redrawn
};

enum class Click : int32_t { handled = 0, startDrag = 1, unhandled = 2 };

class UIElement {
public:
  static constexpr int kIdCapacity = 64;

  UIElement(UIContext* context, uint32_t flags); // [ui]
  // Destroys the children in insertion order. [ui]
  virtual ~UIElement();
  UIElement(const UIElement&) = delete;
  UIElement& operator=(const UIElement&) = delete;

  // ---- overridable behaviour; coordinates are local
  virtual void reflow() {}                                                        // [ui] [event]
  virtual Click onMouseClick(int x, int y, int button, bool isDoubleClick, MouseState mstate) {
    return Click::unhandled;
  } // [event]
  virtual bool onMouseWheel(int x, int y, int wheelDeltaX, int wheelDeltaY, MouseState mstate) {
    return false;
  } // [event]
  virtual void onMouseMove(int x, int y, int dx, int dy, MouseState mstate) {} // [event]
  virtual void onBeginDrag() {}                                                // [event]
  virtual void onMouseDrag(int x, int y, int dx, int dy, MouseState mstate) {} // [event]
  virtual void onStopDrag() {}                                                 // [event]
  virtual void onMouseEnter() {}                                               // [event]
  virtual void onMouseExit() {}                                                // [event]
  virtual void onFocusEnter() {}                                               // [event]
  virtual void onFocusExit() {}                                                // [event]
  virtual bool onKeyDown(Key key) { return false; }                            // [event]
  virtual bool onKeyUp(Key key) { return false; }                              // [event]
  // x and y taken as unsigned are below the size: negatives are outside. [event]
  virtual bool contains(int x, int y);
  // onAnimate when animated, then every child's animate (hidden ones too). [timer]
  virtual void animate(double dt, double time);
  virtual void setDirtyWhole(UILayer layer = UILayer::guessFromFlags); // [any]
  // `rect` is local and not clipped to the element. [any]
  virtual void setDirty(box2i rect, UILayer layer = UILayer::guessFromFlags);
  virtual MouseCursor cursorWhenDragged() { return cursorWhenDragged_; }
  virtual void setCursorWhenDragged(MouseCursor c) { cursorWhenDragged_ = c; }
  virtual MouseCursor cursorWhenMouseOver() { return cursorWhenMouseOver_; }
  virtual void setCursorWhenMouseOver(MouseCursor c) { cursorWhenMouseOver_ = c; }
  // Views cropped to the element; rectangles local to it. [event] [worker]
  virtual void onDrawRaw(ImageRef<RGBA> rawMap, std::span<const box2i> dirtyRects) {}
  // The base draws a grey checkerboard: an element that forgot to draw.
  virtual void onDrawPBR(ImageRef<RGBA> diffuseMap, ImageRef<L16> depthMap,
                         ImageRef<RGBA> materialMap, std::span<const box2i> dirtyRects);
  virtual void onAnimate(double dt, double time) {} // [timer]
  // The window closed and its threads ended: what the widget showed for
  // that opening (a notice counting down, say) must not greet the next
  // one. The editor itself lives on. [ui]
  virtual void onWindowClosed() {}

  // onWindowClosed here, then in every child. [ui]
  void windowClosed();

  // ---- tree, layout and visibility [ui] [event]
  void addChild(UIElement* child); // takes ownership
  void setPosition(box2i p);
  void setVisibility(bool v);
  void setZOrder(int z);
  void recomputeVisibilityStatus(bool parentVisible);
  // Pre-order, depth first; byte comparison of the ids. [any]
  UIElement* getElementById(const char* id);
  void setId(const char* id); // cut to 63 bytes

  // ---- routing, root coordinates [event]
  bool mouseClick(int x, int y, int button, bool isDoubleClick, MouseState mstate);
  bool mouseWheel(int x, int y, int wheelDeltaX, int wheelDeltaY, MouseState mstate);
  bool mouseMove(int x, int y, int dx, int dy, MouseState mstate, bool alreadyFoundMouseOver);
  bool keyDown(Key key);
  bool keyUp(Key key);

  // ---- drawing [event] [worker]
  void getDrawLists(Vec<UIElement*>& listRaw, Vec<UIElement*>& listPBR);
  void renderRaw(ImageRef<RGBA> rawMap, std::span<const box2i> areasToUpdate);
  void renderPBR(ImageRef<RGBA> diffuseMap, ImageRef<L16> depthMap, ImageRef<RGBA> materialMap,
                 std::span<const box2i> areasToUpdate);

  UIElement* parent = nullptr;
  box2i position;
  Vec<UIElement*> children;
  uint32_t flags;
  int32_t zOrder = 0;
  UIContext* context;
  bool visible = true;
  bool visibilityStatus = true; // visible and every ancestor visible
  Vec<box2i> localRects;            // scratch of renderRaw and renderPBR
  Vec<UIElement*> zOrderedChildren; // scratch of the mouse routing
  char id[kIdCapacity] = {};
  // Kept for the script host; the toolkit never reads them.
  void* wrenClassCache = nullptr;
  int64_t wrenClassCacheGeneration = 0;

  int width() const { return position.width(); }
  // Where the views of the drawing callbacks begin in element coordinates:
  // (0, 0) unless the element starts left of or above the maps.
  vec2i drawOffset() const {
    return vec2i(position.min.x < 0 ? -position.min.x : 0, position.min.y < 0 ? -position.min.y : 0);
  }
  int height() const { return position.height(); }
  bool hasFlag(uint32_t f) const { return (flags & f) != 0; }
  // `position` as setPosition last published it, each coordinate clamped
  // to 16 bits. [any]
  box2i publishedPosition() const noexcept;

private:
  void rebuildZOrderedChildren();
  // The valid part of `position` on a map of w x h, and the dirty areas in
  // it, made local to that part. False when nothing is to draw.
  bool clipAreas(int w, int h, std::span<const box2i> areas, box2i& valid);

  MouseCursor cursorWhenDragged_ = MouseCursor::pointer;
  MouseCursor cursorWhenMouseOver_ = MouseCursor::pointer;
  std::atomic<uint64_t> publishedPosition_{0}; // four int16: min x, min y, max x, max y
};

} // namespace quadrel
