#pragma once
// Lanes<N>: N floats side by side (N = 1, 4 or 8), on the compiler's generic
// vector types. A kernel is written once as a template over Lanes<N> and
// made into two plain functions: the four-lane one compiled for the base
// instruction set (SSE2), the eight-lane one inside a function marked
// __attribute__((target("avx2"))), which the caller picks at run time with
// processorHasAvx2(). Lanes<1> runs the same kernel on the pixels left over
// after the last whole group. Every operation is lane-wise and rounds like
// its scalar counterpart, so every width gives the same bits on the same
// inputs.
//
// Most members are always_inline: a kernel template must inline completely
// into the function that carries its instruction set. The few that need an
// instruction set of their own (the eight-lane loads, shuffles and the
// square root) carry target("avx2") instead and cannot be
// always_inline; a kernel that uses them is instantiated inside a function
// marked both target("avx2") and flatten, which inlines them.
//
// Thread safety: values only. [any]
#include <cstdint>
#include <cstring>
#include <emmintrin.h>
#include <immintrin.h>

namespace quadrel {

namespace lanes_detail {
template <int N>
struct Types;
template <>
struct Types<1> {
  typedef float V __attribute__((vector_size(4)));
  typedef int32_t I __attribute__((vector_size(4)));
};
template <>
struct Types<4> {
  typedef float V __attribute__((vector_size(16)));
  typedef int32_t I __attribute__((vector_size(16)));
};
template <>
struct Types<8> {
  typedef float V __attribute__((vector_size(32)));
  typedef int32_t I __attribute__((vector_size(32)));
};
} // namespace lanes_detail

// N int32 lanes: masks of comparisons (all ones or zero) and float bits.
// A struct, like Lanes, so that no bare vector is returned from a function
// compiled without AVX.
template <int N>
struct IntLanes {
  using I = typename lanes_detail::Types<N>::I;
  I v;

  [[gnu::always_inline]] static IntLanes splat(int32_t x) { return IntLanes{I{} + x}; }
  [[gnu::always_inline]] static IntLanes load(const int32_t* p) {
    IntLanes r;
    std::memcpy(&r.v, p, sizeof(I));
    return r;
  }
  [[gnu::always_inline]] void store(int32_t* p) const { std::memcpy(p, &v, sizeof(I)); }
  [[gnu::always_inline]] friend IntLanes operator+(IntLanes a, IntLanes b) { return IntLanes{a.v + b.v}; }
  [[gnu::always_inline]] friend IntLanes operator-(IntLanes a, IntLanes b) { return IntLanes{a.v - b.v}; }
  [[gnu::always_inline]] friend IntLanes operator&(IntLanes a, IntLanes b) { return IntLanes{a.v & b.v}; }
  [[gnu::always_inline]] friend IntLanes operator|(IntLanes a, IntLanes b) { return IntLanes{a.v | b.v}; }
  [[gnu::always_inline]] friend IntLanes operator+(IntLanes a, int32_t b) { return IntLanes{a.v + b}; }
  [[gnu::always_inline]] friend IntLanes operator-(IntLanes a, int32_t b) { return IntLanes{a.v - b}; }
  [[gnu::always_inline]] friend IntLanes operator&(IntLanes a, int32_t b) { return IntLanes{a.v & b}; }
  [[gnu::always_inline]] friend IntLanes operator|(IntLanes a, int32_t b) { return IntLanes{a.v | b}; }
  [[gnu::always_inline]] friend IntLanes operator*(IntLanes a, IntLanes b) { return IntLanes{a.v * b.v}; }
  [[gnu::always_inline]] friend IntLanes operator^(IntLanes a, IntLanes b) { return IntLanes{a.v ^ b.v}; }
  [[gnu::always_inline]] friend IntLanes operator~(IntLanes a) { return IntLanes{~a.v}; }
  // All ones where the lanes are equal, or where a's lane is the smaller.
  [[gnu::always_inline]] friend IntLanes operator==(IntLanes a, IntLanes b) { return IntLanes{a.v == b.v}; }
  [[gnu::always_inline]] friend IntLanes operator<(IntLanes a, IntLanes b) { return IntLanes{a.v < b.v}; }
  [[gnu::always_inline]] friend IntLanes min(IntLanes a, IntLanes b) { return IntLanes{a.v < b.v ? a.v : b.v}; }
  // Lane i = base[index[i]].
  [[gnu::always_inline]] static IntLanes gather(const int32_t* base, IntLanes index) {
    IntLanes r;
    for (int i = 0; i < N; ++i)
      r.v[i] = base[index.v[i]];
    return r;
  }
  // Arithmetic shift right (by one count, or each lane by its own), and
  // shift left.
  [[gnu::always_inline]] friend IntLanes operator>>(IntLanes a, int n) { return IntLanes{a.v >> n}; }
  [[gnu::always_inline]] friend IntLanes operator>>(IntLanes a, IntLanes n) { return IntLanes{a.v >> n.v}; }
  [[gnu::always_inline]] friend IntLanes operator<<(IntLanes a, int n) { return IntLanes{a.v << n}; }
  // Bit i = the sign bit of lane i (of a mask: whether lane i is set).
  int signBits() const;
  // The lanes (each in -128 .. 127) as N signed bytes at p, and back.
  void storeInt8(int8_t* p) const;
  static IntLanes loadInt8(const int8_t* p);
  // Logical shift right: zeros come in at the top.
  [[gnu::always_inline]] IntLanes shiftRightLogical(int n) const {
    typedef uint32_t U __attribute__((vector_size(sizeof(I))));
    return IntLanes{(I)((U)v >> n)};
  }
};

template <int N>
struct Lanes {
  using V = typename lanes_detail::Types<N>::V;
  using I = IntLanes<N>;
  static constexpr int kCount = N;

