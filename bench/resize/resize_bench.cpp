// Resizing the editor's 1152 x 828 background to two of its window sizes
// (576 x 414 and 1051 x 756), as 8-bit sRGB RGBA with alpha and as 16-bit
// depth, with the default filters (Mitchell when reducing), beside Debian's
// stb_image_resize on the same images. After the runs it prints how our
// time compares with stb's for each case.
#include "quadrel/graphics/resizer.h"

#include "../ratio_reporter.h"

#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#define STB_IMAGE_RESIZE_IMPLEMENTATION
#define STB_IMAGE_RESIZE_STATIC
#include <stb/stb_image_resize.h>

namespace {

constexpr int kWidth = 1152, kHeight = 828;

// A background-like picture: smooth gradients, fine texture and a few
// translucent regions.
template <class T>
std::vector<T> picture(int channels, int maxValue) {
  // Channels are interleaved, so channel 2 of RGBA pixel (1, 0) is at index (0 * kWidth + 1) * 4 +
  // 2 = 6.
  std::vector<T> v(size_t(kWidth) * kHeight * size_t(channels));
  uint32_t state = 777;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      for (int c = 0; c < channels; ++c) {
        // The seed is fixed, so the picture is the same on every run and for both resizers.
        state = state * 1664525u + 1013904223u;
        const double smooth = 0.5 + 0.4 * std::sin(x * 0.01 * (c + 1) + y * 0.013);
        // state >> 8 keeps 24 bits, so noise lies in [0, 0.1), and subtracting 0.05 centres it on
        // the smooth value.
        const double noise = double(state >> 8) / double(1 << 24) * 0.1;
        double value = smooth + noise - 0.05;
        // Alpha ignores the noise and ranges from 0.2 up to 1, for example 0.2 at x = 0.
        if (c == 3) // alpha: mostly opaque, with soft holes
          value = std::fmin(1.0, 0.2 + std::fabs(std::sin(x * 0.005) * std::cos(y * 0.007)) * 2);
        // The value is clamped to [0, 1] and rounded: 0.5 becomes 128 for 8 bits and 32768 for 16
        // bits.
        v[(size_t(y) * kWidth + size_t(x)) * size_t(channels) + size_t(c)] =
            T(std::lround(std::fmin(1.0, std::fmax(0.0, value)) * maxValue));
      }
  return v;
}

// Built on the first call and kept for the rest of the process, so later benchmarks share one
// picture.
const std::vector<uint8_t>& rgba() {
  static const auto v = picture<uint8_t>(4, 255);
  return v;
}
const std::vector<uint16_t>& depth() {
  static const auto v = picture<uint16_t>(1, 65535);
  return v;
}

void quadrelRgbaSrgb(benchmark::State& state) {
  const int w = int(state.range(0)), h = int(state.range(1));
  std::vector<uint8_t> out(size_t(w) * size_t(h) * 4);
  // Created outside the timed loop and handed to each call.
  quadrel::ImageResizer resizer;
  for (auto _ : state) {
    // Packed strides (0), 4 channels with alpha in channel 3 and no flags, as in the stb call it
    // is compared with.
    quadrel::stbir_resize_uint8_srgb(rgba().data(), kWidth, kHeight, 0, out.data(), w, h, 0, 4, 3, 0, &resizer, 0);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
}

void stbRgbaSrgb(benchmark::State& state) {
  const int w = int(state.range(0)), h = int(state.range(1));
  std::vector<uint8_t> out(size_t(w) * size_t(h) * 4);
  for (auto _ : state) {
    ::stbir_resize_uint8_srgb(rgba().data(), kWidth, kHeight, 0, out.data(), w, h, 0, 4, 3, 0);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
}

void quadrelDepth(benchmark::State& state) {
  const int w = int(state.range(0)), h = int(state.range(1));
  std::vector<uint16_t> out(size_t(w) * size_t(h));
  quadrel::ImageResizer resizer;
  for (auto _ : state) {
    quadrel::stbir_resize_uint16(depth().data(), kWidth, kHeight, 0, out.data(), w, h, 0, 1, 0, &resizer);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
}

void stbDepth(benchmark::State& state) {
  const int w = int(state.range(0)), h = int(state.range(1));
  std::vector<uint16_t> out(size_t(w) * size_t(h));
  for (auto _ : state) {
    ::stbir_resize_uint16_generic(depth().data(), kWidth, kHeight, 0, out.data(), w, h, 0, 1, -1, 0,
                                  STBIR_EDGE_CLAMP, STBIR_FILTER_DEFAULT, STBIR_COLORSPACE_LINEAR, nullptr);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
}

// Appends both target sizes, giving run names such as quadrelDepth/576/414 that main looks up.
#define SIZES ->Args({576, 414})->Args({1051, 756})->Unit(benchmark::kMillisecond)
BENCHMARK(quadrelRgbaSrgb) SIZES;
BENCHMARK(stbRgbaSrgb) SIZES;
BENCHMARK(quadrelDepth) SIZES;
BENCHMARK(stbDepth) SIZES;
#undef SIZES

} // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n1152 x 828 resized, our time / stb_image_resize's time:\n");
  // Pairs names such as quadrelRgbaSrgb/576/414 and stbRgbaSrgb/576/414. printRatio prints nothing
  // for a pair missing a run, for example one excluded by a filter.
  for (const char* format : {"RgbaSrgb", "Depth"})
    for (const char* size : {"576/414", "1051/756"})
      reporter.printRatio(std::string(format) + " to " + size, std::string("quadrel") + format + "/" + size,
                          std::string("stb") + format + "/" + size, "ms");
  benchmark::Shutdown();
  return 0;
}
