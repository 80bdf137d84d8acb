// The tap tempo button: taps on an injected animation clock set "Time" from
// the weighted mean of their intervals; its frame and bar against cairo.
#include <cmath>
#include <functional>
#include <limits>

#include "widget_bench.h"
#include "zorvane/taptempo.h"

namespace zorvane::test {
namespace {

constexpr double kUnchanged = std::numeric_limits<double>::quiet_NaN();

struct TapBench : WidgetBench {
  static constexpr int x0 = 36, y0 = 383;
  UITapTempo* tap = add<UITapTempo>(box2i::rectangle(x0, y0, 48, 21), floatParam(paramTime),
                                    boolParam(paramDelay));
  double now = 0;

  // Runs the window's 60 Hz clock up to exactly `t`.
  void advance(double t) {
    while (now < t) {
      const double next = std::min(t, now + 1.0 / 60);
      root->animate(next - now, next);
      now = next;
    }
  }
  // A click at `t` on the clock; "Time" afterwards, in ms.
  double tapAt(double t, MouseState m = mods()) {
    advance(t);
    click(x0 + 10, y0 + 5, m);
    release(x0 + 10, y0 + 5);
    return plain(paramTime);
  }
};

TEST(TapTempo, WeightedMeanOfTheIntervals) {
  struct Case {
    const char* name;
    std::vector<double> taps; // seconds on the window's clock
    std::vector<double> ms;   // "Time" after each, or kUnchanged
  };
  const Case cases[] = {
      {"first tap 200 ms, second the interval, third the mean 1 : 0.5",
       {2.0, 2.5, 2.75},
       {200, 500, 1000 * (0.25 + 0.5 * 0.5) / 1.5}},
      {"newest weighs most", {2.0, 2.5, 2.75, 3.0, 3.2}, {200, 500, 333.333, 285.714, 240}},
      {"taps 2 s apart each start a series", {2.0, 4.0, 6.0}, {200, 200, 200}},
      {"a pause of 1.52 s starts a new series", {2.0, 2.5, 4.02, 4.42}, {200, 500, 200, 400}},
      {"a mean between 1 s and 1.51 s clamps to 1000 ms", {2.0, 3.3}, {200, 1000}},
      {"a mean under 40 ms clamps to 40 ms", {2.0, 2.02}, {200, 40}},
      {"taps before the first pause after creation only restart the bar",
       {0.1, 0.3, 0.6, 2.2, 2.6},
       {kUnchanged, kUnchanged, kUnchanged, 200, 400}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TapBench bench;
    setPlain(*bench.client, paramTime, 123);
    for (size_t i = 0; i < c.taps.size(); ++i) {
      const double ms = bench.tapAt(c.taps[i]);
      EXPECT_NEAR(ms, std::isnan(c.ms[i]) ? 123.0 : c.ms[i], 0.001) << "tap " << i;
    }
  }
}

TEST(TapTempo, FourTapsHalfASecondApartSwitchTheDelayOnAndSet500ms) {
  TapBench bench;
  ASSERT_FALSE(bench.on(paramDelay));
  for (double t : {3.0, 3.5, 4.0, 4.5})
    bench.tapAt(t);
  EXPECT_TRUE(bench.on(paramDelay));
  EXPECT_NEAR(bench.plain(paramTime), 500.0, 1e-9);
  const std::vector<std::string> calls = bench.takeCalls();
  // "Delay" in a gesture of its own before the first tap's; each tap one
  // gesture on "Time"; the host gets the normalized 500 ms.
  ASSERT_EQ(calls.size(), 3u + 4 * 3u);
  EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 6),
            (std::vector<std::string>{"b18", "a18=1", "e18", "b19", "a19=0.5", "e19"}));
  char last[32];
  std::snprintf(last, sizeof last, "a19=%.4g", std::log(500.0 / 40) / std::log(1000.0 / 40));
  EXPECT_EQ(calls[calls.size() - 2], last);
}

TEST(TapTempo, OnlyTheTwentyNewestIntervalsCount) {
  TapBench bench;
  // Five slow intervals, then twenty of 0.1 s: any older interval left in
  // the mean would pull it above 100 ms (by 2^-20 of 1.4 s at least).
  double t = 2.0;
  bench.tapAt(t);
  for (int i = 0; i < 5; ++i)
    bench.tapAt(t += 1.4);
  for (int i = 0; i < 20; ++i)
    bench.tapAt(t += 0.1);
  EXPECT_NEAR(bench.plain(paramTime), 100.0, 1e-7);
}

TEST(TapTempo, AReopenedWindowsClockStartsANewSeries) {
  TapBench bench;
  bench.tapAt(2.0);
  bench.tapAt(2.5);
  // The window closes a moment later and opens again: its clock restarts.
  bench.now = 0;
  EXPECT_NEAR(bench.tapAt(0.3), 200.0, 1e-9) << "not an interval against the old clock";
  EXPECT_NEAR(bench.tapAt(0.7), 400.0, 1e-9);
}

TEST(TapTempo, EveryClickStartsADragAndOnlyTheBarAnimates) {
  TapBench bench;
  const std::pair<MouseState, bool> clicks[] = {
      {mods(), false}, {mods(true), false}, {mods(false, true), true}};
  for (auto [m, isDoubleClick] : clicks) {
    EXPECT_TRUE(
        bench.click(bench.x0 + 1, bench.y0 + 1, m, isDoubleClick, quadrel::MouseButton::right));
    EXPECT_EQ(bench.root->uiContext->dragged, bench.tap);
    bench.release(bench.x0 + 1, bench.y0 + 1);
  }
  // Idle: no redraws. After a tap: one per tick until 1.51 s have passed.
  bench.advance(3.0);
  bench.pullDirty();
  bench.advance(4.0);
  EXPECT_TRUE(bench.pullDirty().empty());
  bench.tapAt(4.0);
  int redrawn = 0;
  while (bench.now < 7.0) {
    bench.advance(bench.now + 1.0 / 60);
    if (!bench.pullDirty().empty())
      redrawn = int(std::lround((bench.now - 4.0) * 60));
  }
  EXPECT_EQ(redrawn, 90) << "the last redraw at 1.5 s, none after 1.51 s";
  EXPECT_EQ(bench.tap->timeSinceTap(), UITapTempo::seriesPause);
}

TEST(TapTempo, FrameAndBarAsCairoDrawsThem) {
  TapBench bench;
  UITapTempo& t = *bench.tap;
  t.linesColor = RGBA{200, 40, 40, 255};
  t.linesColorDragged = RGBA{40, 200, 40, 255};
  t.color = RGBA{40, 40, 200, 255};
  t.colorDragged = RGBA{200, 200, 40, 255};
  t.colorDisabled = RGBA{40, 200, 200, 255};
  t.colorHovered = RGBA{200, 40, 200, 128};
  t.borderWidth = 0.15f;
  const int w = t.position.width(), h = t.position.height();
  struct State {
    const char* name;
    std::function<void()> enter, leave;
    RGBA lines, bar;
    double fraction;
  };
  const int cx = bench.x0 + 20, cy = bench.y0 + 10;
  const State states[] = {
      {"idle, section off", [] {}, [] {}, t.linesColor, t.colorDisabled, 1.0},
      {"section on", [&] { setPlain(*bench.client, paramDelay, 1); }, [] {}, t.linesColor, t.color,
       1.0},
      {"hovered", [&] { bench.move(cx, cy); }, [&] { bench.move(5, 5); }, t.linesColor,
       t.colorHovered, 1.0},
      {"held down just after a tap", [&] { bench.click(cx, cy); }, [&] { bench.release(5, 5); },
       t.linesColorDragged, t.colorDragged, 0.0},
      {"half way after the tap", [&] { bench.advance(bench.now + 0.755); }, [] {}, t.linesColor,
       t.color, 0.5},
  };
  bench.advance(3.0);
  std::string scenes;
  std::vector<std::vector<uint8_t>> ours;
  for (const State& s : states) {
    s.enter();
    ours.push_back(drawRGB(t));
    s.leave();
    char words[64];
    std::snprintf(words, sizeof words, "taptempo %d %d %.9g %.9g ", w, h, double(t.borderWidth),
                  s.fraction);
    scenes += words + colourWords(s.lines) + " " + colourWords(s.bar) + "\n";
  }
  const std::vector<uint8_t> reference = referenceRGB(scenes);
  const size_t pixels = size_t(w) * size_t(h);
  ASSERT_EQ(reference.size(), pixels * 3 * std::size(states));
  for (size_t i = 0; i < std::size(states); ++i) {
    const Difference d = compareRGB(ours[i], reference.data() + i * pixels * 3, pixels);
    EXPECT_TRUE(d.close()) << states[i].name << ": " << d;
  }
}

} // namespace
} // namespace zorvane::test
