// QuadrelView, the plug view, with the timer it registers on its frame's
// run loop.
#include "quadrel/vst3/view.h"

#include "quadrel/core/alloc.h"
#include "quadrel/vst3/vst3client.h"

#include <cstdint>
#include <cstring>

namespace quadrel::vst3 {

namespace {

// queryInterface of an object with one interface I besides FUnknown.
template <class I>
tresult answerQuery(I* self, const char* iid, void** obj) {
  if (!obj)
    return kInvalidArgument;
  if (I::iid.matches(iid) || FUnknown::iid.matches(iid)) {
    self->addRef();
    *obj = self;
    return kResultOk;
  }
  *obj = nullptr;
  return kNoInterface;
}

} // namespace

// ---- ViewTimer

// The timer the host's run loop calls. Refcounted on its own: the host may
// keep a reference past unregisterTimer, and the view may be gone by then.
class ViewTimer final : public ITimerHandler {
public:
  explicit ViewTimer(QuadrelView* view) : view_(view) {}

  tresult queryInterface(const char* iid, void** obj) override { return answerQuery<ITimerHandler>(this, iid, obj); }
  uint32 addRef() override { return refs_.add(); }
  uint32 release() override { return refs_.release(this); }

  // [ui]
  void onTimer() override {
    if (view_)
      view_->onTimer();
  }
  // [ui]
  void detach() noexcept { view_ = nullptr; }

private:
  friend class RefCount;
  ~ViewTimer() = default;
  RefCount refs_;
  QuadrelView* view_; // [ui]
};

// ---- QuadrelView

QuadrelView::QuadrelView(VST3Client* owner) : owner_(owner) { owner_->addRef(); }

QuadrelView::~QuadrelView() {
  // A host that drops the view without removed() must not leave the editor
  // in its parent, nor a timer on its run loop.
  closeEditor();
  stopTimer();
  if (frame_)
    frame_->release();
  owner_->release();
}

tresult QuadrelView::queryInterface(const char* iid, void** obj) {
  return answerQuery<IPlugView>(this, iid, obj);
}

uint32 QuadrelView::addRef() { return refs_.add(); }

uint32 QuadrelView::release() { return refs_.release(this); }

IGraphics* QuadrelView::takeEditor() {
  return owner_->client().ensureGraphics();
}

void QuadrelView::onTimer() { owner_->client().deliverHostCalls(); }

void QuadrelView::updateTimer() {
  IRunLoop* wanted = nullptr;
  if (shown_ && frame_) {
    void* loop = nullptr;
    if (frame_->queryInterface(IRunLoop::iid.bytes, &loop) == kResultOk)
      wanted = static_cast<IRunLoop*>(loop);
  }
  if (wanted && wanted == runLoop_) {
    wanted->release(); // registered there already
    return;
  }
  stopTimer();
  if (!wanted)
    return;
  auto* timer = mallocNew<ViewTimer>(this);
  // Sixty ticks a second: gestures reach the host as smoothly as they are
  // drawn.
  if (wanted->registerTimer(timer, 16) == kResultOk) {
    runLoop_ = wanted;
    timer_ = timer;
  } else {
    timer->release();
    wanted->release();
  }
}

void QuadrelView::stopTimer() {
  if (!timer_)
    return;
  timer_->detach();
  runLoop_->unregisterTimer(timer_);
  timer_->release();
  runLoop_->release();
  timer_ = nullptr;
  runLoop_ = nullptr;
}

void QuadrelView::closeEditor() {
  if (!shown_)
    return;
  shown_ = false;
  owner_->setEditorView(this, false);
  stopTimer();
  Client& client = owner_->client();
  if (IGraphics* editor = client.graphics())
    editor->closeUI(); // joins the window's threads
  client.deliverHostCallsOnClose();
}

bool QuadrelView::resizeThroughFrame(int width, int height) {
  if (!frame_)
    return false;
  // The host may call back into the view, even set another frame, before
  // it answers: both stay alive until it has.
  IPlugFrame* frame = frame_;
  frame->addRef();
  addRef();
  ViewRect rect{0, 0, width, height};
  const bool resized = frame->resizeView(this, &rect) == kResultOk;
  frame->release();
  release();
  return resized;
}

tresult QuadrelView::isPlatformTypeSupported(FIDString type) {
  return type && std::strcmp(type, kPlatformTypeX11EmbedWindowID) == 0 ? kResultOk : kResultFalse;
}

tresult QuadrelView::attached(void* parent, FIDString type) {
  Client& client = owner_->client();
  if (!client.info().hasGUI || isPlatformTypeSupported(type) != kResultOk)
    return kResultFalse;
  if (!parent)
    return kInvalidArgument;
  if (shown_)
    return kResultFalse; // removed() first
  // The one editor shows in one parent: a second view is told no, so its
  // host knows, instead of getting an empty parent and losing its window
  // when the first view closes.
  if (!owner_->setEditorView(this, true))
    return kResultFalse;
  IGraphics* editor = takeEditor();
  // An editor that made no window leaves nothing to embed: the host is told
  // so rather than showing an empty view.
  if (!editor || !editor->openUI(parent, nullptr, &client, GraphicsBackend::x11)) {
    if (editor)
      editor->closeUI();
    owner_->setEditorView(this, false);
    return kResultFalse;
  }
  shown_ = true;
  updateTimer();
  return kResultOk;
}

tresult QuadrelView::removed() {
  if (!owner_->client().info().hasGUI)
    return kResultFalse;
  closeEditor();
  return kResultOk;
}

tresult QuadrelView::onWheel(float) {
  return kResultFalse;
}

tresult QuadrelView::onKeyDown(char16, int16, int16) {
  return kResultFalse;
}

tresult QuadrelView::onKeyUp(char16, int16, int16) {
  return kResultFalse;
}

tresult QuadrelView::getSize(ViewRect* size) {
  if (!owner_->client().info().hasGUI || !size)
    return kResultFalse;
  IGraphics* editor = takeEditor();
  if (!editor)
    return kResultFalse;
  owner_->client().deliverHostCalls();
  int width = 0;
  int height = 0;
  editor->getGUISize(&width, &height);
  *size = ViewRect{0, 0, width, height};
  return kResultOk;
}

namespace {

// A rectangle's side as an int, whatever corners the host sent.
int sideOf(int64 length) {
  return length < 0 ? 0 : (length > INT32_MAX ? INT32_MAX : int(length));
}

} // namespace

tresult QuadrelView::onSize(ViewRect* newSize) {
  if (!newSize)
    return kInvalidArgument;
  if (owner_->client().info().hasGUI)
    if (IGraphics* editor = takeEditor())
      editor->nativeWindowResize(sideOf(newSize->getWidth()), sideOf(newSize->getHeight()));
  return kResultOk;
}

tresult QuadrelView::onFocus(TBool) {
  return kResultOk;
}

tresult QuadrelView::setFrame(IPlugFrame* frame) {
  if (frame == frame_)
    return kResultOk;
  if (frame)
    frame->addRef();
  IPlugFrame* previous = frame_;
  frame_ = frame;
  updateTimer(); // moves to the new frame's run loop, or stops
  if (previous)
    previous->release();
  return kResultOk;
}

tresult QuadrelView::canResize() {
  IGraphics* editor = takeEditor();
  return editor && editor->isResizeable() ? kResultOk : kResultFalse;
}

tresult QuadrelView::checkSizeConstraint(ViewRect* rect) {
  if (!rect)
    return kInvalidArgument;
  IGraphics* editor = takeEditor();
  if (!editor)
    return kResultFalse;
  int width = sideOf(rect->getWidth());
  int height = sideOf(rect->getHeight());
  if (owner_->daw() == DAW::reaper)
    editor->getGUISize(&width, &height); // this host wants the present size back
  else
    editor->getNearestValidSize(&width, &height);
  // The corner keeps its place unless the size would run past the int
  // range from there; then the rectangle moves back into it.
  auto place = [](int32& low, int32& high, int side) {
    if (int64(low) + side > INT32_MAX)
      low = int32(INT32_MAX - side);
    high = low + side;
  };
  place(rect->left, rect->right, width);
  place(rect->top, rect->bottom, height);
  return kResultOk;
}

} // namespace quadrel::vst3
