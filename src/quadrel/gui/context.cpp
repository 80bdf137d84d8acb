#include "quadrel/gui/context.h"

#include "quadrel/core/alloc.h"
#include "quadrel/core/check.h"
#include "quadrel/client/params.h"
#include "quadrel/gui/element.h"

#include <cstring>

namespace quadrel {

UIContext::UIContext(UIElement* root_) : root(root_) {}

void UIContext::setUserPointer(int index, void* p) {
  QUADREL_CHECK_RETURN(index >= 0 && index < kUserPointers, );
  userPointers[index] = p;
}

void* UIContext::getUserPointer(int index) {
  QUADREL_CHECK_RETURN(index >= 0 && index < kUserPointers, nullptr);
  return userPointers[index];
}

UIElement* UIContext::getRootElement() { return root; }

UIElement* UIContext::getElementById(const char* id) {
  if (!id)
    return nullptr;
  if (std::strcmp(id, "__ROOT__") == 0)
    return root;
  return root->getElementById(id);
}

class UIContext::Binding final : public IParameterListener {
public:
  Binding(UIContext* context, Parameter* param, IParameterListener* listener)
      : context_(context), param_(param), listener_(listener) {}

  Parameter* param() const noexcept { return param_; }
  IParameterListener* listener() const noexcept { return listener_; }
  // Whether the parameter calls this binding. [ui]
  bool listening() const noexcept { return listening_.load(std::memory_order_relaxed); }
  void start() {
    listening_.store(true, std::memory_order_relaxed);
    param_->addListener(this);
  }
  // Returns once no call of the parameter can still reach the widget. [ui]
  void stop() {
    listening_.store(false, std::memory_order_relaxed);
    param_->removeListener(this);
  }

  void onParameterChanged(Parameter* p) override { listener_->onParameterChanged(p); }
  void onBeginParameterEdit(Parameter* p) override { listener_->onBeginParameterEdit(p); }
  void onEndParameterEdit(Parameter* p) override { listener_->onEndParameterEdit(p); }
  void onBeginParameterHover(Parameter* p) override { listener_->onBeginParameterHover(p); }
  void onEndParameterHover(Parameter* p) override { listener_->onEndParameterHover(p); }
  // [any], the audio thread included: no lock, no allocation.
  void onParameterChangedByHost(Parameter*) override {
    if (!flagged_.exchange(true, std::memory_order_acq_rel))
      context_->pushHostChange(this);
  }

  // The next flagged binding; read before the flag is cleared, since a new
  // flag may push this binding again at once.
  Binding* nextFlagged = nullptr;
  // Clears the flag and delivers the change to a widget still listening.
  // [timer] [ui]
  void deliver() {
    flagged_.store(false, std::memory_order_release);
    if (listening())
      listener_->onParameterChanged(param_);
  }

private:
  UIContext* context_;
  Parameter* param_;
  IParameterListener* listener_;
  std::atomic<bool> listening_{false};
  std::atomic<bool> flagged_{false};
};

UIContext::~UIContext() {
  for (Binding* b : bindings_)
    destroyFree(b);
  for (Binding* b : retired_)
    destroyFree(b);
  destroyFree(profiler_);
}

void UIContext::listen(Parameter* param, IParameterListener* listener) {
  QUADREL_CHECK_RETURN(param && listener, );
  Binding* b = mallocNew<Binding>(this, param, listener);
  bindings_.append(b);
  if (!holding_)
    b->start();
}

void UIContext::stopListening(Parameter* param, IParameterListener* listener) {
  for (size_t i = 0; i < bindings_.length(); ++i) {
    Binding* b = bindings_[i];
    if (b->param() != param || b->listener() != listener)
      continue;
    bindings_.removeSwap(i);
    if (b->listening())
      b->stop();
    retired_.append(b);
    return;
  }
}

void UIContext::holdListeners() { holding_ = true; }

void UIContext::startHeldListeners() {
  holding_ = false;
  for (Binding* b : bindings_)
    if (!b->listening())
      b->start();
}

void UIContext::stopAllListeners() {
  holding_ = true; // a widget made from here on waits too
  for (Binding* b : bindings_)
    if (b->listening())
      b->stop();
}

size_t UIContext::activeListenerBindings() const {
  size_t n = 0;
  for (const Binding* b : bindings_)
    n += b->listening();
  return n;
}

void UIContext::pushHostChange(Binding* b) noexcept {
  Binding* head = pendingHostChanges_.load(std::memory_order_relaxed);
  do
    b->nextFlagged = head;
  while (!pendingHostChanges_.compare_exchange_weak(head, b, std::memory_order_release,
                                                    std::memory_order_relaxed));
}

void UIContext::deliverHostChanges() {
  // Taking the whole list at once leaves no ABA hazard: nothing else pops.
  Binding* b = pendingHostChanges_.exchange(nullptr, std::memory_order_acquire);
  while (b) {
    Binding* next = b->nextFlagged;
    b->deliver();
    b = next;
  }
}

} // namespace quadrel
