#pragma once
// QuadrelView: the IPlugView a controller hands out. It embeds the effect's
// editor window in the host's X11 window, forwards the host's sizing, and
// delivers what the editor tells the host.
//
// Each view owns what the host gave it: its frame (setFrame, kept until the
// next setFrame or the view's end) and, while it shows the editor, a timer
// on that frame's run loop. Nothing of it is shared with other views, so no
// order of setFrame, attached, removed and release, on this view or on
// others, leaves the showing view without its timer or its frame. A view
// that does not show the editor has nothing registered.
//
// Threads: the host calls a view on its UI thread only, and so does its run
// loop; the view's state is that thread's alone, and it takes no lock. The
// editor's threads never call the host: they queue in the client
// (quadrel/client/host_calls.h), and the view showing the editor delivers
// the queue from its timer, and from the host's other calls to it for hosts
// without a run loop.
#include "quadrel/vst3/refcount.h"
#include "quadrel/client/interfaces.h"
#include "quadrel/vst3/abi.h"

namespace quadrel::vst3 {

class VST3Client;
class ViewTimer;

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
  // Keeps the frame (one reference) until the next setFrame or the view's
  // end; removed() does not forget it.
  tresult setFrame(IPlugFrame* frame) override;
  tresult canResize() override;
  tresult checkSizeConstraint(ViewRect* rect) override;

  // The run loop's tick: hands the editor's queued calls to the host. [ui]
  void onTimer();
  // Asks this view's frame to resize the view; false without a frame or
  // when the host refuses. [ui]
  bool resizeThroughFrame(int width, int height);

private:
  ~QuadrelView();

  // The client's editor, made on first need. [ui]
  IGraphics* takeEditor();
  // Closes the editor's window when this view shows it, then delivers what
  // the closing left queued. [ui]
  void closeEditor();
  // Has the timer registered with the run loop of this view's frame while
  // the view shows the editor, and with nothing otherwise. [ui]
  void updateTimer();
  void stopTimer();

  friend class RefCount;
  RefCount refs_;
  VST3Client* owner_;
  // [ui], all of them.
  IPlugFrame* frame_ = nullptr;   // one reference held
  bool shown_ = false;            // attached and not yet removed
  IRunLoop* runLoop_ = nullptr;   // where timer_ is registered; one reference held
  ViewTimer* timer_ = nullptr;    // one reference held while registered
};

} // namespace quadrel::vst3
