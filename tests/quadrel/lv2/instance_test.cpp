// The LV2 plug-in instance driven through its descriptor, as a host does:
// features, ports, block lengths, control values, the atom input (transport
// and MIDI), MIDI output, latency, and the real-time promise of run.
#include "lv2_host.h"
#include "test_host.h"

#include "quadrel/lv2/lv2_init.h"
#include "quadrel/lv2/lv2client.h"
#include "support/counting_listener.h"
#include "support/heap_counter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <xmmintrin.h>

namespace quadrel::test {
namespace {

template <class Config>
class ConfiguredEffect : public TestEffect {
public:
  ConfiguredEffect() : TestEffect(Config::make()) {}
};

// Stereo, 5 parameters, whole blocks (no chunking) so resets show the
// host's block length.
struct Plain {
  static TestEffectConfig make() {
    TestEffectConfig c;
    c.maxFramesInProcess = 0;
    return c;
  }
};
using PlainEffect = ConfiguredEffect<Plain>;

struct Silent { // no recording: processAudio does not allocate
  static TestEffectConfig make() {
    TestEffectConfig c;
    c.record = false;
    return c;
  }
};

struct Midi {
  static TestEffectConfig make() {
    TestEffectConfig c;
    c.info.receivesMIDI = true;
    c.info.sendsMIDI = true;
    return c;
  }
};

struct NoOutputs {
  static TestEffectConfig make() {
    TestEffectConfig c;
    c.legalIOs = {{1, 0}};
    return c;
  }
};

struct TwoLayouts {
  static TestEffectConfig make() {
    TestEffectConfig c;
    c.legalIOs = {{1, 1}, {2, 2}};
    return c;
  }
};

template <class T>
T* effectOf(const Instance& instance) {
  return static_cast<T*>(static_cast<LV2Client*>(instance.handle)->client());
}

template <class T>
void setDefaults(Instance& instance) {
  TestEffect* e = effectOf<T>(instance);
  for (int i = 0; i < e->numParameters(); ++i)
    instance.params[size_t(i)] = float(e->param(i)->getNormalized());
}

TEST(LV2Descriptors, OnePerLegalIOWithStableAddresses) {
  const LV2_Descriptor* d0 = lv2_descriptor_templated<ConfiguredEffect<TwoLayouts>>(0);
  const LV2_Descriptor* d1 = lv2_descriptor_templated<ConfiguredEffect<TwoLayouts>>(1);
  ASSERT_NE(d0, nullptr);
  ASSERT_NE(d1, nullptr);
  EXPECT_STREQ(d0->URI, "https://example.com/test54737431#mono");
  EXPECT_STREQ(d1->URI, "https://example.com/test54737431#stereo");
  EXPECT_EQ(lv2_descriptor_templated<ConfiguredEffect<TwoLayouts>>(2), nullptr);
  EXPECT_EQ(lv2_descriptor_templated<ConfiguredEffect<TwoLayouts>>(0), d0);
  EXPECT_EQ(d0->extension_data, nullptr);
  // Without an editor there is no UI.
  EXPECT_EQ(lv2ui_descriptor_templated<ConfiguredEffect<TwoLayouts>>(0), nullptr);

  // The second descriptor instantiates the second layout.
  HostFeatures host(64);
  Instance instance(d1, 48000, host.get(), 5, 2, 2);
  ASSERT_NE(instance.handle, nullptr);
  instance.run(16);
  auto* e = effectOf<TestEffect>(instance);
  ASSERT_EQ(e->resetCalls.size(), 1u);
  EXPECT_EQ(e->resetCalls[0].numInputs, 2);
  EXPECT_EQ(e->resetCalls[0].numOutputs, 2);
}

TEST(LV2Instance, RefusedWithoutURIDMap) {
  const LV2_Descriptor* d = lv2_descriptor_templated<PlainEffect>(0);
  EXPECT_EQ(d->instantiate(d, 48000, "", nullptr), nullptr);
  const LV2_Feature* none[] = {nullptr};
  EXPECT_EQ(d->instantiate(d, 48000, "", none), nullptr);
  HostFeatures optionsOnly(256, /*withMap=*/false);
  EXPECT_EQ(d->instantiate(d, 48000, "", optionsOnly.get()), nullptr);
  d->cleanup(nullptr); // a host that cleans up what it never got
}

TEST(LV2Instance, RefusedAtUnusableSampleRates) {
  const LV2_Descriptor* d = lv2_descriptor_templated<PlainEffect>(0);
  HostFeatures host(256);
  for (double rate : {double(NAN), -44100.0, 0.0, 7999.0, 768001.0, 1e10, double(INFINITY)})
    EXPECT_EQ(d->instantiate(d, rate, "", host.get()), nullptr) << rate;
  for (double rate : {8000.0, 768000.0}) {
    Instance instance(d, rate, host.get(), 5, 2, 2);
    ASSERT_NE(instance.handle, nullptr) << rate;
    setDefaults<PlainEffect>(instance);
    instance.run(16);
    EXPECT_EQ(effectOf<PlainEffect>(instance)->resetCalls[0].sampleRate, rate);
  }
}

TEST(LV2Instance, BlockLengthFromOptionsAndGrowth) {
  const LV2_Descriptor* d = lv2_descriptor_templated<PlainEffect>(0);
  struct Case {
    int announced; // 0: no maxBlockLength option
    bool withOptions;
    int expected;
  };
  for (const Case c : {Case{256, true, 256}, Case{0, true, 512}, Case{0, false, 512},
                       Case{-5, true, 512}, Case{1 << 20, true, 65536}}) {
    HostFeatures host(c.announced, true, c.withOptions);
    if (c.announced < 0) { // a nonsensical length is ignored
      host.blockLength = c.announced;
      host.options[0] = {LV2_OPTIONS_INSTANCE, 0, host.urids(LV2_BUF_SIZE__maxBlockLength), 4,
                         host.urids(LV2_ATOM__Int), &host.blockLength};
    }
    Instance instance(d, 44100, host.get(), 5, 2, 2);
    ASSERT_NE(instance.handle, nullptr);
    setDefaults<PlainEffect>(instance);
    instance.run(64);
    auto* e = effectOf<PlainEffect>(instance);
    ASSERT_EQ(e->resetCalls.size(), 1u) << c.announced;
    EXPECT_EQ(e->resetCalls[0].maxFrames, c.expected) << c.announced;
    EXPECT_EQ(e->resetCalls[0].sampleRate, 44100.0);
  }

  // The option is read by its type and size: a Long is read whole, anything
  // else (a Float, an Int of the wrong size) is ignored.
  struct Typed {
    const char* type;
    uint32_t size;
    int64_t bits; // the option's bytes, little-endian
    int expected;
  };
  float floatLength = 256.0f;
  int64_t floatBits = 0;
  std::memcpy(&floatBits, &floatLength, sizeof floatLength);
  const Typed typed[] = {
      {LV2_ATOM__Long, 8, 1024, 1024},     {LV2_ATOM__Long, 8, 1LL << 40, 65536},
      {LV2_ATOM__Long, 8, -5, 512},        {LV2_ATOM__Long, 4, 1024, 512},
      {LV2_ATOM__Float, 4, floatBits, 512}, {LV2_ATOM__Int, 2, 1024, 512}};
  for (const Typed& t : typed) {
    HostFeatures host(256);
    int64_t storage = t.bits;
    const LV2_URID key = host.urids(LV2_BUF_SIZE__maxBlockLength);
    host.options[0] = {LV2_OPTIONS_INSTANCE, 0, key, t.size, host.urids(t.type), &storage};
    Instance instance(d, 44100, host.get(), 5, 2, 2);
    ASSERT_NE(instance.handle, nullptr);
    setDefaults<PlainEffect>(instance);
    instance.run(64);
    auto* e = effectOf<PlainEffect>(instance);
    ASSERT_EQ(e->resetCalls.size(), 1u);
    EXPECT_EQ(e->resetCalls[0].maxFrames, t.expected) << t.type << " " << t.size << " " << t.bits;
  }

  // Announced 256, then a block of 1024: grown and reset once before it is
  // processed, and never again for blocks up to 1024.
  HostFeatures host(256);
  Instance instance(d, 48000, host.get(), 5, 2, 2);
  setDefaults<PlainEffect>(instance);
  auto* e = effectOf<PlainEffect>(instance);
  for (uint32_t frames : {256u, 1024u, 1000u, 1024u, 17u})
    instance.run(frames);
  ASSERT_EQ(e->resetCalls.size(), 2u);
  EXPECT_EQ(e->resetCalls[1].maxFrames, 1024);
  EXPECT_EQ(e->processCalls[1].frames, 1024);
  // activate asks for a reset on the next run, deactivate for nothing.
  instance.descriptor->deactivate(instance.handle);
  instance.descriptor->activate(instance.handle);
  instance.run(8);
  EXPECT_EQ(e->resetCalls.size(), 3u);
}

TEST(LV2Instance, ControlPortsClampAndPassOnlyChanges) {
  const LV2_Descriptor* d = lv2_descriptor_templated<PlainEffect>(0);
  HostFeatures host(64);
  Instance instance(d, 48000, host.get(), 5, 2, 2);
  setDefaults<PlainEffect>(instance);
  auto* e = effectOf<PlainEffect>(instance);
  Parameter* level = e->param(1);
  CountingListener listener;
  level->addListener(&listener);

  instance.run(16); // defaults: nothing to pass
  EXPECT_EQ(listener.changes, 0);

  struct Step {
    float port;
    double expected;
    int changes; // running count
  };
  for (const Step s : {Step{1.7f, 1.0, 1}, Step{1.7f, 1.0, 1}, Step{-3.0f, 0.0, 2},
                       Step{NAN, 0.0, 2}, Step{NAN, 0.0, 2}, Step{0.25f, 0.25, 3},
                       Step{0.25f, 0.25, 3}}) {
    instance.params[1] = s.port;
    instance.run(16);
    EXPECT_EQ(level->getNormalized(), s.expected) << s.port;
    EXPECT_EQ(listener.changes, s.changes) << s.port;
  }
  level->removeListener(&listener);
}

TEST(LV2Instance, TransportFromTimePositionObjects) {
  const LV2_Descriptor* d = lv2_descriptor_templated<PlainEffect>(0);
  HostFeatures host(512);
  Instance instance(d, 48000, host.get(), 5, 2, 2);
  setDefaults<PlainEffect>(instance);
  auto* e = effectOf<PlainEffect>(instance);
  UridMap& u = host.urids;
  SequenceBuilder seq(u);
  instance.connectEvents(seq.get());

  // No events: tempo 120, playing, position advancing by the block.
  instance.run(100);
  instance.run(100);
  EXPECT_EQ(e->processCalls[0].timeInfo.tempo, 120.0);
  EXPECT_TRUE(e->processCalls[0].timeInfo.isPlaying);
  EXPECT_EQ(e->processCalls[1].timeInfo.timeInSamples, 100);

  // Int tempo, Double frame (truncated), Float speed 0.
  auto bpm = atomInt(u, 90);
  auto frame = atomDouble(u, 1000.9);
  auto speed = atomFloat(u, 0.0f);
  seq.position(0, &bpm.atom, &frame.atom, &speed.atom);
  instance.run(64);
  const TimeInfo t = e->processCalls.back().timeInfo;
  EXPECT_EQ(t.tempo, 90.0);
  EXPECT_EQ(t.timeInSamples, 1000);
  EXPECT_FALSE(t.isPlaying);
  seq.clear();
  instance.run(64);
  EXPECT_EQ(e->processCalls.back().timeInfo.timeInSamples, 1064);

  // Two objects in one sequence: the later one's values win; a property of
  // an unknown type leaves its field alone; Long and Double work too.
  seq.clear();
  auto bpm1 = atomDouble(u, 140.5);
  auto frame1 = atomLong(u, 5000);
  auto speed1 = atomDouble(u, 1.0);
  auto bpm2 = atomLong(u, 100);
  struct {
    LV2_Atom atom;
    int32_t value;
  } strange{{4, u(LV2_ATOM__Bool)}, 1};
  seq.position(0, &bpm1.atom, &frame1.atom, &speed1.atom);
  seq.position(10, &bpm2.atom, &strange.atom, nullptr);
  instance.run(64);
  const TimeInfo t2 = e->processCalls.back().timeInfo;
  EXPECT_EQ(t2.tempo, 100.0);
  EXPECT_EQ(t2.timeInSamples, 5000);
  EXPECT_TRUE(t2.isPlaying);

  // At the end of the 64-bit range (a Long, or a Double beyond it) the
  // position stays there over chunks and blocks instead of overflowing.
  auto lastLong = atomLong(u, INT64_MAX);
  auto beyond = atomDouble(u, 1e300);
  for (const LV2_Atom* last : {&lastLong.atom, &beyond.atom}) {
    seq.clear();
    seq.position(0, nullptr, last, nullptr);
    const size_t first = e->processCalls.size();
    instance.run(300);
    seq.clear();
    instance.run(300);
    ASSERT_GE(e->processCalls.size(), first + 2);
    for (size_t k = first; k < e->processCalls.size(); ++k)
      EXPECT_EQ(e->processCalls[k].timeInfo.timeInSamples, INT64_MAX) << k;
  }
}

TEST(LV2Instance, SurvivesMalformedAndForeignEvents) {
  const LV2_Descriptor* d = lv2_descriptor_templated<PlainEffect>(0);
  HostFeatures host(512);
  Instance instance(d, 48000, host.get(), 5, 2, 2, 8192);
  setDefaults<PlainEffect>(instance);
  auto* e = effectOf<PlainEffect>(instance);
  UridMap& u = host.urids;
  SequenceBuilder seq(u);
  instance.connectEvents(seq.get());

  const uint8_t junk[40] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  seq.event(0, u("urn:example:unknown"), junk, sizeof junk);
  seq.midi(1, {0x90, 60, 100}); // this plug-in takes no MIDI
  seq.event(2, u(LV2_ATOM__Object), junk, 8); // too short to be a position
  auto bpm = atomInt(u, 77);
  seq.position(3, &bpm.atom, nullptr, nullptr);
  instance.run(32);
  EXPECT_EQ(e->processCalls.back().timeInfo.tempo, 77.0);

  // A sequence whose last event claims a body far past the sequence's end,
  // and an object whose property claims the same: read no further.
  seq.clear();
  seq.event(0, u("urn:example:unknown"), junk, 16);
  auto* ev = reinterpret_cast<LV2_Atom_Event*>(seq.get() + 1);
  ev->body.size = 1u << 30;
  instance.run(32);
  seq.clear();
  seq.position(0, &bpm.atom, nullptr, nullptr);
  auto* obj = reinterpret_cast<LV2_Atom_Event*>(seq.get() + 1);
  auto* prop = reinterpret_cast<LV2_Atom_Property_Body*>(
      reinterpret_cast<uint8_t*>(obj + 1) + sizeof(LV2_Atom_Object_Body));
  prop->value.size = 0xFFFFFFF0u;
  instance.run(32);
  // A sequence of atom size 0 or 8 has no events.
  seq.clear();
  seq.get()->atom.size = 0;
  instance.run(32);
  EXPECT_EQ(e->processCalls.size(), 4u);

  // Zero frames, and a block longer than any before.
  instance.run(0);
  instance.run(8192);
  EXPECT_EQ(e->resetCalls.back().maxFrames, 8192);
}

TEST(LV2Instance, MidiInAndOut) {
  using MidiEffect = ConfiguredEffect<Midi>;
  const LV2_Descriptor* d = lv2_descriptor_templated<MidiEffect>(0);
  HostFeatures host(256);
  Instance instance(d, 48000, host.get(), 5, 2, 2);
  setDefaults<MidiEffect>(instance);
  auto* e = effectOf<MidiEffect>(instance);
  UridMap& u = host.urids;
  SequenceBuilder in(u);
  instance.connectEvents(in.get());
  alignas(8) uint8_t outBuffer[256] = {};
  auto* out = reinterpret_cast<LV2_Atom_Sequence*>(outBuffer);
  d->connect_port(instance.handle, instance.eventsPort + 1, out);

  in.midi(-5, {0xC0});           // 1 byte, late: offset 0
  in.midi(10, {0xD0, 33});       // 2 bytes
  in.midi(20, {0x90, 60, 100});  // 3 bytes
  in.midi(30, {});               // empty: skipped
  in.midi(40, {0xF0, 1, 2, 0xF7}); // 4 bytes: skipped
  e->scheduleMidiSend(0, MidiMessage{5, 0x80, 60, 0});
  e->scheduleMidiSend(0, MidiMessage{6, 0x81, 61, 0});
  out->atom.size = 50; // room for exactly one event
  instance.run(100);

  ASSERT_FALSE(e->processCalls.empty());
  std::vector<MidiMessage> received;
  for (const auto& call : e->processCalls)
    received.insert(received.end(), call.midiIn.begin(), call.midiIn.end());
  ASSERT_EQ(received.size(), 3u);
  EXPECT_EQ(received[0].offset, 0);
  EXPECT_EQ(received[0].status, 0xC0);
  EXPECT_EQ(received[0].data1, 0);
  EXPECT_EQ(received[1].status, 0xD0);
  EXPECT_EQ(received[1].data1, 33);
  EXPECT_EQ(received[1].data2, 0);
  EXPECT_EQ(received[2].data2, 100);

  EXPECT_EQ(out->atom.type, u(LV2_ATOM__Sequence));
  EXPECT_EQ(out->atom.size, 8u + 24u);
  const auto* ev = reinterpret_cast<const LV2_Atom_Event*>(out + 1);
  EXPECT_EQ(ev->time.frames, 5);
  EXPECT_EQ(ev->body.type, u(LV2_MIDI__MidiEvent));
  EXPECT_EQ(ev->body.size, 3u);
  const auto* bytes = reinterpret_cast<const uint8_t*>(ev + 1);
  EXPECT_EQ(bytes[0], 0x80);
  EXPECT_EQ(bytes[1], 60);
}

TEST(LV2Instance, PortLayoutAndLatency) {
  // Index P+I+O+2 is the events output; P+I+O+3 is ignored.
  const LV2_Descriptor* d = lv2_descriptor_templated<PlainEffect>(0);
  HostFeatures host(64);
  Instance instance(d, 96000, host.get(), 5, 2, 2);
  setDefaults<PlainEffect>(instance);
  float junk[4] = {};
  d->connect_port(instance.handle, 5 + 2 + 2 + 3, junk);
  d->connect_port(instance.handle, 1000, junk);
  instance.run(32);
  EXPECT_EQ(instance.latency, 96.0f); // the test effect reports rate / 1000
  // Outputs land in the host's buffers.
  instance.inputs[0][3] = 0.5f;
  instance.run(32);
  EXPECT_EQ(instance.outputs[0][3], 0.5f);

  // Without outputs there is no latency port: P+I is the events input.
  using NoOutEffect = ConfiguredEffect<NoOutputs>;
  const LV2_Descriptor* dn = lv2_descriptor_templated<NoOutEffect>(0);
  Instance noOut(dn, 48000, host.get(), 5, 1, 0);
  ASSERT_NE(noOut.handle, nullptr);
  setDefaults<NoOutEffect>(noOut);
  EXPECT_EQ(noOut.eventsPort, 6u);
  SequenceBuilder seq(host.urids);
  auto bpm = atomInt(host.urids, 60);
  seq.position(0, &bpm.atom, nullptr, nullptr);
  noOut.connectEvents(seq.get());
  noOut.run(16);
  EXPECT_EQ(effectOf<NoOutEffect>(noOut)->processCalls.back().timeInfo.tempo, 60.0);
  EXPECT_EQ(static_cast<LV2Client*>(noOut.handle)->latency(), 0);
}

TEST(LV2Instance, UnconnectedAudioPortsUseSilenceAndScratch) {
  const LV2_Descriptor* d = lv2_descriptor_templated<PlainEffect>(0);
  HostFeatures host(64);
  Instance instance(d, 48000, host.get(), 5, 2, 2);
  setDefaults<PlainEffect>(instance);
  instance.inputs[1].assign(instance.inputs[1].size(), 1.0f);
  instance.run(32);
  d->connect_port(instance.handle, 5 + 1, nullptr); // input 1
  d->connect_port(instance.handle, 5 + 2, nullptr); // output 0
  instance.outputs[0].assign(instance.outputs[0].size(), 7.0f);
  instance.run(32);
  EXPECT_EQ(instance.outputs[0][0], 7.0f); // not written
  EXPECT_EQ(instance.outputs[1][0], 0.0f); // silence in, silence out
}

TEST(LV2Instance, RunsUnderTheFloatingPointGuard) {
  struct Probe {
    static TestEffectConfig make() {
      TestEffectConfig c;
      c.record = false;
      return c;
    }
  };
  class ProbeEffect : public ConfiguredEffect<Probe> {
  public:
    void processAudio(const float* const* in, float* const* out, int frames,
                      TimeInfo t) override {
      seenMXCSR = _mm_getcsr();
      ConfiguredEffect<Probe>::processAudio(in, out, frames, t);
    }
    unsigned seenMXCSR = 0;
  };
  const LV2_Descriptor* d = lv2_descriptor_templated<ProbeEffect>(0);
  HostFeatures host(64);
  Instance instance(d, 48000, host.get(), 5, 2, 2);
  setDefaults<ProbeEffect>(instance);
  const unsigned before = _mm_getcsr();
  instance.run(32);
  EXPECT_EQ(effectOf<ProbeEffect>(instance)->seenMXCSR, 0x9FFFu);
  EXPECT_EQ(_mm_getcsr(), before);
}

TEST(LV2Instance, RunNeitherAllocatesNorLocksInSteadyState) {
  ZORVANE_REQUIRE_HEAP_COUNTER();
  using SilentEffect = ConfiguredEffect<Silent>;
  const LV2_Descriptor* d = lv2_descriptor_templated<SilentEffect>(0);
  HostFeatures host(512);
  Instance instance(d, 48000, host.get(), 5, 2, 2);
  setDefaults<SilentEffect>(instance);
  UridMap& u = host.urids;
  SequenceBuilder seq(u);
  auto bpm = atomDouble(u, 128.0);
  auto frame = atomLong(u, 48000);
  auto speed = atomFloat(u, 1.0f);
  seq.position(0, &bpm.atom, &frame.atom, &speed.atom);
  instance.connectEvents(seq.get());
  instance.run(512); // the reset may allocate

  zorvane::test::HeapCallCounter counter;
  for (int i = 0; i < 50; ++i)
    instance.run(uint32_t(100 + i * 8)); // chunks of 128 and remainders
  EXPECT_EQ(counter.heapCalls(), 0);
  EXPECT_EQ(counter.lockCalls(), 0);

  // A changed control takes the parameter's lock, still without allocating.
  zorvane::test::HeapCallCounter changed;
  instance.params[1] = 0.3f;
  instance.run(256);
  EXPECT_EQ(changed.heapCalls(), 0);
}

} // namespace
} // namespace quadrel::test
