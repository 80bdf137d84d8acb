/*
 * Connects the window to the element tree and runs the editor root's frame pipeline.
 * WindowListener turns window callbacks into tree routing: it shifts window coordinates into
 * layout coordinates and keeps focus, drag and hover in the shared UIContext. recomputeDirtyAreas
 * pulls the rectangles marked dirty and derives the composite, display and window rectangles from
 * them. doDraw then draws PBR elements in batches, rebuilds mipmaps, composites, copies into the
 * final buffer, draws raw elements over it, converts bytes for the window and copies into the
 * window buffer. Size requests cross threads through two atomics: requestedWindowSize_ holds a
 * pending size and resizeRefused_ a refusal.
 */
#include "quadrel/gui/graphics.h"

#include "quadrel/client/zorder.h"
#include "quadrel/core/alloc.h"
#include "quadrel/core/check.h"
#include "quadrel/core/sort.h"
#include "quadrel/window/x11window.h"

#include <cstring>
#include <emmintrin.h>

namespace quadrel {

// ------------------------------------------------------- WindowListener

class GUIGraphics::WindowListener final : public IWindowListener {
public:
  explicit WindowListener(GUIGraphics* outer) : g(outer) {}

  bool onMouseClick(int x, int y, MouseButton button, bool isDoubleClick,
                    MouseState mstate) override {
    const vec2i p = toUI(x, y);
    const bool taken = g->mouseClick(p.x, p.y, int(button), isDoubleClick, mstate);
    UIContext& c = *g->uiContext;
    // When no element takes the click, focus is dropped. `focused` is cleared before onFocusExit
    // runs, so the handler already sees no focus in the context.
    if (!taken && c.focused) {
      UIElement* old = c.focused;
      c.focused = nullptr;
      old->onFocusExit();
    }
    return taken;
  }

  // A release with no drag is still reported as handled. During the drag hover was frozen, so a
  // zero-delta move reruns the routing to find what is now under the pointer; if the routing
  // reports nothing, the old hover element gets its exit.
  bool onMouseRelease(int x, int y, MouseButton, MouseState mstate) override {
    UIContext& c = *g->uiContext;
    if (!c.dragged)
      return true;
    c.dragged->onStopDrag();
    c.dragged = nullptr;
    const vec2i p = toUI(x, y);
    if (!g->mouseMove(p.x, p.y, 0, 0, mstate, false) && c.mouseOver) {
      c.mouseOver->onMouseExit();
      c.mouseOver = nullptr;
    }
    return true;
  }

  bool onMouseWheel(int x, int y, int wheelDeltaX, int wheelDeltaY, MouseState mstate) override {
    const vec2i p = toUI(x, y);
    // While dragging, the dragged element gets the wheel first, in its own coordinates, even when
    // the pointer is outside it. Only if it declines does the wheel go through normal routing.
    if (UIElement* d = g->uiContext->dragged) {
      if (d->onMouseWheel(p.x - d->position.min.x, p.y - d->position.min.y, wheelDeltaX,
                          wheelDeltaY, mstate))
        return true;
    }
    return g->mouseWheel(p.x, p.y, wheelDeltaX, wheelDeltaY, mstate);
  }

  void onMouseMove(int x, int y, int dx, int dy, MouseState mstate) override {
    const vec2i p = toUI(x, y);
    g->mouseMove(p.x, p.y, dx, dy, mstate, false);
  }

  bool onKeyDown(Key key) override {
    if (UIElement* f = g->uiContext->focused)
      if (f->onKeyDown(key))
        return true;
    return g->keyDown(key);
  }

  bool onKeyUp(Key key) override {
    if (UIElement* f = g->uiContext->focused)
      if (f->onKeyUp(key))
        return true;
    return g->keyUp(key);
  }

  void onDraw(WindowPixelFormat pf) override { g->doDraw(pf); }
  ImageRef<RGBA> onResized(int width, int height) override { return g->doResize(width, height); }
  void recomputeDirtyAreas() override { g->recomputeDirtyAreas(); }
  box2i getDirtyRectangle() override { return g->dirtyWindowRectangle(); }

  // The window will not deliver the release, so the drag ends here. Unlike onMouseRelease, hover
  // is not recomputed.
  void onMouseCaptureCancelled() override {
    UIContext& c = *g->uiContext;
    if (c.dragged) {
      c.dragged->onStopDrag();
      c.dragged = nullptr;
    }
  }

