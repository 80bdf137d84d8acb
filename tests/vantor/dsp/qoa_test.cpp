#include "vantor/dsp/qoa.h"

#include "reference_process.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace vantor {
namespace {

using test::runCommand;
using test::sourceDir;
using test::tokenLines;

struct OracleResult {
  std::vector<std::vector<uint64_t>> slices;  // [channel][slice]
  std::vector<std::vector<int>> decoded;      // [channel][sample]
};

// Runs the qoa-format package (npm) on the stream; it is installed into the
// build tree on first use from the committed lock file.
OracleResult runOracle(const std::vector<std::vector<int16_t>>& stream) {
  const char* bin = std::getenv("ZORVANE_BINARY_DIR");
  const std::string dir = std::string(bin ? bin : ".") + "/qoa-oracle";
  const std::string src = sourceDir() + "/tests/vantor/dsp/qoa-oracle";
  runCommand("mkdir -p '" + dir + "' && cp '" + src + "/package.json' '" + src + "/package-lock.json' '" + src +
             "/oracle.mjs' '" + dir + "' && cd '" + dir +
             "' && (test -d node_modules/qoa-format || " ZORVANE_PROGRAM_NPM " ci --no-audit --no-fund --silent >&2)");

  const int32_t channels = int32_t(stream.size()), frames = int32_t(stream[0].size());
  const std::string input = dir + "/input.pcm";
  FILE* f = std::fopen(input.c_str(), "wb");
  EXPECT_NE(f, nullptr);
  std::fwrite(&channels, 4, 1, f);
  std::fwrite(&frames, 4, 1, f);
  for (int i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c)
      std::fwrite(&stream[size_t(c)][size_t(i)], 2, 1, f);
  std::fclose(f);

  OracleResult r;
  r.slices.resize(size_t(channels));
  r.decoded.resize(size_t(channels));
  for (const auto& line : tokenLines(runCommand(ZORVANE_PROGRAM_NODE " '" + dir + "/oracle.mjs' '" + input + "'"))) {
    if (line[0] == "slice") {
      r.slices[std::stoul(line[2])].push_back(std::stoull(line[3], nullptr, 16));
    } else if (line[0] == "decoded") {
      auto& d = r.decoded[std::stoul(line[1])];
      for (size_t i = 3; i < line.size(); ++i)
        d.push_back(std::stoi(line[i]));
    }
  }
  return r;
}

// Two channels of varied material: tones, noise, a chirp, silence, clicks
// and loud passages, so that every scale factor gets picked.
std::vector<std::vector<int16_t>> testSignal(int frames) {
  std::vector<std::vector<int16_t>> out(2, std::vector<int16_t>(size_t(frames)));
  std::mt19937 rng(1234);
  std::normal_distribution<double> noise(0.0, 1.0);
  for (int c = 0; c < 2; ++c) {
    for (int i = 0; i < frames; ++i) {
      const double t = i / 48000.0;
      double v = 0.0;
      switch ((i / 1500 + c) % 6) {
      case 0: v = 0.3 * std::sin(2 * M_PI * 440 * t) + 0.2 * std::sin(2 * M_PI * 3150 * t); break;
      case 1: v = 0.15 * noise(rng); break;
      case 2: v = 0.5 * std::sin(2 * M_PI * (100 + 4000 * t) * t) * std::exp(-(i % 1500) / 600.0); break;
      case 3: v = (i % 300 == 0) ? 0.9 : 0.0; break;
      case 4: v = 0.0; break;
      default: v = 0.8 * std::sin(2 * M_PI * 97 * t) + 0.01 * noise(rng); break;
      }
      out[size_t(c)][size_t(i)] = int16_t(std::lround(std::clamp(v, -1.0, 32767.0 / 32768) * 32768));
    }
  }
  return out;
}

TEST(QOAEncodeDecode, SlicesAndDecodedSamplesMatchAnIndependentCodec) {
  // The codec's first slice codes the 20 zeros the delay starts with, so
  // the reference encodes 20 zeros followed by the signal.
  const int signalFrames = 15000; // 751 slices: past the reference's frames at 256 and 512
  const auto signal = testSignal(signalFrames);
  std::vector<std::vector<int16_t>> stream(2);
  for (int c = 0; c < 2; ++c) {
    stream[size_t(c)].assign(QOAEncodeDecode::delay, 0);
    stream[size_t(c)].insert(stream[size_t(c)].end(), signal[size_t(c)].begin(), signal[size_t(c)].end());
  }
  const OracleResult oracle = runOracle(stream);
  const size_t numSlices = stream[0].size() / 20;
  ASSERT_EQ(oracle.slices[0].size(), numSlices);
  ASSERT_EQ(oracle.decoded[1].size(), stream[0].size());

  // Slice by slice through the slice codec.
  for (int c = 0; c < 2; ++c) {
    qoa::LMS lms;
    int scalesUsed = 0;
    for (size_t s = 0; s < numSlices; ++s) {
      const uint64_t word = qoa::encodeSlice(lms, &stream[size_t(c)][s * 20], 20);
      ASSERT_EQ(word, oracle.slices[size_t(c)][s]) << "channel " << c << " slice " << s;
      // Neither where the search starts nor the side-by-side form (AVX2)
      // changes the choice.
      for (int first : {1, int(word >> 60), int(s * 7 + 3) & 15})
        ASSERT_EQ(qoa::encodeSlice(lms, &stream[size_t(c)][s * 20], 20, first, false), word) << "start " << first;
      scalesUsed |= 1 << (word >> 60);
      int16_t y[20];
      qoa::decodeSlice(lms, word, 20, y);
      for (int j = 0; j < 20; ++j)
        ASSERT_EQ(y[j], oracle.decoded[size_t(c)][s * 20 + size_t(j)]) << "channel " << c << " slice " << s;
    }
    EXPECT_GE(__builtin_popcount(unsigned(scalesUsed)), 12);
  }

  // Through the effect, in blocks of assorted sizes: the output is exactly
  // 0.8 x decoded + 0.2 x delayed input, slices straddling the blocks.
  QOAEncodeDecode codec;
  codec.initialize(2, 128);
  const int total = signalFrames + 20;
  std::vector<float> in[2], out[2];
  for (int c = 0; c < 2; ++c) {
    in[c].assign(size_t(total), 0.0f);
    for (int i = 0; i < signalFrames; ++i)
      in[c][size_t(i)] = float(signal[size_t(c)][size_t(i)]) / 32768.0f;
    out[c] = in[c];
  }
  const int blocks[] = {1, 7, 20, 128, 33, 19, 21, 64, 128, 5};
  for (int pos = 0, b = 0; pos < total; ++b) {
    const int n = std::min(blocks[b % 10], total - pos);
    float* ptrs[2] = {out[0].data() + pos, out[1].data() + pos};
    codec.nextBuffer(ptrs, n, 20, true);
    pos += n;
  }
  for (int c = 0; c < 2; ++c) {
    for (int i = 0; i < total; ++i) {
      const float decodedSample = float(oracle.decoded[size_t(c)][size_t(i)]) * (1.0f / 32768.0f);
      const float delayedInput = float(stream[size_t(c)][size_t(i)]) / 32768.0f;
      ASSERT_EQ(out[c][size_t(i)], 0.8f * decodedSample + 0.2f * delayedInput) << "channel " << c << " frame " << i;
    }
  }
  EXPECT_EQ(codec.sliceCounter(), uint8_t((total + 19) / 20 % 256));
}

// Predictor states around the limit of the side-by-side form, loud and
// quiet material and every slice length: it agrees with the search or
// leaves the slice to it.
TEST(QOAEncodeDecode, SideBySideCandidatesMatchTheSearch) {
  std::mt19937 rng(99);
  std::uniform_int_distribution<int> weight(-40000, 40000), sample(-32768, 32767), quiet(-300, 300);
  for (int trial = 0; trial < 20000; ++trial) {
    qoa::LMS lms;
    for (int j = 0; j < 4; ++j) {
      lms.weights[j] = trial % 3 == 0 ? weight(rng) : weight(rng) / 4;
      lms.history[j] = sample(rng);
    }
    int16_t x[20];
    for (int16_t& v : x)
      v = int16_t(trial % 2 ? sample(rng) : quiet(rng));
    const int n = 1 + trial % 20;
    const uint64_t word = qoa::encodeSlice(lms, x, n, trial & 15, false);
    ASSERT_EQ(qoa::encodeSlice(lms, x, n, 0, true), word) << trial;
    // Encoding and decoding in one leaves what the decoder leaves.
    qoa::LMS decoder = lms, both = lms;
    int16_t y[20], z[20];
    qoa::decodeSlice(decoder, word, n, y);
    ASSERT_EQ(qoa::encodeDecodeSlice(both, x, n, 0, z), word) << trial;
    ASSERT_EQ(std::memcmp(y, z, sizeof(int16_t) * size_t(n)), 0) << trial;
    ASSERT_EQ(std::memcmp(&decoder, &both, sizeof decoder), 0) << trial;
  }
}

TEST(QOAEncodeDecode, OffIsAnExactDelayOfTwentyAcrossBlocks) {
  QOAEncodeDecode codec;
  codec.initialize(2, 128);
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  const int total = 3000;
  std::vector<float> in[2], out[2];
  for (int c = 0; c < 2; ++c) {
    for (int i = 0; i < total; ++i)
      in[c].push_back(dist(rng));
    out[c] = in[c];
  }
  const int blocks[] = {1, 7, 20, 128, 1, 1, 128, 7, 20, 13};
  for (int pos = 0, b = 0; pos < total; ++b) {
    const int n = std::min(blocks[b % 10], total - pos);
    float* ptrs[2] = {out[0].data() + pos, out[1].data() + pos};
    codec.nextBuffer(ptrs, n, 20, false);
    pos += n;
  }
  for (int c = 0; c < 2; ++c)
    for (int i = 0; i < total; ++i)
      ASSERT_EQ(out[c][size_t(i)], i < 20 ? 0.0f : in[c][size_t(i - 20)]) << c << ":" << i;
}

TEST(QOAEncodeDecode, OversizedWeightsAreDroppedOnEvery256thSlice) {
  // 4 x 30000^2 is past the limit, and wraps negative in 32 bits.
  QOAEncodeDecode codec;
  codec.initialize(1, 20);
  for (int32_t& w : codec.lms(0).weights)
    w = 30000;
  std::vector<float> block(20, 0.0f);
  float* ptr = block.data();
  auto largest = [&] {
    int32_t m = 0;
    for (int32_t w : codec.lms(0).weights)
      m = std::max(m, std::abs(w));
    return m;
  };
  for (int slice = 1; slice <= 512; ++slice) {
    codec.nextBuffer(&ptr, 20, 20, true); // one slice per call
    if (slice < 256) {
      ASSERT_GT(largest(), 20000) << "slice " << slice;
    } else if (slice == 256) {
      ASSERT_LT(largest(), 100);
    } else if (slice == 500) {
      for (int32_t& w : codec.lms(0).weights)
        w = -30000;
    } else if (slice > 500 && slice < 512) {
      ASSERT_GT(largest(), 20000) << "slice " << slice;
    }
  }
  EXPECT_LT(largest(), 100);
}

TEST(QOAEncodeDecode, UnsafeSamplesAreClampedBeforeConversion) {
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    float x;
    int16_t expected;
  } cases[] = {{1.0f, 32767},  {-1.0f, -32768}, {0.5f, 16384},   {-0.999f, -32735}, {1e30f, 32767},
               {-inf, -32768}, {inf, 32767},    {std::nanf(""), 0}, {-1e-9f, 0}};
  for (const auto& c : cases)
    EXPECT_EQ(qoa::sampleFromFloat(c.x), c.expected) << c.x;

  // Silence still decodes to small non-zero steps; NaN and huge input give
  // a finite, bounded round trip.
  QOAEncodeDecode codec;
  codec.initialize(1, 64);
  std::vector<float> block(64, 0.0f);
  float* ptr = block.data();
  codec.nextBuffer(&ptr, 64, 20, true);
  bool anyNonZero = false;
  for (int i = 20; i < 64; ++i) {
    anyNonZero |= block[size_t(i)] != 0.0f;
    EXPECT_LT(std::fabs(block[size_t(i)]), 1e-3f);
  }
  EXPECT_TRUE(anyNonZero);
  for (int round = 0; round < 20; ++round) {
    for (int i = 0; i < 64; ++i)
      block[size_t(i)] = (i % 3 == 0) ? std::nanf("") : (i % 3 == 1 ? 1e30f : -inf);
    codec.nextBuffer(&ptr, 64, 20, true);
    for (int j = 0; j < 20; ++j)
      ASSERT_TRUE(std::isfinite(codec.decoded(0)[j]) && std::fabs(codec.decoded(0)[j]) <= 1.0f);
  }
}

} // namespace
} // namespace vantor
