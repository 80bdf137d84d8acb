// Vexa encoder: writes the 25-byte header and one codec stream, stored or
// packed in one LZ4 block.
//   10-bit, 1 to 4 channels: the crumb-coded codec (samples 0..1023).
//   8-bit, 1 or 2 channels: the nibble-coded grey codec (samples 0..255).
//   8-bit, 3 or 4 channels: the byte-coded colour codec (samples 0..255).
#pragma once

#include <cstdint>
#include <vector>

namespace vexa {

struct EncodeOptions {
  int bitDepth = 10; // 8 or 10
  bool lz4 = true;
  uint8_t colorSpace = 0;
  float pixelAspectRatio = -1.0f;
  float dpi = -1.0f;
};

// `samples` holds width x height pixels of `channels` interleaved values
// (grey; grey, alpha; r, g, b; r, g, b, a), rows top-down. Returns false
// for an unsupported shape or out-of-range sample.
bool encode(const uint16_t* samples, int width, int height, int channels,
            const EncodeOptions& options, std::vector<uint8_t>* out);

} // namespace vexa
