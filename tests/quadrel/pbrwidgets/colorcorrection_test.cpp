// The colour grade's tables, and the raw layer stack of the editor (a
// picture overlay, raw widgets and the grade over everything): every pixel
// graded exactly once per frame, whatever overlaps what.
#include "../../vantor/gui/widget_rig.h"

#include "quadrel/pbrwidgets/colorcorrection.h"
#include "vantor/gui/clickablevalue.h"
#include "vantor/gui/rawlayer.h"
#include "vantor/gui/rawslider.h"
#include "vantor/gui/xycontroller.h"

#include <gtest/gtest.h>

namespace quadrel::test {
namespace {

using vantor::test::Rig;

TEST(ColorCorrection, Tables) {
  struct Case {
    const char* name;
    float lift, gamma, gain, contrast;
    std::vector<std::pair<int, int>> entries; // index, value
  };
  const Case cases[] = {
      {"neutral is the identity", 0, 1, 1, 0, {{0, 0}, {1, 1}, {64, 64}, {128, 128}, {255, 255}}},
      {"gain 0 is black", 0, 1, 0, 0, {{0, 0}, {128, 0}, {255, 0}}},
      {"lift 1 is white", 1, 1, 1, 0, {{0, 255}, {128, 255}, {255, 255}}},
      {"contrast 1 is the smoothstep", 0, 1, 1, 1, {{0, 0}, {64, 40}, {255, 255}}},
      {"gain 2 saturates", 0, 1, 2, 0, {{64, 128}, {128, 255}, {255, 255}}},
      {"gamma 2 brightens", 0, 2, 1, 0, {{64, 128}, {255, 255}}},
      {"contrast beyond 1 stays in range", 0, 1, 1, 3, {{0, 0}, {32, 0}, {224, 255}, {255, 255}}},
  };
  Rig rig;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UIColorCorrection cc(rig.root->uiContext);
    cc.setLiftGammaGainContrast(c.lift, c.gamma, c.gain, c.contrast);
    for (auto [i, v] : c.entries) {
      EXPECT_EQ(cc.tableR[i], v) << "entry " << i;
      EXPECT_EQ(cc.tableG[i], v) << "entry " << i;
      EXPECT_EQ(cc.tableB[i], v) << "entry " << i;
    }
  }
  // The channels are graded separately; a colour correction never set is
  // the identity.
  UIColorCorrection cc(rig.root->uiContext);
  EXPECT_EQ(cc.tableG[77], 77);
  const float matrix[3][4] = {{0, 1, 0, 0}, {0, 1, 1, 0}, {1, 1, 1, 0}};
  cc.setLiftGammaGainContrastRGB(matrix);
  EXPECT_EQ(cc.tableR[200], 0);
  EXPECT_EQ(cc.tableG[200], 200);
  EXPECT_EQ(cc.tableB[200], 255);
}

// A raw-layer picture over a raw view: each channel, alpha included,
// becomes floor((s a + d (255 - a)) / 255).
TEST(RawLayer, BlendsByThePicturesAlpha) {
  Rig rig;
  OwnedImage<RGBA> picture;
  picture.size(4, 1);
  const RGBA src[4] = {{10, 20, 30, 0}, {200, 100, 50, 255}, {200, 100, 50, 128}, {255, 255, 255, 1}};
  for (int x = 0; x < 4; ++x)
    picture.scanline(0)[x] = src[x];
  vantor::UIRawLayer layer(rig.root->uiContext, &picture);
  layer.setPosition(box2i(10, 10, 14, 11)); // the picture's own size: copied, not resampled
  RGBA pixels[4] = {{40, 80, 120, 160}, {40, 80, 120, 160}, {40, 80, 120, 160}, {0, 0, 0, 0}};
  const ImageRef<RGBA> view{4, 1, 16, pixels};
  const box2i all(0, 0, 4, 1);
  layer.onDrawRaw(view, std::span<const box2i>(&all, 1));
  EXPECT_EQ(pixels[0], (RGBA{40, 80, 120, 160})) << "transparent leaves the layer";
  EXPECT_EQ(pixels[1], (RGBA{200, 100, 50, 255})) << "opaque replaces it, alpha too";
  EXPECT_EQ(pixels[2], (RGBA{(200 * 128 + 40 * 127) / 255, (100 * 128 + 80 * 127) / 255,
                             (50 * 128 + 120 * 127) / 255, (128 * 128 + 160 * 127) / 255}));
  EXPECT_EQ(pixels[3], (RGBA{1, 1, 1, 0}));
  for (int x = 0; x < 4; ++x)
    EXPECT_EQ(layer.resizedImage.scanline(0)[x], src[x]);
}

// The overlay picture stretched to a box of another size keeps its look:
// an opaque picture of one colour stays that colour, clear stays clear.
TEST(RawLayer, ResizesOnceForEachSize) {
  Rig rig;
  OwnedImage<RGBA> picture;
  picture.size(8, 8);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      picture.scanline(y)[x] = x < 4 ? RGBA{30, 60, 90, 255} : RGBA{255, 0, 0, 0};
  auto* layer = rig.add<vantor::UIRawLayer>(box2i(100, 100, 132, 116), &picture);
  rig.frame();
  ASSERT_EQ(layer->resizedImage.w, 32);
  EXPECT_EQ(layer->resizedImage.scanline(5)[2], (RGBA{30, 60, 90, 255}));
  EXPECT_EQ(layer->resizedImage.scanline(5)[29].a, 0);
  const RGBA lit = rig.root->compositedBuffer.scanline(105)[130];
  EXPECT_EQ(rig.root->finalBuffer.scanline(105)[130], lit) << "clear pixels show the lit panel";
  EXPECT_EQ(rig.root->finalBuffer.scanline(105)[102], (RGBA{30, 60, 90, 255}));
  layer->setPosition(box2i(100, 100, 116, 108));
  rig.frame();
  EXPECT_EQ(layer->resizedImage.w, 16);
  EXPECT_EQ(rig.root->finalBuffer.scanline(104)[101], (RGBA{30, 60, 90, 255}));
}

// Two editors built alike, one with the grade over the whole window: after
// every frame, however the raw and PBR dirty areas overlap, its picture is
// the other's put through the tables once.
TEST(ColorCorrection, GradesEachPixelOnce) {
  OwnedImage<RGBA> picture;
  picture.size(64, 64);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x)
      picture.scanline(y)[x] = RGBA{uint8_t(x * 4), uint8_t(y * 4), 90, uint8_t((x + y) * 2)};
  struct Editor {
    Rig rig;
    vantor::UIXYController* pad;
    vantor::UIRawSlider* slider;
    vantor::UIRawLayer* layer;
    vantor::UIClickableValue* dot;
    UIColorCorrection* cc = nullptr;
  };
  auto build = [&](Editor& e, bool grade) {
    Rig& r = e.rig;
    e.dot = r.add<vantor::UIClickableValue>(box2i(150, 150, 162, 162), r.param(4), 7.0f);
    e.pad = r.add<vantor::UIXYController>(box2i(100, 100, 200, 200),
                                          r.param<FloatParameter>(1), r.param<FloatParameter>(2),
                                          r.param<BoolParameter>(0));
    e.slider = r.add<vantor::UIRawSlider>(box2i(180, 120, 200, 240), r.param(3), nullptr);
    e.layer = r.add<vantor::UIRawLayer>(box2i(120, 130, 250, 260), &picture);
    e.layer->setZOrder(6);
    if (grade) {
      e.cc = r.add<UIColorCorrection>(box2i(0, 0, 576, 414));
      const float m[3][4] = {{-0.08f, 0.97f, 1.21f, 0.65f},
                             {0.02f, 0.97f, 1.07f, 0.53f},
                             {0.02f, 1.01f, 1.06f, 0.16f}};
      e.cc->setLiftGammaGainContrastRGB(m);
      e.cc->setZOrder(7);
    }
    r.frame();
  };
  Editor plain, graded;
  build(plain, false);
  build(graded, true);
  auto compare = [&](const char* when) {
    SCOPED_TRACE(when);
    const OwnedImage<RGBA>& a = plain.rig.root->finalBuffer;
    const OwnedImage<RGBA>& b = graded.rig.root->finalBuffer;
    int wrong = 0;
    for (int y = 0; y < a.h; ++y)
      for (int x = 0; x < a.w; ++x) {
        const RGBA p = a.scanline(y)[x], q = b.scanline(y)[x];
        wrong += q.r != graded.cc->tableR[p.r] || q.g != graded.cc->tableG[p.g] ||
                 q.b != graded.cc->tableB[p.b] || q.a != p.a;
      }
    EXPECT_EQ(wrong, 0);
  };
  compare("first frame");
  // Overlapping raw areas, a PBR area under them, and a hover that redraws
  // the pad and the dot, in the same frame.
  for (Editor* e : {&plain, &graded}) {
    e->pad->setDirtyWhole();
    e->slider->setDirtyWhole();
    e->layer->setDirty(box2i(0, 0, 70, 70));
    e->dot->setDirtyWhole(UILayer::allLayers);
    e->rig.run(e->pad, "m 50 50; m 55 52");
    e->rig.frame();
  }
  compare("after overlapping changes");
  for (Editor* e : {&plain, &graded}) {
    e->rig.run(e->pad, "c 30 30; m 40 40; u");
    e->rig.frame();
    e->rig.frame();
  }
  compare("after a drag and an idle frame");
}

} // namespace
} // namespace quadrel::test
