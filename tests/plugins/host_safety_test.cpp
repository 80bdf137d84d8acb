// Hosts that push: the built plug-ins, loaded as hosts load them, with the
// real editor in an X window and real input (XTest, through the X server),
// while the host tears the editor down in the middle of a drag, refuses or
// delays its resize requests, loses the editor's X connection, asks for a
// second editor, or hands odd sizes. Every teardown must return, the editor
// must stay at the size the host keeps, every gesture the host saw begin
// must end, and the host process must live on. The TSan build runs it too.
#include "quadrel/vst3/abi.h"

#include "host_doubles.h"
#include "lv2_host.h"
#include "support/heap_counter.h"
#include "vst3_module.h"

#include <gtest/gtest.h>

#include "xserver.h"

#include <X11/extensions/XTest.h>
#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using quadrel::test::HostWindow;
using quadrel::test::threadCount;
using quadrel::test::waitFor;

#if defined(__SANITIZE_THREAD__)
constexpr int kRounds = 3; // each opening of the editor costs seconds under TSan
constexpr int kSlow = 10;
#else
constexpr int kRounds = 10;
constexpr int kSlow = 1;
#endif

constexpr int kWidth = 576, kHeight = 414;
constexpr int kParams = 25;
constexpr int kBlock = 128;
constexpr double kRate = 48000;
// The Pitch knob's centre and the resizer's corner at the default size.
constexpr int kKnobX = 149, kKnobY = 153;

// A watchdog for host calls that must return: a hang is the one failure a
// test cannot report afterwards, so it ends the test process with a message.
void mustReturn(const char* what, const std::function<void()>& call, int seconds = 30) {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> lock(m);
    if (!cv.wait_for(lock, std::chrono::seconds(seconds * kSlow), [&] { return done; })) {
      std::fprintf(stderr, "HANG: %s did not return within %d s\n", what, seconds * kSlow);
      std::fflush(stderr);
      std::_Exit(3);
    }
  });
  call();
  {
    std::lock_guard<std::mutex> lock(m);
    done = true;
  }
  cv.notify_one();
  watchdog.join();
}

// The user's hand: a connection of its own that moves the pointer and
// presses the button through the XTest extension, as a real mouse does.
class Hand {
public:
  Hand() : display_(XOpenDisplay(nullptr)) {}
  ~Hand() {
    if (display_)
      XCloseDisplay(display_);
  }
  bool ok() const { return display_ != nullptr; }

  // To (x, y) of `window`.
  void moveTo(Window window, int x, int y) {
    int rx = 0, ry = 0;
    Window child;
    XTranslateCoordinates(display_, window, DefaultRootWindow(display_), x, y, &rx, &ry, &child);
    XTestFakeMotionEvent(display_, DefaultScreen(display_), rx, ry, CurrentTime);
    XSync(display_, False);
  }
  void button(bool down, unsigned which = 1) {
    XTestFakeButtonEvent(display_, which, down ? True : False, CurrentTime);
    XSync(display_, False);
  }

  // Presses at (x, y) of `window` and keeps dragging by small steps along
  // (dx, dy) per step, back and forth, until stopped; then releases.
  void startDrag(Window window, int x, int y, int dx, int dy) {
    moveTo(window, x - 1, y - 1); // the window counts motion from the first move inside
    moveTo(window, x, y);
    button(true);
    thread_ = std::thread([=, this] {
      int step = 0;
      while (!stop_) {
        const int k = step % 40 < 20 ? step % 40 : 40 - step % 40;
        moveTo(window, x + k * dx, y + k * dy);
        ++step;
        steps_ = step;
        std::this_thread::sleep_for(std::chrono::milliseconds(4));
      }
    });
  }
  int steps() const { return steps_; }
  void stopDrag() {
    stop_ = true;
    if (thread_.joinable())
      thread_.join();
    stop_ = false;
    button(false);
  }

private:
  Display* display_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> steps_{0};
};

// The host's audio: blocks at the pace of a sound card on a thread of its
// own, calling `block` each time.
class Audio {
public:
  explicit Audio(std::function<void()> block) : block_(std::move(block)), thread_([this] { run(); }) {}
  ~Audio() {
    stop_ = true;
    thread_.join();
  }
  std::atomic<int> blocks{0};

private:
  void run() {
    auto next = Clock::now();
    while (!stop_) {
      block_();
      ++blocks;
      next += std::chrono::microseconds(int64_t(kBlock * 1e6 / kRate));
      std::this_thread::sleep_until(next);
    }
  }
  std::function<void()> block_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The parent's one child (the editor's window) and its size.
