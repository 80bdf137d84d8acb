// The editor's picture: the lit background art under the grey preset with
// the widgets built so far at their places and default values, rendered at
// the default size and at twice it, kept in the build folder
// (artifacts/editor-WxH.png), and shown by a real window on Xvfb
// (ImageMagick's import reads the screen back).
#include <gtest/gtest.h>

#include "render_util.h"

#include "embedded/logoPng.h"
#include "embedded/rawlayerVexa.h"
#include "lumbra/format.h"
#include "lumbra/image.h"
#include "quadrel/flatwidgets/windowresizer.h"
#include "quadrel/pbrwidgets/colorcorrection.h"
#include "quadrel/pbrwidgets/logo.h"
#include "vantor/gui/clickablevalue.h"
#include "vantor/gui/globalhint.h"
#include "vantor/gui/rawlayer.h"
#include "vantor/gui/rawslider.h"
#include "vantor/gui/xycontroller.h"
#include "zorvane/eqview.h"
#include "zorvane/gui.h"
#include "zorvane/pingpongcontrol.h"
#include "zorvane/taptempo.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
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

OwnedImage<RGBA>* decode(const uint8_t* bytes, size_t size) {
  lumbra::Image image;
  EXPECT_TRUE(image.loadFromMemory(bytes, size, kLoadRGBA8));
  return adoptDecodedImage<RGBA>(image);
}

// The widgets of the editor built so far, at their places in layout units
// of the 576 x 414 editor (tools/artgen/layout.py), without the script's
// styles.
struct Widgets {
  struct Placed {
    UIElement* element;
    float x, y, w, h;
  };
  std::vector<Placed> placed;
  OwnedImage<RGBA>* rawLayerImage = nullptr;

  Widgets(ZorvaneGUI& gui, ZorvaneClient& client) {
    UIContext* c = gui.uiContext;
    auto p = [&](int i) { return client.param(i); };
    auto add = [&](UIElement* e, float x, float y, float w, float h) {
      gui.addChild(e);
      placed.push_back({e, x, y, w, h});
    };
    add(mallocNew<UIWindowResizer>(c), 536, 374, 40, 40);
    add(mallocNew<vantor::UIRawSlider>(c, p(9), nullptr), 480.5f, 323, 28, 58);
    add(mallocNew<vantor::UIRawSlider>(c, p(8), nullptr), 513, 323, 28, 58);
    const auto& params = client.params();
    auto* hint = mallocNew<vantor::UIGlobalHint>(
        c, std::span<Parameter* const>(params.data(), params.length()), nullptr);
    hint->showHovered = true;
    add(hint, 223, 233, 160, 60);
    add(mallocNew<vantor::UIXYController>(c, static_cast<FloatParameter*>(p(19)),
                                          static_cast<FloatParameter*>(p(20)),
                                          static_cast<BoolParameter*>(p(18))),
        25, 308, 82, 82);
    add(mallocNew<vantor::UIClickableValue>(c, p(6), 0.0f), 448, 116, 20, 20);
    add(mallocNew<vantor::UIClickableValue>(c, p(6), 100.0f), 538, 116, 20, 20);
    add(mallocNew<vantor::UIClickableValue>(c, p(2), 0.0f), 430, 137, 20, 20);
    struct Dot {
      int semitones;
      float l, t, r, b;
    };
    const Dot dots[] = {{0, 143, 45, 155, 57},   {12, 238, 110, 250, 122}, {-12, 48, 110, 60, 122},
                        {24, 212, 222, 224, 234}, {-24, 74, 222, 86, 234},  {19, 233, 178, 243, 188},
                        {-19, 55, 178, 65, 188},  {10, 217, 101, 227, 111}, {-10, 71, 101, 81, 111},
                        {7, 205, 76, 215, 86},    {-7, 83, 76, 93, 86},     {3, 170, 65, 180, 75},
                        {-3, 118, 65, 128, 75},   {4, 178, 68, 188, 78},    {-4, 110, 68, 120, 78},
                        {5, 186, 72, 196, 82},    {-5, 102, 72, 112, 82},   {17, 230, 159, 240, 169},
                        {-17, 58, 159, 68, 169}};
    for (const Dot& d : dots)
      add(mallocNew<vantor::UIClickableValue>(c, p(1), float(d.semitones)), d.l, d.t, d.r - d.l,
          d.b - d.t);
    auto f = [&](int i) { return static_cast<FloatParameter*>(p(i)); };
    auto b = [&](int i) { return static_cast<BoolParameter*>(p(i)); };
    add(mallocNew<UIEQView>(c, b(24), f(13), f(14), f(15), f(16), f(17)), 120, 318, 338.6f, 62.4f);
    add(mallocNew<UIPingPongPictoControl>(c, b(21), b(18)), 81, 302, 22, 15);
    add(mallocNew<UITapTempo>(c, f(19), b(18)), 36, 383, 24, 10.5f);
    rawLayerImage = decode(embedded::rawlayerVexa, embedded::rawlayerVexa_size);
    auto* raw = mallocNew<vantor::UIRawLayer>(c, rawLayerImage);
    add(raw, 0, 0, 576, 414);
    raw->setZOrder(6);
    auto* logo = mallocNew<UILogo>(c, decode(embedded::logoPng, embedded::logoPng_size));
    add(logo, 21, 22.5f, 41.5f, 36);
    auto* cc = mallocNew<UIColorCorrection>(c);
    const float grade[3][4] = {
        {-0.08f, 0.97f, 1.21f, 0.65f}, {0.02f, 0.97f, 1.07f, 0.53f}, {0.02f, 1.01f, 1.06f, 0.16f}};
    cc->setLiftGammaGainContrastRGB(grade);
    add(cc, 0, 0, 576, 414);
    cc->setZOrder(7);
  }
  ~Widgets() {
    destroyFree(rawLayerImage);
  }

