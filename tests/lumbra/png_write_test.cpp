// PNG writer: exact bytes for small images, filter choice, refusals, and
// every integer pixel type checked by pngcheck and read back by ImageMagick.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "lumbra/format.h"
#include "lumbra/image.h"
#include "lumbra/io.h"
#include "test_files.h"

using namespace lumbra;
using namespace lumbra_test;

namespace {

// An image over caller-owned storage (top-down unless `pitch` is negative).
Image view(PixelType t, int w, int h, uint8_t* rows, int pitch) {
  // Sets only type, size, data, pitch and error, pointing data at the caller's rows.
  Image img;
  img.type = t;
  img.width = w;
  img.height = h;
  img.data = rows;
  img.pitch = pitch;
  img.error = nullptr;
  return img;
}

// Whether savePNG succeeded, the bytes the stream took, and how many write calls the stream
// received.
struct Written {
  bool ok;
  std::vector<uint8_t> bytes;
  int writes;
};

// Saves through a writable memory stream, optionally one that accepts only
// part of what it is given.
Written save(const Image& img, int page = 0, size_t acceptAtMost = SIZE_MAX) {
  struct Sink {
    MemoryStreamState mem;
    size_t limit;
    int writes = 0;
  } sink;
  sink.mem.readOnly = false;
  sink.limit = acceptAtMost;
  IOStream io = memoryStream();
  // Counts each call and passes mwrite at most `limit` elements, so with a small limit a large
  // write comes back short.
  io.write = [](const void* buf, size_t size, size_t count, void* handle) -> size_t {
    auto* s = static_cast<Sink*>(handle);
    ++s->writes;
    return mwrite(buf, size, count < s->limit ? count : s->limit, &s->mem);
  };
  const bool ok = savePNG(img, &io, &sink, page, 0, nullptr);
  Written w{ok, std::vector<uint8_t>(sink.mem.data, sink.mem.data + sink.mem.size), sink.writes};
  return w;
}

uint32_t be32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// The filtered rows inside the single IDAT chunk.
std::vector<uint8_t> inflateIdat(const std::vector<uint8_t>& file) {
  // IDAT follows the 33 bytes of signature and IHDR: its length is at 33, its type at 37 and its
  // data from 41. Only this one IDAT is read.
  const uint32_t z = be32(file.data() + 33);
  EXPECT_EQ(std::memcmp(file.data() + 37, "IDAT", 4), 0);
  // The first two data bytes must be the zlib header this writer produces.
  EXPECT_EQ(file[41], 0x78);
  EXPECT_EQ(file[42], 0x5E);
  // 64 KiB holds the filtered rows of every image these tests inflate.
  std::vector<uint8_t> out(1 << 16);
  uLongf len = out.size();
  EXPECT_EQ(uncompress(out.data(), &len, file.data() + 41, z), Z_OK);
  out.resize(len);
  return out;
}

} // namespace

