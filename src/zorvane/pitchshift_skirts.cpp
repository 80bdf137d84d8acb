#include "zorvane/pitchshift_skirts.h"

#include <algorithm>
#include <cstring>

#include "quadrel/core/lanes.h"
#include "zorvane/pitchshift_internal.h"

namespace zorvane::shifter {

// One channel's part of the skirt sums: its phasors, its output, its bins'
// ways of settling and its partials' amplitudes, per lobe.
struct NeighbourSkirts::Channel {
  const Complex* phasor;
  Complex* Y;
  const int8_t* method;
  const Complex* amplitude;
};

int NeighbourSkirts::reachBins(int N, int W) { return lobeBins(16, N, W) + lobeBins(8, N, W) + 3; }

void NeighbourSkirts::layout(quadrel::MergedAllocation& m, int B) {
  B_ = B;
  m.carve(amplitude_[0], size_t(B), 16);
  m.carve(amplitude_[1], size_t(B), 16);
  m.carve(keptMethod_, size_t(paddedBins(B)), 16);
}

// Y[k] = g p_n X[k] turns the skirt C_m(k) of a neighbouring partial m by
// p_n; it must turn by p_m: Y[k] += g (p_m - p_n) C_m(k), with C_m from the
// model, its amplitude taken where the resampled spectrum holds m's peak (so
// that the gain and the formant move at that peak come along). Every bin
// of lobe n that is not random takes p_n, so the turn p_m - p_n is the
// lobe's; only the skirt's value changes from bin to bin.
void NeighbourSkirts::turn(const PartialAnalysis& partials, const Complex* resampled, float r, const Complex* phasor,
                           const int8_t* method, Complex* Y) const {
  const Lobes lobes = partials.lobes();
  partials.amplitudes(resampled, r, false, lobes.count, amplitude_[0]);
  const Channel channel{phasor, Y, method, amplitude_[0]};
  if (wide_)
    turnLobesEight(r, &channel, 1, lobes);
  else
    turnLobes<quadrel::Lanes<4>, 1>(r, &channel, lobes);
}

void NeighbourSkirts::turnPair(const PartialAnalysis& partials, const Complex* const* resampled, float r,
                               const Complex* const* phasors, const int8_t* method, Complex* const* Y) const {
  const Lobes lobes = partials.lobes();
  partials.amplitudes(resampled[0], r, false, lobes.count, amplitude_[0]);
  partials.amplitudes(resampled[1], r, false, lobes.count, amplitude_[1]);
  const Channel channels[2] = {{phasors[0], Y[0], keptMethod_, amplitude_[0]},
                               {phasors[1], Y[1], method, amplitude_[1]}};
  if (wide_)
    turnLobesEight(r, channels, 2, lobes);
  else
    turnLobes<quadrel::Lanes<4>, 2>(r, channels, lobes);
}

void NeighbourSkirts::keepMethods(const int8_t* method) { std::memcpy(keptMethod_, method, size_t(B_)); }

namespace {

// A neighbouring partial's skirt to turn in a lobe's bins, in each of K
// channels: the partial's position, and per channel its amplitude, the
// difference of the two phasors and whether that is not 0.
template <int K>
struct SkirtTerm {
  float position;
  Complex amplitude[K], turn[K];
  bool on[K];
};

// Y[k] += g turn (A W(x_k - f)) for every term in order that is on, in each
// channel, for the bins of a lobe from k to `last`, a group of lanes at a
// time while the group ends at or before bin `end` (lanes past `last` keep
// their values); x_k is bin k's source position at ratio r, W the window's
// transform (once for all channels), g the seed gain for a fresh seed and 1
// otherwise; random phasors (method -1) keep their values. Returns the
// first bin not done.
template <class L, int K, class Channel>
[[gnu::always_inline]] inline int skirtSums(const Channel* channels, WindowTransform::Reach window, float r,
                                            const SkirtTerm<K>* terms, int n, int k, int last, int end) {
  using I = typename L::I;
  const L one = L::splat(1.0f);
  for (; k <= last && k + L::kCount <= end; k += L::kCount) {
    const L bin = L::splat(float(k)) + L::iota();
    I method[K], keep[K];
    bool allKept = true;
    for (int c = 0; c < K; ++c) {
      method[c] = I::loadInt8(channels[c].method + k);
      keep[c] = (method[c] < I::splat(0)) | (L::splat(float(last)) < bin);
      allKept = allKept && keep[c].signBits() == (1 << L::kCount) - 1;
    }
    // Lobes reach over every bin, below the floor too: a tone's lobe
    // spans thousands of random bins that keep their values.
    if (allKept)
      continue;
    const L x = sourcePosition(bin, L::splat(r));
    L g[K], re[K], im[K], sumRe[K], sumIm[K];
    for (int c = 0; c < K; ++c) {
      g[c] = L::select(method[c] == I::splat(1), L::splat(seedGain), one);
      L::loadComplex(&channels[c].Y[k].re, re[c], im[c]);
      sumRe[c] = re[c];
      sumIm[c] = im[c];
    }
    // The window's transform for every term first, then each channel's
    // sums: with two channels' sums at once they did not fit the registers.
    L wRe[2 * neighbourLobes], wIm[2 * neighbourLobes];
    for (int t = 0; t < n; ++t)
      window.at(x - L::splat(terms[t].position), wRe[t], wIm[t]);
    for (int c = 0; c < K; ++c)
      for (int t = 0; t < n; ++t) {
        const SkirtTerm<K>& term = terms[t];
        if (!term.on[c])
          continue;
        const L aR = L::splat(term.amplitude[c].re), aI = L::splat(term.amplitude[c].im);
        const L sRe = aR * wRe[t] - aI * wIm[t], sIm = aR * wIm[t] + aI * wRe[t];
        const L tR = L::splat(term.turn[c].re), tI = L::splat(term.turn[c].im);
        sumRe[c] = sumRe[c] + (tR * sRe - tI * sIm) * g[c];
        sumIm[c] = sumIm[c] + (tR * sIm + tI * sRe) * g[c];
      }
    for (int c = 0; c < K; ++c)
      L::storeComplex(&channels[c].Y[k].re, L::select(keep[c], re[c], sumRe[c]), L::select(keep[c], im[c], sumIm[c]));
  }
  return k;
}

} // namespace

// turn's sums, lobe by lobe: a lobe's bins a group of lanes at a
// time, the bins the last whole group would carry past B one by one.
template <class L, int K>
[[gnu::always_inline]] inline void NeighbourSkirts::turnLobes(float r, const Channel* channels,
                                                              const Lobes& lobes) const {
  const int B = B_;
  const WindowTransform::Reach model = model_;
  const int count = lobes.count;
  int first = 0;
  for (int i = 0; i < count; ++i) {
    const int last = lobes.last[i];
    int k = first;
    first = last + 1;
    Complex own[K];
    for (int c = 0; c < K; ++c)
      own[c] = channels[c].phasor[lobes.peak[i]];
    SkirtTerm<K> terms[2 * neighbourLobes];
    int n = 0;
    for (int m = std::max(0, i - neighbourLobes); m <= std::min(count - 1, i + neighbourLobes); ++m) {
      if (m == i || !lobes.partial[m])
        continue;
      const int peak = lobes.peak[m];
      SkirtTerm<K>& term = terms[n];
      term.position = lobes.position[peak];
      bool any = false;
      for (int c = 0; c < K; ++c) {
        term.turn[c] = sub(channels[c].phasor[peak], own[c]);
        term.amplitude[c] = channels[c].amplitude[m];
        term.on[c] = !(term.turn[c].re == 0.0f && term.turn[c].im == 0.0f);
        any = any || term.on[c];
      }
      n += any;
    }
    if (n == 0)
      continue;
    k = skirtSums<L, K>(channels, model, r, terms, n, k, last, B);
    skirtSums<quadrel::Lanes<1>, K>(channels, model, r, terms, n, k, last, B);
  }
}

__attribute__((target("avx2"), flatten)) void NeighbourSkirts::turnLobesEight(float r, const Channel* channels,
                                                                              int channelCount,
                                                                              const Lobes& lobes) const {
  if (channelCount == 1)
    turnLobes<quadrel::Lanes<8>, 1>(r, channels, lobes);
  else
    turnLobes<quadrel::Lanes<8>, 2>(r, channels, lobes);
}

} // namespace zorvane::shifter
