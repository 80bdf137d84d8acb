// The input widgets of the editor driven like the window drives them, one
// table of input sequences per widget against the gestures and values the
// host receives.
#include "widget_rig.h"

#include "vantor/gui/clickablevalue.h"
#include "vantor/gui/globalhint.h"
#include "vantor/gui/rawslider.h"
#include "vantor/gui/xycontroller.h"

#include <gtest/gtest.h>

namespace vantor::test {
namespace {

using quadrel::BoolParameter;
using quadrel::box2i;
using quadrel::FloatParameter;

// One case type serves both the XY and the slider tables; sectionOn means different things in
// each, as the loops show.
struct Case {
  const char* name;
  const char* script;
  const char* calls;
  bool sectionOn = false;
  bool option = false; // XY: singleAxisDrag; slider: horizontal
};

// A 100 x 100 pad (margin 4: values over 4..95) on Time (X, log, default
// 0.5) and Fdbk (Y, default 0.8), with the Delay section.
TEST(XYController, InputSequences) {
  // Pad coordinates are relative to its box. X is (x - 4) / 91 and Y is 1 - (y - 4) / 91: a click
  // at 50,50 gives X 46 / 91 = 0.5055 and Y 0.4945, and a move to 60,40 gives X 0.6154 and Y
  // 0.6044. Each change logs Y (a2) before X (a1). With shift, 10 pixels right and down move X by
  // 10 / 100 * 0.2 = 0.02 and Y by 0.01.
  const Case cases[] = {
      {"corner (m, m) is X 0 and Y 1; the off section is switched on first", "c 4 4; u",
       "b0 a0=1 e0 b1 b2 a2=1 a1=0 e1 e2"},
      {"a click outside the area clamps", "c 0 99; u", "b0 a0=1 e0 b1 b2 a2=0 a1=0 e1 e2"},
      {"section already on: no gesture of its own", "c 4 4; u", "b1 b2 a2=1 a1=0 e1 e2", true},
      {"alt-click sets both defaults", "c 50 50 alt; u", "b1 b2 a2=0.8 a1=0.5 e1 e2", true},
      {"a double click is a click", "c 4 4 double; u", "b1 b2 a2=1 a1=0 e1 e2", true},
      {"drag follows the pointer, past the ends clamped", "c 50 50; m 60 40; m 150 -50; u",
       "b1 b2 a2=0.4945 a1=0.5055 a2=0.6044 a1=0.6154 a2=1 a1=1 e1 e2", true},
      {"shift drags finely: X 0.2 and Y 0.1 of the pad per pad length",
       "c 50 50; m 60 60 shift; u", "b1 b2 a2=0.4945 a1=0.5055 a2=0.4845 a1=0.5255 e1 e2", true},
      {"alt while dragging changes nothing", "c 50 50; m 70 30 alt; u",
       "b1 b2 a2=0.4945 a1=0.5055 e1 e2", true},
      {"right button without single-axis drag is a left drag", "c 50 50 right; m 70 30 right; u",
       "b1 b2 a2=0.4945 a1=0.5055 a2=0.7143 a1=0.7253 e1 e2", true},
      {"single-axis: a right drag moves Y only", "c 50 50 right; m 70 30 right; u",
       "b1 b2 a2=0.4945 a2=0.7143 e1 e2", true, true},
      {"single-axis: a ctrl right drag moves X only", "c 50 50 right ctrl; m 70 30 right ctrl; u",
       "b1 b2 a1=0.5055 a1=0.7253 e1 e2", true, true},
      {"the wheel does nothing", "m 50 50; w 1; w -1", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    // This box takes min and max corners, which makes a 100 x 100 pad on Time (1), Fdbk (2) and
    // the Delay section (0).
    auto* pad = rig.add<UIXYController>(box2i(100, 100, 200, 200), rig.param<FloatParameter>(1),
                                        rig.param<FloatParameter>(2),
                                        rig.param<BoolParameter>(0));
    pad->singleAxisDrag = c.option;
    // Setting the section from the host is not a gesture, so it adds nothing to the log.
    if (c.sectionOn)
      rig.param(0)->setFromHost(1.0);
    rig.run(pad, c.script);
    EXPECT_EQ(rig.calls(), c.calls);
    // After the release no widget is still recorded as the one being dragged.
    EXPECT_EQ(rig.root->uiContext->dragged, nullptr);
  }
}

// A vertical 20 x 120 slider on Wet (default 0.5): cross size 20, ends 6
// pixels in, so the value runs from y 114 (0) to y 6 (1) and the handle
// rests at y 60; a grab within 12 pixels.
TEST(RawSlider, InputSequences) {
  // Clicks map 6..114 onto 1..0, so y 33 gives (114 - 33) / 108 = 0.75, while a drag moves by 120
  // pixels per full range: 12 pixels down from the handle give 0.5 - 0.1 = 0.4, and ctrl or shift
  // give 0.01, hence 0.49. Horizontally, x 87 gives 0.75 and 12 pixels right add 0.1, giving 0.85.
  const Case cases[] = {
      {"a click near the handle grabs it", "c 10 62; u", "b3 e3", true},
      {"a click farther away sets the clicked value", "c 10 33; u", "b3 a3=0.75 e3", true},
      {"the bottom end is 0", "c 10 114; u", "b3 a3=0 e3", true},
      {"alt-click sets the default", "c 10 114 alt; u", "b3 a3=0.5 e3", true},
      {"a double click sets the default", "c 10 114 double; u", "b3 a3=0.5 e3", true},
      {"a drag moves by its length", "c 10 60; m 10 72; u", "b3 a3=0.4 e3", true},
      {"ctrl drags at a tenth", "c 10 60; m 10 72 ctrl; u", "b3 a3=0.49 e3", true},
      {"shift drags at a tenth", "c 10 60; m 10 72 shift; u", "b3 a3=0.49 e3", true},
      {"past 0 the value waits until the pointer is back",
       "c 10 60; m 10 130; m 10 140; m 10 135; m 10 124; u", "b3 a3=0 a3=0.0917 e3", true},
      {"past 1 likewise", "c 10 60; m 10 -20; m 10 -30; m 10 -10; u", "b3 a3=1 a3=0.8333 e3",
       true},
      {"alt while dragging sets the default", "c 10 114; m 10 100 alt; u", "b3 a3=0 a3=0.5 e3",
       true},
      {"the wheel does nothing", "m 10 60; w 3", "", true},
      {"an off section is switched on first", "c 10 114; u", "b0 a0=1 e0 b3 a3=0 e3"},
      {"horizontal: right is up", "c 87 10; m 99 10; u", "b3 a3=0.75 a3=0.85 e3", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    // The editor's sliders have no section; the section case gives one.
    auto* slider = rig.add<UIRawSlider>(c.option ? box2i(200, 100, 320, 120)
                                                 : box2i(200, 100, 220, 220),
                                        rig.param(3),
                                        c.sectionOn ? nullptr : rig.param<BoolParameter>(0));
    // option selects the 120 x 20 box and a horizontal slider.
    slider->vertical = !c.option;
    rig.run(slider, c.script);
    EXPECT_EQ(rig.calls(), c.calls);
  }
}

// A 12 x 12 dot on Pitch (-24..24 st) that sets 7 semitones, and what it
// leaves in the diffuse map at its centre (colour and emission) over the
// panel (100, 100, 100, 0).
TEST(ClickableValue, InputSequences) {
  // value is in semitones; the log shows it normalized, so 7 of -24..24 gives (7 + 24) / 48 =
  // 0.6458 and 30 clamps to 1.
  struct ValueCase {
    const char* name;
    float value;
    const char* script;
    const char* calls;
    quadrel::RGBA centre;
    bool onlyWhenHovered = false;
    int style = 0;
  };
  // The alpha channel holds emission. panel is what the map holds where the dot draws nothing.
  const quadrel::RGBA off{80, 80, 80, 0}, over{80, 255, 80, 100}, panel{100, 100, 100, 0};
  const ValueCase cases[] = {
      {"at rest", 7, "", "", off},
      {"hovered", 7, "m 5 5", "", over},
      {"a click is one complete gesture", 7, "c 5 5; m 9 9; u", "b4 a4=0.6458 e4", over},
      {"any button and modifier", 7, "c 5 5 right alt ctrl; u", "b4 a4=0.6458 e4", over},
      {"a double click too", 7, "c 5 5 double; u", "b4 a4=0.6458 e4", over},
      {"a value past the range sets the bound", 30, "c 5 5; u", "b4 a4=1 e4", over},
      {"the wheel does nothing", 7, "m 5 5; w 1", "", over},
      {"the pointer leaves", 7, "m 5 5; m 30 30", "", off},
      {"shown only when hovered: hidden at rest", 7, "", "", panel, true},
      {"and drawn in diffuseOver when hovered", 7, "m 5 5", "", over, true},
      {"a square", 7, "", "", off, false, 1},
  };
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    // The centre pixel 305,105 is the box's 5,5, the point the scripts click and hover.
    auto* dot = rig.add<UIClickableValue>(box2i(300, 100, 312, 112), rig.param(4), c.value);
    dot->visibleOnlyWhenMouseOver = c.onlyWhenHovered;
    dot->style = c.style;
    rig.run(dot, c.script);
    EXPECT_EQ(rig.calls(), c.calls);
    // The diffuse map changes only when a frame is drawn, so the pixel is read after one.
    rig.frame();
    EXPECT_EQ(rig.root->diffuseMap.levels[0]->scanline(105)[305], c.centre);
  }
}

// The hint over a slider on Wet and an XY pad on Time and Fdbk: what it
// shows after each sequence.
TEST(GlobalHint, ShowsWhatIsEditedOrHovered) {
  struct HintCase {
    const char* name;
    bool onPad; // the script drives the pad, else the slider
    const char* script;
    const char* shown;
    bool showHovered = false;
  };
  // The shown text changes only on a tick ("t"), and it is held for about 4 seconds after the last
  // change: there at 3.9 and gone at 4.05.
  const HintCase cases[] = {
      {"a drag shows the value from its first change", false, "c 10 60; m 10 72; t 0.02",
       "Wet = 40.00%"},
      {"nothing before the next tick", false, "c 10 60; m 10 72", ""},
      {"still there just before the hold time", false, "c 10 60; m 10 72; u; t 3.9",
       "Wet = 40.00%"},
      {"gone after it", false, "c 10 60; m 10 72; u; t 4.05", ""},
      {"the pad shows both, the one changed last first", true, "c 50 50; m 60 40; t 0.02",
       "Time = 289.96 ms   Fdbk = -23.74 dB"},
      {"host automation outside a gesture is not shown", false, "h 3 0.25; t 0.1", ""},
      {"hovering shows the parameter when asked to", false, "m 10 60; t 0.02", "Wet = 50.00%",
       true},
      {"and not otherwise", false, "m 10 60; t 0.02", ""},
      {"the pad reports hover on X only", true, "m 50 50; t 0.02", "Time = 200.00 ms", true},
  };
  for (const HintCase& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    auto* slider = rig.add<UIRawSlider>(box2i(200, 100, 220, 220), rig.param(3), nullptr);
    auto* pad = rig.add<UIXYController>(box2i(300, 100, 400, 200), rig.param<FloatParameter>(1),
                                        rig.param<FloatParameter>(2),
                                        rig.param<BoolParameter>(0));
    const auto& params = rig.effect->params();
    // No font is given; these cases read shownText only and draw no frame.
    auto* hint = rig.add<UIGlobalHint>(box2i(223, 233, 383, 293),
                                       std::span<quadrel::Parameter* const>(params.data(),
                                                                           params.length()),
                                       nullptr);
    hint->showHovered = c.showHovered;
    // The cast gives both branches a common pointer type.
    rig.run(c.onPad ? static_cast<quadrel::UIElement*>(pad) : slider, c.script);
    EXPECT_EQ(std::string(hint->shownText()), c.shown);
  }
}

TEST(GlobalHint, ErrorMessagesAndLongTexts) {
  Rig rig;
  const auto& params = rig.effect->params();
  auto* hint = rig.add<UIGlobalHint>(box2i(0, 0, 100, 20),
                                     std::span<quadrel::Parameter* const>(params.data(),
                                                                         params.length()),
                                     nullptr);
  // A duration of 0 leaves nothing shown after the next tick.
  hint->displayErrorMessage("stored, not shown", 0);
  hint->onAnimate(0.25, 0.25);
  EXPECT_EQ(std::string(hint->shownText()), "");
  // Expires exactly at the end of the second tick: gone at that tick.
  hint->displayErrorMessage("Oops", 500);
  EXPECT_EQ(std::string(hint->shownText()), "Oops");
  hint->onAnimate(0.25, 0.5);
  EXPECT_EQ(std::string(hint->shownText()), "Oops");
  // The frame empties the dirty list, so any rectangles pulled below come from the expiry.
  rig.frame();
  hint->onAnimate(0.25, 0.75);
  EXPECT_EQ(std::string(hint->shownText()), "");
  quadrel::Vec<box2i> dirty;
  rig.root->uiContext->dirtyListRaw.pullAllRectangles(dirty);
  EXPECT_FALSE(dirty.empty()) << "the expiry redraws the hint";

  // A text longer than the buffer is cut to 255 bytes.
  const std::string longName(300, 'n');
  // Index 0, with a 300-byte name, is the only parameter this second hint listens to.
  quadrel::LinearFloatParameter lonely(0, longName.c_str(), "", 0.0, 1.0, 0.5);
  quadrel::Parameter* list[] = {&lonely};
  UIGlobalHint alone(rig.root->uiContext, list, nullptr);
  alone.showHovered = true;
  // Hovering makes it the shown parameter only because showHovered is set; the tick then builds
  // the text.
  lonely.beginParamHover();
  alone.onAnimate(0.01, 0.01);
  EXPECT_EQ(alone.shownText(), std::string(255, 'n'));
}

// Every listening widget leaves its parameters when the editor goes away:
// later changes reach nothing (AddressSanitizer would see a freed widget).
TEST(Widgets, LeaveTheirParametersWithTheEditor) {
  Rig rig;
  rig.add<UIRawSlider>(box2i(200, 100, 220, 220), rig.param(3), rig.param<BoolParameter>(0));
  rig.add<UIXYController>(box2i(300, 100, 400, 200), rig.param<FloatParameter>(1),
                          rig.param<FloatParameter>(2), rig.param<BoolParameter>(0));
  const auto& params = rig.effect->params();
  rig.add<UIGlobalHint>(box2i(0, 0, 100, 20),
                        std::span<quadrel::Parameter* const>(params.data(), params.length()),
                        nullptr);
  // The widgets are destroyed here while the effect and its parameters remain.
  rig.destroyRoot();
  // Every change and gesture call would reach any widget still listening to the parameter.
  for (size_t i = 0; i < params.length(); ++i) {
    params[i]->setFromHost(0.25);
    params[i]->beginParamEdit();
    params[i]->endParamEdit();
  }
  // The value is still stored by the parameter itself.
  EXPECT_EQ(params[3]->getNormalized(), 0.25);
}

} // namespace
} // namespace vantor::test
