#pragma once
// Images of the graphics layer: `ImageRef`, a view of pixels owned by
// someone else, and `OwnedImage`, which owns its pixels and an optional ring
// of addressable border pixels around them.
//
// Summary
//   Row y of an image starts at `pixels` + y * `pitch` bytes; pixel (x, y) is
//   element x of that row. Views are copied freely and never free anything.
//   An `OwnedImage` is sized with `size` (pixels not kept), or takes over the
//   storage of a decoded Lumbra image without copying (`adopt`,
//   `adoptDecodedImage`).
//
// Thread safety
//   No locks. Distinct images may be used on distinct threads; one image is
//   written by one thread at a time, and concurrent readers are safe.
#include "lumbra/image.h"
#include "quadrel/graphics/color.h"
#include "quadrel/math/box.h"

#include <cstddef>
#include <cstdint>
#include <utility>

namespace quadrel {

// The Lumbra pixel type that stores pixels of type P.
template <class P>
constexpr lumbra::PixelType lumbraPixelType();
template <> constexpr lumbra::PixelType lumbraPixelType<RGBA>() { return lumbra::PixelType::rgba8; }
template <> constexpr lumbra::PixelType lumbraPixelType<L8>() { return lumbra::PixelType::l8; }
template <> constexpr lumbra::PixelType lumbraPixelType<L16>() { return lumbra::PixelType::l16; }
template <> constexpr lumbra::PixelType lumbraPixelType<RGBA16>() { return lumbra::PixelType::rgba16; }
template <> constexpr lumbra::PixelType lumbraPixelType<RGBf>() { return lumbra::PixelType::rgbf32; }
template <> constexpr lumbra::PixelType lumbraPixelType<RGBAf>() { return lumbra::PixelType::rgbaf32; }
template <> constexpr lumbra::PixelType lumbraPixelType<Lf>() { return lumbra::PixelType::lf32; }

template <class P>
struct ImageRef {
  int32_t w = 0;
  int32_t h = 0;
  int64_t pitch = 0; // bytes from one row start to the next
  P* pixels = nullptr;

  P* scanline(int y) const {
    return reinterpret_cast<P*>(reinterpret_cast<uint8_t*>(pixels) + y * pitch);
  }
  P& operator()(int x, int y) const { return scanline(y)[x]; }

  bool empty() const { return w <= 0 || h <= 0; }

  // The view of `rect` (clipped to this view): same pitch, pointer moved to
  // the rectangle's top-left pixel. A rectangle outside gives an empty view.
  ImageRef crop(const box2i& rect) const {
    const box2i r = rect.intersection(box2i(0, 0, w, h));
    if (r.empty())
      return ImageRef{0, 0, pitch, pixels};
    return ImageRef{r.width(), r.height(), pitch, scanline(r.min.y) + r.min.x};
  }
};

template <class P>
class OwnedImage {
public:
  // Read these freely; only `size`, `adopt` and the destructor change them.
  int32_t w = 0;
  int32_t h = 0;
  P* pixels = nullptr;   // pixel (0, 0), inside `buffer`
  int32_t pitch = 0;     // bytes between row starts
  uint8_t* buffer = nullptr; // the owned C-heap block
  int32_t border = 0;    // addressable pixels left of, above and below the image
  int32_t borderRight = 0; // addressable pixels after each row's last pixel

  OwnedImage() = default;
  ~OwnedImage();
  OwnedImage(const OwnedImage&) = delete;
  OwnedImage& operator=(const OwnedImage&) = delete;
  OwnedImage(OwnedImage&& o) noexcept { swap(o); }
  OwnedImage& operator=(OwnedImage&& o) noexcept {
    OwnedImage tmp(std::move(o));
    swap(tmp);
    return *this;
  }

  // [any] Gives the image new dimensions and borders, reallocating the block
  // (old pixels are not kept; new ones are uninitialised). Rows start on
  // multiples of `rowAlignment` bytes (a power of two). Negative sizes, an
  // alignment that is no power of two, or a block too large for the address
  // arithmetic are reported and leave an empty image; a size of 0 gives an
  // image without pixels.
  void size(int width, int height, int border = 0, int borderRight = 0, int rowAlignment = 1);

  ImageRef<P> toRef() const { return ImageRef<P>{w, h, int64_t(pitch), pixels}; }

  // Row y, for -border <= y < h + border.
  P* scanline(int y) const {
    return reinterpret_cast<P*>(reinterpret_cast<uint8_t*>(pixels) + ptrdiff_t(y) * pitch);
  }

  // [any] After the pixels inside `area` changed, copies edge pixels outward
  // into the border ring wherever `area` touches an edge of the image, so the
  // ring stays a clamp-to-edge copy. The area is clipped to the image first;
  // an empty area or image writes nothing.
  void replicateBordersTouching(const box2i& area);

  // [any] Takes over the storage of a decoded image without copying; the
  // image no longer owns it. A failed decode, or pixels of another type than
  // P, end the process: callers adopt only what they decoded themselves.
  void adopt(lumbra::Image& image);

  // [any] Takes over a C-heap block `allocation` holding `width` x `height`
  // pixels of P from `rowZero`, rows `rowPitch` bytes apart.
  void adoptStorage(uint8_t* allocation, P* rowZero, int width, int height, int rowPitch);

private:
  void swap(OwnedImage& o) noexcept {
    std::swap(w, o.w);
    std::swap(h, o.h);
    std::swap(pixels, o.pixels);
    std::swap(pitch, o.pitch);
    std::swap(buffer, o.buffer);
    std::swap(border, o.border);
    std::swap(borderRight, o.borderRight);
  }
  void release() noexcept;
};

// [any] A new heap image (destroy with destroyFree) holding the storage of
// `image`, which gives it up; fatal for a failed decode or another pixel type.
template <class P>
OwnedImage<P>* adoptDecodedImage(lumbra::Image& image);

extern template class OwnedImage<RGBA>;
extern template class OwnedImage<L8>;
extern template class OwnedImage<L16>;
extern template class OwnedImage<RGBA16>;
extern template class OwnedImage<RGBf>;
extern template class OwnedImage<RGBAf>;
extern template class OwnedImage<Lf>;

} // namespace quadrel
