// The component state stream: its exact bytes, a round trip between two
// instances, and damaged streams, which are refused or sanitized and never
// read out of bounds (run under ASan).
#include "host_doubles.h"
#include "test_effect.h"
#include "test_host.h"

#include "quadrel/vst3/state_chunk.h"
#include "quadrel/vst3/vst3client.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>

namespace quadrel::vst3::test {
namespace {

// One initialised instance, with a TestHost that holds its VST3 interfaces and an alias of its
// effect.
struct Fixture {
  explicit Fixture(TestEffectConfig config = {})
      : vst(mallocNew<VST3Client>(createClient<TestEffect>(config))),
        host(static_cast<IAudioProcessor*>(vst)),
        effect(static_cast<TestEffect*>(&vst->client())) {
    EXPECT_EQ(host.component->initialize(nullptr), kResultOk);
  }
  // Reads every parameter's normalized value through the adapter, using the index as the ParamID.
  std::vector<double> values() {
    std::vector<double> v;
    for (int i = 0; i < effect->numParameters(); ++i)
      v.push_back(vst->getParamNormalized(ParamID(i)));
    return v;
  }

  // vst is declared first because members initialise in declaration order and both host and effect
  // are built from it.
  VST3Client* vst;
  // host holds the instance's only reference, so the instance is destroyed along with the Fixture.
  TestHost host;
  TestEffect* effect;
};

// Writes little-endian, so 0x00010002 becomes 02 00 01 00.
void putLE(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    out.push_back(uint8_t(v >> (8 * i)));
}

// The defaults build exactly the stream a new instance writes.
struct StateSpec {
  uint8_t streamVersion = 0;
  uint8_t bypass = 0;
  uint32_t magic = kStateChunkMagic;
  int32_t chunkVersion = 0;
  int32_t preset = 0;
  int32_t count = -100; // -100: as many as values
  std::vector<float> values = {0.5f, 0.0f, 0.25f, 0.0f, 0.0f};
};

// Lays out the stream as the version and bypass bytes, then the 24-byte header, then one float per
// value, for 2 + 24 + 4n bytes.
std::vector<uint8_t> build(const StateSpec& s) {
  std::vector<uint8_t> out = {s.streamVersion, s.bypass};
  // The magic goes most significant byte first, unlike the little-endian fields after it.
  for (int i = 3; i >= 0; --i)
    out.push_back(uint8_t(s.magic >> (8 * i)));
  putLE(out, uint32_t(s.chunkVersion));
  putLE(out, 0);
  putLE(out, 0x00010002);
  putLE(out, uint32_t(s.preset));
  putLE(out, uint32_t(s.count == -100 ? int32_t(s.values.size()) : s.count));
  for (float v : s.values)
    putLE(out, std::bit_cast<uint32_t>(v));
  return out;
}

// Ties both the writer and build to the same literal bytes, so the damaged streams built later
// differ from a valid stream only where a case changes them.
TEST(State, ANewInstanceWritesTheDefaultBytes) {
  Fixture f;
  MemoryStream stream;
  ASSERT_EQ(f.host.component->getState(&stream), kResultOk);
  const std::vector<uint8_t> want = {
      0x00, 0x00,                                     // stream version, bypass
      0x0B, 0x20, 0xBA, 0x92,                         // magic
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, // chunk version, reserved
      0x02, 0x00, 0x01, 0x00,                         // version 1.0.2
      0x00, 0x00, 0x00, 0x00,                         // preset 0
      0x05, 0x00, 0x00, 0x00,                         // 5 values
      0x00, 0x00, 0x00, 0x3F,                         // Gain 0.5
      0x00, 0x00, 0x00, 0x00,                         // Mode 0
      0x00, 0x00, 0x80, 0x3E,                         // Steps 0.25
      0x00, 0x00, 0x00, 0x00,                         // Flip 0
      0x00, 0x00, 0x00, 0x00,                         // Hidden 0
  };
  EXPECT_EQ(stream.data, want);
  EXPECT_EQ(build({}), want);
}

TEST(State, RoundTripsToAnotherInstance) {
  Fixture a({.presets = 4}), b({.presets = 4});
  a.vst->setParamNormalized(VST3Client::kProgramId, 0.6); // preset 2
  a.vst->setParamNormalized(TestEffect::kGain, 0.3);
  a.vst->setParamNormalized(TestEffect::kMode, 1.0);
  a.vst->setParamNormalized(TestEffect::kFlip, 1.0);
  a.vst->setParamNormalized(TestEffect::kHidden, 0.123456789);
  a.vst->setParamNormalized(VST3Client::kBypassId, 1.0);
  MemoryStream stream;
  ASSERT_EQ(a.host.component->getState(&stream), kResultOk);
  // Five parameters give 2 + 24 + 20 = 46 bytes.
  EXPECT_EQ(stream.data.size(), 2u + 24u + 4u * TestEffect::kNumParams);

  // getState left the position at the end, so the stream must be rewound before it can be read.
  stream.pos = 0;
  ASSERT_EQ(b.host.component->setState(&stream), kResultOk);
  EXPECT_TRUE(b.vst->bypassed());
  EXPECT_EQ(b.effect->presetBank().currentPresetIndex(), 2);
  const auto va = a.values(), vb = b.values();
  // The stream carries float32, so a's double values, such as 0.123456789, only survive to float
  // precision.
  for (size_t i = 0; i < va.size(); ++i)
    EXPECT_EQ(float(vb[i]), float(va[i])) << "parameter " << i;

  // The host may hand a stream positioned after its own data.
  MemoryStream prefixed;
  // getState must append after the host's three bytes, and setState must start reading at position
  // 3.
  prefixed.data = {0xAA, 0xBB, 0xCC};
  prefixed.pos = 3;
  ASSERT_EQ(b.host.component->getState(&prefixed), kResultOk);
  prefixed.pos = 3;
  EXPECT_EQ(a.host.component->setState(&prefixed), kResultOk);

  // The controller's own state calls store nothing.
  MemoryStream empty;
  EXPECT_EQ(a.host.controller->getState(&empty), kNotImplemented);
  EXPECT_EQ(a.host.controller->setState(&empty), kNotImplemented);
  EXPECT_EQ(a.host.controller->setComponentState(&stream), kNotImplemented);
  EXPECT_TRUE(empty.data.empty());
}

// The whole written stream stands for the complete state: bypass, preset index and every
// parameter.
std::vector<uint8_t> stateOf(Fixture& f) {
  MemoryStream s;
  EXPECT_EQ(f.host.component->getState(&s), kResultOk);
  return s.data;
}

// A refused state changes nothing at all: not the bypass, not the preset
// index, not one parameter, whatever the stream held before the fault.
TEST(State, RefusesOrSanitizesDamagedStreams) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    tresult result;
    int presetAfter = 0;             // when accepted
    std::vector<double> valuesAfter = {}; // when accepted; empty: unchanged
  };
  // Each start value differs from the first preset's value, so a parameter the stream leaves alone
  // is easy to spot.
  const std::vector<double> start = {0.75, 0.5, 0.5, 1.0, 0.5};
  // Every built case sets the bypass byte, which an accepted case checks through bypassed().
  auto with = [](auto edit) {
    StateSpec s;
    s.bypass = 1;
    edit(s);
    return build(s);
  };
  // The offset 2 + i skips the version and bypass bytes, and the XOR changes one bit of the magic.
  auto withMagicByte = [](int i) {
    auto b = build({.bypass = 1});
    b[size_t(2 + i)] ^= 0x40;
    return b;
  };
  // With three presets, index 3 is out of range and 2 is the last. The expected values show
  // discrete parameters snapping: 0.2 for Mode becomes 0.0, 0.3 for Steps becomes 0.25 and 0.4 for
  // Flip becomes 0.0, while 0.7 and 0.8 beyond the five parameters are skipped. NaN keeps Gain at
  // 0.75, and 1.5, -3 and plus or minus infinity clamp to 1 or 0.
  const Case cases[] = {
      {"stream version 1", with([](StateSpec& s) { s.streamVersion = 1; }), kResultFalse},
      {"bypass byte only", {0x00, 0x01}, kResultFalse},
      {"empty stream", {}, kResultFalse},
      {"magic byte 0", withMagicByte(0), kResultFalse},
      {"magic byte 3", withMagicByte(3), kResultFalse},
      {"chunk version 1", with([](StateSpec& s) { s.chunkVersion = 1; }), kResultFalse},
      {"chunk version -1", with([](StateSpec& s) { s.chunkVersion = -1; }), kResultOk, 0,
       {0.5, 0.0, 0.25, 0.0, 0.0}},
      {"preset index = count", with([](StateSpec& s) { s.preset = 3; }), kResultFalse},
      {"preset index -1", with([](StateSpec& s) { s.preset = -1; }), kResultFalse},
      {"last preset", with([](StateSpec& s) { s.preset = 2; }), kResultOk, 2,
       {0.5, 0.0, 0.25, 0.0, 0.0}},
      {"no values", with([](StateSpec& s) { s.values.clear(); }), kResultOk, 0, {}},
      {"negative count", with([](StateSpec& s) { s.count = -5; }), kResultOk, 0, {}},
      {"more values than parameters",
       with([](StateSpec& s) { s.values = {0.1f, 0.2f, 0.3f, 0.4f, 0.6f, 0.7f, 0.8f}; }), kResultOk,
       0, {0.1f, 0.0, 0.25, 0.0, 0.6f}},
      {"fewer values than parameters", with([](StateSpec& s) { s.values = {0.1f, 1.0f}; }),
       kResultOk, 0, {0.1f, 1.0, 0.5, 1.0, 0.5}},
      {"count above the values present",
       with([](StateSpec& s) { s.count = 5; s.values = {0.1f, 1.0f}; }), kResultFalse},
      {"values beyond the parameters cut short",
       with([](StateSpec& s) { s.count = 7; s.values = {0.1f, 0.2f, 0.3f, 0.4f, 0.6f, 0.7f}; }),
       kResultFalse},
      {"NaN and out-of-range values",
       with([](StateSpec& s) { s.values = {NAN, 1.5f, -3.0f, INFINITY, -INFINITY}; }), kResultOk,
       0, {0.75, 1.0, 0.0, 1.0, 0.0}},
      {"trailing bytes", [] { auto b = build({.bypass = 1}); b.push_back(0xEE); return b; }(),
       kResultOk, 0, {0.5, 0.0, 0.25, 0.0, 0.0}},
  };
  for (const Case& c : cases) {
    Fixture f;
    // The preset is chosen first so that the start values set after it stay in force, and an
    // accepted case must then replace preset index 1 with the stream's own.
    f.vst->setParamNormalized(VST3Client::kProgramId, 0.5); // preset 1 current
    for (size_t i = 0; i < start.size(); ++i)
      f.vst->setParamNormalized(ParamID(i), start[i]);
    const std::vector<uint8_t> before = stateOf(f);
    MemoryStream stream(c.bytes);
    EXPECT_EQ(f.host.component->setState(&stream), c.result) << c.name;
    if (c.result != kResultOk) {
      EXPECT_EQ(stateOf(f), before) << c.name;
      continue;
    }
    EXPECT_TRUE(f.vst->bypassed()) << c.name;
    EXPECT_EQ(f.effect->presetBank().currentPresetIndex(), c.presetAfter) << c.name;
    // An empty valuesAfter means the start values. Float literals keep their float rounding in the
    // double list, and 1e-7 allows for the rest.
    const auto& want = c.valuesAfter.empty() ? start : c.valuesAfter;
    const auto got = f.values();
    for (size_t i = 0; i < want.size(); ++i)
      EXPECT_NEAR(got[i], want[i], 1e-7) << c.name << ", parameter " << i;
  }
}

