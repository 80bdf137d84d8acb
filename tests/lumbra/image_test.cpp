// The image model: load flags, storage layout, conversion bookkeeping, the
// memory stream and format identification.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lumbra/format.h"
#include "lumbra/image.h"
#include "lumbra/io.h"

using namespace lumbra;

// A byte string that may hold NULs.
#define BYTES(lit) std::string(lit, sizeof(lit) - 1)

// applyLoadFlags changes channels, alpha and depth independently and keeps whatever the flags
// leave open: rgbaf32 with only loadGreyscale keeps float samples and alpha and becomes laf32.
// unknown stays unknown, and any contradictory pair (alpha and no alpha, grey and RGB, two depths)
// yields unknown.
TEST(LoadFlags, MapsTypesAndRejectsContradictions) {
  struct Case {
    PixelType in;
    int flags;
    PixelType out;
  };
  const Case cases[] = {
      {PixelType::rgb16, loadGreyscale | loadAlpha | load8Bit, PixelType::la8},
      {PixelType::l8, loadRGB | loadFloat32, PixelType::rgbf32},
      {PixelType::rgba8, 0, PixelType::rgba8},
      {PixelType::rgba16, loadNoAlpha, PixelType::rgb16},
      {PixelType::la16, loadRGB | loadNoAlpha | load8Bit, PixelType::rgb8},
      {PixelType::lf32, loadAlpha | load16Bit, PixelType::la16},
      {PixelType::rgbaf32, loadGreyscale, PixelType::laf32},
      {PixelType::l16, 0x1A0C00, PixelType::rgba8},
      {PixelType::unknown, loadRGB, PixelType::unknown},
      {PixelType::rgb8, loadAlpha | loadNoAlpha, PixelType::unknown},
      {PixelType::rgb8, loadGreyscale | loadRGB, PixelType::unknown},
      {PixelType::rgb8, load8Bit | load16Bit, PixelType::unknown},
      {PixelType::rgb8, load16Bit | loadFloat32, PixelType::unknown},
  };
  for (const Case& c : cases)
    EXPECT_EQ(applyLoadFlags(c.in, c.flags), c.out) << int(c.in) << " " << std::hex << c.flags;
}

TEST(PixelStorage, HonoursMultiplicityAlignmentBorderAndFlip) {
  // Width 3 rgba8, multiplicity 4, alignment 16: one padding pixel.
  PixelStorage s = allocatePixelStorage(nullptr, PixelType::rgba8, 3, 5,
                                        layoutMultiplicity4 | layoutAlign16, 0, false);
  ASSERT_FALSE(s.error);
  // Width 3 is rounded up to 4 pixels of 4 bytes each.
  EXPECT_EQ(s.pitch, 16);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(s.data) % 16, 0u);
  std::free(s.allocation);

  // Border 1 around a 10 x 10 l16 image: the rounding supplies the right border.
  s = allocatePixelStorage(nullptr, PixelType::l16, 10, 10, layoutBorder1, 0, true);
  ASSERT_FALSE(s.error);
  // The pitch is 12 l16 pixels, or 24 bytes. data starts one row and one pixel into the
  // allocation, so x and y of -1 stay inside it.
  EXPECT_EQ(s.pitch, 24);
  EXPECT_EQ(s.data - s.allocation, 24 + 2);
  // Every pixel of the border ring is addressable and zero-filled.
  for (int y = -1; y <= 10; ++y)
    for (int x = -1; x <= 10; ++x)
      EXPECT_EQ(s.data[y * s.pitch + 2 * x], 0);
  std::free(s.allocation);

  // Bottom-up storage: the data pointer is on the last row.
  s = allocatePixelStorage(nullptr, PixelType::rgb8, 4, 3, layoutVertFlipped, 7, false);
  ASSERT_FALSE(s.error);
  // A flipped layout gives a negative pitch of 4 * 3 bytes. data points at the last of the 3 rows,
  // behind the 7 bytes the sixth argument adds in front.
  EXPECT_EQ(s.pitch, -12);
  EXPECT_EQ(s.data - s.allocation, 7 + 2 * 12);
  std::free(s.allocation);

  // An image that is too wide and an unknown type are both refused through error.
  EXPECT_TRUE(
      allocatePixelStorage(nullptr, PixelType::l8, kMaxImageDimension + 1, 1, 0, 0, false).error);
  EXPECT_TRUE(allocatePixelStorage(nullptr, PixelType::unknown, 1, 1, 0, 0, false).error);
}

