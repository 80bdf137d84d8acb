#pragma once
// VST3HostCommand: the client's IHostCommand in this format. Edit gestures
// and values go to the host's component handler, resize requests to the
// frame of the view that shows the editor.
#include "quadrel/client/interfaces.h"

namespace quadrel::vst3 {

class VST3Client;

class VST3HostCommand final : public IHostCommand {
public:
  explicit VST3HostCommand(VST3Client* owner) noexcept : owner_(owner) {}

  // Called by Client::deliverHostCalls only, on the host's UI thread.
  void beginParamEdit(int paramIndex) override;                       // [ui]
  void paramAutomate(int paramIndex, float normalizedValue) override; // [ui]
  void endParamEdit(int paramIndex) override;                         // [ui]
  bool requestResize(int width, int height) override;                 // [ui]
  DAW getDAW() override;                                              // [any]
  PluginFormat getPluginFormat() override;                            // [any]

private:
  VST3Client* owner_;
};

} // namespace quadrel::vst3
