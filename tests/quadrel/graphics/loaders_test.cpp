// Loaders: pictures written by ImageMagick and the Vexa encoder decode into
// the promised pixel types and values; broken embedded data ends the
// process, broken outside data only returns null.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "../../lumbra/test_files.h"
#include "quadrel/core/alloc.h"
#include "quadrel/graphics/loaders.h"
#include "vexa/encoder.h"

using namespace quadrel;
using lumbra_test::readFile;
using lumbra_test::run;
using lumbra_test::writeFile;

namespace {

// Each test writes raw bytes and the ImageMagick results into one scratch directory.
// SetUpTestSuite sets it once for the whole suite and keeps it in the static dir_.
class Loaders : public testing::Test {
protected:
  static void SetUpTestSuite() { dir_ = lumbra_test::scratchDir("graphics_loaders"); }

  // Random samples of `channels` per pixel, written raw and converted by
  // ImageMagick into `format` (e.g. "PNG24", "PNG"); returns the file bytes.
  std::vector<uint8_t> picture(const std::string& name, int w, int h, const char* magickInput,
                               int depth, const std::string& output, std::vector<uint8_t>* raw,
                               int channels, uint32_t seed) {
    std::mt19937 rng(seed);
    // One byte per sample at depth 8, two at depth 16: 13x7 RGB at depth 8 needs 273 bytes.
    raw->resize(size_t(w) * h * channels * (depth / 8));
    for (uint8_t& b : *raw)
      b = uint8_t(rng());
    const std::string rawPath = dir_ + "/" + name + ".raw";
    const std::string outPath = dir_ + "/" + name;
    writeFile(rawPath, *raw);
    // -endian LSB makes 16-bit raw samples low byte first, which the checks below rely on. The
    // output string can carry options ahead of the format, as the greyscale -define does, and both
    // paths are quoted for the shell.
    run("convert -size " + std::to_string(w) + "x" + std::to_string(h) + " -depth " +
        std::to_string(depth) + " -endian LSB " + magickInput + ":'" + rawPath + "' " + output +
        ":'" + outPath + "'");
    return readFile(outPath);
  }

  static std::string dir_;
};
std::string Loaders::dir_;

TEST_F(Loaders, FilledAlphaKeepsTheColourAndSetsEveryAlpha) {
  std::vector<uint8_t> rgb, grey;
  const std::vector<uint8_t> colourPng = picture("c.png", 13, 7, "rgb", 8, "PNG24", &rgb, 3, 1);
  const std::vector<uint8_t> greyPng =
      picture("g.png", 13, 7, "gray", 8, "-define png:color-type=0 PNG", &grey, 1, 2);
  // Alpha 0 and 255 are the edge values; the colour must stay the same whatever the alpha.
  for (uint8_t alpha : {0, 1, 200, 255}) {
    OwnedImage<RGBA>* img = loadImageWithFilledAlpha(colourPng.data(), colourPng.size(), alpha);
    ASSERT_EQ(img->w, 13);
    ASSERT_EQ(img->h, 7);
    // 13 pixels of 4 bytes with no padding.
    EXPECT_EQ(img->pitch, 13 * 4);
    for (int y = 0; y < 7; ++y)
      for (int x = 0; x < 13; ++x) {
        const RGBA p = img->scanline(y)[x];
        const uint8_t* s = &rgb[size_t(y * 13 + x) * 3];
        ASSERT_EQ(p, (RGBA{s[0], s[1], s[2], alpha})) << x << "," << y;
      }
    destroyFree(img);
  }
  // A grey picture spreads its value into red, green and blue, with the filled alpha beside them.
  OwnedImage<RGBA>* g = loadImageWithFilledAlpha(greyPng.data(), greyPng.size(), 9);
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 13; ++x) {
      const uint8_t v = grey[size_t(y * 13 + x)];
      ASSERT_EQ(g->scanline(y)[x], (RGBA{v, v, v, 9}));
    }
  destroyFree(g);
}

