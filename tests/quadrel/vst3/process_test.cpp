// The process call: sub-blocks, automation interpolated across them,
// transport, bypass, program changes, MIDI both ways, resets, missing
// buffers, and hosts that break the announced limits.
#include "support/counting_listener.h"
#include "support/heap_counter.h"
#include "host_doubles.h"
#include "test_effect.h"
#include "test_host.h"

#include "quadrel/vst3/vst3client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include <cmath>

namespace quadrel::vst3::test {
namespace {

// Wraps a new TestEffect in a VST3Client and builds a TestHost that drives it through
// IAudioProcessor. Members are built in declaration order, so vst exists before host and effect
// are made from it.
struct Fixture {
  explicit Fixture(TestEffectConfig config = {})
      : vst(mallocNew<VST3Client>(createClient<TestEffect>(config))),
        host(static_cast<IAudioProcessor*>(vst)),
        effect(static_cast<TestEffect*>(&vst->client())) {}

  VST3Client* vst;
  TestHost host;
  // The TestEffect held inside vst, whose call log and reset records the tests read; valid as long
  // as vst lives.
  TestEffect* effect;
};

// The plain gain (0 .. 2) that a normalized value gives after its trip
// through the client's float entry.
double gainOf(double normalized) {
  // Narrowing to float matches what the client stores, so expected gains carry the same rounding.
  // For example, 0.1 becomes about 0.1000000015, giving a gain of about 0.200000003.
  return 2.0 * double(float(normalized));
}

TEST(Process, CutsABlockIntoChunksAndAdvancesTheTransport) {
  Fixture f;
  // With the default client chunk of 128, 300 frames split into sub-blocks of 128, 128 and 44.
  f.host.start(48000, 1024);
  ProcessContext ctx{};
  ctx.state = ProcessContext::kPlaying | ProcessContext::kTempoValid;
  ctx.tempo = 133.0;
  ctx.projectTimeSamples = 5000;
  const auto out = f.host.process(TestHost::ramp(300), nullptr, &ctx);

  ASSERT_EQ(f.effect->callCount, 3);
  const int frames[] = {128, 128, 44};
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(f.effect->calls[k].frames, frames[k]);
    // Each sub-block's position is the context position plus the frames already done: 5000, 5128,
    // 5256.
    EXPECT_EQ(f.effect->calls[k].timeInSamples, 5000 + 128 * k);
    EXPECT_EQ(f.effect->calls[k].tempo, 133.0);
    EXPECT_TRUE(f.effect->calls[k].playing);
  }
  for (int i = 0; i < 300; ++i) { // gain 1 by default
    // The ramp feeds i+1 on the left and its negation on the right, so gain 1 returns them
    // unchanged.
    ASSERT_EQ(out.left[size_t(i)], float(i + 1));
    ASSERT_EQ(out.right[size_t(i)], -float(i + 1));
  }

  // Without a tempo the last one stays; the position follows the context.
  ctx.state = 0;
  ctx.tempo = 60.0;
  ctx.projectTimeSamples = 9000;
  f.host.process(TestHost::ramp(10), nullptr, &ctx);
  EXPECT_EQ(f.effect->calls[3].tempo, 133.0);
  EXPECT_EQ(f.effect->calls[3].timeInSamples, 9000);
  EXPECT_FALSE(f.effect->calls[3].playing);
  // Without a context the position runs on from the previous block.
  f.host.process(TestHost::ramp(10));
  // The previous block started at 9000 with 10 frames, so this one starts at 9010.
  EXPECT_EQ(f.effect->calls[4].timeInSamples, 9010);

