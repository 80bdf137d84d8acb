/*
 * Checks the spectral helpers against library functions and double-precision formulas: the
 * vectorized atan2, the constant per-bin tables, the centre-of-gravity cost, the transientness
 * weights, the spectral envelope and the peak-offset refinement. Tables builds every per-bin table
 * for one size so each test can read them by bin. Several tests compare a batched or split form
 * bit for bit with the plain single-array call: two channels at once, the cost computed in parts,
 * and the cost computed beside the smoothing. The wide-vector setting of quadrel is toggled so
 * both code widths are covered.
 */
#include "vantor/dsp/simd_atan2.h"
#include "vantor/dsp/spectral.h"

#include "quadrel/core/helpers.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

namespace vantor {
namespace {

constexpr float pif = std::numbers::pi_v<float>;

TEST(SimdAtan2, MatchesTheLibraryIncludingSignedZerosAndShortGroups) {
  // The first five inputs are the axis and signed-zero cases checked exactly below; the later
  // hand-picked ones probe huge and tiny ratios of im to re.
  std::vector<Complex> in = {{0, 1},  {-1, 0}, {-1, -0.0f}, {0, 0},     {-0.0f, 0}, {1, 0},    {0, -1},
                             {3, 3},  {-3, 3}, {-3, -3},    {3, -3},    {1e-30f, 1e30f}, {-2, 1e-7f}, {5, -1e-9f}};
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> dist(-10.0f, 10.0f);
  // 14 hand-picked plus 189 random inputs make 203 = 25 × 8 + 3, so a final partial group of three
  // is processed too.
  while (in.size() < 203) // 25 groups of eight and a short one of three
    in.push_back({dist(rng), dist(rng)});
  // One extra slot is preset to 42 so that a write past n shows up at the end.
  std::vector<float> out(in.size() + 1, 42.0f);
  atan2_manual_1(in.data(), int(in.size()), out.data());
  EXPECT_EQ(out[0], 1.5707963705062866f);
  EXPECT_EQ(out[1], 3.1415927410125732f);
  // (-1, -0) must give -pi and (-0, 0) must give +pi, so the signs of both zero parts are
  // honoured, not just the sign of im.
  EXPECT_EQ(out[2], -3.1415927410125732f);
  EXPECT_EQ(out[3], 0.0f);
  EXPECT_EQ(out[4], pif);
  for (size_t i = 0; i < in.size(); ++i)
    EXPECT_NEAR(out[i], std::atan2(double(in[i].im), double(in[i].re)), 2.5e-6) << i;
  EXPECT_EQ(out[in.size()], 42.0f); // nothing written past n
}

TEST(SimdAtan2, PolynomialStaysWithinTwoMicroradiansOnTheUnitInterval) {
  const int n = 1 << 16;
  std::vector<Complex> in(n);
  for (int i = 0; i < n; ++i)
    in[size_t(i)] = {1.0f, -1.0f + 2.0f * float(i) / float(n - 1)};
  std::vector<float> out(n);
  atan2_manual_1(in.data(), n, out.data());
  double worst = 0.0;
  for (int i = 0; i < n; ++i)
    worst = std::max(worst, std::fabs(double(out[size_t(i)]) - std::atan(double(in[size_t(i)].im))));
  EXPECT_LT(worst, 2e-6 + 6e-8); // polynomial error plus the final rounding
}

// Owns one vector per per-bin table, all of length bins. note is passed to both calls; the
// estimation tables are built second, after computeConstantTables has run.
struct Tables {
  int B;
  std::vector<float> horizontal, propagation, coherence, transient, costSmoothing, seed, note, formant, neighbour,
      envelopeSmoothing;
  Tables(int N, int bins, float rate, int hop)
      : B(bins), horizontal(size_t(bins)), propagation(size_t(bins)), coherence(size_t(bins)),
        transient(size_t(bins)), costSmoothing(size_t(bins)), seed(size_t(bins)), note(size_t(bins)),
        formant(size_t(bins)), neighbour(size_t(bins)), envelopeSmoothing(size_t(bins)) {
    computeConstantTables(horizontal.data(), propagation.data(), coherence.data(), transient.data(),
                          costSmoothing.data(), seed.data(), note.data(), N, B, rate, hop);
    computeConstantTablesForEstimation(formant.data(), neighbour.data(), envelopeSmoothing.data(), note.data(), B);
  }
};

TEST(SpectralTables, EdgeValuesAndAnchorContinuity) {
  // N = 8192, B = 3715 and hop = 254 are the 44.1 kHz sizes checked in the STFT tests.
  const Tables t(8192, 3715, 44100.0f, 254);
  EXPECT_NEAR(t.note[0], -116.1f, 0.05f);
  EXPECT_EQ(t.propagation[0], 0.963888f);
  EXPECT_EQ(t.costSmoothing[0], 0.1f);
  EXPECT_EQ(t.neighbour[0], 1.0f);
  EXPECT_EQ(t.envelopeSmoothing[0], 1.0f);
  // 440 Hz sits at bin 81.7: notes around 69.
  EXPECT_NEAR(t.note[82], 69.0f + 12.0f * std::log2(82.0f / 81.7279f), 1e-3f);

  // formant must stay in [0, 1], be exactly 0 at notes of 110 and above and exactly 1 for notes 27
  // to 100; every other table must be finite and positive.
  for (int k = 0; k < t.B; ++k) {
    SCOPED_TRACE(k);
    ASSERT_TRUE(t.formant[size_t(k)] >= 0.0f && t.formant[size_t(k)] <= 1.0f);
    if (t.note[size_t(k)] >= 110.0f) {
      ASSERT_EQ(t.formant[size_t(k)], 0.0f);
    }
    if (t.note[size_t(k)] >= 27.0f && t.note[size_t(k)] <= 100.0f) {
      ASSERT_EQ(t.formant[size_t(k)], 1.0f);
    }
    for (float v : {t.horizontal[size_t(k)], t.propagation[size_t(k)], t.coherence[size_t(k)],
                    t.transient[size_t(k)], t.costSmoothing[size_t(k)], t.seed[size_t(k)], t.neighbour[size_t(k)],
                    t.envelopeSmoothing[size_t(k)]})
      ASSERT_TRUE(std::isfinite(v) && v > 0.0f);
  }

  // The geometric segments meet at their shared anchors.
  const float tauBase[3] = {3.4928f, 0.2917f, 0.2762f}, tauRatio[3] = {0.08351466f, 0.9468632f, 0.27154237f};
  const float ampBase[3] = {0.06186912f, 0.055488f, 0.04882944f}, ampRatio[3] = {0.896861f, 0.88f, 1.125f};
  const float cohBase[3] = {1.6929758f, 0.71030205f, 2.982645f}, cohRatio[3] = {0.41955832f, 4.199122f, 0.8223483f};
  // Each segment's base times its ratio gives the next base: 0.2917 × 0.9468632 ≈ 0.2762, and
  // 0.2762 × 0.27154237 ≈ 0.0750, the value expected at note 130.
  const float below51 = std::nextafter(51.0f, 0.0f);
  // Exactly at 51 the second segment starts; just below it the first segment, evaluated at its
  // end, must land on the same anchor within float rounding.
  EXPECT_NEAR(mapQuadconstLog(51.0f, tauBase, tauRatio), 0.2917f, 1e-7f);
  EXPECT_NEAR(mapQuadconstLog(below51, tauBase, tauRatio), 0.2917f, 2e-5f);
  EXPECT_NEAR(mapQuadconstLog(below51, ampBase, ampRatio), 0.055488f, 2e-6f);
  EXPECT_NEAR(mapQuadconstLog(below51, cohBase, cohRatio), 0.71030205f, 2e-5f);
  EXPECT_NEAR(mapQuadconstLog(std::nextafter(90.0f, 0.0f), tauBase, tauRatio), 0.2762f, 2e-5f);
  EXPECT_NEAR(mapQuadconstLog(130.0f, tauBase, tauRatio), 0.075f, 1e-4f);

  // Each note maps to its anchor times the scale 0.5; halfway between notes 51 and 70 (60.5) the
  // value is the geometric mean of anchors 4 and 8, 4√2 ≈ 5.657.
  const float anchors[7] = {1, 2, 4, 8, 16, 32, 64};
  const float notes[7] = {11.5f, 30.5f, 51, 70, 90, 110, 130};
  for (int i = 0; i < 7; ++i)
    EXPECT_NEAR(mapSepticonstLog(notes[i], anchors, 0.5f), 0.5f * anchors[i], 1e-5f * anchors[i]) << notes[i];
  EXPECT_NEAR(mapSepticonstLog(60.5f, anchors, 1.0f), 4.0f * std::sqrt(2.0f), 1e-5f); // halfway: geometric mean

  // Nothing is written for an empty table.
  float sentinel = 7.0f;
  // With B = 0 and every pointer aliasing one sentinel, any write to any table would change its
  // value of 7.
  computeConstantTables(&sentinel, &sentinel, &sentinel, &sentinel, &sentinel, &sentinel, &sentinel, 8192, 0,
                        44100.0f, 254);
  computeConstantTablesForEstimation(&sentinel, &sentinel, &sentinel, &sentinel, 0);
  EXPECT_EQ(sentinel, 7.0f);
}

// The cost formula spelled out in double precision with the library atan2,
// with the tolerance that an angle error of 3e-6 radian allows.
struct ReferenceCost {
  // tolerance starts at 1e-6 for every bin; each interior bin adds how far a 3e-6 radian angle
  // error moves the quartic, 4 × 18.83 × |u|³ × |c / d| × 3e-6, plus 1e-5 of the cost itself.
  std::vector<double> cost, tolerance;
};

ReferenceCost referenceCost(const std::vector<Complex>& X, int N, int R, int W) {
  const int B = int(X.size());
  ReferenceCost ref{std::vector<double>(size_t(B)), std::vector<double>(size_t(B), 1e-6)};
  std::vector<double>& cost = ref.cost;
  // For N = 8192 and W = 2118, c ≈ -0.0980; with R = 762, dNeg ≈ (0.3598 × 0.00231 - 0.01743) ×
  // 0.628 ≈ -0.0104, so u is positive whichever divisor is chosen.
  const double c = -double(N) / (4 * std::numbers::pi * std::numbers::pi * W);
  const double dNeg = (double(R) / W * 0.00462 * 0.5 - 0.01743) * 0.628;
  for (int k = 1; k + 1 < B; ++k) {
    const std::complex<double> l(X[size_t(k - 1)].re, X[size_t(k - 1)].im), r(X[size_t(k + 1)].re, X[size_t(k + 1)].im);
    // A zero left neighbour gives angle 0, so u = 0 and the cost is exactly -0.32501656, which the
    // test checks at B/2 + 1.
    const double angle = l == 0.0 ? 0.0 : std::arg(r / l);
    const double v = angle * c, d = v >= 0 ? 0.011932 : dNeg, u = v / d;
    cost[size_t(k)] = 18.832676 * std::pow(u, 4) - 0.32501656;
    ref.tolerance[size_t(k)] += 4 * 18.832676 * std::pow(std::fabs(u), 3) * std::fabs(c / d) * 3e-6 +
                                1e-5 * std::fabs(cost[size_t(k)]);
  }
  // The two end bins have no pair of neighbours and take the fixed values 0 and 0.405.
  cost[0] = 0.0;
  cost[size_t(B - 1)] = 0.405;
  return ref;
}

TEST(COGCost, MatchesTheFormulaAndItsEdgeCases) {
  std::mt19937 rng(5);
  std::normal_distribution<float> dist(0.0f, 1.0f);
  // 3 is the smallest size with an interior bin; 3715 is the 44.1 kHz table size.
  for (int B : {3, 8, 10, 37, 3715}) {
    SCOPED_TRACE(B);
    std::vector<Complex> X(static_cast<size_t>(B));
    for (Complex& x : X)
      x = {dist(rng), dist(rng)};
    X[size_t(B / 2)] = {0.0f, 0.0f}; // its right neighbour reads angle 0
    // The slot at index B is preset to 123 to catch a write past the end.
    std::vector<float> cost(size_t(B) + 1, 123.0f);
    computeCOGCost(cost.data(), B, 8192, 762, 2118, X.data());
    const ReferenceCost ref = referenceCost(X, 8192, 762, 2118);
    for (int k = 0; k < B; ++k)
      ASSERT_NEAR(cost[size_t(k)], ref.cost[size_t(k)], ref.tolerance[size_t(k)]) << k;
    // Skipped when B/2 + 1 is the top end bin, as for B = 3, where it holds 0.405 instead.
    if (B / 2 + 1 < B - 1) {
      EXPECT_EQ(cost[size_t(B / 2 + 1)], -0.32501656f);
    }
    EXPECT_EQ(cost[size_t(B)], 123.0f);
  }
  // With B = 2 there are only the two end bins; B = 1 gives its single bin the top value 0.405; B
  // = 0 must write nothing.
  std::vector<Complex> X(2, Complex{1.0f, 1.0f});
  float cost[3] = {9, 9, 9};
  computeCOGCost(cost, 2, 8192, 762, 2118, X.data());
  EXPECT_EQ(cost[0], 0.0f);
  EXPECT_EQ(cost[1], 0.405f);
  computeCOGCost(cost + 2, 1, 8192, 762, 2118, X.data());
  EXPECT_EQ(cost[2], 0.405f);
  cost[0] = 9;
  computeCOGCost(cost, 0, 8192, 762, 2118, X.data());
  EXPECT_EQ(cost[0], 9.0f);
}

TEST(Transientness, ConstantCostEndpointsAndUnsafeOffsets) {
  const Tables t(8192, 3715, 44100.0f, 254);
  const int B = t.B;
  // g is the factor the expectations apply for the last argument 15; the calls with 0 expect a
  // factor of exactly 1.
  const float g = std::exp(15.0f * 0.115129255f);
  std::vector<float> cost(size_t(B), 0.25f), offsets(size_t(B), 0.0f), vw(static_cast<size_t>(B));
  // Any source position reads the same cost, and smoothing keeps a constant.
  for (int k = 0; k < B; ++k)
    offsets[size_t(k)] = float(k % 7) - 3.0f;
  // The NaN and ±1e30 offsets must not leak: with a constant cost every interpolated read is still
  // 0.25, and ASSERT_FLOAT_EQ fails on any NaN.
  offsets[10] = std::numeric_limits<float>::quiet_NaN();
  offsets[11] = -1e30f;
  offsets[12] = 1e30f;
  computeTransientness(vw.data(), cost.data(), offsets.data(), B, t.transient.data(), t.costSmoothing.data(), 15.0f);
  EXPECT_EQ(vw[0], 1.0f);
  // Bin 0 is fixed at 1, and the top bin uses a cost of 1000 instead of the array's 0.25.
  EXPECT_EQ(vw[size_t(B - 1)], 1.0f - 1000.0f * t.transient[size_t(B - 1)] * g);
  for (int k = 1; k < B - 1; ++k)
    ASSERT_FLOAT_EQ(vw[size_t(k)], 1.0f - 0.25f * t.transient[size_t(k)] * g) << k;

  // One bin: the single entry is the top end.
  float one = 0.0f, oneCost = 5.0f, oneOffset = 0.0f;
  computeTransientness(&one, &oneCost, &oneOffset, 1, t.transient.data(), t.costSmoothing.data(), 0.0f);
  EXPECT_EQ(one, 1.0f - 1000.0f * t.transient[0]);

  // The source position interpolates the cost linearly.
  std::vector<float> ramp(static_cast<size_t>(B)), half(static_cast<size_t>(B), 0.5f), a(static_cast<size_t>(B));
  // The cost alternates 0, 1, 0, 1; an offset of 0.5 reads halfway between neighbours, giving 0.5,
  // and all-ones smoothing leaves it unchanged.
  for (int k = 0; k < B; ++k)
    ramp[size_t(k)] = float(k % 2);
  std::vector<float> noSmoothing(size_t(B), 1.0f);
  computeTransientness(a.data(), ramp.data(), half.data(), B, t.transient.data(), noSmoothing.data(), 0.0f);
  for (int k = 1; k < B - 1; ++k)
    ASSERT_FLOAT_EQ(a[size_t(k)], 1.0f - 0.5f * t.transient[size_t(k)]) << k;
}

// The cost worked out in parts, and one vertical weight with its cost
// worked out beside its smoothing, must give the separate steps' bits, on
// both widths, for short arrays, upward and downward shifts and unsafe
// offsets.
TEST(Transientness, InPartsAndBesideTheSmoothingBitForBit) {
  std::mt19937 rng(9);
  std::normal_distribution<float> dist(0.0f, 1.0f);
  // The current setting is saved here and restored at the end of the test.
  const bool wide = quadrel::dspWideVectors();
  for (bool eight : {false, true}) {
    // On a machine without wide vectors both passes run the narrow path.
    quadrel::setDspWideVectors(eight && wide);
    for (int B : {1, 2, 3, 9, 37, 3715})
      for (float ratio : {1.5f, 0.5f}) {
        SCOPED_TRACE(testing::Message() << "eight " << eight << ", B " << B << ", ratio " << ratio);
        const Tables t(8192, B, 44100.0f, 254);
        const size_t n = size_t(B);
        std::vector<Complex> X(n);
        std::vector<float> offsets(n);
        for (size_t k = 0; k < n; ++k) {
          // Bins 5, 16, 27 and so on are zero, so each bin after one of them hits the zero-angle
          // branch.
          X[k] = k % 11 == 5 ? Complex{0.0f, 0.0f} : Complex{dist(rng), dist(rng)};
          offsets[k] = float(k) - float(k) / ratio + 0.3f * dist(rng);
        }
        // Only arrays longer than 12 bins have room for the unsafe offsets at bins 3, 7 and 12.
        if (B > 12) {
          offsets[3] = std::numeric_limits<float>::quiet_NaN();
          offsets[7] = -1e30f;
          offsets[12] = 1e30f;
        }
        std::vector<float> cost(n + 1, 7.0f), weight(n);
        computeCOGCost(cost.data(), B, 8192, 762, 2118, X.data());
        computeTransientness(weight.data(), cost.data(), offsets.data(), B, t.transient.data(), t.costSmoothing.data(),
                             4.0f);

        std::vector<float> parts(n + 1, 7.0f), besides(n);
        COGCostParts cog;
        cog.start(parts.data(), B, 8192, 762, 2118, X.data());
        // The cost is advanced only through bin B/5 before transientnessSmoothed runs, yet its
        // weights must equal the full call's bit for bit; through(B) must then leave the cost
        // equal to it, including the untouched sentinel at index n.
        cog.through(B / 5);
        transientnessSmoothed(besides.data(), cog, offsets.data(), t.costSmoothing.data(), t.transient.data(), 4.0f,
                              B);
        ASSERT_EQ(std::memcmp(weight.data(), besides.data(), sizeof(float) * n), 0);
        cog.through(B);
        ASSERT_EQ(std::memcmp(cost.data(), parts.data(), sizeof(float) * (n + 1)), 0);
        // Parts of every length, again and again.
        std::fill(parts.begin(), parts.end(), 7.0f);
        COGCostParts steps;
        steps.start(parts.data(), B, 8192, 762, 2118, X.data());
        // through gets the ascending targets 0, 2, 6, 14, 17, 23, 35, …: k advances by k % 13 plus
        // one, so steps range from 1 to 13 bins.
        for (int k = 0; k < B; k += k % 13)
          steps.through(k++);
        steps.through(B - 1);
        ASSERT_EQ(std::memcmp(cost.data(), parts.data(), sizeof(float) * (n + 1)), 0);
      }
  }
  quadrel::setDspWideVectors(wide);
}

TEST(SpectralEnvelope, FlatPowerConvergesAtTheEightyMillisecondRate) {
  const Tables t(8192, 3715, 44100.0f, 254);
  const int B = t.B;
  // |X[k]| = 1 / (0.73 k): the frequency-weighted power is 1 everywhere.
  std::vector<Complex> X(static_cast<size_t>(B));
  // Bin 0 stays zero; the other bins carry unit frequency-weighted power at a rotating phase.
  for (int k = 1; k < B; ++k)
    X[size_t(k)] = {float(std::cos(k) / (0.73 * k)), float(std::sin(k) / (0.73 * k))};
  std::vector<float> envelope(size_t(B), 1e-14f), power(static_cast<size_t>(B)), previous(static_cast<size_t>(B));
  const float fps = 44100.0f / 254.0f;
  // a is the per-frame step of an 80.325 ms one-pole at about 173.6 frames per second: a ≈ 0.069,
  // so from near zero frame 1 expects 0.069 and frame 20 about 1 - 0.931²⁰ ≈ 0.762.
  const double a = 1.0 - std::exp(-1.0 / (fps * 0.080325));
  for (int frame = 1; frame <= 20; ++frame) {
    estimateSpectralEnvelope(X.data(), envelope.data(), power.data(), previous.data(), t.neighbour.data(),
                             t.envelopeSmoothing.data(), fps, B);
    const double expected = 1.0 - std::pow(1.0 - a, frame);
    for (int k = 0; k < B; ++k)
      ASSERT_NEAR(envelope[size_t(k)], expected, 2e-5) << "frame " << frame << " bin " << k;
  }
}

TEST(SpectralEnvelope, IsolatedPeakSpreadsAndFallsAwayOnBothSides) {
  const Tables t(8192, 3715, 44100.0f, 254);
  const int B = t.B, peak = 400;
  // A 1e-6 floor everywhere except a unit peak at bin 400; 50 frames at 173.6 frames per second
  // let the envelope settle.
  std::vector<Complex> X(size_t(B), Complex{1e-6f, 0.0f});
  X[size_t(peak)] = {1.0f, 0.0f};
  std::vector<float> envelope(size_t(B), 1e-14f), power(static_cast<size_t>(B)), previous(static_cast<size_t>(B));
  for (int frame = 0; frame < 50; ++frame)
    estimateSpectralEnvelope(X.data(), envelope.data(), power.data(), previous.data(), t.neighbour.data(),
                             t.envelopeSmoothing.data(), 173.6f, B);
  // The maximum must lie within 2 bins of the peak, fall without rising for 59 bins on each side,
  // and at 5 bins away exceed 1000 times the value 1000 bins away.
  const int top = int(std::max_element(envelope.begin(), envelope.end()) - envelope.begin());
  EXPECT_NEAR(top, peak, 2);
  for (int k = top + 1; k < top + 60; ++k)
    ASSERT_LE(envelope[size_t(k)], envelope[size_t(k - 1)]) << k;
  for (int k = top - 1; k > top - 60; --k)
    ASSERT_LE(envelope[size_t(k)], envelope[size_t(k + 1)]) << k;
  EXPECT_GT(envelope[size_t(peak + 5)], 1e3f * envelope[size_t(peak + 1000)]);
}

// The shifter runs both channels of a voice at once, their smoothing side
// by side: each channel must come out bit for bit as it does alone.
TEST(SpectralPairs, TwoChannelsAtOnceMatchEachAlone) {
  std::mt19937 rng(21);
  std::normal_distribution<float> dist(0.0f, 1.0f);
  for (int B : {1, 6, 37, 3715}) {
    SCOPED_TRACE(B);
    const Tables t(8192, B, 44100.0f, 254);
    const size_t n = size_t(B);
    std::vector<Complex> X[2] = {std::vector<Complex>(n), std::vector<Complex>(n)};
    std::vector<float> cost[2] = {std::vector<float>(n), std::vector<float>(n)};
    std::vector<float> offsets[2] = {std::vector<float>(n), std::vector<float>(n)};
    for (int c = 0; c < 2; ++c)
      for (size_t k = 0; k < n; ++k) {
        X[c][k] = {dist(rng), dist(rng)};
        cost[c][k] = dist(rng);
        offsets[c][k] = 40.0f * dist(rng);
      }
    // A single NaN offset is placed at bin 0 of channel 1; the vector == comparison below fails on
    // any NaN result.
    offsets[1][0] = std::numeric_limits<float>::quiet_NaN();

    // The alone calls share scratch[0] and scratch[1] for both channels, while the paired call
    // gives channel 0 scratch[0..1] and channel 1 scratch[2..3].
    std::vector<float> alone[2], together[2], scratch[4];
    for (std::vector<float>& v : scratch)
      v.resize(n);
    for (int c = 0; c < 2; ++c) {
      alone[c].assign(n, 1e-14f);
      together[c].assign(n, 1e-14f);
    }
    // Three frames, so the envelopes carried from one frame into the next are compared as well.
    for (int frame = 0; frame < 3; ++frame) {
      for (int c = 0; c < 2; ++c)
        estimateSpectralEnvelope(X[c].data(), alone[c].data(), scratch[0].data(), scratch[1].data(),
                                 t.neighbour.data(), t.envelopeSmoothing.data(), 173.6f, B);
      const Complex* spectra[2] = {X[0].data(), X[1].data()};
      float* envelopes[2] = {together[0].data(), together[1].data()};
      float* power[2] = {scratch[0].data(), scratch[2].data()};
      float* held[2] = {scratch[1].data(), scratch[3].data()};
      estimateSpectralEnvelopes(2, spectra, envelopes, power, held, t.neighbour.data(), t.envelopeSmoothing.data(),
                                173.6f, B);
      for (int c = 0; c < 2; ++c)
        ASSERT_EQ(alone[c], together[c]) << "envelope, frame " << frame << " channel " << c;
    }

    for (int c = 0; c < 2; ++c)
      computeTransientness(alone[c].data(), cost[c].data(), offsets[c].data(), B, t.transient.data(),
                           t.costSmoothing.data(), 7.0f);
    float* weights[2] = {together[0].data(), together[1].data()};
    const float* costs[2] = {cost[0].data(), cost[1].data()};
    const float* binOffsets[2] = {offsets[0].data(), offsets[1].data()};
    // The paired call overwrites the envelopes kept in together with its weights, which are
    // compared against the alone weights computed just above.
    computeTransientness(2, weights, costs, binOffsets, B, t.transient.data(), t.costSmoothing.data(), 7.0f);
    for (int c = 0; c < 2; ++c)
      ASSERT_EQ(alone[c], together[c]) << "vertical weight, channel " << c;
  }
}

TEST(BinOffsetRefinement, SymmetryAndSign) {
  const struct {
    Complex p, c, q;
  } peaks[] = {{{0.5f, 0.0f}, {1.0f, 0.0f}, {0.5f, 0.0f}},
               {{0.3f, 0.1f}, {1.0f, 0.2f}, {0.7f, -0.1f}},
               {{-0.2f, 0.4f}, {0.0f, 2.0f}, {0.1f, 1.5f}}};
  // A peak with equal neighbours must give exactly zero.
  EXPECT_EQ(binOffsetRefinement(peaks[0].p, peaks[0].c, peaks[0].q), 0.0f);
  for (const auto& x : peaks) {
    const float forward = binOffsetRefinement(x.p, x.c, x.q);
    EXPECT_TRUE(std::isfinite(forward));
    // Swapping the outer bins must negate the result.
    EXPECT_NEAR(binOffsetRefinement(x.q, x.c, x.p), -forward, 1e-6f);
  }
  // A Hann-windowed tone between bins 100 and 101 (neighbours in
  // antiphase) yields a correction that grows with its offset.
  const int N = 1024;
  float last = -1.0f;
  for (double delta : {-0.4, -0.2, -0.05, 0.05, 0.2, 0.4}) {
    Complex bins[3];
    for (int j = 0; j < 3; ++j) {
      std::complex<double> sum = 0.0;
      for (int n = 0; n < N; ++n) {
        // A cosine at bin 100 + delta with phase 0.3, times a Hann window of length N.
        const double x = std::cos(2 * std::numbers::pi * (100 + delta) * n / N + 0.3) *
                         0.5 * (1 - std::cos(2 * std::numbers::pi * n / N));
        // A direct DFT at bins 99, 100 and 101 gives the three bins around the peak.
        sum += x * std::polar(1.0, -2 * std::numbers::pi * (99 + j) * n / N);
      }
      bins[j] = {float(sum.real()), float(sum.imag())};
    }
    const float r = binOffsetRefinement(bins[0], bins[1], bins[2]);
    EXPECT_GT(r, last) << delta;
    EXPECT_EQ(r > 0.0f, delta > 0.0) << delta;
    // The correction must rise with delta, keep its sign and stay within 0.05 of 0.63 × delta.
    EXPECT_NEAR(r, 0.63 * delta, 0.05) << delta;
    last = r;
  }
  // Neighbours (0.3, 1) around a centre of magnitude 1 must give a non-finite result, and the test
  // requires that.
  EXPECT_FALSE(std::isfinite(binOffsetRefinement({0.3f, 0}, {1, 0}, {1, 0})));
}

} // namespace
} // namespace vantor
