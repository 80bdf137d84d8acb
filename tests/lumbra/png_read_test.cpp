// PNG reader against ImageMagick: every colour type, bit depth and
// interlacing, at 8- and 16-bit requests; resolution from pHYs; failures.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "lumbra/format.h"
#include "lumbra/image.h"
#include "test_files.h"

using namespace lumbra;
using namespace lumbra_test;

namespace {

constexpr int kW = 13, kH = 7; // odd sizes leave partial Adam7 passes

// Flattens an image to one value per sample, row by row, skipping any row padding. 8-bit samples
// widen as they are and 16-bit ones are copied in machine byte order, so both compare directly
// with ImageMagick's 16-bit RGBA list or its high bytes.
std::vector<uint16_t> imageSamples(const Image& img) {
  std::vector<uint16_t> v;
  const int n = img.width * pixelTypeChannels(img.type);
  const int size = pixelTypeSampleSize(img.type);
  for (int y = 0; y < img.height; ++y)
    for (int i = 0; i < n; ++i) {
      // The sample is read as a single byte first. For 16-bit samples the memcpy below overwrites
      // it with the whole sample at byte offset 2i.
      uint16_t s = img.scanptr(y)[i * size];
      if (size == 2)
        std::memcpy(&s, img.scanptr(y) + 2 * i, 2);
      v.push_back(s);
    }
  return v;
}

// Writes kW x kH RGBA samples of 16 random bits each, low byte first to match -endian LSB in the
// convert command, and returns the path. Seed 7 gives every run the same picture.
std::string sourceRaw(const std::string& dir) {
  std::mt19937 rng(7);
  std::vector<uint8_t> raw;
  for (int i = 0; i < kW * kH * 4; ++i) {
    const uint16_t v = static_cast<uint16_t>(rng());
    raw.push_back(static_cast<uint8_t>(v));
    raw.push_back(static_cast<uint8_t>(v >> 8));
  }
  const std::string path = dir + "/source.rgba16";
  writeFile(path, raw);
  return path;
}

uint32_t be32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// Appends x most significant byte first, the byte order of every PNG integer.
void putBe32(std::vector<uint8_t>& v, uint32_t x) {
  for (int s = 24; s >= 0; s -= 8)
    v.push_back(static_cast<uint8_t>(x >> s));
}

// One chunk: length, type, data, CRC.
std::vector<uint8_t> chunkOf(const char* type, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> chunk;
  putBe32(chunk, static_cast<uint32_t>(data.size()));
  chunk.insert(chunk.end(), type, type + 4);
  chunk.insert(chunk.end(), data.begin(), data.end());
  // The CRC covers the type and the data but not the length, hence the start at offset 4 and the
  // span of data.size() + 4 bytes.
  putBe32(chunk,
          static_cast<uint32_t>(crc32(0, chunk.data() + 4, static_cast<uInt>(data.size() + 4))));
  return chunk;
}

// Inserts a chunk right after IHDR.
std::vector<uint8_t> withChunk(const std::vector<uint8_t>& png, const char* type,
                               const std::vector<uint8_t>& data) {
  // Offset 33 is the 8-byte signature plus IHDR's 12 bytes of length, type and CRC and its 13 data
  // bytes. The new chunk therefore lands ahead of any IDAT.
  const std::vector<uint8_t> chunk = chunkOf(type, data);
  // Signature and IHDR take the first 33 bytes. Copied into a sized vector:
  // g++ 12 misreads insert() after a 33-byte range as an overflow.
  std::vector<uint8_t> out(png.size() + chunk.size());
  auto next = std::copy(png.begin(), png.begin() + 33, out.begin());
  next = std::copy(chunk.begin(), chunk.end(), next);
  std::copy(png.begin() + 33, png.end(), next);
  return out;
}

// A palette image made chunk by chunk: IHDR, then the given chunks (PLTE,
// tRNS), then the rows of indexes (one byte per index, packed here to
// `depth` bits) in one IDAT, then IEND.
std::vector<uint8_t> paletteFile(int depth, const std::vector<std::vector<uint8_t>>& rows,
                                 const std::vector<std::vector<uint8_t>>& chunks) {
  // Width comes from the first row, and every row is read for that many indexes.
  const uint32_t width = static_cast<uint32_t>(rows[0].size());
  std::vector<uint8_t> header;
  putBe32(header, width);
  putBe32(header, static_cast<uint32_t>(rows.size()));
  // Depth, colour type 3 (palette), then compression, filter and interlace methods, all 0.
  header.insert(header.end(), {static_cast<uint8_t>(depth), 3, 0, 0, 0});
  std::vector<uint8_t> filtered;
  for (const auto& row : rows) {
    // Each row starts with filter type 0, so the indexes are stored unfiltered.
    filtered.push_back(0);
    std::vector<uint8_t> packed((width * depth + 7) / 8);
    for (uint32_t x = 0; x < width; ++x)
      packed[x * depth / 8] |= static_cast<uint8_t>(row[x] << (8 - depth - x * depth % 8));
    filtered.insert(filtered.end(), packed.begin(), packed.end());
  }
  // compressBound gives room for the worst case, and the buffer is then cut to the size compress
  // reported.
  uLongf size = compressBound(filtered.size());
  std::vector<uint8_t> compressed(size);
  EXPECT_EQ(compress(compressed.data(), &size, filtered.data(), filtered.size()), Z_OK);
  compressed.resize(size);

  std::vector<uint8_t> file = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  for (const auto& chunk : {chunkOf("IHDR", header)})
    file.insert(file.end(), chunk.begin(), chunk.end());
  for (const auto& chunk : chunks)
    file.insert(file.end(), chunk.begin(), chunk.end());
  for (const auto& chunk : {chunkOf("IDAT", compressed), chunkOf("IEND", {})})
    file.insert(file.end(), chunk.begin(), chunk.end());
  return file;
}

} // namespace