  // At the last 64-bit position the transport stays there, block after
  // block, instead of overflowing.
  ctx.projectTimeSamples = INT64_MAX;
  f.host.process(TestHost::ramp(300), nullptr, &ctx);
  f.host.process(TestHost::ramp(10));
  // The 300-frame block makes calls 5 to 7 and the 10-frame block makes call 8; all of them stay
  // at INT64_MAX.
  ASSERT_EQ(f.effect->callCount, 9);
  for (int k = 5; k < 9; ++k)
    EXPECT_EQ(f.effect->calls[k].timeInSamples, INT64_MAX) << k;
}

// Hosts announce blocks of any length: a client that takes unbounded
// chunks, or larger ones, is handed at most kMaxChunk frames a call.
TEST(Process, ChunksAreBoundedInThisFormat) {
  // Each case pairs the chunk the effect asks for with the first three sub-block lengths for a
  // 1200-frame block announced at 2048. Chunks of 0 and 1000 both end up at 512, giving 512, 512
  // and 176; a chunk of 300 is kept.
  const struct {
    int chunk;
    int frames[3];
  } cases[] = {{0, {512, 512, 176}}, {1000, {512, 512, 176}}, {300, {300, 300, 300}}};
  for (const auto& c : cases) {
    TestEffectConfig config;
    config.chunk = c.chunk;
    Fixture f(config);
    // A chunk of 0 falls back to 512 before the cap is applied.
    EXPECT_EQ(f.effect->maxFramesPerChunk(), std::min(c.chunk > 0 ? c.chunk : 512, VST3Client::kMaxChunk));
    f.host.start(48000, 2048);
    f.host.process(TestHost::ramp(1200));
    ASSERT_GE(f.effect->callCount, 3) << c.chunk;
    for (int k = 0; k < 3; ++k)
      EXPECT_EQ(f.effect->calls[k].frames, c.frames[k]) << c.chunk << " call " << k;
  }
}

TEST(Process, InterpolatesAutomationAcrossSubBlocks) {
  struct Case {
    const char* name;
    double start;
    std::vector<std::pair<int32, double>> points;
    int frames;
    std::vector<double> applied; // normalized value before each sub-block, then after the block
  };
  // A sub-block starting at frame t takes start + (point - start)·(t+1)/(offset+1), a line from
  // the old value at frame -1 to the next point. For (200, 1.0) from 0 this gives 1/201 at frame 0
  // and 129/201 at frame 128; once past all points, the last point holds. An empty block makes no
  // call but still moves the value to its frame-0 position on the line, 0.25 + 0.5/11.
  const Case cases[] = {
      {"one point inside the block", 0.0, {{200, 1.0}}, 256, {1.0 / 201, 129.0 / 201, 1.0}},
      {"a point at the first frame", 0.5, {{0, 0.3}}, 256, {0.3, 0.3, 0.3}},
      {"two points at one offset", 0.0, {{64, 0.2}, {64, 0.8}}, 256, {0.2 / 65, 0.8, 0.8}},
      {"a ramp over the block", 0.0, {{0, 0.0}, {299, 1.0}}, 300,
       {0.0, 128.0 / 299, 256.0 / 299, 1.0}},
      {"points past the block's end", 0.5, {{1000, 1.0}}, 130,
       {0.5 + 0.5 * 1 / 1001, 0.5 + 0.5 * 129 / 1001, 0.5 + 0.5 * 257 / 1001}},
      {"an empty block", 0.25, {{10, 0.75}}, 0, {0.25 + 0.5 / 11}},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.host.start(48000, 1024);
    f.vst->setParamNormalized(TestEffect::kGain, c.start);
    ParamChanges changes;
    changes.add(TestEffect::kGain, c.points);
    f.host.process(TestHost::ramp(c.frames), &changes);

    // applied has one entry per sub-block plus the final value, so its size minus one is the
    // expected call count.
    const int subBlocks = int(c.applied.size()) - 1;
    ASSERT_EQ(f.effect->callCount, subBlocks) << c.name;
    for (int k = 0; k < subBlocks; ++k)
      EXPECT_NEAR(f.effect->calls[k].gain, gainOf(c.applied[size_t(k)]), 1e-6) << c.name << " sub-block " << k;
    EXPECT_NEAR(f.vst->getParamNormalized(TestEffect::kGain), c.applied.back(), 1e-6) << c.name;
  }
}

TEST(Process, AutomationSkipsFailedPointsAndIgnoresNaN) {
  Fixture f;
  f.host.start(48000, 1024);
  f.vst->setParamNormalized(TestEffect::kGain, 0.5);
  ParamChanges changes;
  changes.add(TestEffect::kGain, {{0, 0.9}, {128, 0.1}});
  // With point 0 failing, sub-block 0 sits one frame of 129 along the line from 0.5 to 0.1: 0.5 +
  // (0.1 - 0.5)/129.
  changes.queues[0].failingPoint = 0; // only (128, 0.1) is read
  // A NaN point leaves the flip at 0, and a queue for an unknown id is ignored without failing the
  // block.
  changes.add(TestEffect::kFlip, {{0, NAN}});
  changes.add(12345, {{0, 1.0}}); // no such parameter
  f.host.process(TestHost::ramp(256), &changes);
  EXPECT_NEAR(f.effect->calls[0].gain, gainOf(0.5 + (0.1 - 0.5) / 129), 1e-6);
  EXPECT_NEAR(f.effect->calls[1].gain, gainOf(0.1), 1e-6);
  EXPECT_EQ(f.vst->getParamNormalized(TestEffect::kFlip), 0.0);

  ParamChanges outOfRange;
  outOfRange.add(TestEffect::kGain, {{0, 7.0}});
  f.host.process(TestHost::ramp(16), &outOfRange);
  // A point above the normalized range is clamped to 1.
  EXPECT_EQ(f.vst->getParamNormalized(TestEffect::kGain), 1.0);
}

TEST(Process, BypassCopiesInputAndLeavesTheEffectAlone) {
  Fixture f;
  f.host.start(48000, 1024);
  f.vst->setParamNormalized(TestEffect::kGain, 0.25); // gain 0.5 when not bypassed
  ParamChanges changes;
  changes.add(VST3Client::kBypassId, {{0, 1.0}});
  const auto in = TestHost::ramp(300);
  auto out = f.host.process(in, &changes);
  // With bypass on at frame 0, no sub-block reaches the effect and the host output is a copy of
  // the input.
  EXPECT_EQ(f.effect->callCount, 0);
  EXPECT_EQ(out.left, in.left);
  EXPECT_EQ(out.right, in.right);
  EXPECT_TRUE(f.vst->bypassed());

  // Bypass from the controller takes effect at the next sub-block.
  f.vst->setParamNormalized(VST3Client::kBypassId, 0.0);
  out = f.host.process(in);
  EXPECT_EQ(f.effect->callCount, 3);
  // With bypass off, 300 frames in 128-frame chunks make three calls; ramp sample 9 is 10, halved
  // by gain 0.5.
  EXPECT_EQ(out.left[9], 5.0f);
}

TEST(Process, ProgramAutomationSelectsPresets) {
  struct Case {
    double value;
    int preset;
  };
  // With four presets the expected indices match floor(value × 4) capped at 3: 0.5 and 0.74 give
  // 2, 0.75 and 1.0 give 3, and 0.05 gives 0.
  const Case cases[] = {{0.5, 2}, {1.0, 3}, {0.05, 0}, {0.74, 2}, {0.75, 3}};
  Fixture f({.presets = 4});
  f.host.start(48000, 1024);
  for (const Case& c : cases) {
    ParamChanges changes;
    changes.add(VST3Client::kProgramId, {{0, c.value}});
    f.host.process(TestHost::ramp(8), &changes);
    EXPECT_EQ(f.effect->presetBank().currentPresetIndex(), c.preset) << c.value;
  }
  // Preset 3 ("Flipped") is in force: gain 1, flipped.
  const auto out = f.host.process(TestHost::ramp(8));
  // The ramp's first sample is 1, so flipped at gain 1 it becomes -1.
  EXPECT_EQ(out.left[0], -1.0f);
}

// Program change and bypass are switches: each sub-block takes the last
// point at or before its start, never a value on the way.
TEST(Process, ProgramAndBypassStepAtTheirPoints) {
  Fixture f({.presets = 4});
  f.host.start(48000, 1024);
  ParamChanges program;
  program.add(VST3Client::kProgramId, {{512, 0.6}}); // preset 2, "Quiet": gain 0.5
  f.host.process(TestHost::ramp(1024), &program);
  // 1024 frames at the 128-frame chunk make eight sub-blocks. The point at 512 starts sub-block 4,
  // so sub-blocks 0 to 3 keep gain 1 and 4 to 7 get the preset's 0.5.
  ASSERT_EQ(f.effect->callCount, 8);
  for (int k = 0; k < 8; ++k)
    EXPECT_EQ(f.effect->calls[k].gain, k < 4 ? 1.0 : 0.5) << "sub-block " << k;
  EXPECT_EQ(f.effect->presetBank().currentPresetIndex(), 2);

  // The program in force, repeated by the host, selects nothing again: the
  // parameters (and the editor listening to them) see no change.
  f.vst->setParamNormalized(TestEffect::kGain, 0.9);
  // Counts change notifications on the gain parameter while the repeated program value is
  // processed.
  quadrel::test::CountingListener listener;
  f.effect->param(TestEffect::kGain)->addListener(&listener);
  ParamChanges again;
  again.add(VST3Client::kProgramId, {{0, 0.6}});
  f.host.process(TestHost::ramp(256), &again);
  f.effect->param(TestEffect::kGain)->removeListener(&listener);
  EXPECT_EQ(listener.changes, 0);
  EXPECT_NEAR(f.vst->getParamNormalized(TestEffect::kGain), 0.9, 1e-6);

  ParamChanges bypass;
  bypass.add(VST3Client::kBypassId, {{0, 0.0}, {512, 1.0}});
  const int before = f.effect->callCount;
  const auto in = TestHost::ramp(1024);
  const auto out = f.host.process(in, &bypass);
  // The 0.0 at frame 0 keeps processing until the 1.0 at 512. Sample 511 therefore carries the
  // gain set above, while sample 512 is a plain copy.
  EXPECT_EQ(f.effect->callCount - before, 4) << "processed up to frame 512, bypassed after";
  EXPECT_EQ(out.left[511], in.left[511] * float(gainOf(0.9)));
  EXPECT_EQ(out.left[512], in.left[512]);
  EXPECT_TRUE(f.vst->bypassed());
}

TEST(Process, MissingHostBuffersReadAsSilenceAndAreDiscarded) {
  Fixture f;
  f.host.start(48000, 512);
  // Outputs start at 7, so a channel the client never writes shows up as a failure.
  std::vector<float> inL(300, 1.0f), outL(300, 7.0f), outR(300, 7.0f), outExtra(300, 7.0f);
  // Only the left input is given. The left output is null and must be computed into scratch, and a
  // third output lies beyond the stereo layout.
  float* inPtrs[2] = {inL.data(), nullptr};
  float* outPtrs[3] = {nullptr, outR.data(), outExtra.data()};
  AudioBusBuffers inBus{2, 0, {inPtrs}};
  AudioBusBuffers outBus{3, 0, {outPtrs}};
  ProcessData d{};
  d.numSamples = 300;
  d.numInputs = 1;
  d.numOutputs = 1;
  d.inputs = &inBus;
  d.outputs = &outBus;
  ASSERT_EQ(f.host.processor->process(d), kResultOk);
  for (int i = 0; i < 300; ++i) {
    // The right output is the right input times the gain, and that input is missing, so it reads
    // as silence.
    ASSERT_EQ(outR[size_t(i)], 0.0f) << "right input was missing";
    ASSERT_EQ(outExtra[size_t(i)], 0.0f) << "a channel beyond the layout is silenced";
  }
  // The effect is reset with its own two outputs, not the host's three.
  EXPECT_EQ(f.effect->lastResetOutputs, 2);
}

// Whatever the buses carry, the client sees its stereo layout: missing
// inputs read as silence, missing outputs are computed into scratch, extra
// host outputs are silenced.
TEST(Process, HostChannelCountsOutsideTheLayoutAreSafe) {
  struct Case {
    int inputs, outputs; // host channels on bus 0; 0 means no bus at all
  };
  // Covers missing input or output buses, mono on either side, no buses at all, and three channels
  // against a two-channel layout.
  for (const Case c : {Case{2, 0}, Case{0, 2}, Case{2, 1}, Case{1, 2}, Case{0, 0}, Case{3, 3}}) {
    SCOPED_TRACE(testing::Message() << c.inputs << " in, " << c.outputs << " out");
    Fixture f;
    f.host.start(48000, 512);
    f.vst->setParamNormalized(TestEffect::kGain, 0.25); // gain 0.5
    const int frames = 300;
    std::vector<std::vector<float>> in(size_t(c.inputs)), out(size_t(c.outputs));
    std::vector<float*> inPtrs, outPtrs;
    for (int ch = 0; ch < c.inputs; ++ch) {
      in[size_t(ch)].assign(frames, float(ch + 1));
      inPtrs.push_back(in[size_t(ch)].data());
    }
    for (int ch = 0; ch < c.outputs; ++ch) {
      out[size_t(ch)].assign(frames, 7.0f);
      outPtrs.push_back(out[size_t(ch)].data());
    }
    AudioBusBuffers inBus{c.inputs, 0, {inPtrs.data()}};
    AudioBusBuffers outBus{c.outputs, 0, {outPtrs.data()}};
    ProcessData d{};
    d.numSamples = frames;
    d.numInputs = c.inputs > 0 ? 1 : 0;
    d.numOutputs = c.outputs > 0 ? 1 : 0;
    d.inputs = c.inputs > 0 ? &inBus : nullptr;
    d.outputs = c.outputs > 0 ? &outBus : nullptr;
    for (int pass = 0; pass < 2; ++pass) { // processed, then bypassed
      ASSERT_EQ(f.host.processor->process(d), kResultOk);
      const float gain = pass == 0 ? 0.5f : 1.0f;
      for (int ch = 0; ch < c.outputs; ++ch) {
        // Only output channels 0 and 1 with a matching host input carry signal, input channel ch
        // holding ch+1. In pass 1, bypass copies that input at gain 1; every other channel must be
        // zero in both passes.
        const float want = ch < 2 && ch < c.inputs ? float(ch + 1) * gain : 0.0f;
        for (float v : out[size_t(ch)])
          ASSERT_EQ(v, want) << "output " << ch << " pass " << pass;
      }
      // Bypass set from the controller side applies from the next process call, so pass 1 runs
      // bypassed.
      f.vst->setParamNormalized(VST3Client::kBypassId, 1.0);
    }
    // Neither bypass nor the odd layouts cause a second reset, and the reset always announces the
    // stereo layout.
    EXPECT_EQ(f.effect->resets, 1);
    EXPECT_EQ(f.effect->lastResetInputs, 2);
    EXPECT_EQ(f.effect->lastResetOutputs, 2);
  }
}

TEST(Process, AFlushWithoutFramesAppliesAutomationAndDefersTheReset) {
  Fixture f;
  f.host.start(48000, 256);
  ParamChanges changes;
  changes.add(TestEffect::kGain, {{0, 0.25}});
  ProcessData flush{};
  flush.inputParameterChanges = &changes; // no frames, no buses
  ASSERT_EQ(f.host.processor->process(flush), kResultOk);
  // The flush applies the gain point at once but leaves the pending reset for the first block that
  // has frames.
  EXPECT_EQ(f.vst->getParamNormalized(TestEffect::kGain), 0.25);
  EXPECT_EQ(f.effect->resets, 0);
  const auto out = f.host.process(TestHost::ramp(16));
  EXPECT_EQ(f.effect->resets, 1);
  EXPECT_EQ(f.effect->lastResetInputs, 2);
  // Ramp sample 3 is 4, halved by gain 0.5.
  EXPECT_EQ(out.left[3], 2.0f); // gain 0.5
  // A second flush after the reset has happened changes nothing, so the count stays at one.
  ASSERT_EQ(f.host.processor->process(flush), kResultOk);
  f.host.process(TestHost::ramp(16));
  EXPECT_EQ(f.effect->resets, 1) << "flushes between blocks cost no reset";
}

TEST(Process, ResetsOnlyWhenSomethingChanged) {
  Fixture f;
  f.host.start(44100, 256);
  f.host.process(TestHost::ramp(16));
  EXPECT_EQ(f.effect->resets, 1);
  EXPECT_EQ(f.effect->lastResetRate, 44100.0);
  // The reset's maxFrames is the smaller of the client chunk, 128, and the announced block: 256
  // here, 64 below.
  EXPECT_EQ(f.effect->lastResetMaxFrames, 128) << "the client's chunk bounds its buffers";
  // Setting up again with the same rate and block size leaves the reset count unchanged.
  f.host.setup(44100, 256);
  f.host.process(TestHost::ramp(16));
  EXPECT_EQ(f.effect->resets, 1);
  // A new rate forces a reset, and so does a smaller announced block, which lowers maxFrames to
  // 64.
  f.host.setup(48000, 256);
  f.host.process(TestHost::ramp(16));
  EXPECT_EQ(f.effect->resets, 2);
  EXPECT_EQ(f.effect->lastResetRate, 48000.0);
  f.host.setup(48000, 64);
  f.host.process(TestHost::ramp(16));
  EXPECT_EQ(f.effect->resets, 3);
  EXPECT_EQ(f.effect->lastResetMaxFrames, 64);
}

TEST(Process, ABlockLongerThanAnnouncedIsCutNotOverrun) {
  Fixture f;
  f.host.start(48000, 64);
  const auto in = TestHost::ramp(1000);
  const auto out = f.host.process(in);
  EXPECT_EQ(f.effect->maxFramesSeen, 64);
  // The announced 64 caps every sub-block, so 1000 frames split as 15 × 64 + 40. The default gain
  // of 1 makes the output equal the input.
  EXPECT_EQ(f.effect->callCount, 16); // 15 x 64 + 40
  EXPECT_EQ(out.left, in.left);
  EXPECT_EQ(out.right, in.right);
}

TEST(Process, ProcessingBeforeSetupIsRefusedWithSilence) {
  Fixture f;
  // initialize without setupProcessing leaves the processor with no rate or block size.
  ASSERT_EQ(f.host.component->initialize(nullptr), kResultOk);
  tresult r = kResultOk;
  const auto out = f.host.process(TestHost::ramp(100), nullptr, nullptr, nullptr, nullptr, &r);
  // The refused call writes zeros to the outputs and neither resets nor calls the effect.
  EXPECT_EQ(r, kNotInitialized);
  EXPECT_EQ(f.effect->resets, 0);
  EXPECT_EQ(f.effect->callCount, 0);
  for (float v : out.left)
    ASSERT_EQ(v, 0.0f);
  // Once set up, the pending reset still happens.
  f.host.setup(48000, 256);
  f.host.process(TestHost::ramp(100));
  EXPECT_EQ(f.effect->resets, 1);
}

TEST(Process, TranslatesMidiBothWays) {
  Fixture f({.receivesMIDI = true, .sendsMIDI = true});
  f.host.start(48000, 1024);
  EventList in, out;
  Event e{};
  e.type = Event::kNoteOnEvent;
  e.sampleOffset = 17;
  // Channel 2, pitch 60, velocity 1.0; the next two copies change only the offset and the
  // velocity.
  e.noteOn = {2, 60, 0.0f, 1.0f, 0, -1};
  in.events.push_back(e);
  e.sampleOffset = 20;
  e.noteOn.velocity = 0.5f;
  in.events.push_back(e);
  e.sampleOffset = 21;
  e.noteOn.velocity = NAN; // a broken host: velocity 0
  in.events.push_back(e);
  e = Event{};
  e.type = Event::kNoteOffEvent;
  e.sampleOffset = 130;
  e.noteOff = {3, 61, 0.7f, -1, 0.0f};
  in.events.push_back(e);
  e = Event{};
  e.type = Event::kLegacyMIDICCOutEvent;
  e.sampleOffset = 5;
  e.midiCCOut = {129, 4, 0x11, 0x22}; // pitch bend
  in.events.push_back(e);
  e.midiCCOut = {7, 4, 99, 0};
  in.events.push_back(e);
  e.midiCCOut = {128, 4, 1, 0}; // channel pressure: not carried
  in.events.push_back(e);
  e.type = Event::kPolyPressureEvent; // not carried
  in.events.push_back(e);

  // 300 frames in 128-frame chunks cover frames 0 to 127, 128 to 255 and 256 to 299.
  f.host.process(TestHost::ramp(300), nullptr, nullptr, &in, &out);

  struct Want {
    int32_t offset;
    uint8_t status, d1, d2;
  };
  // In queue order, offsets from each chunk's start.
  const Want want[] = {{5, 0xE4, 0x11, 0x22}, {5, 0xB4, 7, 99},  {17, 0x92, 60, 127},
                       {20, 0x92, 60, 64},    {21, 0x92, 60, 0}, {2, 0x83, 61, 0}};
  // Velocity 1.0 maps to 127, 0.5 to 64 and NaN to 0, and the note-off goes out with 0. Status
  // 0x92 is note-on on channel 2, 0xB4 a controller and 0xE4 pitch bend on channel 4, and 0x83
  // note-off on channel 3. The note-off at frame 130 falls in the second chunk, at offset 2, and
  // the two pressure events add nothing, leaving six.
  ASSERT_EQ(f.effect->midiInCount, 6);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(f.effect->midiIn[i].offset, want[i].offset) << i;
    EXPECT_EQ(f.effect->midiIn[i].status, want[i].status) << i;
    EXPECT_EQ(f.effect->midiIn[i].data1, want[i].d1) << i;
    EXPECT_EQ(f.effect->midiIn[i].data2, want[i].d2) << i;
  }

