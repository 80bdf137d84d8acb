// The editor's life beside a host that never stops: its audio thread
// processes blocks (the engine offers spectra to the editor) and automates
// every parameter while the editor is built, opened in a real window,
// resized by the host (the window's thread lays it out), closed and
// destroyed. Run under the thread sanitizer (label threaded): no widget may
// be called from the audio thread before it is built or once its
// destruction began, and what the listeners read must be published.
#include "render_util.h"
#include "zorvane/gui.h"

#include <atomic>
#include <thread>

// Xlib last: its macros would clash with names above.
#include "../quadrel/window/xserver.h"

namespace zorvane::test {
namespace {

using quadrel::test::HostWindow;
using quadrel::test::waitFor;

class EditorThreads : public quadrel::test::XServerTest {};

TEST_F(EditorThreads, HostAutomatesEveryParameterThroughTheEditorsWholeLife) {
  HostWindow parent;
  ASSERT_NE(parent.display, nullptr);
  ClientPtr client = makeClient();
  client->resetFromHost(48000, 256, 2, 2);
  std::atomic<bool> stop{false};
  std::atomic<long> rounds{0};
  std::thread audio([&] {
    Stereo in = sine(256, 48000, 440.0), out = in;
    quadrel::TimeInfo time;
    for (long i = 0; !stop.load(std::memory_order_relaxed); ++i) {
      float* ins[2] = {in.left.data(), in.right.data()}; // the client advances these
      float* outs[2] = {out.left.data(), out.right.data()};
      for (int p = 0; p < paramCount; ++p)
        client->setParameterFromHost(p, double((i * 7 + p * 13) % 101) / 100.0);
      client->processAudioFromHost(ins, outs, 256, time);
      time.timeInSamples += 256;
      rounds.fetch_add(1, std::memory_order_relaxed);
    }
  });
  // The deadlines only bound a hang: under TSan on two loaded cores, with
  // the audio thread spinning, the editor's threads may take minutes.
  constexpr int kPatience = 600000;
  auto waitRounds = [&](long n) {
    const long target = rounds.load() + n;
    EXPECT_TRUE(waitFor([&] { return rounds.load() >= target; }, kPatience));
  };

  // Editors built and destroyed while the host automates.
  for (int i = 0; i < 3; ++i) {
    auto* other = quadrel::mallocNew<ZorvaneGUI>(*client);
    other->openUI(nullptr, nullptr, nullptr, quadrel::GraphicsBackend(1)); // laid out, no window
    waitRounds(20);
    quadrel::destroyFree(other);
  }

  // The plug-in's own editor, published to the audio thread: opened in a
  // window, resized by the host while its threads animate and draw, closed
  // and opened again.
  auto* gui = static_cast<ZorvaneGUI*>(client->ensureGraphics());
  for (int cycle = 0; cycle < 2; ++cycle) {
    ASSERT_NE(gui->openUI(parent.handle(), nullptr, client.get(),
                          quadrel::GraphicsBackend::platformDefault),
              nullptr);
    for (const auto& [w, h] : {std::pair{864, 621}, {1051, 756}, {576, 414}}) {
      gui->nativeWindowResize(w, h);
      EXPECT_TRUE(waitFor(
          [&] {
            int gw = 0, gh = 0;
            gui->getGUISize(&gw, &gh);
            return gw == w && gh == h;
          },
          kPatience));
      waitRounds(20);
    }
    gui->closeUI();
  }
  // The plug-in destroyed with the window open (a host stops its audio
  // thread before it destroys the plug-in).
  gui->openUI(parent.handle(), nullptr, client.get(), quadrel::GraphicsBackend::platformDefault);
  waitRounds(20);
  stop = true;
  audio.join();
  client.reset();
}

} // namespace
} // namespace zorvane::test
