#pragma once
// Single-precision sine, cosine and natural logarithm for the shifter's
// per-bin work, each written once over quadrel::Lanes (four lanes, eight
// lanes inside an AVX2 function, one lane for leftovers; every width gives
// the same bits). Sine and cosine: arguments of a few thousand radians are
// reduced exactly enough (three-part pi/2, quadrant below 2^16), then
// minimax polynomials on [-pi/4, pi/4] give both values with an error near
// one float ulp. The logarithm is the lanes' own, quadrel::fastLog, on the
// processor's vector types.
//
// Thread safety: pure functions. [any]
#include <immintrin.h>

#include "quadrel/core/lanes.h"

namespace zorvane {

// s = sin(x), c = cos(x) lane by lane. |x| must stay below about 1e5.
template <class L>
[[gnu::always_inline]] inline void sinCos(L x, L& s, L& c) {
  using I = typename L::I;
  const I quadrant = (x * L::splat(0.636619772367581343f)).roundToInt();
  const L j = L::fromInt(quadrant);
  L r = x - j * L::splat(1.5703125f);
  r = r - j * L::splat(4.837512969970703125e-4f);
  r = r - j * L::splat(7.54978995489188216e-8f);
  const L r2 = r * r;

  L ps = L::splat(-1.9515295891e-4f);
  ps = ps * r2 + L::splat(8.3321608736e-3f);
  ps = ps * r2 + L::splat(-1.6666654611e-1f);
  ps = ps * r2 * r + r;

  L pc = L::splat(2.443315711809948e-5f);
  pc = pc * r2 + L::splat(-1.388731625493765e-3f);
  pc = pc * r2 + L::splat(4.166664568298827e-2f);
  pc = pc * r2 * r2;
  pc = (L::splat(1.0f) - r2 * L::splat(0.5f)) + pc;

  // Quadrant q: sin = {s, c, -s, -c}[q], cos = {c, -s, -c, s}[q].
  const I swap = (quadrant & 1) == I::splat(1);
  const I sinSign = (quadrant & 2) << 30;
  const I cosSign = ((quadrant + 1) & 2) << 30;
  s = L::fromBits(L::select(swap, pc, ps).bits() ^ sinSign);
  c = L::fromBits(L::select(swap, ps, pc).bits() ^ cosSign);
}

// The four- and eight-lane forms on the processor's own vector types.
inline void sinCos4(__m128 x, __m128& s, __m128& c) {
  using L = quadrel::Lanes<4>;
  L ls, lc;
  sinCos(L{(L::V)x}, ls, lc);
  s = (__m128)ls.v;
  c = (__m128)lc.v;
}
__attribute__((target("avx2"))) inline void sinCos8(__m256 x, __m256& s, __m256& c) {
  using L = quadrel::Lanes<8>;
  L ls, lc;
  sinCos(L{(L::V)x}, ls, lc);
  s = (__m256)ls.v;
  c = (__m256)lc.v;
}
inline __m128 log4(__m128 x) {
  using L = quadrel::Lanes<4>;
  return (__m128)quadrel::fastLog(L{(L::V)x}).v;
}
// One value, for the few a partial's refinement takes: a fifth of the cost
// of a double form, and the same bits on every processor.
inline float log1(float x) {
  using L = quadrel::Lanes<1>;
  return quadrel::fastLog(L{L::V{x}}).v[0];
}

} // namespace zorvane