  void onMouseExitedWindow() override {
    UIContext& c = *g->uiContext;
    // During a drag the hover element is kept; the release recomputes it.
    if (!c.dragged && c.mouseOver) {
      c.mouseOver->onMouseExit();
      c.mouseOver = nullptr;
    }
  }

  void onAnimate(double dt, double time) override {
    // Queued host changes are delivered before this tick's animate, so onAnimate sees them.
    g->uiContext->deliverHostChanges();
    g->animate(dt, time);
  }

  MouseCursor getMouseCursor() override {
    UIContext& c = *g->uiContext;
    // The dragged element's cursor overrides the hovered one's; with neither, the pointer.
    MouseCursor cursor = MouseCursor::pointer;
    if (c.mouseOver)
      cursor = c.mouseOver->cursorWhenMouseOver();
    if (c.dragged)
      cursor = c.dragged->cursorWhenDragged();
    return cursor;
  }

private:
  // The UI sits at contentBox inside the window. With contentBox.min (10, 20), window point (110,
  // 60) becomes (100, 40).
  vec2i toUI(int x, int y) const { return vec2i(x, y) - g->contentBox.min; }
  GUIGraphics* g;
};

// ----------------------------------------------------------- GUIGraphics

namespace {

// The context, with what it answers about the editor as a whole taken from
// the root.
class RootContext final : public UIContext {
public:
  // Answers about size come from the root: the user size is the layout size, and the logical and
  // physical sizes are both the window size.
  explicit RootContext(GUIGraphics* root) : UIContext(root), g(root) {}

