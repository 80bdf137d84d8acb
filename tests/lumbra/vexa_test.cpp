// Vexa: hand-assembled streams for each codec's ops, the container's
// failures, and exact round trips through the independent encoder.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "lumbra/codec.h"
#include "lumbra/image.h"
#include "test_files.h"
#include "vexa/encoder.h"

using namespace lumbra;

namespace {

std::vector<uint8_t> header(uint32_t w, uint32_t h, int channels, int depth, int compression = 0,
                            int version = 1) {
  std::vector<uint8_t> v = {'v', 'e', 'x', 'a'};
  for (uint32_t x : {w, h})
    for (int s = 24; s >= 0; s -= 8)
      v.push_back(static_cast<uint8_t>(x >> s));
  v.push_back(static_cast<uint8_t>(version));
  v.push_back(static_cast<uint8_t>(channels));
  v.push_back(static_cast<uint8_t>(depth));
  v.push_back(0);
  v.push_back(static_cast<uint8_t>(compression));
  for (int i = 0; i < 2; ++i)
    v.insert(v.end(), {0xBF, 0x80, 0x00, 0x00}); // -1.0f
  return v;
}

// A 10-bit stream from a string of '0'/'1' (other characters ignored),
// padded the way the library's streams are.
std::vector<uint8_t> crumbStream(const std::string& bitString) {
  std::vector<uint8_t> out;
  int acc = 0, n = 0;
  for (char c : bitString) {
    if (c != '0' && c != '1')
      continue;
    acc = (acc << 1) | (c - '0');
    if (++n == 8) {
      out.push_back(static_cast<uint8_t>(acc));
      acc = n = 0;
    }
  }
  if (n > 0)
    out.push_back(static_cast<uint8_t>((acc << (8 - n)) | ((1 << (8 - n)) - 1)));
  out.insert(out.end(), 5, 0xFF);
  return out;
}

std::vector<uint8_t> concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

uint16_t widen(int v) {
  return static_cast<uint16_t>(v * 64 + v / 16);
}

std::vector<uint16_t> samples16(const Image& img) {
  std::vector<uint16_t> v;
  const int n = img.width * pixelTypeChannels(img.type);
  for (int y = 0; y < img.height; ++y) {
    const uint8_t* row = img.scanptr(y);
    for (int i = 0; i < n; ++i) {
      uint16_t s;
      std::memcpy(&s, row + 2 * i, 2);
      v.push_back(s);
    }
  }
  return v;
}

std::vector<uint16_t> samples8(const Image& img) {
  std::vector<uint16_t> v;
  const int n = img.width * pixelTypeChannels(img.type);
  for (int y = 0; y < img.height; ++y)
    for (int i = 0; i < n; ++i)
      v.push_back(img.scanptr(y)[i]);
  return v;
}

} // namespace

TEST(Vexa10Bit, HandAssembledOpsDecodeAsStated) {
  struct Case {
    const char* what;
    int w, h, channels;
    std::vector<uint8_t> stream;
    PixelType type;
    std::vector<int> tenBit; // expected samples before widening
  };
  const Case cases[] = {
      // DIFF5 g=0 in a grey image; the byte's trailing 1 bits begin END.
      {"grey diff5", 1, 1, 1, {0x03, 0xFF, 0xFF, 0xFF, 0xFF}, PixelType::l16, {0}},
      // GREY 512, then RUN n=7 with m=0: eight more pixels.
      {"run 7+m", 9, 1, 1, crumbStream("11111100 1000000000 11110 111 00000000"), PixelType::l16,
       std::vector<int>(9, 512)},
      // ALPHA5 -3 then GREY 100 on one pixel; RUN 0 repeats both.
      {"alpha5 then grey",
       2,
       1,
       2,
       crumbStream("11101 11101 11111100 0001100100 11110 000"),
       PixelType::la16,
       {100, 1020, 100, 1020}},
      // ALPHA8 +100 from 1023 wraps to 99.
      {"alpha8 wraps",
       1,
       1,
       4,
       crumbStream("111110 01100100 11111101 0000000001 0000000010 0000000011"),
       PixelType::rgba16,
       {1, 2, 3, 99}},
      // Colour DIFF4: g=+3, r=-2, b=+1 from (0, 0, 0).
      {"colour diff4", 1, 1, 3, crumbStream("10 0011 110 001"), PixelType::rgb16, {1, 3, 4}},
      // Colour DIFF7 and DIFF9 with wrap-around below zero.
      {"colour diff7/9",
       2,
       1,
       3,
       crumbStream("110 0111111 000001 111111  11100 100000000 00000000 00000001"),
       PixelType::rgb16,
       {64, 63, 62, (64 - 256 + 0) & 1023, (63 - 256) & 1023, (62 - 256 + 1) & 1023}},
      // Later rows predict from the rounded average of running and above.
      {"row prediction",
       2,
       2,
       1,
       crumbStream("11111100 1111101000 11111100 0000000000 0 00000 0 00001"),
       PixelType::l16,
       {1000, 0, 500, 251}},
      // LITERAL with alpha in a grey-alpha image carries one grey value.
      {"grey literal alpha",
       1,
       1,
       2,
       crumbStream("11111110 0000000111 0000001000"),
       PixelType::la16,
       {7, 8}},
  };
  for (const Case& c : cases) {
    const auto file = concat(header(c.w, c.h, c.channels, 10), c.stream);
    Image img;
    ASSERT_TRUE(img.loadFromMemory(file.data(), file.size(), 0)) << c.what << ": " << img.error;
    EXPECT_EQ(img.type, c.type) << c.what;
    std::vector<uint16_t> expected;
    for (int v : c.tenBit)
      expected.push_back(widen(v));
    EXPECT_EQ(samples16(img), expected) << c.what;
  }
  EXPECT_EQ(widen(1023), 65535);
}

