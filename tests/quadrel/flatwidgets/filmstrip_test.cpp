// UIFilmstripSlider and UIFilmstripKnob: the frame a value shows, laid
// over the raw layer, and what drags, clicks and the wheel do.
#include "quadrel/flatwidgets/filmstrip.h"

#include "../pbrwidgets/widget_bench.h"
#include "picture_model.h"

#include <gtest/gtest.h>

namespace quadrel::test {
namespace {

// The widget's drawing over the background pattern, whole.
OwnedImage<RGBA> drawOver(UIElement& w) {
  OwnedImage<RGBA> img = backgroundImage(w.width(), w.height());
  const box2i all(0, 0, w.width(), w.height());
  w.onDrawRaw(img.toRef(), std::span<const box2i>(&all, 1));
  return img;
}

// At the strip's own frame size the frame is copied as it is: every pixel
// is that frame's pixel over the background.
int framesDiffering(const OwnedImage<RGBA>& drawn, const OwnedImage<RGBA>& strip, int frame) {
  int off = 0;
  for (int y = 0; y < drawn.h; ++y)
    for (int x = 0; x < drawn.w; ++x)
      off += drawn.scanline(y)[x] != overModel(strip.scanline(frame * drawn.h + y)[x], background(x, y));
  return off;
}

TEST(Filmstrips, TheFrameOfTheValue) {
  struct Case {
    int frames;
    double value;
    int frame; // worked out by hand: (frames - 1) v, halves rounded up
  } const cases[] = {{5, 0.0, 0}, {5, 0.1, 0},   {5, 0.125, 1}, {5, 0.5, 2},    {5, 0.874, 3},
                     {5, 1.0, 4}, {4, 0.5, 2},   {4, 0.1, 0},   {4, 0.1667, 1}, {4, 1.0, 3},
                     {1, 0.7, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.frames << " frames at " << c.value);
    const OwnedImage<RGBA> strip = makeStrip(c.frames, 24, 20);
    Bench bench;
    auto* slider = bench.add<UIFilmstripSlider>(box2i::rectangle(10, 10, 24, 20),
                                                static_cast<FloatParameter*>(bench.param(kLevel)),
                                                &strip, c.frames);
    auto* knob = bench.add<UIFilmstripKnob>(box2i::rectangle(50, 10, 24, 20),
                                            static_cast<FloatParameter*>(bench.param(kLevel)),
                                            &strip, c.frames);
    bench.effect->setParameterFromHost(kLevel, float(c.value));
    EXPECT_EQ(framesDiffering(drawOver(*slider), strip, c.frame), 0);
    EXPECT_EQ(framesDiffering(drawOver(*knob), strip, c.frame), 0);
    EXPECT_EQ(knob->currentFrame, c.frame);
  }
}

// At another size each frame is rescaled once; solid frames stay solid,
// so the colour names the frame. A new size rescales again.
TEST(Filmstrips, RescaledFramesFollowTheSize) {
  OwnedImage<RGBA> strip;
  strip.size(40, 40 * 3);
  for (int k = 0; k < 3; ++k)
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 40; ++x)
        strip.scanline(k * 40 + y)[x] = RGBA{uint8_t(60 * k + 30), 90, uint8_t(200 - 60 * k), 255};
  Bench bench;
  auto* knob = bench.add<UIFilmstripKnob>(box2i::rectangle(50, 10, 17, 13),
                                          static_cast<FloatParameter*>(bench.param(kLevel)), &strip, 3);
  for (double v : {1.0, 0.0, 0.5}) {
    bench.effect->setParameterFromHost(kLevel, float(v));
    const int k = int(std::lround(v * 2));
    const OwnedImage<RGBA> drawn = drawOver(*knob);
    for (int y = 0; y < drawn.h; ++y)
      for (int x = 0; x < drawn.w; ++x)
        ASSERT_EQ(drawn.scanline(y)[x], (RGBA{uint8_t(60 * k + 30), 90, uint8_t(200 - 60 * k), 255}))
            << v << " " << x << "," << y;
  }
  EXPECT_EQ(knob->frames.resizedStrip.h, 13 * 3);
  knob->setPosition(box2i::rectangle(50, 10, 31, 29));
  for (uint8_t cached : knob->frames.frameCached)
    EXPECT_EQ(cached, 0);
  const OwnedImage<RGBA> drawn = drawOver(*knob);
  EXPECT_EQ(drawn.w, 31);
  EXPECT_EQ(drawn.scanline(28)[30], (RGBA{90, 90, 140, 255}));
}

// A slider and a knob of 40 x 40 on the float "Level" (0.5) or the integer
// "Steps" (2..6 at 3: 0.25). Slider sensitivity 1 (10 px: 0.25), knob 0.5
// (10 px: 0.125).
struct DragCase {
  const char* what;
  const char* widget; // "slider", "horizontal", "knob", "knob steps"
  const char* steps;
  const char* calls;
  double value;
};

TEST(Filmstrips, InputSequencesAndTheGesturesTheHostSees) {
  const DragCase cases[] = {
      {"slider: drag up raises", "slider", "down 20,20; move 20,10; up", "b1 a1=0.750 e1", 0.75},
      {"slider: ctrl is ten times finer", "slider", "down 20,20; move 20,30 ctrl; up", "b1 a1=0.475 e1", 0.475},
      {"slider: alt-click sets the default in its own gesture", "slider", "host 1 0.8; down 20,20 alt; up",
       "b1 a1=0.500 e1 b1 e1", 0.5},
      {"slider: double click too", "slider", "host 1 0.1; down 20,20 double; up", "b1 a1=0.500 e1 b1 e1", 0.5},
      {"slider: past the top it waits for the pointer", "slider",
       "down 20,20; move 20,0; move 20,-30; move 20,-20; move 20,10; up", "b1 a1=1.000 a1=0.250 e1", 0.25},
      {"slider: the wheel is not used", "slider", "wheel 20,20 1", "", 0.5},
      {"slider: disabled, drags change nothing", "slider disabled", "down 20,20; move 20,0; up", "b1 e1", 0.5},
      {"horizontal: rightward raises", "horizontal", "down 20,20; move 30,20; move 30,0; up", "b1 a1=0.750 e1", 0.75},
      // 0 is reached at x 0; x -20 and -10 lie beyond; the step to 4 counts
      // its own 14 pixels.
      {"horizontal: past the left end", "horizontal",
       "down 20,20; move 0,20; move -20,20; move -10,20; move 4,20; up", "b1 a1=0.000 a1=0.350 e1", 0.35},
      {"knob: drag up raises", "knob", "down 20,20; move 20,10; up", "b1 a1=0.625 e1", 0.625},
      {"knob: a corner is not the knob", "knob", "down 2,2; move 2,-30; up", "", 0.5},
      {"knob: the disc's edge is", "knob", "down 20,1; move 20,-9; up", "b1 a1=0.625 e1", 0.625},
      {"knob: alt-click", "knob", "host 1 0.9; down 20,20 alt; move 20,10; up",
       "b1 a1=0.500 e1 b1 a1=0.625 e1", 0.625},
      {"knob: a new drag starts with fresh marks", "knob",
       "down 20,20; move 20,70; up; down 20,20; move 20,10; up", "b1 a1=0.000 e1 b1 a1=0.125 e1", 0.125},
      {"knob: the wheel is not used", "knob", "wheel 20,20 -1", "", 0.5},
      {"knob: disabled", "knob disabled", "down 20,20; move 20,0; up", "b1 e1", 0.5},
      // The knob drags its own value: 0.35 still shows 3 (0.25), 0.45 shows 4.
      {"knob: an integer steps once slow drags add up", "knob steps",
       "down 20,20; move 20,12; move 20,4; up", "b2 a2=0.250 a2=0.500 e2", 0.5},
  };
  const OwnedImage<RGBA> strip = makeStrip(5, 40, 40);
  for (const DragCase& c : cases) {
    SCOPED_TRACE(c.what);
    Bench bench;
    const std::string kind = c.widget;
    const box2i where = box2i::rectangle(100, 60, 40, 40);
    UIElement* w;
    int index = kLevel;
    auto* level = static_cast<FloatParameter*>(bench.param(kLevel));
    if (kind.rfind("knob", 0) == 0) {
      UIFilmstripKnob* knob;
      if (kind == "knob steps") {
        index = kSteps;
        knob = bench.add<UIFilmstripKnob>(where, static_cast<IntegerParameter*>(bench.param(kSteps)), &strip, 5);
      } else {
        knob = bench.add<UIFilmstripKnob>(where, level, &strip, 5);
      }
      if (kind == "knob disabled")
        knob->disable();
      w = knob;
    } else {
      auto* slider = bench.add<UIFilmstripSlider>(where, level, &strip, 5, kind == "horizontal");
      if (kind == "slider disabled")
        slider->disable();
      w = slider;
    }
    EXPECT_EQ(bench.run(w, c.steps), c.calls);
    EXPECT_NEAR(bench.value(index), c.value, 1e-6);
    EXPECT_EQ(bench.param(index)->editCount(), 0);
  }
}

} // namespace
} // namespace quadrel::test
