// Every parameter-bound widget listens to its parameters only while it
// lives: after the editor root is destroyed, moving any parameter reaches
// no widget (ASan would see a freed one). And while a host automates every
// parameter from its own thread, editors come and go safely (TSan).
#include "quadrel/pbrwidgets/imageknob.h"
#include "quadrel/pbrwidgets/onoffswitch.h"
#include "vantor/gui/condknob.h"
#include "vantor/gui/condswitch.h"
#include "vantor/gui/pushradio.h"

#include "../../quadrel/pbrwidgets/widget_bench.h"
#include "embedded/knobSmallVexa.h"
#include "support/heap_counter.h"

#include <atomic>
#include <mutex>
#include <gtest/gtest.h>
#include <thread>

namespace quadrel::test {
namespace {

constexpr int kParams = 8;

// One of every widget, on every parameter kind, with conditions and a section.
std::vector<UIElement*> addEveryWidget(Bench& bench, KnobImage* texture) {
  auto* section = static_cast<BoolParameter*>(bench.param(kSection));
  bench.add<UIKnob>(box2i::rectangle(0, 0, 40, 40), bench.param(kLevel));
  bench.add<UIKnob>(box2i::rectangle(40, 0, 40, 40), bench.param(kSteps));
  bench.add<UIImageKnob>(box2i::rectangle(80, 0, 40, 40), texture, bench.param(kFreq));
  auto* condKnob = bench.add<UICondKnob>(box2i::rectangle(120, 0, 40, 40), bench.param(kLevel));
  condKnob->addCondition(section, 1);
  condKnob->addCondition(bench.param(kPower), 2);
  bench.add<UIOnOffSwitch>(box2i::rectangle(0, 50, 30, 20), bench.param(kSwitch));
  auto* condSwitch = bench.add<UICondSwitch>(box2i::rectangle(40, 50, 30, 20), bench.param(kTube));
  condSwitch->addCondition(section, 1);
  auto* radio = bench.add<UIPushRadio>(box2i::rectangle(80, 50, 60, 20), bench.param(kMode), section);
  const box2i keys[] = {box2i(0, 0, 20, 20), box2i(20, 0, 40, 20), box2i(40, 0, 60, 20)};
  radio->setButtonsPositions(keys);
  bench.add<UIPushRadio>(box2i::rectangle(150, 50, 40, 20), bench.param(kSwitch), nullptr);
  std::vector<UIElement*> all;
  for (UIElement* e : bench.root->children)
    all.push_back(e);
  return all;
}

void moveEverything(Bench& bench, float v) {
  for (int i = 0; i < kParams; ++i) {
    bench.effect->setParameterFromHost(i, v);
    bench.param(i)->beginParamHover();
    bench.param(i)->endParamHover();
  }
}

TEST(WidgetLifetime, DestroyedWidgetsHearNothing) {
  HeapPtr<KnobImage> texture(
      loadKnobImage(zorvane::embedded::knobSmallVexa, zorvane::embedded::knobSmallVexa_size));
  Bench bench;
  addEveryWidget(bench, texture.get());
  moveEverything(bench, 1.0f);
  bench.frame();
  bench.destroyRoot();
  moveEverything(bench, 0.0f);
  moveEverything(bench, 0.5f);
  for (int i = 0; i < kParams; ++i) {
    bench.param(i)->beginParamEdit();
    bench.param(i)->endParamEdit();
  }
}

// While a host automates every parameter from its own thread, editors are
// built, drawn, animated, operated and destroyed again. The automation
// pauses while an editor is being built or destroyed: a widget registers
// as listener in its base class's constructor and leaves in its base
// class's destructor, so a notification meanwhile would reach an object
// whose dynamic type is changing (and the layout writes the positions that
// marking dirty reads).
TEST(WidgetLifetime, EditorsLiveWhileTheHostAutomates) {
  HeapPtr<KnobImage> texture(
      loadKnobImage(zorvane::embedded::knobSmallVexa, zorvane::embedded::knobSmallVexa_size));
  Bench bench;
  bench.destroyRoot();
  std::mutex building; // held by the editor's thread while it builds or destroys
  std::atomic<bool> stop{false};
  std::atomic<int> rounds{0};
  std::thread audio([&] {
    for (int n = 0; !stop.load(); ++n) {
      std::lock_guard<std::mutex> hold(building);
      bench.effect->setParameterFromHost(n % kParams, float(n % 7) / 6.0f);
      rounds.fetch_add(1);
    }
  });
  for (int i = 0; i < 8; ++i) {
    UIElement* knob;
    {
      std::lock_guard<std::mutex> hold(building);
      bench.root = mallocNew<BenchRoot>();
      bench.root->openUI(nullptr, nullptr, nullptr, GraphicsBackend(1));
      bench.root->doResize(BenchRoot::kWidth, BenchRoot::kHeight);
      knob = addEveryWidget(bench, texture.get())[0];
    }
    for (int f = 0; f < 4; ++f) {
      bench.frame();
      bench.root->animate(1.0 / 60.0, 0.0);
    }
    bench.run(knob, "down 20,20; move 20,10; up; move 60,60");
    bench.frame();
    std::lock_guard<std::mutex> hold(building);
    bench.destroyRoot();
  }
  stop.store(true);
  audio.join();
  EXPECT_GT(rounds.load(), 8);
}

// What the audio thread does to widgets (automation reaching their
// listeners) allocates nothing, and neither does drawing them once they
// are laid out.
TEST(WidgetLifetime, ListenersAndDrawingAllocateNothing) {
  ZORVANE_REQUIRE_HEAP_COUNTER();
  HeapPtr<KnobImage> texture(
      loadKnobImage(zorvane::embedded::knobSmallVexa, zorvane::embedded::knobSmallVexa_size));
  Bench bench;
  const std::vector<UIElement*> widgets = addEveryWidget(bench, texture.get());
  OwnedImage<RGBA> diffuse, material;
  OwnedImage<L16> depth;
  diffuse.size(64, 64);
  material.size(64, 64);
  depth.size(64, 64);
  auto drawAll = [&] {
    for (UIElement* w : widgets) {
      const box2i r(0, 0, w->position.width(), w->position.height());
      w->onDrawPBR(diffuse.toRef(), depth.toRef(), material.toRef(), std::span<const box2i>(&r, 1));
    }
  };
  moveEverything(bench, 1.0f); // the dirty lists reach their size
  drawAll();
  zorvane::test::HeapCallCounter counter;
  for (float v : {0.0f, 0.5f, 1.0f})
    moveEverything(bench, v);
  EXPECT_EQ(counter.heapCalls(), 0) << "listeners";
  zorvane::test::HeapCallCounter drawing;
  drawAll();
  bench.root->animate(1.0 / 60.0, 0.0);
  EXPECT_EQ(drawing.heapCalls(), 0) << "drawing and animation";
}

} // namespace
} // namespace quadrel::test
