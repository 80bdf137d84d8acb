// The stream codecs behind the QOI and Vexa readers. Each decodes a whole
// file held in memory into one C-heap block (free with std::free), or
// returns null. They never read beyond `length` nor write beyond the image.
// Reentrant. [any]
#pragma once

#include <cstddef>
#include <cstdint>

#include "lumbra/image.h"

namespace lumbra {

// Filled by every codec from the file's header.
struct qoi_desc {
  int32_t width = 0;
  int32_t height = 0;
  int32_t rowBytes = 0; // bytes of one decoded row
  uint8_t channels = 0;
  uint8_t bitDepth = 0;
  uint8_t colorSpace = 0;
  uint8_t compression = 0;
  float pixelAspectRatio = __builtin_nanf("");
  float resolutionY = __builtin_nanf("");
};

// QOI: `channels` 0 (as stored), 3 or 4. 8-bit samples.
uint8_t* qoi_decode(int channels, qoi_desc* desc, size_t length, const uint8_t* stream);

// Vexa container: header, optional LZ4 block, then one of three codecs.
// `type` receives the decoded pixel type (unknown on failure).
uint8_t* vexa_lz4_decode(const uint8_t* file, size_t length, qoi_desc* desc, int flags,
                         PixelType* type);

// Vexa 10-bit codec, any channel count: 16-bit samples (10-bit values widened).
uint16_t* qoi10b_decode(int channels, qoi_desc* desc, size_t length, const uint8_t* stream);
// Vexa 8-bit grey and grey-alpha codec: `channels` 0, 1 or 2.
uint8_t* qoiplane_decode(int channels, qoi_desc* desc, size_t length, const uint8_t* stream);
// Vexa 8-bit colour codec: `channels` 0, 3 or 4.
uint8_t* vexa_decode(int channels, qoi_desc* desc, size_t length, const uint8_t* stream);

} // namespace lumbra
