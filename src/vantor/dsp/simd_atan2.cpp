#include "vantor/dsp/simd_atan2.h"

#include <immintrin.h>

namespace vantor {

namespace {

inline void atan2Eight(const float* src, float* out) {
  for (int half = 0; half < 2; ++half) {
    const __m128 a = _mm_loadu_ps(src + 8 * half);     // r0 i0 r1 i1
    const __m128 b = _mm_loadu_ps(src + 8 * half + 4); // r2 i2 r3 i3
    const __m128 re = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
    const __m128 im = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
    _mm_storeu_ps(out + 4 * half, atan2Four(re, im));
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
