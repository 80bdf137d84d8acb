// UICondKnob: input sequences on a knob whose section may be off, with and
// without enabling the section on use or blocking clicks; and its disabled
// look.
#include "vantor/gui/condknob.h"

#include "../../quadrel/pbrwidgets/widget_bench.h"

#include <cmath>
#include <gtest/gtest.h>

namespace quadrel::test {
namespace {

// A 64 x 64 knob on "Level" (0.5) whose conditions are "Section" = 1 (off
// at first) and, for two conditions, also "Power" = 2 (1 at first).
struct CondKnobCase {
  const char* what;
  int conditions; // 0, 1 or 2
  bool sectionOnUse;
  bool blockClicks;
  const char* steps;
  const char* calls;
  double level, section, power;
};

TEST(UICondKnob, InputSequencesAndTheGesturesTheHostSees) {
  const CondKnobCase cases[] = {
      {"enabled: turns like a knob", 1, false, false, "host 0 1; down 32,32; move 32,16; up",
       "b1 a1=0.562 e1", 0.5625, 1, 0.5},
      {"disabled: still turns, the section stays off", 1, false, false,
       "down 32,32; move 32,16; up", "b1 a1=0.562 e1", 0.5625, 0, 0.5},
      {"disabled, enable on use: the section first, in its own gesture", 1, true, false,
       "down 32,32; move 32,16; up", "b0 a0=1.000 e0 b1 a1=0.562 e1", 0.5625, 1, 0.5},
      {"enable on use with the section on: nothing more", 1, true, false,
       "host 0 1; down 32,32; move 32,16; up", "b1 a1=0.562 e1", 0.5625, 1, 0.5},
      {"alt-click while disabled: reset, section, then the drag", 1, true, false,
       "host 1 0.9; down 32,32 alt; up", "b1 a1=0.500 e1 b0 a0=1.000 e0 b1 e1", 0.5, 1, 0.5},
      {"double click while disabled", 1, true, false, "host 1 0.9; down 32,32 double; up",
       "b1 a1=0.500 e1 b0 a0=1.000 e0 b1 e1", 0.5, 1, 0.5},
      {"two conditions are both switched on, in slot order", 2, true, false, "down 32,32; up",
       "b0 a0=1.000 e0 b5 a5=1.000 e5 b1 e1", 0.5, 1, 1},
      {"blocked while disabled: the click reaches nothing", 1, true, true,
       "down 32,32; move 32,16; up", "", 0.5, 0, 0.5},
      {"blocked but enabled: turns", 1, false, true, "host 0 1; down 32,32; move 32,16; up",
       "b1 a1=0.562 e1", 0.5625, 1, 0.5},
      {"the section turned on by the host unblocks", 2, false, true,
       "host 0 1; host 5 1; down 32,32; move 32,0; up", "b1 a1=0.625 e1", 0.625, 1, 1},
      {"no condition at all counts as disabled", 0, true, true, "down 32,32; move 32,16; up", "",
       0.5, 0, 0.5},
      {"the wheel does nothing", 1, true, false, "wheel 32,32 1", "", 0.5, 0, 0.5},
      {"drag past the end while disabled", 1, true, false, "down 32,32; move 32,-200; up",
       "b0 a0=1.000 e0 b1 a1=1.000 e1", 1.0, 1, 0.5},
  };
  for (const CondKnobCase& c : cases) {
    SCOPED_TRACE(c.what);
    Bench bench;
    auto* knob = bench.add<UICondKnob>(box2i::rectangle(64, 32, 64, 64), bench.param(kLevel));
    if (c.conditions >= 1)
      knob->addCondition(bench.param(kSection), 1);
    if (c.conditions >= 2)
      knob->addCondition(bench.param(kPower), 2);
    knob->enableSectionOnUse = c.sectionOnUse;
    if (c.blockClicks)
      knob->blockClicksUnlessEnabled();
    EXPECT_EQ(bench.run(knob, c.steps), c.calls);
    EXPECT_NEAR(bench.value(kLevel), c.level, 1e-6);
    EXPECT_EQ(bench.value(kSection), c.section);
    EXPECT_EQ(bench.value(kPower), c.power);
    EXPECT_EQ(knob->isEnabled(), c.conditions > 0 && c.section == 1 && (c.conditions < 2 || c.power == 1));
  }
}

// The lit trail and the body in the enabled and the disabled look; the
// style fields are the same after drawing as before.
TEST(UICondKnob, DisabledLookIsDrawnAndTheStyleRestored) {
  struct Case {
    const char* what;
    bool sectionOn, legacy;
    RGBA trail, body;
  } const cases[] = {
      {"enabled", true, true, RGBA{230, 80, 43, 192}, RGBA{233, 235, 236, 0}},
      {"disabled, legacy greys", false, true, RGBA{88, 88, 88, 192}, RGBA{209, 211, 212, 0}},
      {"disabled, own colours", false, false, RGBA{10, 20, 30, 40}, RGBA{50, 60, 70, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bench bench;
    const box2i where = box2i::rectangle(64, 32, 96, 96);
    auto* knob = bench.add<UICondKnob>(where, bench.param(kLevel));
    knob->addCondition(bench.param(kSection), 1);
    knob->legacy = c.legacy;
    knob->litTrailDiffuseDisabled = RGBA{10, 20, 30, 40};
    knob->knobDiffuseDisabled = RGBA{50, 60, 70, 0};
    knob->trailDisabled = RGBA{255, 0, 255, 255}; // not drawn
    knob->numLEDs = 0;
    knob->emissiveHovered = 0;
    bench.frame();
    // The host switches the section; the next frame shows it.
    if (c.sectionOn)
      bench.effect->setParameterFromHost(kSection, 1.0f);
    bench.frame();
    const ImageRef<RGBA> diffuse = bench.root->diffuseMap.levels[0]->toRef();
    const float cx = where.min.x + 47.5f, cy = where.min.y + 47.5f;
    const float ring = (0.85f + 0.97f) / 2 * 48.0f;
    // Lit from the minimum (-3 pi / 4) to the value (0): sample at -pi / 4.
    const int tx = int(std::lround(cx + std::sin(-0.785) * ring));
    const int ty = int(std::lround(cy - std::cos(-0.785) * ring));
    EXPECT_EQ(diffuse(tx, ty), c.trail);
    EXPECT_EQ(diffuse(int(cx), int(cy) + 10), c.body);
    EXPECT_EQ(knob->litTrailDiffuse, (RGBA{230, 80, 43, 192}));
    EXPECT_EQ(knob->knobDiffuse, (RGBA{233, 235, 236, 0}));
  }
}

} // namespace
} // namespace quadrel::test