  vec2i getDefaultUISizeInPixels() override {
    return vec2i(g->sizeConstraints.defaultWidth, g->sizeConstraints.defaultHeight);
  }
  vec2i getUISizeInPixelsUser() override { return g->userSize; }
  vec2i getUISizeInPixelsLogical() override { return g->windowSize; }
  vec2i getUISizeInPixelsPhysical() override { return g->windowSize; }
  bool requestUIResize(int width, int height) override {
    // Asking for the current window size succeeds at once, with no request made.
    if (width == g->windowSize.x && height == g->windowSize.y)
      return true;
    // A host decides on its UI thread; the window follows only when it
    // agrees, so that a host that keeps its size keeps ours too.
    if (g->client)
      return g->client->queueResizeRequest(width, height);
    return g->window ? g->window->requestResize(width, height, false) : false;
  }
  bool takeResizeRefusal() override { return g->takeResizeRefusal(); }
  void requestUIScreenshot() override { g->screenshotRequested.store(true); }
  void getUINearestValidSize(int* width, int* height) override {
    g->sizeConstraints.getNearestValidSize(width, height);
  }
  bool isUIResizable() override { return g->sizeConstraints.isResizable(); }
  ThreadPool& globalThreadPool() override { return *g->threadPool; }

private:
  GUIGraphics* g;
};

// The context must exist before the UIElement part is built with it.
UIContext* makeContext(GUIGraphics* root) { return mallocNew<RootContext>(root); }

} // namespace

// The base is built with a context that already points at this root; uiContext keeps the derived
// type of the same object. A maxWorkers of 0, -1 or above kMaxWorkers becomes kMaxWorkers. The
// default size is published here so that getGUISize answers before any window exists.
GUIGraphics::GUIGraphics(SizeConstraints constraints, uint32_t flags_, int maxWorkers)
    : UIElement(makeContext(this), flags_), sizeConstraints(constraints) {
  uiContext = context;
  windowListener = mallocNew<WindowListener>(this);
  windowSize = userSize = vec2i(sizeConstraints.defaultWidth, sizeConstraints.defaultHeight);
  publishWindowSize();
  if (maxWorkers < 1 || maxWorkers > kMaxWorkers)
    maxWorkers = kMaxWorkers;
  threadPool = mallocNew<ThreadPool>(0, maxWorkers, 0);
  CompositorCreationContext creation;
  creation.threadPool = threadPool;
  compositor = buildCompositor(&creation);
}

GUIGraphics::~GUIGraphics() {
  // The window goes first, so its threads stop before anything they use is freed.
  closeUI();
  // The elements go before the context: a parameter-bound widget stops
  // listening only in its destructor, and until then a host thread (the
  // audio thread's automation) may still mark it dirty in the context's
  // lists.
  for (UIElement* child : children)
    destroyFree(child);
  // Emptied so the base destructor, which destroys children, finds none to free again.
  children.clear();
  destroyFree(uiContext);
  // `context` aliased the context freed just above.
  context = nullptr;
  destroyFree(threadPool);
  destroyFree(compositor);
  destroyFree(windowListener);
  alignedFree(windowBuffer, 16);
}

ICompositor* GUIGraphics::buildCompositor(CompositorCreationContext* creation) {
  return mallocNew<PBRCompositor>(creation);
}

IWindowListener& GUIGraphics::listener() { return *windowListener; }

void* GUIGraphics::openUI(void* parentInfo, void*, IClient* client_, GraphicsBackend backend) {
  // A host that opens an open editor again gets the same window. The
  // window's threads own the layout, the sizes and the client meanwhile:
  // nothing of them is touched from here.
  if (window)
    return window->systemHandle();
  // The client is set before the first size request or host-change delivery of this opening.
  client = client_;
  // A refusal that came for the last opening's request is not this one's.
  resizeRefused_.store(false, std::memory_order_relaxed);
  uiContext->deliverHostChanges(); // no window thread runs yet
  // A fresh layout at the user size, marked dirty in all layers, so the first frame paints
  // everything.
  setPosition(box2i(0, 0, userSize.x, userSize.y));
  setDirtyWhole(UILayer::allLayers);
  // Other backends get no window, and null is returned.
  if (backend != GraphicsBackend::platformDefault && backend != GraphicsBackend::x11)
    return nullptr;
  // XEmbed is used only when the client reports the VST3 format.
  const bool useXEmbed = client && client->getPluginFormat() == PluginFormat::vst3;
  window = X11Window::create(WindowUsage::host, parentInfo, windowListener, windowSize.x,
                             windowSize.y, useXEmbed, windowSizeLimits());
  return window ? window->systemHandle() : nullptr;
}

void GUIGraphics::closeUI() {
  if (window) {
    destroyFree(window);
    window = nullptr;
  }
  // A resize the host asked for that the window's threads never took: the
  // next window opens at that size and lays out anew.
  if (const uint64_t r = requestedWindowSize_.exchange(0, std::memory_order_relaxed)) {
    const vec2i asked(int(uint32_t(r >> 32)), int(uint32_t(r)));
    if (asked != windowSize) {
      windowSize = asked;
      publishWindowSize();
      forceResize = true;
    }
  }
  // No release will come for a drag the window took with it: a widget would
  // keep its parameter's edit gesture open, and the host would ignore its
  // automation from then on. The window's threads are gone, so this is safe.
  UIContext& c = *uiContext;
  if (UIElement* d = c.dragged) {
    // Each pointer is cleared before its callback, so a handler that reads the context sees no
    // drag or hover.
    c.dragged = nullptr;
    d->onStopDrag();
  }
  if (UIElement* over = c.mouseOver) {
    c.mouseOver = nullptr;
    over->onMouseExit();
  }
  // Widgets reset after their gestures have ended; the client is dropped last.
  windowClosed();
  client = nullptr;
}

void GUIGraphics::getGUISize(int* width, int* height) {
  // Read from the published copy, which is refreshed wherever windowSize changes.
  const vec2i size = publishedWindowSize();
  *width = size.x;
  *height = size.y;
}

bool GUIGraphics::isResizeable() { return sizeConstraints.isResizable(); }

void GUIGraphics::getMaxSmallerValidSize(int* width, int* height) {
  sizeConstraints.getMaxSmallerValidSize(width, height);
}

void GUIGraphics::getNearestValidSize(int* width, int* height) {
  sizeConstraints.getNearestValidSize(width, height);
}

WindowSizeLimits GUIGraphics::windowSizeLimits() const {
  // The minimum is the valid size nearest 1x1, and the maximum the valid size nearest 2^20 square.
  // Each axis is clamped to 1..kMaxWindowBufferDimension.
  auto within = [](int v) {
    return v < 1 ? 1 : (v > kMaxWindowBufferDimension ? kMaxWindowBufferDimension : v);
  };
  WindowSizeLimits limits;
  int w = 1, h = 1;
  sizeConstraints.getNearestValidSize(&w, &h);
  limits.minimum = vec2i(within(w), within(h));
  w = h = 1 << 20;
  sizeConstraints.getNearestValidSize(&w, &h);
  limits.maximum = vec2i(within(w), within(h));
  return limits;
}

vec2i GUIGraphics::windowSizeFor(int width, int height) const {
  // Hosts may ask for anything; X keeps only 16 bits of a size, and every
  // buffer follows the window. Past the largest layout there is nothing more
  // to show, so the window stops there. A host may still make it smaller
  // than the smallest layout, which then shows its top-left part.
  const vec2i largest = windowSizeLimits().maximum;
  // Each axis goes to 1..largest. With a largest of 1200x800, a request for (0, 2000) gives (1,
  // 800).
  return vec2i(width < 1 ? 1 : (width > largest.x ? largest.x : width),
               height < 1 ? 1 : (height > largest.y ? largest.y : height));
}

bool GUIGraphics::nativeWindowResize(int width, int height) {
  const vec2i size = windowSizeFor(width, height);
  // The size already shown counts as success without asking the window.
  if (size == publishedWindowSize())
    return true;
  if (!window || !window->requestResize(size.x, size.y, false))
    return false;
  // Stored as pending in the same packing closeUI reads. doResize clears it once the window takes
  // that size. A failed request leaves nothing pending.
  requestedWindowSize_.store(uint64_t(uint32_t(size.x)) << 32 | uint32_t(size.y),
                             std::memory_order_relaxed);
  return true;
}

void GUIGraphics::onResizeRequested(int width, int height) {
  if (window) {
    const vec2i size = windowSizeFor(width, height);
    // With no window, nothing is announced.
    window->announceSize(size.x, size.y);
  }
}

void GUIGraphics::onResizeRefused() {
  // This release store pairs with the acquire exchange in takeResizeRefusal.
  resizeRefused_.store(true, std::memory_order_release);
  if (window) {
    // The size the window has, or is about to take for an earlier request.
    const uint64_t pending = requestedWindowSize_.load(std::memory_order_relaxed);
    const vec2i kept = pending ? vec2i(int(uint32_t(pending >> 32)), int(uint32_t(pending)))
                               : publishedWindowSize();
    window->announceSize(kept.x, kept.y);
  }
}

bool GUIGraphics::takeResizeRefusal() noexcept {
  // The relaxed load skips the read-modify-write when there is no refusal. The exchange hands a
  // refusal to one caller only: of two racing callers, one gets true.
  return resizeRefused_.load(std::memory_order_relaxed) &&
         resizeRefused_.exchange(false, std::memory_order_acquire);
}

// ------------------------------------------------------ dirty rectangles

void GUIGraphics::makeDisjoint(Vec<box2i>& list) {
  // Replaces the list by non-overlapping rectangles that cover the same area. It goes through
  // scratchRects, whose contents are discarded.
  scratchRects.clear();
  removeOverlappingAreas(list, scratchRects);
  list.clear();
  list.appendN(scratchRects.data(), scratchRects.length());
}

void GUIGraphics::recomputeDirtyAreas() {
  // Moves the rectangles out of the context's guarded lists into frame-local ones, which the rest
  // of the frame reads.
  uiContext->dirtyListRaw.pullAllRectangles(dirtyRectsRaw);
  uiContext->dirtyListPBR.pullAllRectangles(dirtyRectsPBR);
  recomputePurelyDerivedRectangles();
}

void GUIGraphics::recomputePurelyDerivedRectangles() {
  // Dirty areas are clipped to the layout and made disjoint. PBR areas are grown by updateMargin
  // and clipped again; compositing covers those grown areas. Display covers grown PBR plus raw
  // areas. Window rectangles are the display areas shifted by contentBox.min and clipped to it.
  // For example, raw (0,0,10,10) with contentBox.min (50,20) becomes window (50,20,60,30).
  const box2i ui(0, 0, userSize.x, userSize.y);
  for (box2i& r : dirtyRectsRaw)
    r = r.intersection(ui);
  for (box2i& r : dirtyRectsPBR)
    r = r.intersection(ui);
  makeDisjoint(dirtyRectsRaw);
  makeDisjoint(dirtyRectsPBR);

  grownRectsPBR.clear();
  for (const box2i& r : dirtyRectsPBR)
    grownRectsPBR.append(r.grow(updateMargin).intersection(ui));

  rectsToComposite.clear();
  scratchRects.clear();
  scratchRects.appendN(grownRectsPBR.data(), grownRectsPBR.length());
  removeOverlappingAreas(scratchRects, rectsToComposite);

  rectsToDisplayOverlapping.clear();
  rectsToDisplayOverlapping.appendN(grownRectsPBR.data(), grownRectsPBR.length());
  rectsToDisplayOverlapping.appendN(dirtyRectsRaw.data(), dirtyRectsRaw.length());
  rectsToDisplay.clear();
  scratchRects.clear();
  scratchRects.appendN(rectsToDisplayOverlapping.data(), rectsToDisplayOverlapping.length());
  removeOverlappingAreas(scratchRects, rectsToDisplay);

  windowRectsOverlapping.clear();
  for (const box2i& r : rectsToDisplayOverlapping)
    windowRectsOverlapping.append(r.translate(contentBox.min).intersection(contentBox));
  // A resize not yet shown forces a full clear of the window buffer in resizeContent.
  if (windowResized)
    clearWindowBuffer = true;
  windowRects.clear();
  scratchRects.clear();
  scratchRects.appendN(windowRectsOverlapping.data(), windowRectsOverlapping.length());
  removeOverlappingAreas(scratchRects, windowRects);
}

box2i GUIGraphics::dirtyWindowRectangle() {
  box2i box;
  for (const box2i& r : windowRectsOverlapping)
    box = box.expand(r);
  // After a resize the whole window is reported dirty, merged with any changed rectangles.
  if (windowResized && windowSize.x > 0 && windowSize.y > 0)
    box = box.empty() ? box2i(0, 0, windowSize.x, windowSize.y)
                      : box.expand(box2i(0, 0, windowSize.x, windowSize.y));
  return box;
}

// ----------------------------------------------------------------- frame

void GUIGraphics::recomputeDrawLists() {
  // Rebuilt every frame, since visibility, z-order and positions may have changed since the last
  // frame.
  drawListRaw.clear();
  drawListPBR.clear();
  getDrawLists(drawListRaw, drawListPBR);
  timSort(drawListRaw, drawListSortScratch, DrawOrder{});
  timSort(drawListPBR, drawListSortScratch, DrawOrder{});
}

void GUIGraphics::doDraw(WindowPixelFormat pf) {
  // The order matters. PBR drawing fills the base maps and the mipmaps are built from them. The
  // compositor lights them, and the lit pixels overwrite finalBuffer only over rectsToDisplay. Raw
  // elements then redraw over that, and the byte conversion comes after all RGBA writes. The
  // screenshot thus receives pixels already in `pf` order.
  recomputeDrawLists();
  redrawElementsPBR();
  regenerateMipmaps();
  compositeGUI(compositedBuffer.toRef());
  for (const box2i& r : rectsToDisplay)
    for (int y = r.min.y; y < r.max.y; ++y)
      std::memcpy(static_cast<void*>(finalBuffer.scanline(y) + r.min.x),
                  compositedBuffer.scanline(y) + r.min.x, sizeof(RGBA) * size_t(r.width()));
  redrawElementsRaw();
  reorderComponents(pf);
  // The relaxed load skips the exchange when nothing is asked. The exchange answers one request in
  // one frame.
  bool expected = true;
  if (screenshotRequested.load(std::memory_order_relaxed) &&
      screenshotRequested.compare_exchange_strong(expected, false))
    onScreenshot(finalBuffer.toRef(), pf, diffuseMap.levels[0]->toRef(),
                 depthMap.levels[0]->toRef(), materialMap.levels[0]->toRef());
  resizeContent(pf);
  // Cleared after use; the next recomputeDirtyAreas refills them.
  dirtyRectsPBR.clear();
  dirtyRectsRaw.clear();
}

template <class Render>
void GUIGraphics::drawInBatches(Vec<UIElement*>& list, uint32_t aloneFlag, Render render) {
  // Greedy batches in list order. A batch grows while the next element lacks the alone flag and
  // overlaps no element already in it; an alone element forms a batch of one. For example, with
  // A(0,0,10,10), B(20,0,30,10) and C(5,5,15,15), A and B share a batch and C starts the next.
  // Overlapping elements are therefore never in one batch.
  size_t i = 0;
  while (i < list.length()) {
    size_t end = i + 1;
    if (!list[i]->hasFlag(aloneFlag)) {
      for (; end < list.length(); ++end) {
        UIElement* candidate = list[end];
        if (candidate->hasFlag(aloneFlag))
          break;
        bool overlaps = false;
        for (size_t k = i; k < end && !overlaps; ++k)
          overlaps = candidate->position.intersects(list[k]->position);
        if (overlaps)
          break;
      }
    }
    UIElement** batch = list.data() + i;
    auto item = [&](int index, int) { render(batch[index]); };
    threadPool->parallelFor(int(end - i), item);
    i = end;
  }
}

void GUIGraphics::redrawElementsPBR() {
  // Elements redraw only the un-grown dirty areas; with none, the maps are left as they are.
  if (dirtyRectsPBR.empty())
    return;
  const ImageRef<RGBA> diffuse = diffuseMap.levels[0]->toRef();
  const ImageRef<L16> depth = depthMap.levels[0]->toRef();
  const ImageRef<RGBA> material = materialMap.levels[0]->toRef();
  const std::span<const box2i> areas(dirtyRectsPBR.data(), dirtyRectsPBR.length());
  drawInBatches(drawListPBR, UIFlags::flagDrawAlonePBR,
                [&](UIElement* e) { e->renderPBR(diffuse, depth, material, areas); });
}

void GUIGraphics::redrawElementsRaw() {
  // Raw elements draw over finalBuffer wherever pixels were replaced this frame. That includes
  // grown PBR areas, where the lit copy overwrote earlier raw pixels.
  if (rectsToDisplay.empty())
    return;
  const ImageRef<RGBA> raw = finalBuffer.toRef();
  const std::span<const box2i> areas(rectsToDisplay.data(), rectsToDisplay.length());
  drawInBatches(drawListRaw, UIFlags::flagDrawAloneRaw,
                [&](UIElement* e) { e->renderRaw(raw, areas); });
}

namespace {

// Regenerates level n of a mipmap over `box`. A large box is cut into bands
// of rows that the pool's workers fill side by side: a pixel of a level
// depends only on the level below, so the cut changes no byte. A small one
// (one knob) stays on the calling thread.
template <class P>
void generateLevelOnPool(ThreadPool& pool, Mipmap<P>& mipmap, int n, Quality quality, box2i box) {
  constexpr int64_t kPixelsPerBand = 16384;
  // For example, a 256x256 box holds 65536 pixels, so 4 bands (fewer if the pool has fewer
  // threads). Band 1 covers rows min.y+64 to min.y+128. A 100x100 box gives 0 bands and runs
  // inline.
  const int64_t area = box.empty() ? 0 : int64_t(box.width()) * box.height();
  int bands = int(area / kPixelsPerBand);
  bands = bands < pool.numThreads() ? bands : pool.numThreads();
  if (bands <= 1) {
    mipmap.generateLevel(n, quality, box);
    return;
  }
  pool.parallelFor(bands, [&](int band, int) {
    const int y0 = box.min.y + box.height() * band / bands, y1 = box.min.y + box.height() * (band + 1) / bands;
    mipmap.generateLevel(n, quality, box2i(box.min.x, y0, box.max.x, y1));
  });
}

} // namespace

void GUIGraphics::regenerateMipmaps() {
  if (dirtyRectsPBR.empty())
    return;
  // Diffuse and depth each keep their own copy, because every level rewrites its rectangles in
  // place as their impact on the next level. Level 2 thus works from level 1's rectangles.
  diffuseMipRects.clear();
  diffuseMipRects.appendN(dirtyRectsPBR.data(), dirtyRectsPBR.length());
  depthMipRects.clear();
  depthMipRects.appendN(dirtyRectsPBR.data(), dirtyRectsPBR.length());
  for (int level = 1; level < diffuseMap.numLevels(); ++level) {
    // Level 1 of the diffuse map uses box filtering with alpha coverage into premultiplied colour;
    // higher levels use cubic.
    const Quality q = level == 1 ? Quality::boxAlphaCovIntoPremul : Quality::cubic;
    const OwnedImage<RGBA>& below = *diffuseMap.levels[size_t(level - 1)];
    for (box2i& r : diffuseMipRects) {
      r = Mipmap<RGBA>::impactOnNextLevel(q, r, below.w, below.h);
      generateLevelOnPool(*threadPool, diffuseMap, level, q, r);
    }
  }
  OwnedImage<L16>& depth0 = *depthMap.levels[0];
  // Border replication on the depth base happens before any depth level is built from it.
  for (const box2i& r : depthMipRects)
    depth0.replicateBordersTouching(r);
  for (int level = 1; level < depthMap.numLevels(); ++level) {
    // Depth levels 1 and 2 use box filtering; higher levels use cubic.
    const Quality q = level <= 2 ? Quality::box : Quality::cubic;
    const OwnedImage<L16>& below = *depthMap.levels[size_t(level - 1)];
    for (box2i& r : depthMipRects) {
      r = Mipmap<L16>::impactOnNextLevel(q, r, below.w, below.h);
      generateLevelOnPool(*threadPool, depthMap, level, q, r);
    }
  }
}

void GUIGraphics::compositeGUI(ImageRef<RGBA> output) {
  // The composite areas are cut into kTileSize tiles. With no dirty area, the compositor is not
  // called.
  compositeTiles.clear();
  tileAreas(rectsToComposite, kTileSize, kTileSize, compositeTiles);
  if (compositeTiles.empty())
    return;
  compositor->compositeTile(output, std::span<const box2i>(compositeTiles.data(), compositeTiles.length()),
                            diffuseMap, materialMap, depthMap, profiler());
}

namespace {

// RGBA to the window's byte order, four pixels at a time.
void reorderRow(RGBA* p, int n, WindowPixelFormat pf) {
  // Converts in place: four pixels per SSE2 step, then the rest one by one. Each format forces
  // alpha to 255. On little-endian SSE2 targets, the vector path yields the same bytes as the
  // scalar loop: BGRA8 gives b,g,r,255 and ARGB8 gives 255,r,g,b.
  int x = 0;
  uint32_t* words = reinterpret_cast<uint32_t*>(p);
  const __m128i alpha = _mm_set1_epi32(int32_t(0xFF000000u));
  for (; x + 4 <= n; x += 4) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(words + x));
    switch (pf) {
    case WindowPixelFormat::BGRA8: {
      const __m128i g = _mm_and_si128(v, _mm_set1_epi32(0x0000FF00));
      const __m128i r = _mm_and_si128(v, _mm_set1_epi32(0x000000FF));
      const __m128i b = _mm_and_si128(v, _mm_set1_epi32(0x00FF0000));
      v = _mm_or_si128(_mm_or_si128(g, alpha), _mm_or_si128(_mm_slli_epi32(r, 16), _mm_srli_epi32(b, 16)));
      break;
    }
    case WindowPixelFormat::ARGB8:
      v = _mm_or_si128(_mm_slli_epi32(v, 8), _mm_set1_epi32(0xFF));
      break;
    case WindowPixelFormat::RGBA8:
      v = _mm_or_si128(v, alpha);
      break;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(words + x), v);
  }
  for (; x < n; ++x) {
    const RGBA c = p[x];
    switch (pf) {
    case WindowPixelFormat::BGRA8:
      p[x] = RGBA{c.b, c.g, c.r, 255};
      break;
    case WindowPixelFormat::ARGB8:
      p[x] = RGBA{255, c.r, c.g, c.b};
      break;
    case WindowPixelFormat::RGBA8:
      p[x].a = 255;
      break;
    }
  }
}

} // namespace

