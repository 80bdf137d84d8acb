// UICondSwitch: input sequences on a switch whose section may be off, and
// its disabled colours.
#include "vantor/gui/condswitch.h"

#include "../../quadrel/pbrwidgets/widget_bench.h"

#include <gtest/gtest.h>

namespace quadrel::test {
namespace {

// A 32 x 16 switch on "Switch" (off) with the condition "Section" = 1
// ("Section" is off at first).
struct CondSwitchCase {
  const char* what;
  bool condition, sectionOnUse, blockClicks;
  const char* steps;
  const char* calls;
  // value and section are the expected normalized values of "Switch" and "Section" after the
  // steps, compared exactly because each one ends at 0 or 1; in calls, "b4 a4=1.000 e4" reads as
  // begin, set to 1.000 and end on parameter 4 ("Switch"), and index 0 is "Section".
  double value, section;
};

// Each case builds its own bench, so values set by the host or by a gesture in one case never
// carry into the next.
TEST(UICondSwitch, InputSequencesAndTheGesturesTheHostSees) {
  const CondSwitchCase cases[] = {
      {"enabled: toggles", true, false, false, "host 0 1; down 5,5; up", "b4 a4=1.000 e4", 1, 1},
      {"disabled: still toggles, the section stays off", true, false, false, "down 5,5; up",
       "b4 a4=1.000 e4", 1, 0},
      {"disabled, enable on use: the toggle, then the section in its own gesture", true, true,
       false, "down 5,5; up", "b4 a4=1.000 e4 b0 a0=1.000 e0", 1, 1},
      {"alt-click while disabled, enable on use", true, true, false, "host 4 1; down 5,5 alt; up",
       "b4 a4=0.000 e4 b0 a0=1.000 e0", 0, 1},
      {"blocked while disabled: nothing", true, true, true, "down 5,5; up; down 5,5 double; up",
       "", 0, 0},
      {"blocked, enabled by the host: toggles", true, false, true, "host 0 1; down 5,5; up",
       "b4 a4=1.000 e4", 1, 1},
      {"blocked without any condition: nothing", false, true, true, "down 5,5; up", "", 0, 0},
      {"the wheel does nothing", true, true, false, "wheel 5,5 -1", "", 0, 0},
  };
  for (const CondSwitchCase& c : cases) {
    SCOPED_TRACE(c.what);
    Bench bench;
    auto* sw = bench.add<UICondSwitch>(box2i::rectangle(40, 40, 32, 16), bench.param(kSwitch));
    // Without a condition the switch is never enabled, so with blocked clicks the case expects an
    // empty log and both values left at 0.
    if (c.condition)
      sw->addCondition(bench.param(kSection), 1);
    sw->enableSectionOnUse = c.sectionOnUse;
    if (c.blockClicks)
      sw->blockClicksUnlessEnabled();
    // run returns the host's log for the whole sequence; an empty string means no begin, set or
    // end reached the host.
    EXPECT_EQ(bench.run(sw, c.steps), c.calls);
    EXPECT_EQ(bench.value(kSwitch), c.value);
    EXPECT_EQ(bench.value(kSection), c.section);
  }
}

// The condition parameter turning off shows the disabled colours at the
// next frame; turning on again the switch's own.
TEST(UICondSwitch, DisabledColoursFollowTheCondition) {
  Bench bench;
  const box2i where = box2i::rectangle(40, 40, 32, 16);
  auto* sw = bench.add<UICondSwitch>(where, bench.param(kSwitch));
  sw->addCondition(bench.param(kSection), 1);
  // The switch is off, so diffuseDisabledOff is the colour expected while "Section" is off.
  sw->diffuseDisabledOff = RGBA{90, 91, 92, 0};
  // The middle of the 32 x 16 switch, away from its edges.
  const vec2i inside = where.min + vec2i(16, 8);
  auto colour = [&] { return bench.root->diffuseMap.levels[0]->scanline(inside.y)[inside.x]; };
  bench.frame();
  EXPECT_EQ(colour(), (RGBA{90, 91, 92, 0}));
  // The host's change shows only after the next frame, when the switch draws with diffuseOff
  // again.
  bench.effect->setParameterFromHost(kSection, 1.0f);
  bench.frame();
  EXPECT_EQ(colour(), (RGBA{230, 80, 43, 0}));
  bench.effect->setParameterFromHost(kSection, 0.0f);
  bench.frame();
  EXPECT_EQ(colour(), (RGBA{90, 91, 92, 0}));
  // Drawing disabled leaves the diffuseOff field unchanged; the disabled colour is used only for
  // the pixels.
  EXPECT_EQ(sw->diffuseOff, (RGBA{230, 80, 43, 0}));
}

} // namespace
} // namespace quadrel::test
