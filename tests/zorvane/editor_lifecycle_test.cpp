// The editor's window as hosts drive it, on a private Xvfb: opened and
// closed in every order, opened or closed twice, resized by the host, and
// destroyed with the plug-in while open. Under the address sanitizer any
// use of a freed widget, font, picture or script host by the window's
// threads shows; here the window must come and go, and no thread of it may
// stay behind.
#include "render_util.h"
#include "zorvane/gui.h"

#include <string>
#include <thread>
#include <vector>

// Xlib last: its macros would clash with names above.
#include "../quadrel/window/xserver.h"

namespace zorvane::test {
namespace {

using quadrel::test::HostWindow;
using quadrel::test::threadCount;
using quadrel::test::waitFor;

// A resize lays the editor out and rescales the art, which takes seconds in
// a sanitizer build on a loaded machine; the waits end as soon as the window
// is there.
constexpr int kPatience = 30000; // ms

class EditorLifecycle : public quadrel::test::XServerTest {};

// Each step of a host's life with the editor: 'o' open, 'c' close, 'r' a
// resize from the host while open, 'd' destroy the plug-in (with the
// editor as it is).
TEST_F(EditorLifecycle, EveryOrderOfOpenCloseResizeAndDestroy) {
  const char* const sequences[] = {
      "ocd",     // the ordinary life
      "ococd",   // open, close, open again
      "occd",    // closed twice
      "cd",      // closed before ever opened
      "oocd",    // opened twice: the same window
      "od",      // destroyed with the window open
      "orrcd",   // resized twice by the host
      "orod",    // resized, opened again, destroyed open
  };
  HostWindow parent;
  ASSERT_NE(parent.display, nullptr);
  const int baseline = threadCount();
  for (const char* steps : sequences) {
    SCOPED_TRACE(steps);
    ClientPtr client = makeClient();
    auto* gui = static_cast<ZorvaneGUI*>(client->ensureGraphics());
    void* first = nullptr;
    bool open = false;
    for (const char* s = steps; *s; ++s) {
      switch (*s) {
      case 'o': {
        void* handle = gui->openUI(parent.handle(), nullptr, client.get(),
                                   quadrel::GraphicsBackend::platformDefault);
        ASSERT_NE(handle, nullptr);
        if (open) {
          EXPECT_EQ(handle, first) << "a second open makes no second window";
        }
        first = handle;
        open = true;
        EXPECT_TRUE(waitFor([&] { return parent.children().size() == 1; }, kPatience));
        break;
      }
      case 'c':
        gui->closeUI();
        open = false;
        EXPECT_TRUE(waitFor([&] { return parent.children().empty(); }, kPatience));
        EXPECT_EQ(threadCount(), baseline + gui->pool().numThreads()) << "the window's threads stay";
        break;
      case 'r': {
        const int w = s[1] == 'r' ? 864 : 1152, h = s[1] == 'r' ? 621 : 828;
        EXPECT_TRUE(gui->nativeWindowResize(w, h));
        EXPECT_TRUE(waitFor([&] {
          int gw = 0, gh = 0;
          gui->getGUISize(&gw, &gh);
          return gw == w && gh == h;
        }, kPatience));
        break;
      }
      case 'd':
        client.reset();
        gui = nullptr;
        EXPECT_TRUE(waitFor([&] { return parent.children().empty(); }, kPatience));
        break;
      }
      // Let the window's threads draw and animate between the steps.
      std::this_thread::sleep_for(std::chrono::milliseconds(60));
    }
    EXPECT_EQ(threadCount(), baseline) << "a thread of the editor outlived it";
  }
}

} // namespace
} // namespace zorvane::test
