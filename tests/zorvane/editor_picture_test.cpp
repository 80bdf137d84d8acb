// The editor's picture: the lit background art under the grey preset with
// every widget at its place, styled by the layout script, at its default
// value, rendered at the default size and at twice it, kept in the build
// folder (artifacts/editor-WxH.png), and shown by a real window on Xvfb
// (ImageMagick's import reads the screen back). The labels of the keys and
// switches keep their contrast lit and unlit, and the whole look is pinned
// by reference pictures (tests/zorvane/reference).
#include <gtest/gtest.h>

#include "render_util.h"

#include "lumbra/format.h"
#include "lumbra/image.h"
#include "quadrel/core/helpers.h"
#include "quadrel/graphics/resizer.h"
#include "quadrel/gui/compositor.h"
#include "zorvane/gui.h"

#include "embedded/pluginWren.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <span>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

// Xlib last: its macros would clash with names above.
#include "../quadrel/window/xserver.h"
#include <X11/Xlib.h>

namespace zorvane::test {
namespace {

using namespace quadrel;

constexpr int kLoadRGBA8 = lumbra::load8Bit | lumbra::loadRGB | lumbra::loadAlpha |
                           lumbra::layoutVertStraight | lumbra::layoutGapless;

// Two seconds of ticks, as a window would have run by then: the switches
// ease towards their values.
void settle(ZorvaneGUI& gui) {
  for (int tick = 1; tick <= 120; ++tick)
    gui.animate(1.0 / 60, tick / 60.0);
}

void frame(ZorvaneGUI& gui) {
  gui.recomputeDirtyAreas();
  gui.doDraw(WindowPixelFormat::RGBA8);
}

// The editor, without a window, of a client that `setUp` prepared (with
// `script` in place of the embedded layout script when one is given), at
// each of `scales` of the default size as a window shows it two seconds
// after it opened: `inspect` sees it at each.
template <class SetUp, class Inspect>
void showEditor(SetUp setUp, std::span<const float> scales, const char* script, Inspect inspect) {
  ClientPtr client = makeClient();
  auto& zc = static_cast<ZorvaneClient&>(*client);
  setUp(zc);
  ZorvaneGUI* gui = script ? mallocNew<ZorvaneGUI>(zc, script) : static_cast<ZorvaneGUI*>(client->ensureGraphics());
  gui->openUI(nullptr, nullptr, nullptr, GraphicsBackend(1));
  for (float scale : scales) {
    int w = int(576 * scale), h = int(414 * scale);
    gui->getNearestValidSize(&w, &h);
    gui->doResize(w, h);
    settle(*gui);
    frame(*gui);
    inspect(*gui);
  }
  gui->closeUI();
  if (script)
    destroyFree(gui);
}

std::string artifactPath(const std::string& name) {
  const char* bin = std::getenv("ZORVANE_BINARY_DIR");
  const std::string dir = std::string(bin ? bin : ".") + "/artifacts";
  mkdir(dir.c_str(), 0755);
  return dir + "/" + name;
}

// An RGB PNG file (the editor's pictures are opaque).
void writePNG(const OwnedImage<RGBA>& img, const std::string& path) {
  std::vector<uint8_t> rgb(size_t(img.w) * size_t(img.h) * 3);
  for (int y = 0; y < img.h; ++y)
    for (int x = 0; x < img.w; ++x) {
      const RGBA p = img.scanline(y)[x];
      uint8_t* q = &rgb[(size_t(y) * size_t(img.w) + size_t(x)) * 3];
      q[0] = p.r;
      q[1] = p.g;
      q[2] = p.b;
    }
  int length = 0;
  uint8_t* png = lumbra::writePngToMemory(rgb.data(), img.w * 3, img.w, img.h, 3, &length, false);
  ASSERT_NE(png, nullptr);
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(png, 1, size_t(length), f);
  std::fclose(f);
  std::free(png);
}

// A picture read from a PNG file; empty when there is none.
OwnedImage<RGBA> readPNG(const std::string& path) {
  OwnedImage<RGBA> img;
  const Vec<uint8_t> bytes = readFile(path.c_str());
  lumbra::Image decoded;
  if (bytes.length() == 0 || !decoded.loadFromMemory(bytes.data(), bytes.length(), kLoadRGBA8))
    return img;
  img.size(decoded.width, decoded.height);
  for (int y = 0; y < img.h; ++y)
    std::memcpy(static_cast<void*>(img.scanline(y)), decoded.scanptr(y), size_t(img.w) * 4);
  return img;
}

OwnedImage<RGBA> copyOf(const OwnedImage<RGBA>& src) {
  OwnedImage<RGBA> img;
  img.size(src.w, src.h);
  for (int y = 0; y < src.h; ++y)
    std::memcpy(static_cast<void*>(img.scanline(y)), src.scanline(y), size_t(src.w) * 4);
  return img;
}

double luma(RGBA p) { return 0.299 * p.r + 0.587 * p.g + 0.114 * p.b; }

// Mean and spread of the picture's brightness.
void lumaStats(const OwnedImage<RGBA>& img, double& mean, double& deviation) {
  double s = 0, s2 = 0;
  for (int y = 0; y < img.h; ++y)
    for (int x = 0; x < img.w; ++x) {
      const double l = luma(img.scanline(y)[x]);
      s += l;
      s2 += l * l;
    }
  const double n = double(img.w) * img.h;
  mean = s / n;
  deviation = std::sqrt(s2 / n - mean * mean);
}

TEST(EditorPicture, LitBackgroundWithTheWidgetsAtBothSizes) {
  ClientPtr client = makeClient();
  auto* gui = static_cast<ZorvaneGUI*>(client->ensureGraphics());
  gui->openUI(nullptr, nullptr, nullptr, GraphicsBackend(1)); // no window
  for (int scale = 1; scale <= 2; ++scale) {
    const int w = 576 * scale, h = 414 * scale;
    SCOPED_TRACE(w);
    gui->doResize(w, h);
    settle(*gui);
    frame(*gui);
    ASSERT_EQ(gui->finalBuffer.w, w);
    const std::string name = "editor-" + std::to_string(w) + "x" + std::to_string(h) + ".png";
    writePNG(gui->finalBuffer, artifactPath(name));
    double mean, deviation;
    lumaStats(gui->finalBuffer, mean, deviation);
    EXPECT_GT(mean, 15.0) << "not black";
    EXPECT_LT(mean, 200.0) << "not washed out";
    EXPECT_GT(deviation, 12.0) << "not one flat colour";

    // The relief: the same art over a flat depth map lights differently.
    const OwnedImage<RGBA> lit = copyOf(gui->finalBuffer);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        gui->resizedDepth.scanline(y)[x] = L16{20000};
    gui->setDirtyWhole(UILayer::allLayers);
    frame(*gui);
    int differ = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        differ += std::fabs(luma(lit.scanline(y)[x]) - luma(gui->finalBuffer.scanline(y)[x])) > 6;
    EXPECT_GT(differ, w * h / 10) << "the depth map's relief hardly shows";
    writePNG(gui->finalBuffer, artifactPath("editor-flat-depth-" + std::to_string(w) + ".png"));
    gui->resizedDepth.size(0, 0); // the next draw decodes the real depth again
  }
  gui->closeUI();
}

// ---- the labels of the lit controls

// WCAG 2 relative luminance of an sRGB pixel.
double relativeLuminance(RGBA p) {
  auto linear = [](uint8_t c) {
    const double v = c / 255.0;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * linear(p.r) + 0.7152 * linear(p.g) + 0.0722 * linear(p.b);
}

// A label printed on or beside a push-radio button or a switch. The box
// (layout units of the default size) holds the label and the surface it
// is printed on, nothing else. It is lit when `param` has `litValue`;
// `section` is the parameter that switches its whole section, or -1.
struct ControlLabel {
  const char* text;
  float x0, y0, x1, y1;
  int param, litValue, section;
};

constexpr int kNone = -1;
const ControlLabel kControlLabels[] = {
    // "Time Div": five keys, values 2 to 6, and the tray's name beside the first.
    {"2", 470.6f, 32.6f, 481.4f, 43.4f, paramTimeDiv, 2, paramEnabled},
    {"3", 485.6f, 32.6f, 496.4f, 43.4f, paramTimeDiv, 3, paramEnabled},
    {"4", 500.6f, 32.6f, 511.4f, 43.4f, paramTimeDiv, 4, paramEnabled},
    {"5", 515.6f, 32.6f, 526.4f, 43.4f, paramTimeDiv, 5, paramEnabled},
    {"6", 530.6f, 32.6f, 541.4f, 43.4f, paramTimeDiv, 6, paramEnabled},
    {"TIME DIV", 421.5f, 30.0f, 466.5f, 44.0f, paramTimeDiv, 2, paramEnabled},
    // "Quality": three keys, the lowest value at the bottom.
    {"SOFT", 516.0f, 239.6f, 541.0f, 252.4f, paramQuality, 0, paramEnabled},
    {"STD", 516.0f, 220.6f, 541.0f, 233.4f, paramQuality, 1, paramEnabled},
    {"MAX", 516.0f, 201.6f, 541.0f, 214.4f, paramQuality, 2, paramEnabled},
    {"QUALITY", 509.5f, 187.2f, 547.5f, 197.5f, paramQuality, 2, paramEnabled},
    // The colour keys, right of their indicator windows, and their names.
    {"RATE", 334.0f, 166.0f, 362.0f, 179.0f, paramRate, 1, paramEnabled},
    {"GAME", 334.0f, 184.0f, 362.0f, 197.0f, paramGame, 1, paramEnabled},
    {"TUBE", 334.0f, 202.0f, 362.0f, 215.0f, paramTube, 1, paramEnabled},
    {"GRIT", 287.0f, 167.5f, 315.0f, 177.5f, paramRate, 1, paramEnabled},
    {"CODEC", 285.0f, 185.5f, 317.0f, 195.5f, paramGame, 1, paramEnabled},
    {"CRUNCH", 283.0f, 203.5f, 319.0f, 213.5f, paramTube, 1, paramEnabled},
    // The section lamps' names.
    {"DELAY", 16.0f, 333.0f, 24.8f, 369.0f, paramDelay, 1, kNone},
    {"SPECTRUM", 117.5f, 303.0f, 172.5f, 315.5f, paramSpectrum, 1, kNone},
    {"EQ", 175.5f, 303.0f, 193.0f, 315.5f, paramSpectrum, 1, kNone},
    {"OUTPUT", 479.5f, 303.0f, 522.0f, 315.5f, paramEnabled, 1, kNone},
};

enum class Lighting { unlit, lit, litSectionOff };
const char* const kLightingNames[] = {"unlit", "lit", "lit, section off"};

// Contrast of a label against its surround in the finished picture: the
// WCAG ratio of their mean relative luminances. Which pixels are the label
// comes from the background art at this size: inside the box its colours
// fall into two groups (Otsu's threshold on their brightness), the smaller
// being the print. The surround is the other group less the pixels
// touching the print, whose colour is a blend.
double labelContrast(const ZorvaneGUI& gui, const ControlLabel& label) {
  const double s = gui.finalBuffer.w / 576.0;
  const box2i box(int(std::floor(label.x0 * s)), int(std::floor(label.y0 * s)),
                  int(std::ceil(label.x1 * s)), int(std::ceil(label.y1 * s)));
  const int w = box.width(), h = box.height();
  std::vector<int> art(size_t(w * h));
  int histogram[256] = {};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int v = int(luma(gui.resizedDiffuse.scanline(box.min.y + y)[box.min.x + x]) + 0.5);
      art[size_t(y * w + x)] = v;
      ++histogram[v];
    }
  // Otsu: the threshold that best separates the two groups.
  const double total = double(w) * h;
  double sumAll = 0;
  for (int v = 0; v < 256; ++v)
    sumAll += double(v) * histogram[v];
  double best = -1, countBelow = 0, sumBelow = 0;
  int threshold = 0;
  for (int t = 0; t < 255; ++t) {
    countBelow += histogram[t];
    sumBelow += double(t) * histogram[t];
    const double countAbove = total - countBelow;
    if (countBelow == 0 || countAbove == 0)
      continue;
    const double d = sumBelow / countBelow - (sumAll - sumBelow) / countAbove;
    const double between = countBelow * countAbove * d * d;
    if (between > best) {
      best = between;
      threshold = t;
    }
  }
  int below = 0;
  for (int v : art)
    below += v <= threshold;
  const bool printIsDark = below * 2 < w * h;
  auto isPrint = [&](int x, int y) {
    return x >= 0 && y >= 0 && x < w && y < h && ((art[size_t(y * w + x)] <= threshold) == printIsDark);
  };
  double printSum = 0, surroundSum = 0;
  int printCount = 0, surroundCount = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double l = relativeLuminance(gui.finalBuffer.scanline(box.min.y + y)[box.min.x + x]);
      if (isPrint(x, y)) {
        printSum += l;
        ++printCount;
        continue;
      }
      bool touches = false;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
          touches |= isPrint(x + dx, y + dy);
      if (!touches) {
        surroundSum += l;
        ++surroundCount;
      }
    }
  EXPECT_GT(printCount, 3) << label.text;
  EXPECT_GT(surroundCount, 20) << label.text;
  if (printCount == 0 || surroundCount == 0)
    return 0;
  const double a = printSum / printCount, b = surroundSum / surroundCount;
  return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

// Every label of a push radio or a switch reads at 3:1 or better against
// what surrounds it, whether its control is lit or not, and also while the
// effect is off and the radios show their choice dimmed.
TEST(EditorPicture, TheLabelsOfTheLitControlsStayReadable) {
  struct State {
    int timeDiv, quality;
    bool switches, enabled;
  };
  // Each key is lit in one state at least and unlit in others.
  const State states[] = {{2, 0, false, true}, {3, 1, true, true},  {4, 2, false, true},
                          {5, 0, true, true},  {6, 1, false, true}, {2, 2, true, false},
                          {6, 0, false, false}};
  auto valueIn = [](const State& st, int param) {
    return param == paramTimeDiv ? st.timeDiv
           : param == paramQuality ? st.quality
           : param == paramEnabled ? int(st.enabled)
                                   : int(st.switches);
  };
  const ControlLabel* const end = std::end(kControlLabels);
  const float scales[] = {1.0f, 2.0f};
  // The least contrast of each label in each lighting, at each size.
  std::vector<std::array<double, 3>> least[2];
  for (auto& l : least)
    l.assign(size_t(end - kControlLabels), {0, 0, 0});
  for (const State& st : states) {
    auto setUp = [&](ZorvaneClient& zc) {
      setPlain(zc, paramTimeDiv, st.timeDiv);
      setPlain(zc, paramQuality, st.quality);
      for (int p : {paramRate, paramGame, paramTube, paramDelay, paramSpectrum})
        setPlain(zc, p, st.switches);
      setPlain(zc, paramEnabled, st.enabled);
    };
    showEditor(setUp, scales, nullptr, [&](ZorvaneGUI& gui) {
      auto& atSize = least[gui.finalBuffer.w > 576 ? 1 : 0];
      for (const ControlLabel* l = kControlLabels; l != end; ++l) {
        const bool lit = valueIn(st, l->param) == l->litValue;
        const bool sectionOn = l->section == kNone || valueIn(st, l->section) != 0;
        const Lighting lighting = !lit ? Lighting::unlit : sectionOn ? Lighting::lit : Lighting::litSectionOff;
        double& slot = atSize[size_t(l - kControlLabels)][size_t(lighting)];
        const double c = labelContrast(gui, *l);
        slot = slot == 0 ? c : std::min(slot, c);
      }
    });
  }
  for (int k = 0; k < 2; ++k) {
    const int width = 576 * (k + 1), height = 414 * (k + 1);
    for (const ControlLabel* l = kControlLabels; l != end; ++l)
      for (int n = 0; n < 3; ++n) {
        const double c = least[k][size_t(l - kControlLabels)][size_t(n)];
        if (c == 0)
          continue; // this label has no such lighting
        std::printf("contrast %dx%d %-9s %-17s %5.2f\n", width, height, l->text, kLightingNames[n], c);
        EXPECT_GE(c, 3.0) << l->text << " " << kLightingNames[n] << " at " << width << "x" << height;
      }
  }
}

// ---- the reference pictures

// The pinned looks: every parameter at its default, and every switch on
// (the effect, the colour switches, the delay with ping-pong, the spectrum).
struct Look {
  const char* name;
  bool switchesOn;
};
const Look kLooks[] = {{"defaults", false}, {"switches-on", true}};
// The default size, the smallest and one above the default: three scales at
// which the coordinates round differently.
const float kLookScales[] = {0.75f, 1.0f, 1.125f};

// The editor's picture of a look at each of `scales`; `script` replaces
// the embedded layout script.
std::vector<OwnedImage<RGBA>> renderLook(const Look& look, std::span<const float> scales,
                                         const char* script = nullptr) {
  auto setUp = [&](ZorvaneClient& zc) {
    if (look.switchesOn)
      for (int p = 0; p < paramCount; ++p)
        if (dynamic_cast<BoolParameter*>(zc.param(p)))
          setPlain(zc, p, 1);
  };
  std::vector<OwnedImage<RGBA>> pictures;
  showEditor(setUp, scales, script, [&](ZorvaneGUI& gui) { pictures.push_back(copyOf(gui.finalBuffer)); });
  return pictures;
}

// How far a picture is from its reference, and where.
struct PictureDifference {
  int largest = 0;   // the largest difference of a channel, 0 to 255
  int beyond = 0;    // pixels with a channel off by more than kLookTolerance
  box2i where;       // around them
};

// Nothing may differ: the picture has the same bits on every processor
// (the compositor rounds exactly, with no estimate instructions, and the
// drawing's maths comes from quadrel/math/portable.h, not from the maths
// library's code for this processor), at every vector width and worker
// count. Only a change of the look may move a pixel.
constexpr int kLookTolerance = 0;

PictureDifference compare(const OwnedImage<RGBA>& got, const OwnedImage<RGBA>& want, const std::string& diffPath) {
  PictureDifference d;
  OwnedImage<RGBA> diff;
  diff.size(got.w, got.h);
  for (int y = 0; y < got.h; ++y)
    for (int x = 0; x < got.w; ++x) {
      const RGBA a = got.scanline(y)[x], b = want.scanline(y)[x];
      const int m = std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
      d.largest = std::max(d.largest, m);
      const uint8_t v = uint8_t(std::min(255, m * 16));
      diff.scanline(y)[x] = RGBA{v, v, v, 255};
      if (m > kLookTolerance) {
        ++d.beyond;
        d.where = d.where.expand(box2i(x, y, x + 1, y + 1));
      }
    }
  if (d.beyond)
    writePNG(diff, diffPath);
  return d;
}

// The editor's look is pinned by reference pictures in the repository
// (tests/zorvane/reference, see its README for how to make them anew):
// a style value of the layout script, a colour of the art or a change in
// the lighting that moves any pixel fails here, at either vector width.
TEST(EditorPicture, LooksLikeItsReferencePictures) {
  const char* update = std::getenv("ZORVANE_UPDATE_REFERENCES");
  const std::string dir = ZORVANE_REFERENCE_DIR;
  const bool wideBefore = compositorWideVectors(), resizeWideBefore = resizeWideVectors();
  for (bool wide : {true, false}) {
    if (wide && !processorHasAvx2())
      continue;
    if (update && !wide)
      break; // the references come from one width; the other is compared
    setCompositorWideVectors(wide);
    setResizeWideVectors(wide);
    for (const Look& look : kLooks) {
      const std::vector<OwnedImage<RGBA>> pictures = renderLook(look, kLookScales);
      for (const OwnedImage<RGBA>& got : pictures) {
        const std::string name = "editor-" + std::to_string(got.w) + "x" + std::to_string(got.h) + "-" + look.name;
        SCOPED_TRACE(name + (wide ? ", 8 lanes" : ", 4 lanes"));
        if (update) {
          writePNG(got, dir + "/" + name + ".png");
          continue;
        }
        const OwnedImage<RGBA> want = readPNG(dir + "/" + name + ".png");
        ASSERT_EQ(want.w, got.w) << "no reference " << name << ".png of this size";
        ASSERT_EQ(want.h, got.h);
        const PictureDifference d = compare(got, want, artifactPath(name + "-difference.png"));
        if (d.beyond)
          writePNG(got, artifactPath(name + ".png"));
        EXPECT_EQ(d.beyond, 0) << d.beyond << " pixels differ by up to " << d.largest << " levels, within ("
                               << d.where.min.x << ", " << d.where.min.y << ") to (" << d.where.max.x << ", "
                               << d.where.max.y << "); the picture and the difference are in artifacts/";
      }
    }
  }
  setCompositorWideVectors(wideBefore);
  setResizeWideVectors(resizeWideBefore);
}

// One style value of the layout script written wrong, in the look where
// the value shows.
struct WrongStyle {
  const char* method;  // the style method that sets it
  const char* written; // its line in the script
  const char* wrong;   // the line with the wrong value
  bool switchesOn;
};
// Each moves the picture by only a few levels: the Enabled bar's glow, the
// roughness of the colour keys (2 levels at most, lit), the glow of the
// textured knobs at rest, the inner edge of the L/R ring by 1 %, the EQ
// curve's width by 5 %.
const WrongStyle kWrongStyles[] = {
    {"switch", "s.diffuseOn = red.withAlpha(240)", "s.diffuseOn = red.withAlpha(236)", false},
    {"switch2", "s.material = RGBA.new(192, 10, 128, 255)", "s.material = RGBA.new(190, 10, 128, 255)", true},
    {"normalKnob", "k.emissive = 2", "k.emissive = 1", false},
    {"smallKnob", "k.trailRadiusMin = 0.5", "k.trailRadiusMin = 0.49", false},
    {"eqView", "v.eqLineWidth = 0.02", "v.eqLineWidth = 0.019", false},
};

// The comparison is fine enough to see any one of them.
TEST(EditorPicture, OneWrongStyleValueFailsTheComparison) {
  const std::string shipped(reinterpret_cast<const char*>(embedded::pluginWren), embedded::pluginWren_size);
  const std::string dir = ZORVANE_REFERENCE_DIR;
  const float defaultSize[] = {1.0f};
  for (const WrongStyle& c : kWrongStyles) {
    SCOPED_TRACE(std::string(c.method) + ": " + c.wrong);
    std::string script = shipped;
    const size_t method = script.find(std::string("static ") + c.method + "(");
    ASSERT_NE(method, std::string::npos);
    const size_t at = script.find(c.written, method);
    ASSERT_NE(at, std::string::npos) << "the script no longer has this line";
    script.replace(at, std::strlen(c.written), c.wrong);
    const Look& look = kLooks[c.switchesOn ? 1 : 0];
    const OwnedImage<RGBA> got = std::move(renderLook(look, defaultSize, script.c_str())[0]);
    const OwnedImage<RGBA> want = readPNG(dir + "/editor-576x414-" + look.name + ".png");
    ASSERT_EQ(want.w, got.w);
    const PictureDifference d = compare(got, want, artifactPath(std::string("wrong-") + c.method + "-difference.png"));
    EXPECT_GT(d.beyond, 0) << "differs by " << d.largest << " levels at most";
  }
}

// The same picture reaches the screen: a window on Xvfb, read back with
// ImageMagick's import.
TEST(EditorPicture, AWindowShowsIt) {
  quadrel::test::XServer server;
  ASSERT_TRUE(server.running()) << "Xvfb did not start";
  ClientPtr client = makeClient();
  auto* gui = static_cast<ZorvaneGUI*>(client->ensureGraphics());
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  const Window parent =
      XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 800, 600, 0, 0, 0xFF00FF);
  XMapWindow(display, parent);
  XSync(display, False);
  void* id = gui->openUI(reinterpret_cast<void*>(uintptr_t(parent)), nullptr, nullptr,
                         GraphicsBackend::platformDefault);
  ASSERT_NE(id, nullptr);
  const std::string shot = artifactPath("editor-screen-576x414.png");
  bool matches = false;
  double worst = 0;
  for (int attempt = 0; attempt < 40 && !matches; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    std::remove(shot.c_str());
    quadrel::test::run("import -window " + std::to_string(uintptr_t(id)) + " " + shot + " 2>&1");
    const OwnedImage<RGBA> screen = readPNG(shot);
    if (screen.w != 576 || screen.h != 414)
      continue;
    // Compare with the editor's own rendering at the same state.
    static OwnedImage<RGBA> reference;
    if (reference.w == 0) {
      const float defaultSize[] = {1.0f};
      reference = std::move(renderLook(kLooks[0], defaultSize)[0]);
    }
    worst = 0;
    // The tap tempo button draws with the time since its last tap, which
    // the window's ticks advance and the reference never saw.
    const box2i blinking(36, 383, 60, 394);
    for (int y = 0; y < 414; ++y)
      for (int x = 0; x < 576; ++x) {
        if (blinking.contains(vec2i(x, y)))
          continue;
        const RGBA s = screen.scanline(y)[x], r = reference.scanline(y)[x];
        worst = std::max({worst, std::fabs(double(s.r) - r.r), std::fabs(double(s.g) - r.g),
                          std::fabs(double(s.b) - r.b)});
      }
    // The window drew the switches' easing in many partial frames: the
    // glow of an emissive widget reaches past the margin a partial frame
    // re-lights, so a few levels of an earlier step may stay there.
    matches = worst <= 6;
  }
  EXPECT_TRUE(matches) << "largest channel difference " << worst;
  gui->closeUI();
  XDestroyWindow(display, parent);
  XCloseDisplay(display);
}

} // namespace
} // namespace zorvane::test
