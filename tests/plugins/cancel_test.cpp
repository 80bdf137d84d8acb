// A host that ends its audio thread with pthread_cancel, as libjack does
// when a client closes: the built plug-ins, loaded as hosts load them (LV2
// through its descriptor, VST3 through its factory), run blocks on a thread
// of the test's own, which is cancelled at random moments, over and over.
// The test's process must live on (a cancellation that unwinds into the
// plug-in's statically linked runtime aborts it), each call must give the
// thread back with the cancel type and state it came with, and the instance
// must go on working afterwards.
#include "quadrel/vst3/abi.h"

#include "host_audio.h"
#include "lv2_host.h"
#include "vst3_module.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <random>
#include <thread>
#include <vector>

namespace {

constexpr int kParams = 25;
constexpr int kBlock = 256;
constexpr double kRate = 48000;
constexpr int kAsynchronousTrials = 150;
constexpr int kDeferredTrials = 30;

// The host's audio thread: one block after another until cancelled.
struct AudioThread {
  std::function<void()> block;
  int cancelType = PTHREAD_CANCEL_ASYNCHRONOUS;
  std::atomic<long> blocks{0};
  std::atomic<bool> inCall{false};
  std::atomic<int> settingsChanged{0};

  static void* main(void* self) {
    auto* t = static_cast<AudioThread*>(self);
    int ignored;
    pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, &ignored);
    pthread_setcanceltype(t->cancelType, &ignored);
    for (;;) {
      t->inCall.store(true, std::memory_order_relaxed);
      t->block();
      t->inCall.store(false, std::memory_order_relaxed);
      // Setting what it already is leaves the thread as it was, and tells
      // what the plug-in left.
      int state = -1, type = -1;
      pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, &state);
      pthread_setcanceltype(t->cancelType, &type);
      if (state != PTHREAD_CANCEL_ENABLE || type != t->cancelType)
        t->settingsChanged.fetch_add(1);
      t->blocks.fetch_add(1, std::memory_order_release);
      pthread_testcancel(); // a deferred host's cancellation point
    }
    return nullptr;
  }
};

struct Outcome {
  int cancelled = 0;      // threads that ended cancelled
  int endedInACall = 0;   // of which the cancellation acted before the call returned
  int settingsChanged = 0;
};

// Starts `trials` audio threads running `block`, and cancels each at a random
// moment once its first block is done.
Outcome cancelRepeatedly(const std::function<void()>& block, int cancelType, int trials,
                         std::mt19937& random) {
  Outcome outcome;
  // Up to about two blocks' worth of time: the moment falls anywhere in a
  // call, or between two.
  std::uniform_int_distribution<int> delayUs(0, int(2e6 * kBlock / kRate));
  for (int i = 0; i < trials; ++i) {
    AudioThread t;
    t.block = block;
    t.cancelType = cancelType;
    pthread_t thread;
    if (pthread_create(&thread, nullptr, &AudioThread::main, &t) != 0) {
      ADD_FAILURE() << "no thread";
      return outcome;
    }
    while (t.blocks.load(std::memory_order_acquire) < 1)
      std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::microseconds(delayUs(random)));
    pthread_cancel(thread);
    void* result = nullptr;
    pthread_join(thread, &result);
    outcome.cancelled += result == PTHREAD_CANCELED;
    outcome.endedInACall += t.inCall.load();
    outcome.settingsChanged += t.settingsChanged.load();
  }
  return outcome;
}

void expectSurvived(const char* format, const std::function<void()>& block,
                    const std::function<bool()>& stillWorks) {
  std::mt19937 random(20261215);
  const struct {
    const char* name;
    int type;
    int trials;
  } kinds[] = {{"asynchronous", PTHREAD_CANCEL_ASYNCHRONOUS, kAsynchronousTrials},
               {"deferred", PTHREAD_CANCEL_DEFERRED, kDeferredTrials}};
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.name);
    const Outcome o = cancelRepeatedly(block, kind.type, kind.trials, random);
    std::printf("%s, %s cancellation: %d of %d threads cancelled, %d inside a call\n", format,
                kind.name, o.cancelled, kind.trials, o.endedInACall);
    EXPECT_EQ(o.cancelled, kind.trials);
    EXPECT_EQ(o.settingsChanged, 0) << "a call left the thread's cancel type or state changed";
    // The thread spends nearly all its time in the plug-in: most
    // asynchronous cancellations must have arrived during a call, or this
    // test tried nothing.
    if (kind.type == PTHREAD_CANCEL_ASYNCHRONOUS) {
      EXPECT_GE(o.endedInACall, kind.trials / 2);
    }
  }
  EXPECT_TRUE(stillWorks()) << "the instance no longer processes after the cancellations";
}

