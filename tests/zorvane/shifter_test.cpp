// The pitch shifter on its own: geometry, the identity resampling, silence,
// the EQ bands as the spectrum snapshot sees them, a change of hop, and the
// input it reads.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "zorvane/pitchshift.h"

namespace zorvane {
namespace {

TEST(PitchShifterGeometry, SizesAtCommonRates) {
  const struct {
    float rate;
    int W, N, E, R, hop, B;
  } cases[] = {{44100, 2118, 8192, 766, 762, 254, 3715}, {48000, 2304, 16384, 834, 834, 278, 6826}};
  for (const auto& c : cases) {
    const PitchShifter::Geometry g = PitchShifter::computeGeometry(c.rate, PitchShifter::QualitySettings{});
    EXPECT_EQ(g.W, c.W);
    EXPECT_EQ(g.N, c.N);
    EXPECT_EQ(g.E, c.E);
    EXPECT_EQ(g.R, c.R);
    EXPECT_EQ(g.hop, c.hop);
    EXPECT_EQ(g.q, 3);
    EXPECT_EQ(g.B, c.B);
  }
  // The odd product 767.34 is made even downward.
  EXPECT_EQ(shifterSegmentLength(44100.0), 766);
}

TEST(PitchShifterResample, RatioOneIsTheIdentity) {
  PitchShifter shifter;
  shifter.initialize(44100.0f, 2, 128);
  const int B = shifter.geometry().B, half = shifter.geometry().N / 2;
  std::mt19937 rng(3);
  std::normal_distribution<float> n;
  std::vector<quadrel::Complex> X(size_t(half + 4));
  std::vector<quadrel::Complex> out(static_cast<size_t>(B));
  for (int k = 0; k <= half; ++k)
    X[size_t(k)] = {n(rng), n(rng)};
  std::vector<float> offsets(size_t(B), 99.0f), envelope(size_t(B), 1e-14f);
  shifter.resampleFrame(X.data(), 1.0f, 1.0f, envelope.data(), 1.0f, out.data(), offsets.data());
  for (int k = 0; k < B; ++k) {
    ASSERT_EQ(out[size_t(k)].re, X[size_t(k)].re) << k;
    ASSERT_EQ(out[size_t(k)].im, X[size_t(k)].im) << k;
    ASSERT_EQ(offsets[size_t(k)], 0.0f) << k;
  }
}

// A formant ratio of 1 / r keeps the envelope where it was: a bin is
// raised where the analysis envelope at its own frequency lies above the
// envelope it carries from k / r, and lowered where it lies below. Near 1
// the ratio changes the spectrum only a little.
TEST(PitchShifterResample, FormantsStayInPlaceAtTheInverseRatio) {
  PitchShifter shifter;
  shifter.initialize(44100.0f, 1, 128);
  const int B = shifter.geometry().B, half = shifter.geometry().N / 2;
  std::mt19937 rng(4);
  std::uniform_real_distribution<float> phase(0.0f, 6.2831853f);
  std::vector<quadrel::Complex> X(size_t(half + 4));
  for (int k = 0; k <= half; ++k) {
    const float a = phase(rng);
    X[size_t(k)] = {std::cos(a), std::sin(a)};
  }
  // One formant around bin 200 (1.08 kHz, full formant strength).
  std::vector<float> envelope(static_cast<size_t>(B));
  for (int k = 0; k < B; ++k)
    envelope[size_t(k)] = 1e-6f + std::exp(-std::pow((float(k) - 200.0f) / 25.0f, 2.0f));
  const float r = 1.5f;
  std::vector<float> offsets(static_cast<size_t>(B));
  auto magnitudes = [&](float c) {
    std::vector<quadrel::Complex> out(static_cast<size_t>(B));
    shifter.resampleFrame(X.data(), r, c, envelope.data(), 1.0f, out.data(), offsets.data());
    std::vector<float> m(static_cast<size_t>(B));
    for (int k = 0; k < B; ++k)
      m[size_t(k)] = std::hypot(out[size_t(k)].re, out[size_t(k)].im);
    return m;
  };
  const std::vector<float> follow = magnitudes(1.0f), stay = magnitudes(1.0f / r), near = magnitudes(1.0001f);
  EXPECT_GT(stay[200] / follow[200], 1.4f);  // the boost, near its cap of 3.6 dB
  EXPECT_LT(stay[300] / follow[300], 0.1f);  // the carried formant is cut
  EXPECT_NEAR(stay[2000] / follow[2000], 1.0f, 1e-3f); // flat envelope: no change
  for (int k = 0; k < B; ++k)
    ASSERT_NEAR(near[size_t(k)], follow[size_t(k)], 0.01f * follow[size_t(k)]) << k;
}

PitchShifter::VoiceInfo voice(float ratio, float low, float mid, float high);

// The eight-lane passes (where the processor has AVX2) give the four-lane
// results bit for bit, settled bins and peaks included: with the channels
// apart, and fully linked and shifted alike (they share their analysis).
TEST(PitchShifterVectors, EightLanesMatchFourLanes) {
  struct Case {
    float link, rightRatio, formantRatio;
  };
  for (const Case& setting : {Case{0.3f, 0.89f, 1.3f}, Case{1.0f, 1.26f, 1.0f}}) {
    std::vector<float> outputs[2][2];
    for (int wide = 0; wide < 2; ++wide) {
      quadrel::setDspWideVectors(wide == 1); // the spectral measures' width
      PitchShifter shifter;
      shifter.initialize(48000.0f, 2, 128);
      shifter.setWideVectors(wide == 1);
      std::mt19937 rng(12);
      std::normal_distribution<float> noise(0.0f, 0.05f);
      std::vector<float> left(128), right(128);
      const float* in[2] = {left.data(), right.data()};
      PitchShifter::VoiceInfo v = voice(1.26f, 0.0f, 0.0f, 0.0f);
      v.pitchRatioRight = setting.rightRatio;
      v.formantRatio = setting.formantRatio;
      for (int block = 0; block < 120; ++block) {
        for (int i = 0; i < 128; ++i) {
          const float t = float(block * 128 + i) / 48000.0f;
          // A chord with noise, and silence for a while (bins below the floor).
          const float gate = block >= 60 && block < 75 ? 0.0f : 1.0f;
          left[size_t(i)] = gate * (0.3f * std::sin(2.0f * 3.14159265f * 440.0f * t) + noise(rng));
          right[size_t(i)] = gate * (0.2f * std::sin(2.0f * 3.14159265f * 660.0f * t) + noise(rng));
        }
        shifter.nextBuffer(in, 128, &v, 1, setting.link, PitchShifter::QualitySettings{}, false, 0, 0, nullptr, 0,
                           20, 20000);
        for (int c = 0; c < 2; ++c)
          outputs[wide][c].insert(outputs[wide][c].end(), shifter.output(0, c), shifter.output(0, c) + 128);
      }
    }
    quadrel::setDspWideVectors(true);
    for (int c = 0; c < 2; ++c)
      EXPECT_EQ(outputs[0][c], outputs[1][c]) << "link " << setting.link << ", channel " << c;
  }
}

PitchShifter::VoiceInfo voice(float ratio, float low, float mid, float high) {
  PitchShifter::VoiceInfo v;
  v.slot = 0;
  v.pitchRatioLeft = v.pitchRatioRight = ratio;
  v.formantRatio = 1.0f;
  v.lowGainDB = low;
  v.midGainDB = mid;
  v.highGainDB = high;
  v.lowCrossHz = 200.0f;
  v.highCrossHz = 2000.0f;
  return v;
}

// Renders noise and returns the first spectrum snapshot taken after 0.2 s.
std::vector<float> snapshot(const PitchShifter::VoiceInfo& v) {
  PitchShifter shifter;
  shifter.initialize(44100.0f, 2, 128);
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(-0.5f, 0.5f);
  std::vector<float> left(128), right(128), spectrum(192, 0.0f);
  const float* in[2] = {left.data(), right.data()};
  PitchShifter::QualitySettings quality;
  quality.tonalEmphasis = 15.0f;
  quality.horizontalLevelDB = -24.2f;
  for (int block = 0;; ++block) {
    for (int i = 0; i < 128; ++i) {
      left[size_t(i)] = u(rng);
      right[size_t(i)] = u(rng);
    }
    const bool want = block * 128 > 8820;
    if (shifter.nextBuffer(in, 128, &v, 1, 1.0f, quality, want, 0, 0, spectrum.data(), 192, 20.0f, 20000.0f))
      return spectrum;
  }
}

TEST(PitchShifterEQ, BandsSplitAtTheCrossoverBins) {
  const std::vector<float> flat = snapshot(voice(1.0f, 0.0f, 0.0f, 0.0f));
  const std::vector<float> shaped = snapshot(voice(1.0f, -20.0f, 0.0f, 6.0f));
  // At 44.1 kHz, N = 8192: bins below 37 are low, 37 to 370 mid, above high.
  for (int k = 0; k < 192; ++k) {
    const float f = 20.0f + 19980.0f * float(k) / 191.0f;
    const int bin = int(8192.0f * f / 44100.0f);
    const float expected = bin < 37 ? -20.0f : (bin < 371 ? 0.0f : 6.0f);
    EXPECT_NEAR(shaped[size_t(k)] - flat[size_t(k)], expected, 0.01f) << "value " << k << " bin " << bin;
  }
}

// The noise floor follows the loudest bin of this frame and the previous
// one: the first silent frame after a loud one has every bin below it and
// takes random phasors throughout; silence in gives exact silence out.
TEST(PitchShifterSilence, FirstSilentFrameUsesOnlyRandomPhasors) {
  PitchShifter shifter;
  shifter.initialize(44100.0f, 1, 128);
  const int B = shifter.geometry().B;
  std::mt19937 rng(8);
  std::uniform_real_distribution<float> u(-0.5f, 0.5f);
  std::vector<float> block(128);
  const float* in[1] = {block.data()};
  const PitchShifter::VoiceInfo v = voice(1.5f, 0.0f, 0.0f, 0.0f);
  bool allRandom = false;
  for (int b = 0; b < 120; ++b) {
    for (float& x : block)
      x = b < 60 ? u(rng) : 0.0f;
    const uint32_t before = shifter.randomIndex();
    shifter.nextBuffer(in, 128, &v, 1, 1.0f, PitchShifter::QualitySettings{}, false, 0, 0, nullptr, 0, 20, 20000);
    if (shifter.randomIndex() - before >= uint32_t(B)) {
      allRandom = true;
      const quadrel::Complex* phasors = shifter.phasors(0, 0);
      const quadrel::Complex* table = shifter.randomPhasors();
      for (int k = 0; k < B; ++k) {
        const quadrel::Complex expected = table[(before + uint32_t(k)) & 511u];
        ASSERT_EQ(phasors[k].re, expected.re) << k;
        ASSERT_EQ(phasors[k].im, expected.im) << k;
      }
    }
    if (b >= 60 + (2118 + 766) / 128 + 2) {
      for (int i = 0; i < 128; ++i)
        ASSERT_EQ(shifter.output(0, 0)[i], 0.0f) << b;
    }
  }
  EXPECT_TRUE(allRandom);
}

// Every slot and channel advances its phasors by the hop since its own last
// frame: after the hop changes, the channels of a voice, and voices on
// different slots, fed the same, keep turning alike. The bins of the tone's
// lobe never take random phasors, so their phasors agree bit for bit; the
// outputs differ only by the random phases of bins below the noise floor.
TEST(PitchShifterHop, AChangeOfHopReachesEverySlotAndChannel) {
  struct Case {
    int channels, voices;
    float link;
  };
  for (const Case& c : {Case{2, 1, 1.0f}, Case{2, 1, 0.0f}, Case{1, 2, 1.0f}}) {
    SCOPED_TRACE(testing::Message() << c.channels << " channels, " << c.voices << " voices, link " << c.link);
    PitchShifter shifter;
    shifter.initialize(44100.0f, c.channels, 128);
    PitchShifter::QualitySettings quality;
    PitchShifter::VoiceInfo v[2] = {voice(1.5f, 0.0f, 0.0f, 0.0f), voice(1.5f, 0.0f, 0.0f, 0.0f)};
    v[1].slot = 1;
    // The two streams compared: two channels of slot 0, or channel 0 of
    // slots 0 and 1.
    const int otherSlot = c.voices == 2 ? 1 : 0, otherChannel = c.channels == 2 ? 1 : 0;
    std::vector<float> block(128);
    const float* in[2] = {block.data(), block.data()};
    const int hopBefore = shifter.geometry().hop;
    double difference = 0.0, level = 0.0;
    for (int b = 0; b < 200; ++b) {
      if (b == 60)
        quality.spanSeconds = 0.012f; // the same window and FFT, a shorter hop
      for (int i = 0; i < 128; ++i)
        block[size_t(i)] = 0.3f * std::sin(2.0f * 3.14159265f * 440.0f * float(b * 128 + i) / 44100.0f);
      shifter.nextBuffer(in, 128, v, c.voices, c.link, quality, false, 0, 0, nullptr, 0, 20, 20000);
      if (b < 100)
        continue;
      ASSERT_NE(shifter.geometry().hop, hopBefore);
      // 660 Hz out: bin 122.6 at N = 8192.
      for (int k = 118; k <= 127; ++k) {
        ASSERT_EQ(shifter.phasors(0, 0)[k].re, shifter.phasors(otherSlot, otherChannel)[k].re) << b << " " << k;
        ASSERT_EQ(shifter.phasors(0, 0)[k].im, shifter.phasors(otherSlot, otherChannel)[k].im) << b << " " << k;
      }
      for (int i = 0; i < 128; ++i) {
        const double x = shifter.output(0, 0)[i], y = shifter.output(otherSlot, otherChannel)[i];
        difference += (x - y) * (x - y);
        level += x * x;
      }
    }
    EXPECT_LT(difference, 1e-5 * level); // -50 dB: -55 dB here, +5 dB with one hop for all
  }
}

// The shifter reads its input as finite samples within +-inputLimit: a NaN
// or infinite sample as 0, a larger one as the limit (where the power
// spectra stay finite). So a stray sample, fed directly, is heard as that
// and nothing more: it never stays in the spectral envelope, which carries
// over from frame to frame, or in any other state.
TEST(PitchShifterInput, NonFiniteAndHugeSamplesAreReadWithinTheLimit) {
  const float inf = std::numeric_limits<float>::infinity();
  const float limit = PitchShifter::inputLimit;
  struct Case {
    float sample, readAs;
  };
  for (const Case& c : {Case{std::numeric_limits<float>::quiet_NaN(), 0.0f}, Case{inf, 0.0f}, Case{-inf, 0.0f},
                        Case{1e30f, limit}, Case{-1e30f, -limit}}) {
    SCOPED_TRACE(testing::Message() << "sample " << c.sample);
    std::vector<float> outputs[2];
    for (int run = 0; run < 2; ++run) {
      PitchShifter shifter;
      shifter.initialize(44100.0f, 2, 128);
      PitchShifter::VoiceInfo v = voice(1.26f, 0.0f, 0.0f, 0.0f);
      v.formantRatio = 0.8f; // the envelope is estimated and carried over
      std::mt19937 rng(21);
      std::uniform_real_distribution<float> u(-0.3f, 0.3f);
      std::vector<float> left(128), right(128);
      const float* in[2] = {left.data(), right.data()};
      for (int b = 0; b < 80; ++b) {
        for (int i = 0; i < 128; ++i) {
          left[size_t(i)] = u(rng);
          right[size_t(i)] = u(rng);
        }
        if (b == 10)
          left[57] = run == 0 ? c.sample : c.readAs;
        shifter.nextBuffer(in, 128, &v, 1, 0.5f, PitchShifter::QualitySettings{}, false, 0, 0, nullptr, 0, 20,
                           20000);
        for (int ch = 0; ch < 2; ++ch)
          outputs[run].insert(outputs[run].end(), shifter.output(0, ch), shifter.output(0, ch) + 128);
      }
    }
    for (float x : outputs[1])
      ASSERT_TRUE(std::isfinite(x));
    EXPECT_EQ(outputs[0], outputs[1]);
  }
}

} // namespace
} // namespace zorvane
