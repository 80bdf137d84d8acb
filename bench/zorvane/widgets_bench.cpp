// One animation tick of the EQ view while a spectrum plays: the smoothing
// step and the full redraw of its curves, lines and handles, at the
// editor's size (338 x 62) and at twice it. The view redraws on every
// smoothing step (at most 60 a second), so this is most of what the
// editor spends on an animating spectrum outside the frame pipeline.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "quadrel/core/alloc.h"
#include "quadrel/gui/graphics.h"
#include "zorvane/eqview.h"
#include "zorvane/gui.h"
#include "zorvane/main.h"

namespace {

using namespace zorvane;

void eqViewTick(benchmark::State& state) {
  const int w = int(state.range(0)), h = int(state.range(1));
  quadrel::HeapPtr<ZorvaneClient> client(quadrel::createClient<ZorvaneClient>());
  quadrel::HeapPtr<quadrel::GUIGraphics> root(quadrel::mallocNew<quadrel::GUIGraphics>(
      ZorvaneGUI::sizeConstraints(), quadrel::UIFlags::flagPBR, 1));
  auto param = [&](int i) { return static_cast<quadrel::FloatParameter*>(client->param(i)); };
  auto* view = quadrel::mallocNew<UIEQView>(
      root->uiContext, static_cast<quadrel::BoolParameter*>(client->param(paramSpectrum)),
      param(paramEQLow), param(paramEQMid), param(paramEQHigh), param(paramEQCross1),
      param(paramEQCross2));
  root->addChild(view);
  view->setPosition(quadrel::box2i(0, 0, w, h));
  quadrel::OwnedImage<quadrel::RGBA> raw;
  raw.size(w, h);
  const quadrel::box2i all(0, 0, w, h);
  std::vector<float> spectrum(192);
  double now = 0;
  int tick = 0;
  for (auto _ : state) {
    for (int k = 0; k < 192; ++k)
      spectrum[size_t(k)] = -30.0f - 0.2f * float(k) + float((k * 7 + tick) % 11);
    view->setSpectrum(48000, spectrum.data());
    now += 1.0 / 30; // one smoothing step each tick
    view->animate(1.0 / 30, now);
    for (int y = 0; y < h; ++y)
      std::memset(raw.scanline(y), 0, size_t(w) * 4);
    view->onDrawRaw(raw.toRef(), std::span<const quadrel::box2i>(&all, 1));
    ++tick;
  }
}
BENCHMARK(eqViewTick)->Args({338, 62})->Args({677, 124})->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
