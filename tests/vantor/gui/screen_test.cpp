// The widgets on a real X server (Xvfb), seen as a user sees them:
// screenshots taken with ImageMagick's import, input given with xdotool.
// The pictures are kept under the build folder (widget-screens/) to look at.
#include "quadrel/pbrwidgets/imageknob.h"
#include "quadrel/pbrwidgets/onoffswitch.h"
#include "vantor/gui/condknob.h"
#include "vantor/gui/condswitch.h"
#include "vantor/gui/pushradio.h"

#include "../../quadrel/pbrwidgets/widget_bench.h"
#include "../../quadrel/window/xserver.h"
#include "embedded/knobSmallVexa.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <sys/stat.h>
#include <thread>

namespace quadrel::test {
namespace {

// What the X server shows of the window: 8-bit RGB, row by row.
struct Screen {
  std::vector<uint8_t> rgb;
  const uint8_t* at(int x, int y) const { return &rgb[(size_t(y) * BenchRoot::kWidth + size_t(x)) * 3]; }
};

// Parameters, the editor and its widgets, all in one window.
class ScreenTest : public XServerTest {
protected:
  void SetUp() override {
    XServerTest::SetUp();
    if (HasFatalFailure())
      return;
    texture.reset(loadKnobImage(zorvane::embedded::knobSmallVexa, zorvane::embedded::knobSmallVexa_size));
    ASSERT_TRUE(texture);
    auto* section = static_cast<BoolParameter*>(bench.param(kSection));
    knob = bench.add<UIKnob>(box2i::rectangle(16, 16, 64, 64), bench.param(kLevel));
    imageKnob = bench.add<UIImageKnob>(box2i::rectangle(96, 16, 64, 64), texture.get(), bench.param(kFreq));
    condKnob = bench.add<UICondKnob>(box2i::rectangle(176, 16, 64, 64), bench.param(kSteps));
    condKnob->addCondition(section, 1);
    condKnob->blockClicksUnlessEnabled();
    onOff = bench.add<UIOnOffSwitch>(box2i::rectangle(16, 120, 40, 24), bench.param(kSwitch));
    condSwitch = bench.add<UICondSwitch>(box2i::rectangle(72, 120, 40, 24), bench.param(kTube));
    condSwitch->addCondition(section, 1);
    condSwitch->diffuseDisabledOff = condSwitch->diffuseDisabledOn = RGBA{128, 128, 128, 0};
    condSwitch->diffuseOff = RGBA{40, 200, 60, 0};
    radio = bench.add<UIPushRadio>(box2i::rectangle(128, 120, 112, 24), bench.param(kPower), section);
    radio->selectedEmissive = 180;
    radio->pressDepth = -20000;
    // The press reaches its depth in one tick. At the usual rate it stops
    // within 0.001 of it, and a late tick on a busy machine (a large time
    // step) may still move it by a hair and relight the key a level.
    radio->animRate = 1e4;
    const box2i keys[] = {box2i(4, 4, 34, 20), box2i(40, 4, 72, 20), box2i(78, 4, 108, 20)};
    radio->setButtonsPositions(keys);
    id = bench.openWindow(host.handle());
    ASSERT_NE(id, nullptr);
    window = std::to_string(uintptr_t(id));
  }
  void TearDown() override { bench.destroyRoot(); }

  // A screenshot once the picture has settled: fully painted (no pixel of
  // the parent's magenta or of an unpainted black), different from
  // `unlike` when given (the change has arrived), and the same in three
  // grabs in a row with timer ticks and no frame between them (the
  // animations are over, not merely held up on a busy machine).
  Screen settledScreen(const char* keepAs, const Screen* unlike = nullptr) {
    Screen current;
    int sameInARow = 0, ticksAtFirst = 0, framesAtFirst = 0;
    bool settled = false;
    for (int i = 0; i < 150 && !settled; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      const int ticks = bench.root->ticks.load(), frames = bench.root->frames.load();
      Screen next = grab();
      if (next.rgb.empty() || !fullyPainted(next) || (unlike && next.rgb == unlike->rgb)) {
        sameInARow = 0;
        continue;
      }
      if (next.rgb == current.rgb) {
        ++sameInARow;
      } else {
        sameInARow = 0;
        ticksAtFirst = ticks;
        framesAtFirst = frames;
      }
      current = std::move(next);
      settled = sameInARow >= 2 && ticks - ticksAtFirst >= 10 && frames == framesAtFirst;
      if (frames != framesAtFirst) { // drawn meanwhile: count again from here
        sameInARow = 0;
        ticksAtFirst = ticks;
        framesAtFirst = frames;
      }
    }
    EXPECT_TRUE(settled) << keepAs << " did not settle";
    if (const char* dir = std::getenv("ZORVANE_BINARY_DIR")) {
      const std::string folder = std::string(dir) + "/widget-screens";
      mkdir(folder.c_str(), 0755);
      run("import -window " + window + " " + folder + "/" + keepAs + ".png");
    }
    return current;
  }

  static bool fullyPainted(const Screen& s) {
    for (size_t i = 0; i < s.rgb.size(); i += 3) {
      const uint8_t r = s.rgb[i], g = s.rgb[i + 1], b = s.rgb[i + 2];
      if ((r == 0 && g == 0 && b == 0) || (r == 255 && g == 0 && b == 255))
        return false;
    }
    return true;
  }

  Screen grab() {
    char path[] = "/tmp/widget-screen-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0)
      return {};
    close(fd);
    run("import -window " + window + " -depth 8 rgb:" + path);
    std::ifstream in(path, std::ios::binary);
    Screen s;
    s.rgb.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    std::remove(path);
    if (s.rgb.size() != size_t(BenchRoot::kWidth) * BenchRoot::kHeight * 3)
      s.rgb.clear();
    return s;
  }

