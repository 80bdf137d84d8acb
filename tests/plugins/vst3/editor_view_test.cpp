// The Zorvane editor in a VST3 host: our test host loads the built module,
// keeps the audio running in real time on a thread of its own, and opens,
// resizes, closes and reopens the plug view in an X11 window on an X server
// of the test's own. What it checks is what a person would see on the
// screen (the window's pixels as the X server holds them).
#include "quadrel/vst3/abi.h"

#include "host_doubles.h"
#include "test_host.h"

#include <gtest/gtest.h>

#include "xserver.h"

#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quadrel::vst3::test {
namespace {

using Clock = std::chrono::steady_clock;
using quadrel::test::HostWindow;
using quadrel::test::waitFor;

constexpr int kWidth = 576, kHeight = 414;
constexpr double kRate = 48000;
constexpr int kBlock = 256;

// How long a picture may take to settle before the test gives up: only a
// bound on a hang (a settled picture ends the wait at once), generous for a
// loaded machine.
constexpr double kPatience = 60;

// The EQ view's box at the default size, as the layout rounds it.
constexpr int kEqLeft = 120, kEqTop = 318, kEqRight = 459, kEqBottom = 380;

// The host's audio: blocks of kBlock frames at the pace of a real sound
// card, a 1 kHz sine at -12 dBFS on both inputs while `tone` is set, silence
// otherwise.
class AudioThread {
public:
  explicit AudioThread(TestHost& host) : host_(host), thread_([this] { run(); }) {}
  ~AudioThread() {
    stop_ = true;
    thread_.join();
  }
  std::atomic<bool> tone{false};
  std::atomic<int> blocks{0};

private:
  void run() {
    TestHost::Block in{std::vector<float>(kBlock), std::vector<float>(kBlock)};
    double phase = 0;
    auto next = Clock::now();
    while (!stop_) {
      const bool on = tone;
      for (int i = 0; i < kBlock; ++i) {
        const float s = on ? float(0.25 * std::sin(phase)) : 0.0f;
        in.left[size_t(i)] = in.right[size_t(i)] = s;
        phase = std::fmod(phase + 2 * M_PI * 1000 / kRate, 2 * M_PI);
      }
      host_.process(in);
      ++blocks;
      next += std::chrono::microseconds(int64_t(kBlock * 1e6 / kRate));
      std::this_thread::sleep_until(next);
    }
  }
  TestHost& host_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

struct Picture {
  int w = 0, h = 0;
  std::vector<uint32_t> px; // 0xAARRGGBB
  uint32_t at(int x, int y) const { return px[size_t(y) * size_t(w) + size_t(x)]; }
  bool operator==(const Picture&) const = default;
};

// The box holding every pixel where two pictures of one size differ (empty
// when none does).
struct Diff {
  int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1, count = 0;
  bool empty() const { return count == 0; }
};
Diff difference(const Picture& a, const Picture& b) {
  Diff d;
  for (int y = 0; y < a.h; ++y)
    for (int x = 0; x < a.w; ++x)
      if (a.at(x, y) != b.at(x, y)) {
        d.left = std::min(d.left, x);
        d.top = std::min(d.top, y);
        d.right = std::max(d.right, x + 1);
        d.bottom = std::max(d.bottom, y + 1);
        ++d.count;
      }
  return d;
}

// A picture averaged down to a grid of gw x gh cells, each channel 0-255:
// pictures of one layout at two sizes give nearly the same grid.
std::vector<float> cells(const Picture& p, int gw, int gh) {
  std::vector<float> sum(size_t(gw * gh * 3)), n(size_t(gw * gh));
  for (int y = 0; y < p.h; ++y)
    for (int x = 0; x < p.w; ++x) {
      const size_t c = size_t((y * gh / p.h) * gw + x * gw / p.w);
      const uint32_t v = p.at(x, y);
      sum[c * 3] += float((v >> 16) & 255);
      sum[c * 3 + 1] += float((v >> 8) & 255);
      sum[c * 3 + 2] += float(v & 255);
      n[c] += 1;
    }
  for (size_t c = 0; c < n.size(); ++c)
    for (int k = 0; k < 3; ++k)
      sum[c * 3 + size_t(k)] /= n[c];
  return sum;
}

float meanAbsoluteDifference(const std::vector<float>& a, const std::vector<float>& b) {
  double s = 0;
  for (size_t i = 0; i < a.size(); ++i)
    s += std::fabs(a[i] - b[i]);
  return float(s / double(a.size()));
}

class EditorInHost : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(server.running()) << "Xvfb did not start";
    handle = dlopen(ZORVANE_VST3_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    auto get = reinterpret_cast<IPluginFactory* (*)()>(dlvsym(handle, "GetPluginFactory", "VST3ABI_1.0"));
    ASSERT_NE(get, nullptr);
    factory = get();
    PClassInfo info{};
    ASSERT_EQ(factory->getClassInfo(0, &info), kResultOk);
    void* obj = nullptr;
    ASSERT_EQ(factory->createInstance(info.cid, IComponent::iid.bytes, &obj), kResultOk);
    host = new TestHost(static_cast<FUnknown*>(obj));
    ASSERT_NE(window.display, nullptr);
    // The pointer far from every size of the editor: no hover looks.
    XWarpPointer(window.display, 0, window.window, 0, 0, 0, 0, 1390, 990);
    XSync(window.display, False);
  }
  void TearDown() override {
    close();
    if (host)
      host->component->terminate();
    delete host;
    if (factory) {
      EXPECT_EQ(factory->release(), 0u);
    }
    if (handle)
      dlclose(handle);
  }