TEST_F(Loaders, SeparateAlphaTakesTheGreyPictureAsAlpha) {
  std::vector<uint8_t> rgb, grey, other;
  const std::vector<uint8_t> colourPng = picture("sc.png", 11, 9, "rgb", 8, "PNG24", &rgb, 3, 3);
  const std::vector<uint8_t> alphaPng =
      picture("sa.png", 11, 9, "gray", 8, "-define png:color-type=0 PNG", &grey, 1, 4);
  // One row shorter than the colour picture, for the size mismatch below.
  const std::vector<uint8_t> smallPng =
      picture("ss.png", 11, 8, "gray", 8, "-define png:color-type=0 PNG", &other, 1, 5);

  OwnedImage<RGBA>* img =
      loadImageSeparateAlpha(colourPng.data(), colourPng.size(), alphaPng.data(), alphaPng.size());
  ASSERT_EQ(img->w, 11);
  ASSERT_EQ(img->h, 9);
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 11; ++x) {
      const uint8_t* s = &rgb[size_t(y * 11 + x) * 3];
      ASSERT_EQ(img->scanline(y)[x], (RGBA{s[0], s[1], s[2], grey[size_t(y * 11 + x)]}));
    }
  destroyFree(img);
  // The try form reports the 11x9 against 11x8 mismatch as null instead of stopping.
  EXPECT_EQ(tryLoadImageSeparateAlpha(colourPng.data(), colourPng.size(), smallPng.data(),
                                      smallPng.size()),
            nullptr);
}

TEST_F(Loaders, DepthFollowsTheStoredType) {
  // An 8-bit RGB picture: each channel counts alike, (r + g + b) * 257 / 3.
  std::vector<uint8_t> rgb;
  std::vector<uint8_t> png = picture("d.png", 8, 5, "rgb", 8, "PNG24", &rgb, 3, 6);
  const uint8_t fixed[][3] = {{255, 255, 255}, {1, 0, 0}, {0, 0, 0}, {0, 2, 1}};
  // By (r + g + b) * 257 / 3 in integers: white gives 765 * 257 / 3 = 65535. {1, 0, 0} gives 257 /
  // 3 = 85 with the fraction dropped, and {0, 2, 1} gives exactly 257.
  const uint16_t fixedDepth[] = {65535, 85, 0, 257};
  for (int i = 0; i < 4; ++i)
    for (int c = 0; c < 3; ++c)
      rgb[size_t(i) * 3 + c] = fixed[i][c];
  // The first four pixels are overwritten with these values and the raw bytes are encoded again,
  // so their depths are known numbers rather than random ones.
  writeFile(dir_ + "/d2.raw", rgb);
  run("convert -size 8x5 -depth 8 rgb:'" + dir_ + "/d2.raw' PNG24:'" + dir_ + "/d2.png'");
  png = readFile(dir_ + "/d2.png");
  OwnedImage<L16>* d = loadOwnedImageDepth(png.data(), png.size());
  ASSERT_EQ(d->w, 8);
  ASSERT_EQ(d->h, 5);
  // 8 pixels of 2 bytes.
  EXPECT_EQ(d->pitch, 16);
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(d->pixels[i].l, fixedDepth[i]);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 8; ++x) {
      const uint8_t* s = &rgb[size_t(y * 8 + x) * 3];
      ASSERT_EQ(d->scanline(y)[x].l, (s[0] + s[1] + s[2]) * 257 / 3);
    }
  destroyFree(d);

  // 16-bit grey keeps its values, from PNG and from a Vexa depth map.
  std::vector<uint8_t> raw16;
  png = picture("d16.png", 6, 4, "gray", 16, "-define png:color-type=0 PNG", &raw16, 1, 7);
  d = loadOwnedImageDepth(png.data(), png.size());
  for (int i = 0; i < 24; ++i)
    ASSERT_EQ(d->pixels[i].l, raw16[2 * i] | raw16[2 * i + 1] << 8);
  destroyFree(d);

  std::vector<uint16_t> tenBit(7 * 3);
  for (size_t i = 0; i < tenBit.size(); ++i)
    tenBit[i] = uint16_t(i * 48 % 1024);
  std::vector<uint8_t> vexaBytes;
  ASSERT_TRUE(vexa::encode(tenBit.data(), 7, 3, 1, vexa::EncodeOptions{}, &vexaBytes));
  d = loadOwnedImageDepth(vexaBytes.data(), vexaBytes.size());
  ASSERT_EQ(d->w, 7);
  for (size_t i = 0; i < tenBit.size(); ++i)
    ASSERT_EQ(d->pixels[i].l, tenBit[i] * 64 + tenBit[i] / 16); // 10 bits widened to 16
  destroyFree(d);

  // 8-bit grey with alpha: alpha dropped, grey widened as ImageMagick does.
  std::vector<uint8_t> ga;
  png = picture("dga.png", 5, 5, "gray", 8, "-define png:color-type=0 PNG", &ga, 1, 8);
  // ImageMagick's own 16-bit little-endian grey output of the same PNG gives the expected widened
  // values.
  run("convert '" + dir_ + "/dga.png' -depth 16 -endian LSB gray:'" + dir_ + "/dga.g16'");
  const std::vector<uint8_t> expected = readFile(dir_ + "/dga.g16");
  d = loadOwnedImageDepth(png.data(), png.size());
  for (int i = 0; i < 25; ++i)
    ASSERT_EQ(d->pixels[i].l, expected[2 * i] | expected[2 * i + 1] << 8);
  destroyFree(d);
}

