/*
 * Identifies an image format from the magic bytes at the stream's current position, and holds the
 * format table that maps each ImageFormat value to its name, extensions, MIME type and procedures.
 * Image identification walks the detectors in table order. Each detector puts the stream position
 * back, so the next detector and the chosen loader all start at the same byte. readWholeStream
 * serves loaders that need the whole file in one block.
 */
#include "lumbra/format.h"

#include <cstdlib>
#include <cstring>

namespace lumbra {

namespace {

// Reads `n` magic bytes at the current position and puts the position back.
bool probe(IOStream* io, void* handle, const char* magic, size_t n) {
  const int64_t position = io->tell(handle);
  if (position < 0)
    return false;
  // The buffer holds 8 bytes, so n must be at most 8; the PNG signature uses all of them.
  uint8_t buffer[8];
  const size_t got = io->read(buffer, 1, n, handle);
  // The position is put back even after a short read, so a failed probe leaves the stream where
  // the next detector expects it. A failed seek back makes the probe report false.
  const bool restored = io->seek(handle, position, 0) == 0;
  return got == n && restored && std::memcmp(buffer, magic, n) == 0;
}

} // namespace

bool detectJPEG(IOStream* io, void* handle) {
  return probe(io, handle, "\xFF\xD8", 2);
}
bool detectPNG(IOStream* io, void* handle) {
  return probe(io, handle, "\x89PNG\r\n\x1A\n", 8);
}
bool detectQOI(IOStream* io, void* handle) {
  return probe(io, handle, "qoif", 4);
}
bool detectVexa(IOStream* io, void* handle) {
  return probe(io, handle, "vexa", 4);
}
bool detectDDS(IOStream* io, void* handle) {
  return probe(io, handle, "DDS ", 4);
}
bool detectTGA(IOStream*, void*) {
  return false;
}

// Entry i must describe ImageFormat value i. A null load makes loadFromMemory report
// unsupportedFormat after detection succeeds, and a null detect skips the entry.
const ImageFormatPlugin g_plugins[kImageFormatCount] = {
    {"JPEG", "jpg,jpeg,jif,jfif", "image/jpeg", loadJPEG, nullptr, detectJPEG},
    {"PNG", "png", "image/png", loadPNG, savePNG, detectPNG},
    {"QOI", "qoi", "image/qoi", loadQOI, nullptr, detectQOI},
    {"VEXA", "vexa", "image/vexa", loadVexa, nullptr, detectVexa},
    {"DDS", "dds", "image/vnd.ms-dds", nullptr, nullptr, detectDDS},
    {"TGA", "tga", "image/tga", nullptr, nullptr, detectTGA},
};

uint8_t* readWholeStream(Image& image, IOStream* io, void* handle, int flags, size_t* length) {
  *length = 0;
  if (io->seek(handle, 0, 2) != 0) {
    failImage(image, errors::ioFailure);
    return nullptr;
  }
  // The stream size is read as the position after the first seek, then the stream is rewound
  // before reading.
  const int64_t size = io->tell(handle);
  if (size < 0 || io->seek(handle, 0, 0) != 0) {
    failImage(image, errors::ioFailure);
    return nullptr;
  }
  // One spare byte so that an empty stream still gets a block.
  auto* buffer = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(size) + 1));
  if (buffer == nullptr) {
    failImage(image, errors::allocationFailure);
    return nullptr;
  }
  if (!isValidLoadFlags(flags)) {
    std::free(buffer);
    failImage(image, errors::invalidFlags);
    return nullptr;
  }
  // A short read counts as failure. Every failure path frees the buffer before failImage and
  // leaves *length at 0.
  if (io->read(buffer, 1, static_cast<size_t>(size), handle) != static_cast<size_t>(size)) {
    std::free(buffer);
    failImage(image, errors::ioFailure);
    return nullptr;
  }
  *length = static_cast<size_t>(size);
  return buffer;
}

} // namespace lumbra