TEST(State, EveryTruncationIsRefusedAndChangesNothing) {
  // The preset count matches f's, and a normalized program of 1.0 selects the last preset.
  Fixture source({.presets = 4});
  source.vst->setParamNormalized(VST3Client::kProgramId, 1.0);
  source.vst->setParamNormalized(VST3Client::kBypassId, 1.0);
  source.vst->setParamNormalized(TestEffect::kGain, 0.9);
  MemoryStream full;
  ASSERT_EQ(source.host.component->getState(&full), kResultOk);
  Fixture f({.presets = 4});
  const std::vector<uint8_t> before = stateOf(f);
  // Covers every prefix from empty to one byte short. ASSERT stops at the first change, since
  // later prefixes would start from the wrong state.
  for (size_t n = 0; n < full.data.size(); ++n) {
    MemoryStream cut(std::vector<uint8_t>(full.data.begin(), full.data.begin() + long(n)));
    EXPECT_EQ(f.host.component->setState(&cut), kResultFalse) << n << " bytes";
    ASSERT_EQ(stateOf(f), before) << n << " bytes";
  }
  // Rewound because getState left the position at the end.
  full.pos = 0;
  EXPECT_EQ(f.host.component->setState(&full), kResultOk);
  EXPECT_EQ(stateOf(f), full.data);
}

