#pragma once
// GUIGraphics: the root of the editor's element tree, and the editor as the
// client and the host adapters see it (IGraphics).
//
// Summary
//   It owns the UIContext, the thread pool (at most three workers), the
//   compositor, the three PBR maps with their mipmaps, the frame buffers and
//   the window. A frame (doDraw) turns the rectangles elements marked dirty
//   into pixels:
//     1. dirty PBR elements redraw into the maps, in batches of elements
//        that do not overlap, each batch in parallel, by ascending zOrder;
//     2. the mipmaps regenerate over the dirty areas;
//     3. the compositor lights the dirty areas grown by updateMargin, in
//        64 x 64 tiles on the pool;
//     4. the lit pixels are copied into finalBuffer and the raw elements
//        over every changed area redraw on top;
//     5. the changed pixels are put in the window's byte order and copied
//        into the window buffer, which the window shows without a copy.
//   A window resize picks the largest valid UI size that fits
//   (SizeConstraints), centres the UI and paints the margins black.
//
// Thread safety
//   Construction, openUI, closeUI and the size queries run on the host's UI
//   thread [ui]. The window calls the listener's input callbacks, onAnimate,
//   onResized and onDraw with its listener mutex held (the last two also
//   with its dirty mutex), and recomputeDirtyAreas and getDirtyRectangle
//   with its dirty mutex held, so the frame state is never touched by two
//   window threads at once. closeUI returns only after the window's threads
//   have ended.
#include "quadrel/client/interfaces.h"
#include "quadrel/core/thread_pool.h"
#include "quadrel/core/vec.h"
#include "quadrel/graphics/image.h"
#include "quadrel/graphics/mipmap.h"
#include "quadrel/gui/compositor.h"
#include "quadrel/gui/context.h"
#include "quadrel/gui/element.h"
#include "quadrel/gui/sizeconstraints.h"
#include "quadrel/window/window.h"

#include <atomic>

namespace quadrel {

class GUIGraphics : public UIElement, public IGraphics {
public:
  static constexpr int kMaxWorkers = 3;
  static constexpr int kTileSize = 64;

  // `maxWorkers` (1 to 3; anything else means 3) caps the thread pool. [ui]
  GUIGraphics(SizeConstraints sizeConstraints, uint32_t flags, int maxWorkers = kMaxWorkers);
  ~GUIGraphics() override; // [ui]

  // The compositor the root lights its maps with. [ui]
  virtual ICompositor* buildCompositor(CompositorCreationContext* context);
  // Called by the frame that serves a screenshot request. [event]
  virtual void onScreenshot(ImageRef<RGBA> finalImage, WindowPixelFormat pf, ImageRef<RGBA> diffuse,
                            ImageRef<L16> depth, ImageRef<RGBA> material) {}

  // ---- IGraphics [ui]
  // Opens an X11 window for platformDefault and x11 (null for other
  // backends, or when no window can be made). The window announces XEmbed
  // when the client's plug-in format is VST3.
  void* openUI(void* parentInfo, void* controlInfo, IClient* client,
               GraphicsBackend backend) override;
  void closeUI() override;
  void getGUISize(int* width, int* height) override;
  bool isResizeable() override;
  void getMaxSmallerValidSize(int* width, int* height) override;
  void getNearestValidSize(int* width, int* height) override;
  // Sizes below 1 or past the largest valid size are clamped first.
  bool nativeWindowResize(int width, int height) override;
  // The window publishes the size asked for, clamped as above, and after a
  // refusal the size it keeps.
  void onResizeRequested(int width, int height) override;
  void onResizeRefused() override;
  // Whether the host refused a resize since the last call. [any]
  bool takeResizeRefusal() noexcept;

  void setUpdateMargin(int margin) { updateMargin = margin; } // [ui]

