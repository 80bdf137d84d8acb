// Hosts that push: the built plug-ins, loaded as hosts load them, with the
// real editor in an X window and real input (XTest, through the X server),
// while the host tears the editor down in the middle of a drag, refuses or
// delays its resize requests, loses the editor's X connection, asks for a
// second editor, or hands odd sizes. Every teardown must return, the editor
// must stay at the size the host keeps, every gesture the host saw begin
// must end, and the host process must live on. The TSan build runs it too.
#include "quadrel/vst3/abi.h"

#include "host_audio.h"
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

using Audio = zorvane::test::HostAudio;

// A block of 440 Hz.
void sine(float* out, double& phase) { zorvane::test::sine(out, kBlock, 440, kRate, phase); }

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

// One host with the plug-in's editor, whichever the format: what the tests
// ask of it. The host's UI thread is the test's own thread.
class EditorHost {
public:
  virtual ~EditorHost() = default;
  virtual const char* format() const = 0;
  // The plug-in is loaded and running (before any editor). [ui]
  virtual bool ok() const = 0;
  // Opens the editor in `parent`; false when refused. [ui]
  virtual bool open(HostWindow& parent) = 0;
  // One turn of the host's UI loop: its run loop's timers or the UI's idle
  // call. [ui]
  virtual void tick() = 0;
  // Closes the editor (cleanup, removed). [ui]
  virtual void close() = 0;
  // The host answers resize requests after `delayMs`, and accepts them or
  // not. [ui]
  virtual void answerResizes(bool accept, int delayMs) = 0;
  // Parameter values, and resize requests, the editor has sent the host.
  virtual int values() const = 0;
  virtual int resizeRequests() const = 0;
  virtual int lastResizeWidth() const = 0;
  // Every gesture the host saw begin has ended.
  virtual bool gesturesBalanced() const = 0;
  // The host was only ever called on its UI thread.
  virtual bool calledOnItsThreadOnly() const = 0;
  // The host's audio callback runs, at a sound card's pace.
  virtual void startAudio() = 0;
};

enum class Format { lv2, vst3 };

// ------------------------------------------------------------------ LV2

// An LV2 host with one instance of the plug-in, its audio, and a UI with
// the features a host like jalv gives: parent, resize, touch, idle.
class LV2Host final : public EditorHost {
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
  ~LV2Host() override {
    audio.reset();
    close();
    if (instance && instance->handle)
      descriptor->deactivate(instance->handle);
  }

  const char* format() const override { return "LV2"; }
  bool ok() const override { return instance && instance->handle && idle; }
  void startAudio() override {
    audio = std::make_unique<Audio>(kBlock, kRate, [this] {
      sine(instance->inputs[0].data(), phase_);
      instance->inputs[1] = instance->inputs[0];
      instance->run(kBlock);
    });
  }
  bool open(HostWindow& parent) override { return (handle = openUI(parent)) != nullptr; }
  // A UI of the instance in `parent`, or null when refused; the host keeps
  // the first.
  LV2UI_Handle openUI(HostWindow& parent) {
    quadrel::test::FeatureList f;
    f.add(LV2_INSTANCE_ACCESS_URI, instance->handle);
    f.add(LV2_UI__parent, parent.handle());
    f.add(LV2_UI__resize, &resize_);
    f.add(LV2_UI__touch, &touch_);
    f.add(LV2_URID__map, features.urids.get());
    LV2UI_Widget widget = nullptr;
    return ui->instantiate(ui, descriptor->URI, "", &LV2Host::write, this, &widget, f.get());
  }
  void tick() override {
    if (handle)
      idle->idle(handle);
  }
  void close() override {
    if (handle)
      ui->cleanup(handle);
    handle = nullptr;
  }
  void answerResizes(bool accept, int delayMs) override {
    resizeAnswer_ = accept ? 0 : 1;
    resizeDelayMs_ = delayMs;
  }
  int values() const override { return writes_; }
  int resizeRequests() const override { return resizeCalls_; }
  int lastResizeWidth() const override { return lastResizeWidth_; }
  bool gesturesBalanced() const override { return grabs_ == releases_; }
  bool calledOnItsThreadOnly() const override { return callsOffTheUIThread_ == 0; }

