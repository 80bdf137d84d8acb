// Eight threads draw with one font at once, as the editor's workers do:
// each image must equal the same strings drawn alone, and TSan must find no
// race in the glyph cache or the rasterizer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "embedded/latoSemibold.h"
#include "quadrel/graphics/font.h"

using namespace quadrel;

namespace {

// Clears the image, then draws 40 strings whose text, position, size and alignment come only from
// the seed and k, so one seed always paints one picture. For seed 1 and k 0 the text is "Pitch
// -1163 ct" at x 13, y 12.25, size 11.5.
void drawStrings(Font& font, OwnedImage<RGBA>& img, int seed) {
  for (int y = 0; y < img.h; ++y)
    std::memset(static_cast<void*>(img.scanline(y)), 0, size_t(img.w) * 4);
  for (int k = 0; k < 40; ++k) {
    const std::string text = "Pitch " + std::to_string((seed * 37 + k * 11) % 2400 - 1200) + " ct";
    const float x = float((seed * 13 + k * 7) % 90) + float(k % 8) / 8.0f;
    const float y = float(12 + (k * 5) % 50) + float(seed % 4) / 4.0f;
    const float size = 10.0f + float((seed + k) % 5) * 1.5f;
    fillText(img.toRef(), font, text, size, 0.25f * float(k % 3), RGBA{255, 200, 100, 255}, x, y,
             k % 2 ? HorizontalAlignment::center : HorizontalAlignment::left);
    font.measureText(text, size, 0);
  }
}

TEST(FontThreads, EightThreadsShareOneFont) {
  constexpr int kThreads = 8;
  std::vector<OwnedImage<RGBA>> alone(kThreads), together(kThreads);
  {
    // The reference font lives in this scope alone, so the shared font below starts with nothing
    // cached from the serial run.
    Font font(zorvane::embedded::latoSemibold, zorvane::embedded::latoSemibold_size);
    for (int t = 0; t < kThreads; ++t) {
      alone[size_t(t)].size(160, 64);
      drawStrings(font, alone[size_t(t)], t);
    }
  }
  Font shared(zorvane::embedded::latoSemibold, zorvane::embedded::latoSemibold_size);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    together[size_t(t)].size(160, 64);
    // Each thread writes only its own image. The vector was sized before any thread started, so no
    // element moves under them.
    threads.emplace_back([&, t] { drawStrings(shared, together[size_t(t)], t); });
  }
  for (std::thread& th : threads)
    th.join();
  for (int t = 0; t < kThreads; ++t)
    for (int y = 0; y < 64; ++y)
      ASSERT_EQ(std::memcmp(alone[size_t(t)].scanline(y), together[size_t(t)].scanline(y), 160 * 4), 0)
          << "thread " << t << " row " << y;
}

} // namespace
