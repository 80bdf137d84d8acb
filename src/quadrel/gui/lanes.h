#pragma once
// Float lanes for the compositor's kernels: one scalar lane and four SSE
// lanes with the same operations, so that each kernel is written once as a
// template and the vector body and the scalar tail give the same bits.
#include <immintrin.h>

#include <cstdint>
#include <cstring>

namespace quadrel::lanes {

struct F1 {
  static constexpr int width = 1;
  float v;
  static F1 set(float x) { return {x}; }
  static F1 load(const float* p) { return {*p}; }
  void store(float* p) const { *p = v; }
  friend F1 operator+(F1 a, F1 b) { return {a.v + b.v}; }
  friend F1 operator-(F1 a, F1 b) { return {a.v - b.v}; }
  friend F1 operator*(F1 a, F1 b) { return {a.v * b.v}; }
  friend F1 min(F1 a, F1 b) { return {_mm_cvtss_f32(_mm_min_ss(_mm_set_ss(a.v), _mm_set_ss(b.v)))}; }
  friend F1 max(F1 a, F1 b) { return {_mm_cvtss_f32(_mm_max_ss(_mm_set_ss(a.v), _mm_set_ss(b.v)))}; }
  // a < b ? x : y
  friend F1 selectLess(F1 a, F1 b, F1 x, F1 y) { return a.v < b.v ? x : y; }
  // Round to nearest even (the default rounding mode), kept in a float;
  // |a| below 2^31.
  friend F1 roundNearest(F1 a) {
    return {float(_mm_cvtss_si32(_mm_set_ss(a.v)))}; // the current (nearest) rounding
  }
  // Bits of the float, and the float of bits.
  friend int32_t bits(F1 a) {
    int32_t i;
    std::memcpy(&i, &a.v, 4);
    return i;
  }
  using Int = int32_t;
  static F1 fromBits(int32_t i) {
    F1 r;
    std::memcpy(&r.v, &i, 4);
    return r;
  }
  static Int intSet(int32_t i) { return i; }
  static Int intAdd(Int a, Int b) { return a + b; }
  static Int intSub(Int a, Int b) { return a - b; }
  static Int intAnd(Int a, Int b) { return a & b; }
  static Int intOr(Int a, Int b) { return a | b; }
  static Int shiftRight(Int a, int n) { return a >> n; }
  static Int shiftLeft(Int a, int n) { return int32_t(uint32_t(a) << n); }
  static F1 intToFloat(Int a) { return {float(a)}; }
  static Int floatToInt(F1 a) { return int32_t(a.v); } // integral input
};

struct F4 {
  static constexpr int width = 4;
  __m128 v;
  static F4 set(float x) { return {_mm_set1_ps(x)}; }
  static F4 load(const float* p) { return {_mm_loadu_ps(p)}; }
  void store(float* p) const { _mm_storeu_ps(p, v); }
  friend F4 operator+(F4 a, F4 b) { return {_mm_add_ps(a.v, b.v)}; }
  friend F4 operator-(F4 a, F4 b) { return {_mm_sub_ps(a.v, b.v)}; }
  friend F4 operator*(F4 a, F4 b) { return {_mm_mul_ps(a.v, b.v)}; }
  friend F4 min(F4 a, F4 b) { return {_mm_min_ps(a.v, b.v)}; }
  friend F4 max(F4 a, F4 b) { return {_mm_max_ps(a.v, b.v)}; }
  friend F4 selectLess(F4 a, F4 b, F4 x, F4 y) {
    const __m128 m = _mm_cmplt_ps(a.v, b.v);
    return {_mm_or_ps(_mm_and_ps(m, x.v), _mm_andnot_ps(m, y.v))};
  }
  friend F4 roundNearest(F4 a) {
    return {_mm_cvtepi32_ps(_mm_cvtps_epi32(a.v))};
  }
  using Int = __m128i;
  friend Int bits(F4 a) { return _mm_castps_si128(a.v); }
  static F4 fromBits(Int i) { return {_mm_castsi128_ps(i)}; }
  static Int intSet(int32_t i) { return _mm_set1_epi32(i); }
  static Int intAdd(Int a, Int b) { return _mm_add_epi32(a, b); }
  static Int intSub(Int a, Int b) { return _mm_sub_epi32(a, b); }
  static Int intAnd(Int a, Int b) { return _mm_and_si128(a, b); }
  static Int intOr(Int a, Int b) { return _mm_or_si128(a, b); }
  static Int shiftRight(Int a, int n) { return _mm_srai_epi32(a, n); }
  static Int shiftLeft(Int a, int n) { return _mm_slli_epi32(a, n); }
  static F4 intToFloat(Int a) { return {_mm_cvtepi32_ps(a)}; }
  static Int floatToInt(F4 a) { return _mm_cvttps_epi32(a.v); }
};

// Natural logarithm of positive normal x: x = m 2^e with m in
// [sqrt(1/2), sqrt(2)), then a degree-9 polynomial in m - 1.
template <class V>
V fastLog(V x) {
  using I = typename V::Int;
  const I xi = bits(x);
  I e = V::intSub(V::shiftRight(xi, 23), V::intSet(127));
  V m = V::fromBits(V::intOr(V::intAnd(xi, V::intSet(0x007FFFFF)), V::intSet(0x3F800000)));
  // m in [1, 2): fold the upper part down to [sqrt(1/2), sqrt(2)).
  const V big = selectLess(V::set(1.41421356f), m, V::set(1.0f), V::set(0.0f));
  m = selectLess(V::set(1.41421356f), m, m * V::set(0.5f), m);
  const V ef = V::intToFloat(e) + big;
  const V t = m - V::set(1.0f);
  const V t2 = t * t;
  V p = V::set(7.0376836292e-2f);
  p = p * t + V::set(-1.1514610310e-1f);
  p = p * t + V::set(1.1676998740e-1f);
  p = p * t + V::set(-1.2420140846e-1f);
  p = p * t + V::set(1.4249322787e-1f);
  p = p * t + V::set(-1.6668057665e-1f);
  p = p * t + V::set(2.0000714765e-1f);
  p = p * t + V::set(-2.4999993993e-1f);
  p = p * t + V::set(3.3333331174e-1f);
  V r = p * t * t2;
  r = r + ef * V::set(-2.12194440e-4f);
  r = r - t2 * V::set(0.5f);
  return t + r + ef * V::set(0.693359375f);
}

// e^x for x clamped to +-88.3762589: 2^n times a degree-6 polynomial of the
// remainder.
template <class V>
V fastExp(V x) {
  x = min(max(x, V::set(-88.3762589f)), V::set(88.3762589f));
  const V n = roundNearest(x * V::set(1.44269504088896341f));
  V r = x - n * V::set(0.693359375f);
  r = r - n * V::set(-2.12194440e-4f);
  const V r2 = r * r;
  V p = V::set(1.9875691500e-4f);
  p = p * r + V::set(1.3981999507e-3f);
  p = p * r + V::set(8.3334519073e-3f);
  p = p * r + V::set(4.1665795894e-2f);
  p = p * r + V::set(1.6666665459e-1f);
  p = p * r + V::set(5.0000001201e-1f);
  p = p * r2 + r + V::set(1.0f);
  // 2^n in two factors, so that n = +-127/128 stays representable.
  const typename V::Int ni = V::floatToInt(n);
  const typename V::Int half = V::shiftRight(ni, 1);
  const V s1 = V::fromBits(V::shiftLeft(V::intAdd(half, V::intSet(127)), 23));
  const V s2 = V::fromBits(V::shiftLeft(V::intAdd(V::intSub(ni, half), V::intSet(127)), 23));
  return p * s1 * s2;
}

} // namespace quadrel::lanes
