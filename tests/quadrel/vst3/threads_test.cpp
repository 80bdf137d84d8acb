// The audio thread processes with automation (parameters, bypass, programs)
// while the host's UI thread works the controller and saves the state: what
// the two share must be atomic or locked (TSan runs this test).
#include "host_doubles.h"
#include "test_effect.h"
#include "test_host.h"

#include "quadrel/vst3/vst3client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace quadrel::vst3::test {
namespace {

TEST(Threads, ControllerAndStateCallsRunBesideProcessing) {
  ComponentHandler handler;
  VST3Client* vst = mallocNew<VST3Client>(createClient<TestEffect>(TestEffectConfig{.presets = 4}));
  TestHost host(static_cast<IAudioProcessor*>(vst));
  host.start(48000, 256);
  host.controller->setComponentHandler(&handler);

  std::atomic<bool> done{false};
  std::thread audio([&] {
    std::vector<float> inL(256, 0.25f), inR(256, -0.25f), outL(256), outR(256);
    float* inPtrs[2] = {inL.data(), inR.data()};
    float* outPtrs[2] = {outL.data(), outR.data()};
    AudioBusBuffers inBus{2, 0, {inPtrs}};
    AudioBusBuffers outBus{2, 0, {outPtrs}};
    for (int b = 0; b < 300; ++b) {
      ParamChanges changes;
      changes.add(TestEffect::kGain, {{0, (b % 10) / 10.0}, {255, 0.5}});
      changes.add(VST3Client::kProgramId, {{0, (b % 4) / 3.0}});
      changes.add(VST3Client::kBypassId, {{0, b % 7 == 0 ? 1.0 : 0.0}});
      ProcessData d{};
      d.numSamples = 256;
      d.numInputs = 1;
      d.numOutputs = 1;
      d.inputs = &inBus;
      d.outputs = &outBus;
      d.inputParameterChanges = &changes;
      EXPECT_EQ(host.processor->process(d), kResultOk);
    }
    done = true;
  });

  int rounds = 0;
  while (!done || rounds < 50) {
    ++rounds;
    host.controller->setParamNormalized(VST3Client::kProgramId, (rounds % 4) / 3.0);
    host.controller->setParamNormalized(VST3Client::kBypassId, rounds % 2);
    host.controller->setParamNormalized(TestEffect::kFlip, rounds % 2);
    EXPECT_LE(host.controller->getParamNormalized(VST3Client::kProgramId), 1.0);
    String128 s;
    host.controller->getParamStringByValue(VST3Client::kProgramId, 0.5, s);
    MemoryStream state;
    ASSERT_EQ(host.component->getState(&state), kResultOk);
    if (rounds % 5 == 0) {
      state.pos = 0;
      EXPECT_EQ(host.component->setState(&state), kResultOk);
    }
    if (rounds % 10 == 0) {
      ProcessSetup setup{kRealtime, kSample32, 256, rounds % 20 == 0 ? 44100.0 : 48000.0};
      host.processor->setupProcessing(setup);
      host.processor->setProcessing(1);
    }
  }
  audio.join();
  host.component->terminate();
}

} // namespace
} // namespace quadrel::vst3::test