  quadrel::test::HostFeatures features{kBlock};
  const LV2_Descriptor* descriptor = nullptr;
  const LV2UI_Descriptor* ui = nullptr;
  const LV2UI_Idle_Interface* idle = nullptr;
  std::unique_ptr<quadrel::test::Instance> instance;
  LV2UI_Handle handle = nullptr;

private:
  // The host's side of its UI functions.
  void fromHostThread() {
    if (std::this_thread::get_id() != uiThread_)
      ++callsOffTheUIThread_;
  }
  static void write(LV2UI_Controller c, uint32_t, uint32_t, uint32_t, const void*) {
    auto* self = static_cast<LV2Host*>(const_cast<void*>(c));
    self->fromHostThread();
    ++self->writes_;
  }
  LV2UI_Touch touch_{this, [](LV2UI_Feature_Handle h, uint32_t, bool grabbed) {
                       auto* self = static_cast<LV2Host*>(h);
                       self->fromHostThread();
                       ++(grabbed ? self->grabs_ : self->releases_);
                     }};
  LV2UI_Resize resize_{this, [](LV2UI_Feature_Handle h, int w, int) {
                         auto* self = static_cast<LV2Host*>(h);
                         self->fromHostThread();
                         ++self->resizeCalls_;
                         self->lastResizeWidth_ = w;
                         if (self->resizeDelayMs_)
                           std::this_thread::sleep_for(std::chrono::milliseconds(self->resizeDelayMs_));
                         return self->resizeAnswer_;
                       }};
  std::unique_ptr<Audio> audio;
  double phase_ = 0;
  int resizeAnswer_ = 0; // 0 accepts
  int resizeDelayMs_ = 0;
  std::atomic<int> resizeCalls_{0}, grabs_{0}, releases_{0}, writes_{0}, lastResizeWidth_{0};
  std::thread::id uiThread_ = std::this_thread::get_id();
  std::atomic<int> callsOffTheUIThread_{0};
};

// ----------------------------------------------------------------- VST3

using namespace quadrel::vst3;