// A stream may deliver fewer bytes per read than asked, down to one.
TEST(State, RestoresThroughShortReads) {
  Fixture source({.presets = 4});
  source.vst->setParamNormalized(VST3Client::kProgramId, 2.0 / 3.0);
  source.vst->setParamNormalized(TestEffect::kGain, 0.3);
  source.vst->setParamNormalized(TestEffect::kHidden, 0.123456789);
  MemoryStream full;
  ASSERT_EQ(source.host.component->getState(&full), kResultOk);
  // 7 and 13 split the 4-byte fields across reads, and 64 is larger than the whole 46-byte stream.
  for (int32 perRead : {1, 2, 7, 13, 64}) {
    Fixture f({.presets = 4});
    MemoryStream trickle(full.data);
    trickle.maxPerRead = perRead;
    EXPECT_EQ(f.host.component->setState(&trickle), kResultOk) << perRead;
    EXPECT_EQ(stateOf(f), full.data) << perRead;
    // Cut short, the same stream is still refused.
    MemoryStream cut(std::vector<uint8_t>(full.data.begin(), full.data.end() - 1));
    cut.maxPerRead = perRead;
    EXPECT_EQ(f.host.component->setState(&cut), kResultFalse) << perRead;
  }
}

TEST(State, StreamFailuresAreReported) {
  Fixture f;
  // getState must report a failure whether the first, second or third write fails.
  for (int okWrites = 0; okWrites < 3; ++okWrites) {
    MemoryStream s;
    s.failWritesAfter = okWrites;
    EXPECT_EQ(f.host.component->getState(&s), kResultFalse) << okWrites;
  }
  MemoryStream unreadable(build({}));
  unreadable.failReads = true;
  EXPECT_EQ(f.host.component->setState(&unreadable), kResultFalse);
  EXPECT_EQ(f.host.component->setState(nullptr), kInvalidArgument);
  EXPECT_EQ(f.host.component->getState(nullptr), kInvalidArgument);
}

