// One editor frame's worth of software drawing at the default 576 x 414:
// the depth and colour layers filled, 24 knobs (soft discs in depth and
// colour, value trail sectors), 10 switches (depth ramps, rectangles), 40
// strings of text, then the mip chains of both layers regenerated in full.
// The figure to watch is FullFrame's time per iteration.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "embedded/latoSemibold.h"
#include "quadrel/graphics/draw.h"
#include "quadrel/graphics/font.h"
#include "quadrel/graphics/mipmap.h"

using namespace quadrel;

namespace {

// Default editor size. Level 0 of both layers is this large, and every fill and loop bound below
// uses it.
constexpr int W = 576, H = 414;

// Both chains are sized once per benchmark, outside the timed loop, so iterations reuse the same
// buffers rather than allocating.
struct Layers {
  Mipmap<RGBA> diffuse;
  Mipmap<L16> depth;
  Font font{zorvane::embedded::latoSemibold, zorvane::embedded::latoSemibold_size};
  Layers() {
    diffuse.size(5, W, H);
    depth.size(5, W, H);
  }
};

void drawPrimitives(Layers& l) {
  const ImageRef<RGBA> colour = l.diffuse.levels[0]->toRef();
  const ImageRef<L16> depth = l.depth.levels[0]->toRef();
  // Filling all of level 0 first (576 x 414 = 238,464 pixels) overwrites the previous iteration's
  // drawing, so each iteration starts from the same image.
  fillRectFloat<true>(colour, 0, 0, W, H, RGBA{40, 42, 48, 0}, 1.0f);
  fillRectFloat<true>(depth, 0, 0, W, H, L16{16000}, 1.0f);
  for (int k = 0; k < 24; ++k) {
    // Knobs sit in eight columns 68 px apart and three rows 110 px apart. For k = 9 that is column
    // 1, row 1, so cx = 116.3 and cy = 190.6, off the pixel grid.
    const float cx = 48.0f + float(k % 8) * 68.0f + 0.3f, cy = 80.0f + float(k / 8) * 110.0f + 0.6f;
    aaSoftDisc<1.2f>(depth, cx, cy, 18, 26, L16{52000}, 1.0f);
    aaSoftDisc<1.0f>(depth, cx, cy, 0, 14, L16{60000}, 0.6f);
    aaSoftDisc<1.0f>(colour, cx, cy, 16, 25, RGBA{90, 92, 100, 0}, 1.0f);
    // The trail sweeps k * 0.18 rad from 2.356: nothing for k = 0, and 4.14 rad for k = 23.
    aaFillSector(colour, cx, cy, 27, 31, 2.356f, 2.356f + float(k) * 0.18f, RGBA{255, 140, 40, 80});
  }
  for (int k = 0; k < 10; ++k) {
    const int x = 20 + k * 55, y = 360;
    verticalSlope<1.0f>(depth, box2i(x, y, x + 40, y + 24), L16{20000}, L16{45000});
    horizontalSlope<1.0f>(depth, box2i(x + 8, y + 4, x + 32, y + 20), L16{45000}, L16{30000});
    aaFillRectFloat<true>(colour, float(x) + 0.5f, float(y) + 0.25f, float(x) + 40.5f,
                          float(y) + 24.75f, RGBA{70, 70, 80, 0}, 0.8f);
  }
}

void drawText(Layers& l) {
  const ImageRef<RGBA> colour = l.diffuse.levels[0]->toRef();
  char text[32];
  for (int k = 0; k < 40; ++k) {
    // Odd k gives a level, such as -11.3 dB for k = 1; even k gives a percentage, such as Feedback
    // 14% for k = 2.
    if (k % 2)
      std::snprintf(text, sizeof text, "%+.1f dB", double(k) * 0.7 - 12.0);
    else
      std::snprintf(text, sizeof text, "Feedback %d%%", k * 7 % 100);
    fillText(colour, l.font, text, k % 3 ? 12.0f : 14.5f, 0.2f, RGBA{220, 220, 220, 255},
             48.0f + float(k % 8) * 68.0f, 125.0f + float(k / 8) * 62.0f,
             HorizontalAlignment::center);
  }
}

void regenerate(Layers& l) {
  box2i box(0, 0, W, H);
  // Each call returns the area it changed at level n, which bounds the work for level n + 1. Only
  // the first step uses the premultiplying box filter.
  for (int n = 1; n < l.diffuse.numLevels(); ++n)
    box = l.diffuse.generateNextLevel(n == 1 ? Quality::boxAlphaCovIntoPremul : Quality::cubic, box, n);
  box = box2i(0, 0, W, H);
  // Depth starts again from the full area. impactOnNextLevel derives each level's area from the
  // previous level's size before generateLevel fills it.
  for (int n = 1; n < l.depth.numLevels(); ++n) {
    const OwnedImage<L16>& prev = *l.depth.levels[size_t(n - 1)];
    const Quality q = n <= 2 ? Quality::box : Quality::cubic;
    box = Mipmap<L16>::impactOnNextLevel(q, box, prev.w, prev.h);
    l.depth.generateLevel(n, q, box);
  }
}

void FullFrame(benchmark::State& state) {
  Layers l;
  for (auto _ : state) {
    drawPrimitives(l);
    drawText(l);
    regenerate(l);
    benchmark::ClobberMemory();
  }
}

void Primitives(benchmark::State& state) {
  Layers l;
  for (auto _ : state) {
    drawPrimitives(l);
    benchmark::ClobberMemory();
  }
}

void TextCached(benchmark::State& state) {
  Layers l;
  for (auto _ : state) {
    drawText(l);
    benchmark::ClobberMemory();
  }
}

void MipmapRegeneration(benchmark::State& state) {
  Layers l;
  for (auto _ : state) {
    regenerate(l);
    benchmark::ClobberMemory();
  }
}

BENCHMARK(FullFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(Primitives)->Unit(benchmark::kMillisecond);
BENCHMARK(TextCached)->Unit(benchmark::kMillisecond);
BENCHMARK(MipmapRegeneration)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
