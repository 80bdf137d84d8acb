#pragma once
// The three entry points of a loaded VST3 library, entered, with the first
// class of its factory: what every driver that loads the library needs; and
// the steps of a host that plays an instance of it.
#include <dlfcn.h>

#include "quadrel/vst3/abi.h"

namespace zorvane::test {

struct Vst3Module {
  bool (*exit)() = nullptr;
  quadrel::vst3::IPluginFactory* factory = nullptr;
  quadrel::vst3::PClassInfo info{};

  // Null when an entry point is missing, entering fails or the factory has
  // no class; otherwise the module is entered and `exit` must be called.
  const char* open(void* library) {
    using namespace quadrel::vst3;
    auto entry = reinterpret_cast<bool (*)(void*)>(dlvsym(library, "ModuleEntry", "VST3ABI_1.0"));
    exit = reinterpret_cast<bool (*)()>(dlvsym(library, "ModuleExit", "VST3ABI_1.0"));
    auto getFactory = reinterpret_cast<IPluginFactory* (*)()>(
        dlvsym(library, "GetPluginFactory", "VST3ABI_1.0"));
    if (!entry || !exit || !getFactory || !entry(library))
      return "a VST3 entry point is missing";
    factory = getFactory();
    if (!factory || factory->getClassInfo(0, &info) != kResultOk)
      return "no factory";
    return nullptr;
  }
};

// Sets an instance up as hosts do before playing: initialized with
// `context`, stereo in and out, the rate and the largest block, active and
// processing. False at the first refusal. [ui]
inline bool startStereo(quadrel::vst3::IComponent* component, quadrel::vst3::IAudioProcessor* processor,
                        quadrel::vst3::FUnknown* context, double rate, int maxBlock) {
  using namespace quadrel::vst3;
  if (component->initialize(context) != kResultOk)
    return false;
  ProcessSetup setup{kRealtime, kSample32, maxBlock, rate};
  SpeakerArrangement in = kStereo, out = kStereo;
  return processor->setBusArrangements(&in, 1, &out, 1) == kResultOk &&
         processor->setupProcessing(setup) == kResultOk && component->setActive(1) == kResultOk &&
         processor->setProcessing(1) == kResultOk;
}

// One stereo block through the processor, as a host's audio callback
// hands it over. [audio]
inline quadrel::vst3::tresult processStereo(quadrel::vst3::IAudioProcessor* processor, float* in[2],
                                            float* out[2], int frames) {
  using namespace quadrel::vst3;
  AudioBusBuffers inBus{}, outBus{};
  inBus.numChannels = outBus.numChannels = 2;
  inBus.channelBuffers32 = in;
  outBus.channelBuffers32 = out;
  ProcessData data{};
  data.processMode = kRealtime;
  data.symbolicSampleSize = kSample32;
  data.numSamples = frames;
  data.numInputs = data.numOutputs = 1;
  data.inputs = &inBus;
  data.outputs = &outBus;
  return processor->process(data);
}

} // namespace zorvane::test