TEST(State, RandomBytesNeverCrash) {
  // A small deterministic fuzz over valid-looking prefixes with damage.
  uint32_t seed = 12345;
  // A linear congruential step that wraps modulo 2^32 through uint32 and returns the top 24 bits.
  // The fixed seed makes every run the same.
  auto next = [&] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  const auto valid = build({});
  // One instance serves all rounds, so each accepted stream becomes the starting state for the
  // next round.
  Fixture f;
  for (int round = 0; round < 2000; ++round) {
    std::vector<uint8_t> bytes = valid;
    // Lengths from 0 to the valid size plus 7 cover truncations and trailing bytes.
    bytes.resize(next() % (valid.size() + 8));
    // Up to three random bytes are overwritten, and an empty stream is skipped.
    for (int flips = int(next() % 4); flips > 0 && !bytes.empty(); --flips)
      bytes[next() % bytes.size()] = uint8_t(next());
    MemoryStream s(bytes);
    const tresult r = f.host.component->setState(&s);
    ASSERT_TRUE(r == kResultOk || r == kResultFalse);
    // Whatever was accepted, every parameter must stay within the normalized range 0 to 1.
    for (int i = 0; i < TestEffect::kNumParams; ++i) {
      const double v = f.vst->getParamNormalized(ParamID(i));
      ASSERT_TRUE(v >= 0.0 && v <= 1.0) << v;
    }
  }
}

} // namespace
} // namespace quadrel::vst3::test
