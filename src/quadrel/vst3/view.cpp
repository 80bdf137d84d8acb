// QuadrelView (the plug view) and VST3HostCommand (the client's way to the
// host), plus VST3Client::createView.
#include "quadrel/vst3/view.h"

#include "quadrel/core/alloc.h"
#include "quadrel/vst3/vst3client.h"

#include <cstdlib>
#include <cstring>
#include <utility>

namespace quadrel::vst3 {

IPlugView* VST3Client::createView(FIDString name) {
  if (!name || std::strcmp(name, "editor") != 0 || !client_->info().hasGUI)
    return nullptr;
  return mallocNew<QuadrelView>(this);
}

// ---- QuadrelView

QuadrelView::QuadrelView(VST3Client* owner) : owner_(owner) {
  owner_->addRef();
  mutex_.lazyThreadSafeInitialization();
}

QuadrelView::~QuadrelView() {
  // A host that drops the view without removed() must not leave the owner
  // pointing at it: resize requests would reach freed memory.
  owner_->unbindFrameOf(this);
  owner_->release();
}

tresult QuadrelView::queryInterface(const char* iid, void** obj) {
  if (!obj)
    return kInvalidArgument;
  if (IPlugView::iid.matches(iid) || FUnknown::iid.matches(iid)) {
    addRef();
    *obj = static_cast<IPlugView*>(this);
    return kResultOk;
  }
  *obj = nullptr;
  return kNoInterface;
}

uint32 QuadrelView::addRef() { return refs_.add(); }

uint32 QuadrelView::release() { return refs_.release(this); }

IGraphics* QuadrelView::takeEditor() {
  return owner_->client().ensureGraphics();
}

tresult QuadrelView::isPlatformTypeSupported(FIDString type) {
  return type && std::strcmp(type, kPlatformTypeX11EmbedWindowID) == 0 ? kResultOk : kResultFalse;
}

tresult QuadrelView::attached(void* parent, FIDString type) {
  Client& client = owner_->client();
  if (!client.info().hasGUI || isPlatformTypeSupported(type) != kResultOk)
    return kResultFalse;
  ScopedLock lock(mutex_);
  IGraphics* editor = takeEditor();
  if (!editor)
    return kResultFalse;
  // An editor that made no window leaves nothing to embed: the host is told
  // so rather than showing an empty view.
  if (!editor->openUI(parent, nullptr, &client, GraphicsBackend::x11)) {
    editor->closeUI();
    return kResultFalse;
  }
  return kResultOk;
}

tresult QuadrelView::removed() {
  Client& client = owner_->client();
  if (!client.info().hasGUI)
    return kResultFalse;
  ScopedLock lock(mutex_);
  owner_->unbindFrameOf(this);
  if (IGraphics* editor = client.graphics())
    editor->closeUI();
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
  ScopedLock lock(mutex_);
  IGraphics* editor = takeEditor();
  if (!editor)
    return kResultFalse;
  int width = 0;
  int height = 0;
  editor->getGUISize(&width, &height);
  *size = ViewRect{0, 0, width, height};
  return kResultOk;
}

tresult QuadrelView::onSize(ViewRect* newSize) {
  if (!newSize)
    return kInvalidArgument;
  ScopedLock lock(mutex_);
  if (owner_->client().info().hasGUI)
    if (IGraphics* editor = takeEditor())
      editor->nativeWindowResize(newSize->getWidth(), newSize->getHeight());
  return kResultOk;
}

tresult QuadrelView::onFocus(TBool) {
  return kResultOk;
}

tresult QuadrelView::setFrame(IPlugFrame* frame) {
  owner_->bindFrame(frame, frame ? this : nullptr);
  return kResultOk;
}

bool QuadrelView::tryAddRef() noexcept {
  return refs_.tryAdd();
}

tresult QuadrelView::canResize() {
  ScopedLock lock(mutex_);
  IGraphics* editor = takeEditor();
  return editor && editor->isResizeable() ? kResultOk : kResultFalse;
}

tresult QuadrelView::checkSizeConstraint(ViewRect* rect) {
  if (!rect)
    return kInvalidArgument;
  ScopedLock lock(mutex_);
  IGraphics* editor = takeEditor();
  if (!editor)
    return kResultFalse;
  int width = rect->getWidth();
  int height = rect->getHeight();
  if (owner_->daw() == DAW::reaper)
    editor->getGUISize(&width, &height); // this host wants the present size back
  else
    editor->getNearestValidSize(&width, &height);
  rect->right = rect->left + width;
  rect->bottom = rect->top + height;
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
