/*
 * Tests the streaming STFT: the per-rate sizes, the window pair, reconstruction through an
 * identity callback, per-voice output slots, bins left to the callback, re-initialization and
 * running out of overlap-add records. process feeds a two-channel signal in random blocks of 1 to
 * 128 samples. It records the absolute input sample at which each frame completed and copies every
 * slot's output after each block. The tests then compare whole output streams with the input
 * delayed by E - 1 samples.
 */
#include "vantor/dsp/stft.h"

#include <cmath>
#include <gtest/gtest.h>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace vantor {
namespace {

using Stft = STFTProcessor<float>;

TEST(StftSizes, PerRateDerivedSizes) {
  const struct {
    float rate;
    StftSizes expected;
  } cases[] = {
      {44100.0f, {2118, 8192, 212, 766, 762, 3, 254, 3715}},
      {48000.0f, {2304, 16384, 230, 834, 834, 3, 278, 6826}},
      {96000.0f, {4608, 32768, 460, 1670, 1662, 3, 554, 6826}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    const StftSizes s = computeStftSizes(c.rate);
    EXPECT_EQ(s.W, c.expected.W);
    EXPECT_EQ(s.N, c.expected.N);
    EXPECT_EQ(s.hopMin, c.expected.hopMin);
    EXPECT_EQ(s.E, c.expected.E);
    EXPECT_EQ(s.R, c.expected.R);
    EXPECT_EQ(s.q, c.expected.q);
    EXPECT_EQ(s.hop, c.expected.hop);
    EXPECT_EQ(s.B, c.expected.B);
  }
  // Settings that would break the frame layout are held inside it.
  const StftSizes small = computeStftSizes(44100.0f, 3, 0.017278f, 0.1f);
  // Extreme extra arguments must still give N ≥ W, R ≤ E and R a multiple of 2q.
  EXPECT_GE(small.N, small.W);
  const StftSizes dense = computeStftSizes(44100.0f, 500, 0.017278f, 1.0f);
  EXPECT_LE(dense.R, dense.E);
  EXPECT_EQ(dense.R % (2 * dense.q), 0);
}

TEST(Stft, WindowProductIsAHannOfTheSpanEndingAtTheWindowEnd) {
  for (float rate : {44100.0f, 48000.0f}) {
    const StftSizes s = computeStftSizes(rate);
    Stft stft;
    stft.initialize(1, 64, s);
    stft.setWindowParameters(s.R, 0, s.q);
    const float* a = stft.analysisWindow();
    const float* w = stft.synthesisWindow();
    double energy = 0.0;
    // The analysis window alone must have unit energy.
    for (int i = 0; i < s.W; ++i)
      energy += double(a[i]) * a[i];
    EXPECT_NEAR(energy, 1.0, 1e-6);
    for (int i = 0; i < s.W; ++i) {
      // j counts from W - R: at 44.1 kHz, W = 2118 and R = 762, so the product must be zero for
      // the first 1356 samples and a Hann of length 762 over the rest.
      const int j = i - (s.W - s.R);
      const double hann = j < 0 ? 0.0 : 0.5 * (1 - std::cos(2 * std::numbers::pi * j / s.R));
      ASSERT_NEAR(double(a[i]) * w[i], hann, 1e-6) << rate << " " << i;
    }
    // The analysis window peaks where the two halves meet.
    EXPECT_EQ(std::max_element(a, a + s.W) - a, s.W - s.R / 2);
  }
}

struct StftRun {
  // Indexed slot × 2 + channel, so voice slot 5 lands in out[10] and out[11].
  std::vector<std::vector<float>> out; // [slot * 2 + c][sample]
  std::vector<int> frameSamples;       // input samples that completed a frame
};

// Runs a two-channel input through the STFT in blocks of varying size.
template <class Callback>
StftRun process(Stft& stft, const StftSizes& s, const std::vector<float> (&in)[2], const Stft::VoiceInfo* voices,
            int numVoices, Callback&& callback, uint32_t seed = 1) {
  const int total = int(in[0].size());
  StftRun run;
  // Every slot gets a zero-filled stream of full length, so slots no voice used can be checked for
  // silence.
  run.out.assign(2 * Stft::maxVoices, std::vector<float>(size_t(total)));
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> blockSize(1, 128);
  for (int pos = 0; pos < total;) {
    // The last block is clipped to the input that remains.
    const int n = std::min(blockSize(rng), total - pos);
    const float* inputs[2] = {in[0].data() + pos, in[1].data() + pos};
    stft.nextBuffer(inputs, voices, numVoices, n, 0, s.R, s.q, [&](Complex* const* spectra, int index) {
      // index is the sample within this block at which the frame completed; pos + index turns it
      // into an input sample position.
      EXPECT_TRUE(index >= 0 && index < n);
      run.frameSamples.push_back(pos + index);
      callback(spectra);
    });
    // Each slot's output is copied right after its block's call, before the next call.
    for (int slot = 0; slot < Stft::maxVoices; ++slot)
      for (int c = 0; c < 2; ++c)
        std::copy(stft.output(slot, c), stft.output(slot, c) + n, run.out[size_t(slot * 2 + c)].begin() + pos);
    pos += n;
  }
  return run;
}

TEST(Stft, IdentityCallbackDelaysByTheSegmentLengthWithUnitGain) {
  const struct {
    float rate;
    int latency;
  } cases[] = {{44100.0f, 765}, {48000.0f, 833}, {96000.0f, 1669}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    const StftSizes s = computeStftSizes(c.rate);
    // The latency is E - 1: 765 at 44.1 kHz, where E = 766.
    EXPECT_EQ(s.E - 1, c.latency);
    Stft stft;
    stft.initialize(2, 128, s);
    const int total = 3 * s.W + 4000;
    std::vector<float> in[2] = {std::vector<float>(size_t(total)), std::vector<float>(size_t(total))};
    // Impulses at every phase of the hop, after the first full window.
    std::vector<int> impulses;
    // Impulses start at W + R and are spaced R + 37 apart (799 at 44.1 kHz); channel 1 gets -0.5
    // five samples after each.
    for (int t = s.W + s.R; t + c.latency < total; t += s.R + 37)
      impulses.push_back(t);
    for (int t : impulses) {
      in[0][size_t(t)] = 1.0f;
      in[1][size_t(t + 5)] = -0.5f;
    }
    const Stft::VoiceInfo voice{0};
    const StftRun run = process(stft, s, in, &voice, 1, [](Complex* const*) {});
    // Only samples from W + R + latency on are compared, past the start-up.
    for (int n = s.W + s.R + c.latency; n < total; ++n) {
      ASSERT_NEAR(run.out[0][size_t(n)], in[0][size_t(n - c.latency)], 1e-5) << n;
      ASSERT_NEAR(run.out[1][size_t(n)], in[1][size_t(n - c.latency)], 1e-5) << n;
    }
    for (int t : impulses)
      EXPECT_NEAR(run.out[0][size_t(t + c.latency)], 1.0f, 1e-5) << t;
    // k starts at 2, so every stream from slot 1 on is checked; voice 0 uses only slot 0.
    for (size_t k = 2; k < run.out.size(); ++k)
      ASSERT_EQ(*std::max_element(run.out[k].begin(), run.out[k].end()), 0.0f) << "slot " << k / 2;
    // A frame completes every hop samples once the first window is full.
    ASSERT_FALSE(run.frameSamples.empty());
    // The first frame completes at sample W - 1, once W samples have arrived, and later ones every
    // hop samples: 254 apart at 44.1 kHz.
    EXPECT_EQ(run.frameSamples[0], s.W - 1);
    for (size_t f = 1; f < run.frameSamples.size(); ++f)
      ASSERT_EQ(run.frameSamples[f] - run.frameSamples[f - 1], s.hop);
  }
}

TEST(Stft, NoiseReconstructsBelowMinusHundredDecibels) {
  for (float rate : {44100.0f, 48000.0f}) {
    SCOPED_TRACE(rate);
    const StftSizes s = computeStftSizes(rate);
    Stft stft;
    stft.initialize(2, 128, s);
    const int total = int(rate);
    std::mt19937 rng(9);
    std::normal_distribution<float> noise(0.0f, 0.3f);
    std::vector<float> in[2];
    for (auto& ch : in)
      for (int i = 0; i < total; ++i)
        ch.push_back(noise(rng));
    // Voice slot 5 makes the output read from out[10] and out[11].
    const Stft::VoiceInfo voice{5};
    const StftRun run = process(stft, s, in, &voice, 1, [](Complex* const*) {}, 4);
    const int latency = s.E - 1;
    for (int c = 0; c < 2; ++c) {
      double signal = 0.0, error = 0.0;
      for (int n = s.W + s.R + latency; n < total; ++n) {
        const double x = in[c][size_t(n - latency)], y = run.out[size_t(5 * 2 + c)][size_t(n)];
        signal += x * x;
        error += (y - x) * (y - x);
      }
      // Below -100 dB means the error energy is less than 1e-10 of the signal energy.
      EXPECT_LT(10 * std::log10(error / signal), -100.0) << "channel " << c;
    }
  }
}

TEST(Stft, VoicesRewriteTheirOwnSpectraAndLandInTheirSlots) {
  const StftSizes s = computeStftSizes(44100.0f);
  Stft stft;
  stft.initialize(2, 128, s);
  const int total = 3 * s.W + 2000;
  std::mt19937 rng(2);
  std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
  std::vector<float> in[2];
  for (auto& ch : in)
    for (int i = 0; i < total; ++i)
      ch.push_back(dist(rng));
  // Voice 0 keeps channel 0 and silences channel 1; voice 1 halves both.
  // Both voices see the same fresh copy of the analysis in every frame,
  // with zeros above N/2.
  const Stft::VoiceInfo voices[2] = {{0}, {3}};
  const int half = s.N / 2;
  const StftRun run = process(stft, s, in, voices, 2, [&](Complex* const* spectra) {
    for (int c = 0; c < 2; ++c) {
      // Bins N/2 + 1 and N/2 + 2 must be zero in every spectrum.
      for (int k = half + 1; k < half + 3; ++k)
        ASSERT_TRUE(spectra[c][k].re == 0.0f && spectra[2 + c][k].re == 0.0f);
      // Both voices must start from the same analysis values.
      ASSERT_EQ(spectra[c][7].re, spectra[2 + c][7].re);
      // DC and bin N/2 must be purely real.
      ASSERT_EQ(spectra[c][0].im, 0.0f);
      ASSERT_EQ(spectra[c][half].im, 0.0f);
    }
    // The callback rewrites bins 0 through N/2 inclusive.
    for (int k = 0; k <= half; ++k) {
      spectra[1][k] = {0.0f, 0.0f};
      spectra[2][k] = {0.5f * spectra[2][k].re, 0.5f * spectra[2][k].im};
      spectra[3][k] = {0.5f * spectra[3][k].re, 0.5f * spectra[3][k].im};
    }
  });
  const int latency = s.E - 1;
  for (int n = s.W + s.R + latency; n < total; ++n) {
    ASSERT_NEAR(run.out[0][size_t(n)], in[0][size_t(n - latency)], 1e-5) << n;
    // The silenced channel must be exactly zero, not merely small.
    ASSERT_EQ(run.out[1][size_t(n)], 0.0f) << n;
    ASSERT_NEAR(run.out[6][size_t(n)], 0.5f * in[0][size_t(n - latency)], 1e-5) << n;
    ASSERT_NEAR(run.out[7][size_t(n)], 0.5f * in[1][size_t(n - latency)], 1e-5) << n;
  }
}

// A callback that writes the low bins itself gets only the bins above them
// copied, and the same output when it writes the analysis there.
TEST(Stft, OverwrittenBinsAreLeftToTheCallback) {
  const StftSizes s = computeStftSizes(44100.0f);
  const int total = 3 * s.W + 1000, bins = 300;
  std::mt19937 rng(6);
  std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
  std::vector<float> in[2];
  for (auto& ch : in)
    for (int i = 0; i < total; ++i)
      ch.push_back(dist(rng));
  const Stft::VoiceInfo voice{2};
  Stft copying, writing;
  copying.initialize(2, 128, s);
  writing.initialize(2, 128, s);
  // With 300 overwritten bins the callback below writes bins 0 to 299 itself, copying them from
  // analysisSpectrum.
  writing.setOverwrittenBins(bins);
  const StftRun expected = process(copying, s, in, &voice, 1, [](Complex* const*) {});
  const StftRun run = process(writing, s, in, &voice, 1, [&](Complex* const* spectra) {
    for (int c = 0; c < 2; ++c) {
      const Complex* analysis = writing.analysisSpectrum(c);
      // Bins 300 and N/2 must already hold the analysis when the callback runs.
      ASSERT_EQ(spectra[c][bins].re, analysis[bins].re);
      ASSERT_EQ(spectra[c][s.N / 2].re, analysis[s.N / 2].re);
      std::copy(analysis, analysis + bins, spectra[c]);
    }
  });
  // Every slot stream of both runs must match exactly.
  EXPECT_EQ(run.out, expected.out);
}

TEST(Stft, ReinitializeStartsFromSilence) {
  const StftSizes s = computeStftSizes(44100.0f);
  Stft stft;
  stft.initialize(1, 128, s);
  std::vector<float> loud(128, 0.7f);
  const float* in = loud.data();
  const Stft::VoiceInfo voice{0};
  // 100 blocks of a constant 0.7 leave overlap-add records live.
  for (int b = 0; b < 100; ++b)
    stft.nextBuffer(&in, &voice, 1, 128, 0, s.R, s.q, [](Complex* const*, int) {});
  EXPECT_GT(stft.reconstruction(0).liveRecords(), 0);
  // Re-initializing with the same arguments must discard them: 40 silent blocks (5120 samples)
  // must be exactly zero from the first sample.
  stft.initialize(1, 128, s);
  std::vector<float> silence(128, 0.0f);
  in = silence.data();
  for (int b = 0; b < 40; ++b) {
    stft.nextBuffer(&in, &voice, 1, 128, 0, s.R, s.q, [](Complex* const*, int) {});
    for (int i = 0; i < 128; ++i)
      ASSERT_EQ(stft.output(0, 0)[i], 0.0f) << b << ":" << i;
  }
}

// Sixteen voices in one slot at the shortest hop need far more overlap-add
// records than the slot holds. The processor goes on: it says so once, the
// slot is silent in each block that dropped a frame, and it sounds again
// once one voice is left.
TEST(Stft, SlotOutOfRecordsIsSilentAndReportedOnce) {
  const StftSizes s = computeStftSizes(44100.0f);
  Stft stft;
  stft.initialize(1, 128, s);
  std::vector<float> tone(128);
  for (int i = 0; i < 128; ++i)
    tone[size_t(i)] = 0.5f * float(std::sin(0.2 * i));
  const float* in = tone.data();
  // All sixteen voices are value-initialized to slot 0.
  Stft::VoiceInfo crowded[Stft::maxVoices] = {};
  // The shortest hop, hopMin (212 at 44.1 kHz), with q = 6.
  const int R = s.hopMin, q = 6;
  ::testing::internal::CaptureStderr();
  int silentBlocks = 0;
  for (int b = 0; b < 200; ++b) {
    // A block counts as dropping a frame only if droppedFrames rose during it.
    const int64_t before = stft.droppedFrames();
    stft.nextBuffer(&in, crowded, Stft::maxVoices, 128, 0, R, q, [](Complex* const*, int) {});
    if (stft.droppedFrames() == before)
      continue;
    ++silentBlocks;
    for (int i = 0; i < 128; ++i)
      ASSERT_EQ(stft.output(0, 0)[i], 0.0f) << b << ":" << i;
  }
  const std::string report = ::testing::internal::GetCapturedStderr();
  EXPECT_GT(silentBlocks, 100);
  EXPECT_NE(report.find("overlapAddRecordFree"), std::string::npos) << report;
  // find and rfind agreeing means the message appears exactly once.
  EXPECT_EQ(report.find("overlapAddRecordFree"), report.rfind("overlapAddRecordFree")) << report;

  float loudest = 0.0f;
  for (int b = 0; b < 100; ++b) {
    const int64_t before = stft.droppedFrames();
    // With one voice and the default R and q, the first 21 blocks are allowed to drain; after that
    // no frames may drop and the 0.5-amplitude tone must come out above 0.4.
    stft.nextBuffer(&in, crowded, 1, 128, 0, s.R, s.q, [](Complex* const*, int) {});
    if (b > 20) {
      EXPECT_EQ(stft.droppedFrames(), before);
      for (int i = 0; i < 128; ++i)
        loudest = std::max(loudest, std::fabs(stft.output(0, 0)[i]));
    }
  }
  EXPECT_GT(loudest, 0.4f);
}

} // namespace
} // namespace vantor