TEST(PngReader, MatchesImageMagickForEveryColourTypeDepthAndInterlace) {
  const std::string dir = scratchDir("lumbra_png_read");
  const std::string src = sourceRaw(dir);
  struct Case {
    int colourType, depth;
    const char* prepare;     // ImageMagick options that make the content fit
    PixelType stored;        // what a load with no flags gives
    const char* prefix = ""; // output format prefix
  };
  const Case cases[] = {
      {0, 1, "-alpha off -colorspace Gray", PixelType::l8},
      {0, 2, "-alpha off -colorspace Gray", PixelType::l8},
      {0, 4, "-alpha off -colorspace Gray", PixelType::l8},
      {0, 8, "-alpha off -colorspace Gray", PixelType::l8},
      {0, 16, "-alpha off -colorspace Gray", PixelType::l16},
      {2, 8, "-alpha off", PixelType::rgb8},
      {2, 16, "-alpha off", PixelType::rgb16},
      {3, 1, "-alpha off +dither -colors 2", PixelType::rgb8},
      {3, 2, "-alpha off +dither -colors 4", PixelType::rgb8},
      {3, 4, "-alpha off +dither -colors 16", PixelType::rgb8},
      {3, 8, "-alpha off +dither -colors 200", PixelType::rgb8},
      {3, 8, "-channel A -threshold 50% +channel +dither -colors 60", PixelType::rgba8,
       "PNG8:"}, // palette with tRNS
      {4, 8, "-colorspace Gray", PixelType::la8},
      {4, 16, "-colorspace Gray", PixelType::la16},
      {6, 8, "", PixelType::rgba8},
      {6, 16, "", PixelType::rgba16},
  };
  int index = 0;
  for (const Case& c : cases) {
    for (bool interlaced : {false, true}) {
      const std::string png = dir + "/case" + std::to_string(index++) + ".png";
      // ImageMagick's -depth gets 8 for the 1-, 2- and 4-bit cases; png:bit-depth then sets the
      // depth actually written.
      const int depth = c.depth < 8 ? 8 : c.depth;
      // Reads the random source as 16-bit little-endian RGBA and applies the case's preparation.
      // It asks for the colour type, bit depth and interlacing under test and leaves out bKGD.
      ASSERT_TRUE(run(ZORVANE_PROGRAM_CONVERT " -size " + std::to_string(kW) + "x" + std::to_string(kH) +
                      " -depth 16 -endian LSB rgba:'" + src + "' " + c.prepare + " -depth " +
                      std::to_string(depth == 16 ? 16 : 8) + " -define png:exclude-chunk=bKGD" +
                      " -define png:color-type=" + std::to_string(c.colourType) +
                      " -define png:bit-depth=" + std::to_string(c.depth) +
                      (interlaced ? " -interlace PNG " : " -interlace none ") + c.prefix + "'" +
                      png + "'"));
      const std::vector<uint8_t> bytes = readFile(png);
      // The file must hold at least the signature and the whole IHDR chunk, whose data begins at
      // byte 16: bit depth is byte 24, colour type byte 25 and interlace method byte 28.
      ASSERT_GT(bytes.size(), 33u);
      // ImageMagick made what the case asks for.
      ASSERT_EQ(bytes[24], c.depth) << png;
      ASSERT_EQ(bytes[25], c.colourType) << png;
      ASSERT_EQ(bytes[28], interlaced ? 1 : 0) << png;

      // ImageMagick's 16-bit RGBA reading is the reference for every request. It is kept as is for
      // 16-bit loads and cut to its high byte for 8-bit ones.
      const std::vector<uint16_t> reference = magickRgba16(png);
      ASSERT_EQ(reference.size(), size_t(kW * kH * 4));
      std::vector<uint16_t> high(reference);
      for (auto& v : high)
        v = static_cast<uint16_t>(v >> 8);

      Image img16, img8, asStored;
      ASSERT_TRUE(
          img16.loadFromMemory(bytes.data(), bytes.size(), loadRGB | loadAlpha | load16Bit));
      ASSERT_TRUE(img8.loadFromMemory(bytes.data(), bytes.size(), loadRGB | loadAlpha | load8Bit));
      ASSERT_TRUE(asStored.loadFromMemory(bytes.data(), bytes.size(), 0));
      // For every case, asking for RGB and alpha gives four channels at the requested depth,
      // whatever the file stores.
      EXPECT_EQ(img16.type, PixelType::rgba16);
      EXPECT_EQ(img8.type, PixelType::rgba8);
      EXPECT_EQ(asStored.type, c.stored) << png;
      EXPECT_EQ(imageSamples(img16), reference) << png;
      // stb_image narrows 16-bit files by keeping the high byte.
      EXPECT_EQ(imageSamples(img8), high) << png;
      // These files give -1 in both fields. The pHYs cases below expect the same when resolution
      // is missing or unusable.
      EXPECT_EQ(asStored.dpi, -1.0f);
      EXPECT_EQ(asStored.pixelAspectRatio, -1.0f);
    }
  }
}

