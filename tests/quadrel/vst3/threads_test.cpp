// The audio thread processes with automation (parameters, bypass, programs)
// while the host's UI thread works the controller and saves the state, and
// an editor thread's calls reach the host while the UI thread swaps the
// host's objects: what they share must be atomic or locked (TSan runs this
// test).
#include "host_doubles.h"
#include "test_effect.h"
#include "test_host.h"

#include "quadrel/vst3/ipluginbase.h"
#include "quadrel/vst3/vst3client.h"
#include "quadrel/vst3/vst3main.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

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

// Host objects counted atomically, which know when their last reference is
// gone and count any call made after that.
template <class Interface>
class SharedHostObject : public Interface {
public:
  virtual ~SharedHostObject() = default;
  tresult queryInterface(const char*, void** obj) override {
    *obj = nullptr;
    return kNoInterface;
  }
  uint32 addRef() override { return uint32(refs.fetch_add(1) + 1); }
  uint32 release() override {
    const int left = refs.fetch_sub(1) - 1;
    if (left == 0)
      released = true;
    return uint32(left);
  }
  tresult use() {
    if (released)
      ++usesAfterRelease;
    return kResultOk;
  }

  std::atomic<int> refs{1};
  std::atomic<bool> released{false};
  std::atomic<int> usesAfterRelease{0};
};

class SharedHandler final : public SharedHostObject<IComponentHandler> {
public:
  tresult beginEdit(ParamID) override { return use(); }
  tresult performEdit(ParamID, ParamValue) override { return use(); }
  tresult endEdit(ParamID) override { return use(); }
  tresult restartComponent(int32) override { return use(); }
};

class SharedFrame final : public SharedHostObject<IPlugFrame> {
public:
  tresult resizeView(IPlugView*, ViewRect*) override { return use(); }
};

TEST(Threads, EditorCallsNeverReachAHostObjectAfterItsRelease) {
  VST3Client* vst = mallocNew<VST3Client>(createClient<TestEffect>());
  TestHost host(static_cast<IAudioProcessor*>(vst));
  Client& client = vst->client();
  std::vector<std::unique_ptr<SharedHandler>> handlers;
  std::vector<std::unique_ptr<SharedFrame>> frames;

  std::atomic<bool> done{false};
  std::thread editor([&] {
    auto* gain = static_cast<LinearFloatParameter*>(client.param(TestEffect::kGain));
    while (!done) {
      gain->beginParamEdit();
      gain->setFromGUINormalized(0.5);
      gain->endParamEdit();
      client.queueResizeRequest(600, 450);
    }
  });
  for (int round = 0; round < 300; ++round) {
    ASSERT_EQ(host.component->initialize(nullptr), kResultOk);
    handlers.push_back(std::make_unique<SharedHandler>());
    host.controller->setComponentHandler(handlers.back().get());
    handlers.back()->release(); // the instance holds the only reference
    IPlugView* view = host.controller->createView("editor");
    frames.push_back(std::make_unique<SharedFrame>());
    view->setFrame(frames.back().get());
    ASSERT_EQ(view->attached(reinterpret_cast<void*>(uintptr_t(77)), kPlatformTypeX11EmbedWindowID),
              kResultOk);
    std::this_thread::yield();
    ViewRect size{};
    view->getSize(&size); // delivers, as for a host without a run loop
    if (round % 2 == 0)
      view->removed(); // else dropped while bound
    view->release();
    frames.back()->release(); // the host frees its frame after the view
    host.component->terminate();
  }
  done = true;
  editor.join();
  for (const auto& h : handlers) {
    EXPECT_TRUE(h->released);
    EXPECT_EQ(h->usesAfterRelease, 0);
  }
  for (const auto& f : frames)
    EXPECT_EQ(f->usesAfterRelease, 0);
}

Client* makeTestEffect() { return createClient<TestEffect>(); }

// Hosts on several threads get and release the factory: a release that ends
// the cached factory races with calls that would hand it out again.
TEST(Threads, TheFactoryIsNeverHandedOutWhileItIsDestroyed) {
  std::vector<std::thread> hosts;
  for (int t = 0; t < 3; ++t)
    hosts.emplace_back([] {
      for (int i = 0; i < 1500; ++i) {
        IPluginFactory* factory = getPluginFactoryInternal(&makeTestEffect);
        EXPECT_EQ(factory->countClasses(), 1);
        factory->release();
      }
    });
  for (std::thread& h : hosts)
    h.join();
}

} // namespace
} // namespace quadrel::vst3::test
