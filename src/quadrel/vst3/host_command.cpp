/*
 * Forwards the client's host calls to the VST3 host. Each edit call borrows a counted reference to
 * the component handler for its duration, so a concurrent setComponentHandler cannot free it
 * mid-call. When no handler is set, the call does nothing.
 */
#include "quadrel/vst3/host_command.h"

#include "quadrel/vst3/vst3client.h"

namespace quadrel::vst3 {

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
  // Returns false when no editor view is showing.
  return owner_->resizeThroughFrame(width, height);
}

DAW VST3HostCommand::getDAW() {
  return owner_->daw();
}

PluginFormat VST3HostCommand::getPluginFormat() {
  return PluginFormat::vst3;
}

} // namespace quadrel::vst3
