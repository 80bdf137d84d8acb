#pragma once
// A bench for the editor's own widgets: the real parameters of a
// ZorvaneClient whose host command records every gesture, an editor root
// to put widgets in and drive through the window's own input callbacks,
// and cairo renderings of the widgets (widget_reference.py) to compare
// their drawing with.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <sstream>
#include <string>
#include <vector>

#include "quadrel/gui/graphics.h"
#include "render_util.h"
#include "test_host.h"
#include "zorvane/gui.h"

namespace zorvane::test {

using quadrel::box2i;
using quadrel::MouseState;
using quadrel::RGBA;
using Call = quadrel::test::TestHostCommand::Call;
using Kind = quadrel::test::TestHostCommand::Kind;

inline MouseState mods(bool alt = false, bool shift = false) {
  MouseState m;
  m.leftButtonDown = true;
  m.altPressed = alt;
  m.shiftPressed = shift;
  return m;
}

// A gesture call as the host saw it: "b14", "a14=0.25", "e14".
inline std::string describe(const Call& c) {
  const char* k = c.kind == Kind::begin ? "b" : c.kind == Kind::end ? "e" : "a";
  std::string s = k + std::to_string(c.index);
  if (c.kind == Kind::automate) {
    char v[32];
    std::snprintf(v, sizeof v, "=%.4g", double(c.value));
    s += v;
  }
  return s;
}

class WidgetBench {
public:
  WidgetBench() : client(makeClient()) {
    client->setHostCommand(&host);
    root.reset(quadrel::mallocNew<quadrel::GUIGraphics>(ZorvaneGUI::sizeConstraints(),
                                                        quadrel::UIFlags::flagPBR |
                                                            quadrel::UIFlags::flagAnimated |
                                                            quadrel::UIFlags::flagDrawAlonePBR,
                                                        1));
    root->openUI(nullptr, nullptr, nullptr, quadrel::GraphicsBackend(1)); // no window
    root->doResize(ZorvaneGUI::defaultWidth, ZorvaneGUI::defaultHeight);
    pullDirty();
  }

  // Makes a widget with the root's context and places it. [ui]
  template <class W, class... Args> W* add(box2i position, Args&&... args) {
    W* w = quadrel::mallocNew<W>(root->uiContext, std::forward<Args>(args)...);
    root->addChild(w);
    w->setPosition(position);
    return w;
  }

  quadrel::FloatParameter* floatParam(int i) {
    return static_cast<quadrel::FloatParameter*>(client->param(i));
  }
  quadrel::BoolParameter* boolParam(int i) {
    return static_cast<quadrel::BoolParameter*>(client->param(i));
  }
  double plain(int i) { return floatParam(i)->readValue(); }
  bool on(int i) { return boolParam(i)->readValue(); }

  // ---- input, in window coordinates, as the window delivers it
  bool click(int x, int y, MouseState m = mods(), bool isDoubleClick = false,
             quadrel::MouseButton button = quadrel::MouseButton::left) {
    move(x, y, MouseState{});
    return root->listener().onMouseClick(x, y, button, isDoubleClick, m);
  }
  void move(int x, int y, MouseState m = mods()) {
    root->listener().onMouseMove(x, y, x - lastX_, y - lastY_, m);
    lastX_ = x;
    lastY_ = y;
  }
  void release(int x, int y) {
    move(x, y);
    root->listener().onMouseRelease(x, y, quadrel::MouseButton::left, MouseState{});
  }

  // The gestures the host saw since the last call.
  std::vector<std::string> takeCalls() {
    client->deliverHostCalls(); // as the adapters do on the host's UI thread
    std::vector<std::string> out;
    for (const Call& c : host.calls())
      out.push_back(describe(c));
    host.clearCalls();
    return out;
  }

  // The raw-layer rectangles marked since the last call.
  std::vector<box2i> pullDirty() {
    root->uiContext->deliverHostChanges(); // as the window's tick does first
    quadrel::Vec<box2i> v;
    root->uiContext->dirtyListRaw.pullAllRectangles(v);
    root->uiContext->dirtyListPBR.pullAllRectangles(v);
    return std::vector<box2i>(v.begin(), v.end());
  }

