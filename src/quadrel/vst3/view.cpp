// QuadrelView (the plug view) and VST3HostCommand (the client's way to the
// host), plus VST3Client::createView.
#include "quadrel/vst3/view.h"

#include "quadrel/core/alloc.h"
#include "quadrel/vst3/vst3client.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace quadrel::vst3 {

IPlugView* VST3Client::createView(FIDString name) {
  if (!name || std::strcmp(name, "editor") != 0 || !client_->info().hasGUI)
    return nullptr;
  return mallocNew<QuadrelView>(this);
}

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

QuadrelView::QuadrelView(VST3Client* owner) : owner_(owner) {
  owner_->addRef();
  mutex_.lazyThreadSafeInitialization();
}

QuadrelView::~QuadrelView() {
  // A host that drops the view without removed() must not leave the editor
  // in its parent nor the owner pointing at it.
  closeEditor();
  owner_->unbindFrameOf(this);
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
  bool wanted;
  {
    ScopedLock lock(mutex_);
    wanted = shown_ && !timer_;
  }
  if (!wanted)
    return;
  IPlugFrame* frame = owner_->retainFrameOf(this);
  if (!frame)
    return;
  void* loop = nullptr;
  if (frame->queryInterface(IRunLoop::iid.bytes, &loop) == kResultOk && loop) {
    auto* runLoop = static_cast<IRunLoop*>(loop);
    auto* timer = mallocNew<ViewTimer>(this);
    // Sixty ticks a second: gestures reach the host as smoothly as they are
    // drawn.
    if (runLoop->registerTimer(timer, 16) == kResultOk) {
      ScopedLock lock(mutex_);
      runLoop_ = runLoop;
      timer_ = timer;
    } else {
      timer->release();
      runLoop->release();
    }
  }
  frame->release();
}

void QuadrelView::stopTimer() {
  IRunLoop* loop;
  ViewTimer* timer;
  {
    ScopedLock lock(mutex_);
    loop = runLoop_;
    timer = timer_;
    runLoop_ = nullptr;
    timer_ = nullptr;
  }
  if (!timer)
    return;
  timer->detach();
  loop->unregisterTimer(timer);
  timer->release();
  loop->release();
}

void QuadrelView::closeEditor() {
  bool shown;
  {
    ScopedLock lock(mutex_);
    shown = shown_;
    shown_ = false;
  }
  stopTimer();
  if (!shown)
    return;
  Client& client = owner_->client();
  if (IGraphics* editor = client.graphics())
    editor->closeUI(); // joins the window's threads: no lock held
  owner_->setEditorView(this, false);
  client.deliverHostCallsOnClose();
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
  {
    ScopedLock lock(mutex_);
    if (shown_)
      return kResultFalse; // removed() first
  }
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
  {
    ScopedLock lock(mutex_);
    shown_ = true;
  }
  updateTimer();
  return kResultOk;
}

tresult QuadrelView::removed() {
  Client& client = owner_->client();
  if (!client.info().hasGUI)
    return kResultFalse;
  owner_->unbindFrameOf(this);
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
  owner_->bindFrame(frame, frame ? this : nullptr);
  if (frame)
    updateTimer();
  else
    stopTimer();
  return kResultOk;
}

bool QuadrelView::tryAddRef() noexcept {
  return refs_.tryAdd();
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

// ---- The host objects of VST3Client

void VST3Client::bindFrame(IPlugFrame* frame, QuadrelView* view) {
  // The binding holds a reference on the frame: a view that an editor call
  // keeps alive past the host's release stays bound, and the host may free
  // its frame right after releasing the view.
  if (frame)
    frame->addRef();
  IPlugFrame* previous = frame;
  {
    ScopedLock lock(hostObjectsMutex_);
    std::swap(previous, plugFrame_);
    plugView_ = view;
  }
  if (previous)
    previous->release();
}

void VST3Client::unbindFrameOf(QuadrelView* view) {
  IPlugFrame* frame = nullptr;
  {
    ScopedLock lock(hostObjectsMutex_);
    if (plugView_ != view)
      return;
    std::swap(frame, plugFrame_);
    plugView_ = nullptr;
  }
  if (frame)
    frame->release();
}

IPlugFrame* VST3Client::retainFrameOf(QuadrelView* view) {
  ScopedLock lock(hostObjectsMutex_);
  if (plugView_ != view || !plugFrame_)
    return nullptr;
  plugFrame_->addRef();
  return plugFrame_;
}

bool VST3Client::setEditorView(QuadrelView* view, bool shows) {
  ScopedLock lock(hostObjectsMutex_);
  if (shows) {
    if (editorView_ && editorView_ != view)
      return false;
    editorView_ = view;
  } else if (editorView_ == view) {
    editorView_ = nullptr;
  }
  return true;
}

bool VST3Client::resizeThroughFrame(int width, int height) {
  IPlugFrame* frame = nullptr;
  QuadrelView* view = nullptr;
  {
    // References for the call: the UI thread may unbind meanwhile. A view
    // whose last release has begun is about to unbind itself: no resize.
    ScopedLock lock(hostObjectsMutex_);
    if (!plugFrame_ || !plugView_ || !plugView_->tryAddRef())
      return false;
    frame = plugFrame_;
    view = plugView_;
    frame->addRef();
  }
  ViewRect rect{0, 0, width, height};
  const bool resized = frame->resizeView(view, &rect) == kResultOk;
  frame->release();
  view->release(); // may be the last: the view unbinds itself
  return resized;
}

// ---- VST3HostCommand

namespace {

// Calls `call` on the component handler, holding a reference meanwhile.
template <class Call>
void withComponentHandler(VST3Client& owner, Call call) {
  if (IComponentHandler* handler = owner.retainComponentHandler()) {
    call(*handler);
    handler->release();
  }
}

} // namespace

void VST3HostCommand::beginParamEdit(int paramIndex) {
  withComponentHandler(*owner_, [&](IComponentHandler& h) { h.beginEdit(ParamID(paramIndex)); });
}

void VST3HostCommand::paramAutomate(int paramIndex, float normalizedValue) {
  withComponentHandler(*owner_, [&](IComponentHandler& h) {
    h.performEdit(ParamID(paramIndex), double(normalizedValue));
  });
}

void VST3HostCommand::endParamEdit(int paramIndex) {
  withComponentHandler(*owner_, [&](IComponentHandler& h) { h.endEdit(ParamID(paramIndex)); });
}

bool VST3HostCommand::requestResize(int width, int height) {
  return owner_->resizeThroughFrame(width, height);
}

DAW VST3HostCommand::getDAW() {
  return owner_->daw();
}

PluginFormat VST3HostCommand::getPluginFormat() {
  return PluginFormat::vst3;
}

} // namespace quadrel::vst3
