// Resampling and formant correction, the first stage of the shifter's work
// on a voice: each output bin reads the analysis spectrum at its source
// position by complex linear interpolation, the spectral envelope is moved
// by the formant ratio, and the synthesis gain over the span makes up for
// the frame's compression in time.
#include "zorvane/pitchshift.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "quadrel/core/lanes.h"
#include "zorvane/pitchshift_internal.h"

namespace zorvane {

using namespace shifter;

void PitchShifter::resampleFrame(const Complex* X, float r, float c, const float* envelope, float gain,
                                 Complex* out, float* offsets) const {
  const int B = geometry_.B;
  if (!(r > 0.0f) || !std::isfinite(r)) {
    std::memset(out, 0, sizeof(Complex) * size_t(B));
    std::memset(offsets, 0, sizeof(float) * size_t(B));
    return;
  }
  // Eight bins at a time where the processor has AVX2, then four, then the
  // rest one by one: the same sums on every width.
  int k = wideVectors_ ? resampleEight(X, r, gain, out, offsets) : 0;
  k = resampleBins<quadrel::Lanes<4>>(X, r, gain, out, offsets, k);
  resampleBins<quadrel::Lanes<1>>(X, r, gain, out, offsets, k);
  moveFormants(out, r, c, envelope);
}

// resampleFrame's interpolation for the whole groups of lanes from bin k
// on; returns the bins done.
template <class L>
[[gnu::always_inline]] inline int PitchShifter::resampleBins(const Complex* X, float r, float gain, Complex* out,
                                                             float* offsets, int k) const {
  using I = typename L::I;
  constexpr int N = L::kCount;
  const int B = geometry_.B;
  const int half = geometry_.N / 2;
  const L ratio = L::splat(r), g = L::splat(gain);
  const L pullLimit = L::splat(float(half + 2)), readLimit = L::splat(float(half + 1));
  const I lastPair = I::splat(half);
  L bin = L::splat(float(k)) + L::iota();
  for (; k + N <= B; k += N) {
    const L sp = sourcePosition(bin, ratio, pullLimit);
    (bin - sp).store(offsets + k);
    bin += L::splat(float(N));
    const I inside = sp < readLimit;
    const I j = inside & sp.truncate();
    const L f = sp - L::fromInt(j);
    // Each lane's pair X[j], X[j + 1]; the second only where it lies at or
    // below N/2.
    L aRe, aIm, bRe, bIm;
    L::gatherComplexPairs(&X[0].re, j, aRe, aIm, bRe, bIm);
    const I second = j < lastPair;
    bRe = L::select(second, bRe, L::zero());
    bIm = L::select(second, bIm, L::zero());
    const L w = L::splat(1.0f) - f;
    const L re = L::select(inside, g * (w * aRe + f * bRe), L::zero());
    const L im = L::select(inside, g * (w * aIm + f * bIm), L::zero());
    L::storeComplex(&out[k].re, re, im);
  }
  return k;
}

__attribute__((target("avx2"), flatten)) int PitchShifter::resampleEight(const Complex* X, float r, float gain,
                                                                         Complex* out, float* offsets) const {
  return resampleBins<quadrel::Lanes<8>>(X, r, gain, out, offsets, 0);
}

namespace {

// The formant correction of moveFormants for bins [k, end), a group of
// lanes at a time; `also` takes the same gains below alsoBins.
struct FormantCorrection {
  Complex* out;
  Complex* also;
  int alsoBins;
  const float* envelope;
  const float* strength;
  float r, rc;
  int B;
  template <class L>
  [[gnu::always_inline]] int steps(int k, int end) const {
    using I = typename L::I;
    const L zero = L::zero(), one = L::splat(1.0f), last = L::splat(float(B - 1));
    const I lastPair = I::splat(B - 2);
    L bin = L::splat(float(k)) + L::iota();
    for (; k + L::kCount <= end; k += L::kCount) {
      const L source = bin / L::splat(r), target = bin / L::splat(rc);
      // Both positions inside [0, B - 1] (NaN is not); outside lanes read bin 0.
      const I inside = (source >= zero) & (source <= last) & (target >= zero) & (target <= last);
      const L carried = envelopeAt(L::select(inside, source, zero), lastPair);
      const L moved = envelopeAt(L::select(inside, target, zero), lastPair);
      const L q = L::splat(2.951056f) * moved / (L::splat(1.951056f) * moved + carried);
      const L m = q + (one - q) * (one - L::load(strength + k));
      const L gain = L::select(inside, m, one);
      L re, im;
      L::loadComplex(&out[k].re, re, im);
      L::storeComplex(&out[k].re, re * gain, im * gain);
      if (k < alsoBins) {
        const L alsoGain = L::select(bin < L::splat(float(alsoBins)), gain, one);
        L::loadComplex(&also[k].re, re, im);
        L::storeComplex(&also[k].re, re * alsoGain, im * alsoGain);
      }
      bin += L::splat(float(L::kCount));
    }
    return k;
  }
  // The envelope at x by linear interpolation, x in [0, B - 1]. (A member,
  // not a lambda: GCC's UBSan takes an inlined closure's captured `this` for
  // a null pointer.)
  template <class L>
  [[gnu::always_inline]] L envelopeAt(L x, typename L::I lastPair) const {
    using I = typename L::I;
    I j = x.truncate();
    const I beyond = lastPair < j;
    j = (beyond & lastPair) | (~beyond & j);
    const L f = x - L::fromInt(j);
    return (L::splat(1.0f) - f) * L::gather(envelope, j) + f * L::gather(envelope + 1, j);
  }
};

} // namespace

void PitchShifter::moveFormants(Complex* out, float r, float c, const float* envelope, Complex* also,
                                int alsoBins) const {
  const int B = geometry_.B;
  if (c == 1.0f || B < 2)
    return;
  // Formants. Bin k carries the envelope of its source position k / r; the
  // target is the envelope at k / (r c), where the formants land when they
  // move by c on their own (with r c = 1 they stay put). The correction
  // m = q + (1 - q)(1 - w[k]), q = 2.951056 e / (1.951056 e + E) for target
  // e and carried E, moves toward the target, boosting by 3.6 dB at most
  // and cutting down to 1 - w[k] (w: the formant strength). Positions
  // outside the bins keep m = 1, and so do bins without formant strength.
  quadrel::laneSteps(FormantCorrection{out, also, alsoBins, envelope, formantStrength_, r, r * c, B}, 0,
                     std::min(formantBins_, B), wideVectors_);
}

// Reading the spectrum at k / r compresses the frame in time by r about the
// analysis window's peak, the window included: the frame arrives windowed
// by a(c + r t), not a(c + t), and its product with the synthesis window is
// no longer the Hann window that overlap-adds to one. A steady tone would
// come out with a ripple at the hop rate and a level off by the mean of
// that sum: 1.0 dB of ripple and -1.1 dB at +7 semitones, 6.8 dB and
// -4.4 dB at +24, +0.9 dB at -12. This gain makes the product a window
// that does overlap-add to one for the compressed frame: the Hann window
// while the compressed analysis window covers the whole span (r < 1), else
// the Hann window with its falling half compressed along with the analysis
// window's, divided by its own overlap-add sum. At r = 1 it is the
// window's own gain, and null is returned.
const float* PitchShifter::spanGainFor(int voice, int c, float r) {
  const int idx = voice * channels_ + c;
  if (r == 1.0f || !(r > 0.0f) || !(r < kInfinity))
    return nullptr;
  float* g = spanGain_[idx];
  if (spanRatio_[idx] == r)
    return g;
  spanRatio_[idx] = r;
  const int R = stft_.span(), h = R / 2, hop = stft_.hop(), W = geometry_.W;
  const float* a = stft_.analysisWindow();
  auto interpolate = [](const float* table, int size, double x) {
    if (!(x >= 0.0) || x > double(size - 1))
      return 0.0;
    const int i = std::min(int(x), size - 2);
    const double f = x - double(i);
    return (1.0 - f) * double(table[i]) + f * double(table[i + 1]);
  };
  const double compression = std::max(double(r), 1.0);
  for (int m = 0; m < hop; ++m)
    spanSum_[m] = 0.0f;
  for (int j = 0; j < R; ++j) {
    const double u = j < h ? double(j) : double(h) + double(j - h) * compression;
    g[j] = float(interpolate(spanHann_, R + 1, u));
    spanSum_[j % hop] += g[j];
  }
  const double centre = double(W - h);
  const double smallest = 1e-6 * double(a[W - h]);
  for (int j = 0; j < R; ++j) {
    const double analysis = interpolate(a, W, centre + double(r) * double(j - h));
    const double sum = double(spanSum_[j % hop]);
    g[j] = analysis > smallest && sum > 0.0 ? float(double(g[j]) / (sum * analysis)) : 0.0f;
  }
  return g;
}

} // namespace zorvane