  V v;

  [[gnu::always_inline]] static Lanes load(const float* p) {
    Lanes r;
    std::memcpy(&r.v, p, sizeof(V));
    return r;
  }
  [[gnu::always_inline]] void store(float* p) const { std::memcpy(p, &v, sizeof(V)); }
  [[gnu::always_inline]] static Lanes splat(float x) {
    Lanes r;
    r.v = V{} + x;
    return r;
  }
  [[gnu::always_inline]] static Lanes zero() { return Lanes{V{}}; }
  // Lane i = q[i % 4]: a per-channel constant for RGBA pixels side by side.
  [[gnu::always_inline]] static Lanes repeat4(const float (&q)[4]) {
    if constexpr (N == 1) {
      return Lanes{V{q[0]}};
    } else {
      typedef float V4 __attribute__((vector_size(16)));
      V4 quad;
      std::memcpy(&quad, q, sizeof quad);
      if constexpr (N == 4)
        return Lanes{quad};
      else
        return Lanes{__builtin_shufflevector(quad, quad, 0, 1, 2, 3, 0, 1, 2, 3)};
    }
  }

  [[gnu::always_inline]] friend Lanes operator+(Lanes a, Lanes b) { return Lanes{a.v + b.v}; }
  [[gnu::always_inline]] friend Lanes operator-(Lanes a, Lanes b) { return Lanes{a.v - b.v}; }
  [[gnu::always_inline]] friend Lanes operator*(Lanes a, Lanes b) { return Lanes{a.v * b.v}; }
  [[gnu::always_inline]] friend Lanes operator/(Lanes a, Lanes b) { return Lanes{a.v / b.v}; }
  [[gnu::always_inline]] friend Lanes operator-(Lanes a) { return Lanes{-a.v}; }
  [[gnu::always_inline]] Lanes& operator+=(Lanes b) {
    v += b.v;
    return *this;
  }

  // a < b ? a : b and a > b ? a : b per lane; a NaN in `a` gives `b`.
  [[gnu::always_inline]] friend Lanes min(Lanes a, Lanes b) { return Lanes{a.v < b.v ? a.v : b.v}; }
  [[gnu::always_inline]] friend Lanes max(Lanes a, Lanes b) { return Lanes{a.v > b.v ? a.v : b.v}; }
  // Masks: all ones where the comparison holds.
  [[gnu::always_inline]] friend I operator<(Lanes a, Lanes b) { return I{a.v < b.v}; }
  [[gnu::always_inline]] friend I operator>(Lanes a, Lanes b) { return I{a.v > b.v}; }
  [[gnu::always_inline]] friend I operator==(Lanes a, Lanes b) { return I{a.v == b.v}; }
  [[gnu::always_inline]] friend I operator<=(Lanes a, Lanes b) { return I{a.v <= b.v}; }
  [[gnu::always_inline]] friend I operator>=(Lanes a, Lanes b) { return I{a.v >= b.v}; }
  // mask ? a : b per lane.
  [[gnu::always_inline]] static Lanes select(I mask, Lanes a, Lanes b) { return Lanes{mask.v ? a.v : b.v}; }