void GUIGraphics::reorderComponents(WindowPixelFormat pf) {
  // Only pixels written this frame are converted. Pixels outside rectsToDisplay were converted in
  // an earlier frame, so each pixel is converted once after it is written.
  for (const box2i& r : rectsToDisplay)
    for (int y = r.min.y; y < r.max.y; ++y)
      reorderRow(finalBuffer.scanline(y) + r.min.x, r.width(), pf);
}

void GUIGraphics::copyRows(const box2i& w) {
  // `w` is in window coordinates inside contentBox. Source rows and columns are shifted back by
  // contentBox.min. The window buffer has no row padding.
  const size_t windowPitch = size_t(windowSize.x) * 4;
  for (int y = w.min.y; y < w.max.y; ++y)
    std::memcpy(windowBuffer + size_t(y) * windowPitch + size_t(w.min.x) * 4,
                finalBuffer.scanline(y - contentBox.min.y) + (w.min.x - contentBox.min.x),
                size_t(w.width()) * 4);
}

void GUIGraphics::resizeContent(WindowPixelFormat pf) {
  // Before the first doResize there is no window buffer to fill.
  if (!windowBuffer)
    return;
  if (clearWindowBuffer) {
    // Opaque black in the window's byte order. The whole buffer is cleared, so bars around a
    // centred UI are black, and then all of the content is copied.
    const uint32_t black = pf == WindowPixelFormat::ARGB8 ? 0x000000FFu : 0xFF000000u;
    uint32_t* p = reinterpret_cast<uint32_t*>(windowBuffer);
    const size_t n = size_t(windowSize.x) * size_t(windowSize.y);
    for (size_t i = 0; i < n; ++i)
      p[i] = black;
    clearWindowBuffer = false;
    windowResized = false;
    copyRows(contentBox);
    return;
  }
  // Without a resize, only this frame's changed window rectangles are copied.
  for (const box2i& r : windowRects)
    copyRows(r);
}

