// UIParamHint: when it rises, stays and falls around an edit, what text it
// shows, and how its panel and plate cover the maps.
#include "quadrel/pbrwidgets/paramhint.h"

#include "test_font.h"
#include "widget_bench.h"

#include <gtest/gtest.h>

namespace quadrel::test {
namespace {

// Steps: "begin" / "end" an edit gesture, "gui V" (the editor sets the
// normalized value), "host V" (automation), "wait S" (ticks of 1/60 s for
// S seconds); then "vis V" checks the visibility (within one tick's
// step) and "text T" the shown text ("_" for a space).
TEST(UIParamHint, RisesStaysAndFallsAroundAnEdit) {
  struct Case {
    const char* what;
    const char* steps;
  } const cases[] = {
      {"a new hint stays hidden", "wait 1; vis 0; text "},
      {"automation alone shows nothing", "host 0.75; wait 0.5; vis 0; text "},
      {"an edit raises it in 0.15 s", "begin; wait 0.0667; vis 0.444; wait 0.0833; vis 1; text 0.00_dB"},
      {"it follows the value while edited", "begin; gui 0.75; wait 0.1; text 12.00_dB; gui 0.25; wait 0.0167; text -12.00_dB"},
      {"it stays 0.85 s after the edit, then falls in 0.3 s",
       "begin; wait 0.2; end; wait 0.8333; vis 1; wait 0.15; vis 0.5; wait 0.1667; vis 0; text 0.00_dB"},
      {"automation after the edit leaves the text", "begin; gui 0.75; wait 0.2; end; host 0.25; wait 0.3; text 12.00_dB"},
      {"a new edit while falling rises again", "begin; wait 0.2; end; wait 1.0; vis 0.4444; begin; wait 0.1; vis 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bench bench;
    auto* hint = bench.add<UIParamHint>(box2i::rectangle(40, 40, 80, 30), bench.param(kLevel), &lato());
    auto* level = static_cast<FloatParameter*>(bench.param(kLevel));
    std::stringstream all(c.steps);
    std::string step;
    while (std::getline(all, step, ';')) {
      std::stringstream in(step);
      std::string verb, arg;
      in >> verb;
      std::getline(in >> std::ws, arg);
      if (verb == "begin") {
        level->beginParamEdit();
      } else if (verb == "end") {
        level->endParamEdit();
      } else if (verb == "gui") {
        level->setFromGUINormalized(std::stod(arg));
      } else if (verb == "host") {
        bench.effect->setParameterFromHost(kLevel, std::stof(arg));
      } else if (verb == "wait") {
        const int ticks = int(std::lround(std::stod(arg) * 60));
        for (int t = 0; t < ticks; ++t)
          bench.root->animate(1.0 / 60, 0);
      } else if (verb == "vis") {
        EXPECT_NEAR(hint->visibility, std::stod(arg), 0.12) << step;
      } else if (verb == "text") {
        std::replace(arg.begin(), arg.end(), '_', ' ');
        EXPECT_EQ(hint->shownText, arg) << step;
      }
    }
    while (level->editCount() > 0)
      level->endParamEdit();
  }
}

// Fully shown (visibility 1), the plate covers the element at its end
// depth, material and colour with the text on it. Half risen (visibility
// 0.25) the panel covers the lower half at half opacity: the plate (80 %,
// centred) clipped to it, and a faint veil of material above.
TEST(UIParamHint, PanelAndPlate) {
  Bench bench;
  const box2i where = box2i::rectangle(40, 40, 80, 30);
  auto* hint = bench.add<UIParamHint>(where, bench.param(kLevel), &lato());
  const OwnedImage<RGBA>& d = *bench.root->diffuseMap.levels[0];
  const OwnedImage<RGBA>& m = *bench.root->materialMap.levels[0];
  const OwnedImage<L16>& z = *bench.root->depthMap.levels[0];
  auto at = [&](const auto& img, int x, int y) { return img.scanline(where.min.y + y)[where.min.x + x]; };

  bench.param(kLevel)->beginParamEdit();
  bench.settle(30);
  ASSERT_EQ(hint->visibility, 1.0f);
  bench.frame();
  int ink = 0;
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 80; ++x) {
      // Depth at full opacity (O = 65535) keeps 65535/65536 of the plate's.
      EXPECT_EQ(at(z, x, y).l, (65535u * hint->plateDepthEnd + 32768) >> 16);
      EXPECT_EQ(at(m, x, y), hint->plateMaterial);
      const RGBA p = at(d, x, y);
      EXPECT_LE(p.r, hint->plateDiffuseEnd.r); // dark text on a light plate
      ink += p.r < hint->plateDiffuseEnd.r;
    }
  EXPECT_GT(ink, 30);

  hint->visibility = 0.25f; // f = 0.5, e = 0
  hint->setDirtyWhole();
  bench.frame();
  const uint32_t o = 128; // int(0.5 * 255 + 0.5)
  const auto blend8 = [o](uint8_t s, uint8_t dst) { return uint8_t((s * o + dst * (255 - o) + 127) / 255); };
  const auto blend = [&](RGBA s, RGBA dst) {
    return RGBA{blend8(s.r, dst.r), blend8(s.g, dst.g), blend8(s.b, dst.b), blend8(s.a, dst.a)};
  };
  const RGBA panelM = bench.root->panelMaterial, panelD = bench.root->panelDiffuse;
  // The veil: the buffer's neutral material with 5 % of the hidden one.
  const RGBA neutral{128, 255, 128, 255}, hidden = hint->hiddenMaterial;
  const auto mix = [](uint8_t a, uint8_t b) { return uint8_t(a + (b - a) * 0.05f + 0.5f); };
  const RGBA veil{mix(neutral.r, hidden.r), mix(neutral.g, hidden.g), mix(neutral.b, hidden.b), 255};
  EXPECT_EQ(at(m, 40, 5), blend(veil, panelM));
  EXPECT_EQ(at(d, 40, 5), blend(RGBA{128, 128, 128, 0}, panelD));
  // The panel beside the plate: depth 0, panel colour.
  EXPECT_EQ(at(d, 3, 20), blend(hint->panelDiffuse, panelD));
  const uint32_t O = o * 257;
  EXPECT_EQ(at(z, 3, 20).l, (O * 0 + (65535 - O) * uint64_t(bench.root->panelDepth) + 32768) >> 16);
  // The plate: rows 15 (the panel's top) to 27, columns 8 to 72.
  EXPECT_EQ(at(m, 40, 16), blend(hint->plateMaterial, panelM));
  EXPECT_EQ(at(m, 9, 26), blend(hint->plateMaterial, panelM));
  EXPECT_EQ(at(m, 7, 26), blend(neutral, panelM));
  EXPECT_EQ(at(m, 9, 28), blend(neutral, panelM));
  bench.param(kLevel)->endParamEdit();
}

} // namespace
} // namespace quadrel::test
