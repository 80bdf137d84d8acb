#pragma once
// A vectorised single-precision atan2 over arrays of complex values, for the
// per-frame phase work of the spectral helpers: quadrel::fastAtan2 (an odd
// polynomial of degree 11 for the arctangent on [-1, 1], error below 2e-6
// radian before rounding, with octant folding) eight values at a time.
//
// Thread safety: reentrant; [any].
#include <immintrin.h>

#include <cstdint>
#include <type_traits>

#include "quadrel/core/lanes.h"

namespace vantor {

// The four-lane form on the processor's own vector type.
inline __m128 atan2Four(__m128 re, __m128 im) {
  using L = quadrel::Lanes<4>;
  return (__m128)quadrel::fastAtan2(L{(L::V)im}, L{(L::V)re}).v;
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
