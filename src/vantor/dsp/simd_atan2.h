#pragma once
// A vectorised single-precision atan2 over arrays of complex values, for the
// per-frame phase work of the spectral helpers: an odd polynomial of degree
// 11 for the arctangent on [-1, 1] (error below 2e-6 radian before
// rounding) with octant folding.
//
// Thread safety: reentrant; [any].
#include <immintrin.h>

#include <cstdint>
#include <type_traits>

#include "quadrel/core/lanes.h"

namespace vantor {

// atan2(im, re) lane by lane, written once over quadrel::Lanes (every
// width gives the same bits): the polynomial and folding that
// atan2_manual_1 uses.
template <class L>
[[gnu::always_inline]] inline L atan2Lanes(L re, L im) {
  using I = typename L::I;
  const I signMask = I::splat(INT32_MIN);
  const L absRe = L::fromBits(~signMask & re.bits());
  const L absIm = L::fromBits(~signMask & im.bits());
  const I swap = absRe < absIm;
  const L num = L::select(swap, re, im);
  const L den = L::select(swap, im, re);
  // den is 0 only for (0, 0): take t = 0 there instead of 0 / 0.
  const L t = L::select(den == L::zero(), L::zero(), num / den);
  const L t2 = t * t;
  L p = L::splat(-0.011721200309693813f);
  p = p * t2 + L::splat(0.052653320133686066f);
  p = p * t2 + L::splat(-0.11643286794424057f);
  p = p * t2 + L::splat(0.1935434639453888f);
  p = p * t2 + L::splat(-0.3326234817504883f);
  p = p * t2 + L::splat(0.9999772310256958f);
  p = p * t;
  // |re| < |im|: copysign(pi/2, t) - p.
  const L halfPi = L::fromBits(L::splat(1.5707963705062866f).bits() | (signMask & t.bits()));
  const L angle = L::select(swap, halfPi - p, p);
  // Negative real part (sign bit set): add copysign(pi, im).
  const I negRe = re.bits() >> 31;
  const L pi = L::fromBits(L::splat(3.1415927410125732f).bits() | (signMask & im.bits()));
  return angle + L::fromBits(negRe & pi.bits());
}

// The four-lane form on the processor's own vector type.
inline __m128 atan2Four(__m128 re, __m128 im) {
  using L = quadrel::Lanes<4>;
  return (__m128)atan2Lanes(L{(L::V)re}, L{(L::V)im}).v;
}

// out[i] = atan2(im, re) of value i, for i < n; `reIm` holds n (re, im)
// pairs. Works in groups of eight; a last group of fewer than eight is
// computed the same way from a padded copy, so any n is safe. (0, 0) gives
// 0 like the C library; the sign of a zero imaginary part picks +-pi for a
// negative real part.
void atan2_manual_1(const float* reIm, int n, float* out);

// The same for any complex type laid out as {float re, im}.
template <class Complex>
void atan2_manual_1(const Complex* values, int n, float* out) {
  static_assert(sizeof(Complex) == 2 * sizeof(float) && std::is_standard_layout_v<Complex>);
  atan2_manual_1(reinterpret_cast<const float*>(values), n, out);
}

} // namespace vantor
