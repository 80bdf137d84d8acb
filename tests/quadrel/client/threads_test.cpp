/*
 * Stress-tests two client paths that another thread uses while the test thread changes shared
 * state. One path is parameter listeners added and removed while automation runs on a second
 * thread. The other is an editor destroyed while an audio thread keeps acquiring and releasing it.
 * GuardedListener and CountingGraphics count what they see with atomics and flags, and the tests
 * assert that no callback or use happened after removal or destruction. Random sleeps widen the
 * timing windows, and repeated rounds vary the interleavings.
 */
#include "quadrel/client/client.h"

#include "test_host.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace quadrel {
namespace {

using test::TestEffect;
using test::TestEffectConfig;
using test::TestHostCommand;

// A listener that must never be called once its owner has removed it.
class GuardedListener : public IParameterListener {
public:
  void onParameterChanged(Parameter*) override {
    // Any call seen after `attached` went false counts as a callback delivered after removal.
    if (!attached.load(std::memory_order_relaxed))
      callsWhileDetached.fetch_add(1);
    calls.fetch_add(1, std::memory_order_relaxed);
  }
  void onBeginParameterEdit(Parameter*) override {}
  void onEndParameterEdit(Parameter*) override {}
  void onBeginParameterHover(Parameter*) override {}
  void onEndParameterHover(Parameter*) override {}

  std::atomic<bool> attached{false};
  std::atomic<int> calls{0};
  std::atomic<int> callsWhileDetached{0};
};

TEST(ParameterListeners, EditorMayAttachAndDetachDuringAutomation) {
  TestHostCommand host;
  // The client is created directly and freed with destroyFree at the end rather than through
  // HeapPtr.
  TestEffect* effect = createClient<TestEffect>(TestEffectConfig{});
  effect->setHostCommand(&host);
  Parameter* level = effect->param(1);

  std::atomic<bool> stop{false};
  std::thread audio([&] {
    int i = 0;
    while (!stop.load(std::memory_order_relaxed))
      effect->setParameterFromHost(1, float(i++ % 100) / 100.0f);
  });

  constexpr int kListeners = 6;
  std::vector<GuardedListener> listeners(kListeners);
  for (int round = 0; round < 3000; ++round) {
    GuardedListener& l = listeners[size_t(round % kListeners)];
    if (!l.attached.load()) {
      // Set before addListener, so a callback arriving right after attach never counts as a fault.
      l.attached.store(true);
      level->addListener(&l);
    } else {
      level->removeListener(&l);
      l.attached.store(false); // from here on any call is a fault
    }
    // Brief pauses let the automation thread run many updates between batches of attach and
    // detach.
    if (round % 500 == 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  stop.store(true);
  audio.join();
  // Listeners still attached are removed before the effect is freed.
  for (GuardedListener& l : listeners) {
    if (l.attached.load())
      level->removeListener(&l);
    EXPECT_EQ(l.callsWhileDetached.load(), 0);
  }
  destroyFree(effect);
}

// An editor whose use by the audio thread is checked against its teardown.
class CountingGraphics : public IGraphics {
public:
  // The destructor blocks until the audio loop has seen editorGone and exited, so the loop stops
  // calling into the effect before destroyFree finishes.
  ~CountingGraphics() override {
    // Every audio-thread use must be over: the client took the flag first.
    destroyedWhileInUse = inUse;
    editorGone.store(true);
    while (!audioStopped.load())
      std::this_thread::yield();
  }
  void* openUI(void*, void*, IClient*, GraphicsBackend) override { return nullptr; }
  void closeUI() override {}
  void getGUISize(int* w, int* h) override { *w = *h = 0; }
  bool isResizeable() override { return false; }
  void getMaxSmallerValidSize(int*, int*) override {}
  void getNearestValidSize(int*, int*) override {}
  bool nativeWindowResize(int, int) override { return false; }

  // Plain fields on purpose: only the graphics-available flag orders them.
  bool inUse = false;
  long uses = 0;

  static inline bool destroyedWhileInUse = false;
  static inline std::atomic<bool> editorGone{false};
  static inline std::atomic<bool> audioStopped{false};
};

TEST(GraphicsAvailability, DestructionWaitsOutTheAudioThread) {
  for (int round = 0; round < 20; ++round) {
    // The static flags are shared across rounds and must be reset before each new effect is
    // created.
    CountingGraphics::destroyedWhileInUse = false;
    CountingGraphics::editorGone = false;
    CountingGraphics::audioStopped = false;
    TestEffectConfig config;
    config.info.hasGUI = true;
    config.makeGraphics = [] { return mallocNew<CountingGraphics>(); };
    TestHostCommand host;
    TestEffect* effect = createClient<TestEffect>(std::move(config));
    effect->setHostCommand(&host);
    // tryAcquireGraphics returns null until ensureGraphics has created the editor.
    EXPECT_EQ(effect->tryAcquireGraphics(), nullptr); // no editor yet

    std::atomic<long> skipped{0};
    std::atomic<bool> usedOnce{false};
    std::thread audio([&] {
      while (!CountingGraphics::editorGone.load()) {
        if (IGraphics* g = effect->tryAcquireGraphics()) {
          auto* editor = static_cast<CountingGraphics*>(g);
          editor->inUse = true;
          ++editor->uses;
          // Every 64th use sleeps 200 microseconds, which widens the window in which teardown can
          // meet an acquired editor.
          if (editor->uses % 64 == 0)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
          editor->inUse = false;
          effect->releaseGraphics();
          usedOnce.store(true);
        } else {
          // Counts acquires that found no editor available.
          skipped.fetch_add(1, std::memory_order_relaxed);
        }
      }
      CountingGraphics::audioStopped.store(true);
    });

    IGraphics* editor = effect->ensureGraphics();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(effect->ensureGraphics(), editor); // made once
    // Waits for at least one completed use, so destruction always races an active audio loop.
    while (!usedOnce.load())
      std::this_thread::yield();
    // The delay grows by 100 microseconds per round, so destruction lands at a different point of
    // the audio loop each time.
    std::this_thread::sleep_for(std::chrono::microseconds(round * 100));
    destroyFree(effect);
    audio.join();
    EXPECT_FALSE(CountingGraphics::destroyedWhileInUse) << round;
  }
}

} // namespace
} // namespace quadrel
