// UIPushRadio: input sequences on radios of five, three and two buttons,
// with a section switch; the light and the press it draws.
#include "vantor/gui/pushradio.h"

#include "../../quadrel/pbrwidgets/widget_bench.h"

#include <gtest/gtest.h>

namespace quadrel::test {
namespace {

// A 100 x 20 radio; button i spans x 20i+2 .. 20i+17 and y 2 .. 17, with
// gaps between the buttons.
std::vector<box2i> buttons(int n) {
  std::vector<box2i> b;
  for (int i = 0; i < n; ++i)
    b.push_back(box2i(20 * i + 2, 2, 20 * i + 18, 18));
  return b;
}

struct RadioCase {
  const char* what;
  int param; // kSteps (2..6, default 3: five buttons), kMode (three), kSwitch (bool: two)
  bool withSection, sectionOnUse, placed;
  const char* steps;
  const char* calls;
  double value, section;
};

TEST(UIPushRadio, InputSequencesAndTheGesturesTheHostSees) {
  const RadioCase cases[] = {
      {"five: a click selects its button", kSteps, true, true, true, "host 0 1; down 65,10; up",
       "b2 a2=0.750 e2", 0.75, 1},
      {"five: the selected button again is still a gesture", kSteps, true, true, true,
       "host 0 1; down 25,10; up", "b2 a2=0.250 e2", 0.25, 1},
      {"five: between buttons nothing", kSteps, true, true, true, "down 19,10; up; down 50,1; up",
       "", 0.25, 0},
      {"five: alt-click on any button sets the default", kSteps, true, true, true,
       "host 0 1; host 2 1; down 85,10 alt; up", "b2 a2=0.250 e2", 0.25, 1},
      {"five: section off, enable on use: the section first, in its own gesture", kSteps, true,
       true, true, "down 5,10; up", "b0 a0=1.000 e0 b2 a2=0.000 e2", 0.0, 1},
      {"five: section off, not enabled on use: the section stays off", kSteps, true, false, true,
       "down 5,10; up", "b2 a2=0.000 e2", 0.0, 0},
      {"five: dragging after the click changes nothing", kSteps, false, false, true,
       "down 5,10; move 85,10; up", "b2 a2=0.000 e2", 0.0, 0},
      {"five: the wheel does nothing", kSteps, false, false, true, "wheel 45,10 1", "", 0.25, 0},
      {"five: no rectangles yet, no clicks", kSteps, false, false, false, "down 45,10; up", "",
       0.25, 0},
      {"three: an enum selects like an integer", kMode, false, false, true, "down 45,10; up",
       "b3 a3=1.000 e3", 1.0, 0},
      {"two: a click on either button toggles", kSwitch, false, false, true,
       "down 5,10; up; down 5,10; up; down 25,10; up",
       "b4 a4=1.000 e4 b4 a4=0.000 e4 b4 a4=1.000 e4", 1.0, 0},
      {"two: alt-click sets the default", kSwitch, false, false, true,
       "host 4 1; down 25,10 alt; up", "b4 a4=0.000 e4", 0.0, 0},
      {"two: a click beside the buttons is not a toggle", kSwitch, false, false, true,
       "down 60,10; up", "", 0.0, 0},
  };
  for (const RadioCase& c : cases) {
    SCOPED_TRACE(c.what);
    Bench bench;
    auto* section = c.withSection ? static_cast<BoolParameter*>(bench.param(kSection)) : nullptr;
    auto* radio = bench.add<UIPushRadio>(box2i::rectangle(20, 100, 100, 20), bench.param(c.param), section);
    radio->enableSectionOnUse = c.sectionOnUse;
    if (c.placed) {
      const auto b = buttons(radio->numButtons());
      radio->setButtonsPositions(b);
    }
    EXPECT_EQ(bench.run(radio, c.steps), c.calls);
    EXPECT_NEAR(bench.value(c.param), c.value, 1e-9);
    EXPECT_EQ(bench.value(kSection), c.section);
  }
}

// The selected button sinks by pressDepth (saturating at 0: a shallow
// background must not wrap around to the top) and glows; the hovered one
// glows when the section is on or a click would switch it on.
TEST(UIPushRadio, PressAndLightOfTheButtons) {
  struct Case {
    const char* what;
    bool sectionOn, sectionOnUse;
    uint8_t sectionOffEmissive;
    uint16_t panelDepth;
    uint16_t selectedDepth;
    uint8_t selectedLight, hoveredLight;
  } const cases[] = {
      {"section on", true, false, 0, 30000, 10000, 180, 80},
      {"a shallow background saturates at 0", true, false, 0, 10000, 0, 180, 80},
      {"section off: no light at all", false, false, 0, 30000, 10000, 0, 0},
      {"section off: its own light, no hover", false, false, 50, 30000, 10000, 50, 0},
      {"section off, enable on use: hover shows", false, true, 0, 30000, 10000, 0, 80},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bench bench;
    bench.root->panelDepth = c.panelDepth;
    auto* section = static_cast<BoolParameter*>(bench.param(kSection));
    const box2i where = box2i::rectangle(20, 100, 100, 20);
    auto* radio = bench.add<UIPushRadio>(where, bench.param(kSteps), section);
    radio->hoverEmissive = 80;
    radio->selectedEmissive = 180;
    radio->selectedEmissiveSectionOff = c.sectionOffEmissive;
    radio->pressDepth = -20000;
    radio->animRate = 1e4; // one tick reaches the target
    radio->enableSectionOnUse = c.sectionOnUse;
    const auto b = buttons(5);
    radio->setButtonsPositions(b);
    bench.effect->setParameterFromHost(kSection, c.sectionOn ? 1.0f : 0.0f);
    bench.run(radio, "move 85,10"); // hover the last button; "Steps" 3 selects button 1
    EXPECT_EQ(radio->hoveredButton(), 4);
    bench.settle(2);
    bench.frame();
    auto depthAt = [&](int x, int y) {
      return bench.root->depthMap.levels[0]->scanline(where.min.y + y)[where.min.x + x].l;
    };
    auto lightAt = [&](int x, int y) {
      return bench.root->diffuseMap.levels[0]->scanline(where.min.y + y)[where.min.x + x].a;
    };
    EXPECT_EQ(depthAt(30, 10), c.selectedDepth);
    EXPECT_EQ(lightAt(30, 10), c.selectedLight);
    EXPECT_EQ(lightAt(90, 10), c.hoveredLight);
    EXPECT_EQ(depthAt(90, 10), c.panelDepth);
    EXPECT_EQ(depthAt(19, 10), c.panelDepth) << "between buttons";
    EXPECT_EQ(lightAt(50, 10), 0) << "neither selected nor hovered";
    // The pointer leaves: the hover light goes out.
    bench.run(radio, "leave");
    bench.frame();
    EXPECT_EQ(lightAt(90, 10), 0);
  }
}

} // namespace
} // namespace quadrel::test
