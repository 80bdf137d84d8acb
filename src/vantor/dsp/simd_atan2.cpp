#include "vantor/dsp/simd_atan2.h"

#include <immintrin.h>

namespace vantor {

namespace {

inline __m128 atan2Lanes(__m128 re, __m128 im) {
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
  angle = _mm_add_ps(angle, _mm_and_ps(negRe, pi));
  return angle;
}

inline void atan2Eight(const float* src, float* out) {
  for (int half = 0; half < 2; ++half) {
    const __m128 a = _mm_loadu_ps(src + 8 * half);     // r0 i0 r1 i1
    const __m128 b = _mm_loadu_ps(src + 8 * half + 4); // r2 i2 r3 i3
    const __m128 re = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
    const __m128 im = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
    _mm_storeu_ps(out + 4 * half, atan2Lanes(re, im));
  }
}

} // namespace

void atan2_manual_1(const float* reIm, int n, float* out) {
  int i = 0;
  for (; i + 8 <= n; i += 8)
    atan2Eight(reIm + 2 * i, out + i);
  if (i < n) {
    // A short last group goes through a padded copy rather than past the
    // ends of the arrays.
    float src[16] = {}, angles[8];
    for (int j = 0; j < n - i; ++j) {
      src[2 * j] = reIm[2 * (i + j)];
      src[2 * j + 1] = reIm[2 * (i + j) + 1];
    }
    atan2Eight(src, angles);
    for (int j = 0; j < n - i; ++j)
      out[i + j] = angles[j];
  }
}

} // namespace vantor
