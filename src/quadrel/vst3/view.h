#pragma once
// The editor's side of a VST3 instance:
//   QuadrelView      the IPlugView a controller hands out; embeds the
//                    effect's editor window in the host's X11 window and
//                    forwards the host's sizing.
//   VST3HostCommand  the client's IHostCommand in this format: edit gestures
//                    and values go to the host's component handler, resize
//                    requests to its plug frame.
#include "quadrel/vst3/refcount.h"
#include "quadrel/client/interfaces.h"
#include "quadrel/core/mutex.h"
#include "quadrel/vst3/abi.h"

#include <atomic>

namespace quadrel::vst3 {

class VST3Client;
class ViewTimer;

// Thread safety: the host calls a view on its UI thread. The view mutex
// serialises the view's own state; it is never held while the editor's
// window closes (its threads are joined) nor while the host is called. The
// editor's threads never call the host: they queue in the client, and the
// view delivers the queue from a timer on the host's run loop, and from its
// other calls for hosts without a run loop.
class QuadrelView final : public IPlugView {
public:
  // Holds one reference on `owner` for its whole life. [ui]
  explicit QuadrelView(VST3Client* owner);

  QuadrelView(const QuadrelView&) = delete;
  QuadrelView& operator=(const QuadrelView&) = delete;

  // FUnknown [any]
  tresult queryInterface(const char* iid, void** obj) override;
  uint32 addRef() override;
  uint32 release() override;

  // IPlugView [ui]
  tresult isPlatformTypeSupported(FIDString type) override;
  // One view shows the editor at a time: attaching a second one, or this
  // one again before removed, is refused (1). A null parent is invalid (2).
  tresult attached(void* parent, FIDString type) override;
  tresult removed() override;
  tresult onWheel(float distance) override;
  tresult onKeyDown(char16 key, int16 keyCode, int16 modifiers) override;
  tresult onKeyUp(char16 key, int16 keyCode, int16 modifiers) override;
  tresult getSize(ViewRect* size) override;
  tresult onSize(ViewRect* newSize) override;
  tresult onFocus(TBool state) override;
  tresult setFrame(IPlugFrame* frame) override;
  tresult canResize() override;
  tresult checkSizeConstraint(ViewRect* rect) override;

  // addRef, unless the last release has begun. [any]
  bool tryAddRef() noexcept;

  // The run loop's tick: hands the editor's queued calls to the host. [ui]
  void onTimer();

private:
  ~QuadrelView();

  // The client's editor, made on first need. [ui]
  IGraphics* takeEditor();
  // Closes the editor's window when this view shows it, then delivers what
  // the closing left queued. Holds no lock. [ui]
  void closeEditor();
  // Registers the tick with the host's run loop, when the bound frame has
  // one and this view shows the editor; stops it otherwise. [ui]
  void updateTimer();
  void stopTimer();

  friend class RefCount;
  RefCount refs_;
  VST3Client* owner_;
  UncheckedMutex mutex_; // [ui]: the fields below
  bool shown_ = false;   // attached and not yet removed
  IRunLoop* runLoop_ = nullptr; // one reference held while the timer runs
  ViewTimer* timer_ = nullptr;  // one reference held while the timer runs
};

class VST3HostCommand final : public IHostCommand {
public:
  explicit VST3HostCommand(VST3Client* owner) noexcept : owner_(owner) {}

  // Called by Client::deliverHostCalls only, on the host's UI thread.
  void beginParamEdit(int paramIndex) override;                       // [ui]
  void paramAutomate(int paramIndex, float normalizedValue) override; // [ui]
  void endParamEdit(int paramIndex) override;                         // [ui]
  bool requestResize(int width, int height) override;                 // [ui]
  DAW getDAW() override;                                          // [any]
  PluginFormat getPluginFormat() override;                        // [any]

private:
  VST3Client* owner_;
};

} // namespace quadrel::vst3
