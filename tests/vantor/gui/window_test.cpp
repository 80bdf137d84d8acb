// The toolkit's further widgets in one editor root shown in a real window
// on a private X server (Xvfb): xdotool types, clicks, drags and turns the
// wheel as a user would, and the fake host records what reaches it (and a
// fake xdg-open what the label opens).
#include "vantor/gui/dropdown.h"
#include "vantor/gui/radiobuttonset.h"

#include "../../quadrel/flatwidgets/picture_model.h"
#include "../../quadrel/pbrwidgets/widget_bench.h"
#include "../../quadrel/window/xserver.h"
#include "../../quadrel/pbrwidgets/fake_xdg_open.h"
#include "../../quadrel/pbrwidgets/test_font.h"
#include "quadrel/flatwidgets/filmstrip.h"
#include "quadrel/flatwidgets/imageswitch.h"
#include "quadrel/pbrwidgets/bargraph.h"
#include "quadrel/pbrwidgets/label.h"
#include "quadrel/pbrwidgets/paramhint.h"
#include "quadrel/pbrwidgets/slider.h"
#include "quadrel/pbrwidgets/textbox.h"
#include "zorvane_programs.h"

#include <chrono>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <thread>

namespace vantor {
namespace {

using namespace quadrel;
using namespace quadrel::test;

// One test drives the whole sequence: a private X server, one window holding every widget, xdotool
// steps whose host calls are checked one step at a time, and last the state those steps leave
// behind.
TEST(FurtherWidgetsInAWindow, RealInputReachesEachWidget) {
  XServer server;
  // Every later step needs the display, so the test stops here when Xvfb is not running.
  ASSERT_TRUE(server.running()) << "Xvfb did not start";
  // Made before any click so the label's open request is captured; the final checks wait on its
  // "finished" marker and then read its arguments.
  FakeXdgOpen xdgOpen;
  quadrel::Font& font = lato();
  const OwnedImage<RGBA> strip = makeStrip(5, 30, 30);
  const OwnedImage<RGBA> on = solid(6, 6, RGBA{250, 200, 0, 255}), off = solid(6, 6, RGBA{40, 40, 40, 255});
  const RGBA leds[] = {RGBA{250, 40, 40, 0}, RGBA{250, 200, 40, 0}, RGBA{40, 250, 40, 0}, RGBA{40, 250, 40, 0}};

  Bench bench(false);
  auto* text = bench.add<UITextBox>(box2i::rectangle(10, 10, 100, 20), &font, 14);
  // static_cast does not check the parameter's real type, so each widget's cast must match the
  // kind of parameter the bench made at that index.
  auto* slider = bench.add<UISlider>(box2i::rectangle(10, 40, 24, 100), static_cast<FloatParameter*>(bench.param(kLevel)));
  auto* strip1 = bench.add<UIFilmstripSlider>(box2i::rectangle(44, 40, 30, 30),
                                              static_cast<FloatParameter*>(bench.param(kFreq)), &strip, 5);
  auto* knob = bench.add<UIFilmstripKnob>(box2i::rectangle(84, 40, 30, 30),
                                          static_cast<IntegerParameter*>(bench.param(kSteps)), &strip, 5);
  auto* sw = bench.add<UIImageSwitch>(box2i::rectangle(44, 80, 30, 20),
                                      static_cast<BoolParameter*>(bench.param(kSwitch)), &on, &off);
  auto* radio = bench.add<UIRadioButtonSet>(box2i::rectangle(84, 80, 20, 60),
                                            static_cast<IntegerParameter*>(bench.param(kPower)));
  auto* bars = bench.add<UIBargraph>(box2i::rectangle(130, 90, 40, 60), 3, std::span<const RGBA>(leds), 0.f, 1.f);
  bench.add<UIParamHint>(box2i::rectangle(180, 150, 70, 24), bench.param(kLevel), &font);
  auto* dd = bench.add<UIDropdown>(box2i::rectangle(130, 10, 60, 60), static_cast<IntegerParameter*>(bench.param(kMode)),
                                   &font);
  auto* label = bench.add<UILabel>(box2i::rectangle(200, 40, 50, 20), &font, "Site", 12.0f);
  label->clickable = true;
  label->targetURL = String("https://vantor.example/?a=1&b=2");
  dd->setZOrder(1);
  const float levels[] = {0.2f, 0.6f, 1.0f};
  bars->setValues(levels);
  // The returned handle is the window every xdotool command targets, so the test cannot go on
  // without it.
  void* id = bench.openWindow(nullptr);
  ASSERT_NE(id, nullptr);
  // The handle written as a decimal number is the X window id that xdotool's --window option
  // takes.
  const std::string window = std::to_string(uintptr_t(id));
  // Turns a point local to e into an absolute mousemove: at(slider, 12, 50) gives 22 90, because
  // the slider's box starts at 10, 40.
  auto at = [&](UIElement* e, int x, int y) {
    return " mousemove --window " + window + " " + std::to_string(e->position.min.x + x) + " " +
           std::to_string(e->position.min.y + y);
  };
  // Each step, its host calls; clicks 0.6 s apart so that none is a double click.
  struct Step {
    std::string what, xdotool, calls;
  };
  // X buttons 4 and 5 are the wheel, so the wheel step sends one notch each way; in the last
  // dropdown step the point 100, 100 lies outside the 60 by 60 box, and the sleep keeps its two
  // clicks from pairing.
  const Step steps[] = {
      {"type into the text box", at(text, 50, 10) + " click 1 key --window " + window + " a b 1 BackSpace c", ""},
      {"drag the slider up 20 px", at(slider, 12, 50) + " mousedown 1" + at(slider, 12, 40) + at(slider, 12, 30) +
                                       " mouseup 1", "b1 a1=0.600 a1=0.700 e1"},
      {"the wheel on the slider does nothing", at(slider, 12, 50) + " click 4 click 5", ""},
      {"drag the filmstrip slider down 15 px", at(strip1, 15, 10) + " mousedown 1" + at(strip1, 15, 25) + " mouseup 1",
       "b6 a6=0.066 e6"}, // "Freq" 1000 Hz is 0.566
      {"drag the filmstrip knob up 12 px", at(knob, 15, 15) + " mousedown 1" + at(knob, 15, 3) + " mouseup 1",
       "b2 a2=0.500 e2"},
      {"click the image switch", at(sw, 15, 10) + " click 1", "b4 a4=1.000 e4"},
      {"click the radio set's last row", at(radio, 10, 50) + " click 1", "b5 a5=1.000 e5"},
      {"open the dropdown", at(dd, 30, 10) + " click 1", ""},
      {"choose its last row", at(dd, 30, 50) + " click 1", "b3 a3=1.000 e3"},
      {"open it and dismiss it beside", at(dd, 30, 10) + " click 1 sleep 0.6" + at(dd, 100, 100) + " click 1", ""},
      {"click the label", at(label, 25, 10) + " click 1", ""},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    // Each step starts from an empty record, so only this step's input is compared.
    bench.host.clearCalls();
    // This wait keeps a step's first click 0.6 s away from the previous step's last click.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    run(ZORVANE_PROGRAM_XDOTOOL + s.xdotool + " 2>/dev/null");
    // Input reaches the widgets through the window's own threads, so expected calls are polled for
    // up to 5 s; a step that expects none waits 300 ms so that a stray call has time to appear.
    if (!s.calls.empty())
      EXPECT_TRUE(waitFor([&] { return bench.calls() == s.calls; }, 5000)) << bench.calls();
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Checked again after the wait, so a call arriving after the match still fails the step.
    EXPECT_EQ(bench.calls(), s.calls);
  }
  // The picture is kept under the build folder to look at.
  if (const char* dir = std::getenv("ZORVANE_BINARY_DIR")) {
    const std::string folder = std::string(dir) + "/widget-screens";
    // mkdir's result is not checked, so a folder left by an earlier run is no obstacle.
    mkdir(folder.c_str(), 0755);
    run(ZORVANE_PROGRAM_IMPORT " -window " + window + " " + folder + "/further-widgets.png");
  }
  bench.root->closeUI(); // joins the window's threads: their writes are ours to read
  // Typing a, b, 1, then BackSpace and c, leaves abc.
  EXPECT_EQ(text->getText(), "abc");
  EXPECT_FALSE(dd->open);
  // Opening and dismissing the dropdown left the row chosen in the step before it in place.
  EXPECT_EQ(bench.value(kMode), 1.0);
  // The fake xdg-open runs in its own process, so its marker is awaited before its arguments are
  // read.
  EXPECT_TRUE(waitFor([&] { return xdgOpen.exists("finished"); }, 5000));
  // The URL, with its ? and & characters, arrives as one whole argument.
  EXPECT_EQ(xdgOpen.args(), std::vector<std::string>{"https://vantor.example/?a=1&b=2"});
  bench.destroyRoot();
}

} // namespace
} // namespace vantor
