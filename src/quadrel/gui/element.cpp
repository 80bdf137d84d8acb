/*
 * Implements the base element of the editor's tree: each element owns its children and frees them
 * when destroyed, passes mouse, wheel and key events down the tree, and marks changed areas in the
 * context's two dirty lists. Mouse events visit children in hit-test order: the children at or
 * above the element's own z-order come first, then the element itself, then the children below it.
 * The element's position is also published as four 16-bit coordinates in one atomic word, and
 * dirty rectangles are placed from that word. Drawing clips the requested areas to the element and
 * hands the draw hooks a cropped image with rectangles relative to that crop.
 */
#include "quadrel/gui/element.h"

#include "quadrel/client/zorder.h"
#include "quadrel/core/alloc.h"
#include "quadrel/core/check.h"
#include "quadrel/core/sort.h"
#include "quadrel/gui/context.h"

#include <cstring>

namespace quadrel {

UIElement::UIElement(UIContext* context_, uint32_t flags_) : flags(flags_), context(context_) {}

UIElement::~UIElement() {
  for (UIElement* child : children)
    destroyFree(child);
}

// Casting to unsigned turns a negative coordinate into a huge value, so one comparison checks both
// bounds: x = -1 becomes 4294967295, which is never below the width.
bool UIElement::contains(int x, int y) {
  return unsigned(x) < unsigned(position.width()) && unsigned(y) < unsigned(position.height());
}

// Children are animated even when this element lacks flagAnimated or is hidden.
void UIElement::animate(double dt, double time) {
  if (hasFlag(UIFlags::flagAnimated))
    onAnimate(dt, time);
  for (UIElement* child : children)
    child->animate(dt, time);
}

void UIElement::windowClosed() {
  onWindowClosed();
  for (UIElement* child : children)
    child->windowClosed();
}

namespace {

// The value is clamped to the int16 range and stored as two's complement at the shift: -1 gives
// 0xFFFF, and 40000 is stored as 32767.
uint64_t packCoordinate(int v, int shift) {
  v = v < -32768 ? -32768 : v > 32767 ? 32767 : v;
  return uint64_t(uint16_t(int16_t(v))) << shift;
}

int unpackCoordinate(uint64_t word, int shift) { return int16_t(uint16_t(word >> shift)); }

} // namespace

// A single acquire load returns all four coordinates from the same setPosition store, never a mix
// of two stores.
box2i UIElement::publishedPosition() const noexcept {
  const uint64_t w = publishedPosition_.load(std::memory_order_acquire);
  return box2i(unpackCoordinate(w, 0), unpackCoordinate(w, 16), unpackCoordinate(w, 32),
               unpackCoordinate(w, 48));
}

void UIElement::setDirtyWhole(UILayer layer) {
  const box2i p = publishedPosition();
  setDirty(box2i(0, 0, p.width(), p.height()), layer);
}

// rect is local to the element and is moved by the published corner. With guessFromFlags an
// element with both flags goes to the PBR list, and one with neither flag marks nothing. The PBR
// list covers all layers.
void UIElement::setDirty(box2i rect, UILayer layer) {
  const box2i r = rect.translate(publishedPosition().min);
  switch (layer) {
  case UILayer::guessFromFlags:
    if (hasFlag(UIFlags::flagPBR))
      context->dirtyListPBR.addRect(r);
    else if (hasFlag(UIFlags::flagRaw))
      context->dirtyListRaw.addRect(r);
    return;
  case UILayer::rawOnly:
    context->dirtyListRaw.addRect(r);
    return;
  case UILayer::allLayers:
    context->dirtyListPBR.addRect(r);
    return;
  }
  QUADREL_CHECK_RETURN(!"unknown UILayer", );
}

// The default look is a checkerboard of 8-pixel squares: (x ^ y) & 8 flips every 8 pixels along
// each axis, so (8,0) is dark and (8,8) is light. Depth is flat and the diffuse alpha is 0, so
// nothing is emitted.
void UIElement::onDrawPBR(ImageRef<RGBA> diffuseMap, ImageRef<L16> depthMap,
                          ImageRef<RGBA> materialMap, std::span<const box2i> dirtyRects) {
  const RGBA dark{100, 100, 100, 0}, light{150, 150, 150, 0};
  const RGBA material{128, 25, 128, 255};
  for (const box2i& r : dirtyRects)
    for (int y = r.min.y; y < r.max.y; ++y) {
      RGBA* d = diffuseMap.scanline(y);
      L16* z = depthMap.scanline(y);
      RGBA* m = materialMap.scanline(y);
      for (int x = r.min.x; x < r.max.x; ++x) {
        d[x] = ((x ^ y) & 8) ? dark : light;
        z[x] = L16{15000};
        m[x] = material;
      }
    }
}

// The parent takes ownership (the destructor frees every child), and the child's visibility is
// derived from this element's status.
void UIElement::addChild(UIElement* child) {
  child->parent = this;
  children.append(child);
  child->recomputeVisibilityStatus(visibilityStatus);
}

// The old area is marked before the move and the new area after it, so both the uncovered and the
// newly covered pixels are redrawn. An unchanged box skips the reflow.
void UIElement::setPosition(box2i p) {
  if (p == position)
    return;
  setDirtyWhole();
  position = p;
  publishedPosition_.store(packCoordinate(p.min.x, 0) | packCoordinate(p.min.y, 16) |
                               packCoordinate(p.max.x, 32) | packCoordinate(p.max.y, 48),
                           std::memory_order_release);
  setDirtyWhole();
  reflow();
}

void UIElement::setVisibility(bool v) {
  if (v == visible)
    return;
  visible = v;
  recomputeVisibilityStatus(parent ? parent->visibilityStatus : true);
}

void UIElement::setZOrder(int z) {
  if (z == zOrder)
    return;
  setDirtyWhole();
  zOrder = z;
}

// The recursion stops at the first element whose status does not change, since its subtree already
// agrees with it.
void UIElement::recomputeVisibilityStatus(bool parentVisible) {
  const bool status = visible && parentVisible;
  if (status == visibilityStatus)
    return;
  visibilityStatus = status;
  setDirtyWhole();
  for (UIElement* child : children)
    child->recomputeVisibilityStatus(status);
}

// Search is depth-first, this element before its children, in the order they were added.
UIElement* UIElement::getElementById(const char* wanted) {
  if (std::strcmp(id, wanted) == 0)
    return this;
  for (UIElement* child : children)
    if (UIElement* found = child->getElementById(wanted))
      return found;
  return nullptr;
}

// The copy is cut to kIdCapacity - 1 characters and is always terminated; null clears the id.
void UIElement::setId(const char* newId) {
  std::strncpy(id, newId ? newId : "", kIdCapacity - 1);
  id[kIdCapacity - 1] = '\0';
}

// The children are appended in reverse before a stable sort, so among children the comparator
// ranks equal, the one added last comes first.
void UIElement::rebuildZOrderedChildren() {
  zOrderedChildren.clear();
  for (size_t i = children.length(); i > 0; --i)
    zOrderedChildren.append(children[i - 1]);
  timSort(zOrderedChildren, context->sortingScratchBuffer, HitTestOrder{});
}

bool UIElement::mouseClick(int x, int y, int button, bool isDoubleClick, MouseState mstate) {
  rebuildZOrderedChildren();
  for (size_t i = 0; i < zOrderedChildren.length(); ++i) {
    UIElement* child = zOrderedChildren[i];
    if (child->zOrder >= zOrder && child->mouseClick(x, y, button, isDoubleClick, mstate))
      return true;
  }
  const int lx = x - position.min.x, ly = y - position.min.y;
  if (visibilityStatus && contains(lx, ly)) {
    const Click click = onMouseClick(lx, ly, button, isDoubleClick, mstate);
    // An element that contains the point but does not handle the click ends the search, so the
    // children below it are not tried.
    if (click == Click::unhandled)
      return false;
    UIContext& c = *context;
    if (click == Click::startDrag) {
      if (c.dragged) {
        c.dragged->onStopDrag();
        c.dragged = nullptr;
      }
      if (c.mouseOver != this) {
        if (c.mouseOver)
          c.mouseOver->onMouseExit();
        c.mouseOver = this;
        onMouseEnter();
      }
      c.dragged = this;
      onBeginDrag();
    }
    // focused already names the new element when the old one gets onFocusExit.
    if (c.focused != this) {
      UIElement* old = c.focused;
      c.focused = this;
      if (old)
        old->onFocusExit();
      onFocusEnter();
    }
    return true;
  }
  for (size_t i = 0; i < zOrderedChildren.length(); ++i) {
    UIElement* child = zOrderedChildren[i];
    if (child->zOrder < zOrder && child->mouseClick(x, y, button, isDoubleClick, mstate))
      return true;
  }
  return false;
}

// Unlike a click, an unhandled wheel event falls through to the children below.
bool UIElement::mouseWheel(int x, int y, int wheelDeltaX, int wheelDeltaY, MouseState mstate) {
  rebuildZOrderedChildren();
  for (size_t i = 0; i < zOrderedChildren.length(); ++i) {
    UIElement* child = zOrderedChildren[i];
    if (child->zOrder >= zOrder && child->mouseWheel(x, y, wheelDeltaX, wheelDeltaY, mstate))
      return true;
  }
  const int lx = x - position.min.x, ly = y - position.min.y;
  if (visibilityStatus && contains(lx, ly) && onMouseWheel(lx, ly, wheelDeltaX, wheelDeltaY, mstate))
    return true;
  for (size_t i = 0; i < zOrderedChildren.length(); ++i) {
    UIElement* child = zOrderedChildren[i];
    if (child->zOrder < zOrder && child->mouseWheel(x, y, wheelDeltaX, wheelDeltaY, mstate))
      return true;
  }
  return false;
}

// found records that a higher element has already taken the hover, so only the topmost element
// under the pointer becomes mouseOver. Every element still visits all its children.
bool UIElement::mouseMove(int x, int y, int dx, int dy, MouseState mstate,
                          bool alreadyFoundMouseOver) {
  rebuildZOrderedChildren();
  bool found = alreadyFoundMouseOver;
  for (size_t i = 0; i < zOrderedChildren.length(); ++i) {
    UIElement* child = zOrderedChildren[i];
    if (child->zOrder >= zOrder)
      found |= child->mouseMove(x, y, dx, dy, mstate, found);
  }
  UIContext& c = *context;
  const int lx = x - position.min.x, ly = y - position.min.y;
  // The dragged element follows the pointer even outside its bounds, and no hover changes while
  // any drag is active.
  if (c.dragged == this)
    onMouseDrag(lx, ly, dx, dy, mstate);
  if (visibilityStatus && !c.dragged && contains(lx, ly) && !found) {
    if (c.mouseOver != this) {
      if (c.mouseOver)
        c.mouseOver->onMouseExit();
      c.mouseOver = this;
      onMouseEnter();
    }
    onMouseMove(lx, ly, dx, dy, mstate);
    found = true;
  }
  for (size_t i = 0; i < zOrderedChildren.length(); ++i) {
    UIElement* child = zOrderedChildren[i];
    if (child->zOrder < zOrder)
      found |= child->mouseMove(x, y, dx, dy, mstate, found);
  }
  return found;
}

// Key events go to this element first, then to the children in the order they were added, ignoring
// z-order.
bool UIElement::keyDown(Key key) {
  if (onKeyDown(key))
    return true;
  for (UIElement* child : children)
    if (child->keyDown(key))
      return true;
  return false;
}

bool UIElement::keyUp(Key key) {
  if (onKeyUp(key))
    return true;
  for (UIElement* child : children)
    if (child->keyUp(key))
      return true;
  return false;
}

// A hidden element skips its whole subtree. An element with both flags goes into both lists, and
// parents always come before their children.
void UIElement::getDrawLists(Vec<UIElement*>& listRaw, Vec<UIElement*>& listPBR) {
  if (!visibilityStatus)
    return;
  if (hasFlag(UIFlags::flagRaw))
    listRaw.append(this);
  if (hasFlag(UIFlags::flagPBR))
    listPBR.append(this);
  for (UIElement* child : children)
    child->getDrawLists(listRaw, listPBR);
}

// The rectangles are made relative to the clipped box, not to the position. For example, position
// (10,10)-(50,50) and area (0,0)-(20,20) give the local rectangle (0,0)-(10,10).
bool UIElement::clipAreas(int w, int h, std::span<const box2i> areas, box2i& valid) {
  valid = position.intersection(box2i(0, 0, w, h));
  if (valid.empty())
    return false;
  localRects.clear();
  const vec2i corner = valid.min;
  for (const box2i& a : areas) {
    const box2i r = a.intersection(valid);
    if (!r.empty())
      localRects.append(r.translate(-corner));
  }
  return !localRects.empty();
}

void UIElement::renderRaw(ImageRef<RGBA> rawMap, std::span<const box2i> areasToUpdate) {
  box2i valid;
  if (!clipAreas(rawMap.w, rawMap.h, areasToUpdate, valid))
    return;
  // The span points into localRects, so it holds only until the next clipAreas call.
  onDrawRaw(rawMap.crop(valid), std::span<const box2i>(localRects.data(), localRects.length()));
}

void UIElement::renderPBR(ImageRef<RGBA> diffuseMap, ImageRef<L16> depthMap,
                          ImageRef<RGBA> materialMap, std::span<const box2i> areasToUpdate) {
  box2i valid;
  if (!clipAreas(diffuseMap.w, diffuseMap.h, areasToUpdate, valid))
    return;
  // All three maps are cropped by the box clipped to the diffuse map's size.
  onDrawPBR(diffuseMap.crop(valid), depthMap.crop(valid), materialMap.crop(valid),
            std::span<const box2i>(localRects.data(), localRects.length()));
}

} // namespace quadrel
