/*
 * Rescales RGBA pictures and over-blends one onto another with integer arithmetic.
 */
#include "quadrel/flatwidgets/picture.h"

#include <algorithm>
#include <cstring>

namespace quadrel {

bool rescalePicture(const ImageRef<RGBA>& src, const ImageRef<RGBA>& dst, int alphaChannel,
                    ImageResizer* resizer) {
  if (dst.empty())
    return true;
  // Equal sizes are copied row by row, which honours the different pitches of the two views.
  if (src.w == dst.w && src.h == dst.h) {
    for (int y = 0; y < dst.h; ++y)
      std::memcpy(static_cast<void*>(dst.scanline(y)), src.scanline(y), sizeof(RGBA) * size_t(dst.w));
    return true;
  }
  // An empty source skips the resize and ends in the transparent black fill below.
  if (!src.empty() &&
      stbir_resize_uint8_srgb(&src.pixels->r, src.w, src.h, int(src.pitch), &dst.pixels->r, dst.w,
                              dst.h, int(dst.pitch), 4, alphaChannel, 0, resizer, 11))
    return true;
  for (int y = 0; y < dst.h; ++y)
    std::memset(static_cast<void*>(dst.scanline(y)), 0, sizeof(RGBA) * size_t(dst.w));
  return false;
}

void overBlend(const ImageRef<RGBA>& dst, const ImageRef<RGBA>& src, bool rounded) {
  const uint32_t bias = rounded ? 127 : 0;
  // Blending covers only the overlap of the two views.
  const int w = std::min(dst.w, src.w), h = std::min(dst.h, src.h);
  for (int y = 0; y < h; ++y) {
    RGBA* d = dst.scanline(y);
    const RGBA* s = src.scanline(y);
    for (int x = 0; x < w; ++x) {
      const uint32_t a = s[x].a, na = 255 - a;
      // Example: s = 200, d = 100 and a = 128 give (25600 + 12700) / 255 = 150, while a = 255
      // copies the source. The sums never exceed 65025, well within 32 bits.
      d[x].r = uint8_t((s[x].r * a + d[x].r * na + bias) / 255);
      d[x].g = uint8_t((s[x].g * a + d[x].g * na + bias) / 255);
      d[x].b = uint8_t((s[x].b * a + d[x].b * na + bias) / 255);
      d[x].a = uint8_t((s[x].a * a + d[x].a * na + bias) / 255);
    }
  }
}

} // namespace quadrel