namespace {

// A 2 x 2 rgba8 PNG-free image built by hand, with known layout.
Image makeRgba8(int w, int h, LayoutConstraints layout) {
  Image img;
  PixelStorage s = allocatePixelStorage(nullptr, PixelType::rgba8, w, h, layout, 0, false);
  img.data = s.data;
  img.allocation = s.allocation;
  img.pitch = s.pitch;
  img.width = w;
  img.height = h;
  img.type = PixelType::rgba8;
  img.layout = layout;
  img.error = nullptr;
  // Byte x of row y holds y * 40 + x, so every byte of a 5 x 3 image (0 to 99) is distinct and its
  // place can be checked after a move.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w * 4; ++x)
      img.scanptr(y)[x] = static_cast<uint8_t>(y * 40 + x);
  return img;
}

} // namespace

TEST(ConvertTo, ReusesFittingStorageAndReallocatesOtherwise) {
  Image img = makeRgba8(5, 3, 0xC00);
  uint8_t* before = img.allocation;
  ASSERT_TRUE(img.convertTo(PixelType::rgba8, 0xC00));
  EXPECT_EQ(img.allocation, before);

  // Alignment 128 on a 20-byte pitch cannot be met in place.
  ASSERT_TRUE(img.convertTo(PixelType::rgba8, layoutAlign128 | layoutVertFlipped));
  EXPECT_NE(img.allocation, before);
  // A 20-byte row rounded up to alignment 128 gives a pitch of 128, negative because the new
  // layout is flipped; every byte keeps its place.
  EXPECT_EQ(img.pitch, -128);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(img.data) % 128, 0u);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 20; ++x)
      ASSERT_EQ(img.scanptr(y)[x], y * 40 + x);
  LayoutConstraints c = img.getAdHocLayoutConstraints();
  EXPECT_TRUE(c & layoutVertFlipped);
  EXPECT_FALSE(c & layoutVertStraight);
  EXPECT_EQ((c >> 4) & 7, 7);
  EXPECT_EQ(c & 3, 3); // 32 pixels per row: room for groups of 8

  ASSERT_TRUE(img.convertTo(PixelType::l16, 0));
  EXPECT_EQ(img.type, PixelType::l16);
  // Flags 0 give a gapless pitch of 5 pixels * 2 bytes.
  EXPECT_EQ(img.pitch, 10);
  // rgba8 -> rgbaf32 -> l16 averages the colour channels.
  const float r = 0 / 255.0f, g = 1 / 255.0f, b = 2 / 255.0f;
  uint16_t first;
  std::memcpy(&first, img.data, 2);
  // The first pixel's bytes 0, 1 and 2 average to 1 / 255, so the sample comes out at about 257.
  EXPECT_EQ(first, static_cast<uint16_t>(((r + g) + b) * 65535.0f / 3.0f + 0.5f));

  // A failed conversion leaves the type unknown and the reason in error.
  EXPECT_FALSE(img.convertTo(PixelType::unknown, 0));
  EXPECT_STREQ(img.error, errors::unsupportedConversion);
  EXPECT_EQ(img.type, PixelType::unknown);

  Image empty;
  // An image with no data converts without allocating: only the type and layout are recorded.
  EXPECT_TRUE(empty.convertTo(PixelType::la16, 0x800));
  EXPECT_EQ(empty.type, PixelType::la16);
  EXPECT_EQ(empty.layout, 0x800);
  EXPECT_EQ(empty.data, nullptr);
}

