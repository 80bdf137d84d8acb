#pragma once
// A small editor root for the toolkit's tests: a flat PBR panel of known
// colour, material and height, with a few trivial elements that record what
// reaches them.
#include "quadrel/core/alloc.h"
#include "quadrel/core/mutex.h"
#include "quadrel/gui/graphics.h"

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quadrel::test {

// What elements received, in order; written on the window's event thread,
// read by the test.
class EventLog {
public:
  void add(const std::string& s) {
    ScopedLock lock(mutex_);
    lines_.push_back(s);
  }
  std::vector<std::string> take() {
    ScopedLock lock(mutex_);
    std::vector<std::string> r;
    r.swap(lines_);
    return r;
  }

private:
  UncheckedMutex mutex_;
  std::vector<std::string> lines_;
};

struct Surface {
  RGBA diffuse{128, 128, 128, 0};
  RGBA material{128, 0, 255, 255}; // roughness, metalness, specular
  uint16_t depth = 30000;
};

inline void fillSurface(ImageRef<RGBA> diffuse, ImageRef<L16> depth, ImageRef<RGBA> material,
                        std::span<const box2i> rects, const Surface& s) {
  for (const box2i& r : rects)
    for (int y = r.min.y; y < r.max.y; ++y)
      for (int x = r.min.x; x < r.max.x; ++x) {
        diffuse(x, y) = s.diffuse;
        depth(x, y) = L16{s.depth};
        material(x, y) = s.material;
      }
}

// A rectangle that draws a flat surface (PBR) or a colour (raw) and logs
// every input it gets as "<id> <event> <x>,<y> ...".
class TestElement : public UIElement {
public:
  TestElement(UIContext* c, uint32_t flags, EventLog* log, const char* name,
              Click answer = Click::startDrag)
      : UIElement(c, flags), log_(log), answer_(answer) {
    setId(name);
  }

  Click onMouseClick(int x, int y, int button, bool isDoubleClick, MouseState m) override {
    put("click " + xy(x, y) + " b" + std::to_string(button) + (isDoubleClick ? " double" : "") +
        (m.shiftPressed ? " shift" : ""));
    return answer_;
  }
  bool onMouseWheel(int x, int y, int dx, int dy, MouseState) override {
    put("wheel " + xy(x, y) + " " + std::to_string(dy));
    return wheelTaken;
  }
  void onMouseMove(int x, int y, int, int, MouseState) override { put("move " + xy(x, y)); }
  void onMouseDrag(int x, int y, int, int, MouseState) override { put("drag " + xy(x, y)); }
  void onBeginDrag() override { put("begindrag"); }
  void onStopDrag() override { put("stopdrag"); }
  void onMouseEnter() override { put("enter"); }
  void onMouseExit() override { put("exit"); }
  void onFocusEnter() override { put("focus"); }
  void onFocusExit() override { put("unfocus"); }
  bool onKeyDown(Key k) override {
    put("keydown " + std::to_string(int(k)));
    return keysTaken;
  }
  bool onKeyUp(Key k) override {
    put("keyup " + std::to_string(int(k)));
    return keysTaken;
  }
  void onDrawPBR(ImageRef<RGBA> d, ImageRef<L16> z, ImageRef<RGBA> m,
                 std::span<const box2i> rects) override {
    fillSurface(d, z, m, rects, surface);
  }
  void onDrawRaw(ImageRef<RGBA> raw, std::span<const box2i> rects) override {
    for (const box2i& r : rects)
      for (int y = r.min.y; y < r.max.y; ++y)
        for (int x = r.min.x; x < r.max.x; ++x)
          raw(x, y) = rawColor;
  }

  Surface surface;
  RGBA rawColor{255, 0, 0, 255};
  bool wheelTaken = true;
  bool keysTaken = false;

private:
  static std::string xy(int x, int y) { return std::to_string(x) + "," + std::to_string(y); }
  void put(const std::string& s) {
    if (log_)
      log_->add(std::string(id) + " " + s);
  }
  EventLog* log_;
  Click answer_;
};

// The editor's size rules: 576 x 414 at eleven factors.
inline SizeConstraints editorConstraints() {
  static const float ratios[] = {0.75f, 0.875f, 1.0f, 1.125f, 1.25f, 1.375f,
                                 1.5f,  1.625f, 1.75f, 1.825f, 2.0f};
  return SizeConstraints::discrete(576, 414, ratios, 11);
}

// The root: a flat panel, and children placed in reflow relative to the
// UI size (so that a resize moves them).
class TestRoot : public GUIGraphics {
public:
  explicit TestRoot(int maxWorkers = kMaxWorkers, EventLog* log = nullptr,
                    SizeConstraints constraints = editorConstraints())
      : GUIGraphics(constraints,
                    UIFlags::flagPBR | UIFlags::flagAnimated | UIFlags::flagDrawAlonePBR,
                    maxWorkers) {
    // Two overlapping siblings (equal zOrder: the later on top), a raw
    // overlay, a hidden parent with a child, a knob-sized element.
    a = add(UIFlags::flagPBR, log, "a");
    b = add(UIFlags::flagPBR, log, "b");
    raw = add(UIFlags::flagRaw, log, "raw");
    hiddenParent = add(UIFlags::flagPBR, log, "hiddenParent");
    hiddenChild = mallocNew<TestElement>(uiContext, UIFlags::flagPBR, log, "hiddenChild");
    hiddenParent->addChild(hiddenChild);
    hiddenParent->setVisibility(false);
    knob = add(UIFlags::flagPBR, log, "knob");
    a->surface.diffuse = RGBA{200, 40, 40, 0};
    a->surface.depth = 40000;
    b->surface.diffuse = RGBA{40, 200, 40, 0};
    b->surface.depth = 45000;
    knob->surface.diffuse = RGBA{230, 230, 230, 0};
    knob->surface.depth = 50000;
    raw->rawColor = RGBA{20, 20, 220, 255};
  }

  void reflow() override {
    const int w = position.width(), h = position.height();
    a->setPosition(box2i::rectangle(w / 8, h / 8, w / 4, h / 4));
    b->setPosition(box2i::rectangle(w / 4, h / 4, w / 4, h / 4)); // overlaps a
    raw->setPosition(box2i::rectangle(w * 5 / 8, h / 8, w / 8, h / 8));
    hiddenParent->setPosition(box2i::rectangle(w / 8, h * 5 / 8, w / 4, h / 4));
    hiddenChild->setPosition(box2i::rectangle(w / 8, h * 5 / 8, w / 8, h / 8));
    knob->setPosition(box2i::rectangle(w * 5 / 8, h * 5 / 8, 48, 48));
  }

  void onDrawPBR(ImageRef<RGBA> d, ImageRef<L16> z, ImageRef<RGBA> m,
                 std::span<const box2i> rects) override {
    fillSurface(d, z, m, rects, panel);
  }

  void onAnimate(double, double) override {
    ticks.fetch_add(1);
    std::lock_guard<std::mutex> lock(pendingMutex_);
    if (pending_) {
      pending_();
      pending_ = nullptr;
    }
  }

  // Changes the tree the way an editor's own code does: on the timer
  // thread, inside the window's listener lock, never beside input routing.
  // Returns once `change` has run (false after two seconds without a tick).
  bool changeOnTimerThread(std::function<void()> change) {
    {
      std::lock_guard<std::mutex> lock(pendingMutex_);
      pending_ = std::move(change);
    }
    for (int i = 0; i < 200; ++i) {
      {
        std::lock_guard<std::mutex> lock(pendingMutex_);
        if (!pending_)
          return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  Surface panel;
  std::atomic<int> ticks{0};
  TestElement *a, *b, *raw, *hiddenParent, *hiddenChild, *knob;

private:
  std::mutex pendingMutex_;
  std::function<void()> pending_;

  TestElement* add(uint32_t flags, EventLog* log, const char* name) {
    auto* e = mallocNew<TestElement>(uiContext, flags, log, name);
    addChild(e);
    return e;
  }
};

} // namespace quadrel::test
