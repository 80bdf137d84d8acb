// UIRadioButtonSet: clicks on its rows and the gestures they make, the
// highlight of the current value and the glow of the hovered row.
#include "vantor/gui/radiobuttonset.h"

#include "../../quadrel/pbrwidgets/widget_bench.h"

#include <gtest/gtest.h>

namespace vantor {
namespace {

using namespace quadrel;
using namespace quadrel::test;

// On "Power" (0..2 at 1: rows of 20 in 20 x 62, two pixels below the last
// row) and on "Steps" (2..6 at 3: rows of 20 in 20 x 100).
TEST(UIRadioButtonSet, ClicksAndTheGesturesTheHostSees) {
  struct Case {
    const char* what;
    int param;
    const char* steps;
    const char* calls;
    int value;
  } const cases[] = {
      {"the top row is the minimum", kPower, "down 10,5; up", "b5 a5=0.000 e5", 0},
      {"the bottom row the maximum", kPower, "down 10,59; up", "b5 a5=1.000 e5", 2},
      {"the current row is set again", kPower, "down 10,30; up", "b5 a5=0.500 e5", 1},
      {"below the last whole row is not taken", kPower, "down 10,61; up", "", 1},
      {"any button", kPower, "down 3,45 right; up", "b5 a5=1.000 e5", 2},
      {"moving while pressed changes nothing more", kPower, "down 10,5; move 10,50; up", "b5 a5=0.000 e5", 0},
      {"two clicks, two gestures", kPower, "down 10,5; up; down 10,45; up", "b5 a5=0.000 e5 b5 a5=1.000 e5", 2},
      {"the wheel is not used", kPower, "wheel 10,10 1", "", 1},
      {"a minimum above 0", kSteps, "down 10,65; up", "b2 a2=0.750 e2", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bench bench;
    auto* p = static_cast<IntegerParameter*>(bench.param(c.param));
    auto* set = bench.add<UIRadioButtonSet>(box2i::rectangle(50, 20, 20, c.param == kPower ? 62 : 100), p);
    EXPECT_EQ(bench.run(set, c.steps), c.calls);
    EXPECT_EQ(p->readValue(), c.value);
    EXPECT_EQ(p->editCount(), 0);
  }
}

// "Steps" at 4: the third row's dot glows (emission 225 + 20 once the
// highlight has settled), the others keep 20; the row under the pointer
// glows faintly unless it is the chosen one.
TEST(UIRadioButtonSet, HighlightAndHover) {
  Bench bench;
  auto* p = static_cast<IntegerParameter*>(bench.param(kSteps));
  const box2i where = box2i::rectangle(50, 20, 40, 100);
  auto* set = bench.add<UIRadioButtonSet>(where, p);
  set->radius = 6;
  bench.effect->setParameterFromHost(kSteps, 0.5f); // 4
  bench.settle();
  bench.run(set, "move 30,30"); // over row 1
  bench.frame();
  const OwnedImage<RGBA>& d = *bench.root->diffuseMap.levels[0];
  const OwnedImage<L16>& z = *bench.root->depthMap.levels[0];
  const OwnedImage<RGBA>& m = *bench.root->materialMap.levels[0];
  const int bx = where.min.x + int(0.85f * 10); // 8.5 from the left edge
  for (int k = 0; k < 5; ++k) {
    SCOPED_TRACE(k);
    const int cy = where.min.y + k * 20 + 10;
    const RGBA dot = d.scanline(cy - 1)[bx];
    EXPECT_NEAR(dot.a, k == 2 ? 245 : 20, 1);
    EXPECT_EQ(dot.r, 200);
    EXPECT_EQ(dot.b, 255);
    EXPECT_EQ(d.scanline(cy)[where.min.x + 35].a, k == 1 ? 30 : 0); // row glow
    // The dish: 40000 at half strength over the panel's 30000 at the centre.
    EXPECT_NEAR(z.scanline(cy)[bx].l, 35000, 60);
    EXPECT_EQ(m.scanline(cy)[where.min.x + 35], bench.root->panelMaterial);
    EXPECT_EQ(m.scanline(cy)[bx], (RGBA{0, 40, 40, 255})); // the button's material
    EXPECT_EQ(m.scanline(cy)[bx + 7], bench.root->panelMaterial);
  }
  // Over the chosen row there is no glow.
  bench.run(set, "move 30,50");
  bench.frame();
  EXPECT_EQ(d.scanline(where.min.y + 50)[where.min.x + 35].a, 0);
}

} // namespace
} // namespace vantor
