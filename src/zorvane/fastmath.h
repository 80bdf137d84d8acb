#pragma once
// Four-lane single-precision sine, cosine and natural logarithm for the
// shifter's per-bin work. Sine and cosine: arguments of a few thousand
// radians are reduced exactly enough (three-part pi/2, quadrant below
// 2^16), then minimax polynomials on [-pi/4, pi/4] give both values with an
// error near one float ulp. Logarithm: the mantissa is folded to
// [sqrt(1/2), sqrt(2)) and log(1 + f) taken from a polynomial, within about
// one ulp.
//
// Thread safety: pure functions. [any]
#include <immintrin.h>

namespace zorvane {

// s = sin(x), c = cos(x) for four lanes. |x| must stay below about 1e5.
inline void sinCos4(__m128 x, __m128& s, __m128& c) {
  const __m128 twoOverPi = _mm_set1_ps(0.636619772367581343f);
  const __m128i quadrant = _mm_cvtps_epi32(_mm_mul_ps(x, twoOverPi)); // round to nearest
  const __m128 j = _mm_cvtepi32_ps(quadrant);
  __m128 r = _mm_sub_ps(x, _mm_mul_ps(j, _mm_set1_ps(1.5703125f)));
  r = _mm_sub_ps(r, _mm_mul_ps(j, _mm_set1_ps(4.837512969970703125e-4f)));
  r = _mm_sub_ps(r, _mm_mul_ps(j, _mm_set1_ps(7.54978995489188216e-8f)));
  const __m128 r2 = _mm_mul_ps(r, r);

  __m128 ps = _mm_set1_ps(-1.9515295891e-4f);
  ps = _mm_add_ps(_mm_mul_ps(ps, r2), _mm_set1_ps(8.3321608736e-3f));
  ps = _mm_add_ps(_mm_mul_ps(ps, r2), _mm_set1_ps(-1.6666654611e-1f));
  ps = _mm_add_ps(_mm_mul_ps(_mm_mul_ps(ps, r2), r), r);

  __m128 pc = _mm_set1_ps(2.443315711809948e-5f);
  pc = _mm_add_ps(_mm_mul_ps(pc, r2), _mm_set1_ps(-1.388731625493765e-3f));
  pc = _mm_add_ps(_mm_mul_ps(pc, r2), _mm_set1_ps(4.166664568298827e-2f));
  pc = _mm_mul_ps(_mm_mul_ps(pc, r2), r2);
  pc = _mm_add_ps(_mm_sub_ps(_mm_set1_ps(1.0f), _mm_mul_ps(r2, _mm_set1_ps(0.5f))), pc);

  // Quadrant q: sin = {s, c, -s, -c}[q], cos = {c, -s, -c, s}[q].
  const __m128 swap = _mm_castsi128_ps(_mm_cmpeq_epi32(_mm_and_si128(quadrant, _mm_set1_epi32(1)), _mm_set1_epi32(1)));
  const __m128 sinSign = _mm_castsi128_ps(_mm_slli_epi32(_mm_and_si128(quadrant, _mm_set1_epi32(2)), 30));
  const __m128 cosSign = _mm_castsi128_ps(
      _mm_slli_epi32(_mm_and_si128(_mm_add_epi32(quadrant, _mm_set1_epi32(1)), _mm_set1_epi32(2)), 30));
  const __m128 sv = _mm_or_ps(_mm_and_ps(swap, pc), _mm_andnot_ps(swap, ps));
  const __m128 cv = _mm_or_ps(_mm_and_ps(swap, ps), _mm_andnot_ps(swap, pc));
  s = _mm_xor_ps(sv, sinSign);
  c = _mm_xor_ps(cv, cosSign);
}

// The same for eight lanes, on processors with AVX2.
__attribute__((target("avx2"))) inline void sinCos8(__m256 x, __m256& s, __m256& c) {
  const __m256 twoOverPi = _mm256_set1_ps(0.636619772367581343f);
  const __m256i quadrant = _mm256_cvtps_epi32(_mm256_mul_ps(x, twoOverPi));
  const __m256 j = _mm256_cvtepi32_ps(quadrant);
  __m256 r = _mm256_sub_ps(x, _mm256_mul_ps(j, _mm256_set1_ps(1.5703125f)));
  r = _mm256_sub_ps(r, _mm256_mul_ps(j, _mm256_set1_ps(4.837512969970703125e-4f)));
  r = _mm256_sub_ps(r, _mm256_mul_ps(j, _mm256_set1_ps(7.54978995489188216e-8f)));
  const __m256 r2 = _mm256_mul_ps(r, r);

  __m256 ps = _mm256_set1_ps(-1.9515295891e-4f);
  ps = _mm256_add_ps(_mm256_mul_ps(ps, r2), _mm256_set1_ps(8.3321608736e-3f));
  ps = _mm256_add_ps(_mm256_mul_ps(ps, r2), _mm256_set1_ps(-1.6666654611e-1f));
  ps = _mm256_add_ps(_mm256_mul_ps(_mm256_mul_ps(ps, r2), r), r);

  __m256 pc = _mm256_set1_ps(2.443315711809948e-5f);
  pc = _mm256_add_ps(_mm256_mul_ps(pc, r2), _mm256_set1_ps(-1.388731625493765e-3f));
  pc = _mm256_add_ps(_mm256_mul_ps(pc, r2), _mm256_set1_ps(4.166664568298827e-2f));
  pc = _mm256_mul_ps(_mm256_mul_ps(pc, r2), r2);
  pc = _mm256_add_ps(_mm256_sub_ps(_mm256_set1_ps(1.0f), _mm256_mul_ps(r2, _mm256_set1_ps(0.5f))), pc);

  const __m256 swap = _mm256_castsi256_ps(
      _mm256_cmpeq_epi32(_mm256_and_si256(quadrant, _mm256_set1_epi32(1)), _mm256_set1_epi32(1)));
  const __m256 sinSign = _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_and_si256(quadrant, _mm256_set1_epi32(2)), 30));
  const __m256 cosSign = _mm256_castsi256_ps(_mm256_slli_epi32(
      _mm256_and_si256(_mm256_add_epi32(quadrant, _mm256_set1_epi32(1)), _mm256_set1_epi32(2)), 30));
  const __m256 sv = _mm256_or_ps(_mm256_and_ps(swap, pc), _mm256_andnot_ps(swap, ps));
  const __m256 cv = _mm256_or_ps(_mm256_and_ps(swap, ps), _mm256_andnot_ps(swap, pc));
  s = _mm256_xor_ps(sv, sinSign);
  c = _mm256_xor_ps(cv, cosSign);
}

