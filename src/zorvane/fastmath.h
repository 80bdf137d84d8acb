#pragma once
// Four-lane single-precision sine and cosine for the shifter's per-bin phase
// rotations. Arguments of a few thousand radians are reduced exactly enough
// (three-part pi/2, quadrant below 2^16), then minimax polynomials on
// [-pi/4, pi/4] give both values with an error near one float ulp.
//
// Thread safety: pure functions. [any]
#include <emmintrin.h>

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

} // namespace zorvane