// A VST3 host with one instance, its audio, a component handler, and a
// plug frame that offers its run loop and confirms resizes with onSize.
class VST3Host final : public EditorHost {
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
    if (!processor || !controller || !zorvane::test::startStereo(component, processor, &app, kRate, kBlock))
      return;
    controller->setComponentHandler(&handler);
    frame.resizesView = true;
    ready_ = true;
  }
  ~VST3Host() override {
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

  const char* format() const override { return "VST3"; }
  bool ok() const override { return ready_; }
  void startAudio() override {
    audio = std::make_unique<Audio>(kBlock, kRate, [this] {
      sine(left_.data(), phase_);
      right_ = left_;
      float* ins[2] = {left_.data(), right_.data()};
      float* outs[2] = {outLeft_.data(), outRight_.data()};
      zorvane::test::processStereo(processor, ins, outs, kBlock);
    });
  }
  bool open(HostWindow& parent) override {
    if (!view)
      view = newView();
    return view->attached(parent.handle(), kPlatformTypeX11EmbedWindowID) == kResultOk;
  }
  void tick() override { frame.runLoop.tick(); }
  void close() override {
    if (view)
      view->removed();
  }
  void answerResizes(bool accept, int delayMs) override {
    frame.answer = accept ? kResultOk : kResultFalse;
    frame.delayMs = delayMs;
  }
  int values() const override { return count('p'); }
  int resizeRequests() const override { return frame.calls; }
  int lastResizeWidth() const override { return int(frame.lastRect.getWidth()); }
  bool gesturesBalanced() const override { return count('b') == count('e'); }
  bool calledOnItsThreadOnly() const override {
    for (const auto& call : handler.calls)
      if (call.thread != uiThread_)
        return false;
    for (std::thread::id t : frame.threads)
      if (t != uiThread_)
        return false;
    return true;
  }

  // A view of the controller, bound to the frame, kept by the host.
  IPlugView* newView() {
    IPlugView* v = controller->createView("editor");
    if (v) {
      v->setFrame(&frame);
      views.push_back(v);
    }
    return v;
  }
  // Releases a view the host kept (without removed()).
  void release(IPlugView* v) {
    for (size_t i = 0; i < views.size(); ++i)
      if (views[i] == v)
        views.erase(views.begin() + long(i));
    if (view == v)
      view = nullptr;
    v->release();
  }

  zorvane::test::Vst3Module module;
  test::HostApplication app{u"Zorvane host safety"};
  test::ComponentHandler handler;
  test::PlugFrame frame;
  IComponent* component = nullptr;
  IAudioProcessor* processor = nullptr;
  IEditController* controller = nullptr;
  std::vector<IPlugView*> views;
  IPlugView* view = nullptr; // the one open() uses

private:
  int count(char kind) const {
    int n = 0;
    for (const auto& c : handler.calls)
      n += c.kind == kind;
    return n;
  }
  std::unique_ptr<Audio> audio;
  bool ready_ = false;
  double phase_ = 0;
  std::vector<float> left_ = std::vector<float>(kBlock), right_ = std::vector<float>(kBlock);
  std::vector<float> outLeft_ = std::vector<float>(kBlock), outRight_ = std::vector<float>(kBlock);
  std::thread::id uiThread_ = std::this_thread::get_id();
};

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

  std::unique_ptr<EditorHost> host(Format f) {
    if (f == Format::lv2)
      return std::make_unique<LV2Host>(lv2Library);
    return std::make_unique<VST3Host>(vst3Library);
  }
  // A host of `f` with its audio running and the editor shown in `parent`.
  std::unique_ptr<EditorHost> showing(Format f, HostWindow& parent) {
    auto h = host(f);
    EXPECT_TRUE(h->ok()) << h->format();
    if (!h->ok())
      return nullptr;
    h->startAudio();
    EXPECT_TRUE(h->open(parent)) << h->format();
    EXPECT_TRUE(shown(parent, [&] { h->tick(); })) << h->format();
    return h;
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
TEST_F(HostSafety, TeardownInTheMiddleOfADrag) {
  std::mt19937 rng(7);
  for (Format f : {Format::lv2, Format::vst3})
    for (Target target : {Target::knob, Target::resizer})
      for (int round = 0; round < kRounds; ++round) {
        HostWindow parent;
        auto h = showing(f, parent);
        ASSERT_TRUE(h && !HasFailure());
        SCOPED_TRACE(testing::Message() << h->format() << ", " << name(target) << ", round " << round);
        h->answerResizes(true, 25);
        auto tick = [&] { h->tick(); };
        const int opening = h->resizeRequests();
        dragOn(hand, childOf(parent), target);
        // The drag has reached the host, and goes on a little while longer.
        ASSERT_TRUE(hostLoop(tick, [&] {
          return target == Target::knob ? h->values() > 0 : h->resizeRequests() > opening;
        }, 30));
        const int more = int(rng() % 20);
        for (int i = 0; i < more; ++i)
          hostLoop(tick, [] { return true; }, 1);
        mustReturn("closing the editor during a drag", [&] { h->close(); });
        hand.stopDrag();
        EXPECT_TRUE(gone(parent));
        EXPECT_TRUE(h->gesturesBalanced());
        EXPECT_TRUE(h->calledOnItsThreadOnly());
      }
}

// 1, 2 with the hand anywhere: random moves, presses, drags and wheel steps
// over the whole editor while the host's UI thread delivers, then the host
// closes the editor wherever the hand is. The TSan build checks the locks'
// order on every path this takes.
TEST_F(HostSafety, RandomInputThenTeardown) {
  std::mt19937 rng(23);
  for (int round = 0; round < kRounds; ++round)
    for (Format f : {Format::lv2, Format::vst3}) {
      HostWindow parent;
      auto h = showing(f, parent);
      ASSERT_TRUE(h && !HasFailure());
      SCOPED_TRACE(testing::Message() << h->format() << ", round " << round);
      const Window editor = childOf(parent).id;
      bool down = false;
      for (int i = 0; i < 150; ++i) {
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
          hostLoop([&] { h->tick(); }, [] { return true; }, 1);
      }
      mustReturn("closing the editor after random input", [&] { h->close(); });
      if (down)
        hand.button(false);
      EXPECT_TRUE(gone(parent));
      EXPECT_TRUE(h->gesturesBalanced());
      EXPECT_TRUE(h->calledOnItsThreadOnly());
    }
}

// 3: the X server drops the editor's connection (xkill does this) in the
// middle of a drag. The host lives on, closes the editor as usual, and a
// new editor opens on a new connection.
TEST_F(HostSafety, TheEditorsXConnectionDropsUnderIt) {
  for (int round = 0; round < 2; ++round)
    for (Format f : {Format::lv2, Format::vst3}) {
      HostWindow parent;
      auto h = showing(f, parent);
      ASSERT_TRUE(h && !HasFailure());
      SCOPED_TRACE(testing::Message() << h->format() << ", round " << round);
      auto tick = [&] { h->tick(); };
      dragOn(hand, childOf(parent), Target::knob);
      ASSERT_TRUE(hostLoop(tick, [&] { return h->values() > 0; }, 30));
      XKillClient(parent.display, childOf(parent).id);
      XSync(parent.display, False);
      EXPECT_TRUE(gone(parent));
      hand.stopDrag();
      hostLoop(tick, [] { return true; }, 1);
      mustReturn("closing the editor after its connection dropped", [&] { h->close(); });
      ASSERT_TRUE(h->open(parent)) << "a new editor on a new connection";
      EXPECT_TRUE(shown(parent, tick));
      mustReturn("closing the editor", [&] { h->close(); });
      EXPECT_TRUE(h->gesturesBalanced());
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
  ASSERT_TRUE(host.ok());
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

// The orders of view calls that once left the editor unable to reach its
// host while it was open: the same view removed and attached again in a new
// parent; a second view given the frame, refused, removed and released; a
// second view given the frame before the first is attached. In each, a knob
// drag's values and the resizer's requests reach the host while the editor
// is open, on the host's UI thread.
TEST_F(HostSafety, VST3ViewOrdersKeepTheEditorTalking) {
  enum class Order { attachedAgain, secondViewReleased, secondViewFramedFirst };
  for (Order order : {Order::attachedAgain, Order::secondViewReleased, Order::secondViewFramedFirst}) {
    SCOPED_TRACE(int(order));
    HostWindow first(kParentWidth, kParentHeight), second(kParentWidth, kParentHeight);
    sideBySide(first, second);
    VST3Host host(vst3Library);
    ASSERT_TRUE(host.ok());
    auto tick = [&] { host.tick(); };
    IPlugView* a = host.newView();
    if (order == Order::secondViewFramedFirst)
      host.newView();
    ASSERT_EQ(a->attached(first.handle(), kPlatformTypeX11EmbedWindowID), kResultOk);
    ASSERT_TRUE(shown(first, tick));
    HostWindow* parent = &first;
    if (order == Order::attachedAgain) {
      ASSERT_EQ(a->removed(), kResultOk);
      ASSERT_TRUE(gone(first));
      ASSERT_EQ(a->attached(second.handle(), kPlatformTypeX11EmbedWindowID), kResultOk);
      ASSERT_TRUE(shown(second, tick));
      parent = &second;
    } else if (order == Order::secondViewReleased) {
      IPlugView* b = host.newView();
      EXPECT_EQ(b->attached(second.handle(), kPlatformTypeX11EmbedWindowID), kResultFalse);
      EXPECT_EQ(b->removed(), kResultOk);
      host.release(b);
    }
    for (Target target : {Target::knob, Target::resizer}) {
      const int values = host.values(), asked = host.resizeRequests();
      dragOn(hand, childOf(*parent), target);
      const bool reached = hostLoop(tick, [&] {
        return target == Target::knob ? host.values() > values : host.resizeRequests() > asked;
      }, 30);
      hand.stopDrag();
      EXPECT_TRUE(reached) << name(target);
    }
    EXPECT_TRUE(hostLoop(tick, [&] { return host.gesturesBalanced(); }, 30));
    EXPECT_TRUE(host.calledOnItsThreadOnly());
  }
}

// 9: a second UI of one LV2 instance is refused; the first keeps its window.
TEST_F(HostSafety, LV2SecondUIOfAnInstance) {
  HostWindow first(kParentWidth, kParentHeight), second(kParentWidth, kParentHeight);
  sideBySide(first, second);
  LV2Host host(lv2Library);
  ASSERT_TRUE(host.ok());
  auto tick = [&] { host.tick(); };
  ASSERT_TRUE(host.open(first));
  ASSERT_TRUE(shown(first, tick));
  EXPECT_EQ(host.openUI(second), nullptr);
  XSync(second.display, False);
  EXPECT_TRUE(second.children().empty());
  EXPECT_TRUE(painted(first));
  host.close();
  EXPECT_TRUE(gone(first));
  ASSERT_TRUE(host.open(second));
  EXPECT_TRUE(shown(second, tick));
}

// 10: a host that refuses the editor's resize request keeps the editor at
// its size; one that accepts gets the editor at the new size. Driven with
// the editor's own resizer.
TEST_F(HostSafety, TheResizerFollowsTheHostsAnswer) {
  for (bool accepts : {false, true})
    for (Format f : {Format::lv2, Format::vst3}) {
      HostWindow parent;
      auto h = host(f);
      ASSERT_TRUE(h->ok());
      SCOPED_TRACE(testing::Message() << h->format() << (accepts ? " accepts" : " refuses"));
      h->answerResizes(accepts, 0);
      auto tick = [&] { h->tick(); };
      ASSERT_TRUE(h->open(parent));
      ASSERT_TRUE(shown(parent, tick));
      const int opening = h->resizeRequests();
      const Child c = childOf(parent);
      hand.moveTo(c.id, c.width - 11, c.height - 11);
      hand.moveTo(c.id, c.width - 10, c.height - 10);
      hand.button(true);
      for (int i = 1; i <= 12; ++i)
        hand.moveTo(c.id, c.width - 10 + 8 * i, c.height - 10 + 6 * i);
      const bool asked = hostLoop(tick, [&] { return h->resizeRequests() > opening; }, 30);
      hand.button(false);
      ASSERT_TRUE(asked);
      const int width = h->lastResizeWidth();
      EXPECT_GT(width, kWidth);
      if (accepts) {
        EXPECT_TRUE(hostLoop(tick, [&] { return childOf(parent).width == width; }, 30));
      } else {
        // A window that followed anyway would have done so by now.
        hostLoop(tick, [&] { return childOf(parent).width != kWidth; }, 1);
        EXPECT_EQ(childOf(parent).width, kWidth);
        EXPECT_EQ(childOf(parent).height, kHeight);
      }
      h->close();
    }
}

// 4, 6: sizes past what the editor can show never reach X unclamped: the
// window stops at the largest layout, and getSize tells the window's size.
TEST_F(HostSafety, VST3HostSizesPastTheLargestLayout) {
  HostWindow parent(1600, 1200);
  VST3Host host(vst3Library);
  ASSERT_TRUE(host.ok());
  auto tick = [&] { host.tick(); };
  ASSERT_TRUE(host.open(parent));
  ASSERT_TRUE(shown(parent, tick));
  IPlugView* view = host.view;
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
  ASSERT_TRUE(host.open(parent));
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
  host.close();
}

} // namespace