  // The effect sends CC 7 = 100 on channel 1 at frame 10 of every chunk.
  ASSERT_EQ(out.events.size(), 3u);
  // The chunk starts 0, 128 and 256, plus 10, give the block offsets of the three outgoing
  // controllers.
  const int offsets[] = {10, 138, 266};
  for (int i = 0; i < 3; ++i) {
    const Event& o = out.events[size_t(i)];
    EXPECT_EQ(o.type, Event::kLegacyMIDICCOutEvent);
    EXPECT_EQ(o.sampleOffset, offsets[i]);
    EXPECT_EQ(o.busIndex, 0);
    EXPECT_EQ(o.midiCCOut.channel, 1);
    EXPECT_EQ(o.midiCCOut.controlNumber, 7);
    EXPECT_EQ(o.midiCCOut.value, 100);
  }
}

TEST(Process, SteadyStateAllocatesNothing) {
  ZORVANE_REQUIRE_HEAP_COUNTER();
  Fixture f;
  f.host.start(48000, 512);
  std::vector<float> inL(512, 0.5f), inR(512, 0.5f), outL(512), outR(512);
  float* inPtrs[2] = {inL.data(), inR.data()};
  float* outPtrs[2] = {outL.data(), outR.data()};
  AudioBusBuffers inBus{2, 0, {inPtrs}};
  AudioBusBuffers outBus{2, 0, {outPtrs}};
  ParamChanges changes;
  changes.add(TestEffect::kGain, {{0, 0.1}, {300, 0.9}});
  changes.add(VST3Client::kBypassId, {{0, 0.0}});
  ProcessContext ctx{};
  ProcessData d{};
  d.numSamples = 512;
  d.numInputs = 1;
  d.numOutputs = 1;
  d.inputs = &inBus;
  d.outputs = &outBus;
  d.inputParameterChanges = &changes;
  d.processContext = &ctx;
  // The first call performs the reset and sizes its buffers for this block and these changes.
  ASSERT_EQ(f.host.processor->process(d), kResultOk); // reset and first sizing
  // The counter is made after the first block, so only the 20 repeated blocks, with automation,
  // bypass and a context, are measured.
  zorvane::test::HeapCallCounter counter;
  for (int i = 0; i < 20; ++i)
    f.host.processor->process(d);
  EXPECT_EQ(counter.heapCalls(), 0);
}