  // The float's bits and back.
  [[gnu::always_inline]] I bits() const { return I{(typename I::I)v}; }
  [[gnu::always_inline]] static Lanes fromBits(I i) { return Lanes{(V)i.v}; }
  [[gnu::always_inline]] static Lanes fromInt(I i) { return Lanes{__builtin_convertvector(i.v, V)}; }
  // Conversion toward zero, as a C cast from float to int32 does.
  [[gnu::always_inline]] I truncate() const { return I{__builtin_convertvector(v, typename I::I)}; }
  [[gnu::always_inline]] void truncateTo(int32_t* out) const {
    const I i = truncate();
    std::memcpy(out, &i.v, sizeof(i.v));
  }
  // Lane i = (p[2i], p[2i + 1]): N complex values split into their real
  // and imaginary parts.
  static void loadComplex(const float* p, Lanes& re, Lanes& im);

  // The reverse: p[2i], p[2i + 1] = re[i], im[i].
  static void storeComplex(float* p, Lanes re, Lanes im);
  // Lane i = the complex values at p + 2 index[i] and the one after it:
  // (aRe, aIm) and (bRe, bIm).
  static void gatherComplexPairs(const float* p, I index, Lanes& aRe, Lanes& aIm, Lanes& bRe, Lanes& bIm);

  // Conversion to the nearest int32 in the processor's rounding (ties to
  // even), as cvtps2dq does: out of range and NaN give INT32_MIN.
  I roundToInt() const;
  // Nearest integer, ties to even, for |a| below 2^22 (the default rounding
  // of the addition does the work).
  [[gnu::always_inline]] friend Lanes roundNearest(Lanes a) {
    const V magic = V{} + 12582912.0f; // 1.5 * 2^23
    return Lanes{(a.v + magic) - magic};
  }

  // The lanes in reverse order.
  [[gnu::always_inline]] Lanes reversed() const {
    if constexpr (N == 1)
      return *this;
    else if constexpr (N == 4)
      return Lanes{__builtin_shufflevector(v, v, 3, 2, 1, 0)};
    else
      return Lanes{__builtin_shufflevector(v, v, 7, 6, 5, 4, 3, 2, 1, 0)};
  }

  // Lane i = i.
  [[gnu::always_inline]] static Lanes iota() {
    Lanes r;
    for (int i = 0; i < N; ++i)
      r.v[i] = float(i);
    return r;
  }

  // Lane i = base[index[i]].
  [[gnu::always_inline]] static Lanes gather(const float* base, const int32_t* index) {
    Lanes r;
    for (int i = 0; i < N; ++i)
      r.v[i] = base[index[i]];
    return r;
  }
  [[gnu::always_inline]] static Lanes gather(const float* base, I index) {
    Lanes r;
    for (int i = 0; i < N; ++i)
      r.v[i] = base[index.v[i]];
    return r;
  }
  // Lane i = byte c of the 32-bit word i at p: one channel of N RGBA pixels,
  // as integers or as floats.
  [[gnu::always_inline]] static I channelInt(const void* p, int c) {
    I w;
    std::memcpy(&w.v, p, sizeof(w.v));
    return (w >> (8 * c)) & 0xFF;
  }
  [[gnu::always_inline]] static Lanes channel(const void* p, int c) { return fromInt(channelInt(p, c)); }

