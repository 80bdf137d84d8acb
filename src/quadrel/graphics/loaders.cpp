/*
 * Decodes encoded bytes through Lumbra into heap OwnedImage objects. Each public function forwards
 * to one internal routine together with a failure policy that either ends the process or returns
 * null. Each routine decodes with fixed flags and checks the resulting pixel type. Where needed,
 * it edits the decoded pixels in place, then hands Lumbra's storage to the OwnedImage instead of
 * copying it. Only the depth routine may build a new 16-bit buffer itself, when the input is 8-bit
 * RGB.
 */
#include "quadrel/graphics/loaders.h"

#include "quadrel/core/alloc.h"
#include "quadrel/core/check.h"

namespace quadrel {

namespace {

constexpr int kFlagsRGBA8 = lumbra::loadRGB | lumbra::loadAlpha | lumbra::load8Bit |
                            lumbra::layoutVertStraight | lumbra::layoutGapless; // 0x1A0C00
constexpr int kFlagsGrey8 = lumbra::loadGreyscale | lumbra::loadNoAlpha | lumbra::load8Bit |
                            lumbra::layoutVertStraight | lumbra::layoutGapless; // 0x150C00
constexpr int kFlagsDepth = lumbra::loadNoAlpha;                              // 0x40000
constexpr lumbra::LayoutConstraints kTopDownGapless =
    lumbra::layoutVertStraight | lumbra::layoutGapless;

// What a failure does: end the process (embedded data) or return null.
enum class OnFailure { fatal, null };

template <class P>
OwnedImage<P>* failed(OnFailure policy, const char* message) {
  if (policy == OnFailure::fatal)
    fatalError(message);
  return nullptr;
}

bool decode(lumbra::Image& image, const void* data, size_t size, int flags,
            lumbra::PixelType expected) {
  // The type check rejects any decode that did not yield the layout the flags ask for, so the
  // callers' casts to RGBA rows match the stored bytes.
  return data != nullptr && image.loadFromMemory(data, size, flags) && image.type == expected;
}

OwnedImage<RGBA>* withFilledAlpha(const void* data, size_t size, uint8_t alpha, OnFailure policy) {
  lumbra::Image image;
  if (!decode(image, data, size, kFlagsRGBA8, lumbra::PixelType::rgba8))
    return failed<RGBA>(policy, "loadImageWithFilledAlpha: the image does not decode");
  // Alpha is overwritten in the decoded buffer itself; rows are reached through scanptr, so the
  // loop does not depend on the row pitch.
  for (int y = 0; y < image.height; ++y) {
    RGBA* row = reinterpret_cast<RGBA*>(image.scanptr(y));
    for (int x = 0; x < image.width; ++x)
      row[x].a = alpha;
  }
  return adoptDecodedImage<RGBA>(image);
}

OwnedImage<RGBA>* separateAlpha(const void* colorData, size_t colorSize, const void* alphaData,
                                size_t alphaSize, OnFailure policy) {
  lumbra::Image alpha, color;
  // Only the colour image is adopted below; the alpha image stays owned by its lumbra::Image.
  if (!decode(alpha, alphaData, alphaSize, kFlagsGrey8, lumbra::PixelType::l8))
    return failed<RGBA>(policy, "loadImageSeparateAlpha: the alpha image does not decode");
  if (!decode(color, colorData, colorSize, kFlagsRGBA8, lumbra::PixelType::rgba8))
    return failed<RGBA>(policy, "loadImageSeparateAlpha: the colour image does not decode");
  if (color.width != alpha.width || color.height != alpha.height)
    return failed<RGBA>(policy, "loadImageSeparateAlpha: colour and alpha differ in size");
  for (int y = 0; y < color.height; ++y) {
    RGBA* row = reinterpret_cast<RGBA*>(color.scanptr(y));
    // The grey row holds one byte per pixel, so index x lines up with colour pixel x.
    const uint8_t* grey = alpha.scanptr(y);
    for (int x = 0; x < color.width; ++x)
      row[x].a = grey[x];
  }
  return adoptDecodedImage<RGBA>(color);
}

OwnedImage<L16>* depth(const void* data, size_t size, OnFailure policy) {
  lumbra::Image image;
  // These flags only drop alpha, so the decoded type is not fixed and is branched on below.
  if (data == nullptr || !image.loadFromMemory(data, size, kFlagsDepth))
    return failed<L16>(policy, "loadOwnedImageDepth: the image does not decode");
  if (image.type == lumbra::PixelType::rgb8) {
    // The grey conversion would weight the channels by luminance; a depth
    // painted in colour counts each channel alike.
    const lumbra::PixelStorage grey = lumbra::allocatePixelStorage(
        nullptr, lumbra::PixelType::l16, image.width, image.height, kTopDownGapless, 0, false);
    if (grey.error)
      return failed<L16>(policy, "loadOwnedImageDepth: out of memory");
    for (int y = 0; y < image.height; ++y) {
      const uint8_t* src = image.scanptr(y);
      uint16_t* dst = reinterpret_cast<uint16_t*>(grey.data + ptrdiff_t(y) * grey.pitch);
      for (int x = 0; x < image.width; ++x) {
        // The sum is at most 765, and times 257 at most 196605, well within uint32: white gives
        // 65535, and (10, 20, 30) gives 60 * 257 / 3 = 5140.
        const uint32_t sum = uint32_t(src[3 * x]) + src[3 * x + 1] + src[3 * x + 2];
        dst[x] = uint16_t(sum * 257 / 3);
      }
    }
    OwnedImage<L16>* result = mallocNew<OwnedImage<L16>>();
    // The new block replaces the decoded RGB image, which remains with its lumbra::Image; the row
    // pitch comes from the allocation rather than from the width.
    result->adoptStorage(grey.allocation, reinterpret_cast<L16*>(grey.data), image.width,
                         image.height, grey.pitch);
    return result;
  }
  // Every other decoded type, 16-bit grey included, is converted by Lumbra and its storage is then
  // adopted.
  if (!image.convertTo(lumbra::PixelType::l16, kTopDownGapless))
    return failed<L16>(policy, "loadOwnedImageDepth: conversion to 16-bit grey failed");
  return adoptDecodedImage<L16>(image);
}

} // namespace

OwnedImage<RGBA>* loadImageWithFilledAlpha(const void* data, size_t size, uint8_t alpha) {
  return withFilledAlpha(data, size, alpha, OnFailure::fatal);
}
OwnedImage<RGBA>* tryLoadImageWithFilledAlpha(const void* data, size_t size, uint8_t alpha) {
  return withFilledAlpha(data, size, alpha, OnFailure::null);
}

OwnedImage<RGBA>* loadImageSeparateAlpha(const void* colorData, size_t colorSize,
                                         const void* alphaData, size_t alphaSize) {
  return separateAlpha(colorData, colorSize, alphaData, alphaSize, OnFailure::fatal);
}
OwnedImage<RGBA>* tryLoadImageSeparateAlpha(const void* colorData, size_t colorSize,
                                            const void* alphaData, size_t alphaSize) {
  return separateAlpha(colorData, colorSize, alphaData, alphaSize, OnFailure::null);
}

OwnedImage<L16>* loadOwnedImageDepth(const void* data, size_t size) {
  return depth(data, size, OnFailure::fatal);
}
OwnedImage<L16>* tryLoadOwnedImageDepth(const void* data, size_t size) {
  return depth(data, size, OnFailure::null);
}

} // namespace quadrel
