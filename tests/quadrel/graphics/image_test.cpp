// Owned images: layout of the block for every sizing shape, hostile sizes,
// the clamp-to-edge border ring, and adoption of decoded storage.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <random>

#include "quadrel/core/alloc.h"
#include "quadrel/graphics/image.h"

using namespace quadrel;

namespace {

// One call to size: width, height, border rows above and below and columns on the left, extra
// columns on the right, and the alignment.
struct SizeCase {
  int w, h, border, right, align;
};

// Every addressable pixel is written (ASan proves the block holds them) and
// the layout equals the rule: pitch rounded to the alignment, pixel (0, 0)
// one border down and in, rounded up to the alignment.
template <class P>
void checkLayout(const SizeCase& c) {
  SCOPED_TRACE(testing::Message() << "pixel " << sizeof(P) << " bytes, " << c.w << "x" << c.h
                                  << " border " << c.border << " right " << c.right << " align "
                                  << c.align);
  OwnedImage<P> img;
  img.size(c.w, c.h, c.border, c.right, c.align);
  const int64_t B = sizeof(P);
  const int64_t rowBytes = (c.w + c.border + c.right) * B;
  // Pitch is the whole row rounded up to the alignment. RGBA at 13x3 with border 2, right 1 and
  // align 32 has 16 pixels of 4 bytes, so 64; as L8 the 16 bytes round up to 32.
  const int64_t pitch = (rowBytes + c.align - 1) / c.align * c.align;
  EXPECT_EQ(img.w, c.w);
  EXPECT_EQ(img.h, c.h);
  EXPECT_EQ(img.pitch, pitch);
  EXPECT_EQ(img.border, c.border);
  EXPECT_EQ(img.borderRight, c.right);
  const int64_t rows = c.h + 2 * c.border;
  // The block is align - 1 bytes larger than pitch times rows, so only a zero-area layout with
  // align 1 leaves no buffer, such as 0x0 or width 0. {0, 0, 2, 2, 16} still allocates its border
  // ring.
  if (pitch * rows + c.align - 1 == 0) {
    EXPECT_EQ(img.buffer, nullptr);
    return;
  }
  ASSERT_NE(img.buffer, nullptr);
  // Pixel (0, 0) sits border rows and border pixels into the block, then is rounded up to the
  // alignment, which the slack bytes pay for.
  const uintptr_t natural =
      reinterpret_cast<uintptr_t>(img.buffer) + uintptr_t(c.border * pitch + c.border * B);
  const uintptr_t expected = (natural + c.align - 1) / c.align * c.align;
  EXPECT_EQ(reinterpret_cast<uintptr_t>(img.pixels), expected);
  if (c.align == 1) { // then the block is exactly the addressable area
    EXPECT_EQ(reinterpret_cast<uint8_t*>(img.scanline(c.h + c.border - 1) + c.w + c.right),
              img.buffer + pitch * rows);
  }
  // Writes every row from -border to h + border - 1, from the left border through the right one,
  // so ASan flags any byte the block lacks.
  for (int y = -c.border; y < c.h + c.border; ++y)
    std::memset(img.scanline(y) - c.border, 0x5A, size_t((c.w + c.border + c.right) * B));
  EXPECT_EQ(img.toRef().pitch, pitch);
  EXPECT_EQ(img.toRef().pixels, img.pixels);
}

TEST(OwnedImage, SizeLaysOutTheBlock) {
  const SizeCase cases[] = {
      {7, 5, 0, 0, 1},   {7, 5, 1, 2, 1},  {7, 5, 0, 3, 16}, {13, 3, 2, 1, 32},
      {1, 1, 0, 0, 64},  {0, 4, 0, 0, 1},  {4, 0, 0, 0, 1},  {0, 0, 0, 0, 1},
      {0, 0, 2, 2, 16},  {576, 414, 1, 1, 16},
  };
  for (const SizeCase& c : cases) {
    checkLayout<RGBA>(c);
    checkLayout<L8>(c);
    checkLayout<L16>(c);
    checkLayout<RGBA16>(c);
    checkLayout<RGBf>(c);
    checkLayout<RGBAf>(c);
    checkLayout<Lf>(c);
  }
}

// After a bordered, aligned layout, the short form drops the border and adds no padding: 3 pixels
// of 2 bytes give pitch 6, and pixels start at the buffer.
TEST(OwnedImage, ResizingReusesAndReplacesTheLayout) {
  OwnedImage<L16> img;
  img.size(10, 10, 2, 2, 16);
  img.size(3, 4);
  EXPECT_EQ(img.pitch, 6);
  EXPECT_EQ(img.border, 0);
  EXPECT_EQ(img.pixels, reinterpret_cast<L16*>(img.buffer));
}

TEST(OwnedImage, HostileSizesLeaveAnEmptyImage) {
  // Negative dimensions, alignments of 3 and 0, and sizes whose byte counts overflow.
  const SizeCase cases[] = {
      {-1, 5, 0, 0, 1},       {5, -1, 0, 0, 1},       {5, 5, -1, 0, 1},
      {5, 5, 0, -1, 1},       {5, 5, 0, 0, 3},        {5, 5, 0, 0, 0},
      {INT_MAX, 1, 0, 0, 1},  {1 << 30, 1 << 30, 0, 0, 1}, {INT_MAX, 1, INT_MAX, INT_MAX, 1},
  };
  for (const SizeCase& c : cases) {
    OwnedImage<RGBAf> img;
    // The image holds a valid block first, so the checks show that the bad call empties it rather
    // than leaving the old layout.
    img.size(4, 4);
    img.size(c.w, c.h, c.border, c.right, c.align);
    EXPECT_EQ(img.w, 0);
    EXPECT_EQ(img.h, 0);
    EXPECT_EQ(img.buffer, nullptr);
    EXPECT_TRUE(img.toRef().empty());
  }
}

// Model: after replicating the whole image once, and then each changed box,
// every border pixel equals the nearest image pixel.
uint16_t clampedPixel(const OwnedImage<L16>& img, int x, int y) {
  // The model clamps both coordinates to the image, the rule a replicated border must follow.
  x = std::clamp(x, 0, img.w - 1);
  y = std::clamp(y, 0, img.h - 1);
  return img.scanline(y)[x].l;
}

void expectClampBorder(const OwnedImage<L16>& img) {
  for (int y = -img.border; y < img.h + img.border; ++y)
    for (int x = -img.border; x < img.w + img.borderRight; ++x)
      ASSERT_EQ(img.scanline(y)[x].l, clampedPixel(img, x, y)) << "at " << x << "," << y;
}

TEST(OwnedImage, ReplicatedBordersFollowTheChangedBoxes) {
  std::mt19937 rng(7);
  OwnedImage<L16> img;
  img.size(9, 6, 2, 3, 16);
  // Fills the ring and the inside with a marker, so any border pixel the replication misses keeps
  // it and fails the check. x runs from -2 to 11: the 2-pixel left border, 9 pixels and the
  // 3-pixel right border.
  for (int y = -2; y < 8; ++y)
    for (int x = -2; x < 12; ++x)
      img.scanline(y)[x].l = 0xDEAD;
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 9; ++x)
      img.scanline(y)[x].l = uint16_t(rng());
  img.replicateBordersTouching(box2i(0, 0, 9, 6));
  expectClampBorder(img);