ImageRef<RGBA> GUIGraphics::doResize(int width, int height) {
  // The size comes from the host and the X server: it is capped before it
  // sizes any buffer.
  auto cap = [](int v) { return v < 0 ? 0 : (v > kMaxWindowBufferDimension ? kMaxWindowBufferDimension : v); };
  // Capped to 0..kMaxWindowBufferDimension before they size anything.
  width = cap(width);
  height = cap(height);
  const bool windowChanged = width != windowSize.x || height != windowSize.y;
  windowSize = vec2i(width, height);
  uint64_t taken = uint64_t(uint32_t(width)) << 32 | uint32_t(height);
  // Clears the pending request only when it matches the size taken, so a newer request stays
  // pending.
  requestedWindowSize_.compare_exchange_strong(taken, 0, std::memory_order_relaxed);
  publishWindowSize();
  int uw = width, uh = height;
  // The layout takes the largest valid size within the window, which may still exceed it.
  sizeConstraints.getMaxSmallerValidSize(&uw, &uh);
  uw = cap(uw);
  uh = cap(uh);
  bool uiChanged = uw != userSize.x || uh != userSize.y;
  userSize = vec2i(uw, uh);
  bool place = windowChanged;
  if (forceResize) {
    forceResize = false;
    uiChanged = true;
    place = true;
  }
  if (place) {
    // Each axis is centred when the window is at least the UI, and otherwise cut to the window
    // from the top-left. For example, window 500x700 with UI 800x600 gives contentBox
    // (0,50,500,650).
    auto axis = [](int window, int ui, int& offset, int& extent) {
      if (window >= ui) {
        offset = (window - ui) / 2;
        extent = ui;
      } else {
        offset = 0;
        extent = window;
      }
    };
    int ox, oy, ex, ey;
    axis(width, uw, ox, ex);
    axis(height, uh, oy, ey);
    contentBox = box2i(ox, oy, ox + ex, oy + ey);
    windowResized = true;
    // Only a layout change repaints the PBR layer; a window-only change recopies the content
    // through the full clear.
    if (uiChanged)
      dirtyRectsPBR.append(box2i(0, 0, ex, ey));
    recomputePurelyDerivedRectangles();
  }
  // The root's position follows the new layout size before the maps are resized.
  setPosition(box2i(0, 0, uw, uh));

  compositor->resizeBuffers(uw, uh, kTileSize, kTileSize);
  diffuseMap.size(5, uw, uh);
  depthMap.size(4, uw, uh);
  if (depthMap.numLevels() > 0)
    depthMap.levels[0]->size(uw, uh, 1, 2);
  materialMap.size(0, uw, uh);
  compositedBuffer.size(uw, uh, 0, 0, 16);
  finalBuffer.size(uw, uh, 0, 3, 16);

  // Reallocated to width*height*4 bytes plus 16, aligned to 16. The view handed back has a row
  // pitch of width*4.
  windowBuffer = static_cast<uint8_t*>(
      alignedReallocImpl(windowBuffer, size_t(width) * size_t(height) * 4 + 16, 16));
  return ImageRef<RGBA>{width, height, int64_t(width) * 4, reinterpret_cast<RGBA*>(windowBuffer)};
}

} // namespace quadrel
