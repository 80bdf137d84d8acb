/*
 * Decodes a QOI image held in memory into newly allocated 8-bit RGB or RGBA pixels, and loads one
 * from a stream. loadQOI reads the whole stream, chooses the output channel count from the flags
 * and calls qoi_decode. It then hands the pixels to finishDecodedImage with a row pitch of width
 * times channels.
 */
#include <cstdlib>
#include <cstring>

#include "lumbra/codec.h"
#include "lumbra/format.h"

namespace lumbra {

namespace {

uint32_t readBE32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

constexpr size_t kHeaderSize = 14;
constexpr size_t kEndMarkerSize = 8;

} // namespace

uint8_t* qoi_decode(int channels, qoi_desc* desc, size_t length, const uint8_t* stream) {
  if (stream == nullptr || desc == nullptr || (channels != 0 && channels != 3 && channels != 4) ||
      length < kHeaderSize + kEndMarkerSize || std::memcmp(stream, "qoif", 4) != 0)
    return nullptr;
  const uint32_t width = readBE32(stream + 4);
  const uint32_t height = readBE32(stream + 8);
  const uint8_t storedChannels = stream[12];
  const uint8_t colorSpace = stream[13];
  // The division keeps width times height below 400000000 without overflow: width 20000 allows a
  // height of at most 19999.
  if (width == 0 || height == 0 || (storedChannels != 3 && storedChannels != 4) || colorSpace > 1 ||
      height >= 400000000u / width)
    return nullptr;
  // A chunk byte yields at most 62 pixels (a run): a header announcing
  // more pixels than the chunks could ever produce is refused before the
  // allocation it would drive.
  const uint64_t pixels = uint64_t(width) * height;
  if (pixels > uint64_t(kMaxDecodedPixels) ||
      pixels > uint64_t(length - kHeaderSize - kEndMarkerSize) * 62)
    return nullptr;
  if (channels == 0)
    channels = storedChannels;

  desc->width = static_cast<int32_t>(width);
  desc->height = static_cast<int32_t>(height);
  // desc records the stored channel count, but rowBytes and the buffer use the requested count,
  // which can be 3 for a 4-channel file.
  desc->channels = storedChannels;
  desc->colorSpace = colorSpace;
  desc->rowBytes = static_cast<int32_t>(width * channels);

  const size_t pixelBytes = size_t(width) * height * channels;
  auto* out = static_cast<uint8_t*>(std::malloc(pixelBytes));
  if (out == nullptr)
    return nullptr;

  uint8_t index[64][4] = {};
  // Alpha is tracked even for 3-channel output because it enters the hash.
  uint8_t px[4] = {0, 0, 0, 255};
  int run = 0;
  size_t p = kHeaderSize;
  // Every chunk is at most 5 bytes and starts before the 8-byte end
  // marker, so no read below goes past `length`.
  const size_t chunksEnd = length - kEndMarkerSize;
  // If the chunks end before every pixel is filled, the remaining pixels repeat the last value of
  // px.
  for (size_t o = 0; o < pixelBytes; o += channels) {
    if (run > 0) {
      --run;
    } else if (p < chunksEnd) {
      const uint8_t b1 = stream[p++];
      // 0xFE and 0xFF are tested first because they share the top bits 11 with the run tag, which
      // caps runs at 62.
      if (b1 == 0xFE) {
        px[0] = stream[p++];
        px[1] = stream[p++];
        px[2] = stream[p++];
      } else if (b1 == 0xFF) {
        px[0] = stream[p++];
        px[1] = stream[p++];
        px[2] = stream[p++];
        px[3] = stream[p++];
      } else if ((b1 & 0xC0) == 0x00) {
        std::memcpy(px, index[b1], 4);
      } else if ((b1 & 0xC0) == 0x40) {
        // Each 2-bit field holds a difference plus 2. For example, b1 0x67 gives red +0, green -1
        // and blue +1.
        px[0] = static_cast<uint8_t>(px[0] + ((b1 >> 4) & 3) - 2);
        px[1] = static_cast<uint8_t>(px[1] + ((b1 >> 2) & 3) - 2);
        px[2] = static_cast<uint8_t>(px[2] + (b1 & 3) - 2);
      } else if ((b1 & 0xC0) == 0x80) {
        const uint8_t b2 = stream[p++];
        // Green's difference is stored plus 32 (range -32..31). Red and blue store their
        // difference from green's, plus 8, in b2's nibbles.
        const int vg = (b1 & 0x3F) - 32;
        px[0] = static_cast<uint8_t>(px[0] + vg - 8 + ((b2 >> 4) & 0x0F));
        px[1] = static_cast<uint8_t>(px[1] + vg);
        px[2] = static_cast<uint8_t>(px[2] + vg - 8 + (b2 & 0x0F));
      } else {
        // The current pixel is output now and run more follow it, so a run chunk yields (b1 &
        // 0x3F) + 1 pixels.
        run = b1 & 0x3F;
      }
      // After every chunk, px goes into its hash slot. The starting pixel 0,0,0,255 hashes to 2805
      // % 64 = 53.
      const int hash = (px[0] * 3 + px[1] * 5 + px[2] * 7 + px[3] * 11) % 64;
      std::memcpy(index[hash], px, 4);
    }
    out[o] = px[0];
    out[o + 1] = px[1];
    out[o + 2] = px[2];
    if (channels == 4)
      out[o + 3] = px[3];
  }
  return out;
}

void loadQOI(Image& image, IOStream* io, void* handle, int, int flags, void*) {
  size_t length = 0;
  uint8_t* file = readWholeStream(image, io, handle, flags, &length);
  if (file == nullptr)
    return;
  // Only RGB with an explicit alpha choice forces 4 or 3 channels. Otherwise 0 keeps the file's
  // own count.
  int channels = 0;
  if ((flags & loadRGB) && (flags & loadAlpha))
    channels = 4;
  else if ((flags & loadRGB) && (flags & loadNoAlpha))
    channels = 3;
  qoi_desc desc;
  uint8_t* pixels = qoi_decode(channels, &desc, length, file);
  std::free(file);
  if (pixels == nullptr) {
    failImage(image, errors::decodingFailed);
    return;
  }
  const int outChannels = channels != 0 ? channels : desc.channels;
  finishDecodedImage(image, pixels, outChannels == 4 ? PixelType::rgba8 : PixelType::rgb8,
                     desc.width, desc.height, desc.width * outChannels, -1.0f, -1.0f, flags);
}

} // namespace lumbra