  // ---- the frame pipeline [event] (tests drive it directly)
  virtual void recomputeDrawLists();
  virtual void doDraw(WindowPixelFormat pf);
  virtual void recomputeDirtyAreas();
  virtual void recomputePurelyDerivedRectangles();
  virtual ImageRef<RGBA> doResize(int width, int height);
  virtual void redrawElementsRaw();
  virtual void redrawElementsPBR();
  virtual void compositeGUI(ImageRef<RGBA> output);
  virtual void regenerateMipmaps();
  virtual void reorderComponents(WindowPixelFormat pf);
  virtual void resizeContent(WindowPixelFormat pf);
  virtual IProfiler* profiler() { return uiContext->profiler(); }
  // The smallest box covering what the next frame changes in the window.
  box2i dirtyWindowRectangle();

  IWindowListener& listener(); // the window's callbacks [any]
  IWindow* nativeWindow() { return window; } // [ui]
  ThreadPool& pool() { return *threadPool; } // [any]

  class WindowListener;

  IClient* client = nullptr;
  ICompositor* compositor = nullptr;
  UIContext* uiContext = nullptr;
  WindowListener* windowListener = nullptr;
  IWindow* window = nullptr;
  ThreadPool* threadPool = nullptr;
  SizeConstraints sizeConstraints;
  vec2i windowSize, userSize;
  box2i contentBox;
  bool forceResize = true;
  bool clearWindowBuffer = false;
  bool windowResized = false;
  Mipmap<RGBA> diffuseMap;
  Mipmap<L16> depthMap;
  Mipmap<RGBA> materialMap;
  Vec<box2i> dirtyRectsRaw, dirtyRectsPBR, scratchRects;
  Vec<box2i> diffuseMipRects, depthMipRects;
  Vec<box2i> grownRectsPBR, rectsToComposite, compositeTiles;
  Vec<box2i> rectsToDisplayOverlapping, rectsToDisplay;
  Vec<box2i> windowRectsOverlapping, windowRects;
  Vec<UIElement*> drawListRaw, drawListPBR, drawListSortScratch;
  int32_t updateMargin = 20;
  OwnedImage<RGBA> compositedBuffer;
  OwnedImage<RGBA> finalBuffer;
  uint8_t* windowBuffer = nullptr; // 16-byte aligned, windowSize x 4 bytes a pixel
  std::atomic<bool> screenshotRequested{false};

private:
  // `windowSize` belongs to the event thread once a window is open; the
  // host asks for the size on its own UI thread, so it reads this copy.
  std::atomic<uint64_t> sharedWindowSize_{0}; // [any] width << 32 | height
  void publishWindowSize() noexcept {
    sharedWindowSize_.store(uint64_t(uint32_t(windowSize.x)) << 32 | uint32_t(windowSize.y),
                            std::memory_order_relaxed);
  }
  // The last size the host asked for and the event thread has not yet
  // taken (0 when none): a window closed before the X server's notice
  // arrived reopens at the asked size, not the old one.
  std::atomic<uint64_t> requestedWindowSize_{0}; // [any] width << 32 | height
  std::atomic<bool> resizeRefused_{false}; // [ui] sets and clears on open, [timer] [event] take
  vec2i publishedWindowSize() const noexcept {
    const uint64_t v = sharedWindowSize_.load(std::memory_order_relaxed);
    return vec2i(int(uint32_t(v >> 32)), int(uint32_t(v)));
  }
  // The smallest and the largest valid size, the latter within what the
  // buffers take. [any]
  WindowSizeLimits windowSizeLimits() const;
  // A size a host or the editor asks for, as the window takes it. [ui]
  vec2i windowSizeFor(int width, int height) const;

  // Runs `render(element)` over a draw list in batches of elements that do
  // not overlap; a draw-alone element is a batch of its own.
  template <class Render>
  void drawInBatches(Vec<UIElement*>& list, uint32_t aloneFlag, Render render);
  // removeOverlappingAreas of `list` in place.
  void makeDisjoint(Vec<box2i>& list);
  void copyRows(const box2i& windowRect);
};

} // namespace quadrel