struct Child {
  Window id = 0;
  int width = 0, height = 0;
};
Child childOf(HostWindow& host) {
  Child c;
  const std::vector<Window> kids = host.children();
  if (kids.size() != 1)
    return c;
  XWindowAttributes a;
  if (XGetWindowAttributes(host.display, kids[0], &a) && a.map_state == IsViewable)
    c = Child{kids[0], a.width, a.height};
  return c;
}

// Runs the host's UI thread until `until` holds or the deadline passes,
// calling `tick` (the run loop's timers, the UI's idle) every 16 ms.
bool hostLoop(const std::function<void()>& tick, const std::function<bool()>& until, int seconds) {
  const auto end = Clock::now() + std::chrono::seconds(seconds * kSlow);
  while (Clock::now() < end) {
    tick();
    if (until())
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(16));
  }
  return until();
}

// ------------------------------------------------------------------ LV2

// An LV2 host with one instance of the plug-in, its audio running, and a UI
// with the features a host like jalv gives: parent, resize, touch, idle.
class LV2Host {
public:
  explicit LV2Host(void* library) {
    using Descriptor = const LV2_Descriptor* (*)(uint32_t);
    using UIDescriptor = const LV2UI_Descriptor* (*)(uint32_t);
    auto d = reinterpret_cast<Descriptor>(dlsym(library, "lv2_descriptor"));
    auto u = reinterpret_cast<UIDescriptor>(dlsym(library, "lv2ui_descriptor"));
    descriptor = d ? d(0) : nullptr;
    ui = u ? u(0) : nullptr;
    if (!descriptor || !ui)
      return;
    idle = static_cast<const LV2UI_Idle_Interface*>(ui->extension_data(LV2_UI__idleInterface));
    instance = std::make_unique<quadrel::test::Instance>(descriptor, kRate, features.get(), kParams,
                                                         2, 2, kBlock);
    if (!instance->handle)
      return;
    for (int i = 0; i < kParams; ++i)
      instance->params[size_t(i)] = 0.5f;
    instance->params[0] = 1.0f;  // Enabled
    instance->params[24] = 1.0f; // the spectrum view
    descriptor->activate(instance->handle);
  }
  ~LV2Host() {
    audio.reset();
    closeUI();
    if (instance && instance->handle)
      descriptor->deactivate(instance->handle);
  }
  bool ok() const { return instance && instance->handle && idle; }

  void startAudio() {
    audio = std::make_unique<Audio>([this] {
      double& phase = phase_;
      for (int i = 0; i < kBlock; ++i) {
        instance->inputs[0][size_t(i)] = instance->inputs[1][size_t(i)] = float(0.25 * std::sin(phase));
        phase = std::fmod(phase + 2 * M_PI * 440 / kRate, 2 * M_PI);
      }
      instance->run(kBlock);
    });
  }

  // Opens the UI in `parent`; null handle when refused.
  LV2UI_Handle openUI(HostWindow& parent) {
    quadrel::test::FeatureList f;
    f.add(LV2_INSTANCE_ACCESS_URI, instance->handle);
    f.add(LV2_UI__parent, parent.handle());
    f.add(LV2_UI__resize, &resize_);
    f.add(LV2_UI__touch, &touch_);
    f.add(LV2_URID__map, features.urids.get());
    LV2UI_Widget widget = nullptr;
    LV2UI_Handle h = ui->instantiate(ui, descriptor->URI, "", &LV2Host::write, this, &widget, f.get());
    if (h && !handle)
      handle = h;
    return h;
  }
  void tick() {
    if (handle)
      idle->idle(handle);
  }
  void closeUI() {
    if (handle)
      ui->cleanup(handle);
    handle = nullptr;
  }

  // The host's side of its UI functions, from its UI thread.
  int resizeAnswer = 0; // 0 accepts
  int resizeDelayMs = 0;
  std::atomic<int> resizeCalls{0}, grabs{0}, releases{0}, writes{0};
  std::pair<int, int> lastResize{0, 0};
  std::thread::id uiThread = std::this_thread::get_id();
  std::atomic<int> callsOffTheUIThread{0};

