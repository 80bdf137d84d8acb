// The editor's own widgets while the host automates their parameters from
// its audio thread: the listeners only mark the widgets dirty, and the
// window's side (animation, spectra, input, frames) runs on beside them.
#include <atomic>
#include <thread>

#include "widget_bench.h"
#include "zorvane/eqview.h"
#include "zorvane/pingpongcontrol.h"
#include "zorvane/taptempo.h"

namespace zorvane::test {
namespace {

TEST(EditorWidgetsThreads, HostAutomationWhileTheWindowAnimatesAndDraws) {
  WidgetBench bench;
  auto* view = bench.add<UIEQView>(
      box2i::rectangle(120, 318, 338, 62), bench.boolParam(paramSpectrum),
      bench.floatParam(paramEQLow), bench.floatParam(paramEQMid), bench.floatParam(paramEQHigh),
      bench.floatParam(paramEQCross1), bench.floatParam(paramEQCross2));
  bench.add<UITapTempo>(box2i::rectangle(36, 383, 24, 10), bench.floatParam(paramTime),
                        bench.boolParam(paramDelay));
  bench.add<UIPingPongPictoControl>(box2i::rectangle(81, 302, 22, 15),
                                    bench.boolParam(paramPingPong), bench.boolParam(paramDelay));
  const int automated[] = {paramEQLow, paramEQMid, paramEQHigh,   paramEQCross1, paramEQCross2,
                           paramDelay, paramTime,  paramPingPong, paramSpectrum};

  std::atomic<bool> stop{false};
  std::atomic<int> changes{0};
  std::thread audio([&] {
    for (int i = 0; !stop.load(std::memory_order_relaxed); ++i) {
      for (int index : automated)
        bench.client->param(index)->setFromHost(double((i * 7 + index) % 100) / 99.0);
      changes.fetch_add(1, std::memory_order_relaxed);
    }
  });

  std::vector<float> spectrum(192);
  double now = 0;
  for (int frame = 0; frame < 300 || changes.load() < 100; ++frame) {
    for (int k = 0; k < 192; ++k)
      spectrum[size_t(k)] = -60.0f + float((frame + k) % 50);
    view->setSpectrum(48000, spectrum.data());
    now += 1.0 / 60;
    bench.root->animate(1.0 / 60, now);
    // The pointer wanders over the three widgets; now and then a click.
    const int x = 40 + (frame * 13) % 400, y = 300 + (frame * 7) % 90;
    if (frame % 10 == 0) {
      bench.click(x, y);
      bench.release(x, y);
    } else {
      bench.move(x, y);
    }
    bench.root->recomputeDirtyAreas();
    bench.root->doDraw(quadrel::WindowPixelFormat::BGRA8);
  }
  stop = true;
  audio.join();
  EXPECT_GE(changes.load(), 100);
}

} // namespace
} // namespace zorvane::test
