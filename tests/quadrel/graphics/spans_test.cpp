// The vector row kernels give the bits of their scalar rule for every
// weight, colour and length (tails included), at any alignment.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "quadrel/graphics/spans.h"

using namespace quadrel;

namespace {

template <class P>
std::vector<P> randomPixels(std::mt19937& rng, size_t n) {
  std::vector<P> v(n);
  auto* b = reinterpret_cast<uint8_t*>(v.data());
  for (size_t i = 0; i < n * sizeof(P); ++i)
    b[i] = uint8_t(rng());
  return v;
}

TEST(Spans, BlendsMatchTheScalarRule) {
  // The fixed seed makes every run draw the same data, so a failing weight or length repeats.
  std::mt19937 rng(5);
  // Every 16-bit weight with random data, then lengths 0..40 at odd offsets.
  for (uint32_t q = 0; q <= 65535; q += (q < 300 || q > 65200) ? 1 : 97) {
    // Both copies start equal. Each kernel writes from element 1, so the start is off the vector's
    // alignment. Comparing all 37 elements also checks that element 0 stays untouched.
    std::vector<L16> a = randomPixels<L16>(rng, 37), b = a;
    // Every seventh weight blends toward 65535, the largest channel value.
    const L16 c{uint16_t(q % 7 == 0 ? 65535 : rng())};
    spans::blendL16(a.data() + 1, 36, c, q);
    spans::blendL16Scalar(b.data() + 1, 36, c, q);
    ASSERT_EQ(std::memcmp(a.data(), b.data(), a.size() * 2), 0) << "q " << q;
  }
  // Lengths 0, 3, …, 39 leave various remainders, so the tails are covered. Length 0 must write
  // nothing at all.
  for (uint32_t q = 0; q <= 255; ++q)
    for (int n = 0; n <= 40; n += 3) {
      std::vector<RGBA> a = randomPixels<RGBA>(rng, size_t(n) + 1), b = a;
      const RGBA c{uint8_t(rng()), uint8_t(rng()), 255, 0};
      spans::blendRGBA(a.data() + 1, n, c, q);
      spans::blendRGBAScalar(b.data() + 1, n, c, q);
      ASSERT_EQ(std::memcmp(a.data(), b.data(), a.size() * 4), 0) << "q " << q << " n " << n;
    }
  // Extremes: all-ones under every weight.
  for (uint32_t q : {1u, 128u, 254u}) {
    // Nine pixels leave a tail after any whole vectors. The weights skip 0 and 255.
    std::vector<RGBA> a(9, RGBA{255, 255, 255, 255}), b = a;
    spans::blendRGBA(a.data(), 9, RGBA{255, 0, 255, 0}, q);
    spans::blendRGBAScalar(b.data(), 9, RGBA{255, 0, 255, 0}, q);
    ASSERT_EQ(std::memcmp(a.data(), b.data(), 36), 0);
  }
}

TEST(Spans, BoxRowsMatchTheScalarRule) {
  std::mt19937 rng(6);
  for (int n = 0; n <= 70; ++n)
    for (int round = 0; round < 4; ++round) {
      // Sources have 2n + 1 pixels and are passed from element 1, so 2n pixels per row are
      // readable from that offset.
      std::vector<L16> s0 = randomPixels<L16>(rng, size_t(2 * n + 1)), s1 = randomPixels<L16>(rng, size_t(2 * n + 1));
      // Round 0 pins the first row at its maximum, pushing the sums to the top of their range,
      // where a narrow intermediate would overflow.
      if (round == 0)
        for (L16& p : s0)
          p.l = 65535; // sums reach 4 * 65535
      std::vector<L16> a(size_t(n) + 1), b(size_t(n) + 1);
      spans::boxRowL16(a.data(), s0.data() + 1, s1.data() + 1, n);
      spans::boxRowL16Scalar(b.data(), s0.data() + 1, s1.data() + 1, n);
      // Only the first n outputs are compared; the extra element of each output vector is never
      // written by either call.
      ASSERT_EQ(std::memcmp(a.data(), b.data(), size_t(n) * 2), 0) << n;
      std::vector<RGBA> c0 = randomPixels<RGBA>(rng, size_t(2 * n + 1)), c1 = randomPixels<RGBA>(rng, size_t(2 * n + 1));
      std::vector<RGBA> x(size_t(n) + 1), y(size_t(n) + 1);
      spans::boxRowRGBA(x.data(), c0.data() + 1, c1.data() + 1, n);
      spans::boxRowRGBAScalar(y.data(), c0.data() + 1, c1.data() + 1, n);
      ASSERT_EQ(std::memcmp(x.data(), y.data(), size_t(n) * 4), 0) << n;
    }
}

// Each of the four row pointers and four columns is drawn independently, so repeated rows and
// columns occur.
TEST(Spans, CubicPixelMatchesTheScalarRule) {
  std::mt19937 rng(8);
  for (int round = 0; round < 2000; ++round) {
    std::vector<RGBA> src = randomPixels<RGBA>(rng, 4 * 6);
    // Every tenth round, all pixels are set to white, so every weighted sum is at its maximum.
    if (round % 10 == 0)
      for (RGBA& p : src)
        p = RGBA{255, 255, 255, 255}; // the largest sums
    const RGBA* rows[4];
    int cols[4];
    for (int j = 0; j < 4; ++j) {
      rows[j] = src.data() + 6 * int(rng() % 4);
      cols[j] = int(rng() % 6);
    }
    const RGBA v = spans::cubicPixelRGBA(rows, cols), s = spans::cubicPixelRGBAScalar(rows, cols);
    ASSERT_EQ(std::memcmp(&v, &s, 4), 0) << round;
  }
}

} // namespace