  quadrel::test::HostFeatures features{kBlock};
  const LV2_Descriptor* descriptor = nullptr;
  const LV2UI_Descriptor* ui = nullptr;
  const LV2UI_Idle_Interface* idle = nullptr;
  std::unique_ptr<quadrel::test::Instance> instance;
  std::unique_ptr<Audio> audio;
  LV2UI_Handle handle = nullptr;

private:
  void fromHostThread() {
    if (std::this_thread::get_id() != uiThread)
      ++callsOffTheUIThread;
  }
  static void write(LV2UI_Controller c, uint32_t, uint32_t, uint32_t, const void*) {
    auto* self = static_cast<LV2Host*>(const_cast<void*>(c));
    self->fromHostThread();
    ++self->writes;
  }
  double phase_ = 0;
  LV2UI_Touch touch_{this, [](LV2UI_Feature_Handle h, uint32_t, bool grabbed) {
                       auto* self = static_cast<LV2Host*>(h);
                       self->fromHostThread();
                       ++(grabbed ? self->grabs : self->releases);
                     }};
  LV2UI_Resize resize_{this, [](LV2UI_Feature_Handle h, int w, int hh) {
                         auto* self = static_cast<LV2Host*>(h);
                         self->fromHostThread();
                         ++self->resizeCalls;
                         self->lastResize = {w, hh};
                         if (self->resizeDelayMs)
                           std::this_thread::sleep_for(std::chrono::milliseconds(self->resizeDelayMs));
                         return self->resizeAnswer;
                       }};
};

// ----------------------------------------------------------------- VST3

using namespace quadrel::vst3;

// A VST3 host with one instance, its audio running, a component handler,
// and a plug frame that offers its run loop and confirms resizes with
// onSize (or refuses them).
class VST3Host {
public:
  explicit VST3Host(void* library) {
    if (module.open(library))
      return;
    void* object = nullptr;
    if (module.factory->createInstance(module.info.cid, IComponent::iid.bytes, &object) != kResultOk)
      return;
    component = static_cast<IComponent*>(object);
    component->queryInterface(IAudioProcessor::iid.bytes, reinterpret_cast<void**>(&processor));
    component->queryInterface(IEditController::iid.bytes, reinterpret_cast<void**>(&controller));
    if (!processor || !controller || component->initialize(&app) != kResultOk)
      return;
    ProcessSetup setup{kRealtime, kSample32, kBlock, kRate};
    SpeakerArrangement in = kStereo, out = kStereo;
    processor->setBusArrangements(&in, 1, &out, 1);
    processor->setupProcessing(setup);
    component->setActive(1);
    processor->setProcessing(1);
    controller->setComponentHandler(&handler);
    ready = true;
  }
  ~VST3Host() {
    for (IPlugView* v : views) {
      v->removed();
      v->release();
    }
    audio.reset();
    if (processor)
      processor->setProcessing(0);
    if (component) {
      component->setActive(0);
      component->terminate();
    }
    if (controller)
      controller->release();
    if (processor)
      processor->release();
    if (component)
      component->release();
    if (module.exit)
      module.exit();
  }

  void startAudio() {
    audio = std::make_unique<Audio>([this] {
      for (int i = 0; i < kBlock; ++i) {
        left[size_t(i)] = right[size_t(i)] = float(0.25 * std::sin(phase_));
        phase_ = std::fmod(phase_ + 2 * M_PI * 440 / kRate, 2 * M_PI);
      }
      float* ins[2] = {left.data(), right.data()};
      float* outs[2] = {outLeft.data(), outRight.data()};
      AudioBusBuffers inBus{}, outBus{};
      inBus.numChannels = outBus.numChannels = 2;
      inBus.channelBuffers32 = ins;
      outBus.channelBuffers32 = outs;
      ProcessData data{};
      data.processMode = kRealtime;
      data.symbolicSampleSize = kSample32;
      data.numSamples = kBlock;
      data.numInputs = data.numOutputs = 1;
      data.inputs = &inBus;
      data.outputs = &outBus;
      processor->process(data);
    });
  }

  IPlugView* newView() {
    IPlugView* v = controller->createView("editor");
    if (v) {
      v->setFrame(&frame);
      views.push_back(v);
    }
    return v;
  }
  void release(IPlugView* v) {
    for (size_t i = 0; i < views.size(); ++i)
      if (views[i] == v)
        views.erase(views.begin() + long(i));
    v->release();
  }
  void tick() { frame.runLoop.tick(); }

  zorvane::test::Vst3Module module;
  test::HostApplication app{u"Zorvane host safety"};
  test::ComponentHandler handler;
  test::PlugFrame frame;
  IComponent* component = nullptr;
  IAudioProcessor* processor = nullptr;
  IEditController* controller = nullptr;
  std::vector<IPlugView*> views;
  std::unique_ptr<Audio> audio;
  bool ready = false;
  std::vector<float> left = std::vector<float>(kBlock), right = std::vector<float>(kBlock);
  std::vector<float> outLeft = std::vector<float>(kBlock), outRight = std::vector<float>(kBlock);

private:
  double phase_ = 0;
};