  // The editor's window: the parent's only child.
  Window editorWindow() {
    const auto kids = window.children();
    return kids.size() == 1 ? kids[0] : 0;
  }
  struct Size {
    int x = 0, y = 0;
  };
  Size windowSize(Window w) {
    XWindowAttributes a;
    if (!w || !XGetWindowAttributes(window.display, w, &a))
      return {};
    return {a.width, a.height};
  }
  Picture grab(Window w) {
    const Size s = windowSize(w);
    return {s.x, s.y, window.grab(w, s.x, s.y)};
  }
  // A picture that shows the lit panel everywhere: no pixel left black by an
  // unpainted buffer, none of the parent's magenta showing through.
  static bool painted(const Picture& p) {
    if (p.px.empty())
      return false;
    int black = 0;
    for (uint32_t v : p.px) {
      if ((v & 0xFFFFFF) == 0xFF00FF)
        return false;
      black += (v & 0xFFFFFF) == 0;
    }
    return black < int(p.px.size() / 100);
  }

  // Grabs until two painted pictures 100 ms apart are equal (nothing
  // animates any more) and answers the last; an empty picture when that
  // takes longer than `seconds`.
  Picture settled(Window w, double seconds, double* took = nullptr) {
    const auto start = Clock::now();
    Picture last = grab(w);
    while (Clock::now() - start < std::chrono::duration<double>(seconds)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      Picture p = grab(w);
      if (p == last && painted(p)) {
        if (took)
          *took = std::chrono::duration<double>(Clock::now() - start).count();
        return p;
      }
      last = std::move(p);
    }
    return {};
  }
  // Starts the audio, makes the view and attaches it to the host's window;
  // answers the editor's window once it shows its first frame.
  Window open() {
    host->start(kRate, kBlock, &app);
    audio = std::make_unique<AudioThread>(*host);
    EXPECT_TRUE(waitFor([&] { return audio->blocks > 10; }));
    view = host->controller->createView("editor");
    if (!view)
      return 0;
    EXPECT_EQ(view->setFrame(&frame), kResultOk);
    ViewRect rect{};
    EXPECT_EQ(view->getSize(&rect), kResultOk);
    EXPECT_EQ(rect.getWidth(), kWidth);
    EXPECT_EQ(rect.getHeight(), kHeight);
    if (view->attached(window.handle(), "X11EmbedWindowID") != kResultOk)
      return 0;
    Window editor = 0;
    EXPECT_TRUE(waitFor([&] { return (editor = editorWindow()) != 0; })) << "no editor window";
    EXPECT_EQ(windowSize(editor).x, kWidth);
    EXPECT_EQ(windowSize(editor).y, kHeight);
    return editor;
  }
  // The view holds the plug-in: it goes before the plug-in is released,
  // and the audio stops before the plug-in is terminated.
  void close() {
    if (view)
      view->release();
    view = nullptr;
    audio.reset();
  }