// log(x) for four lanes of positive normal x; +infinity and NaN come back
// as they are. Zero, negative and subnormal lanes give no useful value.
inline __m128 log4(__m128 x) {
  const __m128i bits = _mm_castps_si128(x);
  __m128i exponent = _mm_sub_epi32(_mm_srli_epi32(bits, 23), _mm_set1_epi32(126));
  // x = m 2^exponent with m in [1/2, 1).
  __m128 m = _mm_castsi128_ps(_mm_or_si128(_mm_and_si128(bits, _mm_set1_epi32(0x007FFFFF)), _mm_set1_epi32(0x3F000000)));
  // Below sqrt(1/2) take 2m and one less in the exponent: f = m - 1 then
  // lies in [sqrt(1/2) - 1, sqrt(2) - 1).
  const __m128 small = _mm_cmplt_ps(m, _mm_set1_ps(0.707106781186547524f));
  exponent = _mm_add_epi32(exponent, _mm_castps_si128(small)); // -1 where small
  const __m128 f = _mm_sub_ps(_mm_add_ps(m, _mm_and_ps(small, m)), _mm_set1_ps(1.0f));
  const __m128 e = _mm_cvtepi32_ps(exponent);
  const __m128 z = _mm_mul_ps(f, f);
  __m128 y = _mm_set1_ps(7.0376836292e-2f);
  y = _mm_add_ps(_mm_mul_ps(y, f), _mm_set1_ps(-1.1514610310e-1f));
  y = _mm_add_ps(_mm_mul_ps(y, f), _mm_set1_ps(1.1676998740e-1f));
  y = _mm_add_ps(_mm_mul_ps(y, f), _mm_set1_ps(-1.2420140846e-1f));
  y = _mm_add_ps(_mm_mul_ps(y, f), _mm_set1_ps(1.4249322787e-1f));
  y = _mm_add_ps(_mm_mul_ps(y, f), _mm_set1_ps(-1.6668057665e-1f));
  y = _mm_add_ps(_mm_mul_ps(y, f), _mm_set1_ps(2.0000714765e-1f));
  y = _mm_add_ps(_mm_mul_ps(y, f), _mm_set1_ps(-2.4999993993e-1f));
  y = _mm_add_ps(_mm_mul_ps(y, f), _mm_set1_ps(3.3333331174e-1f));
  y = _mm_mul_ps(_mm_mul_ps(y, f), z);
  // ln 2 in two parts: the first is exact times any exponent.
  y = _mm_add_ps(y, _mm_mul_ps(e, _mm_set1_ps(-2.12194440e-4f)));
  y = _mm_sub_ps(y, _mm_mul_ps(z, _mm_set1_ps(0.5f)));
  const __m128 result = _mm_add_ps(_mm_add_ps(f, y), _mm_mul_ps(e, _mm_set1_ps(0.693359375f)));
  const __m128 special = _mm_cmpnlt_ps(x, _mm_set1_ps(3.40282347e38f)); // +infinity or NaN
  return _mm_or_ps(_mm_and_ps(special, x), _mm_andnot_ps(special, result));
}

} // namespace zorvane
