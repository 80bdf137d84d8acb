// PNG reader: stb_image's PNG path over the library's IOStream.
//
// stb_image is compiled into this translation unit alone, with every
// function static and only the PNG decoder present, so no other decoder of
// it is reachable and nothing leaks into the program's symbols. Failure
// strings are disabled: stb would otherwise keep them in a global.
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STBI_NO_FAILURE_STRINGS
#include <stb/stb_image.h>

#include <zlib.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "lumbra/format.h"

namespace lumbra {

namespace {

struct StreamRef {
  IOStream* io;
  void* handle;
};

int stbRead(void* user, char* data, int size) {
  auto* s = static_cast<StreamRef*>(user);
  return size <= 0 ? 0
                   : static_cast<int>(s->io->read(data, 1, static_cast<size_t>(size), s->handle));
}

void stbSkip(void* user, int n) {
  auto* s = static_cast<StreamRef*>(user);
  s->io->seek(s->handle, n, 1);
}

int stbEof(void* user) {
  auto* s = static_cast<StreamRef*>(user);
  return s->io->eof(s->handle);
}

uint32_t readBE32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// What a walk over the chunks learns before any pixel is decoded.
struct ChunkSummary {
  bool haveHeader = false;
  uint32_t width = 0, height = 0;
  uint8_t bitDepth = 0, colourType = 0;
  uint64_t compressedBytes = 0; // all IDAT data
  bool havePhys = false;
  uint32_t densityX = 0, densityY = 0;
  uint8_t unit = 0;
  bool overrun = false; // a chunk before IEND runs past the data
  // The palette: where its chunk starts (its length field), its data length
  // and how many PLTE chunks there are; the length of the tRNS data.
  int64_t paletteAt = -1;
  uint32_t paletteBytes = 0;
  int palettes = 0;
  uint32_t transparencyBytes = 0;
  int64_t end = 0; // just past IEND
};

// Walks the chunks from the signature to IEND (or to whatever ends the walk
// first) without reading pixel data.
ChunkSummary walkChunks(IOStream* io, void* handle) {
  ChunkSummary sum;
  uint8_t buf[13];
  if (io->read(buf, 1, 8, handle) != 8)
    return sum;
  for (int64_t at = 8;;) {
    if (io->read(buf, 1, 8, handle) != 8) {
      sum.overrun = true;
      break;
    }
    const uint32_t length = readBE32(buf);
    const uint32_t type = readBE32(buf + 4);
    if (length > 0x7fffffffu) {
      sum.overrun = true;
      break;
    }
    const int64_t chunkAt = at;
    at += int64_t(length) + 12;
    uint32_t consumed = 0;
    if (type == 0x49484452u && length >= 13) { // IHDR
      if (io->read(buf, 1, 13, handle) != 13) {
        sum.overrun = true;
        break;
      }
      sum.haveHeader = true;
      sum.width = readBE32(buf);
      sum.height = readBE32(buf + 4);
      sum.bitDepth = buf[8];
      sum.colourType = buf[9];
      consumed = 13;
    } else if (type == 0x70485973u && length >= 9 && !sum.havePhys) { // pHYs
      if (io->read(buf, 1, 9, handle) != 9) {
        sum.overrun = true;
        break;
      }
      sum.havePhys = true;
      sum.densityX = readBE32(buf);
      sum.densityY = readBE32(buf + 4);
      sum.unit = buf[8];
      consumed = 9;
    } else if (type == 0x49444154u) { // IDAT
      sum.compressedBytes += length;
    } else if (type == 0x504C5445u) { // PLTE
      if (sum.palettes++ == 0) {
        sum.paletteAt = chunkAt;
        sum.paletteBytes = length;
      }
    } else if (type == 0x74524E53u) { // tRNS
      sum.transparencyBytes = length;
    } else if (type == 0x49454E44u) { // IEND
      sum.end = at;
      break;
    }
    if (io->seek(handle, int64_t(length - consumed) + 4, 1) != 0) {
      sum.overrun = true;
      break;
    }
  }
  return sum;
}

// Whether the sizes the file announces fit the data present. The decoder
// allocates by the lengths chunks claim, and a PNG that ends before IEND
// cannot decode anyway, so a claim beyond the data is refused first.
// Deflate expands at most 1032 times, so a header announcing more filtered
// bytes than the compressed data could give is refused as well.
bool plausibleSize(const ChunkSummary& sum) {
  if (sum.overrun)
    return false;
  if (!sum.haveHeader)
    return true; // the decoder itself rejects a missing header
  if (uint64_t(sum.width) * sum.height > uint64_t(kMaxDecodedPixels))
    return false;
  int channels = 1;
  switch (sum.colourType) {
  case 2:
    channels = 3;
    break;
  case 4:
    channels = 2;
    break;
  case 6:
    channels = 4;
    break;
  default:
    break;
  }
  const uint64_t rowBytes = (uint64_t(sum.width) * channels * sum.bitDepth + 7) / 8;
  const uint64_t filtered = uint64_t(sum.height) * (rowBytes + 1);
  return filtered <= sum.compressedBytes * 1032 + 1024;
}

// A palette image whose palette has fewer than 256 entries may still use
// the indexes past its end; the decoder would look them up in memory it
// never wrote. Such a file is decoded from a copy whose palette is filled
// up to 256 entries with black, which comes out opaque like every entry that
// tRNS does not cover. A palette the decoder refuses anyway (no entries,
// not whole entries, more than 256) stays as it is.
bool needsFullPalette(const ChunkSummary& sum) {
  return sum.haveHeader && sum.colourType == 3 && sum.paletteBytes > 0 &&
         sum.paletteBytes < 768 && sum.paletteBytes % 3 == 0;
}

// The copy, or null with the reason in `error`. What the decoder would
// refuse of the original is refused here too: a second palette, and more
// tRNS entries than the palette has.
uint8_t* copyWithFullPalette(IOStream* io, void* handle, const ChunkSummary& sum, int* length,
                             const char** error) {
  *error = errors::decodingFailed;
  if (sum.palettes != 1 || sum.transparencyBytes > sum.paletteBytes / 3)
    return nullptr;
  const int64_t grown = sum.end + 768 - int64_t(sum.paletteBytes);
  if (grown > INT_MAX)
    return nullptr;
  auto* copy = static_cast<uint8_t*>(std::calloc(size_t(grown), 1));
  if (copy == nullptr) {
    *error = errors::outOfMemory;
    return nullptr;
  }
  const int64_t paletteEnd = sum.paletteAt + 12 + sum.paletteBytes;
  // Before the palette: the signature and the chunks up to PLTE's length.
  bool ok = io->seek(handle, 0, 0) == 0 &&
            io->read(copy, 1, size_t(sum.paletteAt) + 8, handle) == size_t(sum.paletteAt) + 8 &&
            io->read(copy + sum.paletteAt + 8, 1, sum.paletteBytes, handle) == sum.paletteBytes;
  if (ok) {
    uint8_t* chunk = copy + sum.paletteAt;
    chunk[0] = 0;
    chunk[1] = 0;
    chunk[2] = 0x03;
    chunk[3] = 0x00; // 768 bytes
    const uLong crc = crc32(0, chunk + 4, 4 + 768);
    for (int i = 0; i < 4; ++i)
      chunk[8 + 768 + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
    // After it: everything up to IEND. Its CRC may be missing; the decoder
    // never reads it.
    const size_t rest = size_t(sum.end - paletteEnd);
    ok = io->seek(handle, paletteEnd, 0) == 0 &&
         io->read(copy + sum.paletteAt + 12 + 768, 1, rest, handle) + 4 >= rest;
  }
  if (!ok) {
    std::free(copy);
    *error = errors::ioFailure;
    return nullptr;
  }
  *length = int(grown);
  return copy;
}

} // namespace

void loadPNG(Image& image, IOStream* io, void* handle, int, int flags, void*) {
  StreamRef ref{io, handle};
  stbi_io_callbacks callbacks{stbRead, stbSkip, stbEof};

  stbi__context context;
  stbi__start_callbacks(&context, &callbacks, &ref);
  const bool is16 = stbi__png_is16(&context) != 0;

  if (!isValidLoadFlags(flags)) {
    failImage(image, errors::invalidFlags);
    return;
  }
  int requested = 0;
  if (flags & loadGreyscale) {
    requested = (flags & loadAlpha) ? 2 : ((flags & loadNoAlpha) ? 1 : 0);
  } else if (flags & loadRGB) {
    requested = (flags & loadAlpha) ? 4 : ((flags & loadNoAlpha) ? 3 : 0);
  }

  if (io->seek(handle, 0, 0) != 0) {
    failImage(image, errors::ioFailure);
    return;
  }
  const ChunkSummary chunks = walkChunks(io, handle);
  if (io->seek(handle, 0, 0) != 0) {
    failImage(image, errors::ioFailure);
    return;
  }
  if (!plausibleSize(chunks)) {
    failImage(image, errors::decodingFailed);
    return;
  }

  const bool decode16 = (flags & load16Bit) || (is16 && !(flags & load8Bit));
  uint8_t* fullPalette = nullptr;
  if (needsFullPalette(chunks)) {
    int length = 0;
    const char* error = nullptr;
    fullPalette = copyWithFullPalette(io, handle, chunks, &length, &error);
    if (fullPalette == nullptr) {
      failImage(image, error);
      return;
    }
    stbi__start_mem(&context, fullPalette, length);
  } else {
    stbi__start_callbacks(&context, &callbacks, &ref);
  }
  int width = 0, height = 0, stored = 0;
  void* pixels;
  if (decode16)
    pixels = stbi__load_and_postprocess_16bit(&context, &width, &height, &stored, requested);
  else
    pixels = stbi__load_and_postprocess_8bit(&context, &width, &height, &stored, requested);
  std::free(fullPalette);
  if (pixels == nullptr) {
    failImage(image, errors::decodingFailed);
    return;
  }
  const int channels = requested != 0 ? requested : stored;
  if (channels < 1 || channels > 4) {
    std::free(pixels);
    failImage(image, errors::decodingFailed);
    return;
  }

  float aspect = -1.0f, dpi = -1.0f;
  // A zero density has no meaning; it would only produce an infinite ratio.
  if (chunks.havePhys && chunks.densityX != 0 && chunks.densityY != 0) {
    aspect = static_cast<float>(chunks.densityX) / static_cast<float>(chunks.densityY);
    if (chunks.unit == 1)
      dpi = static_cast<float>(chunks.densityY) / 39.37008f;
  }
  const int sampleSize = decode16 ? 2 : 1;
  const PixelType type = static_cast<PixelType>((channels - 1) * 3 + (decode16 ? 1 : 0));
  finishDecodedImage(image, static_cast<uint8_t*>(pixels), type, width, height,
                     width * channels * sampleSize, aspect, dpi, flags);
}

} // namespace lumbra
