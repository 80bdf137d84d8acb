#pragma once
// A bench for the parameter-bound widgets: an effect with a few parameters
// of every kind, the fake host command that records gestures and
// automation, and an editor root (no window) holding the widgets under
// test. Input reaches the widgets through the root's window listener, so
// routing, drag start and release happen as in the real window.
//
// Input sequences are written as text, steps separated by ';', coordinates
// local to the widget under test:
//   down X,Y [alt] [ctrl] [shift] [double] [right]   press a button
//   move X,Y [alt] [ctrl] [shift]                    move (drags while pressed)
//   up                                               release
//   wheel X,Y D                                      vertical wheel step
//   leave                                            the pointer leaves the window
//   host I V                                         the host automates parameter I
//   tick S                                           an animation tick of S seconds
// The host calls they produce read "b1" (begin edit of parameter 1),
// "a1=0.500" (automation, normalized, three decimals) and "e1" (end edit),
// separated by spaces.
#include "quadrel/core/alloc.h"
#include "quadrel/gui/graphics.h"
#include "test_host.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace quadrel::test {

// The bench effect's parameters.
enum BenchParam : int {
  kSection = 0, // "Section" bool, off: the section switch of the widgets under test
  kLevel = 1,   // "Level" linear -24..24 dB, default 0 (normalized 0.5)
  kSteps = 2,   // "Steps" integer 2..6, default 3
  kMode = 3,    // "Mode" enum {a, bb, ccc}, default bb
  kSwitch = 4,  // "Switch" bool, off
  kPower = 5,   // "Power" integer 0..2, default 1: a second condition
  kFreq = 6,    // "Freq" log 20..20000 Hz, default 1000
  kTube = 7,    // "Tube" bool, off
};

inline Vec<Parameter*> benchParameters() {
  Vec<Parameter*> p;
  p.append(mallocNew<BoolParameter>(kSection, "Section", "", false));
  p.append(mallocNew<LinearFloatParameter>(kLevel, "Level", "dB", -24.0, 24.0, 0.0));
  p.append(mallocNew<IntegerParameter>(kSteps, "Steps", "", 2, 6, 3));
  p.append(mallocNew<EnumParameter>(kMode, "Mode", "",
                                    std::initializer_list<const char*>{"a", "bb", "ccc"}, 1));
  p.append(mallocNew<BoolParameter>(kSwitch, "Switch", "", false));
  p.append(mallocNew<IntegerParameter>(kPower, "Power", "", 0, 2, 1));
  p.append(mallocNew<LogFloatParameter>(kFreq, "Freq", "Hz", 20.0, 20000.0, 1000.0));
  p.append(mallocNew<BoolParameter>(kTube, "Tube", "", false));
  return p;
}

// The root: a flat grey panel of known colour, material and height.
class BenchRoot : public GUIGraphics {
public:
  static constexpr int kWidth = 256, kHeight = 192;
  static SizeConstraints constraints() {
    static const float one[] = {1.0f};
    return SizeConstraints::discrete(kWidth, kHeight, one, 1);
  }
  explicit BenchRoot(int maxWorkers = 1)
      : GUIGraphics(constraints(), UIFlags::flagPBR | UIFlags::flagAnimated | UIFlags::flagDrawAlonePBR,
                    maxWorkers) {}
  void onDrawPBR(ImageRef<RGBA> d, ImageRef<L16> z, ImageRef<RGBA> m,
                 std::span<const box2i> rects) override {
    for (const box2i& r : rects)
      for (int y = r.min.y; y < r.max.y; ++y)
        for (int x = r.min.x; x < r.max.x; ++x) {
          d(x, y) = panelDiffuse;
          z(x, y) = L16{panelDepth};
          m(x, y) = panelMaterial;
        }
  }
  // Timer ticks and frames so far (counted on the window's threads).
  void onAnimate(double, double) override { ticks.fetch_add(1); }
  void doDraw(WindowPixelFormat pf) override {
    GUIGraphics::doDraw(pf);
    frames.fetch_add(1);
  }
  std::atomic<int> ticks{0};
  std::atomic<int> frames{0};
  RGBA panelDiffuse{128, 128, 128, 0};
  RGBA panelMaterial{128, 0, 255, 255};
  uint16_t panelDepth = 30000;
};

class Bench {
public:
  // Without a window the test draws frames itself (frame()); with one
  // (openWindow, after adding the widgets) the window's threads do.
  explicit Bench(bool withoutWindow = true) {
    TestEffectConfig config;
    config.makeParameters = benchParameters;
    effect = createClient<TestEffect>(config);
    effect->setHostCommand(&host);
    root = mallocNew<BenchRoot>(withoutWindow ? 1 : GUIGraphics::kMaxWorkers);
    if (withoutWindow) {
      root->openUI(nullptr, nullptr, nullptr, GraphicsBackend(1)); // no window for this backend
      root->doResize(BenchRoot::kWidth, BenchRoot::kHeight);
    }
  }
  // An X11 window inside `parent`; returns its id (null on failure).
  void* openWindow(void* parent) {
    return root->openUI(parent, nullptr, nullptr, GraphicsBackend::platformDefault);
  }
  ~Bench() {
    destroyRoot();
    destroyFree(effect);
  }
  Bench(const Bench&) = delete;
  Bench& operator=(const Bench&) = delete;

