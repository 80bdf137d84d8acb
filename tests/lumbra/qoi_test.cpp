// QOI reader against Debian's qoiconv: files it writes decode to the pixels
// of the PNG they came from.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "lumbra/image.h"
#include "test_files.h"

using namespace lumbra;
using namespace lumbra_test;

TEST(QoiReader, DecodesQoiconvOutputToTheSourcePixels) {
  const std::string dir = scratchDir("lumbra_qoi");
  // Noise, flat runs and gentle gradients: every QOI chunk kind appears.
  std::mt19937 rng(11);
  const int w = 61, h = 17;
  std::vector<uint8_t> raw;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 4; ++c) {
        int v;
        if (y % 3 == 0)
          v = static_cast<int>(rng() & 0xFF);
        else if (y % 3 == 1)
          v = x < 30 ? 40 * c : (x * 3 + c * 50 + y) & 0xFF;
        else
          v = (x % 7 == 0) ? static_cast<int>(rng() & 0xFF) : 128 + c;
        raw.push_back(static_cast<uint8_t>(c == 3 && y < 6 ? 255 : v));
      }
  writeFile(dir + "/src.rgba", raw);

  for (bool alpha : {true, false}) {
    const std::string png = dir + (alpha ? "/rgba.png" : "/rgb.png");
    const std::string qoi = dir + (alpha ? "/rgba.qoi" : "/rgb.qoi");
    ASSERT_TRUE(
        run(ZORVANE_PROGRAM_CONVERT " -size " + std::to_string(w) + "x" + std::to_string(h) + " -depth 8 rgba:'" +
            dir + "/src.rgba' " +
            (alpha ? "-define png:color-type=6 '" : "-alpha off -define png:color-type=2 '") + png +
            "'"));
    ASSERT_TRUE(run(ZORVANE_PROGRAM_QOICONV " '" + png + "' '" + qoi + "' >/dev/null"));
    const std::vector<uint8_t> file = readFile(qoi);
    ASSERT_EQ(file[12], alpha ? 4 : 3);
    const std::vector<uint16_t> reference = magickRgba16(png);

    Image img;
    ASSERT_TRUE(img.loadFromMemory(file.data(), file.size(), 0)) << img.error;
    EXPECT_EQ(img.type, alpha ? PixelType::rgba8 : PixelType::rgb8);
    EXPECT_EQ(img.dpi, -1.0f);
    const int n = alpha ? 4 : 3;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < n; ++c)
          ASSERT_EQ(img.scanptr(y)[x * n + c] * 257, reference[(y * w + x) * 4 + c])
              << x << "," << y << "," << c;

    // Asking for RGB without alpha drops the stored alpha; pitch is 3 x width.
    Image rgb;
    ASSERT_TRUE(rgb.loadFromMemory(file.data(), file.size(), loadRGB | loadNoAlpha));
    EXPECT_EQ(rgb.type, PixelType::rgb8);
    EXPECT_EQ(rgb.pitch, w * 3);
    EXPECT_EQ(rgb.scanptr(h - 1)[3 * (w - 1) + 2] * 257, reference[(h * w - 1) * 4 + 2]);
  }

  // Truncation inside the chunks: the rest repeats the last decoded pixel.
  std::vector<uint8_t> file = readFile(dir + "/rgba.qoi");
  file.resize(file.size() / 2);
  file.insert(file.end(), {0, 0, 0, 0, 0, 0, 0, 1});
  Image cut;
  ASSERT_TRUE(cut.loadFromMemory(file.data(), file.size(), 0));
  EXPECT_EQ(std::vector<uint8_t>(cut.scanptr(h - 1), cut.scanptr(h - 1) + 4),
            std::vector<uint8_t>(cut.scanptr(h - 1) + 4, cut.scanptr(h - 1) + 8));
}
