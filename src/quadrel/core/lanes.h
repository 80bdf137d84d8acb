#pragma once
// Lanes<N>: N floats side by side (N = 4 or 8), on the compiler's generic
// vector types. A kernel is written once as a template over Lanes<N> and
// made into two plain functions: the four-lane one compiled for the base
// instruction set (SSE2), the eight-lane one inside a function marked
// __attribute__((target("avx2"))), which the caller picks at run time with
// processorHasAvx2(). Every operation is lane-wise and rounds like its
// scalar counterpart, so both widths, and a scalar tail, give the same bits
// on the same inputs.
//
// Every member is always_inline: a kernel template must inline completely
// into the function that carries its instruction set.
//
// Thread safety: values only. [any]
#include <cstdint>
#include <cstring>

namespace quadrel {

namespace lanes_detail {
template <int N>
struct Types;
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

template <int N>
struct Lanes {
  using V = typename lanes_detail::Types<N>::V;
  using I = typename lanes_detail::Types<N>::I;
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

  [[gnu::always_inline]] friend Lanes operator+(Lanes a, Lanes b) { return Lanes{a.v + b.v}; }
  [[gnu::always_inline]] friend Lanes operator-(Lanes a, Lanes b) { return Lanes{a.v - b.v}; }
  [[gnu::always_inline]] friend Lanes operator*(Lanes a, Lanes b) { return Lanes{a.v * b.v}; }
  [[gnu::always_inline]] Lanes& operator+=(Lanes b) {
    v += b.v;
    return *this;
  }

  // a < b ? a : b and a > b ? a : b per lane; a NaN in `a` gives `b`.
  [[gnu::always_inline]] friend Lanes min(Lanes a, Lanes b) { return Lanes{a.v < b.v ? a.v : b.v}; }
  [[gnu::always_inline]] friend Lanes max(Lanes a, Lanes b) { return Lanes{a.v > b.v ? a.v : b.v}; }

  // Conversion toward zero, as a C cast from float to int32 does.
  [[gnu::always_inline]] void truncateTo(int32_t* out) const {
    const I i = __builtin_convertvector(v, I);
    std::memcpy(out, &i, sizeof(I));
  }
};

} // namespace quadrel