bool finite(const std::vector<float>& samples) {
  for (float s : samples)
    if (!std::isfinite(s))
      return false;
  return true;
}

TEST(CancelledAudioThread, LV2RunSurvivesTheHostsCancellation) {
  void* library = dlopen(ZORVANE_LV2_MODULE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  using Descriptor = const LV2_Descriptor* (*)(uint32_t);
  auto descriptorAt = reinterpret_cast<Descriptor>(dlsym(library, "lv2_descriptor"));
  ASSERT_NE(descriptorAt, nullptr);
  const LV2_Descriptor* d = descriptorAt(0);
  ASSERT_NE(d, nullptr);
  quadrel::test::HostFeatures features(kBlock);
  {
    quadrel::test::Instance instance(d, kRate, features.get(), kParams, 2, 2, kBlock);
    ASSERT_NE(instance.handle, nullptr);
    for (float& p : instance.params)
      p = 0.5f;
    instance.params[0] = 1.0f; // Enabled
    d->activate(instance.handle);
    double phase = 0;
    auto block = [&] {
      zorvane::test::sine(instance.inputs[0].data(), kBlock, 220, kRate, phase);
      instance.inputs[1] = instance.inputs[0];
      for (int c = 0; c < 2; ++c) // hosts connect the audio ports before each run
        d->connect_port(instance.handle, uint32_t(kParams + 2 + c), instance.outputs[size_t(c)].data());
      instance.run(kBlock);
    };
    expectSurvived("LV2", block, [&] {
      for (int i = 0; i < 50; ++i)
        block();
      return finite(instance.outputs[0]) && finite(instance.outputs[1]);
    });
    d->deactivate(instance.handle);
  }
  dlclose(library);
}

TEST(CancelledAudioThread, VST3ProcessSurvivesTheHostsCancellation) {
  using namespace quadrel::vst3;
  void* library = dlopen(ZORVANE_VST3_MODULE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  zorvane::test::Vst3Module module;
  ASSERT_EQ(module.open(library), nullptr);
  void* object = nullptr;
  ASSERT_EQ(module.factory->createInstance(module.info.cid, IComponent::iid.bytes, &object),
            kResultOk);
  auto* component = static_cast<IComponent*>(object);
  IAudioProcessor* processor = nullptr;
  component->queryInterface(IAudioProcessor::iid.bytes, reinterpret_cast<void**>(&processor));
  ASSERT_NE(processor, nullptr);
  ASSERT_TRUE(zorvane::test::startStereo(component, processor, nullptr, kRate, kBlock));

  std::vector<float> in[2], out[2];
  for (int c = 0; c < 2; ++c) {
    in[c].assign(kBlock, 0.0f);
    out[c].assign(kBlock, 0.0f);
  }
  float* inputs[2] = {in[0].data(), in[1].data()};
  float* outputs[2] = {out[0].data(), out[1].data()};
  double phase = 0;
  std::atomic<int> refused{0};
  auto block = [&] {
    zorvane::test::sine(in[0].data(), kBlock, 220, kRate, phase);
    in[1] = in[0];
    if (zorvane::test::processStereo(processor, inputs, outputs, kBlock) != kResultOk)
      refused.fetch_add(1);
    // Queries some hosts make between blocks, on the same thread.
    (void)processor->getLatencySamples();
    (void)processor->getTailSamples();
  };
  expectSurvived("VST3", block, [&] {
    for (int i = 0; i < 50; ++i)
      block();
    return refused.load() == 0 && finite(out[0]) && finite(out[1]);
  });

  processor->setProcessing(0);
  component->setActive(0);
  component->terminate();
  processor->release();
  component->release();
  module.factory->release();
  module.exit();
  dlclose(library);
}

} // namespace
