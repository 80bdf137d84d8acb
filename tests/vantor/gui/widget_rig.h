#pragma once
// A rig for driving widgets the way the window does: an editor root with a
// flat panel, an effect whose parameters record every gesture through the
// fake host command, and input given as short scripts.
//
// Input scripts: steps separated by ';', coordinates local to the widget
// under test, modifiers after them:
//   c X Y [right] [alt] [ctrl] [shift] [double]  press a button
//   m X Y [mods]                                 move (a drag while pressed)
//   u                                            release
//   w DY                                         wheel at the last position
//   t SECONDS                                    animation ticks of 1/60 s
//   h I V                                        the host sets parameter I to V
// The host's calls read "b<i>" (begin edit), "a<i>=<value>" (automate, the
// normalized value with at most four decimals) and "e<i>" (end edit).
#include "quadrel/client/client.h"
#include "quadrel/core/alloc.h"
#include "quadrel/gui/graphics.h"
#include "../../quadrel/gui/test_root.h"
#include "test_host.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace vantor::test {

using quadrel::test::TestEffect;
using quadrel::test::TestEffectConfig;
using quadrel::test::TestHostCommand;

// 0 "Delay" bool (off): a section; 1 "Time" 40..1000 ms log (200);
// 2 "Fdbk" -60..0 dB (-12); 3 "Wet" 0..100 % (50); 4 "Pitch" -24..24 st (0).
inline quadrel::Vec<quadrel::Parameter*> rigParameters() {
  using namespace quadrel;
  Vec<Parameter*> p;
  p.append(mallocNew<BoolParameter>(0, "Delay", "", false));
  p.append(mallocNew<LogFloatParameter>(1, "Time", " ms", 40.0, 1000.0, 200.0));
  p.append(mallocNew<LinearFloatParameter>(2, "Fdbk", " dB", -60.0, 0.0, -12.0));
  p.append(mallocNew<LinearFloatParameter>(3, "Wet", "%", 0.0, 100.0, 50.0));
  p.append(mallocNew<LinearFloatParameter>(4, "Pitch", " st", -24.0, 24.0, 0.0));
  return p;
}

// The editor's size rules: 576 x 414 at eleven factors.
inline quadrel::SizeConstraints rigConstraints() { return quadrel::test::editorConstraints(); }

class RigRoot : public quadrel::GUIGraphics {
public:
  explicit RigRoot(quadrel::SizeConstraints c)
      : GUIGraphics(c, quadrel::UIFlags::flagPBR | quadrel::UIFlags::flagAnimated |
                           quadrel::UIFlags::flagDrawAlonePBR,
                    1) {}
  void onDrawPBR(quadrel::ImageRef<quadrel::RGBA> d, quadrel::ImageRef<quadrel::L16> z,
                 quadrel::ImageRef<quadrel::RGBA> m,
                 std::span<const quadrel::box2i> rects) override {
    for (const quadrel::box2i& r : rects)
      for (int y = r.min.y; y < r.max.y; ++y)
        for (int x = r.min.x; x < r.max.x; ++x) {
          d(x, y) = quadrel::RGBA{100, 100, 100, 0};
          z(x, y) = quadrel::L16{20000};
          m(x, y) = quadrel::RGBA{128, 0, 128, 255};
        }
  }
  void onAnimate(double, double) override { ticks.fetch_add(1); }
  std::atomic<int> ticks{0};
};

// Answers resize requests as a host would; records them.
class RigClient final : public quadrel::IClient {
public:
  bool queueResizeRequest(int w, int h) override {
    requests.push_back(std::to_string(w) + "x" + std::to_string(h));
    return accept;
  }
  quadrel::DAW getDAW() override { return quadrel::DAW::unknown; }
  quadrel::PluginFormat getPluginFormat() override { return quadrel::PluginFormat::vst3; }
  bool accept = true;
  std::vector<std::string> requests;
};

class Rig {
public:
  explicit Rig(quadrel::SizeConstraints constraints = rigConstraints()) {
    TestEffectConfig config;
    config.makeParameters = rigParameters;
    effect = quadrel::createClient<TestEffect>(std::move(config));
    effect->setHostCommand(&host);
    root = quadrel::mallocNew<RigRoot>(constraints);
    root->openUI(nullptr, nullptr, &client, quadrel::GraphicsBackend(1)); // no window
    root->doResize(576, 414); // no frame yet: input needs none
  }
  ~Rig() {
    destroyRoot();
    quadrel::destroyFree(effect);
  }