TEST(PngReader, KeepsStoredDepthUnlessAskedAndReadsResolution) {
  const std::string dir = scratchDir("lumbra_png_read_depth");
  const std::string grey16 = dir + "/grey16.png";
  ASSERT_TRUE(run(ZORVANE_PROGRAM_CONVERT " -size 5x3 gradient:black-white -depth 16 -units PixelsPerInch "
                  "-density 72 '" +
                  grey16 + "'"));
  const std::vector<uint8_t> bytes = readFile(grey16);
  const std::vector<uint16_t> reference = magickRgba16(grey16);

  Image img;
  ASSERT_TRUE(img.loadFromMemory(bytes.data(), bytes.size(), 0));
  // With no flags a 16-bit grey file stays one 16-bit channel, so 5 pixels of 2 bytes make a pitch
  // of 10.
  EXPECT_EQ(img.type, PixelType::l16);
  EXPECT_EQ(img.pitch, 10);
  for (int i = 0; i < 15; ++i) {
    uint16_t v;
    // Sample i sits at row i / 5, column i % 5. reference[4 * i] is the red of ImageMagick's RGBA
    // reading, which for grey equals the grey value.
    std::memcpy(&v, img.scanptr(i / 5) + 2 * (i % 5), 2);
    EXPECT_EQ(v, reference[4 * i]);
  }
  // The density is given once, for both directions, so the aspect ratio is 1.
  EXPECT_EQ(img.pixelAspectRatio, 1.0f);
  EXPECT_NEAR(img.dpi, 72.0f, 0.05f); // ImageMagick stores 2834 dots per metre

  // An 8-bit file asked for 16 bits: every value times 257.
  const std::string rgba8 = dir + "/rgba8.png";
  ASSERT_TRUE(
      run(ZORVANE_PROGRAM_CONVERT " -size 4x2 gradient:red-blue -alpha set -depth 8 -define png:color-type=6 '" +
          rgba8 + "'"));
  const std::vector<uint8_t> bytes8 = readFile(rgba8);
  Image as8, as16;
  ASSERT_TRUE(as8.loadFromMemory(bytes8.data(), bytes8.size(), 0x1A0C00));
  EXPECT_EQ(as8.type, PixelType::rgba8);
  // Four RGBA pixels of one byte per sample make 16 bytes a row.
  EXPECT_EQ(as8.pitch, 16);
  ASSERT_TRUE(as16.loadFromMemory(bytes8.data(), bytes8.size(), load16Bit));
  ASSERT_EQ(as16.type, PixelType::rgba16);
  for (int y = 0; y < 2; ++y)
    for (int i = 0; i < 16; ++i) {
      uint16_t v;
      std::memcpy(&v, as16.scanptr(y) + 2 * i, 2);
      EXPECT_EQ(v, as8.scanptr(y)[i] * 257);
    }

  // pHYs in metres and in no unit.
  int len = 0;
  const uint8_t px[4] = {1, 2, 3, 4};
  // A 1 x 1 RGBA file with no pHYs; each case below adds one pHYs chunk to it.
  uint8_t* plain = writePngToMemory(px, 4, 1, 1, 4, &len, false);
  const std::vector<uint8_t> base(plain, plain + len);
  std::free(plain);
  struct Phys {
    uint32_t x, y;
    uint8_t unit;
    float aspect, dpi;
  };
  // 2835 dots per metre in both directions gives aspect 1 and, as dpi, that count over 39.37008
  // inches per metre. Unit 0 with 3 over 2 gives aspect 1.5 but no dpi, and a zero x gives
  // neither.
  for (const Phys& p : {Phys{2835, 2835, 1, 1.0f, 2835 / 39.37008f}, Phys{3, 2, 0, 1.5f, -1.0f},
                        Phys{0, 2835, 1, -1.0f, -1.0f}}) {
    std::vector<uint8_t> data;
    putBe32(data, p.x);
    putBe32(data, p.y);
    data.push_back(p.unit);
    const auto file = withChunk(base, "pHYs", data);
    Image r;
    ASSERT_TRUE(r.loadFromMemory(file.data(), file.size(), 0));
    EXPECT_EQ(r.pixelAspectRatio, p.aspect);
    EXPECT_EQ(r.dpi, p.dpi);
  }
  // The metre case comes to about 72 dpi.
  EXPECT_NEAR(2835 / 39.37008f, 72.009f, 0.001f);
}