  // The smallest box holding every pixel that differs.
  static box2i differences(const Screen& a, const Screen& b) {
    box2i box;
    bool any = false;
    for (int y = 0; y < BenchRoot::kHeight; ++y)
      for (int x = 0; x < BenchRoot::kWidth; ++x)
        if (!std::equal(a.at(x, y), a.at(x, y) + 3, b.at(x, y))) {
          box = any ? box.expand(box2i(x, y, x + 1, y + 1)) : box2i(x, y, x + 1, y + 1);
          any = true;
        }
    return box;
  }

  // Mean colourfulness (largest minus smallest channel) over a box.
  static double chroma(const Screen& s, box2i r) {
    double sum = 0;
    for (int y = r.min.y; y < r.max.y; ++y)
      for (int x = r.min.x; x < r.max.x; ++x) {
        const uint8_t* p = s.at(x, y);
        sum += std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]});
      }
    return sum / double(r.width() * r.height());
  }

  std::string xdotoolAt(UIElement* e, int x, int y) {
    return "mousemove --window " + window + " " + std::to_string(e->position.min.x + x) + " " +
           std::to_string(e->position.min.y + y);
  }

  Bench bench{false};
  HostWindow host{BenchRoot::kWidth, BenchRoot::kHeight};
  HeapPtr<KnobImage> texture;
  UIKnob* knob = nullptr;
  UIImageKnob* imageKnob = nullptr;
  UICondKnob* condKnob = nullptr;
  UIOnOffSwitch* onOff = nullptr;
  UICondSwitch* condSwitch = nullptr;
  UIPushRadio* radio = nullptr;
  void* id = nullptr;
  std::string window;
};

// A knob draws only inside its box (the maps are checked exactly in
// imageknob_test). On screen its light reaches a little further: the
// compositor's glow of the emissive trail and its ambient occlusion read
// the neighbourhood, which is why a frame relights the dirty area grown by
// the update margin. Beyond that margin the screen does not change at all.
TEST_F(ScreenTest, TwoValuesOfAKnobDifferOnlyAroundItsBox) {
  const Screen atDefault = settledScreen("defaults");
  ASSERT_FALSE(atDefault.rgb.empty());
  struct Case {
    const char* name;
    int param;
    float value;
    UIElement* knob;
  } const cases[] = {{"knob-at-0.9", kLevel, 0.9f, knob},
                     {"image-knob-at-0.1", kFreq, 0.1f, imageKnob},
                     {"knob-at-0.0", kLevel, 0.0f, knob}};
  Screen before = atDefault;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bench.effect->setParameterFromHost(c.param, c.value);
    const Screen after = settledScreen(c.name, &before);
    const box2i changed = differences(before, after);
    const box2i box = c.knob->position, around = box.grow(bench.root->updateMargin);
    EXPECT_TRUE(around.contains(changed))
        << "changed " << changed.min.x << "," << changed.min.y << " - " << changed.max.x << ","
        << changed.max.y;
    // The knob itself changes a lot, its surroundings only by a faint glow.
    int inside = 0, outside = 0;
    for (int y = around.min.y; y < around.max.y; ++y)
      for (int x = around.min.x; x < around.max.x; ++x) {
        if (x < 0 || y < 0 || x >= BenchRoot::kWidth || y >= BenchRoot::kHeight)
          continue;
        int d = 0;
        for (int k = 0; k < 3; ++k)
          d = std::max(d, std::abs(int(before.at(x, y)[k]) - int(after.at(x, y)[k])));
        int& largest = box.contains(vec2i(x, y)) ? inside : outside;
        largest = std::max(largest, d);
      }
    EXPECT_GT(inside, 60);
    EXPECT_LT(outside, inside / 2);
    before = after;
  }
}

TEST_F(ScreenTest, DisabledConditionalWidgetsLookDisabledAndTheBlockedKnobRefusesClicks) {
  const Screen disabled = settledScreen("section-off");
  ASSERT_FALSE(disabled.rgb.empty());
  // The blocked knob takes no drag while its section is off.
  std::this_thread::sleep_for(std::chrono::milliseconds(600)); // past any double-click window
  run("xdotool " + xdotoolAt(condKnob, 32, 32) + " mousedown 1 " + xdotoolAt(condKnob, 32, 8) +
      " mouseup 1");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(bench.calls(), "");

  bench.effect->setParameterFromHost(kSection, 1.0f);
  const Screen enabled = settledScreen("section-on", &disabled);
  // The knob's trail and the switch's colour are grey while disabled.
  EXPECT_LT(chroma(disabled, condKnob->position), chroma(enabled, condKnob->position) * 0.5);
  EXPECT_LT(chroma(disabled, condSwitch->position), chroma(enabled, condSwitch->position) * 0.5);

  // Enabled, a drag turns it: 40 pixels of 64 up, from Steps 3 to 4.
  run("xdotool " + xdotoolAt(condKnob, 32, 32) + " mousedown 1 " + xdotoolAt(condKnob, 32, -8) +
      " mouseup 1");
  EXPECT_TRUE(waitFor([&] { return bench.calls().find("e2") != std::string::npos; }, 5000));
  const std::string calls = bench.calls();
  EXPECT_EQ(calls.substr(0, 3), "b2 ");
  EXPECT_EQ(calls.substr(calls.size() - 3), " e2");
  EXPECT_NE(calls.find("a2="), std::string::npos);
  EXPECT_EQ(bench.value(kSteps), 0.5);
}

} // namespace
} // namespace quadrel::test
