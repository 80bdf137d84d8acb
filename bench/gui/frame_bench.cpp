// Frames of the test root: a full frame (everything dirty) at the default
// and the largest valid size with one worker and with the pool, a frame in
// which one knob-sized element changed, and the CPU an idle open editor
// spends (on an Xvfb of its own).
#include <benchmark/benchmark.h>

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

void fullFrame(benchmark::State& state) {
  const int w = int(state.range(0)), h = int(state.range(1)), workers = int(state.range(2));
  TestRoot root(workers);
  root.openUI(nullptr, nullptr, nullptr, quadrel::GraphicsBackend(1));
  root.doResize(w, h);
  frame(root);
  for (auto _ : state) {
    root.setDirtyWhole(quadrel::UILayer::allLayers);
    frame(root);
  }
  state.counters["workers"] = root.pool().numThreads();
}
BENCHMARK(fullFrame)
    ->Args({576, 414, 1})
    ->Args({576, 414, 3})
    ->Args({1152, 828, 1})
    ->Args({1152, 828, 3})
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
