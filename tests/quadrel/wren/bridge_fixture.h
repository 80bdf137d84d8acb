#pragma once
// An editor root with elements whose script properties cover every storage
// type, a script host over it, and a way to run a script and read what it
// wrote to the debug log.
#include "quadrel/core/alloc.h"
#include "quadrel/gui/graphics.h"
#include "quadrel/wren/wrensupport.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace quadrel::test {

// One field of every script property type.
class AllTypes : public UIElement {
public:
  explicit AllTypes(UIContext* c, uint32_t flags = UIFlags::flagPBR) : UIElement(c, flags) {}
  void reflow() override {
    ++reflows;
    if (onReflow)
      onReflow();
  }

  bool flag = false;
  int8_t sbyte = 0;
  uint8_t ubyte = 0;
  int16_t s16 = 0;
  uint16_t u16 = 0;
  int32_t i32 = 0;
  uint32_t u32 = 0;
  float f32 = 0;
  double f64 = 0;
  RGBA color{1, 2, 3, 4};
  int reflows = 0;
  std::function<void()> onReflow; // what the editor root's reflow does: run scripts
};

// A class whose AllTypes part does not start the object, that redeclares
// a field of its base and adds one of its own.
class Listener {
public:
  virtual ~Listener() = default;
  virtual void heard() {}
  int64_t padding = 0;
};

class Shadowing : public Listener, public AllTypes {
public:
  explicit Shadowing(UIContext* c) : AllTypes(c) {}
  uint8_t ubyte = 7; // hides AllTypes::ubyte
  float extra = 0.5f;
};

// Derives from a registered class without being registered itself.
class Unregistered : public AllTypes {
public:
  explicit Unregistered(UIContext* c) : AllTypes(c) {}
};

// A registered class without properties.
class Bare : public UIElement {
public:
  explicit Bare(UIContext* c) : UIElement(c, UIFlags::flagRaw) {}
};

} // namespace quadrel::test

QUADREL_SCRIPT_EXPORTS(quadrel::test::AllTypes, quadrel::UIElement, flag, sbyte, ubyte, s16, u16,
                       i32, u32, f32, f64, color)
QUADREL_SCRIPT_EXPORTS(quadrel::test::Shadowing, quadrel::test::AllTypes, ubyte, extra)
QUADREL_SCRIPT_EXPORTS(quadrel::test::Bare, quadrel::UIElement)

namespace quadrel::test {

inline SizeConstraints fixedSize() {
  static const float one[] = {1.0f};
  return SizeConstraints::discrete(576, 414, one, 1);
}

// The root with: "all" (AllTypes), "shadow" (Shadowing), "sub"
// (Unregistered, inside "all"), "bare" (Bare) and "plain" (UIElement).
class BridgeRoot : public GUIGraphics {
public:
  BridgeRoot() : GUIGraphics(fixedSize(), UIFlags::flagPBR, 1) {
    all = add(mallocNew<AllTypes>(uiContext), "all");
    shadow = add(mallocNew<Shadowing>(uiContext), "shadow");
    sub = mallocNew<Unregistered>(uiContext);
    sub->setId("sub");
    all->addChild(sub);
    bare = add(mallocNew<Bare>(uiContext), "bare");
    plain = add(mallocNew<UIElement>(uiContext, uint32_t(UIFlags::flagPBR)), "plain");
    all->setPosition(box2i(10, 20, 40, 60));
    sub->setPosition(box2i(12, 22, 20, 30));
    shadow->setPosition(box2i(100, 100, 150, 130));
    all->reflows = shadow->reflows = 0; // the tests count their own
  }

  // Takes the dirty rectangles marked since the last call (both lists).
  std::vector<box2i> takeDirty() {
    Vec<box2i> rects;
    uiContext->dirtyListPBR.pullAllRectangles(rects);
    uiContext->dirtyListRaw.pullAllRectangles(rects);
    return std::vector<box2i>(rects.begin(), rects.end());
  }

  AllTypes* all;
  Shadowing* shadow;
  Unregistered* sub;
  Bare* bare;
  UIElement* plain;

private:
  template <class T> T* add(T* e, const char* id) {
    e->setId(id);
    addChild(e);
    return e;
  }
};

// The debug log lines written while `run` runs (the log writes to standard
// output).
template <class Run> std::vector<std::string> logOf(Run run) {
  testing::internal::CaptureStdout();
  run();
  const std::string out = testing::internal::GetCapturedStdout();
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    if (end == std::string::npos)
      end = out.size();
    lines.push_back(out.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Names the two runs of a test: as the editor runs the machine, and
// collecting at every allocation.
inline std::string machineName(const testing::TestParamInfo<bool>& info) {
  return info.param ? "CollectingAlways" : "AsTheEditor";
}

// A host over a BridgeRoot with the test classes registered; the bool
// parameter starts every machine collecting at each allocation.
class Bridge : public testing::TestWithParam<bool> {
protected:
  Bridge() : host(root.uiContext) {
    root.uiContext->setUserPointer(0, &host);
    host.setCollectAtEveryAllocation(GetParam());
    host.registerUIElementClass<AllTypes>();
    host.registerUIElementClass<Shadowing>();
    host.registerUIElementClass<Bare>();
  }

  // Runs `source` as module "main" importing the test classes; answers its
  // log lines.
  // Module "main" keeps its variables from one run to the next.
  std::vector<std::string> run(const std::string& source) {
    std::string text = source;
    if (!imported) {
      text = "import \"ui\" for UI, Element, UIElement, Point, Size, Rectangle, RGBA\n"
             "import \"widgets\" for AllTypes, Shadowing, Bare\n" +
             text;
      imported = true;
    }
    return logOf([&] { host.interpret("main", text.c_str()); });
  }
  // The one line a script writes with System.write.
  std::string eval(const std::string& expression) {
    const std::vector<std::string> lines = run("System.write(" + expression + ")\n");
    if (lines.size() == 1)
      return lines[0];
    std::string all;
    for (const std::string& l : lines)
      all += l + "|";
    return all;
  }

  bool imported = false;
  BridgeRoot root;
  WrenSupport host; // destroyed before the root, as in the editor
};

} // namespace quadrel::test
