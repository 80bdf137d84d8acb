// Helpers of the graphics tests that hand images to the Python models.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

#include "../../lumbra/test_files.h"
#include "quadrel/graphics/image.h"

namespace graphics_test {

// Random bytes in every pixel of `area`.
template <class P>
void fillRandom(const quadrel::ImageRef<P>& img, std::mt19937& rng, quadrel::box2i area) {
  for (int y = area.min.y; y < area.max.y; ++y) {
    auto* bytes = reinterpret_cast<uint8_t*>(img.scanline(y) + area.min.x);
    for (size_t i = 0; i < size_t(area.width()) * sizeof(P); ++i)
      bytes[i] = uint8_t(rng());
  }
}

template <class P>
void fillRandom(const quadrel::ImageRef<P>& img, std::mt19937& rng) {
  fillRandom(img, rng, quadrel::box2i(0, 0, img.w, img.h));
}

// The pixels, rows packed, machine byte order.
template <class P>
void dump(const std::string& path, const quadrel::ImageRef<P>& img) {
  std::ofstream f(path, std::ios::binary);
  for (int y = 0; y < img.h; ++y)
    f.write(reinterpret_cast<const char*>(img.scanline(y)), std::streamsize(img.w * sizeof(P)));
}

// Runs tests/quadrel/graphics/<script> with Debian's Python on `args`; a
// failing model fails the test.
inline void runModel(const std::string& script, const std::string& args) {
  const char* source = std::getenv("ZORVANE_SOURCE_DIR"); // set by CTest
  ASSERT_NE(source, nullptr) << "run through ctest";
  lumbra_test::run("/usr/bin/python3 '" + std::string(source) + "/tests/quadrel/graphics/" +
                   script + "' " + args);
}

} // namespace graphics_test
