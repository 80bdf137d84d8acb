// The logo: its glow while hovered or pressed, and the link it opens with a
// fake xdg-open that records its arguments, first on PATH (fake_xdg_open.h).
#include <gtest/gtest.h>

#include "../../vantor/gui/widget_rig.h"
#include "../window/xserver.h"
#include "fake_xdg_open.h"

#include "embedded/logoPng.h"
#include "lumbra/image.h"
#include "quadrel/pbrwidgets/logo.h"

#include <X11/Xlib.h>
#include <chrono>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <thread>

namespace quadrel::test {
namespace {

using vantor::test::Rig;

// Children of this process that have ended and were never reaped.
int zombieChildren() {
  int n = 0;
  const std::string self = std::to_string(getpid());
  if (DIR* d = opendir("/proc")) {
    while (dirent* e = readdir(d)) {
      std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
      std::string line;
      if (!std::getline(stat, line))
        continue;
      const size_t close = line.rfind(')');
      if (close == std::string::npos)
        continue;
      std::istringstream rest(line.substr(close + 2));
      std::string state, ppid;
      rest >> state >> ppid;
      n += state == "Z" && ppid == self;
    }
    closedir(d);
  }
  return n;
}

OwnedImage<RGBA>* decodeLogo() {
  lumbra::Image image;
  EXPECT_TRUE(image.loadFromMemory(zorvane::embedded::logoPng, zorvane::embedded::logoPng_size,
                                   lumbra::load8Bit | lumbra::loadRGB | lumbra::loadAlpha |
                                       lumbra::layoutVertStraight | lumbra::layoutGapless));
  return adoptDecodedImage<RGBA>(image);
}

// An address with spaces, shell characters and a length no fixed buffer
// would hold.
std::string trickyAddress() {
  return "https://vantor.example/a b?x=1&y=$(touch /tmp/zorvane-pwned);'\"`|<>*\\ ~" +
         std::string(5000, 'z');
}

// The logo at its own size (118 x 104) over a grey panel: an opaque pixel
// takes the logo's colour and the glow's emission, a transparent one keeps
// the panel.
TEST(Logo, InputSequences) {
  FakeXdgOpen fake;
  struct Case {
    const char* name;
    const char* script;
    int emission; // of an opaque pixel
    int opens;    // xdg-open runs
  };
  const Case cases[] = {
      {"at rest", "t 0.5", 0, 0},
      {"hovered: glows toward emissiveOn", "m 40 40; t 0.5", 40, 0},
      {"the pointer leaves: back to emissiveOff", "m 40 40; t 0.5; m -10 -10; t 0.5", 0, 0},
      {"pressed and dragged away: still lit", "c 40 40; m -10 -10; t 0.5", 40, 1},
      {"released outside: back to rest", "c 40 40; m -10 -10; u; t 0.5", 0, 1},
      {"any button opens the link", "c 40 40 right alt; u; t 0.5", 40, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake.reset();
    Rig rig;
    OwnedImage<RGBA>* image = decodeLogo();
    auto* logo = rig.add<UILogo>(box2i(200, 100, 200 + image->w, 100 + image->h), image);
    logo->linkAddress = String(trickyAddress());
    rig.run(logo, c.script);
    rig.frame();
    vec2i opaque(-1, -1), clear(-1, -1);
    for (int y = 0; y < image->h; ++y)
      for (int x = 0; x < image->w; ++x) {
        const uint8_t a = image->scanline(y)[x].a;
        if (a == 255 && opaque.x < 0)
          opaque = vec2i(x, y);
        if (a == 0 && clear.x < 0)
          clear = vec2i(x, y);
      }
    ASSERT_GE(opaque.x, 0);
    ASSERT_GE(clear.x, 0);
    const OwnedImage<RGBA>& diffuse = *rig.root->diffuseMap.levels[0];
    const RGBA o = diffuse.scanline(100 + opaque.y)[200 + opaque.x];
    const RGBA want = image->scanline(opaque.y)[opaque.x];
    EXPECT_EQ((RGBA{o.r, o.g, o.b, 0}), (RGBA{want.r, want.g, want.b, 0}));
    EXPECT_EQ(int(o.a), c.emission);
    EXPECT_EQ(diffuse.scanline(100 + clear.y)[200 + clear.x], (RGBA{100, 100, 100, 0}));
    if (c.opens) {
      EXPECT_TRUE(waitFor([&] { return fake.exists("finished"); }, 5000));
      EXPECT_EQ(fake.args(), std::vector<std::string>{trickyAddress()});
    } else {
      EXPECT_FALSE(fake.exists("args"));
    }
  }
}

// On a real window: a click opens the address through xdg-open, the
// editor keeps animating while xdg-open runs, and no zombie stays.
TEST(Logo, OpensTheLinkWithoutStoppingTheEditor) {
  XServer server;
  ASSERT_TRUE(server.running()) << "Xvfb did not start";
  FakeXdgOpen fake;
  setenv("FAKE_XDG_SLEEP", "4", 1);
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  const Window parent = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 800, 600, 0,
                                            0, 0);
  XMapWindow(display, parent);
  XSync(display, False);
  {
    vantor::test::RigRoot root(vantor::test::rigConstraints());
    OwnedImage<RGBA>* image = decodeLogo();
    auto* logo = mallocNew<UILogo>(root.uiContext, image);
    root.addChild(logo);
    logo->setPosition(box2i(20, 20, 20 + image->w, 20 + image->h));
    logo->linkAddress = String(trickyAddress());
    void* id = root.openUI(reinterpret_cast<void*>(uintptr_t(parent)), nullptr, nullptr,
                           GraphicsBackend::platformDefault);
    ASSERT_NE(id, nullptr);
    ASSERT_TRUE(waitFor([&] { return root.ticks.load() > 5; }, 5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(600)); // past a double-click window
    const std::string win = std::to_string(uintptr_t(id));
    run("xdotool mousemove --window " + win + " 60 60 click 1 2>&1");
    ASSERT_TRUE(waitFor([&] { return fake.exists("args"); }, 5000));
    const int ticksThen = root.ticks.load();
    // A click that waited for xdg-open would hold the window's lock, and
    // the timer's ticks would stop until it returned. (Sanitizer builds
    // tick slowly under load: any tick at all shows the editor runs.)
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    EXPECT_FALSE(fake.exists("finished")) << "xdg-open should still be sleeping";
    EXPECT_GE(root.ticks.load() - ticksThen, 1) << "the editor stopped while xdg-open ran";
    EXPECT_EQ(fake.args(), std::vector<std::string>{trickyAddress()});
    ASSERT_TRUE(waitFor([&] { return fake.exists("finished"); }, 10000));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(zombieChildren(), 0);
    root.closeUI();
  }
  unsetenv("FAKE_XDG_SLEEP");
  XDestroyWindow(display, parent);
  XCloseDisplay(display);
  struct stat st;
  EXPECT_NE(stat("/tmp/zorvane-pwned", &st), 0) << "the address reached a shell";
}

} // namespace
} // namespace quadrel::test
