// UIBargraph: the LEDs a set of values lights, where they are, and when a
// change reaches the screen.
#include "quadrel/pbrwidgets/bargraph.h"

#include "widget_bench.h"

#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace quadrel::test {
namespace {

constexpr int kBars = 5, kLEDs = 8;

UIBargraph* addBargraph(Bench& bench) {
  RGBA colors[kLEDs];
  for (int j = 0; j < kLEDs; ++j)
    colors[j] = RGBA{uint8_t(255 - 20 * j), uint8_t(40 + 25 * j), 30, 0};
  // 100 x 100: margin 6, columns 17.6 apart, LEDs 11 apart.
  return bench.add<UIBargraph>(box2i::rectangle(20, 30, 100, 100), kBars,
                               std::span<const RGBA>(colors, kLEDs), -60.0f, 0.0f);
}

vec2i ledCentre(const UIBargraph& g, int column, int led) {
  return vec2i(g.position.min.x + int((column + 0.5f) * 17.6f + 6),
               g.position.min.y + int((led + 0.5f) * 11.0f + 6));
}

// Emissions top to bottom, worked out by hand from the thresholds 1 - j/7
// and the smooth edge one LED (1/8) below the value.
TEST(UIBargraph, LEDsLitByTheValues) {
  Bench bench;
  UIBargraph* g = addBargraph(bench);
  const float dB[] = {-60, -45, -30, -12, 6, -20}; // the sixth has no column
  g->setValues(dB);
  bench.root->animate(1.0 / 60, 0);
  bench.frame();
  const int expected[kBars][kLEDs] = {
      {0, 0, 0, 0, 0, 0, 0, 0},                 // 0: all dark
      {0, 0, 0, 0, 0, 0, 151, 160},             // 0.25
      {0, 0, 0, 0, 97, 160, 160, 160},          // 0.5
      {0, 0, 123, 160, 160, 160, 160, 160},     // 0.8
      {0, 160, 160, 160, 160, 160, 160, 160}};  // 6 dB clamps to 1; the top LED needs more
  const OwnedImage<RGBA>& d = *bench.root->diffuseMap.levels[0];
  const OwnedImage<RGBA>& m = *bench.root->materialMap.levels[0];
  const OwnedImage<L16>& z = *bench.root->depthMap.levels[0];
  for (int i = 0; i < kBars; ++i)
    for (int j = 0; j < kLEDs; ++j) {
      SCOPED_TRACE(testing::Message() << "column " << i << " LED " << j);
      const vec2i c = ledCentre(*g, i, j);
      const RGBA p = d.scanline(c.y)[c.x];
      const int E = expected[i][j];
      EXPECT_EQ(p.a, E);
      const RGBA col = g->ledColors[size_t(j)];
      EXPECT_EQ(p.r, (col.r * (E + 255) + 255) / 510);
      EXPECT_EQ(p.g, (col.g * (E + 255) + 255) / 510);
      EXPECT_EQ(m.scanline(c.y)[c.x], (RGBA{0, 128, 255, 255}));
      EXPECT_EQ(z.scanline(c.y)[c.x].l, 16000);
      // Between two LEDs and between two columns lies the panel.
      EXPECT_EQ(m.scanline(c.y + 5)[c.x], bench.root->panelMaterial);
      EXPECT_EQ(m.scanline(c.y)[c.x + 8], bench.root->panelMaterial);
    }
  EXPECT_EQ(g->getValue(3), 0.8f);
  EXPECT_EQ(g->getValue(5), 0.0f);
  EXPECT_EQ(bench.calls(), "");
}

// New values wait for the animation tick; a tick without news marks
// nothing. Values may come from any thread.
TEST(UIBargraph, ChangesReachTheScreenOnTheNextTick) {
  Bench bench;
  UIBargraph* g = addBargraph(bench);
  bench.root->animate(1.0 / 60, 0); // the first values (all 0) are drawn once
  bench.frame();
  bench.root->animate(1.0 / 60, 0);
  bench.root->recomputeDirtyAreas();
  EXPECT_TRUE(bench.root->dirtyWindowRectangle().empty());

  std::thread meter([g] {
    for (int k = 0; k < 2000; ++k) {
      const float v[kBars] = {float(-k % 60), -30, -30, -30, -30};
      g->setValues(v);
    }
  });
  for (int k = 0; k < 50; ++k) {
    bench.root->animate(1.0 / 60, 0);
    bench.frame();
  }
  meter.join();
  const float last[kBars] = {-60, -60, -60, -60, 0};
  g->setValues(last);
  bench.root->recomputeDirtyAreas();
  EXPECT_TRUE(bench.root->dirtyWindowRectangle().empty());
  bench.root->animate(1.0 / 60, 0);
  bench.root->recomputeDirtyAreas();
  const box2i dirty = bench.root->dirtyWindowRectangle();
  EXPECT_EQ(dirty.intersection(g->position), g->position);
  bench.frame();
  const vec2i c = ledCentre(*g, 4, 7);
  EXPECT_EQ(bench.root->diffuseMap.levels[0]->scanline(c.y)[c.x].a, 160);
}

// Partly outside the editor (left of and above it) the bar graph draws the
// same pixels where it is visible, and nothing beyond the maps.
TEST(UIBargraph, PartlyOutsideTheEditor) {
  const float v[kBars] = {-60, -45, -30, -12, 0};
  std::vector<RGBA> whole, clipped;
  for (vec2i corner : {vec2i(40, 40), vec2i(-37, -41)}) {
    Bench bench;
    UIBargraph* g = addBargraph(bench);
    g->setPosition(box2i::rectangle(corner.x, corner.y, 100, 100));
    g->setValues(v);
    bench.root->animate(1.0 / 60, 0);
    bench.frame();
    std::vector<RGBA>& out = corner.x > 0 ? whole : clipped;
    const OwnedImage<RGBA>& d = *bench.root->diffuseMap.levels[0];
    for (int y = 41; y < 100; ++y) // the part visible in both places
      for (int x = 37; x < 100; ++x)
        out.push_back(d.scanline(corner.y + y)[corner.x + x]);
  }
  EXPECT_EQ(whole, clipped);
}

// One LED a column: it is the bottom LED (threshold 0), lit as the value
// rises; an empty range is a step: 0 up to it, 1 above.
TEST(UIBargraph, OneLEDAndAnEmptyRange) {
  EXPECT_EQ(bargraphLEDOffAmount(0.0f, 0, 1), 1.0f);
  EXPECT_GT(bargraphLEDOffAmount(0.3f, 0, 1), bargraphLEDOffAmount(0.6f, 0, 1));
  EXPECT_EQ(bargraphLEDOffAmount(1.0f, 0, 1), 0.0f);
  Bench bench;
  const RGBA one[] = {RGBA{200, 0, 0, 0}};
  auto* g = bench.add<UIBargraph>(box2i::rectangle(20, 30, 40, 40), 2, std::span<const RGBA>(one),
                                  1.0f, 1.0f);
  const float v[] = {1.0f, 5.0f};
  g->setValues(v);
  EXPECT_EQ(g->getValue(0), 0.0f);
  EXPECT_EQ(g->getValue(1), 1.0f);
  bench.root->animate(1.0 / 60, 0);
  bench.frame();
}

} // namespace
} // namespace quadrel::test