TEST(Vexa8Bit, HandAssembledOpsDecodeAsStated) {
  struct Case {
    const char* what;
    int w, h, channels;
    std::vector<uint8_t> stream;
    std::vector<int> expected;
  };
  const Case cases[] = {
      // Grey codec: nibbles 5 then 3 on row 0.
      {"plane diffs", 2, 1, 2, {0x53, 0, 0, 0}, {1, 255, 0, 255}},
      // GREY 127, then RUN2 x=255 fills the rest of the image.
      {"plane run to end", 3, 2, 1, {0xA7, 0xFF, 0xFF, 0}, std::vector<int>(6, 127)},
      // Later rows predict (v + above + 1) >> 1.
      {"plane prediction", 2, 2, 1, {0xAC, 0x8A, 0x00, 0x4C, 0x00}, {200, 0, 100, 100}},
      // ALPHA -3, then GREY+ALPHA, then a short run.
      {"plane alpha",
       3,
       1,
       2,
       {0xB5, 0x4B, 0x01, 0x22, 0x0D, 0x00},
       {0, 252, 0x12, 0x20, 0x12, 0x20}},
      // Colour codec: RGB, DIFF 0x4A (no change), DIFF 0x3F (r+1, g-1, b+1),
      // INDEX to a never-written slot, then the data ends.
      {"colour ops",
       6,
       1,
       4,
       {0xFD, 10, 20, 30, 0x4A, 0x3F, 0xBF, 0, 0, 0, 0},
       {10, 20, 30, 255, 10, 20, 30, 255, 11, 19, 31, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      // Median prediction on row 1: column 0 from above, column 1 from the edge rule.
      {"colour median",
       2,
       2,
       3,
       {0xFD, 100, 100, 100, 0xFD, 200, 50, 0, 0x4A, 0x4A, 0, 0, 0, 0},
       {100, 100, 100, 200, 50, 0, 100, 100, 100, 200, 50, 0}},
      // LUMA (dg +1, dr +1, db +2), ALPHA -3 with LUMA2 (dg +1, dr -1, db -3),
      // GREY, END OF ROW (the row's rest repeats), RUN2 of 1 + 3 pixels.
      {"colour long ops",
       4,
       2,
       4,
       {0xD1, 0x9A, 0xE9, 0xE4, 0x17, 0xDD, 0xFC, 77, 0xFF, 0xF8, 0x03, 0, 0, 0, 0},
       {2,  1,  3,  255, 2,  2,  1,  252, 77, 77, 77, 252, 77, 77, 77, 252,
        77, 77, 77, 252, 77, 77, 77, 252, 77, 77, 77, 252, 77, 77, 77, 252}},
  };
  for (const Case& c : cases) {
    const auto file = concat(header(c.w, c.h, c.channels, 8), c.stream);
    Image img;
    ASSERT_TRUE(img.loadFromMemory(file.data(), file.size(), 0)) << c.what << ": " << img.error;
    std::vector<uint16_t> expected(c.expected.begin(), c.expected.end());
    EXPECT_EQ(samples8(img), expected) << c.what;
  }

  // Three output channels drop alpha, which INDEX and ALPHA still track.
  const auto file = concat(header(2, 1, 4, 8), {0xEB, 0xFD, 1, 2, 3, 0x80, 0, 0, 0, 0});
  for (int channels : {3, 4}) {
    qoi_desc desc;
    uint8_t* px = vexa_decode(channels, &desc, file.size(), file.data());
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(desc.rowBytes, 2 * channels);
    const std::vector<int> expected = channels == 3 ? std::vector<int>{1, 2, 3, 1, 2, 3}
                                                    : std::vector<int>{1, 2, 3, 254, 1, 2, 3, 254};
    EXPECT_EQ(std::vector<int>(px, px + 2 * channels), expected);
    std::free(px);
  }
}

TEST(VexaContainer, RejectsBadHeadersAndPayloads) {
  std::vector<std::vector<uint8_t>> bad = {
      header(1, 1, 1, 10),                                                // 25 bytes: too short
      concat(header(1, 1, 1, 8), {0}),                                    // 26 < 29
      concat(header(1, 1, 5, 10), std::vector<uint8_t>(8, 0xFF)),         // 5 channels
      concat(header(1, 1, 1, 9), std::vector<uint8_t>(8, 0xFF)),          // 9 bits
      concat(header(1, 1, 1, 10, 2), std::vector<uint8_t>(8, 0xFF)),      // compression 2
      concat(header(1, 1, 1, 10, 0, 2), std::vector<uint8_t>(8, 0xFF)),   // version 2
      concat(header(0, 1, 1, 10), std::vector<uint8_t>(8, 0xFF)),         // zero width
      concat(header(20000, 20000, 1, 10), std::vector<uint8_t>(8, 0xFF)), // >= 400M pixels
      // Far more pixels than any sane image, from a 33-byte file.
      concat(header(16384, 16384, 4, 10), std::vector<uint8_t>(8, 0xFF)),
      concat(header(65535, 6000, 2, 8), std::vector<uint8_t>(8, 0xFF)),
      // LZ4: a payload size with bit 31 set, and one LZ4 could never produce.
      concat(header(1, 1, 1, 10, 1), {0x80, 0, 0, 0, 0x10, 0xFF}),
      concat(header(1, 1, 1, 10, 1), {0x7F, 0xFF, 0xFF, 0xFF, 0x10, 0xFF}),
      concat(header(1, 1, 1, 10, 1), {0, 0, 0}),
  };
  for (size_t i = 0; i < bad.size(); ++i) {
    Image img;
    EXPECT_FALSE(img.loadFromMemory(bad[i].data(), bad[i].size(), 0)) << i;
    EXPECT_STREQ(img.error, errors::decodingFailed) << i;
    EXPECT_EQ(img.type, PixelType::unknown);
  }

  // A payload size one off the block's real output fails.
  const uint16_t grey[4] = {1, 2, 3, 4};
  std::vector<uint8_t> file;
  ASSERT_TRUE(vexa::encode(grey, 2, 2, 1, {}, &file));
  Image ok;
  ASSERT_TRUE(ok.loadFromMemory(file.data(), file.size(), 0));
  file[28] += 1;
  Image off;
  EXPECT_FALSE(off.loadFromMemory(file.data(), file.size(), 0));
}

namespace {

// Rows alternate between noise, gradients, flat runs and small steps, with
// alpha varying in some of them: every op of the codecs gets exercised.
std::vector<uint16_t> testPicture(int w, int h, int channels, int maxSample, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<uint16_t> s(size_t(w) * h * channels);
  int walk = maxSample / 2;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      for (int c = 0; c < channels; ++c) {
        int v;
        switch (y % 5) {
        case 0:
          v = static_cast<int>(rng() % (maxSample + 1));
          break;
        case 1:
          v = (x * (c + 1) * 7 + y) % (maxSample + 1);
          break;
        case 2:
          v = x < w / 2 ? maxSample : 3;
          break;
        case 3:
          walk = (walk + static_cast<int>(rng() % 7) - 3 + maxSample + 1) % (maxSample + 1);
          v = walk;
          break;
        default:
          v = (rng() % 3 == 0) ? static_cast<int>(rng() % (maxSample + 1)) : walk;
          break;
        }
        s[(size_t(y) * w + x) * channels + c] = static_cast<uint16_t>(v);
      }
    }
  }
  return s;
}

} // namespace