int count(const test::ComponentHandler& h, char kind) {
  int n = 0;
  for (const auto& c : h.calls)
    n += c.kind == kind;
  return n;
}

// --------------------------------------------------------------- fixture

// The parent's only child shows a drawn frame (neither the parent's magenta
// nor black) in its middle.
bool painted(HostWindow& parent) {
  const Child c = childOf(parent);
  if (!c.id)
    return false;
  XImage* img = XGetImage(parent.display, c.id, c.width / 2, c.height / 2, 1, 1, AllPlanes, ZPixmap);
  if (!img)
    return false;
  const unsigned long v = XGetPixel(img, 0, 0) & 0xFFFFFF;
  XDestroyImage(img);
  return v != 0 && v != 0xFF00FF;
}

// Two parents side by side on the screen: the pixels of a covered window
// are not kept, and the tests look at both.
constexpr int kParentWidth = 700, kParentHeight = 500;
void sideBySide(HostWindow& first, HostWindow& second) {
  XMoveWindow(second.display, second.window, kParentWidth + 20, 0);
  XSync(second.display, False);
}

// A host's own X connections take the errors of windows that go away
// between two of its calls (an editor closing) in their stride.
int ignoreXErrors(Display*, XErrorEvent*) { return 0; }

class HostSafety : public quadrel::test::XServerTest {
protected:
  static void SetUpTestSuite() {
    XServerTest::SetUpTestSuite();
    XSetErrorHandler(&ignoreXErrors);
  }
  void SetUp() override {
    XServerTest::SetUp();
    // Loaded once and kept, as hosts keep them; unloading has its own test.
    static void* lv2 = dlopen(ZORVANE_LV2_MODULE, RTLD_NOW | RTLD_LOCAL);
    static void* vst3 = dlopen(ZORVANE_VST3_MODULE, RTLD_NOW | RTLD_LOCAL);
    lv2Library = lv2;
    vst3Library = vst3;
    ASSERT_NE(lv2Library, nullptr);
    ASSERT_NE(vst3Library, nullptr);
    ASSERT_TRUE(hand.ok());
  }

  // The editor's window appears in `parent` and has painted a frame.
  static bool shown(HostWindow& parent, const std::function<void()>& tick) {
    return hostLoop(tick, [&] { return painted(parent); }, 60);
  }
  static bool gone(HostWindow& parent) {
    return waitFor([&] { return parent.children().empty(); }, 10000 * kSlow);
  }

  void* lv2Library = nullptr;
  void* vst3Library = nullptr;
  Hand hand;
};

// What the hand drags: the Pitch knob (the editor sends gestures and
// values) or the resizer in the editor's corner (it asks for new sizes).
enum class Target { knob, resizer };

void dragOn(Hand& hand, const Child& c, Target target) {
  if (target == Target::knob)
    hand.startDrag(c.id, kKnobX, kKnobY, 0, -3);
  else
    hand.startDrag(c.id, c.width - 10, c.height - 10, 4, 3);
}

const char* name(Target t) { return t == Target::knob ? "knob" : "resizer"; }

// 1, 2: the host closes the editor in the middle of a drag, while the drag
// keeps sending gestures, values or resize requests, and the host answers
// resize requests slowly. The close returns, the window goes, every
// gesture the host saw begin has ended, and the host was only ever called
// on its own UI thread.
TEST_F(HostSafety, LV2CleanupInTheMiddleOfADrag) {
  std::mt19937 rng(7);
  for (Target target : {Target::knob, Target::resizer})
    for (int round = 0; round < kRounds; ++round) {
      SCOPED_TRACE(testing::Message() << name(target) << ", round " << round);
      HostWindow parent;
      LV2Host host(lv2Library);
      ASSERT_TRUE(host.ok());
      host.resizeDelayMs = 25;
      host.startAudio();
      auto tick = [&] { host.tick(); };
      ASSERT_NE(host.openUI(parent), nullptr);
      ASSERT_TRUE(shown(parent, tick));
      const int opening = host.resizeCalls;
      dragOn(hand, childOf(parent), target);
      // The drag has reached the host, and goes on a little while longer.
      ASSERT_TRUE(hostLoop(tick, [&] {
        return target == Target::knob ? host.writes > 0 : host.resizeCalls > opening;
      }, 30));
      const int more = int(rng() % 20);
      for (int i = 0; i < more; ++i)
        hostLoop(tick, [] { return true; }, 1);
      mustReturn("the UI's cleanup during a drag", [&] { host.closeUI(); });
      hand.stopDrag();
      EXPECT_TRUE(gone(parent));
      EXPECT_EQ(host.grabs.load(), host.releases.load());
      EXPECT_EQ(host.callsOffTheUIThread.load(), 0);
    }
}

