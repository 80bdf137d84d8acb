// UIKnob: what input sequences do to the parameter and what the host sees,
// and where the knob draws its LEDs, trail and body.
#include "quadrel/pbrwidgets/knob.h"

#include "widget_bench.h"

#include <cmath>
#include <gtest/gtest.h>

namespace quadrel::test {
namespace {

// Two knobs of 64 x 64: on the float "Level" (default 0.5 normalized) and
// on the integer "Steps" (2..6, default 3: normalized 0.25). A drag of 16
// pixels moves the exact drag position by 16 / 64 * 0.25 = 0.0625.
struct KnobCase {
  const char* what;
  int param; // kLevel or kSteps
  const char* steps;
  const char* calls;
  double value; // the parameter's normalized value afterwards
};

TEST(UIKnob, InputSequencesAndTheGesturesTheHostSees) {
  const KnobCase cases[] = {
      {"click without moving", kLevel, "down 32,32; up", "b1 e1", 0.5},
      {"drag up raises", kLevel, "down 32,32; move 32,16; up", "b1 a1=0.562 e1", 0.5625},
      {"drag down lowers", kLevel, "down 32,32; move 32,40; move 32,48; up",
       "b1 a1=0.469 a1=0.438 e1", 0.4375},
      {"right button drags too", kLevel, "down 32,32 right; move 32,16; up", "b1 a1=0.562 e1",
       0.5625},
      {"ctrl is ten times finer", kLevel, "down 32,32; move 32,48 ctrl; up", "b1 a1=0.494 e1",
       0.49375},
      {"shift is ten times finer", kLevel, "down 32,32; move 32,16 shift; up", "b1 a1=0.506 e1",
       0.50625},
      {"alt-click resets in a gesture of its own, then drags", kLevel,
       "host 1 1; down 32,32 alt; up", "b1 a1=0.500 e1 b1 e1", 0.5},
      {"alt-click at the default is still a full gesture", kLevel, "down 32,32 alt; up",
       "b1 a1=0.500 e1 b1 e1", 0.5},
      {"double click resets too", kLevel, "host 1 0.25; down 32,32 double; move 32,16; up",
       "b1 a1=0.500 e1 b1 a1=0.562 e1", 0.5625},
      {"alt drag sets the default once and keeps it", kLevel,
       "host 1 0.9; down 32,32; move 32,20 alt; move 32,10 alt; up", "b1 a1=0.500 e1", 0.5},
      {"a corner outside the disc is not the knob", kLevel, "down 1,1; move 1,-40; up", "", 0.5},
      {"the wheel does nothing", kLevel, "wheel 32,32 1; wheel 32,32 -1", "", 0.5},
      // 128 pixels down reach 0 at y 160; beyond that mark nothing moves,
      // and coming back over it counts only the travel above it (10 px),
      // however far the previous event was.
      {"drag past the bottom: hysteresis", kLevel,
       "down 32,32; move 32,160; move 32,200; move 32,170; move 32,150; up",
       "b1 a1=0.000 a1=0.039 e1", 0.0390625},
      {"drag past the top: hysteresis", kLevel,
       "down 32,32; move 32,-100; move 32,-150; move 32,-120; move 32,-90; up",
       "b1 a1=1.000 a1=0.961 e1", 0.9609375},
      {"a new drag forgets the marks", kLevel,
       "down 32,32; move 32,200; up; down 32,32; move 32,16; up", "b1 a1=0.000 e1 b1 a1=0.062 e1",
       0.0625},
      // The exact position accumulates: 0.3125 still rounds to 3, 0.375 to 4.
      {"an integer knob moves by whole steps", kSteps, "down 32,32; move 32,16; move 32,0; up",
       "b2 a2=0.250 a2=0.500 e2", 0.5},
      {"an integer knob resets to its default", kSteps, "host 2 1; down 32,32 double; up",
       "b2 a2=0.250 e2 b2 e2", 0.25},
  };
  for (const KnobCase& c : cases) {
    SCOPED_TRACE(c.what);
    Bench bench;
    UIKnob* knob = bench.add<UIKnob>(box2i::rectangle(64, 32, 64, 64), bench.param(c.param));
    EXPECT_EQ(bench.run(knob, c.steps), c.calls);
    EXPECT_NEAR(bench.value(c.param), c.value, 1e-6);
    EXPECT_EQ(bench.param(c.param)->editCount(), 0);
  }
}

// Hover tells the parameter (the global hint listens), drag hides the
// cursor, and the animation settles toward 1 while dragged and back to 0.
TEST(UIKnob, HoverDragCursorAndAnimation) {
  Bench bench;
  UIKnob* knob = bench.add<UIKnob>(box2i::rectangle(64, 32, 64, 64), bench.param(kLevel));
  EXPECT_EQ(bench.root->listener().getMouseCursor(), MouseCursor::pointer);
  bench.run(knob, "move 32,32");
  EXPECT_EQ(bench.root->listener().getMouseCursor(), MouseCursor::hand);
  bench.run(knob, "down 32,32");
  EXPECT_EQ(bench.root->listener().getMouseCursor(), MouseCursor::hidden);
  bench.settle();
  EXPECT_GT(knob->dragAnimationAmount(), 0.995f);
  // Settled: a tick changes nothing and marks nothing.
  bench.frame();
  bench.root->animate(1.0 / 60.0, 0.0);
  bench.root->recomputeDirtyAreas();
  EXPECT_TRUE(bench.root->dirtyWindowRectangle().empty());
  bench.run(knob, "up");
  bench.settle();
  EXPECT_LT(knob->dragAnimationAmount(), 0.005f);
}

// The first LED sits on the value's direction (style angles: 0 up,
// clockwise), the trail is lit from the base angle to the value and unlit
// beyond. Checked against plain trigonometry at a few values.
TEST(UIKnob, LEDAndTrailFollowTheValue) {
  struct Case {
    double value;
    float baseAngle;
  } const cases[] = {{0.5, -2.3561945f}, {0.0, -2.3561945f}, {1.0, -2.3561945f},
                     {0.25, 0.0f},       {0.8, 0.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    Bench bench;
    const box2i where = box2i::rectangle(64, 32, 96, 96);
    UIKnob* knob = bench.add<UIKnob>(where, bench.param(kLevel));
    knob->numLEDs = 1;
    knob->LEDRadiusMax = 0.2f;
    knob->trailBaseAngle = c.baseAngle;
    knob->hasAlternateTrail = true;
    bench.effect->setParameterFromHost(kLevel, float(c.value));
    bench.frame();
    const float cx = where.min.x + 47.5f, cy = where.min.y + 47.5f;
    const float R = 48.0f * 0.75f;
    const double angle = -2.3561945 + c.value * 2 * 2.3561945; // 0 up, clockwise
    auto at = [&](double a, float dist) {
      return vec2i(int(std::lround(cx + std::sin(a) * dist)), int(std::lround(cy - std::cos(a) * dist)));
    };
    const ImageRef<L16> depth = bench.root->depthMap.levels[0]->toRef();
    const ImageRef<RGBA> diffuse = bench.root->diffuseMap.levels[0]->toRef();
    // The LED's centre carries its full depth; the opposite side does not.
    const vec2i led = at(angle, 0.8f * R);
    EXPECT_NEAR(depth(led.x, led.y).l, 65000, 1500);
    const vec2i opposite = at(angle + 3.14159, 0.8f * R);
    EXPECT_LT(depth(opposite.x, opposite.y).l, 60000);
    // On the trail ring: lit between base and value, unlit elsewhere.
    const float ring = (0.85f + 0.97f) / 2 * 48.0f;
    const double lo = std::min<double>(angle, c.baseAngle), hi = std::max<double>(angle, c.baseAngle);
    const RGBA lit = angle < c.baseAngle ? knob->litTrailDiffuseAlt : knob->litTrailDiffuse;
    for (double a = -2.2; a < 2.2; a += 0.1) {
      if (std::fabs(a - lo) < 0.1 || std::fabs(a - hi) < 0.1)
        continue; // the anti-aliased ends
      const vec2i p = at(a, ring);
      const RGBA expected = (a > lo && a < hi) ? lit : knob->unlitTrailDiffuse;
      EXPECT_EQ(diffuse(p.x, p.y), expected) << "angle " << a;
    }
  }
}

// Styles 1 to 3 sink from 65535 to 45000 while dragged; the dish of style
// 0 does not move. The body glows (emission) while hovered.
TEST(UIKnob, BodyDepthAndEmissionFollowTheState) {
  struct Case {
    int style;
    uint16_t rest, dragged;
  } const cases[] = {{0, 38400, 38400}, {1, 65535, 45000}, {2, 65535, 45000}, {3, 65535, 45000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.style);
    Bench bench;
    const box2i where = box2i::rectangle(64, 32, 64, 64);
    UIKnob* knob = bench.add<UIKnob>(where, bench.param(kLevel));
    knob->style = c.style;
    knob->numLEDs = 0;
    knob->emissiveHovered = 77;
    // A pixel next to the centre: the exact centre of a 64-pixel knob lies
    // between pixels.
    const vec2i centre = where.min + vec2i(32, 32);
    auto depthAt = [&] { return bench.root->depthMap.levels[0]->scanline(centre.y)[centre.x].l; };
    auto emissionAt = [&] { return bench.root->diffuseMap.levels[0]->scanline(centre.y)[centre.x].a; };
    bench.frame();
    EXPECT_NEAR(depthAt(), c.rest, 150);
    EXPECT_EQ(emissionAt(), 0);
    bench.run(knob, "move 32,32");
    bench.frame();
    EXPECT_EQ(emissionAt(), 77);
    bench.run(knob, "down 32,32");
    bench.settle();
    bench.frame();
    EXPECT_NEAR(depthAt(), c.dragged, 150);
    EXPECT_EQ(emissionAt(), 0) << "emissiveDragged";
  }
}

} // namespace
} // namespace quadrel::test
