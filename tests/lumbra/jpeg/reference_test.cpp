// Decoded pixels against Debian's djpeg (libjpeg-turbo, integer DCT) on files
// made by its cjpeg from a synthetic picture, and progressive files against
// their baseline twins.
//
// Tolerances. djpeg's integer inverse DCT runs its column pass first; ours
// runs the row pass first, so the two round differently and a sample may
// differ by 1. Grey output is that sample: within 1, nearly all equal. In
// colour each of Y, Cb and Cr may be off by 1, and the conversion multiplies
// the chroma error by up to 1.772 (B) and 1.402 (R): within 3. 4:2:2 and
// 4:4:0 replicate chroma, as djpeg -nosmooth does, so the same bound holds.
// 4:2:0 chroma is upsampled in the DCT domain, which no djpeg mode does: it
// gets a PSNR bound against djpeg, and must be at least as faithful to the
// source as djpeg's replication.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "jpeg_tools.h"

using namespace jpegtest;

namespace {

bool hasWideQuantTable(const Bytes& jpeg) {
  const Segment dqt = findSegment(jpeg, 0xDB);
  return dqt.length > 4 && (jpeg[dqt.offset + 4] >> 4) != 0;
}

Picture smoothPicture(int w, int h) {
  Picture p{w, h, 3, Bytes(size_t(w) * h * 3)};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c)
        p.pixels[(size_t(y) * w + x) * 3 + c] =
            static_cast<uint8_t>(128 + 100 * std::sin(0.02 * (c + 1) * x + 0.015 * (3 - c) * y));
  return p;
}

} // namespace

TEST(JpegReference, MatchesDjpegWithinRoundingOfTheTransform) {
  struct Case {
    int channels;
    const char* cjpegArgs;
    int width, height;
    int maxAbs;
    double minEqual;
  };
  const Case cases[] = {
      // Grey: baseline, odd sizes, high and low quality, restart intervals.
      {1, "-quality 90", 61, 47, 1, 0.95},
      {1, "-quality 100", 61, 47, 1, 0.95},
      {1, "-quality 20", 130, 7, 1, 0.95},
      {1, "-quality 1", 61, 47, 1, 0.95}, // 16-bit quantisation tables (SOF1)
      {1, "-quality 85 -restart 1B", 33, 31, 1, 0.95},
      {1, "-quality 85 -restart 2", 77, 70, 1, 0.95},
      {1, "-quality 90", 1, 1, 1, 0.9},
      {1, "-quality 75 -progressive", 45, 29, 1, 0.95},
      // Colour, chroma replicated as djpeg -nosmooth does.
      {3, "-quality 90 -sample 1x1", 65, 43, 3, 0.93},
      {3, "-quality 100 -sample 1x1", 17, 9, 3, 0.93},
      {3, "-quality 1 -sample 1x1", 65, 43, 3, 0.93}, // 16-bit tables
      {3, "-quality 90 -sample 2x1", 65, 43, 3, 0.93},
      {3, "-quality 30 -sample 2x1", 200, 33, 3, 0.93},
      {3, "-quality 90 -sample 1x2", 65, 43, 3, 0.93},
      {3, "-quality 60 -sample 1x2", 33, 130, 3, 0.93},
      {3, "-quality 90 -sample 2x1 -restart 1B", 65, 43, 3, 0.93},
      {3, "-quality 90 -sample 1x2 -restart 3", 50, 81, 3, 0.93},
      {3, "-quality 90 -sample 1x1 -restart 5B", 3, 2, 3, 0.9},
      {3, "-quality 80 -sample 2x1 -progressive", 39, 41, 3, 0.93},
      {3, "-quality 92 -sample 1x1", 1152, 828, 3, 0.93}, // the editor's background size
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.cjpegArgs) + " " + std::to_string(c.width) + "x" +
                 std::to_string(c.height));
    const Bytes jpeg = cjpeg(syntheticPicture(c.width, c.height, c.channels), c.cjpegArgs);
    if (std::string(c.cjpegArgs).find("-quality 1 ") != std::string::npos) {
      EXPECT_TRUE(hasWideQuantTable(jpeg));
    }
    const Difference d = compare(lumbraDecode(jpeg), djpeg(jpeg, "-dct int -nosmooth"));
    EXPECT_LE(d.maxAbs, c.maxAbs);
    EXPECT_GE(d.equalFraction, c.minEqual);
  }
}