TEST_F(HostSafety, VST3RemovedInTheMiddleOfADrag) {
  std::mt19937 rng(11);
  for (Target target : {Target::knob, Target::resizer})
    for (int round = 0; round < kRounds; ++round) {
      SCOPED_TRACE(testing::Message() << name(target) << ", round " << round);
      HostWindow parent;
      VST3Host host(vst3Library);
      ASSERT_TRUE(host.ready);
      host.frame.resizesView = true;
      host.frame.delayMs = 25;
      host.startAudio();
      auto tick = [&] { host.tick(); };
      IPlugView* view = host.newView();
      ASSERT_EQ(view->attached(parent.handle(), kPlatformTypeX11EmbedWindowID), kResultOk);
      ASSERT_TRUE(shown(parent, tick));
      dragOn(hand, childOf(parent), target);
      ASSERT_TRUE(hostLoop(tick, [&] {
        return target == Target::knob ? count(host.handler, 'p') > 0 : host.frame.calls > 0;
      }, 30));
      const int more = int(rng() % 20);
      for (int i = 0; i < more; ++i)
        hostLoop(tick, [] { return true; }, 1);
      mustReturn("removed() during a drag", [&] { view->removed(); });
      hand.stopDrag();
      EXPECT_TRUE(gone(parent));
      EXPECT_EQ(count(host.handler, 'b'), count(host.handler, 'e'));
      for (const auto& call : host.handler.calls)
        EXPECT_EQ(call.thread, std::this_thread::get_id());
      for (std::thread::id t : host.frame.threads)
        EXPECT_EQ(t, std::this_thread::get_id());
      host.release(view);
    }
}

// 1, 2 with the hand anywhere: random moves, presses, drags and wheel steps
// over the whole editor while the host's UI thread delivers, then the host
// closes the editor wherever the hand is. The TSan build checks the locks'
// order on every path this takes.
TEST_F(HostSafety, RandomInputThenTeardownInBothFormats) {
  std::mt19937 rng(23);
  auto play = [&](Window editor, const std::function<void()>& tick, int events) {
    bool down = false;
    for (int i = 0; i < events; ++i) {
      const unsigned what = rng() % 10;
      if (what < 6) {
        // Anywhere but the logo, whose click opens the maker's web page.
        int x, y;
        do {
          x = int(rng() % kWidth);
          y = int(rng() % kHeight);
        } while (x < 90 && y < 90);
        hand.moveTo(editor, x, y);
      } else if (what < 8) {
        down = !down;
        hand.button(down);
      } else {
        hand.button(true, 4 + rng() % 2);
        hand.button(false, 4 + rng() % 2);
      }
      if (i % 8 == 0)
        hostLoop(tick, [] { return true; }, 1);
    }
    return down;
  };
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    {
      HostWindow parent;
      LV2Host host(lv2Library);
      ASSERT_TRUE(host.ok());
      host.startAudio();
      auto tick = [&] { host.tick(); };
      ASSERT_NE(host.openUI(parent), nullptr);
      ASSERT_TRUE(shown(parent, tick));
      const bool down = play(childOf(parent).id, tick, 150);
      mustReturn("the UI's cleanup after random input", [&] { host.closeUI(); });
      if (down)
        hand.button(false);
      EXPECT_TRUE(gone(parent));
      EXPECT_EQ(host.grabs.load(), host.releases.load());
      EXPECT_EQ(host.callsOffTheUIThread.load(), 0);
    }
    {
      HostWindow parent;
      VST3Host host(vst3Library);
      ASSERT_TRUE(host.ready);
      host.frame.resizesView = true;
      host.startAudio();
      auto tick = [&] { host.tick(); };
      IPlugView* view = host.newView();
      ASSERT_EQ(view->attached(parent.handle(), kPlatformTypeX11EmbedWindowID), kResultOk);
      ASSERT_TRUE(shown(parent, tick));
      const bool down = play(childOf(parent).id, tick, 150);
      mustReturn("removed() after random input", [&] { view->removed(); });
      if (down)
        hand.button(false);
      EXPECT_TRUE(gone(parent));
      EXPECT_EQ(count(host.handler, 'b'), count(host.handler, 'e'));
      for (const auto& call : host.handler.calls)
        EXPECT_EQ(call.thread, std::this_thread::get_id());
      host.release(view);
    }
  }
}

