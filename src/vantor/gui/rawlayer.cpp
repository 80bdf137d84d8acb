/*
 * Keeps a copy of a source image resized to the element's size and alpha-blends it over the raw
 * map inside each dirty rectangle. onDrawRaw resizes lazily whenever the element's size differs
 * from the copy. resizeSource copies rows directly when the sizes match. Otherwise it zero-fills
 * the copy and runs the resampler with a buffer that lives only for that call.
 */
#include "vantor/gui/rawlayer.h"

#include "quadrel/core/alloc.h"
#include "quadrel/graphics/resizer.h"

#include <cstdlib>
#include <cstring>

namespace vantor {

using namespace quadrel;

UIRawLayer::UIRawLayer(UIContext* context, OwnedImage<RGBA>* source)
    : UIElement(context, UIFlags::flagRaw), sourceImage(source) {}

void UIRawLayer::resizeSource(int w, int h) {
  resizedImage.size(w, h);
  const OwnedImage<RGBA>& src = *sourceImage;
  // Equal sizes need no resampling, so the rows are copied directly.
  if (src.w == w && src.h == h) {
    for (int y = 0; y < h; ++y)
      std::memcpy(static_cast<void*>(resizedImage.scanline(y)), src.scanline(y),
                  sizeof(RGBA) * size_t(w));
    return;
  }
  // Without a resize the element shows nothing rather than stale memory.
  std::memset(resizedImage.buffer, 0, size_t(resizedImage.pitch) * size_t(h));
  // An empty source leaves the copy all zero, that is fully transparent.
  if (src.w <= 0 || src.h <= 0)
    return;
  constexpr int kFilter = 11; // Magic Kernel Sharp 2013, mixed
  stbir__info info = {};
  info.input_w = src.w;
  info.input_h = src.h;
  info.output_w = w;
  info.output_h = h;
  info.s1 = 1;
  info.t1 = 1;
  // A source 200 pixels wide drawn 100 wide gives a scale of 0.5.
  info.horizontal_scale = float(w) / float(src.w);
  info.vertical_scale = float(h) / float(src.h);
  info.channels = 4;
  info.horizontal_filter = kFilter;
  info.vertical_filter = kFilter;
  // A zero size or a failed allocation leaves the zeroed copy in place.
  const uint32_t needed = stbir__calculate_memory(&info);
  if (needed == 0)
    return;
  void* memory = std::malloc(needed);
  if (!memory)
    return;
  stbir__resize_allocated(&info, src.pixels, src.pitch, resizedImage.pixels, resizedImage.pitch, 3,
                          0, kResizeUint8, kResizeEdgeClamp, kResizeEdgeClamp, kResizeSRGB, memory,
                          needed);
  std::free(memory);
}

void UIRawLayer::onDrawRaw(ImageRef<RGBA> rawMap, std::span<const box2i> dirtyRects) {
  const int w = width(), h = height();
  if (w <= 0 || h <= 0 || !sourceImage)
    return;
  // Only a size change triggers the resize; otherwise the kept copy is reused.
  if (resizedImage.w != w || resizedImage.h != h)
    resizeSource(w, h);
  const vec2i o = drawOffset();
  for (const box2i& r : dirtyRects) {
    if (r.width() <= 0 || r.height() <= 0)
      continue;
    for (int y = r.min.y; y < r.max.y; ++y) {
      RGBA* dst = rawMap.scanline(y);
      // Dirty rectangles are in raw-map coordinates and the copy is in element coordinates, so the
      // draw offset shifts the source row and column.
      const RGBA* src = resizedImage.scanline(y + o.y) + o.x;
      for (int x = r.min.x; x < r.max.x; ++x) {
        // Straight-alpha blend: a 255 replaces the pixel and a 0 keeps it; at a 128, source red
        // 200 over red 0 gives 100.
        const uint32_t a = src[x].a, na = 255 - a;
        RGBA& d = dst[x];
        d.r = uint8_t((src[x].r * a + d.r * na) / 255);
        d.g = uint8_t((src[x].g * a + d.g * na) / 255);
        d.b = uint8_t((src[x].b * a + d.b * na) / 255);
        // The destination alpha is mixed with the same weights as the colour channels.
        d.a = uint8_t((src[x].a * a + d.a * na) / 255);
      }
    }
  }
}

} // namespace vantor
