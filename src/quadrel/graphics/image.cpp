/*
 * Manages one C-heap block per OwnedImage that holds the pixels plus an optional border ring. size
 * computes a row pitch and block size in 64-bit arithmetic, reallocates, and places pixel (0, 0)
 * past the top and left border at an aligned address. release frees the block and zeroes every
 * field; the destructor calls it, and so does adopting before it takes over storage decoded
 * elsewhere. replicateBordersTouching refreshes the ring from edge pixels after an area changes.
 * The macro at the end instantiates the class and adoptDecodedImage for seven pixel types.
 */
#include "quadrel/graphics/image.h"

#include "quadrel/core/alloc.h"
#include "quadrel/core/check.h"

#include <cstdlib>

namespace quadrel {

template <class P>
OwnedImage<P>::~OwnedImage() {
  release();
}

template <class P>
void OwnedImage<P>::release() noexcept {
  std::free(buffer);
  buffer = nullptr;
  pixels = nullptr;
  w = h = pitch = border = borderRight = 0;
}

template <class P>
void OwnedImage<P>::size(int width, int height, int borderSize, int rightBorder, int rowAlignment) {
  // x & (x - 1) clears the lowest set bit, so it is zero only for powers of two: 16 & 15 is 0, but
  // 12 & 11 is 8.
  const bool alignmentOk = rowAlignment >= 1 && rowAlignment <= 4096 &&
                           (rowAlignment & (rowAlignment - 1)) == 0;
  const bool sizesOk = width >= 0 && height >= 0 && borderSize >= 0 && rightBorder >= 0;
  // Computed in 64 bits so that no sum or product below can wrap.
  constexpr int64_t B = sizeof(P);
  int64_t pitch64 = 0, rows = 0;
  bool fits = false;
  if (alignmentOk && sizesOk) {
    const int64_t rowBytes = (int64_t(width) + borderSize + rightBorder) * B;
    // Rounds each row up to a multiple of the alignment: width 10, borders 2 and 1, 4-byte pixels
    // and alignment 16 give 52 bytes, so pitch 64.
    pitch64 = (rowBytes + rowAlignment - 1) / rowAlignment * rowAlignment;
    rows = int64_t(height) + 2 * int64_t(borderSize);
    // Pitch and rows must fit the int32 fields, and their product must stay under half of
    // PTRDIFF_MAX, so the block size with its slack stays representable.
    fits = pitch64 <= INT32_MAX && rows <= INT32_MAX &&
           (rows == 0 || pitch64 <= (PTRDIFF_MAX / 2) / rows);
  }
  if (!fits) {
    reportCheckFailure("OwnedImage::size: dimensions out of range", __FILE__, __LINE__);
    release();
    return;
  }
  // The extra rowAlignment - 1 bytes absorb the upward rounding of the start address, so the last
  // byte of the last border row still lies inside the block.
  const size_t bytes = size_t(pitch64 * rows + rowAlignment - 1);
  if (bytes == 0) {
    std::free(buffer);
    buffer = nullptr;
  } else {
    void* block = std::realloc(buffer, bytes);
    if (!block)
      onOutOfMemory();
    buffer = static_cast<uint8_t*>(block);
  }
  pitch = int32_t(pitch64);
  uintptr_t start = reinterpret_cast<uintptr_t>(buffer) + uintptr_t(borderSize) * pitch64 +
                    uintptr_t(borderSize) * B;
  start = (start + uintptr_t(rowAlignment) - 1) & ~(uintptr_t(rowAlignment) - 1);
  pixels = buffer ? reinterpret_cast<P*>(start) : nullptr;
  w = width;
  h = height;
  border = borderSize;
  borderRight = rightBorder;
}

template <class P>
void OwnedImage<P>::replicateBordersTouching(const box2i& area) {
  // With no pixels there is nothing to copy, and edge[w - 1] and row h - 1 below would index
  // outside the image.
  if (w <= 0 || h <= 0)
    return;
  const box2i a = area.intersection(box2i(0, 0, w, h));
  if (a.empty())
    return;
  const int b = border, r = borderRight;
  const int x0 = a.min.x, x1 = a.max.x, y0 = a.min.y, y1 = a.max.y;
  auto fill = [](P* row, int from, int to, P value) {
    for (int x = from; x < to; ++x)
      row[x] = value;
  };
  // The rows above (or below) the image repeat the edge row; the corner
  // blocks repeat the corner pixel.
  auto replicateRow = [&](int edgeRow, int firstRow, int lastRow) {
    const P* edge = scanline(edgeRow);
    for (int y = firstRow; y <= lastRow; ++y) {
      P* row = scanline(y);
      if (x0 == 0)
        fill(row, -b, 0, edge[0]);
      for (int x = x0; x < x1; ++x)
        row[x] = edge[x];
      if (x1 == w)
        fill(row, w, w + r, edge[w - 1]);
    }
  };
  // Example: an 8x6 image with border 2 and area (0,0)-(3,2) fills columns -2..2 of rows -2 and -1
  // from row 0, then columns -2 and -1 of rows 0 and 1; the right and bottom rings are left alone.
  if (y0 == 0)
    replicateRow(0, -b, -1);
  for (int y = y0; y < y1; ++y) {
    P* row = scanline(y);
    if (x0 == 0)
      fill(row, -b, 0, row[0]);
    if (x1 == w)
      fill(row, w, w + r, row[w - 1]);
  }
  if (y1 == h)
    replicateRow(h - 1, h, h + b - 1);
}

template <class P>
void OwnedImage<P>::adoptStorage(uint8_t* allocation, P* rowZero, int width, int height,
                                 int rowPitch) {
  release();
  buffer = allocation;
  // release has zeroed border and borderRight, and nothing here sets them, so an adopted image has
  // no addressable ring.
  pixels = rowZero;
  w = width;
  h = height;
  pitch = rowPitch;
}

template <class P>
void OwnedImage<P>::adopt(lumbra::Image& image) {
  if (!image.isValid())
    fatalError("OwnedImage: adopting an image that failed to decode");
  if (image.type != lumbraPixelType<P>())
    fatalError("OwnedImage: adopting an image of another pixel type");
  const int width = image.width, height = image.height, rowPitch = image.pitch;
  P* rowZero = reinterpret_cast<P*>(image.data);
  adoptStorage(image.disownStorage(), rowZero, width, height, rowPitch);
}

template <class P>
OwnedImage<P>* adoptDecodedImage(lumbra::Image& image) {
  OwnedImage<P>* result = mallocNew<OwnedImage<P>>();
  result->adopt(image);
  return result;
}

#define QUADREL_OWNED_IMAGE(P)                                                                     \
  template class OwnedImage<P>;                                                                    \
  template OwnedImage<P>* adoptDecodedImage<P>(lumbra::Image&);
QUADREL_OWNED_IMAGE(RGBA)
QUADREL_OWNED_IMAGE(L8)
QUADREL_OWNED_IMAGE(L16)
QUADREL_OWNED_IMAGE(RGBA16)
QUADREL_OWNED_IMAGE(RGBf)
QUADREL_OWNED_IMAGE(RGBAf)
QUADREL_OWNED_IMAGE(Lf)
#undef QUADREL_OWNED_IMAGE

} // namespace quadrel