  // Lane i = p[i] for N bytes or N 16-bit words.
  static Lanes fromBytes(const uint8_t* p);
  static Lanes fromWords(const uint16_t* p);
  // Lane i = k[i / 4]: one factor per RGBA pixel, spread over its channels.
  static Lanes spreadQuads(const float* k);
  // Lane i = base[4 index[i / 4] + i % 4]: whole pixels of four floats.
  static Lanes gatherQuads(const float* base, const int32_t* index);
  // The square root, exactly rounded. (The reciprocal square root estimate
  // is no substitute: its bits differ from one processor to the next.)
  static Lanes sqrt(Lanes a);
  // Lanes (0-255 after the caller's clamp) truncated into N bytes at p.
  void storeBytes(uint8_t* p) const;
  // p[3i], p[3i + 1], p[3i + 2] = a[i], b[i], c[i], and the reverse.
  static void storeInterleaved3(float* p, Lanes a, Lanes b, Lanes c);
  static void loadInterleaved3(const float* p, Lanes& a, Lanes& b, Lanes& c);
};

// ---- one lane

template <>
[[gnu::always_inline]] inline int IntLanes<1>::signBits() const {
  return v[0] < 0 ? 1 : 0;
}
template <>
[[gnu::always_inline]] inline void IntLanes<1>::storeInt8(int8_t* p) const {
  p[0] = int8_t(v[0]);
}
template <>
[[gnu::always_inline]] inline IntLanes<1> IntLanes<1>::loadInt8(const int8_t* p) {
  return IntLanes<1>{{p[0]}};
}
template <>
[[gnu::always_inline]] inline void Lanes<1>::gatherComplexPairs(const float* p, IntLanes<1> index, Lanes<1>& aRe,
                                                               Lanes<1>& aIm, Lanes<1>& bRe, Lanes<1>& bIm) {
  const float* q = p + 2 * size_t(index.v[0]);
  aRe.v[0] = q[0];
  aIm.v[0] = q[1];
  bRe.v[0] = q[2];
  bIm.v[0] = q[3];
}
template <>
[[gnu::always_inline]] inline void Lanes<1>::loadComplex(const float* p, Lanes<1>& re, Lanes<1>& im) {
  re.v[0] = p[0];
  im.v[0] = p[1];
}
template <>
[[gnu::always_inline]] inline void Lanes<1>::storeComplex(float* p, Lanes<1> re, Lanes<1> im) {
  p[0] = re.v[0];
  p[1] = im.v[0];
}
template <>
[[gnu::always_inline]] inline IntLanes<1> Lanes<1>::roundToInt() const {
  return IntLanes<1>{{_mm_cvtss_si32(_mm_set_ss(v[0]))}};
}
template <>
[[gnu::always_inline]] inline Lanes<1> Lanes<1>::fromBytes(const uint8_t* p) {
  return Lanes<1>{{float(p[0])}};
}
template <>
[[gnu::always_inline]] inline Lanes<1> Lanes<1>::fromWords(const uint16_t* p) {
  return Lanes<1>{{float(p[0])}};
}
template <> [[gnu::always_inline]] inline Lanes<1> Lanes<1>::sqrt(Lanes<1> a) {
  return Lanes<1>{{_mm_cvtss_f32(_mm_sqrt_ss(_mm_set_ss(a.v[0])))}};
}
template <>
[[gnu::always_inline]] inline void Lanes<1>::storeBytes(uint8_t* p) const {
  p[0] = uint8_t(int32_t(v[0]));
}
template <>
[[gnu::always_inline]] inline void Lanes<1>::storeInterleaved3(float* p, Lanes<1> a, Lanes<1> b,
                                                               Lanes<1> c) {
  p[0] = a.v[0];
  p[1] = b.v[0];
  p[2] = c.v[0];
}
template <>
[[gnu::always_inline]] inline void Lanes<1>::loadInterleaved3(const float* p, Lanes<1>& a,
                                                              Lanes<1>& b, Lanes<1>& c) {
  a.v[0] = p[0];
  b.v[0] = p[1];
  c.v[0] = p[2];
}

// ---- four lanes, SSE2

template <>
[[gnu::always_inline]] inline int IntLanes<4>::signBits() const {
  return _mm_movemask_ps((__m128)v);
}
template <>
[[gnu::always_inline]] inline void IntLanes<4>::storeInt8(int8_t* p) const {
  const __m128i words = _mm_packs_epi32((__m128i)v, (__m128i)v);
  const int32_t bytes = _mm_cvtsi128_si32(_mm_packs_epi16(words, _mm_setzero_si128()));
  std::memcpy(p, &bytes, 4);
}
template <>
[[gnu::always_inline]] inline IntLanes<4> IntLanes<4>::loadInt8(const int8_t* p) {
  int32_t bytes;
  std::memcpy(&bytes, p, 4);
  const __m128i b = _mm_cvtsi32_si128(bytes);
  const __m128i words = _mm_unpacklo_epi8(b, _mm_cmpgt_epi8(_mm_setzero_si128(), b));
  return IntLanes<4>{(I)_mm_unpacklo_epi16(words, _mm_cmpgt_epi16(_mm_setzero_si128(), words))};
}
template <>
[[gnu::always_inline]] inline void Lanes<4>::gatherComplexPairs(const float* p, IntLanes<4> index, Lanes<4>& aRe,
                                                               Lanes<4>& aIm, Lanes<4>& bRe, Lanes<4>& bIm) {
  alignas(16) int32_t j[4];
  std::memcpy(j, &index.v, sizeof j); // through memory: cheaper than lane extraction
  __m128 r0 = _mm_loadu_ps(p + 2 * size_t(j[0])), r1 = _mm_loadu_ps(p + 2 * size_t(j[1]));
  __m128 r2 = _mm_loadu_ps(p + 2 * size_t(j[2])), r3 = _mm_loadu_ps(p + 2 * size_t(j[3]));
  _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
  aRe.v = (V)r0;
  aIm.v = (V)r1;
  bRe.v = (V)r2;
  bIm.v = (V)r3;
}
template <>
[[gnu::always_inline]] inline void Lanes<4>::loadComplex(const float* p, Lanes<4>& re, Lanes<4>& im) {
  const __m128 a = _mm_loadu_ps(p), b = _mm_loadu_ps(p + 4);
  re.v = (V)_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
  im.v = (V)_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
}
template <>
[[gnu::always_inline]] inline void Lanes<4>::storeComplex(float* p, Lanes<4> re, Lanes<4> im) {
  _mm_storeu_ps(p, _mm_unpacklo_ps((__m128)re.v, (__m128)im.v));
  _mm_storeu_ps(p + 4, _mm_unpackhi_ps((__m128)re.v, (__m128)im.v));
}
template <>
[[gnu::always_inline]] inline IntLanes<4> Lanes<4>::roundToInt() const {
  return IntLanes<4>{(IntLanes<4>::I)_mm_cvtps_epi32((__m128)v)};
}
template <>
[[gnu::always_inline]] inline Lanes<4> Lanes<4>::fromBytes(const uint8_t* p) {
  int32_t w;
  std::memcpy(&w, p, 4);
  const __m128i z = _mm_setzero_si128();
  const __m128i b = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(w), z), z);
  return Lanes<4>{(V)_mm_cvtepi32_ps(b)};
}
template <>
[[gnu::always_inline]] inline Lanes<4> Lanes<4>::fromWords(const uint16_t* p) {
  const __m128i w = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
  return Lanes<4>{(V)_mm_cvtepi32_ps(_mm_unpacklo_epi16(w, _mm_setzero_si128()))};
}
template <>
[[gnu::always_inline]] inline Lanes<4> Lanes<4>::spreadQuads(const float* k) {
  return splat(k[0]);
}
template <>
[[gnu::always_inline]] inline Lanes<4> Lanes<4>::gatherQuads(const float* base, const int32_t* index) {
  return load(base + 4 * size_t(index[0]));
}
template <> [[gnu::always_inline]] inline Lanes<4> Lanes<4>::sqrt(Lanes<4> a) {
  return Lanes<4>{(V)_mm_sqrt_ps((__m128)a.v)};
}
template <>
[[gnu::always_inline]] inline void Lanes<4>::storeBytes(uint8_t* p) const {
  const __m128i i = _mm_cvttps_epi32((__m128)v);
  const __m128i w = _mm_packs_epi32(i, i);
  const int32_t b = _mm_cvtsi128_si32(_mm_packus_epi16(w, w));
  std::memcpy(p, &b, 4);
}
template <>
[[gnu::always_inline]] inline void Lanes<4>::storeInterleaved3(float* p, Lanes<4> a, Lanes<4> b,
                                                               Lanes<4> c) {
  const V ab01 = __builtin_shufflevector(a.v, b.v, 0, 4, 1, 5); // a0 b0 a1 b1
  const V ab23 = __builtin_shufflevector(a.v, b.v, 2, 6, 3, 7); // a2 b2 a3 b3
  const V o0 = __builtin_shufflevector(ab01, c.v, 0, 1, 4, 2);  // a0 b0 c0 a1
  const V a2c1b2 = __builtin_shufflevector(ab23, c.v, 0, 5, 1, 1); // a2 c1 b2 b2
  const V o1 = __builtin_shufflevector(ab01, a2c1b2, 3, 5, 4, 6);   // b1 c1 a2 b2
  const V o2 = __builtin_shufflevector(ab23, c.v, 6, 2, 3, 7);  // c2 a3 b3 c3
  std::memcpy(p, &o0, 16);
  std::memcpy(p + 4, &o1, 16);
  std::memcpy(p + 8, &o2, 16);
}
template <>
[[gnu::always_inline]] inline void Lanes<4>::loadInterleaved3(const float* p, Lanes<4>& a,
                                                              Lanes<4>& b, Lanes<4>& c) {
  V i0, i1, i2; // a0 b0 c0 a1 | b1 c1 a2 b2 | c2 a3 b3 c3
  std::memcpy(&i0, p, 16);
  std::memcpy(&i1, p + 4, 16);
  std::memcpy(&i2, p + 8, 16);
  const V a01b12 = __builtin_shufflevector(i0, i1, 0, 3, 4, 7); // a0 a1 b1 b2
  a.v = __builtin_shufflevector(__builtin_shufflevector(i1, i2, 2, 5, 2, 5), a01b12, 4, 5, 0,
                                1); // a0 a1 a2 a3
  b.v = __builtin_shufflevector(i0, __builtin_shufflevector(a01b12, i2, 2, 3, 6, 6), 1, 4, 5,
                                6); // b0 b1 b2 b3
  c.v = __builtin_shufflevector(__builtin_shufflevector(i0, i1, 2, 5, 2, 5), i2, 0, 1, 4,
                                7); // c0 c1 c2 c3
}

