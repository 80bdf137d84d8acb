// The transforms stay inside their buffers and off the heap; initialize
// reuses the blocks that still fit.
#include "quadrel/fft/fft.h"
#include "reference.h"
#include "support/heap_counter.h"

#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace quadrel {
namespace {

using zorvane::test::HeapCallCounter;

TEST(RFFTMemory, TransformsNeitherAllocateNorLock) {
  ZORVANE_REQUIRE_HEAP_COUNTER();
  RFFT fft;
  for (int n : test::allSizes()) {
    fft.initialize(n);
    const std::vector<float> x = test::randomSignal(n, 3u);
    std::vector<Complex> bins(size_t(n / 2 + 1));
    std::vector<float> back(static_cast<size_t>(n));
    HeapCallCounter counter;
    fft.forwardTransform(x.data(), bins.data());
    fft.reverseTransform(bins.data(), back.data());
    EXPECT_EQ(counter.heapCalls(), 0) << "N = " << n;
    EXPECT_EQ(counter.lockCalls(), 0) << "N = " << n;
  }
}

// Outputs start one float past an aligned address, so that the transforms
// also cope with unaligned caller buffers, and are fenced by sentinels.
TEST(RFFTMemory, WritesExactlyTheOutputRange) {
  constexpr size_t kGuard = 16;
  const float sentinel = -12345.0f;
  RFFT fft;
  for (int n : test::allSizes()) {
    fft.initialize(n);
    const size_t bins = size_t(n / 2 + 1);
    std::vector<float> input(size_t(n) + 1);
    const std::vector<float> x = test::randomSignal(n, 11u);
    std::copy(x.begin(), x.end(), input.begin() + 1);

    std::vector<float> spectrum(2 * bins + 2 * kGuard + 1, sentinel);
    Complex* out = reinterpret_cast<Complex*>(spectrum.data() + kGuard + 1);
    fft.forwardTransform(input.data() + 1, out);
    for (size_t i = 0; i <= kGuard; ++i)
      ASSERT_EQ(spectrum[i], sentinel) << "N = " << n << ", before bin 0";
    for (size_t i = kGuard + 1 + 2 * bins; i < spectrum.size(); ++i)
      ASSERT_EQ(spectrum[i], sentinel) << "N = " << n << ", after bin N/2";

    std::vector<float> samples(size_t(n) + 2 * kGuard + 1, sentinel);
    fft.reverseTransform(out, samples.data() + kGuard + 1);
    for (size_t i = 0; i <= kGuard; ++i)
      ASSERT_EQ(samples[i], sentinel) << "N = " << n << ", before sample 0";
    for (size_t i = kGuard + 1 + size_t(n); i < samples.size(); ++i)
      ASSERT_EQ(samples[i], sentinel) << "N = " << n << ", after sample N-1";
    for (int i = 0; i < n; ++i)
      ASSERT_NEAR(samples[kGuard + 1 + size_t(i)], x[size_t(i)], 1e-6f) << "N = " << n;
  }
}

// Each step's size against the previous one: heap traffic happens only when
// some block is too small or more than four times too large. The sequence
// also crosses work-buffer alignment changes (4N below 4096 bytes).
TEST(RFFTMemory, ReinitializeReusesBlocksThatFit) {
  struct Step {
    int size;
    bool allocates;
  };
  const Step steps[] = {
      {16384, true}, {16384, false}, {8192, false}, {16384, false}, {65536, true},
      {32768, false}, {4096, true}, {64, true}, {128, true}, {512, true}, {1024, true},
      {2, true}, {65536, true},
  };
  RFFT fft;
  for (const Step& step : steps) {
    int64_t heapCalls = 0;
    {
      HeapCallCounter counter;
      fft.initialize(step.size);
      heapCalls = counter.heapCalls();
    }
    if (HeapCallCounter::available()) {
      if (step.allocates)
        EXPECT_GT(heapCalls, 0) << "N = " << step.size;
      else
        EXPECT_EQ(heapCalls, 0) << "N = " << step.size;
    }
    // Whatever was kept or replaced, the transform is right.
    const std::vector<float> x = test::randomSignal(step.size, 21u);
    std::vector<Complex> bins(size_t(step.size / 2 + 1));
    fft.forwardTransform(x.data(), bins.data());
    EXPECT_LE(test::relativeL2(bins, test::referenceForward(x)), 1e-5) << "N = " << step.size;
  }
}

} // namespace
} // namespace quadrel