TEST(PngReader, RejectsTruncatedAndImplausibleFiles) {
  int len = 0;
  std::vector<uint8_t> pixels(64 * 64 * 3);
  for (size_t i = 0; i < pixels.size(); ++i)
    pixels[i] = static_cast<uint8_t>(i * 7 + i / 13);
  uint8_t* file = writePngToMemory(pixels.data(), 64 * 3, 64, 64, 3, &len, false);
  const std::vector<uint8_t> png(file, file + len);
  std::free(file);

  // A cut at 8 leaves only the signature and one at 33 the signature and IHDR. Half the size keeps
  // part of the data, and size - 13 keeps everything but IEND and the last byte of the chunk
  // before it.
  for (size_t cut : {size_t(8), size_t(33), png.size() / 2, png.size() - 13}) {
    Image img;
    EXPECT_FALSE(img.loadFromMemory(png.data(), cut, 0));
    EXPECT_STREQ(img.error, errors::decodingFailed) << cut;
    // A failed load leaves the image with no pixel type.
    EXPECT_EQ(img.type, PixelType::unknown);
  }

  // A header announcing 30000 x 30000 pixels over a few bytes of data is
  // refused before anything is allocated for it.
  std::vector<uint8_t> huge = png;
  const uint8_t dims[8] = {0, 0, 0x75, 0x30, 0, 0, 0x75, 0x30};
  // Width and height sit at bytes 16 and 20, big-endian. The data after them is left as the 64 x
  // 64 file had it.
  std::memcpy(huge.data() + 16, dims, 8);
  Image img;
  EXPECT_FALSE(img.loadFromMemory(huge.data(), huge.size(), 0));
  EXPECT_STREQ(img.error, errors::decodingFailed);
  // Wider than the data could hold, though below the pixel limit.
  const uint8_t wide[8] = {0, 0, 0x20, 0, 0, 0, 0x10, 0};
  std::memcpy(huge.data() + 16, wide, 8);
  EXPECT_FALSE(img.loadFromMemory(huge.data(), huge.size(), 0));
  EXPECT_STREQ(img.error, errors::decodingFailed);

  // Asking for 8-bit and float samples at once is rejected with its own error, distinct from a
  // decoding failure.
  EXPECT_FALSE(img.loadFromMemory(png.data(), png.size(), load8Bit | loadFloat32));
  EXPECT_STREQ(img.error, errors::invalidFlags);
  // The IHDR length field at byte 8 is 13, which the offsets used above rely on.
  EXPECT_EQ(be32(png.data() + 8), 13u);
}

