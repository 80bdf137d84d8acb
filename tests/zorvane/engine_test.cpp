// The engine's signal flow on real signals: latency, the dry path, the
// switches that must not touch the audio, reset and recovery from bad input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

#include "render_util.h"

namespace zorvane::test {
namespace {

TEST(ZorvaneLatency, SharedByClientAndShifterAtEveryRate) {
  const struct {
    double rate;
    int latency;
  } cases[] = {{44100, 785}, {48000, 853}, {88200, 1553}, {96000, 1689}, {192000, 3359}};
  ClientPtr client = makeClient();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    EXPECT_EQ(client->latencySamples(c.rate), c.latency);
    client->resetFromHost(c.rate, 512, 2, 2);
    // The shifter's output lags by E - 1 and the codec stage by 20 more.
    EXPECT_EQ(client->shifter().geometry().E + 19, c.latency);
    EXPECT_EQ(client->latency(), c.latency);
  }
  EXPECT_EQ(client->maxFramesInProcess(), 128);
  EXPECT_EQ(client->tailSizeInSeconds(), std::numeric_limits<float>::infinity());
}

// "Enabled" off gives the input delayed by the latency, bit for bit from the
// first sample, whatever else is set.
TEST(ZorvaneDryPath, DisabledIsThePureLatencyDelay) {
  for (double rate : {44100.0, 48000.0}) {
    SCOPED_TRACE(rate);
    ClientPtr client = makeClient();
    setPlain(*client, paramEnabled, 0);
    setPlain(*client, paramPitch, 7);
    setPlain(*client, paramDelay, 1);
    setPlain(*client, paramGame, 1);
    setPlain(*client, paramTube, 1);
    setPlain(*client, paramRate, 1);
    setPlain(*client, paramDiffusion, 60);
    setPlain(*client, paramOutGain, 12);
    client->resetFromHost(rate, 300, 2, 2);
    const Stereo in = noise(size_t(rate), 7);
    const Stereo out = render(*client, in, 300);
    const size_t L = size_t(client->latency());
    for (int c = 0; c < 2; ++c)
      for (size_t i = 0; i < in.size(); ++i) {
        const float expected = i < L ? 0.0f : in.channel(c)[i - L];
        ASSERT_EQ(out.channel(c)[i], expected) << "channel " << c << " frame " << i;
      }
  }
}

// The dry component of a dry/wet mix is the same delay: with "Wet" 0 the
// output is the delayed input once the gains have settled.
TEST(ZorvaneDryPath, WetZeroKeepsTheDelayedInput) {
  ClientPtr client = makeClient();
  setPlain(*client, paramWet, 0);
  client->resetFromHost(48000, 128, 2, 2);
  const Stereo in = noise(24000, 3);
  const Stereo out = render(*client, in);
  const size_t L = size_t(client->latency());
  for (size_t i = L; i < in.size(); ++i)
    ASSERT_NEAR(out.left[i], in.left[i - L], 1e-6f) << i;
}

// Parameters that must leave the audio alone: "Quality" and "Time Div"
// always, the three EQ gains while "Spectrum" is off.
TEST(ZorvaneInvariance, SettingsThatDoNotReachTheAudio) {
  auto renderWith = [](auto configure) {
    ClientPtr client = makeClient();
    setPlain(*client, paramPitch, 5);
    setPlain(*client, paramSpectrum, 0);
    configure(*client);
    client->resetFromHost(44100, 512, 2, 2);
    return render(*client, noise(44100, 11));
  };
  const Stereo reference = renderWith([](ZorvaneClient&) {});
  EXPECT_TRUE(bitEqual(reference, renderWith([](ZorvaneClient& c) {
    setPlain(c, paramEQLow, -20);
    setPlain(c, paramEQMid, 10);
    setPlain(c, paramEQHigh, -7);
  })));
  EXPECT_TRUE(bitEqual(reference, renderWith([](ZorvaneClient& c) {
    setPlain(c, paramQuality, 2);
    setPlain(c, paramTimeDiv, 6);
  })));
  // And the EQ does reach the audio while the spectrum section is on.
  EXPECT_FALSE(bitEqual(reference, renderWith([](ZorvaneClient& c) {
    setPlain(c, paramSpectrum, 1);
    setPlain(c, paramEQHigh, -20);
  })));
}

// A reset forgets the audio before it, also when the block grows at the same
// rate (which needs larger buffers everywhere).
TEST(ZorvaneReset, LargerBlockAtTheSameRateStartsAfresh) {
  const Stereo in = noise(30000, 5);
  ClientPtr fresh = makeClient();
  setPlain(*fresh, paramPitch, -5);
  setPlain(*fresh, paramDelay, 1);
  fresh->resetFromHost(48000, 64, 2, 2);
  const Stereo expected = render(*fresh, in, 64);

  ClientPtr reused = makeClient();
  setPlain(*reused, paramPitch, -5);
  setPlain(*reused, paramDelay, 1);
  reused->resetFromHost(48000, 32, 2, 2);
  render(*reused, noise(20000, 9), 32); // history that the reset must drop
  reused->resetFromHost(48000, 64, 2, 2);
  const Stereo out = render(*reused, in, 64);
  // The gain smoothers rise from 0 after a later reset (by design), so
  // compare once they have settled. The different ramps may tip the phase
  // propagation of a few bins between near-equal keys, and a phase once
  // chosen carries on: a small lasting difference (below -55 dB across
  // seeds and pitches). Leaked history would be as loud as the signal.
  double error = 0.0, signal = 0.0;
  for (size_t i = 12000; i < in.size(); ++i) {
    const double d = double(out.left[i]) - double(expected.left[i]);
    error += d * d;
    signal += double(expected.left[i]) * double(expected.left[i]);
  }
  EXPECT_LT(10.0 * std::log10(error / signal), -40.0);
}

TEST(ZorvaneRobustness, NonFiniteInputDoesNotStick) {
  ClientPtr client = makeClient();
  setPlain(*client, paramPitch, 3);
  setPlain(*client, paramFormant, -4);
  setPlain(*client, paramDelay, 1);
  setPlain(*client, paramFeedback, -1);
  setPlain(*client, paramDiffusion, 80);
  setPlain(*client, paramRate, 1);
  setPlain(*client, paramTube, 1);
  client->resetFromHost(48000, 512, 2, 2);
  Stereo in = noise(48000 * 3, 2, 0.3f);
  for (size_t i = 48000; i < 48000 + 512; ++i) {
    in.left[i] = std::numeric_limits<float>::quiet_NaN();
    in.right[i] = i % 2 ? std::numeric_limits<float>::infinity() : -1e30f;
  }
  const Stereo out = render(*client, in);
  for (size_t i = 48000 * 2 + 512; i < in.size(); ++i)
    ASSERT_TRUE(std::isfinite(out.left[i]) && std::isfinite(out.right[i])) << i;
}

void* refuseAllocation(void*, size_t) { return nullptr; }

TEST(ZorvaneDelayLine, FailedAllocationLeavesAnEmptyLineThatIsNeverTouched) {
  MirroredDelayLine line;
  ASSERT_TRUE(line.resize(100));
  EXPECT_EQ(line.size, 128);
  EXPECT_FALSE(line.resize(1000, &refuseAllocation));
  EXPECT_TRUE(line.empty());
  EXPECT_EQ(line.buffer, nullptr);

  // An engine whose lines are all empty still runs, with silence in place
  // of the dry signal and no repeats.
  ClientPtr client = makeClient();
  setPlain(*client, paramDelay, 1);
  setPlain(*client, paramWet, 50);
  client->resetFromHost(44100, 128, 2, 2);
  for (int c = 0; c < 2; ++c) {
    client->dryLine(c).resize(10, &refuseAllocation);
    client->feedbackLine(c).resize(10, &refuseAllocation);
  }
  const Stereo out = render(*client, noise(22050, 4));
  for (float v : out.left)
    ASSERT_TRUE(std::isfinite(v));
}

TEST(ZorvaneDelayLine, MirroredReadsNeverWrap) {
  MirroredDelayLine line;
  ASSERT_TRUE(line.resize(7)); // size 8
  float data[20];
  for (int i = 0; i < 20; ++i)
    data[i] = float(i);
  line.write(data, 5);
  line.write(data + 5, 6); // 11 samples written: the last 8 are 3..10
  const float* p = line.at(line.writeIndex + 1 - 8);
  for (int j = 0; j < 8; ++j)
    EXPECT_EQ(p[j], float(3 + j));
}

} // namespace
} // namespace zorvane::test