// Data from outside: every failure is a null result, never the end.
TEST_F(Loaders, OutsideDataFailsSoftly) {
  std::vector<uint8_t> rgb;
  const std::vector<uint8_t> png = picture("t.png", 8, 8, "rgb", 8, "PNG24", &rgb, 3, 9);
  // The first half of a valid PNG.
  const std::vector<uint8_t> truncated(png.begin(), png.begin() + long(png.size() / 2));
  const std::vector<uint8_t> junk = {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'};
  struct Bad {
    const uint8_t* data;
    size_t size;
  };
  // A cut file, bytes that are no image, a size of zero, and a null pointer with a nonzero size.
  // Each try loader must return null for every one, in either slot of the separate-alpha pair.
  for (const Bad b : {Bad{truncated.data(), truncated.size()}, Bad{junk.data(), junk.size()},
                      Bad{junk.data(), 0}, Bad{nullptr, 100}}) {
    EXPECT_EQ(tryLoadImageWithFilledAlpha(b.data, b.size, 255), nullptr);
    EXPECT_EQ(tryLoadOwnedImageDepth(b.data, b.size), nullptr);
    EXPECT_EQ(tryLoadImageSeparateAlpha(b.data, b.size, png.data(), png.size()), nullptr);
    EXPECT_EQ(tryLoadImageSeparateAlpha(png.data(), png.size(), b.data, b.size), nullptr);
  }
  // A good file still loads, so the nulls above come from the bad data.
  OwnedImage<RGBA>* ok = tryLoadImageWithFilledAlpha(png.data(), png.size(), 255);
  ASSERT_NE(ok, nullptr);
  destroyFree(ok);
}

// Embedded data that fails to decode is a broken build: the process ends.
TEST_F(Loaders, BrokenEmbeddedDataIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::vector<uint8_t> rgb, grey;
  const std::vector<uint8_t> png = picture("f.png", 8, 8, "rgb", 8, "PNG24", &rgb, 3, 10);
  // Half the width of png, so the pair decodes but cannot be joined.
  const std::vector<uint8_t> small =
      picture("fs.png", 4, 8, "gray", 8, "-define png:color-type=0 PNG", &grey, 1, 11);
  const uint8_t junk[] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_DEATH(loadImageWithFilledAlpha(junk, sizeof junk, 0), "does not decode");
  EXPECT_DEATH(loadOwnedImageDepth(junk, sizeof junk), "does not decode");
  EXPECT_DEATH(loadImageSeparateAlpha(junk, sizeof junk, small.data(), small.size()),
               "does not decode");
  // Both pictures decode here; only their sizes differ.
  EXPECT_DEATH(loadImageSeparateAlpha(png.data(), png.size(), small.data(), small.size()),
               "differ in size");
}

} // namespace
