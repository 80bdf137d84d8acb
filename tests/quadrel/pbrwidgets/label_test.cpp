// The label: its text centred in the diffuse map, the glow of a clickable
// label while hovered or pressed, the address a click opens through a fake
// xdg-open (fake_xdg_open.h), and setters that show on the next frame.
#include <gtest/gtest.h>

#include "../../vantor/gui/widget_rig.h"
#include "../window/xserver.h"
#include "fake_xdg_open.h"
#include "test_font.h"

#include "quadrel/pbrwidgets/label.h"

#include <algorithm>
#include <cstring>
#include <sys/stat.h>

namespace quadrel::test {
namespace {

using vantor::test::Rig;

constexpr RGBA kPanel{100, 100, 100, 0}; // the rig's panel
const box2i kWhere(200, 100, 360, 140);

// The pixels the text changed: their box (empty when none) and the set of
// their alphas (the emission), over the whole editor.
struct Ink {
  box2i box{0, 0, 0, 0};
  std::vector<int> alphas;
};
Ink inkOf(Rig& rig) {
  Ink ink;
  const OwnedImage<RGBA>& d = *rig.root->diffuseMap.levels[0];
  for (int y = 0; y < d.h; ++y)
    for (int x = 0; x < d.w; ++x) {
      const RGBA p = d.scanline(y)[x];
      if (p == kPanel)
        continue;
      ink.box = ink.box.expand(box2i(x, y, x + 1, y + 1));
      if (std::find(ink.alphas.begin(), ink.alphas.end(), int(p.a)) == ink.alphas.end())
        ink.alphas.push_back(p.a);
    }
  return ink;
}

// An address with spaces and shell characters: it must reach xdg-open as
// one argument, byte for byte, and never a shell.
const char* const kAddress = "https://vantor.example/a b?x=1&y=$(touch /tmp/zorvane-pwned);'\"`|";

TEST(Label, InputSequences) {
  FakeXdgOpen fake;
  struct Case {
    const char* name;
    bool clickable;
    uint8_t alpha; // of textColor
    const char* script;
    int emission; // of every pixel of the text
    bool opens;
  };
  const Case cases[] = {
      {"at rest", true, 10, "t 0.1", 10, false},
      {"not clickable: no glow, a click is not taken", false, 10, "m 10 10; c 10 10; u", 10, false},
      {"hovered: +40", true, 10, "m 10 10", 50, false},
      {"pressed: +80, opens the address", true, 10, "c 10 10", 90, true},
      {"pressed and dragged off: still +80", true, 10, "c 10 10; m -60 -60", 90, true},
      {"released off it: at rest", true, 10, "c 10 10; m -60 -60; u", 10, true},
      {"the glow stops at 255", true, 230, "m 10 10", 255, false},
      {"right button, Alt held: opens too; released: hovered", true, 10, "c 10 10 right alt; u", 50, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake.reset();
    Rig rig;
    auto* label = rig.add<UILabel>(kWhere, &lato(), "Vantor", 20.0f, RGBA{20, 30, 40, c.alpha});
    label->clickable = c.clickable;
    label->targetURL = String(kAddress);
    rig.frame();
    rig.run(label, c.script);
    rig.frame();
    const Ink ink = inkOf(rig);
    ASSERT_FALSE(ink.box.empty());
    EXPECT_EQ(ink.alphas, std::vector<int>{c.emission});
    EXPECT_TRUE(kWhere.contains(ink.box));
    // Centred: the ink's box and the element share their centre (within the
    // glyphs' own side bearings, a pixel or two).
    EXPECT_NEAR(ink.box.min.x + ink.box.max.x, kWhere.min.x + kWhere.max.x, 4);
    EXPECT_NEAR(ink.box.min.y + ink.box.max.y, kWhere.min.y + kWhere.max.y, 4);
    // A click the label does not take goes on to what lies beneath; one it
    // takes gives it the focus.
    const bool clicked = std::strstr(c.script, "c ") != nullptr;
    EXPECT_EQ(rig.root->uiContext->focused == label, c.clickable && clicked);
    if (c.opens) {
      EXPECT_TRUE(waitFor([&] { return fake.exists("finished"); }, 5000));
      EXPECT_EQ(fake.args(), std::vector<std::string>{kAddress});
    } else {
      EXPECT_FALSE(fake.exists("args"));
    }
  }
  struct stat st;
  EXPECT_NE(stat("/tmp/zorvane-pwned", &st), 0) << "the address reached a shell";
}

// Each setter shows on the next frame without anything else marking the
// label dirty.
TEST(Label, SettersRedraw) {
  Rig rig;
  auto* label = rig.add<UILabel>(kWhere, &lato(), "Vantor", 20.0f, RGBA{20, 30, 40, 10});
  rig.frame();
  const Ink first = inkOf(rig);
  const int n = int(label->text().size());

  label->letterSpacing(3.0f);
  rig.frame();
  const Ink spaced = inkOf(rig);
  EXPECT_NEAR(spaced.box.width() - first.box.width(), 3 * (n - 1), 1);
  EXPECT_EQ(spaced.box.height(), first.box.height());

  label->textSize(30.0f);
  rig.frame();
  EXPECT_GT(inkOf(rig).box.height(), first.box.height());

  label->textColor(RGBA{20, 30, 40, 77});
  rig.frame();
  EXPECT_EQ(inkOf(rig).alphas, std::vector<int>{77});

  label->text("V");
  rig.frame();
  EXPECT_LT(inkOf(rig).box.width(), first.box.width() / 2) << "the old text stayed";
  EXPECT_EQ(label->text(), "V");

  label->font(nullptr);
  rig.frame();
  EXPECT_TRUE(inkOf(rig).box.empty()) << "without a font the label draws nothing";
}

} // namespace
} // namespace quadrel::test