// The 64-bit blocks 0 2 1 3 of a per-lane shuffle back in order 0 1 2 3:
// after _mm256_shuffle_ps of two eight-float loads, their even (or odd)
// floats in order. For the hand-written eight-lane kernels.
[[gnu::target("avx2")]] inline __m256 inOrder(__m256 mixed) {
  return _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(mixed), _MM_SHUFFLE(3, 1, 2, 0)));
}

// ---- eight lanes, AVX2

template <>
[[gnu::target("avx2")]] inline int IntLanes<8>::signBits() const {
  return _mm256_movemask_ps((__m256)v);
}
template <>
[[gnu::target("avx2")]] inline void IntLanes<8>::storeInt8(int8_t* p) const {
  const __m256i i = (__m256i)v;
  const __m128i words = _mm_packs_epi32(_mm256_castsi256_si128(i), _mm256_extracti128_si256(i, 1));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packs_epi16(words, _mm_setzero_si128()));
}
template <>
[[gnu::target("avx2")]] inline IntLanes<8> IntLanes<8>::loadInt8(const int8_t* p) {
  return IntLanes<8>{(I)_mm256_cvtepi8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)))};
}
template <>
[[gnu::target("avx2")]] inline void Lanes<8>::gatherComplexPairs(const float* p, IntLanes<8> index, Lanes<8>& aRe,
                                                                Lanes<8>& aIm, Lanes<8>& bRe, Lanes<8>& bIm) {
  alignas(32) int32_t j[8];
  std::memcpy(j, &index.v, sizeof j); // through memory: cheaper than lane extraction
  __m128 a0 = _mm_loadu_ps(p + 2 * size_t(j[0])), a1 = _mm_loadu_ps(p + 2 * size_t(j[1]));
  __m128 a2 = _mm_loadu_ps(p + 2 * size_t(j[2])), a3 = _mm_loadu_ps(p + 2 * size_t(j[3]));
  __m128 b0 = _mm_loadu_ps(p + 2 * size_t(j[4])), b1 = _mm_loadu_ps(p + 2 * size_t(j[5]));
  __m128 b2 = _mm_loadu_ps(p + 2 * size_t(j[6])), b3 = _mm_loadu_ps(p + 2 * size_t(j[7]));
  _MM_TRANSPOSE4_PS(a0, a1, a2, a3);
  _MM_TRANSPOSE4_PS(b0, b1, b2, b3);
  aRe.v = (V)_mm256_set_m128(b0, a0);
  aIm.v = (V)_mm256_set_m128(b1, a1);
  bRe.v = (V)_mm256_set_m128(b2, a2);
  bIm.v = (V)_mm256_set_m128(b3, a3);
}
template <>
[[gnu::target("avx2")]] inline void Lanes<8>::loadComplex(const float* p, Lanes<8>& re, Lanes<8>& im) {
  const __m256 a = _mm256_loadu_ps(p), b = _mm256_loadu_ps(p + 8);
  re.v = (V)inOrder(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
  im.v = (V)inOrder(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
}
template <>
[[gnu::target("avx2")]] inline void Lanes<8>::storeComplex(float* p, Lanes<8> re, Lanes<8> im) {
  const __m256 low = _mm256_unpacklo_ps((__m256)re.v, (__m256)im.v);
  const __m256 high = _mm256_unpackhi_ps((__m256)re.v, (__m256)im.v);
  _mm256_storeu_ps(p, _mm256_permute2f128_ps(low, high, 0x20));
  _mm256_storeu_ps(p + 8, _mm256_permute2f128_ps(low, high, 0x31));
}
template <>
[[gnu::target("avx2")]] inline IntLanes<8> Lanes<8>::roundToInt() const {
  return IntLanes<8>{(IntLanes<8>::I)_mm256_cvtps_epi32((__m256)v)};
}
template <>
[[gnu::target("avx2")]] inline Lanes<8> Lanes<8>::fromBytes(const uint8_t* p) {
  const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
  return Lanes<8>{(V)_mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(b))};
}
template <>
[[gnu::target("avx2")]] inline Lanes<8> Lanes<8>::fromWords(const uint16_t* p) {
  const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  return Lanes<8>{(V)_mm256_cvtepi32_ps(_mm256_cvtepu16_epi32(w))};
}
template <>
[[gnu::target("avx2")]] inline Lanes<8> Lanes<8>::spreadQuads(const float* k) {
  const __m128 lo = _mm_set1_ps(k[0]), hi = _mm_set1_ps(k[1]);
  return Lanes<8>{(V)_mm256_insertf128_ps(_mm256_castps128_ps256(lo), hi, 1)};
}
template <>
[[gnu::target("avx2")]] inline Lanes<8> Lanes<8>::gatherQuads(const float* base, const int32_t* index) {
  const __m128 lo = _mm_loadu_ps(base + 4 * size_t(index[0])), hi = _mm_loadu_ps(base + 4 * size_t(index[1]));
  return Lanes<8>{(V)_mm256_insertf128_ps(_mm256_castps128_ps256(lo), hi, 1)};
}
template <> [[gnu::target("avx2")]] inline Lanes<8> Lanes<8>::sqrt(Lanes<8> a) {
  return Lanes<8>{(V)_mm256_sqrt_ps((__m256)a.v)};
}
template <>
[[gnu::target("avx2")]] inline void Lanes<8>::storeBytes(uint8_t* p) const {
  const __m256i i = _mm256_cvttps_epi32((__m256)v);
  const __m128i w = _mm_packs_epi32(_mm256_castsi256_si128(i), _mm256_extracti128_si256(i, 1));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(w, w));
}
template <>
[[gnu::target("avx2")]] inline void Lanes<8>::storeInterleaved3(float* p, Lanes<8> a, Lanes<8> b,
                                                                Lanes<8> c) {
  // Each half is four pixels: interleaved as four lanes, one after the other.
  Lanes<4>::storeInterleaved3(p, Lanes<4>{__builtin_shufflevector(a.v, a.v, 0, 1, 2, 3)},
                              Lanes<4>{__builtin_shufflevector(b.v, b.v, 0, 1, 2, 3)},
                              Lanes<4>{__builtin_shufflevector(c.v, c.v, 0, 1, 2, 3)});
  Lanes<4>::storeInterleaved3(p + 12, Lanes<4>{__builtin_shufflevector(a.v, a.v, 4, 5, 6, 7)},
                              Lanes<4>{__builtin_shufflevector(b.v, b.v, 4, 5, 6, 7)},
                              Lanes<4>{__builtin_shufflevector(c.v, c.v, 4, 5, 6, 7)});
}
template <>
[[gnu::target("avx2")]] inline void Lanes<8>::loadInterleaved3(const float* p, Lanes<8>& a,
                                                               Lanes<8>& b, Lanes<8>& c) {
  Lanes<4> a0, b0, c0, a1, b1, c1;
  Lanes<4>::loadInterleaved3(p, a0, b0, c0);
  Lanes<4>::loadInterleaved3(p + 12, a1, b1, c1);
  a.v = __builtin_shufflevector(a0.v, a1.v, 0, 1, 2, 3, 4, 5, 6, 7);
  b.v = __builtin_shufflevector(b0.v, b1.v, 0, 1, 2, 3, 4, 5, 6, 7);
  c.v = __builtin_shufflevector(c0.v, c1.v, 0, 1, 2, 3, 4, 5, 6, 7);
}