  quadrel::test::XServer server;
  HostWindow window{1400, 1000};
  void* handle = nullptr;
  IPluginFactory* factory = nullptr;
  TestHost* host = nullptr;
  HostApplication app{u"Zorvane editor test"};
  PlugFrame frame;
  std::unique_ptr<AudioThread> audio;
  IPlugView* view = nullptr;
};

// Opens, resizes to every valid size, closes and reopens the editor while
// the audio runs.
TEST_F(EditorInHost, OpensResizesClosesAndReopensWithAudioRunning) {
  Window editor = open();
  ASSERT_NE(editor, 0u);
  EXPECT_EQ(view->canResize(), kResultOk);
  const Picture first = settled(editor, kPatience);
  ASSERT_TRUE(painted(first)) << "the editor did not paint its window";

  // Every valid size, as the host asks for it: the proposal comes back as
  // the nearest valid size, the window takes it, and the picture is the
  // default one's layout scaled.
  const std::vector<float> reference = cells(first, 48, 36);
  const float factors[] = {0.75f, 0.875f, 1.0f, 1.125f, 1.25f, 1.375f, 1.5f, 1.625f, 1.75f, 1.825f, 2.0f};
  for (float f : factors) {
    ViewRect proposal{0, 0, int32(std::lround(kWidth * f)) + 1, int32(std::lround(kHeight * f)) - 1};
    ASSERT_EQ(view->checkSizeConstraint(&proposal), kResultOk);
    const int w = proposal.getWidth(), h = proposal.getHeight();
    EXPECT_LE(std::abs(w - kWidth * f), 1.0f) << f;
    EXPECT_LE(std::abs(h - kHeight * f), 1.0f) << f;
    EXPECT_EQ(view->onSize(&proposal), kResultOk);
    ASSERT_TRUE(waitFor([&] { return windowSize(editor).x == w && windowSize(editor).y == h; }))
        << "the window did not take " << w << "x" << h;
    // A resized window keeps its old pixels until the editor's next frame
    // reaches it, which under a sanitizer may take a while.
    Picture p;
    float mad = 255;
    waitFor([&] {
      p = settled(editor, kPatience);
      mad = p.w == w && p.h == h ? meanAbsoluteDifference(reference, cells(p, 48, 36)) : 255;
      return mad < 3;
    });
    std::printf("%dx%d: mean difference to the default layout %.2f of 255\n", w, h, mad);
    EXPECT_LT(mad, 3.0f) << "the layout does not follow the size " << w << "x" << h;
  }
  ViewRect back{0, 0, kWidth, kHeight};
  EXPECT_EQ(view->onSize(&back), kResultOk);

  // Closing straight after the host's resize, before the window's threads
  // have seen it, takes the window away; attaching again opens a new one on
  // the same editor at the size the host asked for, painted as before.
  EXPECT_EQ(view->removed(), kResultOk);
  EXPECT_TRUE(window.children().empty());
  ASSERT_EQ(view->attached(window.handle(), "X11EmbedWindowID"), kResultOk);
  ASSERT_TRUE(waitFor([&] { return (editor = editorWindow()) != 0; }));
  const Picture again = settled(editor, kPatience);
  EXPECT_TRUE(painted(again));
  EXPECT_EQ(again.w, kWidth) << "the reopened editor forgot its size";
  EXPECT_LT(meanAbsoluteDifference(reference, cells(again, 48, 36)), 1.0f);
  EXPECT_EQ(view->removed(), kResultOk);
  const int before = audio->blocks;
  EXPECT_TRUE(waitFor([&] { return audio->blocks > before + 10; })) << "the audio stopped";
  close();
}

// A tone at the input moves the spectrum view, and nothing else; once the
// input is silent the view comes to rest.
TEST_F(EditorInHost, ATonePlaysInTheSpectrumViewOnly) {
  const Window editor = open();
  ASSERT_NE(editor, 0u);
  const Picture silent = settled(editor, kPatience);
  ASSERT_TRUE(painted(silent)) << "the editor did not paint its window";

  audio->tone = true;
  Diff moved;
  ASSERT_TRUE(waitFor([&] { return !(moved = difference(silent, grab(editor))).empty(); }))
      << "a tone at the input does not move the spectrum view";
  // The view draws the tone over a few frames.
  waitFor([&] { return (moved = difference(silent, grab(editor))).count > 200; });
  std::printf("tone: %d pixels differ, in x %d..%d, y %d..%d\n", moved.count, moved.left,
              moved.right, moved.top, moved.bottom);
  EXPECT_GE(moved.left, kEqLeft);
  EXPECT_GE(moved.top, kEqTop);
  EXPECT_LE(moved.right, kEqRight);
  EXPECT_LE(moved.bottom, kEqBottom);
  EXPECT_GT(moved.count, 200) << "the tone shows as a few pixels only";

  audio->tone = false;
  double took = 0;
  const Picture rest = settled(editor, kPatience, &took);
  ASSERT_FALSE(rest.px.empty()) << "the spectrum view never settles after the tone";
  const Diff left = difference(silent, rest);
  std::printf("settled %.2f s after the tone stopped; %d pixels differ from before it\n", took,
              left.count);
  if (!left.empty()) {
    EXPECT_GE(left.left, kEqLeft);
    EXPECT_LE(left.right, kEqRight);
  }
  close();
}

} // namespace
} // namespace quadrel::vst3::test
