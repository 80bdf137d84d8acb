/*
 * Gathers what the resizer tests share: seeded random images, a call into our resizer chosen from
 * a Config, and the stb_image_resize reference compiled into this header. Images travel as 32-bit
 * Samples whatever their depth. They are narrowed to uint8_t or uint16_t for each call and widened
 * again afterwards, so maxDifference can compare any two results. ours picks the narrowest entry
 * point that can express the settings. It falls back to a hand-filled stbir__info with
 * caller-sized memory where none can. stb passes the same edge and filter for both axes to stb's
 * general stbir_resize.
 */
#pragma once
// Shared by the resizer tests: random images, one call that runs our
// resizer with every option (through the matching entry point, or a
// prepared description where no entry point fixes those settings), and
// Debian's stb_image_resize as the oracle for the filters the two share.
#include "quadrel/graphics/resizer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#define STB_IMAGE_RESIZE_IMPLEMENTATION
#define STB_IMAGE_RESIZE_STATIC
// stb's own sanity checks (weight totals near 1) fail on some extreme
// ratios with its box filter, before normalising them anyway.
#define STBIR_ASSERT(x) ((void)0)
#include <stb/stb_image_resize.h>

namespace resize_test {

// alpha is a channel index, or -1 for none. sixteen selects uint16_t samples over uint8_t. flags
// are passed through unchanged to whichever entry point runs.
struct Config {
  int filter;
  int channels;
  bool sixteen = false;
  bool srgb = false;
  int alpha = -1;
  uint32_t flags = 0;
  int edge = quadrel::kResizeEdgeClamp;
};

// Samples as 32-bit values whatever the depth.
using Samples = std::vector<uint32_t>;

// The same seed always gives the same image. Each sample is masked to 8 or 16 bits, so narrowing
// it later loses nothing.
inline Samples randomImage(int w, int h, int channels, bool sixteen, uint32_t seed) {
  std::mt19937 rng(seed);
  Samples s(size_t(w) * size_t(h) * size_t(channels));
  for (auto& v : s)
    v = sixteen ? rng() & 0xffff : rng() & 0xff;
  return s;
}

// The conversion is element by element; values from randomImage fit the narrower type exactly.
template <class T>
std::vector<T> narrow(const Samples& s) {
  return std::vector<T>(s.begin(), s.end());
}

template <class T>
Samples widen(const std::vector<T>& v) {
  return Samples(v.begin(), v.end());
}

// Ours, or an empty result when the resizer refused.
inline Samples ours(const Config& s, const Samples& in, int inW, int inH, int outW, int outH,
                    quadrel::ImageResizer* resizer = nullptr) {
  using quadrel::ImageResizer, quadrel::kResizeEdgeClamp, quadrel::kResizeSRGB, quadrel::kResizeLinear,
      quadrel::kResizeUint8, quadrel::stbir__info;
  // Used only when the caller passes no resizer; it outlives the call that uses it.
  ImageResizer local;
  if (!resizer)
    resizer = &local;
  const size_t outCount = size_t(outW) * size_t(outH) * size_t(s.channels);
  // The plain entry points only handle clamped edges, so any other edge mode is routed to a
  // generic path.
  const bool clamp = s.edge == kResizeEdgeClamp;
  int ok = 0;
  if (s.sixteen) {
    const auto src = narrow<uint16_t>(in);
    std::vector<uint16_t> dst(outCount);
    // The plain 16-bit entry point covers only linear samples with no alpha channel.
    if (!s.srgb && s.alpha < 0 && clamp)
      ok = quadrel::stbir_resize_uint16(src.data(), inW, inH, 0, dst.data(), outW, outH, 0, s.channels, s.filter, resizer);
    else
      ok = quadrel::stbir_resize_uint16_generic(src.data(), inW, inH, 0, dst.data(), outW, outH, 0, s.channels, s.alpha,
                                       s.flags, s.edge, s.filter, s.srgb ? kResizeSRGB : kResizeLinear, resizer);
    // An empty result marks a refusal, which the tests detect with empty() or a size mismatch.
    return ok ? widen(dst) : Samples();
  }
  const auto src = narrow<uint8_t>(in);
  std::vector<uint8_t> dst(outCount);
  if (!s.srgb && s.alpha < 0 && clamp) {
    ok = quadrel::stbir_resize_uint8(src.data(), inW, inH, 0, dst.data(), outW, outH, 0, s.channels, s.filter, resizer);
  } else if (s.srgb && clamp) {
    ok = quadrel::stbir_resize_uint8_srgb(src.data(), inW, inH, 0, dst.data(), outW, outH, 0, s.channels, s.alpha, s.flags,
                                 resizer, s.filter);
  } else {
    // 8-bit input with a non-clamp edge, or with alpha in linear space, has no fitting entry
    // point, so the description is filled in by hand.
    stbir__info info = {};
    info.input_w = inW;
    info.input_h = inH;
    info.output_w = outW;
    info.output_h = outH;
    info.s1 = info.t1 = 1;
    // Scales are out/in computed in float, the same way Axis and the model compute them.
    info.horizontal_scale = float(outW) / float(inW);
    info.vertical_scale = float(outH) / float(inH);
    info.channels = s.channels;
    // Filter 0 is resolved per axis here, because a prepared description with filter 0 is refused.
    info.horizontal_filter = quadrel::stbir__resolve_filter(s.filter, info.horizontal_scale);
    info.vertical_filter = quadrel::stbir__resolve_filter(s.filter, info.vertical_scale);
    // The block is sized from the finished description, and that same size is passed on so the
    // resizer can check it.
    const uint32_t need = quadrel::stbir__calculate_memory(&info);
    std::vector<unsigned char> memory(need);
    ok = quadrel::stbir__resize_allocated(&info, src.data(), 0, dst.data(), 0, s.alpha, s.flags, kResizeUint8, s.edge,
                                 s.edge, s.srgb ? kResizeSRGB : kResizeLinear, memory.data(), need);
  }
  return ok ? widen(dst) : Samples();
}

inline Samples stb(const Config& s, const Samples& in, int inW, int inH, int outW, int outH) {
  const size_t outCount = size_t(outW) * size_t(outH) * size_t(s.channels);
  // The ids are cast straight to stb's enums. The tests call this only with filters 1 to 5.
  const auto edge = stbir_edge(s.edge);
  const auto filter = stbir_filter(s.filter);
  const auto space = s.srgb ? STBIR_COLORSPACE_SRGB : STBIR_COLORSPACE_LINEAR;
  if (s.sixteen) {
    const auto src = narrow<uint16_t>(in);
    std::vector<uint16_t> dst(outCount);
    stbir_resize(src.data(), inW, inH, 0, dst.data(), outW, outH, 0, STBIR_TYPE_UINT16, s.channels, s.alpha, int(s.flags),
                 edge, edge, filter, filter, space, nullptr);
    return widen(dst);
  }
  const auto src = narrow<uint8_t>(in);
  std::vector<uint8_t> dst(outCount);
  stbir_resize(src.data(), inW, inH, 0, dst.data(), outW, outH, 0, STBIR_TYPE_UINT8, s.channels, s.alpha, int(s.flags),
               edge, edge, filter, filter, space, nullptr);
  return widen(dst);
}

inline uint32_t maxDifference(const Samples& a, const Samples& b) {
  // A size mismatch starts at UINT32_MAX, so a refused, empty result can never pass a bound.
  uint32_t worst = a.size() == b.size() ? 0 : UINT32_MAX;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i)
    worst = std::max(worst, a[i] > b[i] ? a[i] - b[i] : b[i] - a[i]);
  return worst;
}

} // namespace resize_test