// ---- a kernel run at every width

// Runs kernel.template steps<L>(i, end), which takes whole groups of
// L::kCount from i while they end at or before `end` and returns where it
// stopped: eight lanes where `wide` (the caller's width choice), then four,
// then one for the rest. A kernel is a struct whose steps member is
// always_inline; the eight-lane instance is compiled inside
// wideLaneSteps, which carries the instruction set and inlines everything.
template <class Kernel>
[[gnu::target("avx2"), gnu::flatten]] int wideLaneSteps(const Kernel& kernel, int i, int end) {
  return kernel.template steps<Lanes<8>>(i, end);
}
template <class Kernel>
inline void laneSteps(const Kernel& kernel, int i, int end, bool wide) {
  if (wide)
    i = wideLaneSteps(kernel, i, end);
  i = kernel.template steps<Lanes<4>>(i, end);
  kernel.template steps<Lanes<1>>(i, end);
}

// ---- polynomial logarithm, exponential and arctangent, written once over
// the lanes

// Natural logarithm lane by lane, within about one float ulp: x = m 2^e with
// m in [sqrt(1/2), sqrt(2)), then a degree-9 polynomial in m - 1 (a
// subnormal x is scaled into the normal range first). As C's log: 0 gives
// -infinity, +infinity itself, negative x and NaN give NaN.
template <class L>
[[gnu::always_inline]] inline L fastLog(L x) {
  using I = typename L::I;
  const I subnormal = x < L::splat(1.17549435e-38f); // and zero and negative x, sorted out below
  const I xi = L::select(subnormal, x * L::splat(8388608.0f), x).bits(); // 2^23
  const I e = (xi >> 23) - 127 - (subnormal & 23);
  L m = L::fromBits((xi & 0x007FFFFF) | 0x3F800000); // in [1, 2)
  // Fold the upper part down to [sqrt(1/2), sqrt(2)).
  const I big = L::splat(1.41421356f) < m;
  m = L::select(big, m * L::splat(0.5f), m);
  const L ef = L::fromInt(e) + L::select(big, L::splat(1.0f), L::zero());
  const L t = m - L::splat(1.0f);
  const L t2 = t * t;
  L p = L::splat(7.0376836292e-2f);
  p = p * t + L::splat(-1.1514610310e-1f);
  p = p * t + L::splat(1.1676998740e-1f);
  p = p * t + L::splat(-1.2420140846e-1f);
  p = p * t + L::splat(1.4249322787e-1f);
  p = p * t + L::splat(-1.6668057665e-1f);
  p = p * t + L::splat(2.0000714765e-1f);
  p = p * t + L::splat(-2.4999993993e-1f);
  p = p * t + L::splat(3.3333331174e-1f);
  L r = p * t * t2;
  // ln 2 in two parts: the first is exact times any exponent.
  r = r + ef * L::splat(-2.12194440e-4f);
  r = r - t2 * L::splat(0.5f);
  const L result = t + r + ef * L::splat(0.693359375f);
  const L inf = L::splat(__builtin_inff());
  const I finite = (L::zero() < x) & (x < inf);
  return L::select(finite, result,
                   L::select(x == L::zero(), -inf, L::select(x == inf, inf, L::splat(__builtin_nanf("")))));
}