  // Builds a widget with the root's context, adds it and places it.
  template <class W, class... A>
  W* add(box2i where, A&&... args) {
    W* w = mallocNew<W>(root->uiContext, std::forward<A>(args)...);
    root->addChild(w);
    w->setPosition(where);
    return w;
  }

  Parameter* param(int i) const { return effect->param(i); }
  double value(int i) const { return effect->param(i)->getNormalized(); }

  // One frame as the window draws it.
  // A frame as the window makes it: the timer's tick has handed the
  // widgets the host's changes first.
  void frame() {
    root->uiContext->deliverHostChanges();
    root->recomputeDirtyAreas();
    root->doDraw(WindowPixelFormat::BGRA8);
  }
  // Animation ticks until everything has settled.
  void settle(int ticks = 120) {
    for (int i = 0; i < ticks; ++i)
      root->listener().onAnimate(1.0 / 60.0, 0.0);
  }

  // Runs the input steps on `target` and returns the host calls they made.
  std::string run(UIElement* target, const char* steps) {
    effect->deliverHostCalls();
    host.clearCalls();
    std::stringstream all(steps);
    std::string step;
    while (std::getline(all, step, ';'))
      runStep(target, step);
    return calls();
  }

  // The host calls made so far, once delivered as the adapters do on the
  // host's UI thread.
  std::string calls() {
    effect->deliverHostCalls();
    std::string out;
    char buffer[64];
    for (const TestHostCommand::Call& c : host.calls()) {
      if (c.kind == TestHostCommand::Kind::begin)
        std::snprintf(buffer, sizeof buffer, "b%d", c.index);
      else if (c.kind == TestHostCommand::Kind::end)
        std::snprintf(buffer, sizeof buffer, "e%d", c.index);
      else
        std::snprintf(buffer, sizeof buffer, "a%d=%.3f", c.index, double(c.value));
      if (!out.empty())
        out += ' ';
      out += buffer;
    }
    return out;
  }

  // Destroys the editor root and every widget in it; the parameters live on.
  void destroyRoot() {
    if (!root)
      return;
    root->closeUI();
    destroyFree(root);
    root = nullptr;
  }

  TestHostCommand host;
  TestEffect* effect = nullptr;
  BenchRoot* root = nullptr;

private:
  void runStep(UIElement* target, const std::string& step) {
    std::stringstream in(step);
    std::string verb;
    in >> verb;
    if (verb.empty())
      return;
    IWindowListener& l = root->listener();
    if (verb == "host") {
      int i;
      double v;
      in >> i >> v;
      effect->setParameterFromHost(i, float(v));
      root->uiContext->deliverHostChanges(); // as the window's next tick does
      return;
    }
    if (verb == "tick") {
      double s;
      in >> s;
      l.onAnimate(s, 0.0);
      return;
    }
    if (verb == "up") {
      state_.leftButtonDown = state_.rightButtonDown = false;
      l.onMouseRelease(px_, py_, MouseButton::left, state_);
      return;
    }
    if (verb == "leave") {
      l.onMouseExitedWindow();
      return;
    }
    int x = 0, y = 0;
    char comma = 0;
    in >> x >> comma >> y;
    x += target->position.min.x;
    y += target->position.min.y;
    MouseState m;
    m.leftButtonDown = state_.leftButtonDown;
    m.rightButtonDown = state_.rightButtonDown;
    bool doubleClick = false, right = false;
    int wheel = 0;
    if (verb == "wheel")
      in >> wheel;
    std::string word;
    while (in >> word) {
      m.altPressed |= word == "alt";
      m.ctrlPressed |= word == "ctrl";
      m.shiftPressed |= word == "shift";
      doubleClick |= word == "double";
      right |= word == "right";
    }
    const int dx = x - px_, dy = y - py_;
    px_ = x;
    py_ = y;
    if (verb == "down") {
      (right ? m.rightButtonDown : m.leftButtonDown) = true;
      state_ = m;
      l.onMouseMove(x, y, dx, dy, m);
      l.onMouseClick(x, y, right ? MouseButton::right : MouseButton::left, doubleClick, m);
    } else if (verb == "move") {
      l.onMouseMove(x, y, dx, dy, m);
    } else if (verb == "wheel") {
      l.onMouseWheel(x, y, 0, wheel, m);
    } else {
      ADD_FAILURE() << "unknown step: " << step;
    }
  }

  int px_ = 0, py_ = 0;
  MouseState state_;
};

// Pixels of one map, for comparisons between frames.
template <class P>
std::vector<P> pixelsOf(const OwnedImage<P>& img, box2i area) {
  std::vector<P> out;
  for (int y = area.min.y; y < area.max.y; ++y)
    for (int x = area.min.x; x < area.max.x; ++x)
      out.push_back(img.scanline(y)[x]);
  return out;
}

} // namespace quadrel::test
