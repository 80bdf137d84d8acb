// reverse(forward(x)) returns x, and neither transform touches its input.
#include "quadrel/fft/fft.h"
#include "reference.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace quadrel {
namespace {

// Each size gets its own seed. The input copy is compared after the forward transform to show the
// input is left unchanged.
TEST(RFFTRoundTrip, ReturnsTheInputAtEverySize) {
  RFFT fft;
  for (int n : test::allSizes()) {
    fft.initialize(n);
    const std::vector<float> x = test::randomSignal(n, 7u * unsigned(n) + 1u);
    std::vector<float> input = x;
    std::vector<Complex> bins(size_t(n / 2 + 1));
    fft.forwardTransform(input.data(), bins.data());
    ASSERT_EQ(input, x) << "forward modified its input, N = " << n;
    const std::vector<Complex> spectrum = bins;
    std::vector<float> back(static_cast<size_t>(n));
    fft.reverseTransform(bins.data(), back.data());
    // The spectrum is compared bit for bit, since reverse must not even reorder or rescale it in
    // place.
    ASSERT_EQ(0, std::memcmp(bins.data(), spectrum.data(), bins.size() * sizeof(Complex)))
        << "reverse modified its input, N = " << n;

    float peak = 0, worst = 0;
    for (int i = 0; i < n; ++i) {
      peak = std::max(peak, std::fabs(x[size_t(i)]));
      worst = std::max(worst, std::fabs(back[size_t(i)] - x[size_t(i)]));
    }
    // The error bound scales with the largest input magnitude, so an all-small signal is held to a
    // proportionally small error.
    EXPECT_LE(worst, 1e-6f * peak) << "N = " << n;
  }
}

// At N = 1 the first and last bins are the same bin, so both writes below hit bins[0].
TEST(RFFTRoundTrip, ReverseIgnoresImaginaryPartsOfFirstAndLastBins) {
  RFFT fft;
  for (int n : test::allSizes()) {
    fft.initialize(n);
    std::vector<Complex> bins = test::randomSpectrum(n, 5u + unsigned(n));
    bins[0].im = 0;
    bins[size_t(n / 2)].im = 0;
    std::vector<float> clean(static_cast<size_t>(n)), noisy(static_cast<size_t>(n));
    fft.reverseTransform(bins.data(), clean.data());
    // Large imaginary parts in the ignored bins must leave every output sample exactly equal.
    bins[0].im = 1e6f;
    bins[size_t(n / 2)].im = -3e5f;
    fft.reverseTransform(bins.data(), noisy.data());
    EXPECT_EQ(clean, noisy) << "N = " << n;
  }
}

} // namespace
} // namespace quadrel
