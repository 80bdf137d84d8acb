// UIImageKnob and its textures: loading (the editor's embedded textures,
// synthetic ones of both layouts, refused ones), how the texture turns
// with the value, preparation at the element's size, and the knob's input.
#include "quadrel/pbrwidgets/imageknob.h"

#include "embedded/knobLargeVexa.h"
#include "embedded/knobSmallVexa.h"
#include "vexa/encoder.h"
#include "widget_bench.h"

#include <cmath>
#include <gtest/gtest.h>

namespace quadrel::test {
namespace {

using KnobImagePtr = HeapPtr<KnobImage>;

KnobImagePtr load(const std::vector<uint8_t>& bytes) {
  return KnobImagePtr(loadKnobImage(bytes.data(), bytes.size()));
}

// 10 bits widened to 16 as the decoder does, then to a byte as the knob does.
int byteOf10(int v) { return int(((v << 6) | (v >> 4)) / 257.0 + 0.5); }

// A three-frame texture of side 32: an opaque grey disc of radius 14 with
// a red pointer above the centre (columns 14..17, rows 2..7), transparent
// around; the height frame holds 700 in G, the material (1023, 0, 512).
constexpr int kF = 32;
struct Texel {
  int r, g, b, a;
};
Texel colourTexel(int x, int y) {
  const float dx = x + 0.5f - kF / 2.0f, dy = y + 0.5f - kF / 2.0f;
  if (dx * dx + dy * dy >= 14.0f * 14.0f)
    return {0, 0, 0, 0};
  if (x >= 14 && x < 18 && y >= 2 && y < 8)
    return {1023, 0, 0, 1023};
  return {512, 512, 512, 1023};
}

std::vector<uint8_t> threeFrameTexture() {
  std::vector<uint16_t> s;
  for (int y = 0; y < kF; ++y)
    for (int k = 0; k < 3; ++k)
      for (int x = 0; x < kF; ++x) {
        const Texel t = colourTexel(x, y);
        const Texel frame[3] = {t, {0, 700, 0, t.a}, {1023, 0, 512, t.a}};
        s.insert(s.end(), {uint16_t(frame[k].r), uint16_t(frame[k].g), uint16_t(frame[k].b),
                           uint16_t(frame[k].a)});
      }
  std::vector<uint8_t> out;
  EXPECT_TRUE(vexa::encode(s.data(), 3 * kF, kF, 4, vexa::EncodeOptions{}, &out));
  return out;
}

// Five 8-bit frames of side 16: coverage (a disc of radius 6), colour,
// height, material, emission.
std::vector<uint8_t> legacyTexture() {
  constexpr int F = 16;
  std::vector<uint16_t> s;
  for (int y = 0; y < F; ++y)
    for (int k = 0; k < 5; ++k)
      for (int x = 0; x < F; ++x) {
        const float dx = x + 0.5f - F / 2.0f, dy = y + 0.5f - F / 2.0f;
        const uint16_t inside = dx * dx + dy * dy < 36.0f ? 255 : 0;
        const uint16_t px[5][4] = {{inside, 0, 0, 255},
                                   {10, 200, 30, 255},
                                   {100, 100, 100, 255},
                                   {1, 2, 3, 77},
                                   {50, 0, 0, 255}};
        s.insert(s.end(), px[k], px[k] + 4);
      }
  vexa::EncodeOptions o;
  o.bitDepth = 8;
  std::vector<uint8_t> out;
  EXPECT_TRUE(vexa::encode(s.data(), 5 * F, F, 4, o, &out));
  return out;
}

std::vector<uint8_t> embedded(const uint8_t* bytes, size_t size) {
  return std::vector<uint8_t>(bytes, bytes + size);
}

TEST(KnobImage, LoadsBothLayoutsAndRefusesWhatItCannotAddress) {
  const std::vector<uint8_t> small = embedded(zorvane::embedded::knobSmallVexa,
                                              zorvane::embedded::knobSmallVexa_size);
  const std::vector<uint8_t> large = embedded(zorvane::embedded::knobLargeVexa,
                                              zorvane::embedded::knobLargeVexa_size);
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    bool loads, legacy;
    int frame;
  } const cases[] = {
      {"the editor's small texture", small, true, false, 192},
      {"the editor's large texture", large, true, false, 384},
      {"three 16-bit frames", threeFrameTexture(), true, false, kF},
      {"five 8-bit frames: the legacy layout", legacyTexture(), true, true, 16},
      {"not an image", {1, 2, 3, 4, 5, 6, 7, 8}, false, false, 0},
      {"nothing", {}, false, false, 0},
      {"a truncated texture", std::vector<uint8_t>(small.begin(), small.begin() + 40), false,
       false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KnobImagePtr k = load(c.bytes);
    ASSERT_EQ(k != nullptr, c.loads);
    if (!k)
      continue;
    EXPECT_EQ(k->isLegacy(), c.legacy);
    EXPECT_EQ(k->frameSize(), c.frame);
    EXPECT_EQ(k->image.width, (c.legacy ? 5 : 3) * c.frame);
    // Three-frame colours are premultiplied: no channel above its coverage.
    // Legacy: the emission went into the colour frame's alpha, the
    // material's alpha is opaque.
    for (int y = 0; y < k->frameSize(); y += 7) {
      if (c.legacy) {
        const RGBA* row = reinterpret_cast<const RGBA*>(k->image.scanptr(y));
        EXPECT_EQ(row[16 + 3].a, 50);
        EXPECT_EQ(row[48 + 3].a, 255);
        continue;
      }
      const RGBA16* row = reinterpret_cast<const RGBA16*>(k->image.scanptr(y));
      for (int x = 0; x < k->image.width; ++x)
        ASSERT_TRUE(row[x].r <= row[x].a && row[x].g <= row[x].a && row[x].b <= row[x].a) << x;
    }
  }
  // A texture that is not three frames wide would be read beyond its end.
  std::vector<uint16_t> wrong(2 * kF * kF * 4, 1023);
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(vexa::encode(wrong.data(), 2 * kF, kF, 4, vexa::EncodeOptions{}, &bytes));
  EXPECT_EQ(load(bytes), nullptr);
}

// At the frame's own size the texture is copied, not filtered: with the
// value at the top (style angle 0) every pixel is exactly its texel, and a
// transparent texel leaves all three maps as they were.
TEST(UIImageKnob, UprightAtTheTopExactTexelsAndTransparencyKeepsTheMaps) {
  Bench bench;
  KnobImagePtr tex = load(threeFrameTexture());
  const box2i where = box2i::rectangle(64, 32, kF, kF);
  auto* knob = bench.add<UIImageKnob>(where, tex.get(), bench.param(kLevel));
  knob->hasTrail = false;
  bench.frame();
  EXPECT_EQ(knob->texturePreparations(), 1);
  const OwnedImage<RGBA>& diffuse = *bench.root->diffuseMap.levels[0];
  const OwnedImage<RGBA>& material = *bench.root->materialMap.levels[0];
  const OwnedImage<L16>& depth = *bench.root->depthMap.levels[0];
  const int g10 = (700 << 6) | (700 >> 4);
  for (int y = 0; y < kF; ++y)
    for (int x = 0; x < kF; ++x) {
      const Texel t = colourTexel(x, y);
      const RGBA d = diffuse.scanline(where.min.y + y)[where.min.x + x];
      const RGBA m = material.scanline(where.min.y + y)[where.min.x + x];
      const uint16_t z = depth.scanline(where.min.y + y)[where.min.x + x].l;
      if (t.a == 0) {
        ASSERT_EQ(d, bench.root->panelDiffuse) << x << "," << y;
        ASSERT_EQ(m, bench.root->panelMaterial) << x << "," << y;
        ASSERT_EQ(z, bench.root->panelDepth) << x << "," << y;
      } else {
        ASSERT_EQ(d, (RGBA{uint8_t(byteOf10(t.r)), uint8_t(byteOf10(t.g)), uint8_t(byteOf10(t.b)), 0}))
            << x << "," << y;
        ASSERT_EQ(m, (RGBA{255, 0, uint8_t(byteOf10(512)), 0})) << x << "," << y;
        ASSERT_EQ(z, g10) << x << "," << y;
      }
    }
}

// The pointer follows the value: style angle -3 pi / 4 at 0 (turned 135
// degrees counter-clockwise), 0 at the middle, 3 pi / 4 at 1. Checked at
// the frame's size (copied) and at other sizes (filtered, oversampled).
TEST(UIImageKnob, ThePointerTurnsWithTheValue) {
  KnobImagePtr tex = load(threeFrameTexture());
  struct Case {
    int side;
    float oversample;
  } const sizes[] = {{kF, 1.0f}, {48, 1.0f}, {48, 1.5f}, {20, 1.0f}};
  for (const Case& size : sizes) {
    Bench bench;
    const box2i where = box2i::rectangle(64, 32, size.side, size.side);
    auto* knob = bench.add<UIImageKnob>(where, tex.get(), bench.param(kLevel));
    knob->hasTrail = false;
    knob->oversampleTexture = size.oversample;
    for (double value : {0.0, 0.25, 0.5, 0.75, 1.0}) {
      SCOPED_TRACE(testing::Message() << size.side << " px x " << size.oversample << ", value " << value);
      bench.effect->setParameterFromHost(kLevel, float(value));
      bench.frame();
      const double angle = -2.3561945 + value * 2 * 2.3561945;
      const double scale = double(size.side) / kF; // texels to pixels
      const double cx = where.min.x + (size.side - 1) / 2.0, cy = where.min.y + (size.side - 1) / 2.0;
      auto at = [&](double a, double texels) {
        return bench.root->diffuseMap.levels[0]->scanline(int(std::lround(cy - std::cos(a) * texels * scale)))
            [int(std::lround(cx + std::sin(a) * texels * scale))];
      };
      const RGBA pointer = at(angle, 11.0), opposite = at(angle + 3.14159, 11.0);
      EXPECT_GT(pointer.r, 180);
      EXPECT_LT(pointer.g, 90);
      EXPECT_NEAR(opposite.r, opposite.g, 6) << "grey";
      EXPECT_EQ(knob->preparedTextureSize(), vec2i(int(size.side * size.oversample + 0.5f),
                                                   int(size.side * size.oversample + 0.5f)));
    }
  }
}

// The editor's textures at the editor's knob sizes: prepared once per size
// change (a 164-pixel knob at 1.5 gets 246 texels a side), drawn inside
// the knob's disc only.
TEST(UIImageKnob, PreparesTheTextureOncePerSize) {
  KnobImagePtr small(loadKnobImage(zorvane::embedded::knobSmallVexa, zorvane::embedded::knobSmallVexa_size));
  KnobImagePtr large(loadKnobImage(zorvane::embedded::knobLargeVexa, zorvane::embedded::knobLargeVexa_size));
  ASSERT_TRUE(small && large);
  Bench bench;
  auto* big = bench.add<UIImageKnob>(box2i::rectangle(10, 10, 164, 164), large.get(), bench.param(kLevel));
  big->oversampleTexture = 1.5f;
  big->reflow();
  EXPECT_EQ(big->preparedTextureSize(), vec2i(246, 246));
  auto* knob = bench.add<UIImageKnob>(box2i::rectangle(190, 40, 60, 60), small.get(), bench.param(kFreq));
  EXPECT_EQ(knob->texturePreparations(), 1);
  knob->lazyResizeBADAMA16(nullptr);
  knob->reflow();
  bench.frame();
  EXPECT_EQ(knob->texturePreparations(), 1) << "no size change, no resize";
  knob->setPosition(box2i::rectangle(190, 40, 50, 50));
  bench.frame();
  EXPECT_EQ(knob->texturePreparations(), 2);
  EXPECT_EQ(knob->preparedTextureSize(), vec2i(50, 50));
  EXPECT_EQ(big->texturePreparations(), 2) << "the oversampling changed the size once";
  // Corners outside the disc keep the panel; the centre shows the knob.
  const OwnedImage<L16>& depth = *bench.root->depthMap.levels[0];
  EXPECT_EQ(depth.scanline(41)[191].l, bench.root->panelDepth);
  EXPECT_NE(depth.scanline(65)[215].l, bench.root->panelDepth);
}

// The legacy layout: coverage, colour with its emission, height and
// material, at the frame's size.
TEST(UIImageKnob, DrawsTheLegacyLayout) {
  Bench bench;
  KnobImagePtr tex = load(legacyTexture());
  ASSERT_TRUE(tex && tex->isLegacy());
  const box2i where = box2i::rectangle(64, 32, 16, 16);
  auto* knob = bench.add<UIImageKnob>(where, tex.get(), bench.param(kLevel));
  knob->hasTrail = false;
  knob->emissive = 20;
  bench.frame();
  const vec2i centre = where.min + vec2i(8, 8), corner = where.min + vec2i(1, 1);
  EXPECT_EQ(bench.root->diffuseMap.levels[0]->scanline(centre.y)[centre.x], (RGBA{10, 200, 30, 70}));
  EXPECT_EQ(bench.root->materialMap.levels[0]->scanline(centre.y)[centre.x], (RGBA{1, 2, 3, 255}));
  EXPECT_EQ(bench.root->depthMap.levels[0]->scanline(centre.y)[centre.x].l, 25700);
  EXPECT_EQ(bench.root->diffuseMap.levels[0]->scanline(corner.y)[corner.x], bench.root->panelDiffuse);
  EXPECT_EQ(bench.root->depthMap.levels[0]->scanline(corner.y)[corner.x].l, bench.root->panelDepth);
}

// Both kinds of knob draw only inside their own box, whatever the value:
// the maps outside keep the panel, exactly.
TEST(UIImageKnob, KnobsDrawOnlyInsideTheirBox) {
  KnobImagePtr tex(loadKnobImage(zorvane::embedded::knobSmallVexa, zorvane::embedded::knobSmallVexa_size));
  Bench bench;
  const box2i plainBox = box2i::rectangle(20, 20, 70, 60), imageBox = box2i::rectangle(120, 30, 64, 64);
  bench.add<UIKnob>(plainBox, bench.param(kLevel));
  bench.add<UIImageKnob>(imageBox, tex.get(), bench.param(kFreq));
  const box2i all(0, 0, BenchRoot::kWidth, BenchRoot::kHeight);
  bench.frame();
  const auto diffuse0 = pixelsOf(*bench.root->diffuseMap.levels[0], all);
  const auto depth0 = pixelsOf(*bench.root->depthMap.levels[0], all);
  const auto material0 = pixelsOf(*bench.root->materialMap.levels[0], all);
  for (float v : {0.0f, 0.3f, 1.0f}) {
    bench.effect->setParameterFromHost(kLevel, v);
    bench.effect->setParameterFromHost(kFreq, 1.0f - v);
    bench.frame();
    const auto diffuse = pixelsOf(*bench.root->diffuseMap.levels[0], all);
    const auto depth = pixelsOf(*bench.root->depthMap.levels[0], all);
    const auto material = pixelsOf(*bench.root->materialMap.levels[0], all);
    int changedInside = 0;
    for (int y = 0; y < all.max.y; ++y)
      for (int x = 0; x < all.max.x; ++x) {
        const size_t i = size_t(y) * size_t(all.max.x) + size_t(x);
        const bool same = diffuse[i] == diffuse0[i] && depth[i] == depth0[i] && material[i] == material0[i];
        if (plainBox.contains(vec2i(x, y)) || imageBox.contains(vec2i(x, y)))
          changedInside += !same;
        else
          ASSERT_TRUE(same) << x << "," << y << " at " << v;
      }
    EXPECT_GT(changedInside, 200) << v;
  }
}

// The image knob is operated exactly like a knob.
TEST(UIImageKnob, InputSequencesAndTheGesturesTheHostSees) {
  KnobImagePtr tex(loadKnobImage(zorvane::embedded::knobSmallVexa, zorvane::embedded::knobSmallVexa_size));
  struct Case {
    const char* what;
    const char* steps;
    const char* calls;
    double value;
  } const cases[] = {
      {"drag up", "down 32,32; move 32,16; up", "b1 a1=0.562 e1", 0.5625},
      {"alt-click", "host 1 0; down 32,32 alt; up", "b1 a1=0.500 e1 b1 e1", 0.5},
      {"double click", "host 1 1; down 32,32 double; up", "b1 a1=0.500 e1 b1 e1", 0.5},
      {"past the end and back", "down 32,32; move 32,-100; move 32,-120; move 32,-96; up",
       "b1 a1=1.000 a1=0.984 e1", 0.984375},
      {"a corner", "down 0,63; up", "", 0.5},
      {"the wheel", "wheel 32,32 1", "", 0.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bench bench;
    auto* knob = bench.add<UIImageKnob>(box2i::rectangle(64, 32, 64, 64), tex.get(), bench.param(kLevel));
    EXPECT_EQ(bench.run(knob, c.steps), c.calls);
    EXPECT_NEAR(bench.value(kLevel), c.value, 1e-6);
  }
}

} // namespace
} // namespace quadrel::test
