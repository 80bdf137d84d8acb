// The EQ and spectrum view: its axes and handles, dragging with the bounds'
// hysteresis, hovering, its drawing against cairo, and the spectrum the
// engine's records bring, from a tone to silence.
#include <cmath>
#include <functional>
#include <limits>

#include "widget_bench.h"
#include "zorvane/eqview.h"

namespace zorvane::test {
namespace {

using quadrel::vec2f;

// Fixture that places one EQ view at (100, 300), 256 by 72, on the spectrum switch, the three band
// gains and the two crossovers; hx and hy turn a handle's position, which the view gives in its
// own coordinates, into window coordinates by adding the origin and rounding, so clicks land on
// the handle's pixel.
struct EQBench : WidgetBench {
  static constexpr int x0 = 100, y0 = 300, W = 256, H = 72;
  UIEQView* view =
      add<UIEQView>(box2i::rectangle(x0, y0, W, H), boolParam(paramSpectrum),
                    floatParam(paramEQLow), floatParam(paramEQMid), floatParam(paramEQHigh),
                    floatParam(paramEQCross1), floatParam(paramEQCross2));
  // Handle n in window coordinates.
  int hx(int n) { return x0 + int(std::lround(view->pointPosition(n).x)); }
  int hy(int n) { return y0 + int(std::lround(view->pointPosition(n).y)); }
  // The normalized value is what the drag tests compare, since the view moves parameters in
  // normalized units in proportion to pixels.
  double normalized(int index) { return client->param(index)->getNormalized(); }
};

// Each expected value follows from the formulas in the comments. For example, 1000 Hz gives 256
// log(50) / log(1000) = 144.98, and 632.455532 Hz, the geometric mean of 20 and 20000, lands at
// the middle, 128. Frequencies outside the range, zero, negative and NaN are held at an edge.
// Decibels are not held: -30 dB of gain maps below the view, to 84.
TEST(EQView, FrequencyAndDecibelAxes) {
  EQBench bench;
  const UIEQView& v = *bench.view; // 256 x 72
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Logarithmic from 20 Hz to 20 kHz: x = 256 log(f / 20) / log(1000).
  const std::pair<float, float> frequencies[] = {{20, 0},
                                                 {20000, 256},
                                                 {632.455532f, 128},
                                                 {200, 85.3333f},
                                                 {2000, 170.6667f},
                                                 {1000, 144.9788f},
                                                 {10, 0},
                                                 {0, 0},
                                                 {-5, 0},
                                                 {1e6f, 256},
                                                 {nan, 0}};
  for (auto [hz, x] : frequencies)
    EXPECT_NEAR(v.frequencyToX(hz), x, 0.002) << hz << " Hz";
  // Band gains: -24 dB at the bottom, +12 dB at the top.
  const std::pair<float, float> gains[] = {{-24, 72}, {12, 0}, {0, 24}, {6, 12}, {-30, 84}};
  // y = 72 (12 - dB) / 36, so 6 dB gives 12 and -30 dB gives 84.
  for (auto [db, y] : gains)
    EXPECT_NEAR(v.gainToY(db), y, 1e-4) << db << " dB gain";
  // Spectrum levels: -90 dB at the bottom, +20 dB at the top.
  const std::pair<float, float> levels[] = {{-90, 72}, {20, 0}, {-35, 36}, {-140, 104.7273f}};
  // y = 72 (20 - dB) / 110: -35 dB gives 36, -140 dB gives 104.7273.
  for (auto [db, y] : levels)
    EXPECT_NEAR(v.levelToY(db), y, 1e-4) << db << " dB level";
}

TEST(EQView, HandlesAtTheBandCentresAndTheCrossovers) {
  struct Case {
    float cross1, cross2;
    float x[5]; // handles 1 to 5
  };
  // Gain handles at the geometric centres of the bands: sqrt(20 lo),
  // sqrt(lo hi), sqrt(hi 20000); handle 4 stays on "EQ Cross1".
  const Case cases[] = {
      {200, 2000, {42.6667f, 128, 213.3333f, 85.3333f, 170.6667f}},
      {2000, 200, {42.6667f, 128, 213.3333f, 170.6667f, 85.3333f}},
      {20, 20000, {0, 128, 256, 0, 256}},
  };
  for (const Case& c : cases) {
    EQBench bench;
    setPlain(*bench.client, paramEQLow, -24);
    setPlain(*bench.client, paramEQMid, 12);
    setPlain(*bench.client, paramEQHigh, 0);
    setPlain(*bench.client, paramEQCross1, c.cross1);
    setPlain(*bench.client, paramEQCross2, c.cross2);
    // Gains -24, +12 and 0 dB map to y 72, 0 and 24; the crossover handles sit at half the height.
    const float y[5] = {72, 0, 24, 36, 36};
    for (int n = 1; n <= 5; ++n) {
      const vec2f p = bench.view->pointPosition(n);
      EXPECT_NEAR(p.x, c.x[n - 1], 0.002) << c.cross1 << "/" << c.cross2 << " handle " << n;
      EXPECT_NEAR(p.y, y[n - 1], 1e-4) << "handle " << n;
    }
  }
}

// Each case drives a gesture and lists the calls the bench records for one parameter index, opened
// by a b entry and closed by an e entry. The values are traced from the defaults: the mid gain
// starts at 0 dB, normalized 24 / 36 = 0.6667, and 6 px of the 72 px height add 1 / 12 of the
// range. Cross1 starts at 1 / 3, so 26 px of 256 give 0.3333 + 0.1016 = 0.4349. With shift, 36 px
// move 0.5 / 10 = 0.05.
TEST(EQView, ClicksAndDrags) {
  using Drive = std::function<bool(EQBench&)>; // the click's result
  struct Case {
    const char* name;
    Drive drive;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"up a quarter of the height raises a gain a quarter of its range",
       [](EQBench& b) {
         const int x = b.hx(2), y = b.hy(2);
         const bool r = b.click(x, y);
         for (int dy : {6, 12, 18})
           b.move(x, y - dy);
         b.release(x, y - 18);
         return r;
       },
       {"b14", "a14=0.75", "a14=0.8333", "a14=0.9167", "e14"}},
      {"right raises a crossover, a full width its whole range",
       [](EQBench& b) {
         const int x = b.hx(4), y = b.hy(4);
         const bool r = b.click(x, y);
         b.move(x + 26, y + 9); // vertical motion does not count
         b.release(x + 26, y + 9);
         return r;
       },
       {"b16", "a16=0.4349", "e16"}},
      {"shift drags a tenth as far",
       [](EQBench& b) {
         const int x = b.hx(2), y = b.hy(2);
         const bool r = b.click(x, y);
         b.move(x, y - 36, mods(false, true));
         b.release(x, y - 36);
         return r;
       },
       {"b14", "a14=0.7167", "e14"}},
      {"alt-click sets the default and still starts a drag",
       [](EQBench& b) {
         // 6 dB is normalized 0.8333; the alt-click's first value, 0.6667, is the 0 dB default,
         // and the 6 px move then adds 0.0833.
         setPlain(*b.client, paramEQMid, 6);
         const int x = b.hx(2), y = b.hy(2);
         const bool r = b.click(x, y, mods(true));
         b.move(x, y - 6);
         b.release(x, y - 6);
         return r;
       },
       {"b14", "a14=0.6667", "a14=0.75", "e14"}},
      {"a double click does the same",
       [](EQBench& b) {
         setPlain(*b.client, paramEQMid, 6);
         const int x = b.hx(2), y = b.hy(2);
         const bool r = b.click(x, y, mods(), true);
         b.release(x, y);
         return r;
       },
       {"b14", "a14=0.6667", "e14"}},
      {"alt held while dragging gives the default",
       [](EQBench& b) {
         setPlain(*b.client, paramEQLow, -12);
         const int x = b.hx(1), y = b.hy(1);
         const bool r = b.click(x, y);
         b.move(x, y + 6, mods(true));
         b.release(x, y + 6);
         return r;
       },
       {"b13", "a13=0.6667", "e13"}},
      {"a click away from every handle is not taken",
       [](EQBench& b) {
         // (128, 71) in view coordinates is near the bottom edge, away from every handle at their
         // default positions.
         const bool r = b.click(b.x0 + 128, b.y0 + 71);
         b.move(b.x0 + 128, b.y0 + 20);
         b.release(b.x0 + 128, b.y0 + 20);
         return r;
       },
       {}},
      {"with the spectrum off a click switches it on and drags nothing",
       [](EQBench& b) {
         setPlain(*b.client, paramSpectrum, 0);
         const int x = b.hx(2), y = b.hy(2);
         const bool r = b.click(x, y);
         EXPECT_EQ(b.root->uiContext->dragged, nullptr);
         b.move(x, y - 12);
         b.release(x, y - 12);
         return r;
       },
       {"b24", "a24=1", "e24"}},
  };
  // Fresh bench per case, so recorded calls and parameter values never carry over between
  // gestures.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EQBench bench;
    const bool taken = c.drive(bench);
    EXPECT_EQ(taken, !c.calls.empty());
    EXPECT_EQ(bench.takeCalls(), c.calls);
    // After the release no handle stays dragged, and an edit count of 0 shows that each begun edit
    // was ended.
    EXPECT_EQ(bench.view->draggedPoint(), 0);
    EXPECT_EQ(bench.client->param(paramEQMid)->editCount(), 0);
  }
}

