/*
 * Builds the per-bin tables that shape the pitch shifter over frequency, and runs the per-frame
 * envelope, centre-of-gravity cost and transientness passes. Each table value comes from the bin's
 * note, found by locating the note among fixed anchor notes and blending anchor constants linearly
 * or geometrically. COGCostParts keeps a cursor, next_, so its cost can be worked out in pieces:
 * start() must come first, then through() or throughLanes() for growing bins.
 * transientnessSmoothed advances that cursor only as far as its source positions reach, then runs
 * its lane kernels inside the latency of the smoothing recurrence. Wide paths run eight AVX2 lanes
 * when quadrel::dspWideVectors() allows, otherwise four, with identical results.
 */
#include "vantor/dsp/spectral.h"

#include <algorithm>
#include <cmath>

#include "quadrel/core/helpers.h"
#include "quadrel/core/lanes.h"
#include "vantor/dsp/simd_atan2.h"
#include "quadrel/math/portable.h"

namespace vantor {

namespace {

// Segment and position of a note among the seven anchors.
struct Segment {
  // t is the note's fraction of the way to the next anchor; it falls below 0 under note 11.5 and
  // above 1 over note 130, which extrapolates.
  int index; // 0 to 5: the lower anchor
  float t;
};

// The tests run from the top anchor down, so each note takes the first segment whose lower anchor
// it reaches; note 80 gives {3, 0.5}, and bin 0's note of about -116.1 gives {0, about -6.72}.
Segment sevenAnchorSegment(float note) {
  if (note >= 110.0f)
    return {5, (note - 110.0f) / 20.0f};
  if (note >= 90.0f)
    return {4, (note - 90.0f) / 20.0f};
  if (note >= 70.0f)
    return {3, (note - 70.0f) / 20.0f};
  if (note >= 51.0f)
    return {2, (note - 51.0f) / 19.0f};
  if (note >= 30.5f)
    return {1, (note - 30.5f) / 20.5f};
  return {0, (note - 11.5f) / 19.0f};
}

// b holds the rise across a segment, so t = 1 gives a + b; formantA[0] and formantB[0] give 0.5 at
// note 11.5 and 1.2211 at note 30.5.
float sevenAnchorLinear(float note, const float (&a)[6], const float (&b)[6]) {
  const Segment s = sevenAnchorSegment(note);
  return a[s.index] + b[s.index] * s.t;
}

// 1 - exp(-1 / (k x 0.0595 x m)): a one-pole coefficient whose time
// constant is m semitones' worth of bins at bin k (about one semitone is
// k x 0.0595 bins); 1 at bin 0.
float semitoneCoefficient(int k, float m) {
  // The width is rounded to float before use, the same expression the propagation weight uses; k =
  // 0 gives a width of 0, -1/0 = -infinity and a coefficient of 1. Bin 100 with m = 1 gives width
  // 5.95 and a coefficient of about 0.1547.
  const double width = double(float(double(k) * 0.0595));
  return float(1.0 - quadrel::portable::exp(-1.0 / (width * double(m))));
}

// One bin of the two cascaded one-pole smoothers: state f, g, value v[k]
// and coefficient s[k], which take the second stage's output.
[[gnu::always_inline]] inline void smoothStep(float& f, float& g, float* v, const float* s, int k) {
  // f follows the input and g follows f; the result overwrites v[k], so the backward pass smooths
  // the forward pass's output.
  f = f + (v[k] - f) * s[k];
  g = g + (f - g) * s[k];
  v[k] = g;
}

// Two cascaded one-pole smoothers run forward, then backward, with the
// per-bin coefficients s; each direction starts from its first value.
void smoothTwoStageBothWays(float* v, const float* s, int B) {
  // Starting both stages at the first value leaves that bin unchanged on the first step; B must be
  // at least 1, which every caller checks.
  float f = v[0], g = v[0];
  for (int k = 0; k < B; ++k)
    smoothStep(f, g, v, s, k);
  f = g = v[B - 1];
  for (int k = B - 1; k >= 0; --k)
    smoothStep(f, g, v, s, k);
}

// Complex division scaled on the larger component of the divisor, so that
// tiny or huge bins neither underflow nor overflow.
Complex divide(Complex n, Complex d) {
  // Dividing by the larger part keeps r in [-1, 1]; equal magnitudes take this branch, the same
  // tie rule as CogCost's byRe. Callers replace a zero divisor before calling.
  if (std::fabs(d.re) >= std::fabs(d.im)) {
    const float r = d.im / d.re, den = d.re + d.im * r;
    return {(n.re + n.im * r) / den, (n.im - n.re * r) / den};
  }
  const float r = d.re / d.im, den = d.re * r + d.im;
  return {(n.re * r + n.im) / den, (n.im * r - n.re) / den};
}

// The COG cost's phase advance and quartic from bin 1 + i on, for whole
// groups of lanes: the angle of X[k + 1] / X[k - 1] ((1, 0) where X[k - 1]
// is 0), the division scaled on the larger part of the divisor (divide()'s
// two branches as one: the parts swap roles), the polynomial arctangent,
// then the quartic.
struct CogCost {
  float* cost;
  const Complex* spectrum;
  // c scales the angle; dNeg divides the negative angles, 0.011932 the others.
  float c, dNeg;
  template <class L>
  [[gnu::always_inline]] int steps(int i, int end) const {
    using I = typename L::I;
    const L zero = L::zero(), one = L::splat(1.0f);
    const I magnitude = I::splat(0x7FFFFFFF);
    for (; i + L::kCount <= end; i += L::kCount) {
      L dRe, dIm, nRe, nIm;
      // Lane j pairs X[i + j] with X[i + j + 2], the neighbours of bin i + j + 1.
      L::loadComplex(&spectrum[i].re, dRe, dIm);
      L::loadComplex(&spectrum[i + 2].re, nRe, nIm);
      // Clearing the sign bit compares absolute values, and >= takes the real part on ties, as
      // divide() does.
      const I byRe = L::fromBits(dRe.bits() & magnitude) >= L::fromBits(dIm.bits() & magnitude);
      const L big = L::select(byRe, dRe, dIm), small = L::select(byRe, dIm, dRe);
      const L p = L::select(byRe, nRe, nIm), q = L::select(byRe, nIm, nRe);
      const L r = small / big;
      const L den = big + small * r;
      const L pr = p * r;
      L re = (p + q * r) / den;
      // With byRe, this is divide()'s first branch; otherwise p is the imaginary part and q the
      // real part, and (p + q r, p r - q) over den is its second branch.
      L im = L::select(byRe, q - pr, pr - q) / den;
      // A silent lower neighbour gives ratio (1, 0), angle 0, u = 0 and a cost of -0.32501656, as
      // the scalar loop does.
      const I silent = (dRe == zero) & (dIm == zero);
      re = L::select(silent, one, re);
      im = L::select(silent, zero, im);
      const L v = quadrel::fastAtan2(im, re) * L::splat(c);
      const L u = v / L::select(v >= zero, L::splat(0.011932f), L::splat(dNeg));
      const L u2 = u * u;
      (L::splat(18.832676f) * u2 * u2 - L::splat(0.32501656f)).store(cost + i + 1);
    }
    // The first index left undone is returned so a narrower kernel can carry on from it.
    return i;
  }
};

} // namespace

float binNote(int k, float sampleRate, int N) {
  // Bin 0 gives a ratio of 0.01 / 440; a bin exactly at 440 Hz gives a note just above 69 because
  // of the added 0.01 Hz.
  const float ratio = (float(k) * sampleRate / float(N) + 0.01f) / 440.0f;
  return float(12.0 * quadrel::portable::log2(double(ratio)) + 69.0);
}

float mapSepticonstLog(float note, const float (&anchors)[7], float scale) {
  const Segment s = sevenAnchorSegment(note);
  const float base = scale * anchors[s.index];
  // Scale appears in both base and neighbour, so it cancels in the ratio up to float rounding;
  // ratio^t is taken as exp(t log ratio), which needs positive anchors, as every table here has.
  const float ratio = (scale * anchors[s.index + 1]) / base;
  return float(double(base) *
               quadrel::portable::exp(double(s.t) * quadrel::portable::log(double(ratio))));
}

float mapQuadconstLog(float note, const float (&base)[3], const float (&ratio)[3]) {
  int s;
  float t;
  // Note 51 gives s = 1 and t = 0, hence base[1]; note 130 gives s = 2, t = 1 and base[2] x
  // ratio[2].
  if (note >= 90.0f) {
    s = 2;
    t = (note - 90.0f) / 40.0f;
  } else if (note >= 51.0f) {
    s = 1;
    t = (note - 51.0f) / 39.0f;
  } else {
    s = 0;
    t = (note - 11.5f) / 39.5f;
  }
  return float(double(base[s]) * quadrel::portable::pow(double(ratio[s]), double(t)));
}

void computeConstantTables(float* horizontalWeight, float* propagationWeight, float* verticalCoherence,
                           float* transientScale, float* costSmoothing, float* seedWeight, float* note, int N,
                           int B, float sampleRate, int hop) {
  // With no bins nothing is written, not even the note table.
  if (B < 1)
    return;
  static constexpr float tauBase[3] = {3.4928f, 0.2917f, 0.2762f};
  static constexpr float tauRatio[3] = {0.08351466f, 0.9468632f, 0.27154237f};
  static constexpr float ampBase[3] = {0.06186912f, 0.055488f, 0.04882944f};
  static constexpr float ampRatio[3] = {0.896861f, 0.88f, 1.125f};
  static constexpr float coherenceBase[3] = {1.6929758f, 0.71030205f, 2.982645f};
  static constexpr float coherenceRatio[3] = {0.41955832f, 4.199122f, 0.8223483f};
  static constexpr float propagationAnchors[7] = {2.5567863f,    2.394f, 1.6251858f,  0.615f,
                                                  0.031329215f, 0.03f,  0.019904468f};
  static constexpr float transientAnchors[7] = {0.0913055f, 0.13270225f, 0.47825238f, 0.428162f,
                                                0.3049f,    0.95887f,    1.6016061f};
  static constexpr float costAnchors[7] = {4.835472f,    1.7425745f,   0.39795792f,  0.092664f,
                                           0.014330667f, 0.003219072f, 0.0007308647f};
  static constexpr float seedTimeAnchors[7] = {0.2929845f,   0.12220008f,   0.09326f,    0.07116983f,
                                               0.015744701f, 0.0098382635f, 0.009091709f};
  static constexpr float seedLevelAnchors[7] = {1.7575f,     0.90692f,   0.76415235f, 0.7301298f,
                                                0.47961512f, 0.6496515f, 0.5038498f};
  // Frames per second at this hop, used to turn time constants in seconds into per-frame
  // coefficients.
  const float fps = sampleRate / float(hop);
  for (int k = 0; k < B; ++k) {
    const float n = binNote(k, sampleRate, N);
    note[k] = n;
    const float tau = mapQuadconstLog(n, tauBase, tauRatio);
    const float amplitude = mapQuadconstLog(n, ampBase, ampRatio);
    // A one-pole coefficient for a time constant of tau seconds at fps, times an amplitude; at
    // note 51 with 48000 / 512 = 93.75 frames per second, tau = 0.2917 gives 0.0359, times
    // 0.055488 about 0.00199.
    horizontalWeight[k] =
        float(1.0 - quadrel::portable::exp(-1.0 / (double(tau) * double(fps)))) * amplitude;
    const float m1 = mapSepticonstLog(n, propagationAnchors, 1.0f);
    // semitoneCoefficient's expression times 0.963888, so bin 0 gets 0.963888.
    propagationWeight[k] = float(
        (1.0 - quadrel::portable::exp(-1.0 / (double(float(double(k) * 0.0595)) * double(m1)))) *
        0.963888);
    verticalCoherence[k] = mapQuadconstLog(n, coherenceBase, coherenceRatio);
    transientScale[k] = float(0.09563266944 / double(mapSepticonstLog(n, transientAnchors, 0.96f)));
    // Bin 0 is fixed at 0.1 instead of the coefficient of 1 that its zero width would give.
    costSmoothing[k] = k == 0 ? 0.1f : semitoneCoefficient(k, mapSepticonstLog(n, costAnchors, 1.0f));
    const float m4 = mapSepticonstLog(n, seedTimeAnchors, 1.0f);
    const float m5 = mapSepticonstLog(n, seedLevelAnchors, 1.0f);
    // exp(-1 / (m4 fps)) is the per-frame decay for a time constant of m4 seconds, scaled by the
    // level m5.
    seedWeight[k] = float(quadrel::portable::exp(-1.0 / (double(m4) * double(fps)))) * m5;
  }
}

// note must already hold computeConstantTables' note table for the same B.
void computeConstantTablesForEstimation(float* formantStrength, float* envelopeNeighbourWeight,
                                        float* envelopeSmoothing, const float* note, int B) {
  static constexpr float formantA[6] = {0.5f, 1.2211f, 3.36f, 2.849f, 2.2125f, 0.0f};
  static constexpr float formantB[6] = {0.7211f, 2.1388998f, -0.5109999f, -0.6364999f, -2.2125f, 0.0f};
  static constexpr float neighbourA[6] = {7.28308f, 3.7412033f, 5.1540112f, 0.3900706f, 0.33574978f, 0.21591426f};
  static constexpr float neighbourB[6] = {-3.5418768f,   1.412808f,    -4.763941f,
                                          -0.054320812f, -0.11983551f, 1.5274222f};
  static constexpr float smoothingA[6] = {1.3923f, 1.1646024f, 0.40127254f, 0.071604f, 0.08675328f, 1.2801f};
  static constexpr float smoothingB[6] = {-0.22769761f, -0.76332986f, -0.32966852f,
                                          0.01514928f,  1.1933467f,   -0.38504994f};
  for (int k = 0; k < B; ++k) {
    // Anchor 5's zero row makes the strength 0 from note 110 up; note 90 gives 2.2125, clamped to
    // 1.
    formantStrength[k] = std::clamp(sevenAnchorLinear(note[k], formantA, formantB), 0.0f, 1.0f);
    envelopeNeighbourWeight[k] = semitoneCoefficient(k, sevenAnchorLinear(note[k], neighbourA, neighbourB));
    envelopeSmoothing[k] = semitoneCoefficient(k, sevenAnchorLinear(note[k], smoothingA, smoothingB));
  }
}

void estimateSpectralEnvelope(const Complex* spectrum, float* envelope, float* power, float* previous,
                              const float* envelopeNeighbourWeight, const float* envelopeSmoothing,
                              float framesPerSecond, int B) {
  estimateSpectralEnvelopes(1, &spectrum, &envelope, &power, &previous, envelopeNeighbourWeight, envelopeSmoothing,
                            framesPerSecond, B);
}

void estimateSpectralEnvelopes(int channels, const Complex* const* spectra, float* const* envelopes,
                               float* const* power, float* const* held, const float* envelopeNeighbourWeight,
                               const float* envelopeSmoothing, float framesPerSecond, int B) {
  if (B < 1 || channels < 1)
    return;
  // Channels beyond two are ignored.
  channels = std::min(channels, 2);
  // held[c] receives the peak hold, is smoothed across bins in place, then feeds the time
  // smoothing of envelopes[c], which must hold the previous frame's envelope.
  for (int c = 0; c < channels; ++c)
    envelopeBeforeSmoothing(spectra[c], power[c], held[c], envelopeNeighbourWeight, B);
  const float* coefficients[2] = {envelopeSmoothing, envelopeSmoothing};
  smoothTwoStageBothWays(channels, held, coefficients, B);
  for (int c = 0; c < channels; ++c)
    envelopeAfterSmoothing(envelopes[c], held[c], framesPerSecond, B);
}

void envelopeBeforeSmoothing(const Complex* X, float* p, float* h, const float* envelopeNeighbourWeight, int B) {
  if (B < 1)
    return;
  const float* w = envelopeNeighbourWeight;
  // Frequency-weighted power, the weight 0.73 k applied in double.
  int k = 0;
  // The bin numbers k to k + 3 as doubles, stepped by 4 per group, so the weight 0.73 k is formed
  // in double as in the scalar tail.
  __m128d kLow = _mm_setr_pd(0.0, 1.0), kHigh = _mm_setr_pd(2.0, 3.0);
  for (; k + 4 <= B; k += 4) {
    const __m128 x01 = _mm_loadu_ps(&X[k].re), x23 = _mm_loadu_ps(&X[k + 2].re);
    const __m128 re = _mm_shuffle_ps(x01, x23, _MM_SHUFFLE(2, 0, 2, 0));
    const __m128 im = _mm_shuffle_ps(x01, x23, _MM_SHUFFLE(3, 1, 3, 1));
    const __m128d wLow = _mm_mul_pd(_mm_set1_pd(0.73), kLow), wHigh = _mm_mul_pd(_mm_set1_pd(0.73), kHigh);
    kLow = _mm_add_pd(kLow, _mm_set1_pd(4.0));
    kHigh = _mm_add_pd(kHigh, _mm_set1_pd(4.0));
    auto weighted = [wLow, wHigh](__m128 v) {
      // Both paths form (0.73 k) x value in double and round once to float, so the groups and the
      // tail give the same bits.
      return _mm_movelh_ps(_mm_cvtpd_ps(_mm_mul_pd(wLow, _mm_cvtps_pd(v))),
                           _mm_cvtpd_ps(_mm_mul_pd(wHigh, _mm_cvtps_pd(_mm_movehl_ps(v, v)))));
    };
    const __m128 wr = weighted(re), wi = weighted(im);
    // The 1e-14 floor keeps power positive; bin 0 has weight 0 and so always gets exactly 1e-14.
    _mm_storeu_ps(p + k, _mm_add_ps(_mm_add_ps(_mm_mul_ps(wr, wr), _mm_mul_ps(wi, wi)), _mm_set1_ps(1e-14f)));
  }
  for (; k < B; ++k) {
    const float re = float(0.73 * k * double(X[k].re));
    const float im = float(0.73 * k * double(X[k].im));
    p[k] = re * re + im * im + 1e-14f;
  }
  // Peak hold over the two neighbours.
  h[0] = B > 1 ? std::max(p[0], w[0] * p[1]) : p[0];
  k = 1;
  // The strict k + 4 < B keeps the group's right neighbour p[k + 4] inside the array; the top bin
  // always falls to the scalar loop. With B = 9 the group covers bins 1 to 4 and the scalar loop
  // bins 5 to 8.
  for (; k + 4 < B; k += 4) {
    const __m128 wk = _mm_loadu_ps(w + k);
    const __m128 sides = _mm_max_ps(_mm_mul_ps(wk, _mm_loadu_ps(p + k + 1)), _mm_mul_ps(wk, _mm_loadu_ps(p + k - 1)));
    _mm_storeu_ps(h + k, _mm_max_ps(sides, _mm_loadu_ps(p + k)));
  }
  for (; k < B; ++k) {
    // Above the top bin the right neighbour counts as 0.
    const float right = k + 1 < B ? p[k + 1] : 0.0f;
    h[k] = std::max(p[k], std::max(w[k] * p[k - 1], w[k] * right));
  }
}

void envelopeAfterSmoothing(float* e, const float* h, float framesPerSecond, int B) {
  // Smoothing over time.
  const float a = float(1.0 - quadrel::portable::exp(-1.0 / (double(framesPerSecond) * 0.080325)));
  const __m128 aV = _mm_set1_ps(a);
  int k = 0;
  for (; k + 4 <= B; k += 4) {
    // e holds the previous frame's envelope, so each call moves it a fraction a toward this
    // frame's smoothed hold.
    const __m128 previous = _mm_loadu_ps(e + k);
    _mm_storeu_ps(e + k, _mm_add_ps(previous, _mm_mul_ps(_mm_sub_ps(_mm_loadu_ps(h + k), previous), aV)));
  }
  for (; k < B; ++k)
    e[k] = e[k] + (h[k] - e[k]) * a;
}

void COGCostParts::start(float* cost, int B, int N, int R, int W, const Complex* spectrum) {
  cost_ = cost;
  spectrum_ = spectrum;
  B_ = B;
  // With next_ = B, any later through() returns at once, since the requested bin is clamped below
  // B.
  next_ = B; // nothing left to work out unless there are inner bins
  if (B < 1)
    return;
  cost[0] = 0.0f;
  // The end bins are fixed: 0 at the bottom and 0.405 at the top, ready before any through().
  cost[B - 1] = 0.405f;
  if (B < 3)
    return;
  // Worked in long double and rounded once to float; negative for positive N and W.
  c_ = float(-static_cast<long double>(N) / (39.47841760435743L * W));
  const float span = float(R) / float(W);
  // span = R / W; span 0.25 gives (0.0005775 - 0.01743) x 0.628, about -0.01058, so a negative v
  // divided by it gives a positive u.
  dNeg_ = float((double(span) * 0.00462 * 0.5 - 0.01743) * 0.628);
  // The phase advance between the neighbours of bins 1 to B - 2. Whole
  // groups of eight take the polynomial arctangent, the rest the library's.
  grouped_ = (B - 2) / 8 * 8;
  next_ = 1;
}

template <class L>
void COGCostParts::throughLanes(int bin) {
  // B - 2 is the last inner bin; B - 1 was filled by start().
  bin = std::min(bin, B_ - 2);
  if (next_ > bin)
    return;
  if (next_ <= grouped_) {
    // Bin k is step k - 1 of the kernel; the groups up to bin's, the
    // widths one after the other (each gives the same bits).
    const int end = std::min(grouped_, bin - ((bin - next_) % L::kCount) + L::kCount - 1);
    const CogCost kernel{cost_, spectrum_, c_, dNeg_};
    int i = kernel.template steps<L>(next_ - 1, end);
    // Four lanes and then one finish whatever part of [i, end) the wider kernel could not fill.
    i = kernel.template steps<quadrel::Lanes<4>>(i, end);
    next_ = kernel.template steps<quadrel::Lanes<1>>(i, end) + 1;
  }
  // Bins above grouped_ always come here, so each bin's path depends only on its index, never on
  // how the calls were split.
  for (; next_ <= bin; ++next_) {
    const int k = next_;
    const Complex left = spectrum_[k - 1];
    const Complex ratio =
        (left.re == 0.0f && left.im == 0.0f) ? Complex{1.0f, 0.0f} : divide(spectrum_[k + 1], left);
    const float v = quadrel::portable::atan2(ratio.im, ratio.re) * c_;
    const float u = v >= 0.0f ? v / 0.011932f : v / dNeg_;
    const float u2 = u * u;
    cost_[k] = 18.832676f * u2 * u2 - 0.32501656f;
  }
}

namespace {
// Compiled for AVX2 and flattened so the eight-lane kernels inline with those instructions; it
// runs only when dspWideVectors() reports them available.
[[gnu::target("avx2"), gnu::flatten]] void costThroughEight(COGCostParts& parts, int bin) {
  parts.throughLanes<quadrel::Lanes<8>>(bin);
}
} // namespace

void COGCostParts::through(int bin) {
  if (quadrel::dspWideVectors())
    costThroughEight(*this, bin);
  else
    throughLanes<quadrel::Lanes<4>>(bin);
}

void computeCOGCost(float* cost, int B, int N, int R, int W, const Complex* spectrum) {
  COGCostParts parts;
  parts.start(cost, B, N, R, W, spectrum);
  // through() clamps B - 1 to B - 2; for B < 3, next_ = B makes this a no-op.
  parts.through(B - 1);
}

void computeTransientness(float* verticalWeight, const float* cost, const float* binOffsets, int B,
                          const float* transientScale, const float* costSmoothing, float tonalEmphasis) {
  computeTransientness(1, &verticalWeight, &cost, &binOffsets, B, transientScale, costSmoothing, tonalEmphasis);
}

void computeTransientness(int channels, float* const* verticalWeight, const float* const* cost,
                          const float* const* binOffsets, int B, const float* transientScale,
                          const float* costSmoothing, float tonalEmphasis) {
  if (B < 1 || channels < 1)
    return;
  // At most two channels; each has its own cost and offsets but shares the tables.
  channels = std::min(channels, 2);
  for (int c = 0; c < channels; ++c)
    transientnessBeforeSmoothing(verticalWeight[c], cost[c], binOffsets[c], B);
  const float* coefficients[2] = {costSmoothing, costSmoothing};
  smoothTwoStageBothWays(channels, verticalWeight, coefficients, B);
  for (int c = 0; c < channels; ++c)
    transientnessAfterSmoothing(verticalWeight[c], transientScale, tonalEmphasis, B);
}

namespace {

// v[k] = the cost read at source position k - o[k], held inside [0, B - 1]
// (NaN at 0), by linear interpolation.
struct CostAtSource {
  float* v;
  const float* cost;
  const float* o;
  int B;
  template <class L>
  [[gnu::always_inline]] int steps(int k, int end) const {
    using I = typename L::I;
    const L zero = L::zero(), one = L::splat(1.0f), last = L::splat(float(B - 1));
    const I lastIndex = I::splat(B - 1);
    L bin = L::splat(float(k)) + L::iota();
    for (; k + L::kCount <= end; k += L::kCount) {
      L x = bin - L::load(o + k);
      bin += L::splat(float(L::kCount));
      // A NaN position fails x >= 0 and, like a negative one, is read at bin 0.
      x = L::select(x >= zero, x, zero); // NaN too
      x = L::select(x > last, last, x);
      const I j = x.truncate();
      const L f = x - L::fromInt(j);
      const I below = x < last; // j + 1 < B
      // j + 1 unless x sits at the top bin, where both taps read B - 1; x = 3.25 gives 0.75
      // cost[3] + 0.25 cost[4].
      const I j1 = (below & (j + 1)) | (~below & lastIndex);
      ((one - f) * L::gather(cost, j) + f * L::gather(cost, j1)).store(v + k);
    }
    return k;
  }
};

// v[k] = 1 - v[k] s[k] g.
struct TransientWeight {
  float* v;
  const float* s;
  float g;
  template <class L>
  [[gnu::always_inline]] int steps(int k, int end) const {
    for (; k + L::kCount <= end; k += L::kCount)
      (L::splat(1.0f) - L::load(v + k) * L::load(s + k) * L::splat(g)).store(v + k);
    return k;
  }
};

} // namespace

namespace {

// transientnessBeforeSmoothing, smoothTwoStageBothWays on that one array
// and transientnessAfterSmoothing, with the same bits. The smoothing's
// steps wait on their own results at every bin; the vector steps of the
// other two run a group of lanes beside them (the next group's cost read at
// its source going forward, the group finished before going back), in the
// time of those waits.
template <class L>
[[gnu::always_inline]] inline void transientnessSmoothedLanes(float* v, COGCostParts& cost, const float* o,
                                                              const float* s, const float* transientScale,
                                                              float gain, int B) {
  constexpr int N = L::kCount;
  const CostAtSource source{v, cost.cost(), o, B};
  const TransientWeight weight{v, transientScale, gain};
  // The cost as far as the sources reach (read at k - o[k] and the bin
  // above): an upward shift reads only the lower bins.
  {
    const int whole = B / N * N;
    L reach = L::zero(), bin = L::iota();
    for (int k = 0; k < whole; k += N, bin += L::splat(float(N))) {
      const L x = bin - L::load(o + k);
      // A NaN fails x > reach and leaves reach as it is.
      reach = L::select(x > reach, x, reach); // NaN reads bin 0
    }
    // farthest starts at 0, so bin 0 is always covered, and a NaN never enters it.
    float lanes[N], farthest = 0.0f;
    reach.store(lanes);
    for (float x : lanes)
      farthest = std::max(farthest, x);
    for (int k = whole; k < B; ++k) {
      const float x = float(k) - o[k];
      farthest = x > farthest ? x : farthest;
    }
    // Clamping to B - 1 before the int conversion keeps a huge or infinite reach in range; the + 1
    // covers the interpolation's upper tap. A farthest of 10.7 makes bins 0 to 11 ready.
    cost.template throughLanes<L>(std::min(int(std::min(farthest, float(B - 1))), B - 2) + 1);
  }
  // A kernel's steps for the group of bins from k (the last one short).
  auto group = [B](const auto& kernel, int k) {
    if (k < B) {
      const int end = std::min(k + N, B);
      // Full-width steps, then single lanes for the rest of [k, end); a group starting at or past
      // B does nothing.
      kernel.template steps<quadrel::Lanes<1>>(kernel.template steps<L>(k, end), end);
    }
  };
  // Group 0 must be read before f and g take v[0].
  group(source, 0);
  float f = v[0], g = v[0];
  for (int k0 = 0; k0 < B; k0 += N) {
    // smoothStep reads and writes only v[k], so filling the next group does not disturb the one
    // being smoothed.
    group(source, k0 + N); // the next group's cost at source
    const int end = std::min(k0 + N, B);
    for (int k = k0; k < end; ++k)
      smoothStep(f, g, v, s, k);
  }
  f = g = v[B - 1];
  // The first bin of the last group; B = 21 with eight lanes gives 16, and the backward groups
  // start at 16, 8 and 0.
  const int top = (B - 1) / N * N;
  for (int k0 = top; k0 >= 0; k0 -= N) {
    const int end = std::min(k0 + N, B);
    for (int k = end - 1; k >= k0; --k)
      smoothStep(f, g, v, s, k);
    if (k0 == top && k0 > 0)
      v[B - 1] = 1000.0f;
    if (k0 < top)
      group(weight, k0 + N); // the group finished before
  }
  // Bin 0 becomes 0 and so its weight 1 - 0 = 1, the same end values, in the same order, as
  // transientnessAfterSmoothing.
  v[0] = 0.0f;
  if (top == 0)
    v[B - 1] = 1000.0f;
  group(weight, 0);
}

[[gnu::target("avx2"), gnu::flatten]] void transientnessSmoothedEight(float* v, COGCostParts& cost, const float* o,
                                                                      const float* s, const float* transientScale,
                                                                      float gain, int B) {
  transientnessSmoothedLanes<quadrel::Lanes<8>>(v, cost, o, s, transientScale, gain, B);
}

} // namespace

void transientnessSmoothed(float* v, COGCostParts& cost, const float* o, const float* s, const float* transientScale,
                           float tonalEmphasis, int B) {
  if (B < 1)
    return;
  // The same expression as transientnessAfterSmoothing's, so both routes use an identical gain.
  const float gain = quadrel::portable::exp(tonalEmphasis * float(quadrel::kDecibelToLog));
  if (quadrel::dspWideVectors())
    transientnessSmoothedEight(v, cost, o, s, transientScale, gain, B);
  else
    transientnessSmoothedLanes<quadrel::Lanes<4>>(v, cost, o, s, transientScale, gain, B);
}

void transientnessBeforeSmoothing(float* v, const float* cost, const float* o, int B) {
  if (B < 1)
    return;
  quadrel::laneSteps(CostAtSource{v, cost, o, B}, 0, B, quadrel::dspWideVectors());
}

void transientnessAfterSmoothing(float* v, const float* transientScale, float tonalEmphasis, int B) {
  if (B < 1)
    return;
  v[0] = 0.0f;
  // These end values give bin 0 a weight of 1 and the top bin 1 - 1000 s[B - 1] g.
  v[B - 1] = 1000.0f;
  const float g = quadrel::portable::exp(tonalEmphasis * float(quadrel::kDecibelToLog));
  quadrel::laneSteps(TransientWeight{v, transientScale, g}, 0, B, quadrel::dspWideVectors());
}

void smoothTwoStageBothWays(int count, float* const* values, const float* const* coefficients, int B) {
  if (B < 1 || count < 1)
    return;
  if (count == 1) {
    // One array uses the scalar recurrence directly.
    smoothTwoStageBothWays(values[0], coefficients[0], B);
    return;
  }
  if (count == 2) {
    float* a = values[0];
    float* b = values[1];
    const float* sa = coefficients[0];
    const float* sb = coefficients[1];
    auto pairStep = [a, b, sa, sb](int k, __m128& f, __m128& g) {
      // Lanes 0 and 1 carry the two arrays; lanes 2 and 3 get a coefficient of 0 and stay at their
      // starting 0.
      const __m128 c = _mm_unpacklo_ps(_mm_load_ss(sa + k), _mm_load_ss(sb + k));
      f = _mm_add_ps(f, _mm_mul_ps(_mm_sub_ps(_mm_unpacklo_ps(_mm_load_ss(a + k), _mm_load_ss(b + k)), f), c));
      g = _mm_add_ps(g, _mm_mul_ps(_mm_sub_ps(f, g), c));
      _mm_store_ss(a + k, g);
      // Lane 1 is moved down to lane 0 for the single-float store.
      _mm_store_ss(b + k, _mm_shuffle_ps(g, g, 1));
    };
    __m128 f = _mm_setr_ps(a[0], b[0], 0.0f, 0.0f), g = f;
    for (int k = 0; k < B; ++k)
      pairStep(k, f, g);
    f = g = _mm_setr_ps(a[B - 1], b[B - 1], 0.0f, 0.0f);
    for (int k = B - 1; k >= 0; --k)
      pairStep(k, f, g);
    return;
  }
  // Four lanes; lanes past `count` repeat the last array, computing and
  // storing the same values as it does.
  float* v[4];
  const float* s[4];
  for (int i = 0; i < 4; ++i) {
    // With more than four arrays, only the first four are touched.
    v[i] = values[std::min(i, count - 1)];
    s[i] = coefficients[std::min(i, count - 1)];
  }
  auto step = [&v, &s](int k, __m128& f, __m128& g) {
    const __m128 c = _mm_setr_ps(s[0][k], s[1][k], s[2][k], s[3][k]);
    const __m128 x = _mm_setr_ps(v[0][k], v[1][k], v[2][k], v[3][k]);
    f = _mm_add_ps(f, _mm_mul_ps(_mm_sub_ps(x, f), c));
    g = _mm_add_ps(g, _mm_mul_ps(_mm_sub_ps(f, g), c));
    _mm_store_ss(v[0] + k, g);
    _mm_store_ss(v[1] + k, _mm_shuffle_ps(g, g, 1));
    _mm_store_ss(v[2] + k, _mm_shuffle_ps(g, g, 2));
    _mm_store_ss(v[3] + k, _mm_shuffle_ps(g, g, 3));
  };
  __m128 f = _mm_setr_ps(v[0][0], v[1][0], v[2][0], v[3][0]), g = f;
  for (int k = 0; k < B; ++k)
    step(k, f, g);
  f = g = _mm_setr_ps(v[0][B - 1], v[1][B - 1], v[2][B - 1], v[3][B - 1]);
  for (int k = B - 1; k >= 0; --k)
    step(k, f, g);
}

float binOffsetRefinement(Complex previous, Complex centre, Complex next) {
  // rQ and rP are the real parts of next / centre and previous / centre, computed through the
  // squared magnitude m.
  const float m = centre.re * centre.re + centre.im * centre.im;
  const float rQ = (next.re * centre.re + next.im * centre.im) / m;
  const float rP = (previous.re * centre.re + previous.im * centre.im) / m;
  const float w = rQ / (rQ - 1.0f);
  const float u = -rP / (rP - 1.0f);
  // h depends only on y squared, so it is even; a symmetric peak has rQ = rP, so u = -w and the
  // result is exactly 0.
  auto h = [](float y) {
    const float y2 = y * y;
    return 0.25f * quadrel::portable::log(3.0f * y2 * y2 + 6.0f * y2 + 1.0f) -
           0.102062f * quadrel::portable::log((y2 + 0.18350342f) / (y2 + 1.8164966f));
  };
  // rQ = 0.5 and rP = 0 give w = -1 and u = 0: -0.5 + h(-1) - h(0), about -0.5 + 0.6641 - 0.2340 =
  // -0.070.
  return (w + u) * 0.5f + h(w) - h(u);
}

} // namespace vantor
