// The engine's signal flow on real signals: latency, the dry path, the
// switches that must not touch the audio, reset and recovery from bad input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <utility>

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

// The engine's one width choice: the four-lane kernels (FFT passes,
// spectral analysis, codec, shifter) give the eight-lane bits, with every
// colour, the delay and the diffusion on. Without AVX2 both runs are four
// lanes and agree trivially.
TEST(ZorvaneVectors, FourLanesGiveTheEightLaneBits) {
  auto renderAt = [](bool wide) {
    quadrel::setDspWideVectors(wide);
    ClientPtr client = makeClient();
    for (const auto& [index, plain] : std::initializer_list<std::pair<int, double>>{
             {paramPitch, 7}, {paramFormant, -3}, {paramLRShift, 20}, {paramGame, 1}, {paramRate, 1},
             {paramTube, 1}, {paramDelay, 1}, {paramTime, 90}, {paramFeedback, -3}, {paramDiffusion, 60},
             {paramEQHigh, -6}})
      setPlain(*client, index, plain);
    client->resetFromHost(48000, 128, 2, 2);
    return render(*client, noise(48000, 21));
  };
  const Stereo narrow = renderAt(false);
  const Stereo wide = renderAt(true);
  quadrel::setDspWideVectors(true);
  EXPECT_TRUE(bitEqual(narrow, wide));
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

// A NaN or infinite input sample is silence on every path, the dry one
// included: the output is exactly that of the same input with those samples
// set to 0, so it is finite and never louder.
TEST(ZorvaneRobustness, NonFiniteInputIsSilence) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  const struct {
    const char* name;
    void (*configure)(ZorvaneClient&);
  } settings[] = {
      {"defaults", [](ZorvaneClient&) {}},
      {"disabled", [](ZorvaneClient& c) { setPlain(c, paramEnabled, 0); }},
      {"dry/wet, pitch, formant, colours",
       [](ZorvaneClient& c) {
         setPlain(c, paramWet, 40);
         setPlain(c, paramPitch, 3);
         setPlain(c, paramFormant, -4);
         setPlain(c, paramRate, 1);
         setPlain(c, paramGame, 1);
         setPlain(c, paramTube, 1);
       }},
      {"delay, diffusion, ping-pong",
       [](ZorvaneClient& c) {
         setPlain(c, paramWet, 70);
         setPlain(c, paramDelay, 1);
         setPlain(c, paramFeedback, -1);
         setPlain(c, paramTime, 40);
         setPlain(c, paramDiffusion, 80);
         setPlain(c, paramPingPong, 1);
       }},
  };
  const struct {
    const char* name;
    bool left, right;
    float value;
  } bad[] = {{"NaN left", true, false, nan}, {"+inf right", false, true, inf}, {"-inf both", true, true, -inf}};
  for (const auto& setting : settings)
    for (const auto& b : bad) {
      SCOPED_TRACE(std::string(setting.name) + ", " + b.name);
      Stereo zeroed = noise(48000, 2, 0.3f);
      Stereo broken = zeroed;
      for (int c = 0; c < 2; ++c) {
        if (!(c == 0 ? b.left : b.right))
          continue;
        for (size_t i = 12000; i < 12000 + 300; i += (i % 7) + 1) {
          broken.channel(c)[i] = b.value;
          zeroed.channel(c)[i] = 0.0f;
        }
      }
      auto renderIt = [&](const Stereo& in) {
        ClientPtr client = makeClient();
        setting.configure(*client);
        client->resetFromHost(48000, 512, 2, 2);
        return render(*client, in);
      };
      EXPECT_TRUE(bitEqual(renderIt(broken), renderIt(zeroed)));
    }
}

// The engine reads and writes only the channel pointers it was given. With
// two inputs and one output the left output is that of full stereo; with
// one input the second output repeats the first; without inputs it is quiet.
TEST(ZorvaneRobustness, ChannelCountsOtherThanStereo) {
  const Stereo in = noise(12000, 21, 0.3f);
  auto renderLayout = [&](int inputs, int outputs) {
    ClientPtr client = makeClient();
    setPlain(*client, paramPitch, 4);
    setPlain(*client, paramDelay, 1);
    setPlain(*client, paramDiffusion, 40);
    client->resetFromHost(48000, 256, inputs, outputs);
    Stereo source = in;
    Stereo out;
    out.left.assign(in.size(), 7.0f);
    out.right.assign(in.size(), 7.0f);
    quadrel::TimeInfo time;
    for (size_t done = 0; done < in.size(); done += 256) {
      const int n = int(std::min<size_t>(256, in.size() - done));
      // Heap arrays of exactly the announced length, so that a read past
      // them is caught by the address sanitizer.
      std::vector<float*> ins, outs;
      for (int c = 0; c < inputs; ++c)
        ins.push_back(source.channel(c).data() + done);
      for (int c = 0; c < outputs; ++c)
        outs.push_back(out.channel(c).data() + done);
      client->processAudioFromHost(inputs ? ins.data() : nullptr, outputs ? outs.data() : nullptr,
                                   n, time);
    }
    return out;
  };
  const Stereo stereo = renderLayout(2, 2);
  EXPECT_EQ(renderLayout(2, 1).left, stereo.left);
  const Stereo mono = renderLayout(1, 2);
  EXPECT_EQ(mono.right, mono.left);
  for (float v : renderLayout(0, 2).left)
    ASSERT_EQ(v, 0.0f);
  renderLayout(2, 0);
  renderLayout(0, 0);
}

