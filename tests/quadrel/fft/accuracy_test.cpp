// The transforms against FFTW's long-double real transforms, and exact
// results on inputs whose spectrum is known.
#include "quadrel/fft/fft.h"
#include "reference.h"

#include <cfloat>
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace quadrel {
namespace {

using test::allSizes;

// An FFT with float twiddles picks up rounding at every radix-2 level, so the
// bound scales with log2 N: relative L2 error <= max(1, log2 N) unit
// roundoffs (2^-24 each; 9.5e-7 at N = 65536). Measured errors stay near a
// third of that.
double tolerance(int n) {
  const int levels = n > 1 ? __builtin_ctz(unsigned(n)) : 1;
  return levels * (FLT_EPSILON / 2);
}

TEST(RFFTAccuracy, ForwardMatchesLongDoubleReferenceAtEverySize) {
  RFFT fft;
  for (int n : allSizes()) {
    fft.initialize(n);
    const std::vector<float> x = test::randomSignal(n, 1234u + unsigned(n));
    std::vector<Complex> got(size_t(n / 2 + 1));
    fft.forwardTransform(x.data(), got.data());
    EXPECT_LE(test::relativeL2(got, test::referenceForward(x)), tolerance(n)) << "N = " << n;
    EXPECT_EQ(got[0].im, 0.0f) << "N = " << n;
    EXPECT_EQ(got[size_t(n / 2)].im, 0.0f) << "N = " << n;
  }
}

TEST(RFFTAccuracy, ReverseMatchesLongDoubleReferenceAtEverySize) {
  RFFT fft;
  for (int n : allSizes()) {
    fft.initialize(n);
    // Random imaginary parts in the first and last bins too: both sides ignore them.
    const std::vector<Complex> bins = test::randomSpectrum(n, 99u + unsigned(n));
    std::vector<float> got(static_cast<size_t>(n));
    fft.reverseTransform(bins.data(), got.data());
    EXPECT_LE(test::relativeL2(got, test::referenceReverse(bins, n)), tolerance(n)) << "N = " << n;
  }
}

struct KnownCase {
  std::vector<float> input;
  std::vector<Complex> bins;
};

TEST(RFFTAccuracy, SmallSizesGiveExactBins) {
  const KnownCase cases[] = {
      {{5.0f}, {{5, 0}}},
      {{3.0f, -1.5f}, {{1.5f, 0}, {4.5f, 0}}},
      {{1, 0, 0, 0}, {{1, 0}, {1, 0}, {1, 0}}},
      {{1, 2, 3, 4}, {{10, 0}, {-2, 2}, {-2, 0}}},
      {{1, 2, 3, 4, 5, 6, 7, 8}, {{36, 0}, {-4, 9.65685425f}, {-4, 4}, {-4, 1.65685425f}, {-4, 0}}},
  };
  RFFT fft;
  for (const KnownCase& c : cases) {
    const int n = int(c.input.size());
    fft.initialize(n);
    std::vector<Complex> bins(size_t(n / 2 + 1));
    fft.forwardTransform(c.input.data(), bins.data());
    for (size_t k = 0; k < bins.size(); ++k) {
      EXPECT_FLOAT_EQ(bins[k].re, c.bins[k].re) << "N = " << n << ", bin " << k;
      EXPECT_FLOAT_EQ(bins[k].im, c.bins[k].im) << "N = " << n << ", bin " << k;
    }
    std::vector<float> back(static_cast<size_t>(n));
    fft.reverseTransform(c.bins.data(), back.data());
    for (int i = 0; i < n; ++i)
      EXPECT_FLOAT_EQ(back[size_t(i)], c.input[size_t(i)]) << "N = " << n << ", sample " << i;
  }
}

// A constant puts everything in bin 0, an alternating sign everything in
// bin N/2; the other bins must vanish to rounding.
TEST(RFFTAccuracy, ConstantAndAlternatingInputsHitOneBin) {
  RFFT fft;
  for (int n : allSizes()) {
    if (n < 2)
      continue;
    fft.initialize(n);
    std::vector<float> constant(static_cast<size_t>(n), 0.75f), alternating(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
      alternating[size_t(i)] = (i & 1) ? -1.0f : 1.0f;
    std::vector<Complex> bins(size_t(n / 2 + 1));
    const float allowed = float(n) * float(tolerance(n));

    fft.forwardTransform(constant.data(), bins.data());
    EXPECT_NEAR(bins[0].re, 0.75f * float(n), allowed) << "N = " << n;
    for (size_t k = 1; k < bins.size(); ++k)
      ASSERT_LE(std::hypot(bins[k].re, bins[k].im), allowed) << "N = " << n << ", bin " << k;

    fft.forwardTransform(alternating.data(), bins.data());
    EXPECT_NEAR(bins[size_t(n / 2)].re, float(n), allowed) << "N = " << n;
    for (size_t k = 0; k + 1 < bins.size(); ++k)
      ASSERT_LE(std::hypot(bins[k].re, bins[k].im), allowed) << "N = " << n << ", bin " << k;
  }
}

// Where the processor has AVX2, the eight-float passes must give the
// four-float results bit for bit, both ways.
TEST(RFFTAccuracy, WideAndNarrowPassesAgreeExactly) {
  RFFT wide, narrow;
  narrow.setWideVectors(false);
  if (!wide.wideVectors())
    GTEST_SKIP() << "no AVX2";
  for (int n : allSizes()) {
    wide.initialize(n);
    narrow.initialize(n);
    ASSERT_TRUE(wide.wideVectors());
    ASSERT_FALSE(narrow.wideVectors());
    const std::vector<float> x = test::randomSignal(n, 77u + unsigned(n));
    std::vector<Complex> a(size_t(n / 2 + 1)), b(a.size());
    wide.forwardTransform(x.data(), a.data());
    narrow.forwardTransform(x.data(), b.data());
    ASSERT_EQ(std::memcmp(a.data(), b.data(), sizeof(Complex) * a.size()), 0) << "forward, N = " << n;
    const std::vector<Complex> bins = test::randomSpectrum(n, 5u + unsigned(n));
    std::vector<float> y(static_cast<size_t>(n)), z(static_cast<size_t>(n));
    wide.reverseTransform(bins.data(), y.data());
    narrow.reverseTransform(bins.data(), z.data());
    ASSERT_EQ(std::memcmp(y.data(), z.data(), sizeof(float) * y.size()), 0) << "reverse, N = " << n;
  }
}

// The ends of the reverse transform alone are its values bit for bit, at
// every size and for end lengths on both sides of where the shortcut stops.
TEST(RFFTAccuracy, ReverseEndsMatchTheWholeTransform) {
  for (bool wideVectors : {false, true}) {
    RFFT fft;
    fft.setWideVectors(wideVectors);
    for (int n : allSizes()) {
      fft.initialize(n);
      const std::vector<Complex> bins = test::randomSpectrum(n, 31u + unsigned(n));
      std::vector<float> whole(static_cast<size_t>(n));
      fft.reverseTransform(bins.data(), whole.data());
      for (int ends : {0, 1, 2, 3, 5, 8, n / 16, n / 8 - 1, n / 8, n / 8 + 1, n / 4, n / 2}) {
        if (ends < 0 || ends > n / 2)
          continue;
        // Guards either side catch writes outside the output.
        std::vector<float> got(static_cast<size_t>(n) + 16, -7.0f);
        fft.reverseTransformEnds(bins.data(), got.data() + 8, ends);
        for (int i = 0; i < 8; ++i) {
          ASSERT_EQ(got[size_t(i)], -7.0f) << "N = " << n << ", ends " << ends;
          ASSERT_EQ(got[size_t(n + 8 + i)], -7.0f) << "N = " << n << ", ends " << ends;
        }
        for (int i = 0; i < ends; ++i) {
          ASSERT_EQ(std::memcmp(&got[size_t(8 + i)], &whole[size_t(i)], 4), 0) << "N = " << n << ", sample " << i;
          const size_t j = size_t(n - 1 - i);
          ASSERT_EQ(std::memcmp(&got[8 + j], &whole[j], 4), 0) << "N = " << n << ", sample " << j;
        }
      }
    }
  }
}

} // namespace
} // namespace quadrel