TEST(JpegReference, ChromaUpsampledInTheDctDomainFor420) {
  struct Case {
    bool smooth;
    const char* cjpegArgs;
    int width, height;
    double minPsnr; // against djpeg's default (interpolating) upsampling
  };
  const Case cases[] = {
      {false, "-quality 90", 203, 151, 32.0},
      {false, "-quality 90", 1066, 600,
       32.0}, // the editor's skybox size: 38 MCU rows, the last 8 high
      {false, "-quality 50", 65, 43, 34.0},
      {false, "-quality 90 -restart 1B", 37, 21, 30.0},
      {false, "-quality 90 -progressive", 120, 88, 32.0},
      {true, "-quality 90", 203, 151, 46.0},
      {true, "-quality 100", 97, 31, 46.0},
      {true, "-quality 75 -progressive", 81, 49, 45.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.cjpegArgs) + (c.smooth ? " smooth" : " textured"));
    const Picture source =
        c.smooth ? smoothPicture(c.width, c.height) : syntheticPicture(c.width, c.height, 3);
    const Bytes jpeg = cjpeg(source, std::string(c.cjpegArgs) + " -sample 2x2");
    const Picture ours = lumbraDecode(jpeg);
    EXPECT_GE(compare(ours, djpeg(jpeg, "-dct int")).psnr, c.minPsnr);
    // On smooth colour an interpolating upsampler beats replication.
    if (c.smooth) {
      EXPECT_GE(compare(ours, source).psnr,
                compare(djpeg(jpeg, "-dct int -nosmooth"), source).psnr);
    }
  }
}

TEST(JpegReference, ProgressiveDecodesExactlyLikeItsBaselineTwin) {
  struct Case {
    int channels;
    const char* sampling;
    const char* extra;
    int width, height;
  };
  const Case cases[] = {
      {1, "", "-quality 90", 61, 47},
      {1, "", "-quality 100 -restart 1B", 16, 16},
      {3, "-sample 1x1", "-quality 85", 65, 43},
      {3, "-sample 2x1", "-quality 70", 100, 37},
      {3, "-sample 1x2", "-quality 95", 37, 100},
      {3, "-sample 2x2", "-quality 90", 129, 67},
      {3, "-sample 2x2", "-quality 90 -restart 2B", 70, 33},
      {3, "-sample 2x2", "-quality 1", 48, 40}, // 16-bit tables
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.sampling) + " " + c.extra);
    const Picture source = syntheticPicture(c.width, c.height, c.channels, 7);
    const std::string args = std::string(c.sampling) + " " + c.extra;
    const Bytes baseline = cjpeg(source, args);
    const Bytes progressive = cjpeg(source, args + " -progressive");
    ASSERT_EQ(progressive[findSegment(progressive, 0xC2).offset + 1], 0xC2);
    const Difference d = compare(lumbraDecode(progressive), lumbraDecode(baseline));
    EXPECT_EQ(d.maxAbs, 0);
  }
}

// The layout of the editor's 1152 x 828 backgrounds: an extended sequential
// frame with component identifiers 0, 1, 2, every Huffman table in one DHT
// segment and a third pair of tables for Cr. Rewritten from a cjpeg file, it
// must decode to the same pixels.
TEST(JpegReference, ExtendedSequentialWithThreeTablePairsInOneSegment) {
  const Bytes original = cjpeg(syntheticPicture(72, 40, 3), "-quality 92 -sample 1x1");
  Bytes tables; // every DHT table, then copies of tables 1 as tables 2
  Bytes copies;
  for (const Segment& s : segments(original)) {
    if (s.marker != 0xC4)
      continue;
    size_t at = s.offset + 4;
    const size_t end = s.offset + s.length;
    while (at < end) {
      int total = 0;
      for (int i = 1; i <= 16; ++i)
        total += original[at + i];
      const Bytes table(original.begin() + static_cast<long>(at),
                        original.begin() + static_cast<long>(at + 17 + total));
      tables.insert(tables.end(), table.begin(), table.end());
      if ((table[0] & 15) == 1) {
        copies.insert(copies.end(), table.begin(), table.end());
        copies[copies.size() - table.size()] = static_cast<uint8_t>(table[0] + 1);
      }
      at += 17 + total;
    }
  }
  tables.insert(tables.end(), copies.begin(), copies.end());
  Bytes rewritten = {0xFF, 0xD8};
  for (const Segment& s : segments(original)) {
    Bytes seg(original.begin() + static_cast<long>(s.offset),
              original.begin() + static_cast<long>(s.offset + s.length));
    if (s.marker == 0xD8 || s.marker == 0xC4)
      continue;
    if (s.marker == 0xC0) {
      seg[1] = 0xC1;
      for (int i = 0; i < 3; ++i)
        seg[10 + 3 * i] = static_cast<uint8_t>(i);
      const size_t length = tables.size() + 2;
      rewritten.insert(rewritten.end(), {0xFF, 0xC4, uint8_t(length >> 8), uint8_t(length)});
      rewritten.insert(rewritten.end(), tables.begin(), tables.end());
    }
    if (s.marker == 0xDA) {
      for (int i = 0; i < 3; ++i)
        seg[5 + 2 * i] = static_cast<uint8_t>(i);
      seg[10] = 0x22; // Cr: DC and AC tables 2
    }
    rewritten.insert(rewritten.end(), seg.begin(), seg.end());
  }
  int dhtSegments = 0;
  for (const Segment& s : segments(rewritten))
    dhtSegments += s.marker == 0xC4;
  ASSERT_EQ(dhtSegments, 1);
  EXPECT_EQ(compare(lumbraDecode(rewritten), lumbraDecode(original)).maxAbs, 0);
}
