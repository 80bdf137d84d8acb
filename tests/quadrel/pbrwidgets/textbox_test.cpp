// UITextBox: typing and editing keys, activation by a click until the
// pointer leaves, and the drawing of the text on its background.
#include "quadrel/pbrwidgets/textbox.h"

#include "test_font.h"
#include "widget_bench.h"

#include <gtest/gtest.h>

namespace quadrel::test {
namespace {

// Mouse steps go to the bench; "key NAME" presses a key through the
// window's listener and records whether something took it (+) or not (-).
std::string runWithKeys(Bench& bench, UIElement* box, const std::string& steps) {
  static const std::pair<const char*, Key> names[] = {
      {"a", Key::a},          {"z", Key(int(Key::a) + 25)}, {"A", Key::A},
      {"5", Key(int(Key::digit0) + 5)}, {"space", Key::space}, {"backspace", Key::backspace},
      {"delete", Key::suppr}, {"enter", Key::enter},        {"escape", Key::escape},
      {"left", Key::leftArrow}, {"other", Key::unsupported}};
  std::string taken;
  std::stringstream all(steps);
  std::string step;
  while (std::getline(all, step, ';')) {
    std::stringstream in(step);
    std::string verb, name;
    in >> verb >> name;
    if (verb != "key") {
      bench.run(box, step.c_str());
      continue;
    }
    bool found = false;
    for (const auto& [text, key] : names)
      if (name == text) {
        taken += bench.root->listener().onKeyDown(key) ? '+' : '-';
        found = true;
      }
    EXPECT_TRUE(found) << name;
  }
  return taken;
}

TEST(UITextBox, TypingAndEditingKeys) {
  struct Case {
    const char* what;
    const char* steps;
    const char* text;
    const char* taken;
  } const cases[] = {
      {"keys without a click are refused", "key a; key 5", "", "--"},
      {"a click activates", "down 40,10; up; key a; key z; key A; key 5; key space", "azA5 ", "+++++"},
      {"backspace removes the last character", "down 40,10; up; key a; key z; key backspace", "a", "+++"},
      {"backspace on an empty text does nothing", "down 40,10; up; key backspace; key a", "a", "++"},
      {"keys that type nothing are taken and change nothing",
       "down 40,10; up; key a; key delete; key enter; key escape; key left; key other", "a", "++++++"},
      {"leaving the box ends the typing", "down 40,10; up; key a; move 200,150; key z", "a", "+-"},
      {"a new click takes keys again", "down 40,10; up; move 200,150; down 40,10; up; key z", "z", "+"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bench bench;
    auto* box = bench.add<UITextBox>(box2i::rectangle(40, 40, 80, 20), &lato(), 14);
    EXPECT_EQ(runWithKeys(bench, box, c.steps), c.taken);
    EXPECT_EQ(box->getText(), c.text);
    EXPECT_EQ(bench.calls(), ""); // a text box has no parameter
  }
}

// The background covers the box; the text's ink is centred on it; depth
// and material are the panel's.
TEST(UITextBox, TextCentredOnItsBackground) {
  Bench bench;
  auto* box = bench.add<UITextBox>(box2i::rectangle(41, 40, 90, 24), &lato(), 16,
                                   RGBA{250, 250, 250, 0}, RGBA{20, 30, 40, 7});
  runWithKeys(bench, box, "down 40,10; up; key A; key A; key 5; key A");
  bench.frame();
  const OwnedImage<RGBA>& d = *bench.root->diffuseMap.levels[0];
  int minX = 1 << 20, maxX = -1, minY = 1 << 20, maxY = -1;
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 90; ++x) {
      const RGBA p = d.scanline(40 + y)[41 + x];
      if (p == box->backgroundColor)
        continue;
      EXPECT_GE(p.r, box->backgroundColor.r) << x << "," << y; // ink only brightens
      minX = std::min(minX, x), maxX = std::max(maxX, x);
      minY = std::min(minY, y), maxY = std::max(maxY, y);
    }
  ASSERT_GE(maxX, 0);
  EXPECT_NEAR((minX + maxX + 1) / 2.0, 45.0, 1.5);
  EXPECT_NEAR((minY + maxY + 1) / 2.0, 12.0, 1.5);
  EXPECT_GT(maxX - minX, 20); // four glyphs of 16 px
  EXPECT_EQ(d.scanline(40)[41], box->backgroundColor);
  EXPECT_EQ(d.scanline(63)[130], box->backgroundColor);
  EXPECT_EQ(bench.root->depthMap.levels[0]->scanline(50)[60].l, bench.root->panelDepth);
  EXPECT_EQ(bench.root->materialMap.levels[0]->scanline(50)[60], bench.root->panelMaterial);
}

} // namespace
} // namespace quadrel::test
