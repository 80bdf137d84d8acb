// The editor as built: its widgets with their ids and script classes, the
// bindings both ways (the host moves a parameter and the widget shows it;
// the user operates a widget and the host sees one gesture on the right
// parameter), the layout of the "plugin" script and of the code at every
// valid size, a broken script, and the spectrum reaching the EQ view.
#include "editor_bench.h"

#include "../quadrel/wren/editor_registry.h"
#include "zorvane/main.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

namespace zorvane::test {
namespace {

using quadrel::UIElement;
using quadrel::vec2i;

// Runs `body` with standard output captured (the script host's debug log)
// and returns the output.
template <class F> std::string capturingLog(F body) {
  ::testing::internal::CaptureStdout();
  body();
  return ::testing::internal::GetCapturedStdout();
}

bool mentionsScriptError(const std::string& log) {
  return log.find("Error") != std::string::npos || log.find("wren crash") != std::string::npos;
}

TEST(Editor, EveryWidgetHasItsIdAndItsScriptClass) {
  std::string log;
  log = capturingLog([&] {
    EditorBench bench;
    ZorvaneGUI& g = *bench.gui;
#define ZORVANE_FIELD_(gui, field) static_cast<UIElement*>(gui.field),
    UIElement* const fields[] = {
        QUADREL_SCRIPT_FOR_EACH_(ZORVANE_FIELD_, g, ZORVANE_SCRIPT_WIDGET_FIELDS)};
#undef ZORVANE_FIELD_
    const auto ids = ZorvaneGUI::scriptWidgetIds();
    ASSERT_EQ(ids.size(), 49u);
    for (size_t i = 0; i < ids.size(); ++i) {
      ASSERT_NE(fields[i], nullptr) << ids[i];
      EXPECT_EQ(bench.byId(ids[i]), fields[i]) << ids[i];
      EXPECT_EQ(fields[i]->parent, &g) << ids[i];
    }
    EXPECT_EQ(g.children.length(), 50u); // and the colour grade
    EXPECT_EQ(g._colorCorrection->id[0], '\0');

    // The registry the 49 fields give, class by class and property by
    // property: the generated "widgets" indices stand on it.
    const auto& registry = g.scriptHost()->exportedClasses;
    ASSERT_EQ(registry.length(), std::size(quadrel::test::kEditorRegistry));
    for (size_t c = 0; c < registry.length(); ++c) {
      const quadrel::test::EditorClass& expected = quadrel::test::kEditorRegistry[c];
      EXPECT_STREQ(registry[c]->wrenClassNameZ(), expected.name);
      const auto want = quadrel::test::editorProperties(expected);
      const auto got = registry[c]->properties();
      ASSERT_EQ(got.size(), want.size()) << expected.name;
      for (size_t p = 0; p < got.size(); ++p) {
        EXPECT_EQ(got[p].name, want[p].first) << expected.name;
        EXPECT_EQ(got[p].type, want[p].second) << expected.name << "." << got[p].name;
      }
    }
    // Every binding listens once the editor stands.
    EXPECT_GT(g.uiContext->listenerBindings(), 49u);
    EXPECT_EQ(g.uiContext->activeListenerBindings(), g.uiContext->listenerBindings());
  });
  EXPECT_FALSE(mentionsScriptError(log)) << log;
}

// ---------------------------------------------------------------- bindings

// How many pixels of `box` differ between two frames.
int changedPixels(const quadrel::OwnedImage<quadrel::RGBA>& before,
                  const quadrel::OwnedImage<quadrel::RGBA>& after, box2i box) {
  int n = 0;
  for (int y = box.min.y; y < box.max.y; ++y)
    for (int x = box.min.x; x < box.max.x; ++x) {
      const quadrel::RGBA a = before.scanline(y)[x], b = after.scanline(y)[x];
      n += std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b) > 6;
    }
  return n;
}

void copyImage(const quadrel::OwnedImage<quadrel::RGBA>& from,
               quadrel::OwnedImage<quadrel::RGBA>& to) {
  to.size(from.w, from.h);
  for (int y = 0; y < from.h; ++y)
    std::memcpy(static_cast<void*>(to.scanline(y)), from.scanline(y), size_t(from.w) * 4);
}

// The host moves each parameter (the audio thread's road); every widget
// bound to it shows the change within a second.
TEST(Editor, EachWidgetShowsItsParameterMovedByTheHost) {
  EditorBench bench;
  for (int on : {paramEnabled, paramDelay, paramSpectrum})
    setPlain(*bench.client, on, 1);
  bench.frames(120); // the tap tempo's bar and every animation settle
  struct Row {
    int param;
    double normalized;
    std::vector<const char*> ids;
  };
  const Row rows[] = {
      {paramRate, 1.0, {"_switchRate"}},
      {paramGame, 1.0, {"_switchGame"}},
      {paramTube, 1.0, {"_switchTube"}},
      // The switches on show their disabled look while the effect is off.
      {paramEnabled, 0.0,
       {"_switchEnabled", "_switchEnabled2", "_switchOutput", "_switchRate", "_switchGame",
        "_switchTube", "_pushOverlap", "_pushDetails"}},
      {paramEnabled, 1.0, {"_switchEnabled", "_switchEnabled2", "_switchOutput"}},
      {paramPitch, 0.9, {"_knobPitch"}},
      {paramFormant, 0.1, {"_knobFormant"}},
      {paramLRShift, 0.9, {"_knobLRShift"}},
      {paramQuality, 0.0, {"_pushDetails"}},
      {paramTimeDiv, 1.0, {"_pushOverlap"}},
      {paramStereoLink, 0.1, {"_knobStereoLink"}},
      {paramTonalBoost, 0.9, {"_knobTransient"}},
      {paramOutGain, 0.1, {"_sliderOutGain"}},
      {paramWet, 0.2, {"_sliderDryWet"}},
      {paramEQLow, 0.95, {"_eqView"}},
      {paramEQMid, 0.05, {"_eqView"}},
      {paramEQHigh, 0.95, {"_eqView"}},
      {paramEQCross1, 0.1, {"_eqView"}},
      {paramEQCross2, 0.9, {"_eqView"}},
      {paramTime, 0.9, {"_xyController"}},
      {paramFeedback, 0.1, {"_xyController"}},
      {paramPingPong, 1.0, {"_pingpongControl"}},
      {paramDelayPan, 0.9, {"_knobRotate"}},
      {paramDiffusion, 0.9, {"_knobDiffusion"}},
      {paramDelay, 0.0,
       {"_switchDelay", "_knobRotate", "_knobDiffusion", "_xyController", "_pingpongControl",
        "_tapTempo"}},
      {paramSpectrum, 0.0, {"_switchDisplay", "_eqView"}},
  };
  quadrel::OwnedImage<quadrel::RGBA> before;
  for (const Row& row : rows) {
    SCOPED_TRACE(bench.client->param(row.param)->name());
    copyImage(bench.gui->finalBuffer, before);
    bench.client->param(row.param)->setFromHost(row.normalized);
    bench.frames(60);
    for (const char* id : row.ids)
      EXPECT_GT(changedPixels(before, bench.gui->finalBuffer, bench.byId(id)->position), 2) << id;
  }
}

// The user operates each widget once; the host sees one complete gesture
// on the widget's parameter and nothing else.
TEST(Editor, OperatingEachWidgetIsOneGestureOnItsParameter) {
  EditorBench bench;
  for (int on : {paramEnabled, paramDelay, paramSpectrum})
    setPlain(*bench.client, on, 1);
  // Every knob and slider half-way, so that a drag moves it.
  for (int i = 0; i < paramCount; ++i)
    if (dynamic_cast<quadrel::FloatParameter*>(bench.client->param(i)))
      bench.client->param(i)->setFromHost(0.5);
  bench.frames(120);
  bench.takeCalls();
  enum Action { click, dragUp, dragRight, taps };
  struct Row {
    const char* id;
    Action action;
    float fx, fy; // where, as fractions of the widget's box
    std::vector<std::string> calls;
  };
  const Row rows[] = {
      {"_knobPitch", dragUp, 0.5f, 0.5f, {"b1", "a1", "e1"}},
      {"_knobFormant", dragUp, 0.5f, 0.5f, {"b2", "a2", "e2"}},
      {"_knobTransient", dragUp, 0.5f, 0.5f, {"b7", "a7", "e7"}},
      {"_knobStereoLink", dragUp, 0.5f, 0.5f, {"b6", "a6", "e6"}},
      {"_knobLRShift", dragUp, 0.5f, 0.5f, {"b3", "a3", "e3"}},
      {"_knobRotate", dragUp, 0.5f, 0.5f, {"b22", "a22", "e22"}},
      {"_knobDiffusion", dragUp, 0.5f, 0.5f, {"b23", "a23", "e23"}},
      {"_sliderDryWet", dragUp, 0.5f, 0.9f, {"b9", "a9", "e9"}},
      {"_sliderOutGain", dragUp, 0.5f, 0.9f, {"b8", "a8", "e8"}},
      {"_switchRate", click, 0.5f, 0.5f, {"b10", "a10", "e10"}},
      {"_switchGame", click, 0.5f, 0.5f, {"b11", "a11", "e11"}},
      {"_switchTube", click, 0.5f, 0.5f, {"b12", "a12", "e12"}},
      {"_pushOverlap", click, 0.1f, 0.5f, {"b5", "a5", "e5"}},
      {"_pushDetails", click, 0.5f, 0.1f, {"b4", "a4", "e4"}},
      {"_pingpongControl", click, 0.5f, 0.5f, {"b21", "a21", "e21"}},
      // The pad's drag is one gesture on both of its parameters.
      {"_xyController", dragRight, 0.5f, 0.5f, {"b19", "b20", "a20", "a19", "e19", "e20"}},
      // Each tap is a gesture of its own.
      {"_tapTempo", taps, 0.5f, 0.5f, {"b19", "a19", "e19", "b19", "a19", "e19"}},
      {"_switchDisplay", click, 0.5f, 0.5f, {"b24", "a24", "e24"}},
      {"_switchDelay", click, 0.5f, 0.5f, {"b18", "a18", "e18"}},
      {"_switchEnabled", click, 0.5f, 0.5f, {"b0", "a0", "e0"}},
      {"_switchEnabled2", click, 0.5f, 0.5f, {"b0", "a0", "e0"}},
      {"_switchOutput", click, 0.5f, 0.5f, {"b0", "a0", "e0"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.id);
    const box2i box = bench.byId(row.id)->position;
    const int x = box.min.x + int(float(box.width()) * row.fx);
    const int y = box.min.y + int(float(box.height()) * row.fy);
    switch (row.action) {
    case click: bench.click(x, y); break;
    case dragUp: bench.drag(x, y, 0, -30); break;
    case dragRight: bench.drag(x, y, 20, 0); break;
    case taps: // two taps 0.5 s apart, after the pause that starts a series
      bench.frames(100);
      bench.click(x, y);
      bench.frames(30);
      bench.click(x, y);
      break;
    }
    bench.frames(2);
    EXPECT_EQ(bench.takeCalls(), row.calls);
  }
  EXPECT_NEAR(bench.plain(paramTime), 500.0, 20.0); // the taps

  // The eighteen pitch dots, the link and the formant dots set their value
  // with one click.
  struct Dot {
    const char* id;
    int param;
    double value;
  };
  std::vector<Dot> dots = {{"_link0", paramStereoLink, 0}, {"_link100", paramStereoLink, 100},
                           {"_formant0", paramFormant, 0}};
  static const char* const kPitchDots[] = {"_pitch0", "_pitch12", "_pitchm12", "_pitch24",
                                           "_pitchm24", "_pitch19", "_pitchm19", "_pitch10",
                                           "_pitchm10", "_pitch7", "_pitchm7", "_pitch3",
                                           "_pitchm3", "_pitch4", "_pitchm4", "_pitch5",
                                           "_pitchm5", "_pitch17", "_pitchm17"};
  for (const char* id : kPitchDots)
    dots.push_back({id, paramPitch, id[6] == 'm' ? -std::atof(id + 7) : std::atof(id + 6)});
  setPlain(*bench.client, paramFormant, 5);
  for (const Dot& d : dots) {
    SCOPED_TRACE(d.id);
    setPlain(*bench.client, d.param, d.param == paramStereoLink ? 50 : 1.5);
    const box2i box = bench.byId(d.id)->position;
    bench.click((box.min.x + box.max.x) / 2, (box.min.y + box.max.y) / 2);
    const std::string p = std::to_string(d.param);
    EXPECT_EQ(bench.takeCalls(), (std::vector<std::string>{"b" + p, "a" + p, "e" + p}));
    EXPECT_NEAR(bench.plain(d.param), d.value, 1e-4);
  }
}

// ---------------------------------------------------------------- layout

// Where each widget goes at the default size: the script's widgets as
// (x, y, width, height), the code's as (left, top, right, bottom).
struct Place {
  const char* id;
  double a, b, c, d;
};
// clang-format off
const Place kScriptPlaces[] = {
    {"_knobPitch", 67, 71, 164, 164},     {"_knobFormant", 406, 168, 68, 68},
    {"_knobTransient", 351, 70, 68, 68},  {"_knobStereoLink", 461, 70, 68, 68},
    {"_knobLRShift", 26, 230, 30, 30},    {"_sliderDryWet", 480.5, 323, 28, 58},
    {"_sliderOutGain", 513, 323, 28, 58}, {"_switchEnabled", 8, 15, 4, 268},
    {"_switchEnabled2", 563, 13.5, 2, 270}, {"_switchRate", 325.5, 163, 38, 19},
    {"_switchGame", 325.5, 181, 38, 19},  {"_switchTube", 325.5, 199, 38, 19},
    {"_switchDelay", 17, 301, 16, 16},    {"_switchDisplay", 99.5, 301, 16, 16},
    {"_switchOutput", 462.5, 301, 16, 16}, {"_pingpongControl", 81, 302, 22, 15},
    {"_knobRotate", 68, 305, 16, 15},     {"_knobDiffusion", 80, 384, 16, 15},
    {"_tapTempo", 36, 383, 24, 10.5},     {"_globalHint", 223, 233, 160, 60},
    {"_formant0", 430, 137, 20, 20},      {"_link0", 448, 116, 20, 20},
    {"_link100", 538, 116, 20, 20},       {"_logo", 21, 22.5, 41.5, 36},
    {"_xyController", 25, 308, 82, 82},   {"_eqView", 120.0, 318, 338.6, 62.4},
};
const Place kCodePlaces[] = {
    {"_pushOverlap", 469, 31, 543, 45},   {"_pushDetails", 514, 199, 543, 311},
    {"_pitch0", 143, 45, 155, 57},
    {"_pitch12", 238, 110, 250, 122},     {"_pitchm12", 48, 110, 60, 122},
    {"_pitch24", 212, 222, 224, 234},     {"_pitchm24", 74, 222, 86, 234},
    {"_pitch19", 233, 178, 243, 188},     {"_pitchm19", 55, 178, 65, 188},
    {"_pitch7", 205, 76, 215, 86},        {"_pitchm7", 83, 76, 93, 86},
    {"_pitch10", 217, 101, 227, 111},     {"_pitchm10", 71, 101, 81, 111},
    {"_pitch3", 170, 65, 180, 75},        {"_pitchm3", 118, 65, 128, 75},
    {"_pitch4", 178, 68, 188, 78},        {"_pitchm4", 110, 68, 120, 78},
    {"_pitch5", 186, 72, 196, 82},        {"_pitchm5", 102, 72, 112, 82},
    {"_pitch17", 230, 159, 240, 169},     {"_pitchm17", 58, 159, 68, 169},
};
// clang-format on

// Halves away from zero, as both the script and the code round.
int roundAway(double v) { return int(v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5)); }

TEST(Editor, LayoutFollowsTheTablesAtEveryValidSize) {
  std::string log = capturingLog([] {
    EditorBench bench;
    for (const vec2i size : validEditorSizes()) {
      SCOPED_TRACE(std::to_string(size.x) + "x" + std::to_string(size.y));
      bench.resize(size.x, size.y);
      ZorvaneGUI& g = *bench.gui;
      ASSERT_EQ(g.position, box2i(0, 0, size.x, size.y));
      const double s = double(size.x) / 576; // the script's numbers
      const float sf = float(size.x) / 576.0f; // the code's
      for (const Place& p : kScriptPlaces)
        EXPECT_EQ(bench.byId(p.id)->position,
                  box2i(roundAway(p.a * s), roundAway(p.b * s), roundAway((p.a + p.c) * s),
                        roundAway((p.b + p.d) * s)))
            << p.id;
      auto code = [&](double k) { return roundAway(double(float(k) * sf)); };
      for (const Place& p : kCodePlaces)
        EXPECT_EQ(bench.byId(p.id)->position, box2i(code(p.a), code(p.b), code(p.c), code(p.d)))
            << p.id;
      EXPECT_EQ(g._resizer->position, box2i(size.x - 40, size.y - 40, size.x, size.y));
      EXPECT_EQ(g._rawLayer->position, g.position);
      EXPECT_EQ(g._colorCorrection->position, g.position);
      EXPECT_EQ(g._pushOverlap->numButtons(), 5);
      EXPECT_EQ(g._pushDetails->numButtons(), 3);
      // The script's own settings that scale.
      EXPECT_FLOAT_EQ(g._globalHint->textSizePx, float(12 * s));
      EXPECT_FLOAT_EQ(g._globalHint->letterSpacingPx, float(-0.2 * s));
      EXPECT_FLOAT_EQ(g._xyController->pointRadiusPx, float(2.7 * s));
      EXPECT_FLOAT_EQ(g._xyController->marginPx, float(11 * s));
      // Dot sizes: the code's, the formant dot's replacing the script's.
      EXPECT_FLOAT_EQ(g._formant0->pointRadius, 4.0f * sf);
      EXPECT_FLOAT_EQ(g._link100->pointRadius, 2.4f * sf);
      EXPECT_FLOAT_EQ(g._pitchm24->pointRadius, 2.9f * sf);
      EXPECT_FLOAT_EQ(g._pitch17->pointRadius, 2.0f * sf);
      bench.frame();
    }
  });
  EXPECT_FALSE(mentionsScriptError(log)) << log;
}

TEST(Editor, HandComputedPlacesAtOneAndAHalfAndAt1825) {
  EditorBench bench;
  struct Row {
    int width;
    const char* id;
    box2i box;
  };
  const Row rows[] = {
      {576, "_sliderDryWet", box2i(481, 323, 509, 381)}, // 480.5 away from zero
      {576, "_switchEnabled2", box2i(563, 14, 565, 284)},
      {864, "_knobPitch", box2i(101, 107, 347, 353)},   // 100.5 and 106.5 up
      {864, "_tapTempo", box2i(54, 575, 90, 590)},      // 590.25 down
      {1051, "_pitch19", box2i(425, 325, 443, 343)},    // 10 units: 18 pixels wide
      {1051, "_pitch10", box2i(396, 184, 414, 203)},    // and 19 high
      {1051, "_eqView", box2i(219, 580, 837, 694)},
      {1051, "_resizer", box2i(1011, 716, 1051, 756)}, // 1051 x 756
  };
  for (const Row& r : rows) {
    bench.resize(r.width, r.width * 414 / 576 + 1);
    EXPECT_EQ(bench.byId(r.id)->position, r.box) << r.id << " at " << r.width;
  }
}

// Layout is stateless: a second reflow at the same size moves nothing.
TEST(Editor, ASecondReflowMovesNothing) {
  EditorBench bench;
  const vec2i size = validEditorSizes()[4]; // 1.25 times the default
  bench.resize(size.x, size.y);
  bench.frame();
  std::map<std::string, box2i> before;
  for (const char* id : ZorvaneGUI::scriptWidgetIds())
    before[id] = bench.byId(id)->position;
  bench.gui->reflow();
  for (const char* id : ZorvaneGUI::scriptWidgetIds())
    EXPECT_EQ(bench.byId(id)->position, before[id]) << id;
  EXPECT_FLOAT_EQ(bench.gui->_formant0->pointRadius, 4.0f * 1.25f);
}

// ---------------------------------------------------------------- scripts

// A script that fails does not stop the editor: what ran before the error
// stays, the widgets keep their own styles, the bindings and the code's
// layout work.
TEST(Editor, ABrokenScriptLeavesAWorkingEditor) {
  struct Case {
    const char* name;
    const char* script;
    int pitchStyle; // the pitch knob's style afterwards
    bool scriptPlaced;
  };
  const Case cases[] = {
      {"runtime error", R"(import "ui" for UI, Rectangle
import "widgets" for UIImageKnob
class Plugin {
  static createUI() {
    ($"_knobPitch").style = 3
    ($"_noSuchWidget").style = 1
  }
  static reflow() {
    ($"_knobPitch").position = Rectangle.new(1, 2, 30, 40)
    Fiber.abort("layout gave up")
  }
}
)",
       3, true},
      {"compile error", "class Plugin {\n  static createUI( {\n}\n", 0, false},
      {"no Plugin class", "var x = 1\n", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string log = capturingLog([&] {
      EditorBench bench(c.script);
      ZorvaneGUI& g = *bench.gui;
      EXPECT_EQ(g._knobPitch->style, c.pitchStyle);
      EXPECT_EQ(g._knobFormant->style, 0); // its own default: never styled
      EXPECT_EQ(g.uiContext->activeListenerBindings(), g.uiContext->listenerBindings());
      EXPECT_EQ(g._knobPitch->position, c.scriptPlaced ? box2i(1, 2, 31, 42) : box2i());
      EXPECT_EQ(g._pitchm24->position, box2i(74, 222, 86, 234)); // the code's layout ran
      bench.frames(2);
      // A dot placed by the code still sets its value.
      bench.click(80, 228);
      EXPECT_EQ(bench.plain(paramPitch), -24.0);
    });
    EXPECT_TRUE(mentionsScriptError(log)) << log;
  }
}

// ---------------------------------------------------------------- feedback

TEST(Editor, TheEnginesSpectrumReachesTheEQViewAndAgesWhenOff) {
  EditorBench bench;
  ZorvaneClient& client = *bench.client;
  UIEQView& view = *bench.gui->_eqView;
  setPlain(client, paramSpectrum, 1);
  client.resetFromHost(48000, 512, 2, 2);
  // A 1 kHz tone: a record arrives each tick, the view's curve peaks there.
  render(client, sine(4800, 48000, 1000.0));
  bench.frame();
  EXPECT_LT(view.timeSinceSpectrum(), 0.02f); // set to 0, then one tick of the view
  for (int i = 0; i < 30; ++i) {
    render(client, sine(800, 48000, 1000.0));
    bench.frame();
  }
  const float x1k = view.frequencyToX(1000.0f);
  int peak = 0;
  for (int k = 1; k < 192; ++k)
    if (view.peakCurve(k) > view.peakCurve(peak))
      peak = k;
  const float hz = 20.0f + 19980.0f * float(peak) / 191.0f;
  EXPECT_NEAR(hz, 1000.0f, 110.0f) << "at x " << x1k;
  EXPECT_GT(view.peakCurve(peak), -40.0f);

  // "Spectrum" off: the records keep coming, the view hears of none.
  setPlain(client, paramSpectrum, 0);
  for (int i = 0; i < 30; ++i) {
    render(client, sine(800, 48000, 1000.0));
    bench.frame();
  }
  EXPECT_NEAR(view.timeSinceSpectrum(), 0.5f, 0.05f);
  EXPECT_GT(bench.gui->lastFeedbackStamp(), 30);
}

} // namespace
} // namespace zorvane::test
