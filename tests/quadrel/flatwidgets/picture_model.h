#pragma once
// Pictures for the raw-layer widget tests and an independent model of
// laying one over the raw layer.
#include "quadrel/graphics/image.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace quadrel::test {

// A strip of `frames` frames of w x h: frame k's red is 10 + 40 k, green
// and blue follow x and y, and alpha rises from left to right (0 to 255)
// unless `opaque`.
inline OwnedImage<RGBA> makeStrip(int frames, int w, int h, bool opaque = false) {
  OwnedImage<RGBA> strip;
  strip.size(w, h * frames);
  for (int k = 0; k < frames; ++k)
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        strip.scanline(k * h + y)[x] =
            RGBA{uint8_t(10 + 40 * k), uint8_t(x * 255 / std::max(w - 1, 1)),
                 uint8_t(y * 255 / std::max(h - 1, 1)),
                 uint8_t(opaque ? 255 : x * 255 / std::max(w - 1, 1))};
  return strip;
}

// A picture of one colour.
inline OwnedImage<RGBA> solid(int w, int h, RGBA c) {
  OwnedImage<RGBA> img;
  img.size(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      img.scanline(y)[x] = c;
  return img;
}

// The raw layer a widget draws over in these tests: a pattern of every
// channel.
inline RGBA background(int x, int y) {
  return RGBA{uint8_t(x * 7 + y), uint8_t(200 - y * 3), uint8_t(x * y), uint8_t(255 - x)};
}

inline OwnedImage<RGBA> backgroundImage(int w, int h) {
  OwnedImage<RGBA> img;
  img.size(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      img.scanline(y)[x] = background(x, y);
  return img;
}

// The source over the destination by the source's alpha, in real numbers:
// floor of the exact mix, or rounded to nearest.
inline RGBA overModel(RGBA s, RGBA d, bool rounded = false) {
  const double a = s.a / 255.0;
  const auto ch = [&](uint8_t sc, uint8_t dc) {
    const double v = sc * a + dc * (1 - a);
    return uint8_t(rounded ? std::floor(v + 0.5 - 1e-9) : std::floor(v + 1e-9));
  };
  return RGBA{ch(s.r, d.r), ch(s.g, d.g), ch(s.b, d.b), ch(s.a, d.a)};
}

} // namespace quadrel::test