TEST(VexaRoundTrip, EncoderOutputDecodesExactly) {
  for (int bits : {8, 10}) {
    const int maxSample = bits == 10 ? 1023 : 255;
    for (int channels = 1; channels <= 4; ++channels) {
      for (bool lz4 : {false, true}) {
        for (auto [w, h] : {std::pair{1, 1}, std::pair{37, 23}, std::pair{300, 7}}) {
          const auto src = testPicture(w, h, channels, maxSample, unsigned(w * 31 + channels));
          vexa::EncodeOptions options;
          options.bitDepth = bits;
          options.lz4 = lz4;
          options.pixelAspectRatio = 1.5f;
          options.dpi = 72.0f;
          std::vector<uint8_t> file;
          ASSERT_TRUE(vexa::encode(src.data(), w, h, channels, options, &file));
          Image img;
          ASSERT_TRUE(img.loadFromMemory(file.data(), file.size(), 0)) << img.error;
          ASSERT_EQ(pixelTypeChannels(img.type), channels);
          ASSERT_EQ(img.width, w);
          ASSERT_EQ(img.height, h);
          EXPECT_EQ(img.pixelAspectRatio, 1.5f);
          EXPECT_EQ(img.dpi, 72.0f);
          std::vector<uint16_t> expected = src;
          if (bits == 10)
            for (auto& v : expected)
              v = widen(v);
          EXPECT_EQ(bits == 10 ? samples16(img) : samples8(img), expected)
              << bits << " bits, " << channels << " channels, lz4 " << lz4 << ", " << w << "x" << h;
        }
      }
    }
  }
}

