// UIImageSwitch: clicks and the gestures they make, and the picture of the
// state laid over the raw layer.
#include "quadrel/flatwidgets/imageswitch.h"

#include "../pbrwidgets/widget_bench.h"
#include "picture_model.h"

#include <gtest/gtest.h>

namespace quadrel::test {
namespace {

TEST(UIImageSwitch, ClicksAndTheGesturesTheHostSees) {
  struct Case {
    const char* what;
    const char* steps;
    const char* calls;
    bool on;
  } const cases[] = {
      {"a click switches on", "down 10,10; up", "b4 a4=1.000 e4", true},
      {"a second click switches off", "down 10,10; up; down 30,30; up", "b4 a4=1.000 e4 b4 a4=0.000 e4", false},
      {"the right button too", "down 10,10 right; up", "b4 a4=1.000 e4", true},
      {"alt-click sets the default (off)", "host 4 1; down 10,10 alt; up", "b4 a4=0.000 e4", false},
      {"alt-click at the default is still a gesture", "down 10,10 alt; up", "b4 a4=0.000 e4", false},
      {"dragging after the click does nothing more", "down 10,10; move 30,-20; move 90,90; up", "b4 a4=1.000 e4",
       true},
      {"the wheel is not used", "wheel 10,10 1", "", false},
      {"beside the switch nothing happens", "down 45,10; up", "", false},
  };
  const OwnedImage<RGBA> on = solid(8, 8, RGBA{250, 250, 0, 255}), off = solid(8, 8, RGBA{0, 0, 250, 255});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bench bench;
    auto* sw = bench.add<UIImageSwitch>(box2i::rectangle(60, 40, 40, 40),
                                        static_cast<BoolParameter*>(bench.param(kSwitch)), &on, &off);
    EXPECT_EQ(bench.run(sw, c.steps), c.calls);
    EXPECT_EQ(sw->getState(), c.on);
    EXPECT_EQ(bench.param(kSwitch)->editCount(), 0);
  }
}

// The state's picture over the raw layer: at the pictures' size each pixel
// is copied and laid over by its alpha (the floor of the exact mix); at
// another size a picture of one colour stays that colour. The picture
// changes when the host moves the parameter.
TEST(UIImageSwitch, ThePictureOfTheState) {
  Bench bench;
  const OwnedImage<RGBA> strip = makeStrip(2, 30, 20); // frame 0 off, frame 1 on
  OwnedImage<RGBA> off, on;
  off.size(30, 20);
  on.size(30, 20);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 30; ++x) {
      off.scanline(y)[x] = strip.scanline(y)[x];
      on.scanline(y)[x] = strip.scanline(20 + y)[x];
    }
  auto* sw = bench.add<UIImageSwitch>(box2i::rectangle(60, 40, 30, 20),
                                      static_cast<BoolParameter*>(bench.param(kSwitch)), &on, &off);
  const box2i all(0, 0, 30, 20);
  for (bool state : {false, true, false}) {
    SCOPED_TRACE(state);
    bench.effect->setParameterFromHost(kSwitch, state ? 1.0f : 0.0f);
    OwnedImage<RGBA> img = backgroundImage(30, 20);
    sw->onDrawRaw(img.toRef(), std::span<const box2i>(&all, 1));
    const OwnedImage<RGBA>& picture = state ? on : off;
    int differing = 0;
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < 30; ++x)
        differing += img.scanline(y)[x] != overModel(picture.scanline(y)[x], background(x, y));
    EXPECT_EQ(differing, 0);
  }

  const RGBA half{200, 100, 50, 128};
  const OwnedImage<RGBA> big = solid(64, 48, half), small = solid(5, 3, RGBA{0, 0, 0, 0});
  auto* scaled = bench.add<UIImageSwitch>(box2i::rectangle(100, 40, 21, 17),
                                          static_cast<BoolParameter*>(bench.param(kSwitch)), &big, &small);
  bench.effect->setParameterFromHost(kSwitch, 1.0f);
  OwnedImage<RGBA> img = backgroundImage(21, 17);
  const box2i part(3, 2, 15, 11); // one dirty rectangle: nothing outside it changes
  scaled->onDrawRaw(img.toRef(), std::span<const box2i>(&part, 1));
  for (int y = 0; y < 17; ++y)
    for (int x = 0; x < 21; ++x)
      ASSERT_EQ(img.scanline(y)[x], part.contains(vec2i(x, y)) ? overModel(half, background(x, y))
                                                                : background(x, y))
          << x << "," << y;
}

} // namespace
} // namespace quadrel::test