  quadrel::test::TestHostCommand host;
  ClientPtr client;
  quadrel::HeapPtr<quadrel::GUIGraphics> root; // destroyed first: widgets leave the parameters

private:
  int lastX_ = -1, lastY_ = -1;
};

// The parameters the pointer enters (+index) and leaves (-index).
struct HoverRecorder : quadrel::IParameterListener {
  void onParameterChanged(quadrel::Parameter*) override {}
  void onBeginParameterEdit(quadrel::Parameter*) override {}
  void onEndParameterEdit(quadrel::Parameter*) override {}
  void onBeginParameterHover(quadrel::Parameter* p) override { log.push_back(+p->index()); }
  void onEndParameterHover(quadrel::Parameter* p) override { log.push_back(-p->index()); }
  std::vector<int> log;
};

// ---- drawing

// The widget's whole drawing over transparent black, as red, green and blue
// bytes, row by row.
inline std::vector<uint8_t> drawRGB(quadrel::UIElement& w) {
  const int width = w.position.width(), height = w.position.height();
  quadrel::OwnedImage<RGBA> img;
  img.size(width, height);
  for (int y = 0; y < height; ++y)
    std::memset(img.scanline(y), 0, size_t(width) * 4);
  const box2i all(0, 0, width, height);
  w.onDrawRaw(img.toRef(), std::span<const box2i>(&all, 1));
  std::vector<uint8_t> rgb;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const RGBA p = img.scanline(y)[x];
      rgb.insert(rgb.end(), {p.r, p.g, p.b});
    }
  return rgb;
}

inline std::string colourWords(RGBA c) {
  return std::to_string(c.r) + " " + std::to_string(c.g) + " " + std::to_string(c.b) + " " +
         std::to_string(c.a);
}

// The cairo renderings of widget_reference.py for `scenes`, concatenated.
inline std::vector<uint8_t> referenceRGB(const std::string& scenes) {
  const char* bin = std::getenv("ZORVANE_BINARY_DIR");
  const char* src = std::getenv("ZORVANE_SOURCE_DIR");
  const std::string file =
      std::string(bin ? bin : "/tmp") + "/widget_reference_" + std::to_string(::getpid()) + ".txt";
  FILE* f = std::fopen(file.c_str(), "w");
  if (!f)
    return {};
  std::fputs(scenes.c_str(), f);
  std::fclose(f);
  const std::string command = "/usr/bin/python3 '" + std::string(src ? src : ".") +
                              "/tests/zorvane/widget_reference.py' '" + file + "'";
  std::vector<uint8_t> out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    uint8_t buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
      out.insert(out.end(), buffer, buffer + n);
    if (pclose(pipe) != 0)
      out.clear();
  }
  std::remove(file.c_str());
  return out;
}

// How far a drawing is from its reference. Anti-aliasing differs along
// edges (the canvas's coverage against cairo's), so the checks are on the
// share of pixels that differ visibly and on the mean difference.
struct Difference {
  int maxDiff = 0;
  double meanDiff = 0;   // per channel, 0-255
  size_t visiblyOff = 0; // pixels off by more than 48 in a channel
  size_t pixels = 0;
  // At most one pixel in a thousand (and one) visibly off, and the mean
  // difference of anti-aliased edges.
  bool close(double maxMean = 1.2) const {
    return visiblyOff <= std::max<size_t>(1, pixels / 1000) && meanDiff < maxMean;
  }
};

inline Difference compareRGB(const std::vector<uint8_t>& a, const uint8_t* b, size_t pixels) {
  Difference d;
  size_t off = 0;
  double sum = 0;
  for (size_t i = 0; i < pixels; ++i) {
    int worst = 0;
    for (int c = 0; c < 3; ++c) {
      const int e = std::abs(int(a[i * 3 + size_t(c)]) - int(b[i * 3 + size_t(c)]));
      worst = std::max(worst, e);
      sum += e;
    }
    d.maxDiff = std::max(d.maxDiff, worst);
    off += worst > 48;
  }
  d.meanDiff = sum / double(pixels * 3);
  d.visiblyOff = off;
  d.pixels = pixels;
  return d;
}

inline std::ostream& operator<<(std::ostream& o, const Difference& d) {
  return o << "max " << d.maxDiff << ", mean " << d.meanDiff << ", visibly off " << d.visiblyOff
           << " of " << d.pixels;
}

} // namespace zorvane::test
