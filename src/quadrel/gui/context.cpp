#include "quadrel/gui/context.h"

#include "quadrel/core/alloc.h"
#include "quadrel/core/check.h"
#include "quadrel/client/params.h"
#include "quadrel/gui/graphics.h"

#include <cstring>

namespace quadrel {

UIContext::UIContext(GUIGraphics* root_) : root(root_) {}

UIContext::~UIContext() { destroyFree(profiler_); }

vec2i UIContext::getDefaultUISizeInPixels() {
  return vec2i(root->sizeConstraints.defaultWidth, root->sizeConstraints.defaultHeight);
}
int UIContext::getDefaultUIWidth() { return root->sizeConstraints.defaultWidth; }
int UIContext::getDefaultUIHeight() { return root->sizeConstraints.defaultHeight; }
vec2i UIContext::getUISizeInPixelsUser() { return root->userSize; }
vec2i UIContext::getUISizeInPixelsLogical() { return root->windowSize; }
vec2i UIContext::getUISizeInPixelsPhysical() { return root->windowSize; }

bool UIContext::requestUIResize(int width, int height) {
  if (width == root->windowSize.x && height == root->windowSize.y)
    return true;
  IClient* client = root->client;
  if (client && client->requestResize(width, height) &&
      client->getPluginFormat() == PluginFormat::vst3)
    return true; // the host resizes our window through the plug view
  return root->window ? root->window->requestResize(width, height, false) : false;
}

void UIContext::requestUIScreenshot() { root->screenshotRequested.store(true); }

void UIContext::getUINearestValidSize(int* width, int* height) {
  root->sizeConstraints.getNearestValidSize(width, height);
}

bool UIContext::isUIResizable() { return root->sizeConstraints.isResizable(); }

ThreadPool& UIContext::globalThreadPool() { return *root->threadPool; }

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

void UIContext::listen(Parameter* param, IParameterListener* listener) {
  QUADREL_CHECK_RETURN(param && listener, );
  const bool now = !holding_;
  bindings_.append(Binding{param, listener, now});
  if (now)
    param->addListener(listener);
}

void UIContext::stopListening(Parameter* param, IParameterListener* listener) {
  for (size_t i = 0; i < bindings_.length(); ++i) {
    const Binding b = bindings_[i];
    if (b.param != param || b.listener != listener)
      continue;
    bindings_.removeSwap(i);
    if (b.listening)
      param->removeListener(listener);
    return;
  }
}

void UIContext::holdListeners() { holding_ = true; }

void UIContext::startHeldListeners() {
  holding_ = false;
  for (Binding& b : bindings_)
    if (!b.listening) {
      b.listening = true;
      b.param->addListener(b.listener);
    }
}

void UIContext::stopAllListeners() {
  holding_ = true; // a widget made from here on waits too
  for (Binding& b : bindings_)
    if (b.listening) {
      b.listening = false;
      b.param->removeListener(b.listener);
    }
}

size_t UIContext::activeListenerBindings() const {
  size_t n = 0;
  for (const Binding& b : bindings_)
    n += b.listening;
  return n;
}

} // namespace quadrel
