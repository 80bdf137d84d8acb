#pragma once
// A vectorised single-precision atan2 over arrays of complex values, for the
// per-frame phase work of the spectral helpers: an odd polynomial of degree
// 11 for the arctangent on [-1, 1] (error below 2e-6 radian before
// rounding) with octant folding.
//
// Thread safety: reentrant; [any].
#include <immintrin.h>

#include <type_traits>

namespace vantor {

// atan2(im, re) for four lanes, the polynomial and folding that
// atan2_manual_1 uses.
inline __m128 atan2Four(__m128 re, __m128 im) {
  const __m128 signMask = _mm_set1_ps(-0.0f);
  const __m128 absRe = _mm_andnot_ps(signMask, re);
  const __m128 absIm = _mm_andnot_ps(signMask, im);
  const __m128 swap = _mm_cmplt_ps(absRe, absIm);
  const __m128 num = _mm_or_ps(_mm_and_ps(swap, re), _mm_andnot_ps(swap, im));
  const __m128 den = _mm_or_ps(_mm_and_ps(swap, im), _mm_andnot_ps(swap, re));
  // den is 0 only for (0, 0): take t = 0 there instead of 0 / 0.
  const __m128 zeroDen = _mm_cmpeq_ps(den, _mm_setzero_ps());
  const __m128 t = _mm_andnot_ps(zeroDen, _mm_div_ps(num, den));
  const __m128 t2 = _mm_mul_ps(t, t);
  __m128 p = _mm_set1_ps(-0.011721200309693813f);
  p = _mm_add_ps(_mm_mul_ps(p, t2), _mm_set1_ps(0.052653320133686066f));
  p = _mm_add_ps(_mm_mul_ps(p, t2), _mm_set1_ps(-0.11643286794424057f));
  p = _mm_add_ps(_mm_mul_ps(p, t2), _mm_set1_ps(0.1935434639453888f));
  p = _mm_add_ps(_mm_mul_ps(p, t2), _mm_set1_ps(-0.3326234817504883f));
  p = _mm_add_ps(_mm_mul_ps(p, t2), _mm_set1_ps(0.9999772310256958f));
  p = _mm_mul_ps(p, t);
  // |re| < |im|: copysign(pi/2, t) - p.
  const __m128 halfPi = _mm_or_ps(_mm_set1_ps(1.5707963705062866f), _mm_and_ps(signMask, t));
  __m128 angle = _mm_or_ps(_mm_and_ps(swap, _mm_sub_ps(halfPi, p)), _mm_andnot_ps(swap, p));
  // Negative real part (sign bit set): add copysign(pi, im).
  const __m128 negRe = _mm_castsi128_ps(_mm_srai_epi32(_mm_castps_si128(re), 31));
  const __m128 pi = _mm_or_ps(_mm_set1_ps(3.1415927410125732f), _mm_and_ps(signMask, im));
  return _mm_add_ps(angle, _mm_and_ps(negRe, pi));
}

// The same for eight lanes, on processors with AVX2 (no fused multiply-add:
// lane for lane the results of atan2Four).
__attribute__((target("avx2"))) inline __m256 atan2Eight(__m256 re, __m256 im) {
  const __m256 signMask = _mm256_set1_ps(-0.0f);
  const __m256 absRe = _mm256_andnot_ps(signMask, re);
  const __m256 absIm = _mm256_andnot_ps(signMask, im);
  const __m256 swap = _mm256_cmp_ps(absRe, absIm, _CMP_LT_OQ);
  const __m256 num = _mm256_or_ps(_mm256_and_ps(swap, re), _mm256_andnot_ps(swap, im));
  const __m256 den = _mm256_or_ps(_mm256_and_ps(swap, im), _mm256_andnot_ps(swap, re));
  const __m256 zeroDen = _mm256_cmp_ps(den, _mm256_setzero_ps(), _CMP_EQ_OQ);
  const __m256 t = _mm256_andnot_ps(zeroDen, _mm256_div_ps(num, den));
  const __m256 t2 = _mm256_mul_ps(t, t);
  __m256 p = _mm256_set1_ps(-0.011721200309693813f);
  p = _mm256_add_ps(_mm256_mul_ps(p, t2), _mm256_set1_ps(0.052653320133686066f));
  p = _mm256_add_ps(_mm256_mul_ps(p, t2), _mm256_set1_ps(-0.11643286794424057f));
  p = _mm256_add_ps(_mm256_mul_ps(p, t2), _mm256_set1_ps(0.1935434639453888f));
  p = _mm256_add_ps(_mm256_mul_ps(p, t2), _mm256_set1_ps(-0.3326234817504883f));
  p = _mm256_add_ps(_mm256_mul_ps(p, t2), _mm256_set1_ps(0.9999772310256958f));
  p = _mm256_mul_ps(p, t);
  const __m256 halfPi = _mm256_or_ps(_mm256_set1_ps(1.5707963705062866f), _mm256_and_ps(signMask, t));
  __m256 angle = _mm256_or_ps(_mm256_and_ps(swap, _mm256_sub_ps(halfPi, p)), _mm256_andnot_ps(swap, p));
  const __m256 negRe = _mm256_castsi256_ps(_mm256_srai_epi32(_mm256_castps_si256(re), 31));
  const __m256 pi = _mm256_or_ps(_mm256_set1_ps(3.1415927410125732f), _mm256_and_ps(signMask, im));
  return _mm256_add_ps(angle, _mm256_and_ps(negRe, pi));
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
