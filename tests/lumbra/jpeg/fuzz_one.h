// One input of the JPEG fuzz target, shared with the replay test so that
// both drive the reader the same way. [any]
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "lumbra/image.h"
#include "lumbra/jpeg_decoder.h"

namespace jpegfuzz {

// Frames above this are skipped: decoding them from the end-of-data fill
// only costs time, and the size refusals are tested on their own.
inline constexpr int64_t kMaxFuzzPixels = int64_t(1) << 20;

struct Reader {
  const uint8_t* data;
  size_t size, at;
};

inline int readMemory(uint8_t* buffer, int max, bool* end, void* context) {
  auto* r = static_cast<Reader*>(context);
  const size_t n = std::min(static_cast<size_t>(max), r->size - r->at);
  std::copy_n(r->data + r->at, n, buffer);
  r->at += n;
  *end = r->at == r->size;
  return static_cast<int>(n);
}

inline void touch(const uint8_t* p, size_t n) {
  volatile unsigned sum = 0;
  for (size_t i = 0; i < n; ++i)
    sum = sum + p[i];
}

// Decodes a file starting with FF D8 through the format table, anything
// else through the decoder's own entry (which looks for a start of image
// further on), with load flags or components picked from the input length.
// Returns true when the image decoded; any success must be well-formed.
inline bool decodeOne(const uint8_t* data, size_t size) {
  {
    Reader reader{data, size, 0};
    lumbra::jpeg_decoder d;
    if (d.initit(readMemory, &reader) && d.locate_sof_marker() &&
        int64_t(d.width) * d.height > kMaxFuzzPixels)
      return false;
  }
  if (size < 2 || data[0] != 0xFF || data[1] != 0xD8) {
    static const int kComponents[] = {-1, 1, 3, 4};
    Reader reader{data, size, 0};
    int w, h, actual;
    float aspect, dpi;
    size_t length;
    uint8_t* pixels = lumbra::decompress_jpeg_image_from_stream(
        readMemory, &reader, &w, &h, &actual, &aspect, &dpi, kComponents[size % 4], &length);
    if (pixels == nullptr)
      return false;
    touch(pixels, length);
    std::free(pixels);
    return true;
  }
  static const int kFlags[] = {0, 0x1A0C00, lumbra::loadGreyscale | lumbra::loadNoAlpha,
                               lumbra::loadRGB | lumbra::loadNoAlpha};
  lumbra::Image image;
  if (!image.loadFromMemory(data, size, kFlags[size % 4]))
    return false;
  if (image.data == nullptr || image.width <= 0 || image.height <= 0)
    std::abort();
  // Touch every delivered byte so that a short allocation shows.
  const int rowBytes = image.width * lumbra::pixelTypeSize(image.type);
  for (int y = 0; y < image.height; ++y)
    touch(image.scanptr(y), static_cast<size_t>(rowBytes));
  return true;
}

} // namespace jpegfuzz
