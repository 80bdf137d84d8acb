// The window resizer driven like the window drives it: the sizes it asks
// the host for, and what it shows when a request is refused.
#include "../../vantor/gui/widget_rig.h"

#include "quadrel/flatwidgets/windowresizer.h"

#include <gtest/gtest.h>

namespace quadrel::test {
namespace {

using vantor::test::Rig;

// A 40 x 40 grip in the bottom-right corner of a 576 x 414 editor; the
// host accepts or refuses every request.
TEST(WindowResizer, InputSequences) {
  struct Case {
    const char* name;
    const char* script;
    bool accept;
    std::vector<std::string> requests;
    bool showsRefusal;
  };
  const Case cases[] = {
      {"a drag asks for the nearest valid size", "c 20 20; m 92 72; u", true, {"648x466"}, false},
      {"a drag that snaps to the current size asks nothing", "c 20 20; m 25 25; u", true, {},
       false},
      {"coming back to the start asks nothing more", "c 20 20; m 92 72; m 20 20; u", true,
       {"648x466"}, false},
      {"the size comes from the whole movement since the click",
       "c 20 20; m 30 25; m 40 30; m 92 72; u", true, {"648x466"}, false},
      {"any button and modifier", "c 20 20 right ctrl; m 92 72; u", true, {"648x466"}, false},
      {"a refused request shows the refusal", "c 20 20; m 92 72; u", false, {"648x466"}, true},
      {"which lasts 1.2 s", "c 20 20; m 92 72; u; t 1.25", false, {"648x466"}, false},
      {"the wheel does nothing", "m 20 20; w 1", true, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.client.accept = c.accept;
    auto* grip = rig.add<UIWindowResizer>(box2i(536, 374, 576, 414));
    rig.run(grip, c.script);
    EXPECT_EQ(rig.client.requests, c.requests);
    EXPECT_EQ(grip->failureTimeLeft > 0, c.showsRefusal);
    // What the grip shows in its bottom-right stripe, over the lit panel:
    // reddish while the refusal is shown, grey otherwise.
    rig.frame();
    const RGBA p = rig.root->finalBuffer.scanline(412)[574];
    EXPECT_EQ(p.r - p.g > 60, c.showsRefusal) << int(p.r) << " " << int(p.g);
  }
}

// The host refused just before the editor closed: the next opening shows
// an untouched grip, not the rest of that refusal.
TEST(WindowResizer, ARefusalEndsWithItsOpening) {
  Rig rig;
  rig.client.accept = false;
  auto* grip = rig.add<UIWindowResizer>(box2i(536, 374, 576, 414));
  rig.run(grip, "c 20 20; m 92 72; u");
  ASSERT_GT(grip->failureTimeLeft, 0);
  rig.root->closeUI();
  rig.root->openUI(nullptr, nullptr, &rig.client, GraphicsBackend(1));
  rig.run(grip, "t 0.02");
  EXPECT_EQ(grip->failureTimeLeft, 0);
  rig.frame();
  const RGBA p = rig.root->finalBuffer.scanline(412)[574];
  EXPECT_LE(p.r - p.g, 60) << int(p.r) << " " << int(p.g);
}

TEST(WindowResizer, TakesNoClickWhenTheEditorHasASingleSize) {
  const float one[] = {1.0f};
  Rig rig(SizeConstraints::discrete(576, 414, one, 1));
  auto* grip = rig.add<UIWindowResizer>(box2i(536, 374, 576, 414));
  rig.run(grip, "c 20 20; m 92 72");
  EXPECT_NE(rig.root->uiContext->dragged, grip);
  EXPECT_TRUE(rig.client.requests.empty());
}

} // namespace
} // namespace quadrel::test
