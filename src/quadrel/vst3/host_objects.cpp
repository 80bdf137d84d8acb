// VST3Client: its views, and the host objects that the editor's calls reach
// when the client delivers them (the component handler, the frame of the
// view showing the editor).
#include "quadrel/vst3/vst3client.h"

#include "quadrel/core/alloc.h"
#include "quadrel/vst3/view.h"

#include <cstring>

namespace quadrel::vst3 {

IPlugView* VST3Client::createView(FIDString name) {
  if (!name || std::strcmp(name, "editor") != 0 || !client_->info().hasGUI)
    return nullptr;
  return mallocNew<QuadrelView>(this);
}

IComponentHandler* VST3Client::retainComponentHandler() {
  ScopedLock lock(handlerMutex_);
  if (componentHandler_)
    componentHandler_->addRef();
  return componentHandler_;
}

bool VST3Client::setEditorView(QuadrelView* view, bool shows) {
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
  return editorView_ && editorView_->resizeThroughFrame(width, height);
}

} // namespace quadrel::vst3
