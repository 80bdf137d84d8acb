// The spectrum records: 40 a second while an editor exists, none without
// one; dB values with a -140 floor; signed stamps that the reader accepts.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>

#include "render_util.h"
#include "zorvane/gui.h"

namespace zorvane::test {
namespace {

TEST(ZorvaneFeedback, FortyRecordsASecondOnlyWithAnEditor) {
  for (double rate : {44100.0, 48000.0, 96000.0}) {
    SCOPED_TRACE(rate);
    ClientPtr client = makeClient();
    client->resetFromHost(rate, 512, 2, 2);
    render(*client, sine(size_t(rate), rate, 1000));
    EXPECT_EQ(client->feedbackRecordsSent(), 0);

    client->ensureGraphics();
    render(*client, sine(size_t(rate) * 5, rate, 1000));
    EXPECT_NEAR(double(client->feedbackRecordsSent()), 200.0, 2.0);
  }
}

TEST(ZorvaneFeedback, SpectrumValuesInDecibelsWithTheFloor) {
  ClientPtr client = makeClient();
  auto* gui = static_cast<ZorvaneGUI*>(client->ensureGraphics());
  client->resetFromHost(48000, 512, 2, 2);
  // A 1 kHz tone peaks in the record at the value nearest 1 kHz.
  render(*client, sine(48000, 48000, 1000.0));
  ASSERT_TRUE(gui->pollFeedback(1.0 / 60.0));
  const FeedbackData& r = gui->lastFeedback();
  EXPECT_EQ(r.sampleRate, 48000.0f);
  EXPECT_EQ(r.numChannels, 2);
  EXPECT_EQ(r.spectrumOn, 1);
  const float* v = r.spectrumDB;
  const int peak = int(std::max_element(v, v + 192) - v);
  EXPECT_NEAR(20.0 + 19980.0 * peak / 191.0, 1000.0, 19980.0 / 191.0);
  EXPECT_GT(v[peak], v[191] + 60.0f);
  for (int k = 0; k < 192; ++k)
    ASSERT_GE(v[k], -140.0f) << k;

  // After more than 0.1 s of silence every record is the floor.
  render(*client, Stereo{std::vector<float>(48000, 0.0f), std::vector<float>(48000, 0.0f)});
  gui->pollFeedback(10.0); // drops what came meanwhile
  render(*client, Stereo{std::vector<float>(4800, 0.0f), std::vector<float>(4800, 0.0f)});
  ASSERT_TRUE(gui->pollFeedback(0.0));
  for (float x : gui->lastFeedback().spectrumDB)
    ASSERT_EQ(x, -140.0f);
}

TEST(ZorvaneFeedback, StampsStartAtZeroAndTheReaderTakesEachOnce) {
  ClientPtr client = makeClient();
  auto* gui = static_cast<ZorvaneGUI*>(client->ensureGraphics());
  EXPECT_EQ(gui->lastFeedbackStamp(), -1);
  FeedbackData record;
  record.spectrumOn = 1;
  gui->sendFeedback(record);
  EXPECT_TRUE(gui->pollFeedback(0.0));
  EXPECT_EQ(gui->lastFeedback().stamp, 0);
  EXPECT_FALSE(gui->pollFeedback(0.0)); // the same record read again is ignored
  for (int i = 0; i < 20; ++i)
    gui->sendFeedback(record);
  EXPECT_TRUE(gui->pollFeedback(0.0));
  EXPECT_EQ(gui->lastFeedback().stamp, 5); // the 16 newest of stamps 0..20 are kept
  // A record with the spectrum off updates the stamp only.
  gui->pollFeedback(100.0); // drops everything queued
  record.spectrumOn = 0;
  gui->sendFeedback(record);
  EXPECT_FALSE(gui->pollFeedback(0.0));
  EXPECT_EQ(gui->lastFeedbackStamp(), 21);
}

// Without an X server there is no window: openUI says so with null, and
// the host's process goes on.
TEST(ZorvaneFeedback, EditorWithoutAnXServerMakesNoWindow) {
  unsetenv("DISPLAY");
  ClientPtr client = makeClient();
  quadrel::IGraphics* g = client->ensureGraphics();
  EXPECT_EQ(g->openUI(nullptr, nullptr, client.get(), quadrel::GraphicsBackend::x11), nullptr);
  EXPECT_TRUE(g->isResizeable());
  int w = 0, h = 0;
  g->getGUISize(&w, &h);
  EXPECT_EQ(w, 576);
  EXPECT_EQ(h, 414);
  g->closeUI();
}

// The editor's FIFO is written on the audio thread and read on the timer
// thread; neither side ever waits.
TEST(ZorvaneFeedback, AudioAndTimerThreadsShareTheFIFO) {
  ClientPtr client = makeClient();
  auto* gui = static_cast<ZorvaneGUI*>(client->ensureGraphics());
  client->resetFromHost(44100, 512, 2, 2);
  const Stereo in = noise(44100 * 2, 8);
  std::atomic<bool> done{false};
  int64_t accepted = 0;
  std::thread timer([&] {
    int64_t last = -1;
    while (!done.load()) {
      gui->pollFeedback(1.0 / 60.0);
      EXPECT_GE(gui->lastFeedbackStamp(), last);
      last = gui->lastFeedbackStamp();
      ++accepted;
      std::this_thread::yield();
    }
  });
  render(*client, in);
  done = true;
  timer.join();
  EXPECT_NEAR(double(client->feedbackRecordsSent()), 80.0, 2.0);
}

} // namespace
} // namespace zorvane::test
