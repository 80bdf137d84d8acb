// UISlider: what input sequences do to the parameter and what the host
// sees, and where the slider draws its groove, trail and handle.
#include "quadrel/pbrwidgets/slider.h"

#include "widget_bench.h"

#include <cmath>
#include <gtest/gtest.h>

namespace quadrel::test {
namespace {

// A slider of 30 x 100 on the float "Level" (normalized 0.5 at its
// default) or the integer "Steps" (2..6, default 3: normalized 0.25).
// Sensitivity 1: ten pixels of drag are 0.1.
struct SliderCase {
  const char* what;
  int param;
  const char* steps;
  const char* calls;
  double value; // normalized afterwards
};

TEST(UISlider, InputSequencesAndTheGesturesTheHostSees) {
  const SliderCase cases[] = {
      {"click without moving", kLevel, "down 15,50; up", "b1 e1", 0.5},
      {"drag up raises", kLevel, "down 15,50; move 15,40; up", "b1 a1=0.600 e1", 0.6},
      {"drag down lowers", kLevel, "down 15,50; move 15,60; move 15,75; up",
       "b1 a1=0.400 a1=0.250 e1", 0.25},
      {"ctrl is ten times finer", kLevel, "down 15,50; move 15,40 ctrl; up", "b1 a1=0.510 e1",
       0.51},
      {"shift is ten times finer", kLevel, "down 15,50; move 15,60 shift; up", "b1 a1=0.490 e1",
       0.49},
      {"alt-click sets the default in a gesture of its own", kLevel, "host 1 0.8; down 15,50 alt; up",
       "b1 a1=0.500 e1 b1 e1", 0.5},
      {"double click too", kLevel, "host 1 0.1; down 15,50 double; move 15,40; up",
       "b1 a1=0.500 e1 b1 a1=0.600 e1", 0.6},
      {"alt during a drag asks for the default once", kLevel,
       "host 1 0.9; down 15,50; move 15,45 alt; move 15,40 alt; up", "b1 a1=0.500 e1", 0.5},
      // 1 is reached at y -10; further up and back to -20 is beyond the
      // mark and ignored; the step back to 0 moves by its own 20 pixels.
      {"past the top the value waits for the pointer", kLevel,
       "down 15,50; move 15,-10; move 15,-30; move 15,-20; move 15,0; up",
       "b1 a1=1.000 a1=0.800 e1", 0.8},
      {"past the bottom likewise", kLevel,
       "down 15,50; move 15,110; move 15,150; move 15,120; move 15,100; up",
       "b1 a1=0.000 a1=0.200 e1", 0.2},
      // 0.25 + 0.1 rounds back to 3 (0.25) but the 0.1 is kept; the next
      // 0.1 makes 0.45, which rounds to 4 (0.5).
      {"an integer slider steps once slow drags add up", kSteps,
       "down 15,50; move 15,40; move 15,30; up", "b2 a2=0.250 a2=0.500 e2", 0.5},
      {"the remainder is dropped with the drag", kSteps,
       "down 15,50; move 15,40; up; down 15,50; move 15,40; up", "b2 a2=0.250 e2 b2 a2=0.250 e2",
       0.25},
      {"an integer slider's default", kSteps, "host 2 1; down 15,50 alt; up",
       "b2 a2=0.250 e2 b2 e2", 0.25},
      {"the wheel is not used", kLevel, "wheel 15,50 1; wheel 15,50 -1", "", 0.5},
      {"a drag leaving the slider goes on", kLevel, "down 15,50; move 80,30; up",
       "b1 a1=0.700 e1", 0.7},
  };
  for (const SliderCase& c : cases) {
    SCOPED_TRACE(c.what);
    Bench bench;
    Parameter* p = bench.param(c.param);
    UISlider* slider =
        c.param == kSteps
            ? bench.add<UISlider>(box2i::rectangle(100, 40, 30, 100), static_cast<IntegerParameter*>(p))
            : bench.add<UISlider>(box2i::rectangle(100, 40, 30, 100), static_cast<FloatParameter*>(p));
    EXPECT_EQ(bench.run(slider, c.steps), c.calls);
    EXPECT_NEAR(bench.value(c.param), c.value, 1e-6);
    EXPECT_EQ(p->editCount(), 0);
  }
}

// Hover begins and ends the parameter's hover (what the global hint shows).
struct HoverLog : IParameterListener {
  void onParameterChanged(Parameter*) override {}
  void onBeginParameterEdit(Parameter*) override {}
  void onEndParameterEdit(Parameter*) override {}
  void onBeginParameterHover(Parameter*) override { log += "+"; }
  void onEndParameterHover(Parameter*) override { log += "-"; }
  std::string log;
};

TEST(UISlider, HoverAndThePressedHandle) {
  Bench bench;
  HoverLog hover;
  bench.param(kLevel)->addListener(&hover);
  auto* s = bench.add<UISlider>(box2i::rectangle(100, 40, 30, 100),
                                static_cast<FloatParameter*>(bench.param(kLevel)));
  bench.run(s, "move 15,50; move 60,50");
  EXPECT_EQ(hover.log, "+-");
  // Dragged, the handle sinks: 12 % lower after the animation settles.
  bench.run(s, "down 15,50");
  bench.settle();
  EXPECT_GT(s->pushedAmount, 0.99f);
  bench.run(s, "up");
  bench.settle();
  EXPECT_LT(s->pushedAmount, 0.01f);
  bench.param(kLevel)->removeListener(&hover);
}

// Rows of the element whose material is the handle's: the handle's extent.
std::pair<int, int> handleRows(Bench& bench, const UISlider& s) {
  const OwnedImage<RGBA>& m = *bench.root->materialMap.levels[0];
  const int x = s.position.min.x + s.width() / 2;
  int top = -1, bottom = -1;
  for (int y = s.position.min.y; y < s.position.max.y; ++y)
    if (m.scanline(y)[x] == s.handleMaterial) {
      if (top < 0)
        top = y - s.position.min.y;
      bottom = y - s.position.min.y + 1;
    }
  return {top, bottom};
}

// The geometry, from the sizes: W 30, H 100, groove 6 wide at x 12, handle
// 21 x 25 at rest. A value u is on row trunc(12.5 + 79 (1 - u) + 0.5 - 2).
TEST(UISlider, GrooveTrailAndHandleFollowTheValue) {
  struct Case {
    double value;
    float trailBase;
    bool dragged;
  } const cases[] = {{1.0, 0.0f, false}, {0.0, 0.0f, false}, {0.3, 0.0f, false},
                     {0.3, 0.6f, false}, {0.7, 0.0f, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.value << " base " << c.trailBase);
    Bench bench;
    auto* s = bench.add<UISlider>(box2i::rectangle(100, 40, 30, 100),
                                  static_cast<FloatParameter*>(bench.param(kLevel)));
    s->trailBase = c.trailBase;
    s->litTrailDiffuse = RGBA{250, 10, 10, 100};
    s->unlitTrailDiffuse = RGBA{10, 250, 10, 200};
    s->handleStyle = 1;
    bench.effect->setParameterFromHost(kLevel, float(c.value));
    if (c.dragged) {
      bench.run(s, "down 15,50");
      bench.host.clearCalls();
    }
    bench.frame();
    const OwnedImage<RGBA>& d = *bench.root->diffuseMap.levels[0];
    const OwnedImage<L16>& z = *bench.root->depthMap.levels[0];
    auto diffuseAt = [&](int x, int y) { return d.scanline(s->position.min.y + y)[s->position.min.x + x]; };
    auto depthAt = [&](int x, int y) { return z.scanline(s->position.min.y + y)[s->position.min.x + x].l; };

    const int h = c.dragged ? int((1 - 0.12f * s->pushedAmount) * 25 + 0.5f) : 25;
    const int top = int(std::lround((100 - h) * (1 - c.value)));
    EXPECT_EQ(handleRows(bench, *s), std::make_pair(top, top + h));
    // Handle style 1: a ridge, 50000 in the middle and near 20000 at the ends.
    EXPECT_NEAR(depthAt(15, top + h / 2), 50000, 2500);
    EXPECT_LT(depthAt(15, top), 24000);
    EXPECT_EQ(diffuseAt(5, top + 1), s->handleDiffuse); // 21 wide from round(4.5)
    EXPECT_EQ(diffuseAt(25, top + 1), s->handleDiffuse);
    EXPECT_EQ(diffuseAt(4, top + 1), bench.root->panelDiffuse);
    EXPECT_EQ(diffuseAt(26, top + 1), bench.root->panelDiffuse);

    // The groove, outside the handle: sunk, in the travel's colours.
    auto rowOf = [&](double u) { return int(h / 2.0 + (100 - h + 4) * (1 - u) + 0.5 - 2); };
    const int lo = std::min(rowOf(c.trailBase), rowOf(c.value));
    const int hi = std::max(rowOf(c.trailBase), rowOf(c.value));
    RGBA trail = c.value >= c.trailBase ? s->litTrailDiffuse : s->unlitTrailDiffuse;
    if (c.dragged)
      trail.a = trail.a < 170 ? uint8_t(trail.a * 3 / 2) : 255;
    for (int y = rowOf(1); y < rowOf(0); ++y) {
      if (y >= top && y < top + h)
        continue;
      SCOPED_TRACE(y);
      EXPECT_EQ(depthAt(12, y), s->trackDepth);
      EXPECT_EQ(depthAt(17, y), s->trackDepth);
      EXPECT_EQ(depthAt(11, y), bench.root->panelDepth);
      EXPECT_EQ(diffuseAt(14, y), y >= lo && y < hi ? trail : s->trackDiffuse);
    }
  }
}

} // namespace
} // namespace quadrel::test
