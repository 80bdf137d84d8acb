// The lane wrapper's shuffles and loads against their one-line definitions,
// and its polynomial log and exp against the C library (the logarithm's
// special values too), at every width the processor runs: the eight-lane
// forms only where AVX2 is present.
#include "quadrel/core/helpers.h"
#include "quadrel/core/lanes.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <random>
#include <vector>

namespace quadrel {
namespace {

// This is the stride between result slots. Each operation writes its lanes at `out + k * kMax`, so
// slot k holds up to eight floats whichever width runs.
constexpr int kMax = 8;

// Every operation under test, once, writing its lanes side by side.
template <int N>
[[gnu::always_inline]] inline void exercise(const float* f, const uint8_t* bytes, const uint16_t* words,
                                            const int32_t* index, float* out) {
  using L = Lanes<N>;
  L::fromBytes(bytes).store(out);
  L::fromWords(words).store(out + kMax);
  L::channel(bytes, 2).store(out + 2 * kMax);
  L::gather(f, index).store(out + 3 * kMax);
  L::spreadQuads(f).store(out + 4 * kMax);
  L::sqrt(L::load(f)).store(out + 5 * kMax);
  L a, b, c;
  L::loadInterleaved3(f, a, b, c);
  a.store(out + 6 * kMax);
  b.store(out + 7 * kMax);
  c.store(out + 8 * kMax);
  // The interleaved store writes 3N floats, so it fills slots 9 to 11: twelve values at width
  // four, twenty-four at width eight. Its source order c, a, b rotates each triple.
  L::storeInterleaved3(out + 9 * kMax, c, a, b);
  fastLog(L::load(f)).store(out + 12 * kMax);
  // The inputs f[8..15] lie in [0.001, 1), so the exponent x lies in roughly [-9.98, 10).
  fastExp(L::load(f + 8) * L::splat(20.0f) - L::splat(10.0f)).store(out + 13 * kMax);
  roundNearest(L::load(f) * L::splat(7.0f)).store(out + 14 * kMax);
  uint8_t packed[kMax];
  (L::load(f) * L::splat(255.0f)).storeBytes(packed);
  for (int i = 0; i < N; ++i)
    out[15 * kMax + i] = packed[i];
  const float quad[4] = {f[0], f[1], f[2], f[3]};
  L::repeat4(quad).store(out + 16 * kMax);
  // Taking `% 8` keeps each quad's start, `4 * (index % 8)`, at most 28, so the last element read
  // is f[31], inside `f[32]`.
  const int32_t quads[2] = {index[0] % 8, index[1] % 8};
  L::gatherQuads(f, quads).store(out + 17 * kMax);
  using I = typename L::I;
  // Every f is below 1, so truncation gives 0 and `small` is 3 in every lane.
  const I small = L::load(f).truncate() + 3; // 3 (f < 1)
  I shifted = I::splat(1 << 20) >> small;
  shifted = min(shifted, I::gather(index, small)) * small;
  L::fromInt(shifted).store(out + 18 * kMax);
  // The bytes are read as signed, so a byte of 200 must come out as -56.
  L::fromInt(I::loadInt8(reinterpret_cast<const int8_t*>(bytes))).store(out + 19 * kMax);
}

// Through `flatten` and the always-inline helper, the `Lanes` code is compiled inside each runner
// with that runner's target. Only `run8` gets AVX2 instructions.
__attribute__((flatten)) void run4(const float* f, const uint8_t* b, const uint16_t* w,
                                   const int32_t* i, float* out) {
  exercise<4>(f, b, w, i, out);
}
// `run8` is called only after `processorHasAvx2()` returns true, so the rest of the file needs no
// AVX2.
__attribute__((target("avx2"), flatten)) void run8(const float* f, const uint8_t* b,
                                                   const uint16_t* w, const int32_t* i, float* out) {
  exercise<8>(f, b, w, i, out);
}

TEST(Lanes, EveryOperationMatchesItsDefinitionAtEveryWidth) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> unit(0.001f, 1.0f);
  for (int round = 0; round < 50; ++round) {
    float f[32];
    uint8_t bytes[32];
    uint16_t words[8];
    int32_t index[8];
    for (float& v : f)
      v = unit(rng);
    for (uint8_t& v : bytes)
      v = uint8_t(rng());
    for (uint16_t& v : words)
      v = uint16_t(rng());
    for (int32_t& v : index)
      v = int32_t(rng() % 24);
    float out4[20 * kMax] = {}, out8[20 * kMax] = {};
    run4(f, bytes, words, index, out4);
    const bool wide = processorHasAvx2();
    if (wide)
      run8(f, bytes, words, index, out8);
    for (int n : {4, 8}) {
      if (n == 8 && !wide)
        continue;
      const float* o = n == 4 ? out4 : out8;
      for (int i = 0; i < n; ++i) {
        SCOPED_TRACE(testing::Message() << "width " << n << " lane " << i);
        EXPECT_EQ(o[i], float(bytes[i]));
        EXPECT_EQ(o[kMax + i], float(words[i]));
        // `channel(bytes, 2)` takes byte 2 of each four-byte group, so lane i reads `bytes[4 * i +
        // 2]`.
        EXPECT_EQ(o[2 * kMax + i], float(bytes[4 * i + 2]));
        EXPECT_EQ(o[3 * kMax + i], f[index[i]]);
        // `spreadQuads` gives each of four consecutive lanes the same input, so lane i gets `f[i /
        // 4]`.
        EXPECT_EQ(o[4 * kMax + i], f[i / 4]);
        EXPECT_EQ(o[5 * kMax + i], std::sqrt(f[i]));
        EXPECT_EQ(o[6 * kMax + i], f[3 * i]);
        EXPECT_EQ(o[7 * kMax + i], f[3 * i + 1]);
        EXPECT_EQ(o[8 * kMax + i], f[3 * i + 2]);
        EXPECT_EQ(o[9 * kMax + 3 * i], f[3 * i + 2]);
        EXPECT_EQ(o[9 * kMax + 3 * i + 1], f[3 * i]);
        EXPECT_EQ(o[9 * kMax + 3 * i + 2], f[3 * i + 1]);
        // The tolerance is relative, with 1 added so that results near zero (f close to 1) still
        // get an absolute floor of 2e-6.
        EXPECT_NEAR(o[12 * kMax + i], std::log(f[i]), 2e-6f * (1 + std::fabs(std::log(f[i]))));
        const float x = f[8 + i] * 20.0f - 10.0f;
        EXPECT_NEAR(o[13 * kMax + i], std::exp(x), 4e-7f * std::exp(x));
        EXPECT_EQ(o[14 * kMax + i], std::nearbyint(f[i] * 7.0f));
        EXPECT_EQ(o[15 * kMax + i], float(int(f[i] * 255.0f)));
        EXPECT_EQ(o[16 * kMax + i], f[i % 4]);
        EXPECT_EQ(o[17 * kMax + i], f[4 * (index[i / 4] % 8) + i % 4]);
        EXPECT_EQ(o[18 * kMax + i], float(std::min((1 << 20) >> 3, index[3]) * 3));
        EXPECT_EQ(o[19 * kMax + i], float(int8_t(bytes[i])));
      }
      // The widths agree bit for bit where they overlap.
      if (n == 8) {
        // Slots 9 to 11 are skipped because the interleaved store's layout does not line up lane
        // by lane, and slot 11 is written only at width eight.
        for (int k = 0; k < 20; ++k)
          for (int i = 0; i < 4; ++i)
            if (k < 9 || k > 11) {
              EXPECT_EQ(std::memcmp(&out4[k * kMax + i], &out8[k * kMax + i], 4), 0) << k << " " << i;
            }
      }
    }
  }
}

// The logarithm over 16 values at one width.
template <int N>
[[gnu::always_inline]] inline void logAll(const float* in, float* out) {
  // Sixteen values take 16, 4 or 2 loads at widths 1, 4 and 8.
  for (int i = 0; i < 16; i += N)
    fastLog(Lanes<N>::load(in + i)).store(out + i);
}
__attribute__((flatten)) void log1All(const float* in, float* out) {
  logAll<1>(in, out);
}
__attribute__((flatten)) void log4All(const float* in, float* out) {
  logAll<4>(in, out);
}
__attribute__((target("avx2"), flatten)) void log8All(const float* in, float* out) {
  logAll<8>(in, out);
}

// C's values where C defines them (the sign of an infinity included), the
// subnormals as near to C as the normal numbers, the folding point and its
// neighbours too; every width the same bits.
TEST(Lanes, LogarithmHasCsSpecialValuesAtEveryWidth) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  // The first row holds the special inputs of C's logarithm. The rest hold subnormals, the
  // boundary between normal and subnormal numbers, values around the folding point, and the
  // largest float.
  const float in[16] = {0.0f,         -0.0f,      inf,         -inf,        nan,         -1.0f,
                        -1e-40f,      1.0f,       1e-45f,      1e-40f,      1.1754942e-38f, 1.17549435e-38f,
                        0.70710677f,  1.41421354f, 1.41421366f, 3.40282347e38f};
  float out1[16], out4[16], out8[16];
  log1All(in, out1);
  log4All(in, out4);
  const bool wide = processorHasAvx2();
  if (wide)
    log8All(in, out8);
  for (int i = 0; i < 16; ++i) {
    SCOPED_TRACE(testing::Message() << "log(" << in[i] << ")");
    const float want = std::log(in[i]);
    if (std::isnan(want)) {
      EXPECT_TRUE(std::isnan(out1[i]));
    } else if (std::isinf(want) || want == 0.0f) {
      // The comparison is bitwise, so -inf must not come out as +inf, and log(1) must be +0 rather
      // than -0.
      EXPECT_EQ(std::memcmp(&out1[i], &want, 4), 0) << out1[i] << " for " << want;
    } else {
      EXPECT_NEAR(out1[i], want, 2e-6f * std::fabs(want));
    }
    // The four-lane and eight-lane results must match the one-lane result bit for bit, including
    // NaNs.
    EXPECT_EQ(std::memcmp(&out1[i], &out4[i], 4), 0) << "four lanes";
    if (wide) {
      EXPECT_EQ(std::memcmp(&out1[i], &out8[i], 4), 0) << "eight lanes";
    }
  }
}

} // namespace
} // namespace quadrel
