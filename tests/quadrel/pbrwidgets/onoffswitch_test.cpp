// UIOnOffSwitch: input sequences and the gestures the host sees; the
// colour, emission, hole and slope it draws.
#include "quadrel/pbrwidgets/onoffswitch.h"

#include "widget_bench.h"

#include <gtest/gtest.h>

namespace quadrel::test {
namespace {

struct SwitchCase {
  const char* what;
  const char* steps;
  const char* calls;
  double value; // "Switch" afterwards (default off)
};

TEST(UIOnOffSwitch, InputSequencesAndTheGesturesTheHostSees) {
  const SwitchCase cases[] = {
      {"a click toggles on", "down 5,5; up", "b4 a4=1.000 e4", 1},
      {"a second click toggles off", "down 5,5; up; down 20,10; up",
       "b4 a4=1.000 e4 b4 a4=0.000 e4", 0},
      {"on the border too, with any button", "down 0,0 right; up", "b4 a4=1.000 e4", 1},
      {"a double click is two toggles", "down 5,5; up; down 5,5 double; up",
       "b4 a4=1.000 e4 b4 a4=0.000 e4", 0},
      {"alt-click sets the default", "host 4 1; down 5,5 alt; up", "b4 a4=0.000 e4", 0},
      {"alt-click at the default is still a gesture", "down 5,5 alt; up", "b4 a4=0.000 e4", 0},
      {"dragging after the click does nothing more", "down 5,5; move 5,60; move -30,5; up",
       "b4 a4=1.000 e4", 1},
      {"the wheel does nothing", "wheel 5,5 1", "", 0},
      {"outside the element nothing", "down 40,5; up", "", 0},
  };
  for (const SwitchCase& c : cases) {
    SCOPED_TRACE(c.what);
    Bench bench;
    auto* sw = bench.add<UIOnOffSwitch>(box2i::rectangle(40, 40, 32, 16), bench.param(kSwitch));
    EXPECT_EQ(bench.run(sw, c.steps), c.calls);
    EXPECT_EQ(bench.value(kSwitch), c.value);
  }
}

// One switch drawn into maps of its own size: colour and emission inside
// the border, the hole everywhere, the slope inside.
struct Maps {
  OwnedImage<RGBA> diffuse, material;
  OwnedImage<L16> depth;
  Maps(int w, int h) {
    diffuse.size(w, h);
    material.size(w, h);
    depth.size(w, h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        diffuse.scanline(y)[x] = RGBA{1, 2, 3, 4};
        material.scanline(y)[x] = RGBA{5, 6, 7, 8};
        depth.scanline(y)[x] = L16{12345};
      }
  }
  void draw(UIOnOffSwitch& sw, std::initializer_list<box2i> rects) {
    sw.onDrawPBR(diffuse.toRef(), depth.toRef(), material.toRef(), std::span<const box2i>(rects.begin(), rects.size()));
  }
};

TEST(UIOnOffSwitch, DrawsColourHoleAndSlope) {
  Bench bench;
  constexpr int W = 40, H = 20;
  auto* sw = bench.add<UIOnOffSwitch>(box2i::rectangle(10, 10, W, H), bench.param(kSwitch));
  sw->depthLow = 1000;
  sw->depthHigh = 51000;
  sw->holeDepth = 500;

  // At rest (off), vertical: the border (4 px left and right, 2 px top and
  // bottom) keeps its colour and gets the hole; inside, the slope falls
  // from depthHigh at the top toward depthLow.
  {
    Maps m(W, H);
    m.draw(*sw, {box2i(0, 0, W, H)});
    EXPECT_EQ(m.diffuse.scanline(0)[0], (RGBA{1, 2, 3, 4}));
    EXPECT_EQ(m.depth.scanline(0)[0].l, 500);
    EXPECT_EQ(m.diffuse.scanline(10)[20], (RGBA{230, 80, 43, 0}));
    EXPECT_EQ(m.material.scanline(10)[20], (RGBA{192, 10, 128, 255}));
    EXPECT_EQ(m.depth.scanline(2)[20].l, 51000);
    for (int y = 2; y < 18; ++y) // t = (y - 2) / 16
      EXPECT_NEAR(m.depth.scanline(y)[20].l, 51000 - 50000 * (y - 2) / 16.0, 2) << y;
    EXPECT_EQ(m.depth.scanline(18)[20].l, 500);
  }
  // Fully on, hovered, horizontal: the slope rises from left to right, the
  // colour is diffuseOn with 40 more emission.
  bench.run(sw, "move 5,5");
  bench.effect->setParameterFromHost(kSwitch, 1.0f);
  sw->animationTimeConstant = 1e4f; // one tick reaches the target exactly
  bench.settle(2);
  EXPECT_EQ(sw->animationAmount(), 1.0f);
  sw->orientation = 1;
  {
    Maps whole(W, H), split(W, H);
    whole.draw(*sw, {box2i(0, 0, W, H)});
    EXPECT_EQ(whole.diffuse.scanline(10)[20], (RGBA{230, 80, 43, 240}));
    for (int x = 4; x < 36; ++x) // t = (x - 4) / 32
      EXPECT_NEAR(whole.depth.scanline(10)[x].l, 1000 + 50000 * (x - 4) / 32.0, 2) << x;
    // The right half drawn on its own continues exactly where the left ends.
    split.draw(*sw, {box2i(0, 0, W / 2, H)});
    split.draw(*sw, {box2i(W / 2, 0, W, H)});
    EXPECT_EQ(pixelsOf(split.depth, box2i(0, 0, W, H)), pixelsOf(whole.depth, box2i(0, 0, W, H)));
    EXPECT_EQ(pixelsOf(split.diffuse, box2i(0, 0, W, H)), pixelsOf(whole.diffuse, box2i(0, 0, W, H)));
  }
  // No border: the whole rectangle is painted. A border of half the size:
  // nothing inside, only the hole. Equal depths: a flat slope.
  sw->borderHorz = sw->borderVert = 0.0f;
  sw->depthLow = sw->depthHigh = 7000;
  {
    Maps m(W, H);
    m.draw(*sw, {box2i(0, 0, W, H)});
    EXPECT_EQ(m.diffuse.scanline(0)[0], (RGBA{230, 80, 43, 240}));
    EXPECT_EQ(m.depth.scanline(0)[0].l, 7000);
    EXPECT_EQ(m.depth.scanline(19)[39].l, 7000);
  }
  sw->borderHorz = sw->borderVert = 0.5f;
  {
    Maps m(W, H);
    m.draw(*sw, {box2i(0, 0, W, H)});
    EXPECT_EQ(m.diffuse.scanline(10)[20], (RGBA{1, 2, 3, 4}));
    EXPECT_EQ(m.material.scanline(10)[20], (RGBA{5, 6, 7, 8}));
    EXPECT_EQ(m.depth.scanline(10)[20].l, 500);
  }
  // Without diffuse only the emission is written; without depth nothing of it.
  sw->borderHorz = sw->borderVert = 0.1f;
  sw->drawDiffuse = false;
  sw->drawDepth = false;
  {
    Maps m(W, H);
    m.draw(*sw, {box2i(0, 0, W, H)});
    EXPECT_EQ(m.diffuse.scanline(10)[20], (RGBA{1, 2, 3, 240}));
    EXPECT_EQ(m.depth.scanline(10)[20].l, 12345);
  }
}

} // namespace
} // namespace quadrel::test