  void destroyRoot() {
    quadrel::destroyFree(root);
    root = nullptr;
  }

  template <class P = quadrel::Parameter>
  P* param(int i) {
    return static_cast<P*>(effect->param(i));
  }

  template <class W, class... Args>
  W* add(quadrel::box2i where, Args&&... args) {
    W* w = quadrel::mallocNew<W>(root->uiContext, std::forward<Args>(args)...);
    root->addChild(w);
    w->setPosition(where);
    return w;
  }

  // A frame as the window makes it: the timer's tick has handed the
  // widgets the host's changes first.
  void frame() {
    root->uiContext->deliverHostChanges();
    root->recomputeDirtyAreas();
    root->doDraw(quadrel::WindowPixelFormat::RGBA8);
  }

  // Runs an input script on `target` (coordinates local to it).
  void run(quadrel::UIElement* target, const std::string& script) {
    std::stringstream steps(script);
    std::string step;
    while (std::getline(steps, step, ';')) {
      std::stringstream in(step);
      std::string op;
      in >> op;
      if (op.empty())
        continue;
      quadrel::MouseState m;
      auto coords = [&](int& x, int& y) {
        in >> x >> y;
        x += target->position.min.x;
        y += target->position.min.y;
      };
      auto mods = [&](bool& right, bool& dbl) {
        std::string mod;
        while (in >> mod) {
          right |= mod == "right";
          dbl |= mod == "double";
          m.altPressed |= mod == "alt";
          m.ctrlPressed |= mod == "ctrl";
          m.shiftPressed |= mod == "shift";
        }
      };
      quadrel::IWindowListener& l = root->listener();
      bool right = false, dbl = false;
      if (op == "c") {
        int x, y;
        coords(x, y);
        mods(right, dbl);
        button_ = right ? quadrel::MouseButton::right : quadrel::MouseButton::left;
        (right ? m.rightButtonDown : m.leftButtonDown) = true;
        l.onMouseMove(x, y, x - x_, y - y_, m);
        x_ = x, y_ = y;
        l.onMouseClick(x, y, button_, dbl, m);
        pressed_ = true;
      } else if (op == "m") {
        int x, y;
        coords(x, y);
        mods(right, dbl);
        if (pressed_)
          (button_ == quadrel::MouseButton::right ? m.rightButtonDown : m.leftButtonDown) = true;
        l.onMouseMove(x, y, x - x_, y - y_, m);
        x_ = x, y_ = y;
      } else if (op == "u") {
        l.onMouseRelease(x_, y_, button_, m);
        pressed_ = false;
      } else if (op == "w") {
        int dy;
        in >> dy;
        l.onMouseWheel(x_, y_, 0, dy, m);
      } else if (op == "h") {
        int i;
        double v;
        in >> i >> v;
        param(i)->setFromHost(v);
        root->uiContext->deliverHostChanges(); // as the window's next tick does
      } else if (op == "t") {
        double seconds;
        in >> seconds;
        tick(seconds);
      }
    }
  }

  void tick(double seconds) {
    const int n = int(std::lround(seconds * 60.0));
    for (int i = 0; i < n; ++i)
      root->listener().onAnimate(1.0 / 60.0, time_ += 1.0 / 60.0);
  }

  // The host's calls since the last look, as one line.
  std::string calls() {
    effect->deliverHostCalls(); // as the adapters do on the host's UI thread
    std::string s;
    for (const TestHostCommand::Call& c : host.calls()) {
      if (!s.empty())
        s += ' ';
      if (c.kind == TestHostCommand::Kind::begin) {
        s += "b" + std::to_string(c.index);
      } else if (c.kind == TestHostCommand::Kind::end) {
        s += "e" + std::to_string(c.index);
      } else {
        char v[32];
        std::snprintf(v, sizeof v, "%.4f", double(c.value));
        std::string t(v);
        while (t.back() == '0')
          t.pop_back();
        if (t.back() == '.')
          t.pop_back();
        s += "a" + std::to_string(c.index) + "=" + t;
      }
    }
    host.clearCalls();
    return s;
  }

  TestHostCommand host;
  RigClient client;
  TestEffect* effect = nullptr;
  RigRoot* root = nullptr;

private:
  int x_ = 0, y_ = 0;
  bool pressed_ = false;
  quadrel::MouseButton button_ = quadrel::MouseButton::left;
  double time_ = 0;
};

} // namespace vantor::test
