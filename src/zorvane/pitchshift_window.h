#pragma once
// The analysis window's transform, for the shifter's models of partials.
//
// A real partial at f bins with complex amplitude A puts A W(x - f) into
// the analysis at position x, W being the transform of the analysis window
// (rotated so that its peak sits at index 0). Two stages model partials
// with it: the mirror images of low partials (pitchshift_mirror.h) and the
// neighbours' skirts (pitchshift_skirts.h, pitchshift_partials.h). The
// table is worked out once; each user reads it through a Reach of its own,
// so that how far one of them models never changes the other's model.
//
// Thread safety: compute runs where the shifter works out its tables
// (reset, or a change of hop, on the audio thread); the reads are [audio]
// and never allocate.
#include <algorithm>
#include <cmath>

#include "quadrel/core/lanes.h"
#include "quadrel/core/merged_allocation.h"
#include "quadrel/fft/fft.h"

namespace zorvane::shifter {

using quadrel::Complex;

class WindowTransform {
public:
  static constexpr int steps = 4; // entries of the table per bin

  // The entries that reach `bins` bins from the peak.
  static int entries(int bins) { return std::max(bins, 0) * steps + 1; }

  // A user's part of the table: W(u) out to its reach, 0 beyond.
  struct Reach {
    const Complex* table = nullptr;
    int size = 0; // entries

    // W(u), interpolated linearly between entries; conjugate for u < 0.
    // (Inlined: its callers call it in loops, where a call to another
    // translation unit would spill their registers.)
    [[gnu::always_inline]] Complex at(float u) const {
      const float x = std::fabs(u) * float(steps);
      if (!(x < float(size - 1)))
        return {0.0f, 0.0f};
      const int i = int(x);
      const float f = x - float(i);
      const Complex a = table[i], b = table[i + 1];
      const float g = 1.0f - f;
      const Complex w{a.re * g + b.re * f, a.im * g + b.im * f};
      return u < 0.0f ? Complex{w.re, -w.im} : w;
    }
    // out[stride m] += g W(x + m) for m = 0 .. n - 1 (x >= 0), or
    // g conj(W(x + m)) (that is g W(-x - m)).
    void addTo(Complex* out, int stride, int n, Complex g, float x, bool conjugate) const;
    // at(u) lane by lane.
    template <class L>
    [[gnu::always_inline]] void at(L u, L& re, L& im) const;
  };

  // Sizes the table for users that reach up to `bins` bins; `layout`
  // carves it. [audio] (reset)
  void setReach(int bins) { size_ = entries(bins); }
  void layout(quadrel::MergedAllocation& m) { m.carve(table_, size_t(size_), 16); }
  // The transform of the analysis window `a` of length W, rotated so that
  // position W - h lands at index 0, for an FFT of size N. [audio] (reset)
  void compute(const float* a, int W, int N, int h);
  // The part that reaches `bins` bins (at most what setReach sized).
  Reach reach(int bins) const { return {table_, std::min(entries(bins), size_)}; }

private:
  Complex* table_ = nullptr;
  int size_ = 0;
};

template <class L>
[[gnu::always_inline]] inline void WindowTransform::Reach::at(L u, L& re, L& im) const {
  using I = typename L::I;
  const L scaled = L::fromBits(u.bits() & I::splat(0x7FFFFFFF)) * L::splat(float(steps));
  const I inside = scaled < L::splat(float(size - 1));
  const I j = inside & scaled.truncate();
  const L f = scaled - L::fromInt(j);
  L aRe, aIm, bRe, bIm;
  L::gatherComplexPairs(&table[0].re, j, aRe, aIm, bRe, bIm);
  const L w = L::splat(1.0f) - f;
  const L wIm = aIm * w + bIm * f;
  re = L::select(inside, aRe * w + bRe * f, L::zero());
  im = L::select(inside, L::select(u < L::zero(), -wIm, wIm), L::zero());
}

// The bins that `lobes` widths of the window's main lobe (N / W bins) span,
// rounded up.
inline int lobeBins(int lobes, int N, int W) { return (lobes * N + W - 1) / W; }

} // namespace zorvane::shifter