// atan2(y, x) lane by lane, within 2e-6 radian before rounding: an odd
// polynomial of degree 11 for the arctangent on [-1, 1], the octant folded
// around it. (0, 0) gives 0, as the C library does; the sign of a zero y
// picks +-pi for a negative x.
template <class L> [[gnu::always_inline]] inline L fastAtan2(L y, L x) {
  using I = typename L::I;
  const I signMask = I::splat(INT32_MIN);
  const L absX = L::fromBits(~signMask & x.bits());
  const L absY = L::fromBits(~signMask & y.bits());
  const I swap = absX < absY;
  const L num = L::select(swap, x, y);
  const L den = L::select(swap, y, x);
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
  // |x| < |y|: copysign(pi/2, t) - p.
  const L halfPi = L::fromBits(L::splat(1.5707963705062866f).bits() | (signMask & t.bits()));
  const L angle = L::select(swap, halfPi - p, p);
  // Negative x (sign bit set): add copysign(pi, y).
  const I negX = x.bits() >> 31;
  const L pi = L::fromBits(L::splat(3.1415927410125732f).bits() | (signMask & y.bits()));
  return angle + L::fromBits(negX & pi.bits());
}

// e^x for x clamped to +-88.3762589: 2^n times a degree-6 polynomial of the
// remainder.
template <class L>
[[gnu::always_inline]] inline L fastExp(L x) {
  using I = typename L::I;
  x = min(max(x, L::splat(-88.3762589f)), L::splat(88.3762589f));
  const L n = roundNearest(x * L::splat(1.44269504088896341f));
  L r = x - n * L::splat(0.693359375f);
  r = r - n * L::splat(-2.12194440e-4f);
  const L r2 = r * r;
  L p = L::splat(1.9875691500e-4f);
  p = p * r + L::splat(1.3981999507e-3f);
  p = p * r + L::splat(8.3334519073e-3f);
  p = p * r + L::splat(4.1665795894e-2f);
  p = p * r + L::splat(1.6666665459e-1f);
  p = p * r + L::splat(5.0000001201e-1f);
  p = p * r2 + r + L::splat(1.0f);
  // 2^n in two factors, so that n = +-127/128 stays representable.
  const I ni = n.truncate();
  const I half = ni >> 1;
  const L s1 = L::fromBits((half + 127) << 23);
  const L s2 = L::fromBits(((ni - half) + 127) << 23);
  return p * s1 * s2;
}

} // namespace quadrel