// The automation storage is sized by setupProcessing: the first block that
// brings changes for every parameter allocates nothing, and neither does a
// block beyond what was announced, whose surplus queues step to their last
// value from the block's start.
TEST(Process, AutomationNeverAllocatesOnTheAudioThread) {
  ZORVANE_REQUIRE_HEAP_COUNTER();
  Fixture f;
  f.host.start(48000, 512);
  std::vector<float> inL(1000, 0.5f), inR(1000, 0.5f), outL(1000), outR(1000);
  float* inPtrs[2] = {inL.data(), inR.data()};
  float* outPtrs[2] = {outL.data(), outR.data()};
  AudioBusBuffers inBus{2, 0, {inPtrs}};
  AudioBusBuffers outBus{2, 0, {outPtrs}};
  // Runs one process call of the given length on the shared 1000-frame buffers and returns the
  // heap calls counted during it.
  auto block = [&](int frames, ParamChanges* changes) {
    ProcessData d{};
    d.numSamples = frames;
    d.numInputs = 1;
    d.numOutputs = 1;
    d.inputs = &inBus;
    d.outputs = &outBus;
    d.inputParameterChanges = changes;
    zorvane::test::HeapCallCounter counter;
    EXPECT_EQ(f.host.processor->process(d), kResultOk);
    return counter.heapCalls();
  };
  // The result is not checked, because this first block performs the reset.
  block(512, nullptr); // the reset sizes the audio buffers

  ParamChanges every;
  // Gives each of the seven parameters the controller reports, bypass and program included, one
  // three-point queue.
  for (ParamID id : {VST3Client::kBypassId, VST3Client::kProgramId, ParamID(TestEffect::kGain),
                     ParamID(TestEffect::kMode), ParamID(TestEffect::kSteps),
                     ParamID(TestEffect::kFlip), ParamID(TestEffect::kHidden)})
    every.add(id, {{0, 0.0}, {200, 0.3}, {511, 0.4}});
  ASSERT_EQ(every.getParameterCount(), f.host.controller->getParameterCount());
  EXPECT_EQ(block(512, &every), 0);

  // Twelve queues over a block of 1000 frames, announced 512: four rows fit.
  ParamChanges beyond;
  for (int i = 0; i < 11; ++i)
    beyond.add(TestEffect::kHidden, {{0, 0.1}, {999, 0.2}});
  // The gain queue is the twelfth and lies among the surplus, so its first sub-block already takes
  // its last value, 0.9, rather than a point on the ramp from 0.2.
  beyond.add(TestEffect::kGain, {{0, 0.2}, {900, 0.9}});
  const int callsBefore = f.effect->callCount;
  EXPECT_EQ(block(1000, &beyond), 0);
  EXPECT_NEAR(f.effect->calls[callsBefore].gain, gainOf(0.9), 1e-6);
  EXPECT_NEAR(f.vst->getParamNormalized(TestEffect::kGain), 0.9, 1e-6);
  // The surplus queues for the hidden parameter likewise leave it at their last value, 0.2.
  EXPECT_NEAR(f.vst->getParamNormalized(TestEffect::kHidden), 0.2, 1e-6);
}

} // namespace
} // namespace quadrel::vst3::test