// 3: the X server drops the editor's connection (xkill does this) in the
// middle of a drag. The host lives on, closes the editor as usual, and a
// new editor opens on a new connection.
TEST_F(HostSafety, TheEditorsXConnectionDropsUnderIt) {
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    {
      HostWindow parent;
      LV2Host host(lv2Library);
      ASSERT_TRUE(host.ok());
      host.startAudio();
      auto tick = [&] { host.tick(); };
      ASSERT_NE(host.openUI(parent), nullptr);
      ASSERT_TRUE(shown(parent, tick));
      dragOn(hand, childOf(parent), Target::knob);
      ASSERT_TRUE(hostLoop(tick, [&] { return host.writes > 0; }, 30));
      XKillClient(parent.display, childOf(parent).id);
      XSync(parent.display, False);
      EXPECT_TRUE(gone(parent));
      hand.stopDrag();
      hostLoop(tick, [] { return true; }, 1);
      mustReturn("the UI's cleanup after the connection dropped", [&] { host.closeUI(); });
      ASSERT_NE(host.openUI(parent), nullptr) << "a new editor on a new connection";
      EXPECT_TRUE(shown(parent, tick));
      mustReturn("the UI's cleanup", [&] { host.closeUI(); });
      EXPECT_EQ(host.grabs.load(), host.releases.load());
    }
    {
      HostWindow parent;
      VST3Host host(vst3Library);
      ASSERT_TRUE(host.ready);
      host.startAudio();
      auto tick = [&] { host.tick(); };
      IPlugView* view = host.newView();
      ASSERT_EQ(view->attached(parent.handle(), kPlatformTypeX11EmbedWindowID), kResultOk);
      ASSERT_TRUE(shown(parent, tick));
      dragOn(hand, childOf(parent), Target::knob);
      ASSERT_TRUE(hostLoop(tick, [&] { return count(host.handler, 'p') > 0; }, 30));
      XKillClient(parent.display, childOf(parent).id);
      XSync(parent.display, False);
      EXPECT_TRUE(gone(parent));
      hand.stopDrag();
      mustReturn("removed() after the connection dropped", [&] { view->removed(); });
      ASSERT_EQ(view->attached(parent.handle(), kPlatformTypeX11EmbedWindowID), kResultOk);
      EXPECT_TRUE(shown(parent, tick));
      mustReturn("removed()", [&] { view->removed(); });
      EXPECT_EQ(count(host.handler, 'b'), count(host.handler, 'e'));
    }
  }
}

// 7, 8: a VST3 view without a parent is refused and makes nothing; one
// view shows the editor at a time, and a second one is refused rather than
// left empty; a view released while attached takes its window with it, so
// that the next view shows the editor.
TEST_F(HostSafety, VST3ViewsWithoutAParentOrBesideAnother) {
  HostWindow first(kParentWidth, kParentHeight), second(kParentWidth, kParentHeight);
  sideBySide(first, second);
  VST3Host host(vst3Library);
  ASSERT_TRUE(host.ready);
  auto tick = [&] { host.tick(); };
  auto rootChildren = [&] {
    Window r, p, *kids = nullptr;
    unsigned n = 0;
    XQueryTree(first.display, DefaultRootWindow(first.display), &r, &p, &kids, &n);
    if (kids)
      XFree(kids);
    return n;
  };
  IPlugView* a = host.newView();
  const unsigned topLevels = rootChildren();
  EXPECT_EQ(a->attached(nullptr, kPlatformTypeX11EmbedWindowID), kInvalidArgument);
  XSync(first.display, False);
  EXPECT_EQ(rootChildren(), topLevels) << "no window on the root";

  ASSERT_EQ(a->attached(first.handle(), kPlatformTypeX11EmbedWindowID), kResultOk);
  ASSERT_TRUE(shown(first, tick));
  EXPECT_EQ(a->attached(second.handle(), kPlatformTypeX11EmbedWindowID), kResultFalse)
      << "attached again without removed()";
  IPlugView* b = host.newView();
  EXPECT_EQ(b->attached(second.handle(), kPlatformTypeX11EmbedWindowID), kResultFalse);
  XSync(second.display, False);
  EXPECT_TRUE(second.children().empty());
  EXPECT_EQ(b->removed(), kResultOk);
  EXPECT_TRUE(painted(first)) << "the second view's removal left the first's window";

  host.release(a); // still attached
  EXPECT_TRUE(gone(first));
  IPlugView* c = host.newView();
  ASSERT_EQ(c->attached(second.handle(), kPlatformTypeX11EmbedWindowID), kResultOk);
  EXPECT_TRUE(shown(second, tick));
  EXPECT_EQ(c->removed(), kResultOk);
  EXPECT_TRUE(gone(second));
}