// Steps are in view coordinates and apply to a pointer that started on the handle. The low gain
// starts at normalized 2/3 at y 24. The low gain hits its floor during the move to y 80, and that
// pointer position becomes the bound. Moves past it change nothing. Crossing back from 85 to 75
// counts all 10 px, not only the 5 px beyond the bound, giving 10 / 72. The crossover case follows
// the same rule with x.
TEST(EQView, ABoundHoldsUntilThePointerComesBack) {
  struct Step {
    int coordinate; // pointer y (gain) or x (crossover), view coordinates
    double normalized;
  };
  struct Case {
    const char* name;
    int handle, index;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"low gain pushed under -24 dB",
       1,
       paramEQLow,
       {{60, 2.0 / 3 - 36.0 / 72}, // down half the height
        {80, 0},                   // past the bottom: reached at y 80
        {95, 0},
        {85, 0},         // back up, still below y 80: held
        {75, 10.0 / 72}, // above it: this whole move counts
        {70, 15.0 / 72}}},
      {"second crossover pushed past 20 kHz",
       5,
       paramEQCross2,
       {{211, 2.0 / 3 + 40.0 / 256},
        {261, 1}, // reached at x 261
        {300, 1},
        {270, 1}, // back left, still right of x 261: held
        {250, 1 - 20.0 / 256}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EQBench bench;
    // Handles 1 to 3 are gains and move vertically; handles 4 and 5 are crossovers and move
    // horizontally, so the other coordinate is held at the handle's own.
    const bool gain = c.handle <= 3;
    const int x = bench.hx(c.handle), y = bench.hy(c.handle);
    ASSERT_TRUE(bench.click(x, y));
    for (const Step& s : c.steps) {
      if (gain)
        bench.move(x, bench.y0 + s.coordinate);
      else
        bench.move(bench.x0 + s.coordinate, y);
      EXPECT_NEAR(bench.normalized(c.index), s.normalized, 1e-6) << "at " << s.coordinate;
    }
    bench.release(x, y);
  }
}

// Both crossovers at 632.455532 Hz put handles 4 and 5 at x 128, and -6 dB puts the mid handle at
// y 72 * 18 / 36 = 36. The pointer at (131, 34) is equally far from all three, so the tie picks
// handle 2. The low band's centre becomes sqrt(20 * 632.455532) = 112.5 Hz, that is x 64.
TEST(EQView, TheNearestHandleIsHoveredTheLowerNumberOnATie) {
  EQBench bench;
  HoverRecorder hover;
  for (int i = paramEQLow; i <= paramEQCross2; ++i)
    bench.client->param(i)->addListener(&hover);
  // Handles 2, 4 and 5 on one spot, the middle of the view.
  setPlain(*bench.client, paramEQCross1, 632.455532);
  setPlain(*bench.client, paramEQCross2, 632.455532);
  setPlain(*bench.client, paramEQMid, -6);
  const int x = bench.x0 + 128, y = bench.y0 + 36;
  bench.move(x + 3, y - 2);
  EXPECT_EQ(bench.view->hoveredPoint(), 2);
  bench.move(bench.x0 + 5, bench.y0 + 70); // no handle within the pick radius
  EXPECT_EQ(bench.view->hoveredPoint(), 0);
  bench.move(bench.x0 + 60, bench.y0 + 20); // the low gain handle at (64, 24)
  EXPECT_EQ(bench.view->hoveredPoint(), 1);
  bench.move(5, 5); // out of the view
  EXPECT_EQ(bench.view->hoveredPoint(), 0);
  setPlain(*bench.client, paramSpectrum, 0);
  bench.move(x, y);
  EXPECT_EQ(bench.view->hoveredPoint(), 0) << "nothing is hovered while the spectrum is off";
  // The recorder logs an index when its handle becomes hovered and the negated index when it
  // stops. Leaving the view ends the low handle's hover, and nothing is added while the spectrum
  // is off.
  EXPECT_EQ(hover.log, (std::vector<int>{paramEQMid, -paramEQMid, paramEQLow, -paramEQLow}));
  for (int i = paramEQLow; i <= paramEQCross2; ++i)
    bench.client->param(i)->removeListener(&hover);
}

// ---- drawing

struct Palette {
  RGBA line, point, lineHovered, pointHovered, lineDragged, pointDragged, lineDisabled,
      pointDisabled;
};

// Sets every colour and size that eqScene passes to the reference, so both renderers draw from the
// same values.
void paint(UIEQView& v, const Palette& p) {
  v.colorSpectrumPeaks = RGBA{120, 60, 70, 255};
  v.colorSpectrumRMS = RGBA{170, 80, 100, 255};
  v.colorEQLine = p.line;
  v.colorEQPoint = p.point;
  v.colorEQLineHovered = p.lineHovered;
  v.colorEQPointHovered = p.pointHovered;
  v.colorEQLineDragged = p.lineDragged;
  v.colorEQPointDragged = p.pointDragged;
  v.colorEQLineDisabled = p.lineDisabled;
  v.colorEQPointDisabled = p.pointDisabled;
  v.disabledAreaColor = RGBA{255, 255, 255, 80};
  v.eqLineWidth = 0.04f;
  v.eqPointRadius = 0.08f;
}

// The view's state as a scene of widget_reference.py; `colours` are the
// (line, point) pairs of handles 1 to 5 that the state should show.
std::string eqScene(EQBench& b, bool veil, const std::pair<RGBA, RGBA> (&colours)[5]) {
  // The header line carries the size, stroke sizes, plain parameter values, the veil flag and all
  // colours. Two lines of curve values follow, each ended after index 191, so the scene expects
  // 192 values per curve.
  UIEQView& v = *b.view;
  std::ostringstream s;
  s.precision(9);
  s << "eqview " << v.position.width() << " " << v.position.height() << " " << v.eqLineWidth << " "
    << v.eqPointRadius;
  for (int i : {paramEQLow, paramEQMid, paramEQHigh, paramEQCross1, paramEQCross2})
    s << " " << b.plain(i);
  s << " " << (veil ? 1 : 0) << " " << colourWords(v.colorSpectrumPeaks) << " "
    << colourWords(v.colorSpectrumRMS);
  for (auto& c : colours)
    s << " " << colourWords(c.first) << " " << colourWords(c.second);
  s << " " << colourWords(v.disabledAreaColor) << "\n";
  for (int k = 0; k < UIEQView::spectrumSize; ++k)
    s << v.peakCurve(k) << (k == 191 ? "\n" : " ");
  for (int k = 0; k < UIEQView::spectrumSize; ++k)
    s << v.rmsCurve(k) << (k == 191 ? "\n" : " ");
  return s.str();
}

// A spectrum sloping down from -20 dB with a peak near 1 kHz.
std::vector<float> toneSpectrum() {
  // Bin 9 stands at -20 - 3.6 + 15 = -8.6 dB against about -23 dB for its neighbours, a clear
  // peak.
  std::vector<float> s(192);
  for (int k = 0; k < 192; ++k)
    s[size_t(k)] = -20.0f - 0.4f * float(k) + (k == 9 ? 15.0f : 0.0f);
  return s;
}

// All cases are drawn by the view first, and their scenes are joined into one text. referenceRGB
// returns the reference images back to back, 3 bytes a pixel, and `at` walks through them in case
// order. The expected colour pairs travel in the scene, so the reference draws the hovered,
// dragged or disabled state the test names rather than working it out.
TEST(EQView, DrawsAsCairoDoes) {
  const Palette p{{230, 230, 230, 255}, {250, 250, 250, 255}, {230, 40, 230, 255},
                  {250, 60, 250, 255},  {230, 230, 40, 255},  {250, 250, 60, 255},
                  {110, 110, 110, 255}, {130, 130, 130, 255}};
  struct Case {
    const char* name;
    int w, h;
    std::function<void(EQBench&)> setup;
    bool veil;
    std::pair<RGBA, RGBA> colours[5];
  };
  const std::pair<RGBA, RGBA> plain{p.line, p.point}, hovered{p.lineHovered, p.pointHovered},
      dragged{p.lineDragged, p.pointDragged}, disabled{p.lineDisabled, p.pointDisabled};
  const Case cases[] = {
      {"the editor's size, a spectrum playing",
       338,
       62,
       [](EQBench& b) {
         const std::vector<float> s = toneSpectrum();
         b.view->setSpectrum(48000, s.data());
         for (int i = 1; i <= 20; ++i)
           b.root->animate(1.0 / 60, i / 60.0);
       },
       false,
       {plain, plain, plain, plain, plain}},
      {"crossovers a line apart: no middle segment; a handle hovered",
       256,
       72,
       [](EQBench& b) {
         setPlain(*b.client, paramEQCross1, 1000);
         setPlain(*b.client, paramEQCross2, 1010);
         setPlain(*b.client, paramEQLow, -18);
         setPlain(*b.client, paramEQHigh, 9);
         b.move(b.hx(1), b.hy(1));
       },
       false,
       {hovered, plain, plain, plain, plain}},
      {"a crossover dragged",
       256,
       72,
       [](EQBench& b) {
         b.click(b.hx(5), b.hy(5));
         b.move(b.hx(5) + 10, b.hy(5));
       },
       false,
       {plain, plain, plain, plain, dragged}},
      {"a crossover at the left edge: no low segment",
       256,
       72,
       [](EQBench& b) { setPlain(*b.client, paramEQCross1, 20); },
       false,
       {plain, plain, plain, plain, plain}},
      {"spectrum off and the pointer over the view: disabled and veiled",
       256,
       72,
       [](EQBench& b) {
         setPlain(*b.client, paramSpectrum, 0);
         b.move(b.hx(2), b.hy(2));
       },
       true,
       {disabled, disabled, disabled, disabled, disabled}},
  };
  std::string scenes;
  std::vector<std::vector<uint8_t>> ours;
  std::vector<size_t> sizes;
  for (const Case& c : cases) {
    EQBench bench;
    paint(*bench.view, p);
    // The position is set per case after the fixture's own, so the first case draws at the
    // editor's 338 by 62.
    bench.view->setPosition(box2i::rectangle(bench.x0, bench.y0, c.w, c.h));
    c.setup(bench);
    ours.push_back(drawRGB(*bench.view));
    sizes.push_back(size_t(c.w) * size_t(c.h));
    scenes += eqScene(bench, c.veil, c.colours);
  }
  const std::vector<uint8_t> reference = referenceRGB(scenes);
  size_t at = 0;
  for (size_t i = 0; i < std::size(cases); ++i) {
    // Guards against a short reference before reading the slice for this case.
    ASSERT_GE(reference.size(), at + sizes[i] * 3);
    const Difference d = compareRGB(ours[i], reference.data() + at, sizes[i]);
    at += sizes[i] * 3;
    std::printf("%s: %s\n", cases[i].name, (std::ostringstream() << d).str().c_str());
    EXPECT_TRUE(d.close()) << cases[i].name << ": " << d;
  }
}

// The byte is the red channel of pixel (200, 36), where no curve or handle is drawn. Each move
// must mark the view dirty, or a host would keep showing the veil after the pointer leaves.
TEST(EQView, TheVeilFollowsThePointerOut) {
  EQBench bench;
  setPlain(*bench.client, paramSpectrum, 0);
  // Clears the marks left by switching the spectrum off, so only the pointer's moves are measured.
  bench.pullDirty();
  const size_t centre = (36 * 256 + 200) * 3; // no line or handle there
  bench.move(bench.x0 + 200, bench.y0 + 36);
  EXPECT_FALSE(bench.pullDirty().empty());
  EXPECT_GT(drawRGB(*bench.view)[centre], 60);
  bench.move(5, 5);
  EXPECT_FALSE(bench.pullDirty().empty()) << "the view must redraw without its veil";
  EXPECT_EQ(drawRGB(*bench.view)[centre], 0);
}

// ---- the spectrum

// Animates the view for `seconds` at 60 Hz; when `send` is set, each tick
// hands over the spectrum it returns first (the editor's animation step).
// Returns the ticks on which the view marked itself dirty.
std::vector<int> animate(EQBench& b, double& now, double seconds,
                         const std::function<const float*()>& send = nullptr) {
  // Drops earlier dirty marks so the result holds only this run's ticks; 0.75 s gives lround(45) =
  // 45 ticks. The spectrum is handed over before each animation step, as the editor does.
  b.pullDirty();
  std::vector<int> dirty;
  const int ticks = int(std::lround(seconds * 60));
  for (int i = 1; i <= ticks; ++i) {
    if (send)
      if (const float* s = send())
        b.view->setSpectrum(48000, s);
    now += 1.0 / 60;
    b.root->animate(1.0 / 60, now);
    if (!b.pullDirty().empty())
      dirty.push_back(i);
  }
  return dirty;
}

TEST(EQView, ANewViewShowsNothingAndAsksForNoRedraw) {
  EQBench bench;
  double now = 0;
  // Two seconds is 120 ticks without any dirty mark, and with the handles transparent every pixel
  // stays 0: a new view draws no curve.
  EXPECT_TRUE(animate(bench, now, 2.0).empty());
  bench.view->colorEQLine = bench.view->colorEQPoint = RGBA{0, 0, 0, 0};
  for (uint8_t v : drawRGB(*bench.view))
    ASSERT_EQ(v, 0);
}

TEST(EQView, StaleDataFallsTowardMinus110WithEachTimeConstant) {
  EQBench bench;
  UIEQView& v = *bench.view;
  v.rmsDecayTime = 0.1f;
  v.peakDecayTime = 0.4f;
  const std::vector<float> flat(192, -20.0f);
  v.setSpectrum(48000, flat.data());
  double now = 0;
  // 30 ticks reach now = 0.5 s; the next call runs to 1.0 s.
  animate(bench, now, 0.5); // new data: both reach the input
  EXPECT_NEAR(v.peakCurve(50), -20, 1e-3);
  EXPECT_NEAR(v.rmsCurve(50), -20, 1.0);
  animate(bench, now, 0.5); // stale since 0.6 s: 0.4 s of release
  // Expected -110 + 90 e^-4 = -108.35 dB for the RMS curve and -110 + 90 e^-1 = -76.9 dB for the
  // peaks, each an exponential release toward -110 dB.
  EXPECT_NEAR(v.rmsCurve(50), -110 + 90 * std::exp(-0.4 / 0.1), 1.0);
  EXPECT_NEAR(v.peakCurve(50), -110 + 90 * std::exp(-0.4 / 0.4), 3.5);
  EXPECT_GT(v.timeSinceSpectrum(), 0.99f);
}

TEST(EQView, AToneFromTheEngineDrawsItsPeakThenSilenceSettles) {
  EQBench bench;
  UIEQView& v = *bench.view;
  v.setPosition(box2i::rectangle(bench.x0, bench.y0, 338, 62)); // the editor's size
  v.colorSpectrumPeaks = RGBA{255, 255, 255, 255};
  v.colorEQLine = v.colorEQPoint = RGBA{0, 0, 0, 0}; // the curves alone
  ClientPtr engine = makeClient();
  auto* gui = static_cast<ZorvaneGUI*>(engine->ensureGraphics());
  engine->resetFromHost(48000, 512, 2, 2);
  // Each tick renders a sixtieth of a second and takes one record, as the
  // editor's timer does.
  std::function<Stereo()> input;
  // 800 samples at 48 kHz are one sixtieth of a second. pollFeedback reports whether a record
  // arrived, and the tick returns nullptr when none did, so the view gets no spectrum on that
  // tick.
  auto tick = [&]() -> const float* {
    render(*engine, input());
    return gui->pollFeedback(1.0 / 60) ? gui->lastFeedback().spectrumDB : nullptr;
  };
  double now = 0;
  for (double hz : {250.0, 1000.0, 4000.0, 12000.0}) {
    SCOPED_TRACE(hz);
    input = [&] { return sine(800, 48000, hz, 0.3f); };
    animate(bench, now, 0.75, tick);
    // The highest point of the curves lies within a bin of the tone.
    const std::vector<uint8_t> rgb = drawRGB(v);
    // Each column is scanned only above the best row so far, so bestY ends at the topmost bright
    // pixel, and on a tie the leftmost column wins.
    int bestX = -1, bestY = 62;
    for (int x = 0; x < 338; ++x)
      for (int y = 0; y < bestY; ++y)
        if (rgb[(size_t(y) * 338 + size_t(x)) * 3] > 128) {
          bestX = x, bestY = y;
          break;
        }
    // 20 to 20000 Hz over 191 intervals gives a bin of 104.6 Hz, the tolerance on each side of the
    // tone.
    const double bin = 19980.0 / 191;
    std::printf("%5.0f Hz: top of the curves at x %d (the tone at %.1f), y %d\n", hz, bestX,
                double(v.frequencyToX(float(hz))), bestY);
    EXPECT_GE(bestX, std::floor(v.frequencyToX(float(hz - bin))));
    EXPECT_LE(bestX, std::ceil(v.frequencyToX(float(hz + bin))));
    EXPECT_LT(bestY, 31) << "the tone stands in the upper half";
  }
  // Silence: the records fall to the floor and the curves under -90 dB.
  input = [] { return Stereo{std::vector<float>(800, 0.0f), std::vector<float>(800, 0.0f)}; };
  // Three seconds are 180 ticks, and the last tick that asked for a redraw shows when the curves
  // stopped moving.
  const std::vector<int> dirty = animate(bench, now, 3.0, tick);
  // Required before back(), which would be undefined on an empty vector.
  ASSERT_FALSE(dirty.empty());
  std::printf("the view settled %.2f s after the input fell silent\n", dirty.back() / 60.0);
  EXPECT_LT(dirty.back(), 90) << "settled within 1.5 s";
  for (int k = 0; k < UIEQView::spectrumSize; ++k)
    ASSERT_LE(v.peakCurve(k), -90.0f) << k;
}

} // namespace
} // namespace zorvane::test
