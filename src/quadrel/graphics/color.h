#pragma once
// Pixel types of the graphics layer. Every image, drawing primitive, mipmap
// and compositor buffer is templated on one of these seven.
//
// `Color<T, N>` is a plain value of N packed channels of type T, named by
// the channel count: 1 `l`; 3 `r`, `g`, `b`; 4 `r`, `g`, `b`, `a`, in that
// memory order. Integer channels run from 0 to their type's maximum (65535
// = highest for depth), float channels are nominally in [0, 1].
#include <cstdint>
#include <limits>
#include <type_traits>

namespace quadrel {

template <class T, int N>
struct Color;

template <class T>
struct Color<T, 1> {
  using Channel = T;
  static constexpr int channels = 1;
  T l;
  constexpr bool operator==(const Color&) const = default;
};

template <class T>
struct Color<T, 3> {
  using Channel = T;
  static constexpr int channels = 3;
  T r, g, b;
  constexpr bool operator==(const Color&) const = default;
};

template <class T>
struct Color<T, 4> {
  using Channel = T;
  static constexpr int channels = 4;
  T r, g, b, a;
  constexpr bool operator==(const Color&) const = default;
};

using RGBA = Color<uint8_t, 4>;
using L8 = Color<uint8_t, 1>;
using L16 = Color<uint16_t, 1>;
using RGBA16 = Color<uint16_t, 4>;
using RGBf = Color<float, 3>;
using RGBAf = Color<float, 4>;
using Lf = Color<float, 1>;

static_assert(sizeof(RGBA) == 4 && sizeof(L8) == 1 && sizeof(L16) == 2 && sizeof(RGBA16) == 8 &&
              sizeof(RGBf) == 12 && sizeof(RGBAf) == 16 && sizeof(Lf) == 4);
static_assert(std::is_trivial_v<RGBA> && std::is_standard_layout_v<RGBA>);

// The largest value of a pixel type's channel: 255, 65535, or 1 for floats.
template <class P>
constexpr typename P::Channel channelMax() {
  using T = typename P::Channel;
  if constexpr (std::is_floating_point_v<T>)
    return T(1);
  else
    return std::numeric_limits<T>::max();
}

} // namespace quadrel
