// The editor window on a real X server (Xvfb): embedding, input routing
// through xdotool, XEmbed, what reaches the screen, resizing, closing,
// reopening and a host that destroys the parent first.
#include <gtest/gtest.h>

#include "../gui/test_root.h"
#include "xserver.h"

#include "quadrel/window/x11window.h"

#include <X11/Xutil.h>
#include <algorithm>
#include <chrono>
#include <thread>

namespace quadrel::test {
namespace {

class FakeClient final : public IClient {
public:
  explicit FakeClient(PluginFormat f) : format(f) {}
  bool queueResizeRequest(int, int) override { return false; }
  DAW getDAW() override { return DAW::unknown; }
  PluginFormat getPluginFormat() override { return format; }
  PluginFormat format;
};

class X11WindowTest : public XServerTest {};

std::string xdotool(const std::string& args) { return run("xdotool " + args + " 2>&1"); }

TEST_F(X11WindowTest, OpensAsAChildOfTheParentAtTheEditorSizeAndShowsTheFrame) {
  HostWindow host;
  TestRoot root;
  const int before = threadCount();
  void* id = root.openUI(host.handle(), nullptr, nullptr, GraphicsBackend::platformDefault);
  ASSERT_NE(id, nullptr);
  const Window w = Window(reinterpret_cast<uintptr_t>(id));
  EXPECT_EQ(host.children(), std::vector<Window>{w});
  XWindowAttributes attributes;
  ASSERT_TRUE(XGetWindowAttributes(host.display, w, &attributes));
  EXPECT_EQ(attributes.width, 576);
  EXPECT_EQ(attributes.height, 414);
  EXPECT_EQ(attributes.depth, 24);
  EXPECT_EQ(threadCount(), before + 2) << "an event thread and a timer thread";
  // The first frame reaches the screen: what the server shows is the
  // window buffer, and no pixel keeps the parent's magenta.
  // (The buffer is the event thread's: the test looks at the screen only.)
  ASSERT_TRUE(waitFor([&] {
    const auto px = host.grab(w, 576, 414);
    return !px.empty() && std::count(px.begin(), px.end(), 0xFFFF00FFu) == 0 &&
           std::count(px.begin(), px.end(), 0xFF000000u) == 0;
  }, 20000));
  EXPECT_GT(root.ticks.load(), 0);
  root.closeUI();
  EXPECT_TRUE(host.children().empty());
  EXPECT_EQ(threadCount(), before);
  EXPECT_FALSE(X11Window::displayConnectionOpen());
}

TEST_F(X11WindowTest, XEmbedInformationOnlyForTheVST3Build) {
  HostWindow host;
  struct Case {
    PluginFormat format;
    bool expectXEmbed;
  };
  for (const Case& c : {Case{PluginFormat::vst3, true}, Case{PluginFormat::lv2, false}}) {
    TestRoot root;
    FakeClient client(c.format);
    void* id = root.openUI(host.handle(), nullptr, &client, GraphicsBackend::x11);
    ASSERT_NE(id, nullptr);
    const std::string out =
        run("xprop -id " + std::to_string(uintptr_t(id)) + " _XEMBED_INFO 2>&1");
    if (c.expectXEmbed)
      EXPECT_NE(out.find("_XEMBED_INFO(CARDINAL) = 0, 1"), std::string::npos) << out;
    else
      EXPECT_NE(out.find("not found"), std::string::npos) << out;
    EXPECT_EQ(host.children().size(), 1u);
    root.closeUI();
  }
}

// Routing checked end to end: xdotool moves the real pointer and presses
// real buttons and keys; the test root's elements log what reaches them.
TEST_F(X11WindowTest, InputReachesTheElementTheRoutingNames) {
  HostWindow host;
  EventLog log;
  TestRoot root(GUIGraphics::kMaxWorkers, &log);
  void* id = root.openUI(host.handle(), nullptr, nullptr, GraphicsBackend::platformDefault);
  ASSERT_NE(id, nullptr);
  const std::string win = std::to_string(uintptr_t(id));
  auto at = [&](vec2i p) {
    return "mousemove --window " + win + " " + std::to_string(p.x) + " " + std::to_string(p.y);
  };
  auto expectLog = [&](std::vector<std::string> want, const char* what) {
    std::vector<std::string> got;
    waitFor([&] {
      for (auto& l : log.take())
        got.push_back(l);
      return std::all_of(want.begin(), want.end(), [&](const std::string& w) {
        return std::find(got.begin(), got.end(), w) != got.end();
      });
    });
    std::string all;
    for (auto& l : got)
      all += l + "; ";
    for (const std::string& w : want)
      EXPECT_NE(std::find(got.begin(), got.end(), w), got.end()) << what << ": no '" << w
                                                                  << "' in " << all;
    return got;
  };
  std::this_thread::sleep_for(std::chrono::milliseconds(600)); // past any double-click window

  // The overlap of a and b: b was added later, so it is on top.
  const vec2i overlap = root.b->position.min + vec2i(5, 5);
  xdotool(at(overlap) + " click 1");
  auto got = expectLog({"b click 5,5 b0", "b begindrag", "b stopdrag", "b focus"}, "overlap");
  for (auto& l : got)
    EXPECT_EQ(l.rfind("a ", 0), std::string::npos) << l;

  // a raised above b takes the overlap.
  ASSERT_TRUE(root.changeOnTimerThread([&] { root.a->setZOrder(1); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  xdotool(at(overlap) + " click 1");
  const vec2i inA = overlap - root.a->position.min;
  expectLog({"a click " + std::to_string(inA.x) + "," + std::to_string(inA.y) + " b0",
             "b unfocus", "a focus"},
            "raised");

  // A hidden subtree gets nothing; the click falls through to the root,
  // which takes no clicks: the focus is cleared.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  xdotool(at(root.hiddenChild->position.min + vec2i(3, 3)) + " click 1");
  got = expectLog({"a unfocus"}, "hidden");
  for (auto& l : got)
    EXPECT_EQ(l.find("hidden"), std::string::npos) << l;

  // Dragging the knob across a: hover stays on the knob, a gets nothing,
  // the knob gets drags in its own coordinates, outside its box too.
  const vec2i k = root.knob->position.min;
  xdotool(at(k + vec2i(10, 10)) + " mousedown 1");
  expectLog({"knob begindrag"}, "drag start");
  xdotool(at(root.a->position.min + vec2i(4, 4)));
  const vec2i rel = root.a->position.min + vec2i(4, 4) - k;
  expectLog({"knob drag " + std::to_string(rel.x) + "," + std::to_string(rel.y)}, "drag");
  xdotool("mouseup 1");
  got = expectLog({"knob stopdrag", "knob exit", "a enter"}, "drag end");
  // Only after the release did a get the hover.
  const auto stop = std::find(got.begin(), got.end(), "knob stopdrag");
  const auto enter = std::find(got.begin(), got.end(), "a enter");
  EXPECT_LT(stop - got.begin(), enter - got.begin());

  // Wheel: button 4 is +1, 5 is -1, on the element under the pointer.
  xdotool(at(k + vec2i(3, 3)) + " click 4 click 5");
  expectLog({"knob wheel 3,3 1", "knob wheel 3,3 -1"}, "wheel");

  // Keys go to the focused element first (the knob, since its click).
  xdotool("key --window " + win + " a shift+b Return KP_5 F5");
  expectLog({"knob keydown 15", "knob keydown 42", "knob keydown 68", "knob keydown 10",
             "knob keydown 71", "knob keyup 15"},
            "keys");

  // Double clicks: a second press within half a second, not after 0.7 s.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  xdotool(at(k + vec2i(1, 1)) + " click --repeat 2 --delay 150 1");
  expectLog({"knob click 1,1 b0", "knob click 1,1 b0 double"}, "double");
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  xdotool("click 1 sleep 0.7 click 1");
  got = expectLog({"knob click 1,1 b0"}, "slow");
  waitFor([&] { return false; }, 300);
  for (auto& l : log.take())
    got.push_back(l);
  EXPECT_EQ(std::count(got.begin(), got.end(), "knob click 1,1 b0 double"), 0);
  EXPECT_EQ(std::count(got.begin(), got.end(), "knob click 1,1 b0"), 2);
  root.closeUI();
}

TEST_F(X11WindowTest, ResizingShowsTheCentredUIWithBlackMargins) {
  HostWindow host(1400, 1000);
  TestRoot root;
  void* id = root.openUI(host.handle(), nullptr, nullptr, GraphicsBackend::platformDefault);
  ASSERT_NE(id, nullptr);
  const Window w = Window(reinterpret_cast<uintptr_t>(id));
  EXPECT_TRUE(root.nativeWindowResize(1000, 700));
  ASSERT_TRUE(waitFor([&] {
    int width = 0, height = 0;
    root.getGUISize(&width, &height);
    return width == 1000 && height == 700;
  }));
  std::vector<uint32_t> px;
  ASSERT_TRUE(waitFor([&] {
    px = host.grab(w, 1000, 700);
    return !px.empty() && std::count(px.begin(), px.end(), 0xFFFF00FFu) == 0 &&
           px[size_t(350) * 1000 + 5] == 0xFF000000u && px[size_t(350) * 1000 + 500] != 0xFF000000u;
  }, 20000)) << "the screen does not show the resized frame";
  vec2i userSize;
  box2i contentBox;
  ASSERT_TRUE(root.changeOnTimerThread([&] {
    userSize = root.userSize;
    contentBox = root.contentBox;
  }));
  EXPECT_EQ(userSize, vec2i(936, 673));
  EXPECT_EQ(contentBox, box2i(32, 13, 968, 686));
  EXPECT_EQ(std::count(px.begin(), px.end(), 0xFFFF00FFu), 0) << "undrawn pixels";
  EXPECT_EQ(px[size_t(350) * 1000 + 5], 0xFF000000u);   // left margin
  EXPECT_NE(px[size_t(350) * 1000 + 500], 0xFF000000u); // the panel
  root.closeUI();
}

// What a host that lays out around the window without asking it for a size
// reads (jalv.gtk3 through suil): the smallest and the largest size, and as
// base size the size the window has or is about to ask the host for.
TEST_F(X11WindowTest, SizeHintsPublishTheLimitsAndTheSizeToCome) {
  HostWindow host(1400, 1000);
  struct Hints {
    long flags = 0;
    vec2i minimum, maximum, base;
  };
  auto hintsOf = [&](Window w) {
    XSizeHints h{};
    long supplied = 0;
    Hints r;
    if (XGetWMNormalHints(host.display, w, &h, &supplied)) {
      r.flags = h.flags & (PMinSize | PMaxSize | PBaseSize);
      r.minimum = vec2i(h.min_width, h.min_height);
      r.maximum = vec2i(h.max_width, h.max_height);
      r.base = vec2i(h.base_width, h.base_height);
    }
    return r;
  };
  auto sizeOf = [&](Window w) {
    XWindowAttributes a{};
    XGetWindowAttributes(host.display, w, &a);
    return vec2i(a.width, a.height);
  };

  TestRoot root;
  void* id = root.openUI(host.handle(), nullptr, nullptr, GraphicsBackend::platformDefault);
  ASSERT_NE(id, nullptr);
  const Window w = Window(reinterpret_cast<uintptr_t>(id));
  auto guiSize = [&] {
    int width = 0, height = 0;
    root.getGUISize(&width, &height);
    return vec2i(width, height);
  };
  auto base = [&] { return hintsOf(w).base; };
  Hints h = hintsOf(w);
  EXPECT_EQ(h.flags, PMinSize | PMaxSize | PBaseSize);
  EXPECT_EQ(h.minimum, vec2i(432, 311));
  EXPECT_EQ(h.maximum, vec2i(1152, 828));
  EXPECT_EQ(h.base, vec2i(576, 414));

  // The editor's own resize.
  EXPECT_TRUE(root.nativeWindowResize(1000, 700));
  ASSERT_TRUE(waitFor([&] { return guiSize() == vec2i(1000, 700) && base() == vec2i(1000, 700); }));

  // A size about to be asked of the host is published at once, the window
  // keeping its size until the host agrees; a refusal publishes the size
  // kept. Past the largest size the window would not go.
  const struct {
    vec2i asked, published;
  } asks[] = {{{648, 466}, {648, 466}}, {{432, 311}, {432, 311}}, {{5000, 5000}, {1152, 828}}};
  for (const auto& a : asks) {
    root.onResizeRequested(a.asked.x, a.asked.y);
    EXPECT_EQ(base(), a.published);
    EXPECT_EQ(sizeOf(w), vec2i(1000, 700));
    root.onResizeRefused();
    EXPECT_EQ(base(), vec2i(1000, 700));
  }

  // A size the server reports for a resize made before the newest
  // published size is stale: the published size stays.
  EXPECT_TRUE(root.nativeWindowResize(800, 600));
  root.onResizeRequested(864, 621);
  ASSERT_TRUE(waitFor([&] { return guiSize() == vec2i(800, 600); }));
  EXPECT_EQ(base(), vec2i(864, 621));
  root.onResizeRefused();
  EXPECT_EQ(base(), vec2i(800, 600));

  // The host resizes the window itself: the published size follows.
  XResizeWindow(host.display, w, 700, 500);
  XSync(host.display, False);
  ASSERT_TRUE(waitFor([&] { return guiSize() == vec2i(700, 500) && base() == vec2i(700, 500); }));
  EXPECT_EQ(hintsOf(w).minimum, vec2i(432, 311));
  EXPECT_EQ(hintsOf(w).maximum, vec2i(1152, 828));
  root.closeUI();

  // An editor of one size: the smallest and the largest are that size.
  const float one = 1.0f;
  TestRoot fixed(GUIGraphics::kMaxWorkers, nullptr, SizeConstraints::discrete(64, 48, &one, 1));
  id = fixed.openUI(host.handle(), nullptr, nullptr, GraphicsBackend::platformDefault);
  ASSERT_NE(id, nullptr);
  h = hintsOf(Window(reinterpret_cast<uintptr_t>(id)));
  EXPECT_EQ(h.minimum, vec2i(64, 48));
  EXPECT_EQ(h.maximum, vec2i(64, 48));
  EXPECT_EQ(h.base, vec2i(64, 48));
  fixed.closeUI();
}

TEST_F(X11WindowTest, AHostThatDestroysTheParentFirstKeepsItsProcess) {
  TestRoot root;
  {
    HostWindow host;
    ASSERT_NE(root.openUI(host.handle(), nullptr, nullptr, GraphicsBackend::platformDefault), nullptr);
    root.setDirtyWhole(UILayer::allLayers);
    XDestroyWindow(host.display, host.window);
    host.window = 0;
    XSync(host.display, False);
  }
  // The threads go on drawing and sending to a window that is gone.
  root.knob->setDirtyWhole();
  ASSERT_TRUE(waitFor([&] { return root.nativeWindow()->terminated(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  root.closeUI();
  // A parent id that does not exist gives no window, and no exit either.
  EXPECT_EQ(root.openUI(reinterpret_cast<void*>(uintptr_t(0x7FFFFF)), nullptr, nullptr,
                        GraphicsBackend::platformDefault),
            nullptr);
  EXPECT_FALSE(X11Window::displayConnectionOpen());
}

TEST_F(X11WindowTest, ReopeningWorksAndWindowsShareOneConnection) {
  HostWindow host;
  // A small editor: each cycle draws a first frame before it closes.
  const float one = 1.0f;
  TestRoot first(GUIGraphics::kMaxWorkers, nullptr, SizeConstraints::discrete(64, 48, &one, 1));
  TestRoot second;
  const int before = threadCount();
  for (int cycle = 0; cycle < 200; ++cycle) {
    ASSERT_NE(first.openUI(host.handle(), nullptr, nullptr, GraphicsBackend::x11), nullptr);
    first.closeUI();
  }
  EXPECT_EQ(threadCount(), before);
  EXPECT_TRUE(host.children().empty());
  ASSERT_NE(first.openUI(host.handle(), nullptr, nullptr, GraphicsBackend::x11), nullptr);
  ASSERT_NE(second.openUI(host.handle(), nullptr, nullptr, GraphicsBackend::x11), nullptr);
  EXPECT_EQ(X11Window::liveWindowCount(), 2);
  first.closeUI();
  EXPECT_TRUE(X11Window::displayConnectionOpen());
  EXPECT_EQ(host.children().size(), 1u);
  second.closeUI();
  EXPECT_FALSE(X11Window::displayConnectionOpen());
  // Other backends make no window.
  EXPECT_EQ(first.openUI(host.handle(), nullptr, nullptr, GraphicsBackend(2)), nullptr);
}

TEST(Keys, TranslationFromX11AndBackToCharacters) {
  struct Case {
    unsigned long symbol;
    Key key;
    uint32_t character;
  };
  const Case cases[] = {
      {0x20, Key::space, 32},          {0x30, Key::digit0, '0'},
      {0xFFB9, Key(14), '9'},          {0x61, Key::a, 'a'},
      {0x7A, Key(40), 'z'},            {0x41, Key::A, 'A'},
      {0xFF08, Key::backspace, 9},     {0xFF0D, Key::enter, 0},
      {0xFF8D, Key::enter, 0},         {0xFF1B, Key::escape, 0},
      {0xFF51, Key::leftArrow, 0},     {0xFF52, Key::upArrow, 0},
      {0xFF53, Key::rightArrow, 0},    {0xFF54, Key::downArrow, 0},
      {0xFFFF, Key::suppr, 127},       {0xFFC2, Key::unsupported, 0}, // F5
  };
  for (const Case& c : cases) {
    EXPECT_EQ(convertKeyFromX11(c.symbol), c.key) << std::hex << c.symbol;
    EXPECT_EQ(getCharFromKey(c.key), c.character) << std::hex << c.symbol;
  }
  EXPECT_TRUE(X11Window::isDoubleClickInterval(400000));
  EXPECT_TRUE(X11Window::isDoubleClickInterval(500000));
  EXPECT_FALSE(X11Window::isDoubleClickInterval(600000));
  int64_t pause = 0;
  std::vector<int64_t> pauses;
  for (int i = 0; i < 8; ++i)
    pauses.push_back(pause = X11Window::nextPollPause(pause));
  EXPECT_EQ(pauses, (std::vector<int64_t>{1000, 3000, 7000, 15000, 31000, 63000, 100000, 100000}));
}

} // namespace
} // namespace quadrel::test
