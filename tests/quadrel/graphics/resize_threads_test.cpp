// Separate resizes on separate threads, each with its own ImageResizer,
// share nothing: the conversion tables are built once, under whichever
// thread comes first, and every thread gets the result a lone one gets.
#include "quadrel/graphics/resizer.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace quadrel {
namespace {

TEST(ResizerThreads, ParallelResizesMatchALoneOne) {
  std::vector<uint8_t> in(96 * 64 * 4);
  uint32_t state = 1;
  for (uint8_t& v : in)
    v = uint8_t((state = state * 1664525u + 1013904223u) >> 24);
  auto resize = [&](std::vector<uint8_t>& out) {
    ImageResizer resizer;
    for (int filter : {0, 11, 13})
      if (!stbir_resize_uint8_srgb(in.data(), 96, 64, 0, out.data(), 53, 41, 0, 4, 3, 0, &resizer, filter))
        out.clear();
  };
  std::vector<std::vector<uint8_t>> outs(4, std::vector<uint8_t>(53 * 41 * 4));
  std::vector<std::thread> threads;
  for (auto& out : outs)
    threads.emplace_back(resize, std::ref(out));
  for (auto& t : threads)
    t.join();
  std::vector<uint8_t> alone(53 * 41 * 4);
  resize(alone);
  for (const auto& out : outs)
    EXPECT_EQ(out, alone);
}

} // namespace
} // namespace quadrel
