// Lumbra's format table: one entry per known format, indexed by ImageFormat.
#pragma once

#include <cstdint>

#include "lumbra/image.h"
#include "lumbra/io.h"

namespace lumbra {

enum class ImageFormat : int32_t {
  unknown = -1,
  jpeg = 0,
  png = 1,
  qoi = 2,
  vexa = 3,
  dds = 4,
  tga = 5,
};

inline constexpr int kImageFormatCount = 6;

// A load procedure keeps this contract: on entry the image has no storage,
// type unknown and a null error; on exit it is either valid, holding the
// pixels in the type and layout the flags ask for, or failed (message, type
// unknown, no storage). `page` is always 0 and `userData` null.
using LoadProc = void (*)(Image& image, IOStream* io, void* handle, int page, int flags,
                          void* userData);
// Writes the whole file through the stream's write callback; true on success.
using SaveProc = bool (*)(const Image& image, IOStream* io, void* handle, int page, int flags,
                          void* userData);
// Checks the magic bytes at the current position and restores the position.
using DetectProc = bool (*)(IOStream* io, void* handle);

struct ImageFormatPlugin {
  const char* name;
  const char* extensions; // comma-separated
  const char* mimeType;
  LoadProc load; // null: recognised but not decodable in this build
  SaveProc save;
  DetectProc detect;
};

// Constant; indexed by ImageFormat.
extern const ImageFormatPlugin g_plugins[kImageFormatCount];

// Detectors. [any]
bool detectJPEG(IOStream* io, void* handle);
bool detectPNG(IOStream* io, void* handle);
bool detectQOI(IOStream* io, void* handle);
bool detectVexa(IOStream* io, void* handle);
bool detectDDS(IOStream* io, void* handle);
bool detectTGA(IOStream* io, void* handle);

// Load and save procedures of the table. [any]
void loadJPEG(Image& image, IOStream* io, void* handle, int page, int flags, void* userData);
void loadPNG(Image& image, IOStream* io, void* handle, int page, int flags, void* userData);
void loadQOI(Image& image, IOStream* io, void* handle, int page, int flags, void* userData);
void loadVexa(Image& image, IOStream* io, void* handle, int page, int flags, void* userData);
bool savePNG(const Image& image, IOStream* io, void* handle, int page, int flags, void* userData);

// Encodes `height` rows of `n`-channel pixels (8- or 16-bit samples in
// machine order, rows `stride` bytes apart, negative for bottom-up) as a
// whole PNG file in one C-heap block (free with std::free), or null. [any]
uint8_t* writePngToMemory(const uint8_t* pixels, int stride, int width, int height, int n,
                          int* outLength, bool is16);

// Shared by the readers that need the whole file: reads the stream from its
// start into a C-heap block. On failure sets the image's error and returns null.
uint8_t* readWholeStream(Image& image, IOStream* io, void* handle, int flags, size_t* length);

} // namespace lumbra
