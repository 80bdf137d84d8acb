// The editor's full frame: every widget of the real editor drawn into its
// layers, lit by the compositor over the background maps and converted for
// the window, as after a resize or an expose of the whole window; at the
// default size and at twice it, on the editor's pool of workers, with the
// compositor on four lanes and on eight (where the processor has AVX2).
// The frame's budget is 15 ms at the default size.
#include <benchmark/benchmark.h>

#include "quadrel/core/alloc.h"
#include "quadrel/gui/compositor.h"
#include "zorvane/gui.h"
#include "zorvane/main.h"

namespace {

using namespace quadrel;

void frame(zorvane::ZorvaneGUI& gui) {
  gui.recomputeDirtyAreas();
  gui.doDraw(WindowPixelFormat::BGRA8);
}

// Arguments: width, height, wide lanes (0 or 1).
void editorFullFrame(benchmark::State& state) {
  const bool wideBefore = compositorWideVectors();
  setCompositorWideVectors(state.range(2) != 0);
  if (state.range(2) && !compositorWideVectors()) {
    state.SkipWithError("no AVX2");
    return;
  }
  HeapPtr<zorvane::ZorvaneClient> client(createClient<zorvane::ZorvaneClient>());
  auto* gui = static_cast<zorvane::ZorvaneGUI*>(client->ensureGraphics());
  gui->openUI(nullptr, nullptr, nullptr, GraphicsBackend(1)); // no window
  gui->doResize(int(state.range(0)), int(state.range(1)));
  frame(*gui); // the maps decoded and resized once, as at the first frame
  for (auto _ : state) {
    gui->setDirtyWhole(UILayer::allLayers);
    frame(*gui);
  }
  gui->closeUI();
  setCompositorWideVectors(wideBefore);
}
BENCHMARK(editorFullFrame)
    ->ArgsProduct({{576}, {414}, {0, 1}})
    ->ArgsProduct({{1152}, {828}, {1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
