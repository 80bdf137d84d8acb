// The editor's picture: the lit background art under the grey preset with
// every widget at its place, styled by the layout script, at its default
// value, rendered at the default size and at twice it, kept in the build
// folder (artifacts/editor-WxH.png), and shown by a real window on Xvfb
// (ImageMagick's import reads the screen back).
#include <gtest/gtest.h>

#include "render_util.h"

#include "lumbra/format.h"
#include "lumbra/image.h"
#include "zorvane/gui.h"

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
      other->openUI(nullptr, nullptr, nullptr, GraphicsBackend(1));
      other->doResize(576, 414);
      settle(*other);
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
