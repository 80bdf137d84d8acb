// The host's automation and processAudio allocate nothing and take no lock
// over a long render that moves every parameter and turns "Diffusion" off
// and on again many times (the diffusion then starts afresh in the storage
// reset sized).
#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include "support/heap_counter.h"
#include "render_util.h"
#include "zorvane/gui.h"

namespace zorvane::test {
namespace {

struct RunCounts {
  int64_t heap = 0;
  int64_t locks = 0;
  int diffusionReturns = 0;
};

RunCounts renderMovingEveryParameter(ZorvaneClient& client, int blocks) {
  std::mt19937 rng(1234);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const Stereo in = noise(size_t(blocks) * 128, 99, 0.4f);
  Stereo out = in;
  RunCounts counts;
  bool diffusionOff = false;
  quadrel::TimeInfo time;
  for (int b = 0; b < blocks; ++b) {
    // The host's automation arrives on the audio thread too: counted.
    HeapCallCounter counter;
    for (int i = 0; i < client.numParameters(); ++i)
      if (unit(rng) < 0.2)
        client.param(i)->setFromHost(unit(rng));
    if (unit(rng) < 0.05)
      client.param(paramDiffusion)->setFromHost(0.0);
    const bool off = client.param(paramDiffusion)->getNormalized() == 0.0;
    const bool returning = diffusionOff && !off;
    diffusionOff = off;
    float* ins[2] = {const_cast<float*>(in.left.data()) + b * 128, const_cast<float*>(in.right.data()) + b * 128};
    float* outs[2] = {out.left.data() + b * 128, out.right.data() + b * 128};
    client.processAudioFromHost(ins, outs, 128, time);
    counts.heap += counter.heapCalls();
    counts.locks += counter.lockCalls();
    counts.diffusionReturns += returning;
    time.timeInSamples += 128;
  }
  recordDigest(out);
  return counts;
}

TEST(ZorvaneRealtime, NoAllocationOrLockWhileProcessing) {
  ZORVANE_REQUIRE_HEAP_COUNTER();
  ClientPtr client = makeClient();
  client->resetFromHost(48000, 128, 2, 2);
  const RunCounts counts = renderMovingEveryParameter(*client, 48000 * 20 / 128);
  std::printf("audio thread: %lld heap calls, %lld locks over %d returns of \"Diffusion\" from zero\n",
              static_cast<long long>(counts.heap), static_cast<long long>(counts.locks), counts.diffusionReturns);
  EXPECT_EQ(counts.heap, 0);
  EXPECT_EQ(counts.locks, 0);
  EXPECT_GT(counts.diffusionReturns, 20);
}

// With an editor its widgets hear of the automation and the engine sends
// spectrum records, still without a lock or an allocation: the widgets'
// bindings only flag themselves, and the feedback FIFO's lock is only ever
// tried, as one atomic exchange. (The editor in a real window, through a
// real adapter: tests/plugins/host_safety_test.cpp.)
TEST(ZorvaneRealtime, WithAnEditorStillNoAllocationOrLock) {
  ZORVANE_REQUIRE_HEAP_COUNTER();
  ClientPtr client = makeClient();
  client->ensureGraphics();
  client->resetFromHost(44100, 128, 2, 2);
  const int64_t before = client->feedbackRecordsSent();
  const RunCounts counts = renderMovingEveryParameter(*client, 44100 * 5 / 128);
  EXPECT_EQ(counts.heap, 0);
  EXPECT_EQ(counts.locks, 0);
  EXPECT_GT(client->feedbackRecordsSent() - before, 150);
}

} // namespace
} // namespace zorvane::test
