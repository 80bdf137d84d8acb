// Renders 30 s of stereo 48 kHz audio through ZorvaneClient with a preset
// and reports the real-time factor: CPU seconds per second of audio.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <random>
#include <vector>

#include "quadrel/core/alloc.h"
#include "zorvane/main.h"

namespace {

// 30 s at this rate is 1,440,000 samples per channel.
constexpr double kRate = 48000.0;
constexpr int kSeconds = 30;
// 1,440,000 / 512 = 2812.5, so the render ends with a 256-frame block; `n` at the call below
// handles it.
constexpr int kBlock = 512;

// A chord over a little noise: the shifter has peaks to follow and a noise
// floor to fill, as with music.
std::vector<float> makeSignal(int channel) {
  // A fixed seed per channel makes every run render the same signal, while the two channels
  // differ.
  std::mt19937 rng(17 + channel);
  std::normal_distribution<float> noise(0.0f, 0.02f);
  std::vector<float> x(size_t(kRate) * kSeconds);
  for (size_t i = 0; i < x.size(); ++i) {
    const double t = double(i) / kRate;
    // The third tone's phase is offset by `channel` radians, so the channels are not identical
    // even without the noise.
    x[i] = float(0.2 * std::sin(2 * M_PI * 220.0 * t) + 0.15 * std::sin(2 * M_PI * 277.18 * t) +
                 0.1 * std::sin(2 * M_PI * 329.63 * t + channel)) +
           noise(rng);
  }
  return x;
}

// Process CPU time, so it includes work done on any of the process's threads.
double cpuSeconds() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + 1e-9 * double(ts.tv_nsec);
}

void renderPreset(benchmark::State& state) {
  const int preset = int(state.range(0));
  std::vector<float> in[2] = {makeSignal(0), makeSignal(1)};
  std::vector<float> out[2] = {std::vector<float>(in[0].size()), std::vector<float>(in[0].size())};
  double cpu = 0.0;
  int runs = 0;
  for (auto _ : state) {
    // Creating the client, choosing the preset and resetting are kept out of the reported time and
    // out of `cpu`.
    state.PauseTiming();
    zorvane::ZorvaneClient* client = quadrel::createClient<zorvane::ZorvaneClient>();
    client->presetBank().selectPreset(preset);
    client->resetFromHost(kRate, kBlock, 2, 2);
    state.ResumeTiming();
    const double start = cpuSeconds();
    // One default `TimeInfo` is passed for every block.
    quadrel::TimeInfo time;
    for (size_t done = 0; done < in[0].size(); done += kBlock) {
      float* ins[2] = {in[0].data() + done, in[1].data() + done};
      float* outs[2] = {out[0].data() + done, out[1].data() + done};
      const int n = int(std::min<size_t>(kBlock, in[0].size() - done));
      client->processAudioFromHost(ins, outs, n, time);
    }
    cpu += cpuSeconds() - start;
    ++runs;
    benchmark::DoNotOptimize(out[0].data());
    state.PauseTiming();
    quadrel::destroyFree(client);
    state.ResumeTiming();
  }
  // For example, 3 CPU seconds for one 30 s render gives RTF 0.1; below 1 means faster than real
  // time.
  state.counters["RTF"] = cpu / runs / kSeconds;
  // The label covers only the two registered arguments, 0 and 4.
  state.SetLabel(preset == 0 ? "Default" : "Broken Radio");
}

// One iteration per preset, i.e. one 30 s render each.
BENCHMARK(renderPreset)->Arg(0)->Arg(4)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