TEST(PngWriter, SmallImagesGiveTheExpectedBytes) {
  uint8_t red[4] = {255, 0, 0, 255};
  const Written w = save(view(PixelType::rgba8, 1, 1, red, 4));
  ASSERT_TRUE(w.ok);
  const std::vector<uint8_t> ihdr = {0, 0, 0, 13, 'I', 'H', 'D', 'R', 0,    0,    0,    1,   0,
                                     0, 0, 1, 8,  6,   0,   0,   0,   0x1F, 0x15, 0xC4, 0x89};
  EXPECT_EQ(std::vector<uint8_t>(w.bytes.begin() + 8, w.bytes.begin() + 33), ihdr);
  const std::vector<uint8_t> iend = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
  EXPECT_EQ(std::vector<uint8_t>(w.bytes.end() - 12, w.bytes.end()), iend);
  // The file has 57 bytes besides the compressed data: 8 of signature, 25 of IHDR, 12 of IDAT
  // length, type and CRC, and 12 of IEND.
  EXPECT_EQ(w.bytes.size(), 57 + be32(w.bytes.data() + 33));
  // One row: filter type 0, then the pixel unchanged.
  EXPECT_EQ(inflateIdat(w.bytes), (std::vector<uint8_t>{0, 0xFF, 0, 0, 0xFF}));
  const uint32_t idatCrc = static_cast<uint32_t>(
      crc32(0, w.bytes.data() + 37, static_cast<uInt>(4 + be32(w.bytes.data() + 33))));
  // The IDAT CRC is the 4 bytes just before the 12-byte IEND, computed over the type and the data.
  EXPECT_EQ(be32(w.bytes.data() + w.bytes.size() - 16), idatCrc);

  struct Case {
    PixelType type;
    int w, h;
    std::vector<uint8_t> pixels; // machine order
    std::vector<uint8_t> filtered;
  };
  // On a little-endian machine the first case's bytes hold 0x1234 and 0x1236, written out as 12 34
  // 12 36. Sub subtracts the byte two places back, leaving 12 34 00 02.
  const Case cases[] = {
      // Sub wins the tie with Paeth; bytes leave most significant first.
      {PixelType::l16, 2, 1, {0x34, 0x12, 0x36, 0x12}, {1, 0x12, 0x34, 0x00, 0x02}},
      // 0x80 counts 128: None and Sub tie, None wins.
      {PixelType::l8, 1, 2, {0x40, 0xC0}, {0, 0x40, 0, 0xC0}},
      // Up wins its tie with Paeth.
      {PixelType::l8, 1, 2, {10, 10}, {0, 10, 2, 0}},
      // Sub on the first row, Paeth on the second.
      {PixelType::l8, 3, 2, {200, 200, 200, 200, 250, 250}, {1, 200, 0, 0, 4, 0, 50, 0}},
      // None on the first row, Average on the second.
      {PixelType::l8, 2, 2, {100, 0, 50, 75}, {0, 100, 0, 3, 0, 50}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> px = c.pixels;
    // Rows are packed: a case's bytes divided by its height, which is 4 for the 2 x 1 l16 image.
    const int pitch = static_cast<int>(px.size()) / c.h;
    const Written cw = save(view(c.type, c.w, c.h, px.data(), pitch));
    ASSERT_TRUE(cw.ok);
    EXPECT_EQ(inflateIdat(cw.bytes), c.filtered) << int(c.type);
  }
}

TEST(PngWriter, RefusesWhatItCannotWriteAndReportsShortWrites) {
  std::vector<uint8_t> px(4 * 4 * 16, 0x3C);
  // Asking for page 1 fails before a single write reaches the stream.
  EXPECT_EQ(save(view(PixelType::rgba8, 4, 4, px.data(), 16), 1).writes, 0);
  EXPECT_FALSE(save(view(PixelType::rgba8, 4, 4, px.data(), 16), 1).ok);
  // Float and unknown types are refused, again with nothing written.
  for (PixelType t : {PixelType::rgbaf32, PixelType::lf32, PixelType::unknown}) {
    const Written w = save(view(t, 4, 4, px.data(), 64));
    EXPECT_FALSE(w.ok);
    EXPECT_EQ(w.writes, 0);
  }
  // Zero width and null data both fail. A stream that takes at most 10 elements per call makes the
  // save fail as well.
  EXPECT_FALSE(save(view(PixelType::l8, 0, 4, px.data(), 4)).ok);
  EXPECT_FALSE(save(view(PixelType::l8, 4, 4, nullptr, 4)).ok);
  EXPECT_FALSE(save(view(PixelType::rgba8, 4, 4, px.data(), 16), 0, 10).ok);

  // Bottom-up storage writes the same file as top-down, and writing is
  // deterministic.
  std::vector<uint8_t> top(3 * 5 * 4), bottom(top.size());
  for (size_t i = 0; i < top.size(); ++i)
    top[i] = static_cast<uint8_t>(i * 37);
  for (int y = 0; y < 5; ++y)
    std::memcpy(bottom.data() + (4 - y) * 12, top.data() + y * 12, 12);
  const Written a = save(view(PixelType::rgba8, 3, 5, top.data(), 12));
  // Starting at bottom's last row with pitch -12 walks the rows in the same order as top.
  const Written b = save(view(PixelType::rgba8, 3, 5, bottom.data() + 4 * 12, -12));
  const Written c = save(view(PixelType::rgba8, 3, 5, top.data(), 12));
  ASSERT_TRUE(a.ok && b.ok && c.ok);
  // The whole file reaches the stream in one write call.
  EXPECT_EQ(a.writes, 1);
  EXPECT_EQ(a.bytes, b.bytes);
  EXPECT_EQ(a.bytes, c.bytes);
}

TEST(PngWriter, EveryIntegerTypePassesPngcheckAndReadsBackInImageMagick) {
  const std::string dir = scratchDir("lumbra_png_write");
  std::mt19937 rng(3);
  const PixelType types[] = {PixelType::l8,    PixelType::l16,   PixelType::la8,
                             PixelType::la16,  PixelType::rgb8,  PixelType::rgb16,
                             PixelType::rgba8, PixelType::rgba16};
  const int w = 19, h = 11;
  for (PixelType t : types) {
    const int channels = pixelTypeChannels(t), size = pixelTypeSampleSize(t);
    std::vector<uint16_t> samples(size_t(w) * h * channels);
    for (size_t i = 0; i < samples.size(); ++i) {
      // Smooth areas and noise, so that every filter gets chosen somewhere.
      const int x = static_cast<int>(i / channels) % w;
      // Columns 0 to 7 ramp by 3000 per column with a small per-sample offset, and the remaining
      // columns are random. 8-bit types keep only the low byte.
      samples[i] = static_cast<uint16_t>(x < 8 ? x * 3000 + i % 3 : rng());
      if (size == 1)
        samples[i] &= 0xFF;
    }
    std::vector<uint8_t> rows(samples.size() * size);
    for (size_t i = 0; i < samples.size(); ++i) {
      if (size == 1)
        rows[i] = static_cast<uint8_t>(samples[i]);
      else
        std::memcpy(rows.data() + 2 * i, &samples[i], 2);
    }
    const Written out = save(view(t, w, h, rows.data(), w * channels * size));
    ASSERT_TRUE(out.ok);
    const std::string path = dir + "/type" + std::to_string(int(t)) + ".png";
    writeFile(path, out.bytes);
    // pngcheck -q must exit successfully; its output is discarded.
    EXPECT_TRUE(run(ZORVANE_PROGRAM_PNGCHECK " -q '" + path + "' >/dev/null"));

    std::vector<uint16_t> expected;
    for (size_t p = 0; p < size_t(w) * h; ++p) {
      const uint16_t* s = &samples[p * channels];
      // ImageMagick reads back 16-bit RGBA, so 8-bit samples are scaled by 257 (255 becomes
      // 65535). Grey fills all three colours, and a missing alpha counts as opaque.
      const int scale = size == 1 ? 257 : 1;
      const uint16_t grey = static_cast<uint16_t>(s[0] * scale);
      switch (channels) {
      case 1:
        expected.insert(expected.end(), {grey, grey, grey, 65535});
        break;
      case 2:
        expected.insert(expected.end(), {grey, grey, grey, static_cast<uint16_t>(s[1] * scale)});
        break;
      default:
        for (int c = 0; c < 3; ++c)
          expected.push_back(static_cast<uint16_t>(s[c] * scale));
        expected.push_back(channels == 4 ? static_cast<uint16_t>(s[3] * scale) : 65535);
      }
    }
    EXPECT_EQ(magickRgba16(path), expected) << path;

    Image back;
    // Read back with no flags, the file must give the type written and the same packed rows byte
    // for byte.
    ASSERT_TRUE(back.loadFromMemory(out.bytes.data(), out.bytes.size(), 0));
    EXPECT_EQ(back.type, t);
    EXPECT_EQ(std::memcmp(back.data, rows.data(), rows.size()), 0);
  }
}
