// The parameter-bound widgets of the toolkit listen to their parameter
// while they live (a host change marks them dirty) and stop when the
// editor root that holds them is destroyed: moving, editing and hovering
// the parameters afterwards reaches no freed widget (the address
// sanitizer build would report it; a plain build fails on the destroyed
// object's pure virtual listener operations).
#include "vantor/gui/dropdown.h"
#include "vantor/gui/radiobuttonset.h"

#include "../../quadrel/flatwidgets/picture_model.h"
#include "../../quadrel/pbrwidgets/widget_bench.h"
#include "../../quadrel/pbrwidgets/test_font.h"
#include "quadrel/flatwidgets/filmstrip.h"
#include "quadrel/flatwidgets/imageswitch.h"
#include "quadrel/pbrwidgets/paramhint.h"
#include "quadrel/pbrwidgets/slider.h"

#include <functional>
#include <gtest/gtest.h>

namespace vantor {
namespace {

using namespace quadrel;
using namespace quadrel::test;

TEST(ParameterBoundWidgets, ListenWhileTheyLiveAndLeaveWithTheRoot) {
  const OwnedImage<RGBA> strip = makeStrip(4, 16, 16), picture = solid(8, 8, RGBA{1, 2, 3, 255});
  struct Case {
    const char* what;
    int param;
    std::function<UIElement*(Bench&, box2i)> make;
  } const cases[] = {
      {"slider, float", kLevel,
       [](Bench& b, box2i p) { return b.add<UISlider>(p, static_cast<FloatParameter*>(b.param(kLevel))); }},
      {"slider, integer", kSteps,
       [](Bench& b, box2i p) { return b.add<UISlider>(p, static_cast<IntegerParameter*>(b.param(kSteps))); }},
      {"parameter hint", kLevel, [](Bench& b, box2i p) { return b.add<UIParamHint>(p, b.param(kLevel), &lato()); }},
      {"radio button set", kPower,
       [](Bench& b, box2i p) { return b.add<UIRadioButtonSet>(p, static_cast<IntegerParameter*>(b.param(kPower))); }},
      {"image switch", kSwitch,
       [&](Bench& b, box2i p) {
         return b.add<UIImageSwitch>(p, static_cast<BoolParameter*>(b.param(kSwitch)), &picture, &picture);
       }},
      {"filmstrip slider", kFreq,
       [&](Bench& b, box2i p) {
         return b.add<UIFilmstripSlider>(p, static_cast<FloatParameter*>(b.param(kFreq)), &strip, 4);
       }},
      {"filmstrip knob, float", kLevel,
       [&](Bench& b, box2i p) {
         return b.add<UIFilmstripKnob>(p, static_cast<FloatParameter*>(b.param(kLevel)), &strip, 4);
       }},
      {"filmstrip knob, integer", kSteps,
       [&](Bench& b, box2i p) {
         return b.add<UIFilmstripKnob>(p, static_cast<IntegerParameter*>(b.param(kSteps)), &strip, 4);
       }},
      {"dropdown", kMode,
       [](Bench& b, box2i p) { return b.add<UIDropdown>(p, static_cast<IntegerParameter*>(b.param(kMode)), &lato()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bench bench;
    UIElement* w = c.make(bench, box2i::rectangle(20, 20, 48, 48));
    bench.settle(5);
    bench.frame();
    // A host change redraws them; an edit raises the hint.
    bench.effect->setParameterFromHost(c.param, 0.9f);
    bench.param(c.param)->beginParamEdit();
    bench.root->listener().onAnimate(1.0 / 60, 0); // hands the host change over
    bench.param(c.param)->endParamEdit();
    bench.root->recomputeDirtyAreas();
    const box2i dirty = bench.root->dirtyWindowRectangle();
    EXPECT_FALSE(dirty.intersection(w->position).empty());

    bench.destroyRoot();
    Parameter* p = bench.param(c.param);
    bench.effect->setParameterFromHost(c.param, 0.1f);
    p->beginParamEdit();
    bench.effect->setParameterFromHost(c.param, 0.3f);
    p->endParamEdit();
    p->beginParamHover();
    p->endParamHover();
    EXPECT_EQ(p->editCount(), 0);
  }
}

} // namespace
} // namespace vantor
