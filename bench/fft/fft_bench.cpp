// Forward + reverse real transform, RFFT beside FFTW's single-precision plans
// (FFTW_MEASURE), at the pitch shifter's sizes. After the runs it prints how
// many times slower than FFTW RFFT is at each size.
#include "quadrel/fft/fft.h"

#include "../ratio_reporter.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <fftw3.h>
#include <string>
#include <vector>

namespace {

std::vector<float> testSignal(int n) {
  std::vector<float> x(static_cast<size_t>(n));
  uint32_t state = 12345;
  for (float& v : x) {
    state = state * 1664525u + 1013904223u;
    v = float(int32_t(state >> 8) - (1 << 23)) / float(1 << 23);
  }
  return x;
}

void quadrelRoundTrip(benchmark::State& state) {
  const int n = int(state.range(0));
  quadrel::RFFT fft;
  fft.initialize(n);
  const std::vector<float> x = testSignal(n);
  std::vector<quadrel::Complex> bins(static_cast<size_t>(n / 2 + 1));
  std::vector<float> y(static_cast<size_t>(n));
  for (auto _ : state) {
    fft.forwardTransform(x.data(), bins.data());
    fft.reverseTransform(bins.data(), y.data());
    benchmark::DoNotOptimize(y.data());
    benchmark::ClobberMemory();
  }
}

void fftwRoundTrip(benchmark::State& state) {
  const int n = int(state.range(0));
  float* x = fftwf_alloc_real(static_cast<size_t>(n));
  float* y = fftwf_alloc_real(static_cast<size_t>(n));
  fftwf_complex* bins = fftwf_alloc_complex(static_cast<size_t>(n / 2 + 1));
  fftwf_plan forward = fftwf_plan_dft_r2c_1d(n, x, bins, FFTW_MEASURE);
  fftwf_plan reverse = fftwf_plan_dft_c2r_1d(n, bins, y, FFTW_MEASURE);
  const std::vector<float> signal = testSignal(n);
  std::copy(signal.begin(), signal.end(), x);
  for (auto _ : state) {
    fftwf_execute(forward);
    fftwf_execute(reverse);
    benchmark::DoNotOptimize(y);
    benchmark::ClobberMemory();
  }
  fftwf_destroy_plan(forward);
  fftwf_destroy_plan(reverse);
  fftwf_free(x);
  fftwf_free(y);
  fftwf_free(bins);
}

BENCHMARK(quadrelRoundTrip)->Arg(8192)->Arg(16384)->Arg(32768)->Arg(65536)->Unit(benchmark::kMicrosecond);
BENCHMARK(fftwRoundTrip)->Arg(8192)->Arg(16384)->Arg(32768)->Arg(65536)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nforward + reverse, RFFT time / FFTW time:\n");
  for (int n : {8192, 16384, 32768, 65536}) {
    char label[16];
    std::snprintf(label, sizeof label, "N = %5d", n);
    // Appended, not "/" + to_string(n): g++ 12 at -O3 reports a false
    // -Wrestrict overlap in the operator+ form, which failed Release builds.
    std::string suffix = "/";
    suffix += std::to_string(n);
    reporter.printRatio(label, "quadrelRoundTrip" + suffix, "fftwRoundTrip" + suffix, "us");
  }
  benchmark::Shutdown();
  return 0;
}
