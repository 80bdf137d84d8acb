// Gradient lookup tables against an independent model that finds, for each
// entry on its own, the two stops around it; and the life cycle of the
// stops and the table.
#include "quadrel/canvas/gradient.h"

#include "support/heap_counter.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <random>
#include <vector>

namespace quadrel {
namespace {

constexpr uint32_t rgba(uint32_t r, uint32_t g, uint32_t b, uint32_t a) { return r | g << 8 | b << 16 | a << 24; }
uint32_t channel(uint32_t c, int i) { return (c >> (8 * i)) & 0xff; }

struct Stop {
  float pos;
  uint32_t color;
};

// Entry k: the colour of the last stop at or before k blended toward the
// first stop after k, by how far k lies between their indices.
std::vector<uint32_t> model(std::vector<Stop> stops) {
  std::vector<uint32_t> table(256, 0);
  if (stops.empty())
    return table;
  for (Stop& s : stops)
    s.pos = std::clamp(s.pos, 0.0f, 1.0f);
  std::stable_sort(stops.begin(), stops.end(), [](const Stop& a, const Stop& b) { return a.pos < b.pos; });
  if (stops.size() == 1)
    return std::vector<uint32_t>(256, stops[0].color);
  auto index = [](const Stop& s) { return int(256.0f * s.pos); };
  for (int k = 0; k < 256; ++k) {
    const Stop* before = nullptr;
    const Stop* after = nullptr;
    for (const Stop& s : stops) {
      if (index(s) <= k)
        before = &s;
      else if (!after)
        after = &s;
    }
    if (!before) {
      table[size_t(k)] = stops.front().color;
    } else if (!after) {
      table[size_t(k)] = before->color;
    } else {
      const int t = 256 * (k - index(*before)) / (index(*after) - index(*before));
      uint32_t c = 0;
      for (int i = 0; i < 4; ++i)
        c |= ((channel(before->color, i) * uint32_t(256 - t) + channel(after->color, i) * uint32_t(t)) / 256) << (8 * i);
      table[size_t(k)] = c;
    }
  }
  return table;
}

std::vector<uint32_t> build(const std::vector<Stop>& stops) {
  Gradient g;
  for (const Stop& s : stops)
    g.addStop(s.pos, s.color);
  const Gradient::Lookup lut = g.getLookup();
  EXPECT_EQ(lut.length, 256u);
  return std::vector<uint32_t>(lut.colors, lut.colors + lut.length);
}

const uint32_t kBlack = rgba(0, 0, 0, 255), kWhite = rgba(255, 255, 255, 255);
const uint32_t kRed = rgba(255, 0, 0, 255), kBlue = rgba(0, 0, 255, 255);

TEST(Gradient, TablesOfTheDocumentedCases) {
  const struct {
    const char* what;
    std::vector<Stop> stops;
  } cases[] = {
      {"no stops", {}},
      {"black to white", {{0, kBlack}, {1, kWhite}}},
      {"red at 0.25, blue at 0.75", {{0.25f, kRed}, {0.75f, kBlue}}},
      {"the same, added the other way", {{0.75f, kBlue}, {0.25f, kRed}}},
      {"positions clamped", {{-0.5f, kRed}, {2.0f, kBlue}}},
      {"a single stop", {{0.3f, rgba(10, 20, 30, 40)}}},
      {"translucent stops", {{0.1f, rgba(200, 10, 30, 0)}, {0.6f, rgba(20, 250, 90, 255)}, {0.9f, rgba(0, 0, 0, 128)}}},
      {"shared indices", {{0.5f, kRed}, {0.501f, kBlue}, {0.2f, kWhite}, {0.203f, kBlack}, {1, kRed}}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(build(c.stops), model(c.stops)) << c.what;

  const std::vector<uint32_t> grey = build({{0, kBlack}, {1, kWhite}});
  for (int k = 0; k < 256; ++k)
    EXPECT_EQ(grey[size_t(k)], rgba(255 * k / 256, 255 * k / 256, 255 * k / 256, 255)) << k;
  EXPECT_EQ(grey[128], rgba(127, 127, 127, 255));
  EXPECT_EQ(grey[255], rgba(254, 254, 254, 255)); // white's own index, 256, lies past the table

  const std::vector<uint32_t> redBlue = build({{0.25f, kRed}, {0.75f, kBlue}});
  for (int k = 0; k < 64; ++k)
    EXPECT_EQ(redBlue[size_t(k)], kRed);
  for (int k = 192; k < 256; ++k)
    EXPECT_EQ(redBlue[size_t(k)], kBlue);
  EXPECT_EQ(redBlue[64 + 32], rgba(255 * 192 / 256, 0, 255 * 64 / 256, 255)); // t = 2 x 32

  // Two stops at one position: a sharp step, whichever colour sorts first.
  const std::vector<uint32_t> step = build({{0.5f, kRed}, {0.5f, kBlue}});
  EXPECT_TRUE(std::all_of(step.begin(), step.begin() + 128, [&](uint32_t c) { return c == step[0]; }));
  EXPECT_TRUE(std::all_of(step.begin() + 128, step.end(), [&](uint32_t c) { return c == step[255]; }));
  EXPECT_NE(step[0], step[255]);
}

TEST(Gradient, RandomStopsMatchTheModel) {
  std::mt19937 rng(99);
  std::uniform_real_distribution<float> position(-0.2f, 1.2f);
  for (int trial = 0; trial < 500; ++trial) {
    std::vector<Stop> stops(size_t(1 + rng() % 7));
    for (Stop& s : stops)
      s = {position(rng), uint32_t(rng())};
    EXPECT_EQ(build(stops), model(stops)) << "trial " << trial;
  }
}

TEST(Gradient, StopsAndTableLifeCycle) {
  Gradient g;
  EXPECT_EQ(g.length(), 0u);
  EXPECT_TRUE(g.hasChanged());
  EXPECT_EQ(g.lutLength(), 256);
  Gradient::Lookup lut = g.getLookup();
  EXPECT_TRUE(std::all_of(lut.colors, lut.colors + 256, [](uint32_t c) { return c == 0; }));
  EXPECT_FALSE(g.hasChanged());

  EXPECT_EQ(&g.addStop(0.8f, kBlue).addStop(0.1f, kRed), &g); // chains
  EXPECT_TRUE(g.hasChanged());
  EXPECT_EQ(g.length(), 2u);
  EXPECT_EQ(g.stops()[0].pos, 0.8f); // kept in the order added until the next build
  const uint32_t* before = g.getLookup().colors;
  EXPECT_EQ(g.stops()[0].pos, 0.1f);
  EXPECT_EQ(g.getLookup().colors[0], kRed);

  g.addStop(0.0f, kWhite);
  EXPECT_TRUE(g.hasChanged());
  lut = g.getLookup(); // rebuilt in place, under the same view
  EXPECT_EQ(lut.colors, before);
  EXPECT_EQ(lut.colors[0], kWhite);
  EXPECT_EQ(g.lutLength(), 256);

  g.reset();
  EXPECT_EQ(g.length(), 0u);
  EXPECT_TRUE(g.hasChanged());
  lut = g.getLookup();
  EXPECT_TRUE(std::all_of(lut.colors, lut.colors + 256, [](uint32_t c) { return c == 0; }));

  // A position that is not a number builds like 0 and never writes past
  // the table.
  g.addStop(std::nanf(""), kRed).addStop(0.5f, kBlue);
  lut = g.getLookup();
  EXPECT_EQ(lut.colors[0], kRed);
  EXPECT_EQ(lut.colors[255], kBlue);
}

TEST(Gradient, RebuildingAllocatesNothing) {
  ZORVANE_REQUIRE_HEAP_COUNTER();
  Gradient g;
  g.addStop(0.9f, kRed).addStop(0.2f, kBlue).addStop(0.5f, kWhite).addStop(0.1f, kBlack);
  g.getLookup();
  g.reset();
  zorvane::test::HeapCallCounter counter;
  g.addStop(0.7f, kRed).addStop(0.3f, kBlue).addStop(0.5f, kWhite);
  g.getLookup();
  EXPECT_EQ(counter.heapCalls(), 0);
}

TEST(CanvasGradient, AddsStopsAsRgbaBytes) {
  CanvasGradient cg;
  cg.addColorStop(0.25f, RGBA{1, 2, 3, 4});
  cg.addColorStop(2.0f, RGBA{250, 251, 252, 253});
  ASSERT_EQ(cg.gradient().length(), 2u);
  EXPECT_EQ(cg.gradient().stops()[0].color, 0x04030201u);
  EXPECT_EQ(cg.gradient().stops()[1].pos, 1.0f);
  EXPECT_EQ(cg.gradient().getLookup().colors[64], 0x04030201u); // the first stop's own index
}

} // namespace
} // namespace quadrel
