// Lumbra: the image library's central record and its layout vocabulary.
//
// Summary
//   An `Image` holds decoded pixels of one `PixelType` in storage it owns
//   (one C-heap block, `allocation`). `loadFromMemory` identifies the format
//   by its magic bytes and decodes; `convertTo` changes pixel type and
//   storage layout. Every failure is reported through the image itself: a
//   static text in `error` and `type` unknown. Nothing here ends the process,
//   throws or logs.
//
// Thread safety
//   Every function is reentrant: no global state is written and no lock is
//   taken. Separate images may be decoded and converted on separate threads
//   at once; one image must not be used by two threads at the same time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lumbra {

struct IOStream;
enum class ImageFormat : int32_t;

// Samples are unsigned integers or floats nominally in [0, 1]; channels are
// packed in the order of the name, multi-byte samples in machine byte order.
enum class PixelType : int32_t {
  unknown = -1,
  l8 = 0,
  l16 = 1,
  lf32 = 2,
  la8 = 3,
  la16 = 4,
  laf32 = 5,
  rgb8 = 6,
  rgb16 = 7,
  rgbf32 = 8,
  rgba8 = 9,
  rgba16 = 10,
  rgbaf32 = 11,
};

inline constexpr int kPixelTypeCount = 12;

// [any] Bytes per pixel; 0 for unknown.
int pixelTypeSize(PixelType t);
// [any] Channels (1 to 4); 0 for unknown.
int pixelTypeChannels(PixelType t);
// [any] Bytes per sample (1, 2 or 4); 0 for unknown.
int pixelTypeSampleSize(PixelType t);
// [any] True for l8, la8, rgb8 and rgba8.
bool pixelTypeIs8Bit(PixelType t);
// [any] True for lf32, laf32, rgbf32 and rgbaf32.
bool pixelTypeIsFloat(PixelType t);

// Load flags: requested channels and sample type in bits 16-22, layout
// constraints for the decoded storage in bits 0-15.
inline constexpr int loadGreyscale = 0x10000;
inline constexpr int loadAlpha = 0x20000;
inline constexpr int loadNoAlpha = 0x40000;
inline constexpr int loadRGB = 0x80000;
inline constexpr int load8Bit = 0x100000;
inline constexpr int load16Bit = 0x200000;
inline constexpr int loadFloat32 = 0x400000;

// [any] At most one of greyscale/RGB, one of alpha/no-alpha, one sample type.
bool isValidLoadFlags(int flags);

// [any] The pixel type a caller asking `flags` gets for a decoded type;
// unknown for an invalid flags word.
PixelType applyLoadFlags(PixelType decoded, int flags);

// Layout constraints: the low 16 bits of the load flags.
using LayoutConstraints = uint16_t;

// Bits 0-1: rows can be processed in groups of 2^m pixels.
inline constexpr LayoutConstraints layoutMultiplicity1 = 0;
inline constexpr LayoutConstraints layoutMultiplicity2 = 1;
inline constexpr LayoutConstraints layoutMultiplicity4 = 2;
inline constexpr LayoutConstraints layoutMultiplicity8 = 3;
// Bits 2-3: at least 2^t - 1 addressable pixels after each row's last one.
inline constexpr LayoutConstraints layoutTrailing0 = 0;
inline constexpr LayoutConstraints layoutTrailing1 = 4;
inline constexpr LayoutConstraints layoutTrailing3 = 8;
inline constexpr LayoutConstraints layoutTrailing7 = 12;
// Bits 4-6: row starts and pitch are multiples of 2^a bytes.
inline constexpr LayoutConstraints layoutAlign1 = 0;
inline constexpr LayoutConstraints layoutAlign2 = 1 << 4;
inline constexpr LayoutConstraints layoutAlign4 = 2 << 4;
inline constexpr LayoutConstraints layoutAlign8 = 3 << 4;
inline constexpr LayoutConstraints layoutAlign16 = 4 << 4;
inline constexpr LayoutConstraints layoutAlign32 = 5 << 4;
inline constexpr LayoutConstraints layoutAlign64 = 6 << 4;
inline constexpr LayoutConstraints layoutAlign128 = 7 << 4;
// Bits 7-8: b addressable pixels around the image on every side.
inline constexpr LayoutConstraints layoutBorder0 = 0;
inline constexpr LayoutConstraints layoutBorder1 = 1 << 7;
inline constexpr LayoutConstraints layoutBorder2 = 2 << 7;
inline constexpr LayoutConstraints layoutBorder3 = 3 << 7;
inline constexpr LayoutConstraints layoutVertFlipped = 0x200;
inline constexpr LayoutConstraints layoutVertStraight = 0x400;
inline constexpr LayoutConstraints layoutGapless = 0x800;

