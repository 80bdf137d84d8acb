// The editor background's reload: decoding the three embedded maps (in
// parallel on the editor's pool), resizing them to the editor's size and
// copying them into the maps. It runs at the first frame and at the first
// frame after each resize, so it is most of what a resize costs before the
// compositor runs; at 1152 x 828 the art is copied instead of resized.
#include <benchmark/benchmark.h>

#include "quadrel/core/alloc.h"
#include "zorvane/gui.h"
#include "zorvane/main.h"

namespace {

using namespace quadrel;

void backgroundReload(benchmark::State& state) {
  const int w = int(state.range(0)), h = int(state.range(1));
  HeapPtr<zorvane::ZorvaneClient> client(createClient<zorvane::ZorvaneClient>());
  auto* gui = static_cast<zorvane::ZorvaneGUI*>(client->ensureGraphics());
  gui->openUI(nullptr, nullptr, nullptr, GraphicsBackend(1)); // no window
  gui->doResize(w, h);
  OwnedImage<RGBA> diffuse, material;
  OwnedImage<L16> depth;
  diffuse.size(w, h);
  material.size(w, h);
  depth.size(w, h);
  const box2i all(0, 0, w, h);
  for (auto _ : state) {
    gui->resizedDiffuse.size(0, 0); // as after a resize
    gui->onDrawPBR(diffuse.toRef(), depth.toRef(), material.toRef(),
                   std::span<const box2i>(&all, 1));
    benchmark::DoNotOptimize(diffuse.pixels);
  }
  gui->closeUI();
}
BENCHMARK(backgroundReload)->Args({576, 414})->Args({1152, 828})->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