// Adapters refuse such rates; a direct caller still gets an engine that runs
// (no abort in a ring allocation, no endless size search, no int(NaN)).
TEST(ZorvaneRobustness, UnusableSampleRatesAreHeldInRange) {
  const struct {
    double asked;
    float used;
  } cases[] = {{double(NAN), 44100.0f}, {-48000.0, 8000.0f}, {0.0, 8000.0f},
               {100.0, 8000.0f},        {1e10, 768000.0f},   {double(INFINITY), 44100.0f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.asked);
    ClientPtr client = makeClient();
    setPlain(*client, paramDelay, 1);
    setPlain(*client, paramDiffusion, 50);
    client->resetFromHost(c.asked, 128, 2, 2);
    EXPECT_EQ(client->sampleRate(), c.used);
    EXPECT_EQ(client->latency(), client->latencySamples(double(c.used)));
    EXPECT_EQ(client->latencySamples(c.asked), client->latency());
    for (float v : render(*client, noise(4096, 8)).left)
      ASSERT_TRUE(std::isfinite(v));
  }
}

// At the lowest rate the shortest delay ("Time" 40 ms less the latency) is
// below a chunk, so the read is clamped to the newest samples written; it
// must stay inside the line even right after a reset (the address sanitizer
// sees any overrun), also for chunks longer than the host path uses.
TEST(ZorvaneDelayLine, ShortestDelayAtTheLowestRateReadsInsideTheLine) {
  for (int maxFrames : {128, 512}) {
    SCOPED_TRACE(maxFrames);
    ClientPtr client = makeClient();
    setPlain(*client, paramDelay, 1);
    setPlain(*client, paramTime, 40);
    setPlain(*client, paramFeedback, -1);
    for (double pan : {0.0, 90.0}) {
      setPlain(*client, paramDelayPan, pan);
      client->reset(quadrel::kMinSampleRate, maxFrames, 2, 2);
      Stereo in = noise(size_t(maxFrames) * 40, 5, 0.4f);
      Stereo out = in;
      for (size_t done = 0; done < in.size(); done += size_t(maxFrames)) {
        const float* ins[2] = {in.left.data() + done, in.right.data() + done};
        float* outs[2] = {out.left.data() + done, out.right.data() + done};
        client->processAudio(ins, outs, maxFrames, quadrel::TimeInfo{});
      }
      for (float v : out.left)
        ASSERT_TRUE(std::isfinite(v));
    }
  }
}

void* refuseAllocation(void*, size_t) { return nullptr; }

TEST(ZorvaneDelayLine, FailedAllocationLeavesAnEmptyLineThatIsNeverTouched) {
  MirroredDelayLine line;
  ASSERT_TRUE(line.allocate(100));
  EXPECT_EQ(line.size, 128);
  EXPECT_FALSE(line.allocate(1000, &refuseAllocation));
  EXPECT_TRUE(line.empty());
  EXPECT_EQ(line.buffer, nullptr);

  // An engine whose lines are all empty still runs, with silence in place
  // of the dry signal and no repeats.
  ClientPtr client = makeClient();
  setPlain(*client, paramDelay, 1);
  setPlain(*client, paramWet, 50);
  client->resetFromHost(44100, 128, 2, 2);
  for (int c = 0; c < 2; ++c) {
    client->dryLine(c).allocate(10, &refuseAllocation);
    client->feedbackLine(c).allocate(10, &refuseAllocation);
  }
  const Stereo out = render(*client, noise(22050, 4));
  for (float v : out.left)
    ASSERT_TRUE(std::isfinite(v));
}

TEST(ZorvaneDelayLine, MirroredReadsNeverWrap) {
  MirroredDelayLine line;
  ASSERT_TRUE(line.allocate(7)); // size 8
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
