/*
 * Checks the early-reflection code through its public calls only. It first drives a three-stage
 * Schroeder all-pass with interpolated delays as single samples, measuring the magnitude response
 * by DFT of its impulse response, and the DC group delay of the delays alone when all gains are
 * zero. It then runs the stereo TesselEarlyReflections block over long noise for level and
 * oscillator phase, and with out-of-range spreads. Each object must get initialize before
 * nextSample or nextBuffer has any effect.
 */
#include "vantor/dsp/early.h"

#include <cmath>
#include <complex>
#include <gtest/gtest.h>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

namespace vantor {
namespace {

constexpr double pi = std::numbers::pi;

// |H| in dB at `count` frequencies from DC to Nyquist, by direct DFT.
std::vector<double> magnitudeDB(const std::vector<float>& h, int count) {
  std::vector<double> out;
  for (int k = 0; k < count; ++k) {
    // w runs from 0 at k = 0 to pi (Nyquist) at k = count - 1, so count must be at least 2; with
    // 241 points, k = 120 lands on pi/2.
    const double w = pi * k / (count - 1);
    const std::complex<double> step = std::polar(1.0, -w);
    std::complex<double> rot{1.0, 0.0}, sum{0.0, 0.0};
    for (size_t n = 0; n < h.size(); ++n) {
      sum += double(h[n]) * rot;
      rot *= step;
      // The twiddle is advanced by repeated multiplication, so rounding lets its length drift from
      // 1 over hundreds of thousands of steps; renormalising every 1024 samples keeps the drift
      // from showing up as a gain error.
      if ((n & 1023) == 1023)
        rot /= std::abs(rot);
    }
    out.push_back(20.0 * std::log10(std::abs(sum)));
  }
  return out;
}

TEST(SchroederAllpass, FlatMagnitudeWithFrozenModulation) {
  const float spread = 1.37f;
  const struct {
    float rate, modulation, g3, g2, g1;
  } cases[] = {
      {44100.0f, 0.0f, 0.0f, 0.33649f * 1.38f, 0.506268f * 1.38f}, // full "Diffusion"
      {48000.0f, 1.0f, 0.0f, 0.33649f * 0.35f, 0.506268f * 0.35f}, // modulation at its peak
      {48000.0f, -1.0f, 0.5f, 0.4f, 0.6f},
      {96000.0f, 0.3f, -0.3f, -0.5f, 0.7f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz, gains " << c.g3 << " " << c.g2 << " " << c.g1);
    SchroederAllpassInterpolatedDelayRecursive3 ap;
    // The delay capacity of 2 x 0.006924892 s must cover d3 at its largest: 0.00688 x 1.37 x
    // 1.006525 is about 0.00949 s.
    ap.initialize(c.rate, 2 * 0.006924892f);
    // The modulation value is fixed for the whole run, so the filter is time-invariant and its
    // response is a true all-pass.
    const float d3 = float((1.0 + 0.006525 * c.modulation) * double(0.00688f * spread));
    // 2^17 samples at 44.1 or 48 kHz and 2^18 at 96 kHz let the tail fall below 1e-7 before the
    // cut, so truncation does not ripple the measured magnitude.
    std::vector<float> h(size_t(1) << (c.rate > 50000.0f ? 18 : 17));
    for (size_t n = 0; n < h.size(); ++n)
      h[n] = ap.nextSample(n == 0 ? 1.0f : 0.0f, d3, 0.003968f * spread, 0.005232f * spread, c.g3, c.g2, c.g1);
    double tail = 0.0;
    for (size_t n = h.size() - 4096; n < h.size(); ++n)
      tail = std::max(tail, double(std::fabs(h[n])));
    ASSERT_LT(tail, 1e-7) << "impulse response not yet decayed";
    // 241 bins from DC to Nyquist, each within 0.01 dB of unity.
    const std::vector<double> db = magnitudeDB(h, 241);
    for (size_t k = 0; k < db.size(); ++k)
      EXPECT_NEAR(db[k], 0.0, 0.01) << "bin " << k;
  }
}

TEST(SchroederAllpass, ZeroGainsLeaveThreeFractionalDelaysInSeries) {
  const float rate = 48000.0f, delays[3] = {0.00688f * 1.37f, 0.003968f * 1.37f, 0.005232f * 1.37f};
  SchroederAllpassInterpolatedDelayRecursive3 ap;
  ap.initialize(rate, 2 * 0.006924892f);
  std::vector<float> h(1 << 16);
  for (size_t n = 0; n < h.size(); ++n)
    h[n] = ap.nextSample(n == 0 ? 1.0f : 0.0f, delays[0], delays[1], delays[2], 0.0f, 0.0f, 0.0f);
  // Each read is z^-(t+1) (h + z^-1) / (1 + h z^-1) with h = 1 - frac, whose
  // DC gain is 1 and DC group delay t + 1 + frac / (2 - frac): the centroid
  // of the impulse response.
  double expectedDelay = 0.0;
  for (float d : delays) {
    // o is the read offset in samples; for the first delay, 0.00688 x 1.37 x 48000 - 1 is about
    // 451.43, so t = 451, frac is about 0.43, and the stage adds about 452 + 0.43 / 1.57, or
    // 452.27 samples.
    const float o = d * rate - 1.0f;
    const double frac = double(o) - std::trunc(double(o));
    expectedDelay += std::trunc(double(o)) + 1.0 + frac / (2.0 - frac);
  }
  double sum = 0.0, moment = 0.0;
  // sum is the DC gain of the chain, and moment / sum is the centroid of the response, which
  // equals the DC group delay.
  for (size_t n = 0; n < h.size(); ++n) {
    sum += h[n];
    moment += double(n) * h[n];
  }
  EXPECT_NEAR(sum, 1.0, 1e-5);
  EXPECT_NEAR(moment / sum, expectedDelay, 1e-3);
  // Nothing may arrive before the summed delay, less a 10-sample margin for the interpolators'
  // spread; the samples there must be exactly zero.
  for (size_t n = 0; n < size_t(expectedDelay) - 10; ++n)
    ASSERT_EQ(h[n], 0.0f) << n;
}

TEST(TesselEarlyReflections, OscillatorAndLevelHoldOverLongRuns) {
  const float rate = 48000.0f;
  TesselEarlyReflections er;
  // 128 is the largest block the object processes in one piece.
  er.initialize(rate, 2.0f, 128);
  std::mt19937 rng(3);
  std::normal_distribution<float> noise(0.0f, 0.25f);
  std::vector<float> left(128), right(128);
  double inEnergy = 0.0, outEnergy[2] = {0.0, 0.0}, difference = 0.0;
  const int blocks = 8000; // about 21 s, 47 oscillator cycles
  for (int b = 0; b < blocks; ++b) {
    for (int i = 0; i < 128; ++i) {
      left[size_t(i)] = right[size_t(i)] = noise(rng);
      inEnergy += double(left[size_t(i)]) * left[size_t(i)];
    }
    // nextBuffer works in place on both channel arrays.
    er.nextBuffer(left.data(), right.data(), 128, 1.37f, 1.38f);
    for (int i = 0; i < 128; ++i) {
      outEnergy[0] += double(left[size_t(i)]) * left[size_t(i)];
      outEnergy[1] += double(right[size_t(i)]) * right[size_t(i)];
      difference += std::fabs(left[size_t(i)] - right[size_t(i)]);
    }
  }
  // A slowly modulated all-pass keeps the level.
  EXPECT_NEAR(10 * std::log10(outEnergy[0] / inEnergy), 0.0, 0.05);
  EXPECT_NEAR(10 * std::log10(outEnergy[1] / inEnergy), 0.0, 0.05);
  EXPECT_GT(difference, 1.0); // sine and cosine modulation differ

  // Recovering the per-sample angle from the float sine and cosine gives the step the oscillator
  // actually applies in float.
  const float w = float(2.0 * pi / rate) * TesselEarlyReflections::modulationHz;
  const double step = std::atan2(double(std::sin(w)), double(std::cos(w)));
  // The expected phase after 8000 x 128 = 1,024,000 samples is taken from a start at angle 0 and
  // wrapped into [-pi, pi].
  const double expected = std::remainder(step * 128.0 * blocks, 2 * pi);
  const double actual = std::atan2(double(er.oscillatorSin()), double(er.oscillatorCos()));
  // A 1e-3 rad limit after about a million rotations shows the phase does not accumulate error;
  // the next line checks the amplitude stays at 1.
  EXPECT_NEAR(std::remainder(actual - expected, 2 * pi), 0.0, 1e-3);
  EXPECT_NEAR(std::hypot(er.oscillatorCos(), er.oscillatorSin()), 1.0, 1e-6);
}

TEST(TesselEarlyReflections, DelaysOutsideTheRingAreHeldInside) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The spreads are huge, zero, negative and NaN; each must keep the delay reads inside the ring.
  for (float spread : {100.0f, 3.0f, 0.0f, -5.0f, nan}) {
    SCOPED_TRACE(spread);
    TesselEarlyReflections er;
    er.initialize(44100.0f, 2.0f, 64);
    // 300 frames against a maximum of 64 set in initialize forces nextBuffer to split the block.
    std::vector<float> left(300), right(300);
    for (int round = 0; round < 50; ++round) {
      for (size_t i = 0; i < left.size(); ++i)
        left[i] = right[i] = (i % 50 == 0) ? 1.0f : 0.0f;
      er.nextBuffer(left.data(), right.data(), 300, spread, 0.9f); // longer than maxFrames: in pieces
      for (size_t i = 0; i < left.size(); ++i)
        ASSERT_TRUE(std::isfinite(left[i]) && std::fabs(left[i]) < 50.0f) << i;
    }
  }
  // Before initialize, nothing happens.
  TesselEarlyReflections idle;
  float l = 0.5f, r = -0.5f;
  idle.nextBuffer(&l, &r, 1, 1.37f, 1.0f);
  EXPECT_EQ(l, 0.5f);
  EXPECT_EQ(r, -0.5f);
}

} // namespace
} // namespace vantor