// 9: a second UI of one LV2 instance is refused; the first keeps its window.
TEST_F(HostSafety, LV2SecondUIOfAnInstance) {
  HostWindow first(kParentWidth, kParentHeight), second(kParentWidth, kParentHeight);
  sideBySide(first, second);
  LV2Host host(lv2Library);
  ASSERT_TRUE(host.ok());
  auto tick = [&] { host.tick(); };
  ASSERT_NE(host.openUI(first), nullptr);
  ASSERT_TRUE(shown(first, tick));
  EXPECT_EQ(host.openUI(second), nullptr);
  XSync(second.display, False);
  EXPECT_TRUE(second.children().empty());
  EXPECT_TRUE(painted(first));
  host.closeUI();
  EXPECT_TRUE(gone(first));
  ASSERT_NE(host.openUI(second), nullptr);
  EXPECT_TRUE(shown(second, tick));
}

// 10: a host that refuses the editor's resize request keeps the editor at
// its size; one that accepts gets the editor at the new size. Driven with
// the editor's own resizer.
TEST_F(HostSafety, TheResizerFollowsTheHostsAnswer) {
  auto dragResizer = [&](HostWindow& parent, const std::function<void()>& tick,
                         const std::function<bool()>& hostAnswered) {
    const Child c = childOf(parent);
    hand.moveTo(c.id, c.width - 11, c.height - 11);
    hand.moveTo(c.id, c.width - 10, c.height - 10);
    hand.button(true);
    for (int i = 1; i <= 12; ++i)
      hand.moveTo(c.id, c.width - 10 + 8 * i, c.height - 10 + 6 * i);
    const bool answered = hostLoop(tick, hostAnswered, 30);
    hand.button(false);
    return answered;
  };
  for (bool accepts : {false, true}) {
    SCOPED_TRACE(accepts ? "accepts" : "refuses");
    {
      HostWindow parent;
      LV2Host host(lv2Library);
      ASSERT_TRUE(host.ok());
      host.resizeAnswer = accepts ? 0 : 1;
      auto tick = [&] { host.tick(); };
      ASSERT_NE(host.openUI(parent), nullptr);
      ASSERT_TRUE(shown(parent, tick));
      const int opening = host.resizeCalls;
      ASSERT_TRUE(dragResizer(parent, tick, [&] { return host.resizeCalls > opening; }));
      const std::pair<int, int> asked = host.lastResize;
      EXPECT_GT(asked.first, kWidth);
      // A window that followed anyway would have done so by now.
      hostLoop(tick, [&] { return childOf(parent).width != kWidth; }, 1);
      const Child c = childOf(parent);
      if (accepts) {
        EXPECT_TRUE(hostLoop(tick, [&] { return childOf(parent).width == asked.first; }, 30));
      } else {
        EXPECT_EQ(c.width, kWidth);
        EXPECT_EQ(c.height, kHeight);
      }
      host.closeUI();
    }
    {
      HostWindow parent;
      VST3Host host(vst3Library);
      ASSERT_TRUE(host.ready);
      host.frame.answer = accepts ? kResultOk : kResultFalse;
      host.frame.resizesView = true;
      auto tick = [&] { host.tick(); };
      IPlugView* view = host.newView();
      ASSERT_EQ(view->attached(parent.handle(), kPlatformTypeX11EmbedWindowID), kResultOk);
      ASSERT_TRUE(shown(parent, tick));
      ASSERT_TRUE(dragResizer(parent, tick, [&] { return host.frame.calls > 0; }));
      const int asked = host.frame.lastRect.getWidth();
      EXPECT_GT(asked, kWidth);
      hostLoop(tick, [&] { return childOf(parent).width != kWidth; }, 1);
      const Child c = childOf(parent);
      if (accepts) {
        EXPECT_TRUE(hostLoop(tick, [&] { return childOf(parent).width == asked; }, 30));
      } else {
        EXPECT_EQ(c.width, kWidth);
        EXPECT_EQ(c.height, kHeight);
        ViewRect r{};
        EXPECT_EQ(view->getSize(&r), kResultOk);
        EXPECT_EQ(r.getWidth(), kWidth);
      }
      view->removed();
    }
  }
}

