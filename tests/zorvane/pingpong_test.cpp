// The ping-pong pictogram: its path against cairo's rendering of the same
// path, where the path lies, and what a click does to "Ping-Pong" and
// "Delay".
#include "widget_bench.h"
#include "zorvane/pingpongcontrol.h"

namespace zorvane::test {
namespace {

using quadrel::Click;

// Places the pictogram at (100, 100), 96 by 60 pixels, bound to the Ping-Pong and Delay switches.
// Each test builds its own bench.
struct PingPongBench : WidgetBench {
  static constexpr int x0 = 100, y0 = 100;
  UIPingPongPictoControl* picto = add<UIPingPongPictoControl>(
      box2i::rectangle(x0, y0, 96, 60), boolParam(paramPingPong), boolParam(paramDelay));
};

// Writes the path as text for the reference renderer: a header with the size and colour, then one
// line per command with its op character and coordinates, and finally "end". A curve carries six
// coordinates (three points) and every other command two. Nine significant digits keep each float
// exact through the decimal text.
std::string pathScene(int w, int h, RGBA c) {
  std::ostringstream s;
  s.precision(9);
  s << "pingpong " << w << " " << h << " " << colourWords(c) << "\n";
  for (const PathCommand& cmd : UIPingPongPictoControl::path()) {
    s << char(cmd.op);
    for (int i = 0; i < (cmd.op == PathCommand::curve ? 6 : 2); ++i)
      s << " " << cmd.v[i];
    s << "\n";
  }
  return s.str() + "end\n";
}

TEST(PingPongPicto, DrawsThePathAsCairoDoes) {
  PingPongBench bench;
  const RGBA fill{220, 130, 40, 255};
  bench.picto->colorOff = fill;
  // The editor's size, its double, a stretched one and the frame itself.
  const int sizes[][2] = {{22, 15}, {44, 30}, {96, 60}, {200, 90}, {960, 600}};
  std::string scenes;
  for (auto& s : sizes)
    scenes += pathScene(s[0], s[1], fill);
  // All five scenes are rendered in one call, and their RGB images lie back to back at 3 bytes per
  // pixel. The offset at therefore advances by w * h * 3 per size, for example 22 * 15 * 3 = 990
  // bytes for the first.
  const std::vector<uint8_t> reference = referenceRGB(scenes);
  size_t at = 0;
  for (auto& s : sizes) {
    SCOPED_TRACE(std::to_string(s[0]) + "x" + std::to_string(s[1]));
    // Moving the pictogram to the origin at each size lines its drawing up with the reference
    // image of that size.
    bench.picto->setPosition(box2i::rectangle(0, 0, s[0], s[1]));
    const std::vector<uint8_t> ours = drawRGB(*bench.picto);
    const size_t pixels = size_t(s[0]) * size_t(s[1]);
    ASSERT_GE(reference.size(), at + pixels * 3);
    const Difference d = compareRGB(ours, reference.data() + at, pixels);
    at += pixels * 3;
    std::printf("%dx%d: %s\n", s[0], s[1], (std::ostringstream() << d).str().c_str());
    EXPECT_TRUE(d.close()) << d;
  }
}

TEST(PingPongPicto, EverySubpathClosesOnItselfInsideItsBounds) {
  // Corners at the editor's size, 22 x 15, as the path is drawn there.
  const float w = 22, h = 15;
  float minX = 1e9f, maxX = -1e9f, minY = 1e9f, maxY = -1e9f;
  const PathCommand* start = nullptr;
  const float* last = nullptr;
  int subpaths = 0;
  // Checks that the subpath just finished ends exactly on its own move point. Before the first
  // move, start is null and there is nothing to check.
  auto closeCheck = [&] {
    if (start) {
      EXPECT_EQ(last[0], start->v[0]);
      EXPECT_EQ(last[1], start->v[1]);
    }
  };
  for (const PathCommand& c : UIPingPongPictoControl::path()) {
    if (c.op == PathCommand::move) {
      closeCheck();
      start = &c;
      ++subpaths;
    }
    // A curve contributes three points, every other command one. last is set to the final pair,
    // which is v[4] and v[5] for a curve.
    const int n = c.op == PathCommand::curve ? 3 : 1;
    for (int i = 0; i < n; ++i) {
      // Maps path coordinates into the 22 by 15 box: shift by (190, 40), then scale down from 960
      // by 600. A raw x of 0 lands at 190 * 22 / 960 ≈ 4.35.
      const float x = (c.v[2 * i] + 190) * w / 960, y = (c.v[2 * i + 1] + 40) * h / 600;
      minX = std::min(minX, x), maxX = std::max(maxX, x);
      minY = std::min(minY, y), maxY = std::max(maxY, y);
    }
    last = c.v + 2 * (n - 1);
  }
  // The last subpath is followed by no move, so it is checked after the loop.
  closeCheck();
  EXPECT_EQ(subpaths, 3);
  // The extremes, to a tenth of a pixel.
  EXPECT_NEAR(minX, 5.2f, 0.05f);
  EXPECT_NEAR(maxX, 16.1f, 0.05f);
  EXPECT_NEAR(minY, 2.9f, 0.05f);
  EXPECT_NEAR(maxY, 11.9f, 0.05f);
}

TEST(PingPongPicto, ClicksToggleAndSwitchTheSectionOn) {
  struct Case {
    const char* name;
    bool delayOn, pingPongOn;
    MouseState m;
    bool isDoubleClick;
    quadrel::MouseButton button;
    std::vector<std::string> calls;
    bool pingPongAfter;
  };
  const auto left = quadrel::MouseButton::left, right = quadrel::MouseButton::right;
  // The calls name parameter 18, Delay, and 21, Ping-Pong, in the table's order. With Delay off,
  // the click first switches Delay on and then toggles Ping-Pong; with Delay on, only Ping-Pong
  // changes. Alt writes 0, Ping-Pong's default, from either state. The button and a double click
  // make no difference.
  const Case cases[] = {
      {"delay off: on first, then the toggle",
       false,
       false,
       mods(),
       false,
       left,
       {"b18", "a18=1", "e18", "b21", "a21=1", "e21"},
       true},
      {"delay on: the toggle only",
       true,
       true,
       mods(),
       false,
       left,
       {"b21", "a21=0", "e21"},
       false},
      {"alt sets the default", true, true, mods(true), false, left, {"b21", "a21=0", "e21"}, false},
      {"alt on the default keeps it",
       true,
       false,
       mods(true),
       false,
       left,
       {"b21", "a21=0", "e21"},
       false},
      {"any button, double or not",
       true,
       false,
       mods(),
       true,
       right,
       {"b21", "a21=1", "e21"},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PingPongBench bench;
    setPlain(*bench.client, paramDelay, c.delayOn);
    setPlain(*bench.client, paramPingPong, c.pingPongOn);
    // Discards the calls made by setPlain, so only the click's calls are compared.
    bench.takeCalls();
    // The click lands at the pictogram's middle, (48, 30) of 96 by 60.
    EXPECT_TRUE(bench.click(bench.x0 + 48, bench.y0 + 30, c.m, c.isDoubleClick, c.button));
    EXPECT_EQ(bench.root->uiContext->dragged, bench.picto); // the drag does nothing
    // The release is below the pictogram (y 170, while its bottom edge is at 160), and it still
    // records nothing further.
    bench.release(bench.x0 + 60, bench.y0 + 70);
    EXPECT_EQ(bench.takeCalls(), c.calls);
    EXPECT_EQ(bench.on(paramPingPong), c.pingPongAfter);
    EXPECT_TRUE(bench.on(paramDelay));
  }
}

TEST(PingPongPicto, TheFillTellsTheState) {
  PingPongBench bench;
  auto& p = *bench.picto;
  p.colorOn = RGBA{0, 200, 0, 255};
  p.colorOff = RGBA{200, 0, 0, 255};
  p.colorHovered = RGBA{0, 0, 200, 255};
  p.colorDragged = RGBA{200, 200, 0, 255};
  HoverRecorder hover;
  bench.client->param(paramPingPong)->addListener(&hover);
  // A pixel well inside the lower left arm of the upper arrow.
  auto fill = [&] {
    const std::vector<uint8_t> rgb = drawRGB(p);
    // Pixel (25, 39) of the 96-pixel-wide image at 3 bytes per pixel: (39 * 96 + 25) * 3 = 11307.
    const size_t i = (39 * 96 + 25) * 3;
    return RGBA{rgb[i], rgb[i + 1], rgb[i + 2], 255};
  };
  setPlain(*bench.client, paramPingPong, 1);
  EXPECT_EQ(fill(), p.colorOff) << "Ping-Pong on with the section off";
  setPlain(*bench.client, paramDelay, 1);
  EXPECT_EQ(fill(), p.colorOn);
  bench.move(bench.x0 + 10, bench.y0 + 10);
  EXPECT_EQ(fill(), p.colorHovered);
  bench.click(bench.x0 + 10, bench.y0 + 10);
  EXPECT_EQ(fill(), p.colorDragged) << "held down: dragged wins over hovered";
  bench.release(bench.x0 + 10, bench.y0 + 10);
  EXPECT_EQ(fill(), p.colorHovered);
  bench.move(10, 10); // onto the root: out of the pictogram
  EXPECT_EQ(fill(), p.colorOff) << "toggled off by the click";
  // The log must show Ping-Pong's index once and then its negation once, matching the single hover
  // over the pictogram and the later move away.
  EXPECT_EQ(hover.log, (std::vector<int>{paramPingPong, -paramPingPong}));
  bench.client->param(paramPingPong)->removeListener(&hover);
}

TEST(PingPongPicto, ParameterChangesRedrawIt) {
  PingPongBench bench;
  for (int index : {paramPingPong, paramDelay}) {
    // The first pullDirty drains any earlier dirty regions. The check then sees only what this
    // setPlain marks, which must be exactly the pictogram's rectangle.
    bench.pullDirty();
    setPlain(*bench.client, index, 1);
    EXPECT_EQ(bench.pullDirty(), std::vector<box2i>{bench.picto->position}) << index;
  }
}

} // namespace
} // namespace zorvane::test
