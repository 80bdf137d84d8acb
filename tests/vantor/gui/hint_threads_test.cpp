// The hint draws its text over the lit editor and takes it away again, and
// keeps its text consistent while parameters change on another thread (as
// the host's automation and the widgets' gestures do).
#include "widget_rig.h"

#include "embedded/latoSemibold.h"
#include "quadrel/graphics/font.h"
#include "vantor/gui/globalhint.h"
#include "vantor/gui/rawslider.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

namespace vantor::test {
namespace {

using quadrel::box2i;
using quadrel::RGBA;

// Pixels of the hint's box where the window shows something else than the
// lit picture.
int drawnPixels(Rig& rig, const box2i& box) {
  int n = 0;
  for (int y = box.min.y; y < box.max.y; ++y)
    for (int x = box.min.x; x < box.max.x; ++x)
      n += !(rig.root->finalBuffer.scanline(y)[x] == rig.root->compositedBuffer.scanline(y)[x]);
  return n;
}

TEST(GlobalHint, DrawsWhileParametersChangeOnAnotherThread) {
  Rig rig;
  quadrel::Font font(zorvane::embedded::latoSemibold, zorvane::embedded::latoSemibold_size);
  const auto& params = rig.effect->params();
  const box2i box(223, 233, 383, 293);
  auto* hint = rig.add<UIGlobalHint>(
      box, std::span<quadrel::Parameter* const>(params.data(), params.length()), &font);
  rig.add<UIRawSlider>(box2i(200, 100, 220, 220), rig.param(3), nullptr);
  rig.frame();
  EXPECT_EQ(drawnPixels(rig, box), 0);

  std::atomic<bool> stop{false};
  std::atomic<int> changes{0};
  std::thread other([&] {
    auto* wet = rig.param<quadrel::FloatParameter>(3);
    auto* pitch = rig.param<quadrel::FloatParameter>(4);
    for (int i = 0; !stop.load(); ++i) {
      quadrel::FloatParameter* p = i % 2 ? wet : pitch;
      p->beginParamEdit();
      p->setFromGUINormalized((i % 100) / 100.0);
      p->endParamEdit();
      rig.param(1)->setFromHost((i % 7) / 7.0); // automation: not shown
      changes.fetch_add(1);
    }
  });
  for (int i = 0; i < 60 || changes.load() < 2000; ++i) {
    rig.tick(1.0 / 60.0);
    rig.frame();
  }
  stop.store(true);
  other.join();


  rig.tick(0.05);
  const std::string text(hint->shownText());
  EXPECT_TRUE(text.rfind("Wet = ", 0) == 0 || text.rfind("Pitch = ", 0) == 0) << text;
  rig.frame();
  EXPECT_GT(drawnPixels(rig, box), 100) << "the text is on screen";
  rig.tick(4.1);
  rig.frame();
  EXPECT_EQ(std::string(hint->shownText()), "");
  EXPECT_EQ(drawnPixels(rig, box), 0) << "and gone after the hold time";
}

} // namespace
} // namespace vantor::test