  void place(int width) {
    const float s = float(width) / 576.0f;
    for (const Placed& p : placed)
      p.element->setPosition(box2i(int(std::lround(p.x * s)), int(std::lround(p.y * s)),
                                   int(std::lround((p.x + p.w) * s)),
                                   int(std::lround((p.y + p.h) * s))));
  }
};

void frame(ZorvaneGUI& gui) {
  gui.recomputeDirtyAreas();
  gui.doDraw(WindowPixelFormat::RGBA8);
}

std::string artifactPath(const std::string& name) {
  const char* bin = std::getenv("ZORVANE_BINARY_DIR");
  const std::string dir = std::string(bin ? bin : ".") + "/artifacts";
  mkdir(dir.c_str(), 0755);
  return dir + "/" + name;
}

void writePNG(const OwnedImage<RGBA>& img, const std::string& path) {
  int length = 0;
  uint8_t* png = lumbra::writePngToMemory(reinterpret_cast<const uint8_t*>(img.pixels), img.pitch,
                                          img.w, img.h, 4, &length, false);
  ASSERT_NE(png, nullptr);
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(png, 1, size_t(length), f);
  std::fclose(f);
  std::free(png);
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
  Widgets widgets(*gui, *client);
  gui->openUI(nullptr, nullptr, nullptr, GraphicsBackend(1)); // no window
  for (int scale = 1; scale <= 2; ++scale) {
    const int w = 576 * scale, h = 414 * scale;
    SCOPED_TRACE(w);
    gui->doResize(w, h);
    widgets.place(w);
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
    OwnedImage<RGBA> lit;
    lit.size(w, h);
    for (int y = 0; y < h; ++y)
      std::memcpy(static_cast<void*>(lit.scanline(y)), gui->finalBuffer.scanline(y), size_t(w) * 4);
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

// The same picture reaches the screen: a window on Xvfb, read back with
// ImageMagick's import.
TEST(EditorPicture, AWindowShowsIt) {
  quadrel::test::XServer server;
  ASSERT_TRUE(server.running()) << "Xvfb did not start";
  ClientPtr client = makeClient();
  auto* gui = static_cast<ZorvaneGUI*>(client->ensureGraphics());
  Widgets widgets(*gui, *client);
  widgets.place(576);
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
    lumbra::Image screen;
    FILE* f = std::fopen(shot.c_str(), "rb");
    if (!f)
      continue;
    std::vector<uint8_t> bytes;
    uint8_t buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
      bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(f);
    if (!screen.loadFromMemory(bytes.data(), bytes.size(), kLoadRGBA8) || screen.width != 576 ||
        screen.height != 414)
      continue;
    // Compare with the editor's own rendering at the same state.
    static OwnedImage<RGBA> reference;
    if (reference.w == 0) {
      ClientPtr twin = makeClient();
      auto* other = static_cast<ZorvaneGUI*>(twin->ensureGraphics());
      Widgets same(*other, *twin);
      other->openUI(nullptr, nullptr, nullptr, GraphicsBackend(1));
      other->doResize(576, 414);
      same.place(576);
      frame(*other);
      reference.size(576, 414);
      for (int y = 0; y < 414; ++y)
        std::memcpy(static_cast<void*>(reference.scanline(y)), other->finalBuffer.scanline(y),
                    576 * 4);
      other->closeUI();
    }
    worst = 0;
    // The tap tempo button draws with the time since its last tap, which
    // the window's ticks advance and the reference never saw.
    const box2i blinking(36, 383, 60, 394);
    for (int y = 0; y < 414; ++y)
      for (int x = 0; x < 576; ++x) {
        if (blinking.contains(vec2i(x, y)))
          continue;
        const uint8_t* s = screen.scanptr(y) + x * 4;
        const RGBA r = reference.scanline(y)[x];
        worst = std::max({worst, std::fabs(double(s[0]) - r.r), std::fabs(double(s[1]) - r.g),
                          std::fabs(double(s[2]) - r.b)});
      }
    matches = worst == 0;
  }
  EXPECT_TRUE(matches) << "largest channel difference " << worst;
  gui->closeUI();
  XDestroyWindow(display, parent);
  XCloseDisplay(display);
}

} // namespace
} // namespace zorvane::test
