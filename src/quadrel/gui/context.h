#pragma once
// UIContext: the per-editor state that elements share: focus, drag and
// hover, the two dirty lists, the root, the shared image resizer, user
// pointers and the profiler.
// One per editor, made and owned by the root (GUIGraphics); it owns no
// element. What it answers about the editor as a whole (sizes, resizing,
// screenshots, the thread pool) the root supplies by deriving from it, so
// the root knows the context and never the reverse.
//
// Thread safety: the dirty lists are [any] (each has its mutex); focus,
// drag and hover are the event thread's [event]; the rest is set up on the
// host's UI thread before the window's threads exist.
//
// Parameter listeners
//   Widgets start and stop listening to their parameters through the
//   context (listen / stopListening) rather than on the parameter itself,
//   because the host may notify them from its audio thread at any moment:
//   1. An editor that builds its tree while the host automates holds the
//      bindings back (holdListeners) until every widget is constructed and
//      styled, then starts them all (startHeldListeners). No notification
//      reaches a widget whose constructor is still running.
//   2. Before any widget is destroyed the editor stops every binding
//      (stopAllListeners): each parameter's removeListener waits out the
//      notifications in flight, so none reaches a widget whose destructor
//      has begun. A widget's own stopListening afterwards does nothing.
//   Without holdListeners (widgets built on their own, in tests and tools)
//   listen binds at once.
//   3. A change from the host may arrive on the audio thread, which must
//      neither lock nor allocate, and marking a widget dirty does both. So a
//      binding only flags itself there (one atomic exchange, and a push onto
//      a lock-free list the first time), and deliverHostChanges, on the
//      window's timer thread before each animation tick, hands the flagged
//      widgets their onParameterChanged. Gestures and the editor's own
//      changes reach the widget at once, on the thread that made them.
//   Bindings live as long as the context: a stopped one may still sit in
//   the list of flagged bindings, which is why it is retired, not freed.
#include "quadrel/core/vec.h"
#include "quadrel/graphics/resizer.h"
#include "quadrel/gui/boxlist.h"
#include "quadrel/gui/profiler.h"
#include "quadrel/math/vector.h"

#include <atomic>

namespace quadrel {

class IParameterListener;
class Parameter;
class ThreadPool;
class UIElement;

// What widgets and the script bridge ask of the editor.
class IUIContext {
public:
  virtual ~IUIContext() = default;
  virtual float getUIScale() = 0;                 // [any] 1.0
  virtual float getUserScale() = 0;               // [any] 1.0
  virtual vec2i getDefaultUISizeInPixels() = 0;   // [any]
  virtual int getDefaultUIWidth() = 0;            // [any]
  virtual int getDefaultUIHeight() = 0;           // [any]
  virtual vec2i getUISizeInPixelsUser() = 0;      // [event] the layout size
  virtual vec2i getUISizeInPixelsLogical() = 0;   // [event] the window size
  virtual vec2i getUISizeInPixelsPhysical() = 0;  // [event] the window size
  // Asks the host for a new size (the window follows when it agrees), or
  // the window itself when there is no host. False when the request cannot
  // be made: nobody to ask, or too much waiting for the host already. [event]
  virtual bool requestUIResize(int width, int height) = 0;
  // Whether the host refused a resize since the last call. [timer] [event]
  virtual bool takeResizeRefusal() = 0;
  virtual void requestUIScreenshot() = 0;         // [any]
  virtual void getUINearestValidSize(int* width, int* height) = 0; // [any]
  virtual bool isUIResizable() = 0;               // [any]
  // The resizer shared by the widgets' layout code (reflow runs on one
  // thread at a time); drawing, which runs in parallel, uses its own. [ui] [event]
  virtual ImageResizer* globalImageResizer() = 0;
  virtual ThreadPool& globalThreadPool() = 0;     // [event] [ui]
  virtual IProfiler* profiler() = 0;              // [any]
  virtual void setUserPointer(int index, void* p) = 0; // [ui] index 0 to 15
  virtual void* getUserPointer(int index) = 0;          // [any]
  virtual UIElement* getRootElement() = 0;              // [any]
  // Null for null, the root for "__ROOT__", else the tree's first match. [any]
  virtual UIElement* getElementById(const char* id) = 0;
};

// The sizes, resizing, screenshots and thread pool of IUIContext are the
// root's: it derives from this class to answer them.
class UIContext : public IUIContext {
public:
  static constexpr int kUserPointers = 16;

  explicit UIContext(UIElement* root); // [ui]
  ~UIContext() override;               // destroys the profiler, if any [ui]

  float getUIScale() override { return 1.0f; }
  float getUserScale() override { return 1.0f; }
  int getDefaultUIWidth() override { return getDefaultUISizeInPixels().x; }
  int getDefaultUIHeight() override { return getDefaultUISizeInPixels().y; }
  ImageResizer* globalImageResizer() override { return &imageResizer; }
  IProfiler* profiler() override { return profiler_; }
  void setUserPointer(int index, void* p) override;
  void* getUserPointer(int index) override;
  UIElement* getRootElement() override;
  UIElement* getElementById(const char* id) override;

  // ---- parameter listeners (see the top of this file) [ui]
  void listen(Parameter* param, IParameterListener* listener);
  // Stops one binding made by listen; nothing when there is none.
  void stopListening(Parameter* param, IParameterListener* listener);
  void holdListeners();
  void startHeldListeners();
  void stopAllListeners();
  // Hands each widget the host changes flagged since the last call. Runs
  // on the timer thread under the window's listener mutex, or on the UI
  // thread while no window is open. [timer] [ui]
  void deliverHostChanges();
  // Bindings made and not stopped, and how many of them are listening. [ui]
  size_t listenerBindings() const { return bindings_.length(); }
  // Host changes flagged and not yet delivered (for tests). [any]
  bool hostChangesPending() const noexcept {
    return pendingHostChanges_.load(std::memory_order_acquire) != nullptr;
  }
  size_t activeListenerBindings() const;

  UIElement* focused = nullptr;   // [event]
  UIElement* dragged = nullptr;   // [event]
  UIElement* mouseOver = nullptr; // [event]
  DirtyRectList dirtyListPBR;     // all layers [any]
  DirtyRectList dirtyListRaw;     // the raw layer only [any]
  UIElement* root;
  ImageResizer imageResizer;            // its work block is freed with the context [ui] [event]
  Vec<UIElement*> sortingScratchBuffer; // [event]
  void* userPointers[kUserPointers] = {};

private:
  class Binding;
  // Pushes a flagged binding; lock-free. [any]
  void pushHostChange(Binding* binding) noexcept;

  IProfiler* profiler_ = nullptr; // owned; none in this program
  Vec<Binding*> bindings_;        // [ui] owned, live
  Vec<Binding*> retired_;         // [ui] owned, stopped; freed with the context
  bool holding_ = false;          // [ui]
  std::atomic<Binding*> pendingHostChanges_{nullptr}; // [any] push, [timer] [ui] take all
};

} // namespace quadrel
