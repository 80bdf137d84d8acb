// A loose cross-check against ImageMagick's own Lanczos (three lobes) and
// Mitchell resizes of the same 8-bit grey picture. The two programs place
// and normalise their filters in slightly different ways, so the bound is
// on the mean and the worst difference, not on every sample.
#include "quadrel/graphics/resizer.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <vector>

namespace quadrel {
namespace {

// Makes a fresh directory under the path in ZORVANE_BINARY_DIR, or under /tmp when that variable
// is unset. It deletes any earlier contents first, so an output left by a previous run can never
// be read back as this run's result. A failing shell command counts as a test failure, but the
// path is still returned.
std::string scratchDir() {
  const char* bin = std::getenv("ZORVANE_BINARY_DIR");
  const std::string dir = std::string(bin ? bin : "/tmp") + "/test-scratch/resize_magick";
  EXPECT_EQ(std::system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str()), 0);
  return dir;
}

// The layout is the P5 header with width, height and a maximum of 255, then exactly w×h bytes row
// by row, which is the layout the picture vector already has.
void writePgm(const std::string& path, const std::vector<uint8_t>& grey, int w, int h) {
  std::ofstream f(path, std::ios::binary);
  f << "P5\n" << w << " " << h << "\n255\n";
  f.write(reinterpret_cast<const char*>(grey.data()), std::streamsize(grey.size()));
}

// The caller passes the size it expects, and the header is checked against it rather than trusted;
// the vector is sized from w and h.
std::vector<uint8_t> readPgm(const std::string& path, int w, int h) {
  std::ifstream f(path, std::ios::binary);
  std::string magic;
  int fw = 0, fh = 0, maxValue = 0;
  f >> magic >> fw >> fh >> maxValue;
  // One whitespace byte separates the maximum value from the pixel data; consuming it keeps the
  // first pixel from being lost.
  f.get();
  EXPECT_EQ(magic, "P5");
  EXPECT_EQ(fw, w);
  EXPECT_EQ(fh, h);
  std::vector<uint8_t> v(size_t(w) * size_t(h));
  f.read(reinterpret_cast<char*>(v.data()), std::streamsize(v.size()));
  // good() turns false when fewer than w×h bytes followed the header.
  EXPECT_TRUE(f.good()) << path;
  return v;
}

TEST(ResizeAgainstImageMagick, LanczosAndMitchellAgreeClosely) {
  const int w = 64, h = 48;
  std::vector<uint8_t> picture(size_t(w * h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // A sinusoid of amplitude 100 around 127.5, plus a 20-level checkerboard of 16-pixel
      // squares, gives smooth gradients and sharp steps in one picture. At x = y = 0 this is 127.5
      // + 0 + 0, stored as 128.
      const double v = 127.5 + 100 * std::sin(x * 0.3) * std::cos(y * 0.2) + 20 * ((x / 16 + y / 16) % 2);
      picture[size_t(y * w + x)] = uint8_t(std::lround(std::fmin(255.0, std::fmax(0.0, v))));
    }
  const std::string dir = scratchDir();
  writePgm(dir + "/in.pgm", picture, w, h);

  const struct {
    const char* magickName;
    int filter;
  } filters[] = {{"Lanczos", kResizeFilterLanczos3}, {"Mitchell", kResizeFilterMitchell}};
  // From 64×48 these sizes enlarge both axes, shrink both, enlarge x while shrinking y, and the
  // reverse.
  const int sizes[][2] = {{101, 77}, {37, 29}, {101, 29}, {40, 90}};
  for (const auto& f : filters)
    for (const auto& s : sizes) {
      const std::string out = dir + "/" + f.magickName + std::to_string(s[0]) + "x" + std::to_string(s[1]) + ".pgm";
      // The trailing "!" forces the exact size regardless of aspect ratio, so both results have
      // the same dimensions.
      const std::string command = "convert '" + dir + "/in.pgm' -filter " + f.magickName + " -resize " +
                                  std::to_string(s[0]) + "x" + std::to_string(s[1]) + "! '" + out + "'";
      ASSERT_EQ(std::system(command.c_str()), 0) << command;
      const std::vector<uint8_t> theirs = readPgm(out, s[0], s[1]);

      std::vector<uint8_t> ours(theirs.size());
      ImageResizer resizer;
      // One channel matches the grey PGM. The ImageResizer supplies the working memory, and a
      // return of 1 means success.
      ASSERT_EQ(stbir_resize_uint8(picture.data(), w, h, 0, ours.data(), s[0], s[1], 0, 1, f.filter, &resizer), 1);
      double sum = 0;
      int worst = 0;
      for (size_t i = 0; i < ours.size(); ++i) {
        const int d = std::abs(int(ours[i]) - int(theirs[i]));
        sum += d;
        worst = std::max(worst, d);
      }
      const std::string what = std::string(f.magickName) + " to " + std::to_string(s[0]) + "x" + std::to_string(s[1]);
      EXPECT_LT(sum / double(ours.size()), 0.15) << what;
      // A worst difference of at most two levels still catches a misplaced or unnormalised kernel.
      EXPECT_LE(worst, 2) << what;
      std::printf("%-28s mean |difference| %.3f, worst %d\n", what.c_str(), sum / double(ours.size()), worst);
    }
}

} // namespace
} // namespace quadrel