// 4, 6: sizes past what the editor can show never reach X unclamped: the
// window stops at the largest layout, and getSize tells the window's size.
TEST_F(HostSafety, VST3HostSizesPastTheLargestLayout) {
  HostWindow parent(1600, 1200);
  VST3Host host(vst3Library);
  ASSERT_TRUE(host.ready);
  auto tick = [&] { host.tick(); };
  IPlugView* view = host.newView();
  ASSERT_EQ(view->attached(parent.handle(), kPlatformTypeX11EmbedWindowID), kResultOk);
  ASSERT_TRUE(shown(parent, tick));
  struct Case {
    ViewRect rect;
    int width, height;
  } const cases[] = {
      {{0, 0, 100000, 100000}, 2 * kWidth, 2 * kHeight},
      {{0, 0, 65537, kHeight}, 2 * kWidth, kHeight},
      {{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}, 2 * kWidth, 2 * kHeight},
      {{INT32_MAX - 10, 0, INT32_MAX, 10}, 10, 10},
      {{0, 0, kWidth, kHeight}, kWidth, kHeight},
  };
  for (const Case& c : cases) {
    ViewRect r = c.rect;
    EXPECT_EQ(view->onSize(&r), kResultOk);
    EXPECT_TRUE(hostLoop(tick, [&] {
      const Child now = childOf(parent);
      return now.width == c.width && now.height == c.height;
    }, 30)) << c.width << "x" << c.height << ", now " << childOf(parent).width << "x" << childOf(parent).height;
    ViewRect size{};
    EXPECT_TRUE(hostLoop(tick, [&] {
      return view->getSize(&size) == kResultOk && size.getWidth() == c.width && size.getHeight() == c.height;
    }, 30));
  }
  view->removed();
}

// 11: the host automates every parameter on its audio thread while the
// editor is open in a window and redraws what moves: the audio thread
// neither allocates nor takes a lock.
TEST_F(HostSafety, AutomationWithTheEditorOpenNeitherAllocatesNorLocks) {
  ZORVANE_REQUIRE_HEAP_COUNTER();
  HostWindow parent;
  LV2Host host(lv2Library);
  ASSERT_TRUE(host.ok());
  auto tick = [&] { host.tick(); };
  {
    // The counter sees the plug-in's own calls: making an instance allocates.
    zorvane::test::HeapCallCounter counter;
    quadrel::test::Instance other(host.descriptor, kRate, host.features.get(), kParams, 2, 2, kBlock);
    EXPECT_GT(counter.heapCalls(), 0);
  }
  ASSERT_NE(host.openUI(parent), nullptr);
  ASSERT_TRUE(shown(parent, tick));
  auto knob = [&] {
    XImage* img = XGetImage(parent.display, childOf(parent).id, kKnobX - 40, kKnobY - 40, 80, 80,
                            AllPlanes, ZPixmap);
    std::vector<unsigned long> px;
    for (int y = 0; img && y < 80; ++y)
      for (int x = 0; x < 80; ++x)
        px.push_back(XGetPixel(img, x, y));
    if (img)
      XDestroyImage(img);
    return px;
  };
  const std::vector<unsigned long> before = knob();
  // Warm up: the first run sizes the engine.
  host.instance->run(kBlock);
  int64_t heap = 0, locks = 0;
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> unit(0.05f, 0.95f);
  for (int block = 0; block < 3000; ++block) {
    for (int i = 1; i < kParams; ++i) // every parameter but "Enabled"
      host.instance->params[size_t(i)] = unit(rng);
    zorvane::test::HeapCallCounter counter;
    host.instance->run(kBlock);
    heap += counter.heapCalls();
    locks += counter.lockCalls();
    if (block % 64 == 0)
      tick();
  }
  std::printf("audio thread with the editor open: %lld heap calls, %lld locks over 3000 blocks\n",
              static_cast<long long>(heap), static_cast<long long>(locks));
  EXPECT_EQ(heap, 0);
  EXPECT_EQ(locks, 0);
  // The widgets heard of it: the Pitch knob turned on the screen.
  EXPECT_TRUE(hostLoop(tick, [&] { return knob() != before; }, 30));
  host.closeUI();
}

} // namespace