TEST(MemoryStream, ReadsWholeItemsSeeksWithinBoundsAndGrowsOnWrite) {
  uint8_t bytes[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  MemoryStreamState s;
  s.data = bytes;
  s.size = 10;
  uint8_t out[12] = {};
  // Reads whole items only. Three 4-byte items are requested, but 10 bytes hold only two, so 8
  // bytes are read and the cursor stops at 8.
  EXPECT_EQ(mread(out, 4, 3, &s), 2u);
  EXPECT_EQ(mtell(&s), 8);
  EXPECT_EQ(out[7], 7);
  // Seeking 3 past the cursor (to 11) or 11 back from the end (to -1) fails with -1 and leaves the
  // cursor at 8; seeking to the end sets eof.
  EXPECT_EQ(mseek(&s, 3, 1), -1);
  EXPECT_EQ(mtell(&s), 8);
  EXPECT_EQ(mseek(&s, -11, 2), -1);
  EXPECT_EQ(mseek(&s, 0, 2), 0);
  EXPECT_NE(meof(&s), 0);
  EXPECT_EQ(mwrite(out, 1, 1, &s), 0u); // read-only

  MemoryStreamState w;
  w.readOnly = false;
  // A writable stream grows as needed: 100 ints make 400 bytes, and int 57 sits at byte 228.
  for (int i = 0; i < 100; ++i)
    ASSERT_EQ(mwrite(&i, sizeof i, 1, &w), 1u);
  EXPECT_EQ(w.size, 400);
  int v;
  std::memcpy(&v, w.data + 4 * 57, 4);
  EXPECT_EQ(v, 57);
}

TEST(FormatDetection, EveryMagicIsRecognisedAndThePositionRestored) {
  struct Case {
    std::string bytes;
    ImageFormat format;
  };
  const Case cases[] = {
      {BYTES("\xFF\xD8\xFF"), ImageFormat::jpeg},
      {BYTES("\x89PNG\r\n\x1A\n\0\0"), ImageFormat::png},
      {"qoif....", ImageFormat::qoi},
      {"vexa....", ImageFormat::vexa},
      {"DDS |", ImageFormat::dds},
      {"\xFF", ImageFormat::unknown},
      {"\x89PNG\r\n\x1A", ImageFormat::unknown},
      {"", ImageFormat::unknown},
      {"GIF89a", ImageFormat::unknown},
  };
  // Identification must leave the cursor where it began. The 7-byte PNG prefix and the lone first
  // JPEG byte are too short to match.
  for (const Case& c : cases) {
    MemoryStreamState s;
    s.data = reinterpret_cast<uint8_t*>(const_cast<char*>(c.bytes.data()));
    s.size = static_cast<int64_t>(c.bytes.size());
    IOStream io = memoryStream();
    EXPECT_EQ(Image::identifyFormatFromStream(&io, &s), c.format) << c.bytes;
    EXPECT_EQ(s.cursor, 0);
  }
  // g_plugins is indexed by ImageFormat.
  EXPECT_STREQ(g_plugins[int(ImageFormat::vexa)].name, "VEXA");
  EXPECT_STREQ(g_plugins[int(ImageFormat::jpeg)].extensions, "jpg,jpeg,jif,jfif");
}

TEST(LoadFromMemory, ReportsFailuresThroughTheImage) {
  struct Case {
    std::string bytes;
    int flags;
    const char* error;
  };
  const Case cases[] = {
      {"", 0, errors::unidentifiedFormat},
      {"\xFF", 0, errors::unidentifiedFormat},
      {"BM6......", 0, errors::unidentifiedFormat},
      {BYTES("DDS \x7C\0\0\0"), 0, errors::unsupportedFormat},
      {"qoif", loadAlpha | loadNoAlpha, errors::invalidFlags},
      {"qoif", loadGreyscale | loadRGB, errors::invalidFlags},
      {BYTES("qoif\0\0\0\1\0\0\0\1\4\0"), 0, errors::decodingFailed}, // truncated
  };
  // A fresh Image already holds errors::uninitialized, and a failed load must leave the type
  // unknown and both pointers null. Contradictory flags are reported as invalidFlags even for
  // input that is only a magic number, and BYTES keeps the NULs of the truncated header.
  for (const Case& c : cases) {
    Image img;
    EXPECT_STREQ(img.error, errors::uninitialized);
    EXPECT_FALSE(img.loadFromMemory(c.bytes.data(), c.bytes.size(), c.flags));
    EXPECT_STREQ(img.error, c.error) << c.bytes;
    EXPECT_EQ(img.type, PixelType::unknown);
    EXPECT_EQ(img.data, nullptr);
    EXPECT_EQ(img.allocation, nullptr);
  }
}