// Width and height of any image lie in 0 .. kMaxImageDimension.
inline constexpr int kMaxImageDimension = 1 << 24;
// Decoders refuse headers announcing more pixels than this (4096 x 4096)
// before they allocate anything, so that a few hostile bytes cannot ask for
// gigabytes. They also refuse sizes the data present could not encode.
// Fuzzing builds lower it so that each run stays fast.
#ifdef LUMBRA_MAX_DECODED_PIXELS
inline constexpr int64_t kMaxDecodedPixels = LUMBRA_MAX_DECODED_PIXELS;
#else
inline constexpr int64_t kMaxDecodedPixels = int64_t(1) << 24;
#endif

// The library's messages. Static texts, never formatted.
namespace errors {
inline constexpr const char* uninitialized = "Uninitialized image";
inline constexpr const char* noType = "Image has no type";
inline constexpr const char* unidentifiedFormat = "Unidentified image format";
inline constexpr const char* unsupportedFormat = "Cannot decode this image format in this build";
inline constexpr const char* invalidFlags = "Invalid image decoding flags";
inline constexpr const char* ioFailure = "I/O failure while decoding image";
inline constexpr const char* allocationFailure = "Allocation failure while decoding image";
inline constexpr const char* decodingFailed = "Image decoding failed";
inline constexpr const char* sizeLimit = "Can't have an image that exceeds Lumbra size limitations";
inline constexpr const char* invalidComponents = "Invalid number of component for image";
inline constexpr const char* unsupportedConversion = "Unsupported image pixel type conversion";
inline constexpr const char* outOfMemory = "Out of memory";
} // namespace errors

// Result of `allocatePixelStorage`.
struct PixelStorage {
  uint8_t* data = nullptr;       // row 0
  uint8_t* allocation = nullptr; // the C-heap block (free with std::free)
  int pitch = 0;                 // signed byte distance between rows
  bool error = false;
};

// [any] Allocates (or reallocates `existing`, which stays valid on error)
// storage for a width x height image of type `t` meeting `constraints`.
// `bonusBytes` at the start of the block are free for the caller; with
// `zeroFill` the whole block is cleared.
PixelStorage allocatePixelStorage(uint8_t* existing, PixelType t, int width, int height,
                                  LayoutConstraints constraints, int bonusBytes, bool zeroFill);

struct Image {
  PixelType type = PixelType::unknown;
  LayoutConstraints layout = 0;  // constraints the storage was last asked to meet
  uint8_t* data = nullptr;       // row 0
  uint8_t* allocation = nullptr; // owned C-heap block
  int width = 0;
  int height = 0;
  int pitch = 0; // negative when rows are stored bottom-up
  const char* error = errors::uninitialized;
  float pixelAspectRatio = -1.0f; // horizontal over vertical density; -1 unknown
  float dpi = -1.0f;              // vertical dots per inch; -1 unknown

  Image() = default;
  ~Image();
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;
  Image(Image&& other) noexcept;
  Image& operator=(Image&& other) noexcept;

  // [any] Decodes `bytes` into this image, replacing what it held. True
  // when the image is valid afterwards.
  bool loadFromMemory(const void* bytes, size_t size, int flags);

  // [any] Changes pixel type and layout. Storage is reused when it already
  // fits; otherwise one new block is allocated and the old one freed.
  bool convertTo(PixelType target, LayoutConstraints constraints);

  // [any] The constraints the current storage meets (image with storage
  // and a known type).
  LayoutConstraints getAdHocLayoutConstraints() const;

  // [any] Tries every detector of the format table in order; the stream
  // position is unchanged afterwards.
  static ImageFormat identifyFormatFromStream(IOStream* io, void* handle);

  bool hasData() const { return data != nullptr; }
  bool isError() const { return error != nullptr; }
  bool isValid() const { return error == nullptr && type != PixelType::unknown; }
  uint8_t* scanptr(int y) const { return data + static_cast<ptrdiff_t>(y) * pitch; }

  // [any] Gives the storage away: the caller now owns the returned block
  // (free with std::free). The image reads type unknown, "Image has no type".
  uint8_t* disownStorage();
  // [any] Frees the storage; the image reads type unknown, "Image has no type".
  void freeStorage();
};

// For format readers: finishes a successful decode. Takes `pixels` (a C-heap
// block of `height` top-down rows `pitch` bytes apart) as the image's storage,
// or frees it when the size is out of range, then converts to what `flags`
// ask. The image must be fresh (no storage, null error).
void finishDecodedImage(Image& image, uint8_t* pixels, PixelType decoded, int width, int height,
                        int pitch, float pixelAspectRatio, float dpi, int flags);

// For format readers: the failed state (message, type unknown, no storage).
void failImage(Image& image, const char* message);

} // namespace lumbra