TEST(VexaRoundTrip, LongRunsAndFlatImages) {
  // Runs longer than any single run op, across rows, in every codec.
  for (int bits : {8, 10}) {
    for (int channels = 1; channels <= 4; ++channels) {
      std::vector<uint16_t> src(size_t(1500) * 3 * channels, 5);
      src[src.size() / 2] = 9;
      std::vector<uint8_t> file;
      vexa::EncodeOptions options;
      options.bitDepth = bits;
      ASSERT_TRUE(vexa::encode(src.data(), 1500, 3, channels, options, &file));
      Image img;
      ASSERT_TRUE(img.loadFromMemory(file.data(), file.size(), 0)) << img.error;
      std::vector<uint16_t> expected = src;
      if (bits == 10)
        for (auto& v : expected)
          v = widen(v);
      EXPECT_EQ(bits == 10 ? samples16(img) : samples8(img), expected) << bits << " " << channels;
    }
  }
}

TEST(VexaEncodeTool, ConvertsPngFilesThatDecodeToTheirRescaledSamples) {
  using namespace lumbra_test;
  const std::string dir = scratchDir("lumbra_vexa_tool");
  const std::string tool =
      std::string(std::getenv("ZORVANE_BINARY_DIR")) + "/tools/vexa/vexa-encode";
  struct Case {
    const char* magick; // how the 16-bit source PNG is made
    const char* options;
    int channels, bits;
  };
  const Case cases[] = {
      {"-define png:color-type=6", "", 4, 10},
      {"-colorspace Gray -define png:color-type=4", "--stored", 2, 10},
      {"-alpha off -define png:color-type=2", "--bits 8", 3, 8},
      {"-colorspace Gray -define png:color-type=4", "--bits 8 --stored", 2, 8},
  };
  int i = 0;
  for (const Case& c : cases) {
    const std::string png = dir + "/in" + std::to_string(i) + ".png";
    const std::string vexa = dir + "/out" + std::to_string(i++) + ".vexa";
    ASSERT_TRUE(run(std::string(ZORVANE_PROGRAM_CONVERT " -seed 9 -size 40x30 plasma: \\( -size 40x30 gradient: \\) "
                                "-alpha off -compose CopyOpacity -composite -depth 16 ") +
                    c.magick + " '" + png + "'"));
    ASSERT_TRUE(run(tool + " " + c.options + " '" + png + "' '" + vexa + "'"));
    const std::vector<uint8_t> file = readFile(vexa);
    Image img;
    ASSERT_TRUE(img.loadFromMemory(file.data(), file.size(), 0)) << img.error;
    ASSERT_EQ(pixelTypeChannels(img.type), c.channels);
    const std::vector<uint16_t> reference = magickRgba16(png);
    std::vector<uint16_t> expected;
    for (size_t p = 0; p < reference.size() / 4; ++p) {
      const uint16_t* s = &reference[4 * p];
      std::vector<uint16_t> px;
      if (c.channels == 2)
        px = {s[0], s[3]};
      else
        px.assign(s, s + c.channels);
      for (uint16_t v : px) {
        if (c.bits == 10)
          expected.push_back(widen((v * 1023 + 32767) / 65535));
        else
          expected.push_back(static_cast<uint16_t>((v * 255 + 32767) / 65535));
      }
    }
    EXPECT_EQ(c.bits == 10 ? samples16(img) : samples8(img), expected) << c.options;
  }
}
