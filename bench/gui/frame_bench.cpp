// Frames of the test root: a full frame (everything dirty) at the default
// and the largest valid size with one worker and with the pool, with the
// compositor on four lanes (SSE2) and on eight (AVX2, where present), with
// and without a skybox to reflect; a frame in which one knob-sized element
// changed, and the CPU an idle open editor spends (on an Xvfb of its own).
#include <benchmark/benchmark.h>

#include "metal_scene.h"
#include "test_root.h"
#include "xserver.h"

#include <chrono>
#include <ctime>
#include <thread>

namespace {

using quadrel::test::TestRoot;

void frame(TestRoot& root) {
  root.recomputeDirtyAreas();
  root.doDraw(quadrel::WindowPixelFormat::BGRA8);
}

// Arguments: width, height, workers, wide lanes (0 or 1), skybox (0 or 1).
void fullFrame(benchmark::State& state) {
  const int w = int(state.range(0)), h = int(state.range(1)), workers = int(state.range(2));
  const bool wideBefore = quadrel::compositorWideVectors();
  quadrel::setCompositorWideVectors(state.range(3) != 0);
  if (state.range(3) && !quadrel::compositorWideVectors()) {
    state.SkipWithError("no AVX2");
    return;
  }
  TestRoot root(workers);
  if (state.range(4))
    quadrel::test::makeMetallicUnderSky(root);
  root.openUI(nullptr, nullptr, nullptr, quadrel::GraphicsBackend(1));
  root.doResize(w, h);
  frame(root);
  for (auto _ : state) {
    root.setDirtyWhole(quadrel::UILayer::allLayers);
    frame(root);
  }
  state.counters["workers"] = root.pool().numThreads();
  quadrel::setCompositorWideVectors(wideBefore);
}
BENCHMARK(fullFrame)
    ->ArgsProduct({{576}, {414}, {1, 3}, {0, 1}, {0, 1}})
    ->ArgsProduct({{1152}, {828}, {1, 3}, {1}, {0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void oneKnobChanged(benchmark::State& state) {
  TestRoot root(int(state.range(0)));
  root.openUI(nullptr, nullptr, nullptr, quadrel::GraphicsBackend(1));
  root.doResize(576, 414);
  frame(root);
  for (auto _ : state) {
    root.knob->setDirtyWhole();
    frame(root);
  }
}
BENCHMARK(oneKnobChanged)->Arg(1)->Arg(3)->Unit(benchmark::kMicrosecond)->UseRealTime();

double processCpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// An open editor with nothing dirty: its event thread polls every 100 ms,
// its timer ticks 60 times a second. The share of one core it takes.
void idleEditor(benchmark::State& state) {
  quadrel::test::XServer server;
  if (!server.running()) {
    state.SkipWithError("Xvfb did not start");
    return;
  }
  TestRoot root;
  if (!root.openUI(nullptr, nullptr, nullptr, quadrel::GraphicsBackend::x11)) {
    state.SkipWithError("no window");
    return;
  }
  std::this_thread::sleep_for(std::chrono::seconds(2)); // first frame, back-off
  double share = 0;
  for (auto _ : state) {
    const double cpu0 = processCpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    share = (processCpuSeconds() - cpu0) / wall;
  }
  root.closeUI();
  state.counters["core_percent"] = share * 100.0;
}
BENCHMARK(idleEditor)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