// Indexes past the end of a short palette come out opaque black, never as
// whatever memory the decoder left there (the valgrind run of this test
// would report that); the entries present and their tRNS alpha keep their
// meaning. What the decoder refuses of such a file stays refused.
TEST(PngReader, IndexesPastAShortPaletteAreOpaqueBlack) {
  using Rgba = std::array<uint8_t, 4>;
  const Rgba black = {0, 0, 0, 255};
  std::vector<uint8_t> entries255;
  // Entry i is (i, 255 - i, 7), so index 254 reads (254, 1, 7) and index 0 reads (0, 255, 7). With
  // 255 entries, index 255 is the one missing.
  for (int i = 0; i < 255; ++i)
    entries255.insert(entries255.end(), {uint8_t(i), uint8_t(255 - i), 7});
  struct Case {
    const char* name;
    int depth;
    std::vector<std::vector<uint8_t>> rows;
    std::vector<std::vector<uint8_t>> chunks;
    std::vector<Rgba> expected; // row by row
  };
  // In the 2-bit case the tRNS alphas 0 and 128 apply to entries 0 and 1. Indexes 2 and 3 have no
  // entry at all.
  const Case cases[] = {
      {"3 entries, indexes 3 and 255",
       8,
       {{0, 1, 2, 3}, {255, 0, 3, 1}},
       {chunkOf("PLTE", {255, 0, 0, 0, 255, 0, 0, 0, 255})},
       {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, black,
        black, {255, 0, 0, 255}, black, {0, 255, 0, 255}}},
      {"255 entries, index 255",
       8,
       {{254, 255, 0}},
       {chunkOf("PLTE", entries255)},
       {{254, 1, 7, 255}, black, {0, 255, 7, 255}}},
      {"2 bits, 2 entries with tRNS, indexes 2 and 3",
       2,
       {{0, 1, 2, 3, 1}},
       {chunkOf("PLTE", {10, 20, 30, 40, 50, 60}), chunkOf("tRNS", {0, 128})},
       {{10, 20, 30, 0}, {40, 50, 60, 128}, black, black, {40, 50, 60, 128}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> file = paletteFile(c.depth, c.rows, c.chunks);
    // Each file is read at 8 and at 16 bits per sample, and both must give the same colours in
    // their high bytes.
    for (int flags : {int(loadRGB | loadAlpha), int(loadRGB | loadAlpha | load16Bit)}) {
      Image img;
      ASSERT_TRUE(img.loadFromMemory(file.data(), file.size(), flags)) << img.error;
      const int size = pixelTypeSampleSize(img.type);
      std::vector<Rgba> got;
      for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x) {
          Rgba p;
          for (int k = 0; k < 4; ++k)
            p[size_t(k)] = img.scanptr(y)[(x * 4 + k) * size + size - 1]; // high byte
          got.push_back(p);
        }
      EXPECT_EQ(got, c.expected) << "flags " << flags;
    }
  }

  const std::vector<std::vector<uint8_t>> rows = {{0, 1, 2}};
  const std::vector<uint8_t> plte = {1, 2, 3, 4, 5, 6};
  // A tRNS with more entries than PLTE, and a second PLTE, are both files the reader refuses.
  for (const auto& file : {paletteFile(8, rows, {chunkOf("PLTE", plte), chunkOf("tRNS", {1, 2, 3})}),
                           paletteFile(8, rows, {chunkOf("PLTE", plte), chunkOf("PLTE", plte)})}) {
    Image img;
    EXPECT_FALSE(img.loadFromMemory(file.data(), file.size(), 0));
    EXPECT_STREQ(img.error, errors::decodingFailed);
  }
}