  // Each box changes its pixels, then replicates: the ring stays exact.
  const box2i boxes[] = {{0, 0, 3, 2},  {6, 0, 9, 1}, {0, 4, 2, 6}, {8, 5, 9, 6},
                         {2, 2, 7, 4},  {0, 0, 9, 6}, {4, 0, 5, 6}, {-5, -5, 20, 20}};
  for (const box2i& b : boxes) {
    // Only pixels inside the image are changed, but the unclipped box goes to
    // replicateBordersTouching. The last box, reaching far past every edge, must therefore be
    // accepted as it is.
    const box2i in = b.intersection(box2i(0, 0, 9, 6));
    for (int y = in.min.y; y < in.max.y; ++y)
      for (int x = in.min.x; x < in.max.x; ++x)
        img.scanline(y)[x].l = uint16_t(rng());
    img.replicateBordersTouching(b);
    expectClampBorder(img);
  }
}

TEST(OwnedImage, InteriorOrEmptyAreasWriteNoBorder) {
  OwnedImage<L16> img;
  img.size(6, 6, 1, 1);
  for (int y = -1; y < 7; ++y)
    for (int x = -1; x < 7; ++x)
      img.scanline(y)[x].l = 77;
  // A box touching no edge, one of zero width, an empty one at the origin, and one wholly outside
  // the 6x6 image.
  for (const box2i& b : {box2i(1, 1, 5, 5), box2i(2, 2, 2, 4), box2i(0, 0, 0, 0), box2i(10, 10, 12, 12)}) {
    img.replicateBordersTouching(b);
    for (int y = -1; y < 7; ++y)
      for (int x = -1; x < 7; ++x)
        ASSERT_EQ(img.scanline(y)[x].l, 77);
  }
  OwnedImage<L16> empty;
  // An image that was never sized has no block; the call must return without faulting.
  empty.replicateBordersTouching(box2i(0, 0, 4, 4));
}

TEST(OwnedImage, AdoptionKeepsTheDecodedStorage) {
  lumbra::Image decoded;
  // allocatePixelStorage and finishDecodedImage build a valid decoded image by hand, with no file
  // involved.
  const lumbra::PixelStorage s =
      lumbra::allocatePixelStorage(nullptr, lumbra::PixelType::rgba8, 5, 3, 0, 0, true);
  ASSERT_FALSE(s.error);
  lumbra::finishDecodedImage(decoded, s.data, lumbra::PixelType::rgba8, 5, 3, s.pitch, -1, -1,
                             0);
  ASSERT_TRUE(decoded.isValid());
  uint8_t* const data = decoded.data;
  const int pitch = decoded.pitch;
  OwnedImage<RGBA>* img = adoptDecodedImage<RGBA>(decoded);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(img->pixels), data);
  EXPECT_EQ(img->pitch, pitch);
  EXPECT_EQ(img->w, 5);
  EXPECT_EQ(img->h, 3);
  // Adoption moves the storage: the image points at the same bytes with the same pitch, and the
  // decoded image gives up its allocation and stops being valid.
  EXPECT_EQ(decoded.allocation, nullptr);
  EXPECT_FALSE(decoded.isValid());
  destroyFree(img);
}

TEST(OwnedImageDeathTest, AdoptingAFailedOrMismatchedDecodeIsFatal) {
  // The threadsafe style re-runs the test binary for each death check, so the child starts from a
  // fresh process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        lumbra::Image failed;
        failed.loadFromMemory("junk", 4, 0);
        destroyFree(adoptDecodedImage<RGBA>(failed));
      },
      "failed to decode");
  // A decode that succeeded as l8 cannot be adopted as RGBA.
  EXPECT_DEATH(
      {
        lumbra::Image grey;
        const lumbra::PixelStorage s =
            lumbra::allocatePixelStorage(nullptr, lumbra::PixelType::l8, 2, 2, 0, 0, true);
        lumbra::finishDecodedImage(grey, s.data, lumbra::PixelType::l8, 2, 2, s.pitch, -1, -1, 0);
        destroyFree(adoptDecodedImage<RGBA>(grey));
      },
      "another pixel type");
}

} // namespace
