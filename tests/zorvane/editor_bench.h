#pragma once
// The real editor of a real client whose host command records every
// gesture, opened without a window (the frame pipeline is driven by hand)
// and operated through the window's own input callbacks.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "quadrel/core/alloc.h"
#include "render_util.h"
#include "test_host.h"
#include "zorvane/gui.h"

namespace zorvane::test {

using quadrel::box2i;
using quadrel::MouseState;

// Every valid editor size, smallest first.
inline std::vector<quadrel::vec2i> validEditorSizes() {
  std::vector<quadrel::vec2i> sizes;
  quadrel::SizeConstraints c = ZorvaneGUI::sizeConstraints();
  for (float f : ZorvaneGUI::sizeFactors()) {
    int w = int(std::lround(576 * f)), h = int(std::lround(414 * f));
    c.getNearestValidSize(&w, &h);
    sizes.emplace_back(w, h);
  }
  return sizes;
}

class EditorBench {
public:
  // `script`: another layout script than the embedded one.
  explicit EditorBench(const char* script = nullptr) : client(makeClient()) {
    client->setHostCommand(&host);
    gui = script ? quadrel::mallocNew<ZorvaneGUI>(*client, script)
                 : static_cast<ZorvaneGUI*>(client->ensureGraphics());
    ownsGui_ = script != nullptr;
    gui->openUI(nullptr, nullptr, nullptr, quadrel::GraphicsBackend(1)); // no window
    resize(ZorvaneGUI::defaultWidth, ZorvaneGUI::defaultHeight);
  }
  ~EditorBench() {
    if (ownsGui_)
      quadrel::destroyFree(gui);
  }
  EditorBench(const EditorBench&) = delete;
  EditorBench& operator=(const EditorBench&) = delete;

  void resize(int w, int h) { gui->doResize(w, h); }

  // One frame: what the timer and the event thread do.
  void frame(double dt = 1.0 / 60) {
    now_ += dt;
    gui->listener().onAnimate(dt, now_);
    gui->recomputeDirtyAreas();
    gui->doDraw(quadrel::WindowPixelFormat::RGBA8);
  }
  void frames(int n) {
    for (int i = 0; i < n; ++i)
      frame();
  }

  quadrel::UIElement* byId(const char* id) { return gui->uiContext->getElementById(id); }

  // ---- input, in editor coordinates
  static MouseState left(bool alt = false) {
    MouseState m;
    m.leftButtonDown = true;
    m.altPressed = alt;
    return m;
  }
  void move(int x, int y, MouseState m = MouseState{}) {
    gui->listener().onMouseMove(x, y, x - lastX_, y - lastY_, m);
    lastX_ = x;
    lastY_ = y;
  }
  void click(int x, int y) {
    move(x, y);
    gui->listener().onMouseClick(x, y, quadrel::MouseButton::left, false, left());
    gui->listener().onMouseRelease(x, y, quadrel::MouseButton::left, MouseState{});
  }
  void drag(int x, int y, int dx, int dy) {
    move(x, y);
    gui->listener().onMouseClick(x, y, quadrel::MouseButton::left, false, left());
    for (int i = 1; i <= 8; ++i)
      move(x + dx * i / 8, y + dy * i / 8, left());
    gui->listener().onMouseRelease(x + dx, y + dy, quadrel::MouseButton::left, MouseState{});
  }

  // The gestures the host saw since the last call, as "b3", "a3", "e3";
  // automation of a parameter counts once inside each of its gestures.
  std::vector<std::string> takeCalls() {
    client->deliverHostCalls(); // as the adapters do on the host's UI thread
    std::vector<std::string> out;
    std::set<int> automated;
    for (const auto& c : host.calls()) {
      using Kind = quadrel::test::TestHostCommand::Kind;
      const char* k = c.kind == Kind::begin ? "b" : c.kind == Kind::end ? "e" : "a";
      if (c.kind == Kind::begin)
        automated.erase(c.index);
      if (c.kind == Kind::automate && !automated.insert(c.index).second)
        continue;
      out.push_back(k + std::to_string(c.index));
    }
    host.clearCalls();
    return out;
  }

  double plain(int index) {
    quadrel::Parameter* p = client->param(index);
    if (auto* f = dynamic_cast<quadrel::FloatParameter*>(p))
      return f->readValue();
    if (auto* i = dynamic_cast<quadrel::IntegerParameter*>(p))
      return i->readValue();
    return static_cast<quadrel::BoolParameter*>(p)->readValue() ? 1 : 0;
  }

  quadrel::test::TestHostCommand host;
  ClientPtr client;
  ZorvaneGUI* gui;

private:
  bool ownsGui_ = false;
  double now_ = 0;
  int lastX_ = -1, lastY_ = -1;
};

} // namespace zorvane::test
