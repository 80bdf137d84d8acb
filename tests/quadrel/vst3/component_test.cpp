// The instance as an object and a component: interface queries, host
// identification, buses and arrangements, processing set-up, latency and
// tail, and the references it takes on host objects.
#include "host_doubles.h"
#include "test_effect.h"
#include "test_host.h"

#include "quadrel/vst3/identify.h"
#include "quadrel/vst3/vst3client.h"

#include <gtest/gtest.h>

namespace quadrel::vst3::test {
namespace {

// Wraps a TestEffect built from `config` in a VST3Client and hands it out through its
// IAudioProcessor base, so the returned pointer carries the single creation reference that the
// caller must release.
FUnknown* makeInstance(TestEffectConfig config = {}) {
  return static_cast<IAudioProcessor*>(mallocNew<VST3Client>(createClient<TestEffect>(config)));
}

TEST(Component, AnswersEachPublishedInterfaceWithTheRightTable) {
  FUnknown* unknown = makeInstance();
  struct Row {
    const Uid& iid;
    const char* name;
  };
  const Row rows[] = {{IAudioProcessor::iid, "IAudioProcessor"}, {IComponent::iid, "IComponent"},
                      {IPluginBase::iid, "IPluginBase"},         {IEditController::iid, "IEditController"},
                      {IEditController2::iid, "IEditController2"}, {IUnitInfo::iid, "IUnitInfo"},
                      {FUnknown::iid, "FUnknown"}};
  // One slot per row, in the rows' order: 0 processor, 1 component, 2 plugin base, 3 controller, 4
  // controller2, 5 unit info, 6 FUnknown; the index comparisons below depend on that order.
  void* got[7] = {};
  for (int i = 0; i < 7; ++i)
    ASSERT_EQ(unknown->queryInterface(rows[i].iid.bytes, &got[i]), kResultOk) << rows[i].name;
  EXPECT_EQ(got[2], got[1]) << "IPluginBase is the component's table";
  EXPECT_EQ(got[6], got[0]) << "FUnknown is the processor's table";
  // makeInstance cast the object to IAudioProcessor, so the processor table is the instance
  // pointer itself.
  EXPECT_EQ(got[0], static_cast<void*>(unknown));
  // Distinct tables for distinct interfaces.
  EXPECT_NE(got[0], got[1]);
  EXPECT_NE(got[1], got[3]);
  EXPECT_NE(got[3], got[4]);
  EXPECT_NE(got[4], got[5]);

  // Calls through each table reach the one object.
  auto* controller = static_cast<IEditController*>(got[3]);
  auto* units = static_cast<IUnitInfo*>(got[5]);
  // The two extra entries are the adapter's Bypass and Preset parameters, ahead of the effect's
  // own.
  EXPECT_EQ(controller->getParameterCount(), 2 + TestEffect::kNumParams);
  EXPECT_EQ(units->getProgramListCount(), 1);

  // Seeded with its own address, so the null check that follows proves a refused query overwrites
  // the out-pointer.
  void* none = &none;
  EXPECT_EQ(unknown->queryInterface(IConnectionPoint::iid.bytes, &none), kNoInterface);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(unknown->queryInterface(IPlugView::iid.bytes, &none), kNoInterface);

  // 1 at creation + 7 queries; releasing them all destroys the object (ASan
  // and LeakSanitizer check that it happens exactly once).
  for (int i = 0; i < 7; ++i)
    EXPECT_EQ(static_cast<FUnknown*>(got[0])->release(), uint32(7 - i));
  // Trace: 1 creation reference plus 7 queries makes 8; the loop's releases return 7 down to 1,
  // and this last one returns 0.
  EXPECT_EQ(unknown->release(), 0u);
}

TEST(Component, IdentifiesTheHostFromItsName) {
  struct Case {
    const char16_t* name;
    DAW daw;
  };
  // The last two names mix letters above 126 with readable ones; in the Nuendo case both odd units
  // turn into '?', leaving "? nuendo ?", which still contains "nuendo".
  const Case cases[] = {
      {u"REAPER", DAW::reaper},
      {u"Ardour", DAW::ardour},
      {u"Bitwig Studio", DAW::unknown},
      {u"VST3PluginTestHost", DAW::vst3PluginTestHost},
      {u"Some VSTHost", DAW::vstHost},
      {u"Ableton Live and Logic", DAW::live},
      {u"Cub\u00E4se", DAW::unknown},          // the umlaut becomes '?'
      {u"\u00C9 Nuendo \u4E2D", DAW::nuendo}, // matched on its other letters
  };
  for (const Case& c : cases) {
    // Each case gets a fresh instance, so no identification carries over from the case before.
    TestHost host(makeInstance());
    HostApplication app(c.name);
    ASSERT_EQ(host.component->initialize(&app), kResultOk);
    auto* vst = static_cast<VST3Client*>(host.processor);
    EXPECT_EQ(vst->daw(), c.daw) << vst->hostName();
    EXPECT_EQ(vst->client().getDAW(), c.daw);
    ASSERT_EQ(host.component->terminate(), kResultOk);
    // A count of 1 is only the test's own reference, which Counted starts with.
    EXPECT_EQ(app.refs, 1) << "terminate gives the host application back";
  }

  // Lower case, '?' for units above 126.
  HostApplication app(u"Cub\u00E4se X");
  // Both applications are declared before `host`, so they are still alive when the instance is
  // destroyed at the end of the test.
  HostApplication silent(u"Reaper");
  TestHost host(makeInstance());
  ASSERT_EQ(host.component->initialize(&app), kResultOk);
  EXPECT_STREQ(static_cast<VST3Client*>(host.processor)->hostName(), "cub?se x");

  // A failing getName keeps the earlier identification; initialize still
  // succeeds.
  silent.nameResult = kResultFalse;
  EXPECT_EQ(host.component->initialize(&silent), kResultOk);
  // The kept identification comes from "cub?se x", which the Cubäse case above shows is
  // DAW::unknown.
  EXPECT_EQ(static_cast<VST3Client*>(host.processor)->daw(), DAW::unknown);
  EXPECT_EQ(app.refs, 1) << "a new initialize drops the previous host application";
  // The test's own reference plus the one initialize took, even though getName failed.
  EXPECT_EQ(silent.refs, 2);
}

TEST(Component, IdentifyDAWTestsSubstringsInItsOrder) {
  // Both "live" and "logic" occur here; the order identifyDAW checks them in picks live.
  EXPECT_EQ(identifyDAW("my live logic"), DAW::live);
  EXPECT_EQ(identifyDAW("vst3plugintesthost"), DAW::vst3PluginTestHost);
  EXPECT_EQ(identifyDAW("protools vsthost"), DAW::vstHost);
  EXPECT_EQ(identifyDAW("standalone"), DAW::standalone);
  // An empty name and a null pointer both give unknown rather than failing.
  EXPECT_EQ(identifyDAW(""), DAW::unknown);
  EXPECT_EQ(identifyDAW(nullptr), DAW::unknown);
}

TEST(Component, DeclaresOneStereoBusEachWayAndAcceptsOnlyStereo) {
  TestHost host(makeInstance());
  // initialize accepts a null host application.
  ASSERT_EQ(host.component->initialize(nullptr), kResultOk);
  EXPECT_EQ(host.component->getBusCount(kAudio, kInput), 1);
  EXPECT_EQ(host.component->getBusCount(kAudio, kOutput), 1);
  EXPECT_EQ(host.component->getBusCount(kEvent, kInput), 0);
  EXPECT_EQ(host.component->getBusCount(kEvent, kOutput), 0);
  // A media type value other than audio or event, here 2, reports no buses.
  EXPECT_EQ(host.component->getBusCount(2, kInput), 0);

  BusInfo bus{};
  ASSERT_EQ(host.component->getBusInfo(kAudio, kOutput, 0, bus), kResultOk);
  EXPECT_EQ(fromString128(bus.name), u"Audio Output");
  EXPECT_EQ(bus.channelCount, 2);
  EXPECT_EQ(bus.flags, BusInfo::kDefaultActive);
  EXPECT_EQ(bus.busType, kMain);
  EXPECT_EQ(bus.direction, kOutput);
  // A bus index past the only bus gives kResultFalse, a bad direction kInvalidArgument, and a bus
  // kind the effect lacks kResultFalse.
  EXPECT_EQ(host.component->getBusInfo(kAudio, kOutput, 1, bus), kResultFalse);
  EXPECT_EQ(host.component->getBusInfo(kAudio, 2, 0, bus), kInvalidArgument);
  EXPECT_EQ(host.component->getBusInfo(kEvent, kInput, 0, bus), kResultFalse);
  EXPECT_EQ(host.component->activateBus(kAudio, kInput, 0, 0), kResultOk);
  // Index 3 names no bus, so activation is refused.
  EXPECT_EQ(host.component->activateBus(kAudio, kInput, 3, 0), kResultFalse);

  SpeakerArrangement arr = 0;
  EXPECT_EQ(host.processor->getBusArrangement(kInput, 0, arr), kResultOk);
  EXPECT_EQ(arr, kStereo);
  // Unlike getBusInfo, getBusArrangement answers a bus index past the last one with
  // kInvalidArgument.
  EXPECT_EQ(host.processor->getBusArrangement(kOutput, 1, arr), kInvalidArgument);
  EXPECT_EQ(host.processor->getBusArrangement(2, 0, arr), kInvalidArgument);

  SpeakerArrangement stereo = kStereo, mono = kSpeakerL, two[2] = {kStereo, kStereo};
  // A two-speaker arrangement other than kStereo; it is accepted and stored below, so acceptance
  // does not require kStereo exactly.
  SpeakerArrangement otherPair = (1u << 4) | (1u << 5);
  // Mono has too few speakers and two input buses are too many; neither is accepted.
  EXPECT_EQ(host.processor->setBusArrangements(&mono, 1, &stereo, 1), kResultFalse);
  EXPECT_EQ(host.processor->setBusArrangements(two, 2, &stereo, 1), kResultFalse);
  // A negative bus count is an invalid argument, not merely a refused layout.
  EXPECT_EQ(host.processor->setBusArrangements(&stereo, -1, &stereo, 1), kInvalidArgument);
  EXPECT_EQ(host.processor->getBusArrangement(kInput, 0, arr), kResultOk);
  EXPECT_EQ(arr, kStereo) << "a refused layout leaves the buses alone";
  EXPECT_EQ(host.processor->setBusArrangements(&otherPair, 1, &stereo, 1), kResultOk);
  EXPECT_EQ(host.processor->getBusArrangement(kInput, 0, arr), kResultOk);
  EXPECT_EQ(arr, otherPair);

  EXPECT_EQ(host.component->getControllerClassId(nullptr), kNotImplemented);
  EXPECT_EQ(host.component->setIoMode(0), kNotImplemented);
}

TEST(Component, MidiEffectsGetEventBuses) {
  TestHost host(makeInstance({.receivesMIDI = true, .sendsMIDI = true}));
  ASSERT_EQ(host.component->initialize(nullptr), kResultOk);
  BusInfo bus{};
  ASSERT_EQ(host.component->getBusInfo(kEvent, kInput, 0, bus), kResultOk);
  EXPECT_EQ(fromString128(bus.name), u"MIDI Input");
  EXPECT_EQ(bus.channelCount, 1);
  ASSERT_EQ(host.component->getBusInfo(kEvent, kOutput, 0, bus), kResultOk);
  EXPECT_EQ(fromString128(bus.name), u"MIDI Output");
}

TEST(Component, SetupTellsTheHostWhenTheRateChanges) {
  ComponentHandler handler;
  TestHost host(makeInstance());
  ASSERT_EQ(host.component->initialize(nullptr), kResultOk);
  ASSERT_EQ(host.controller->setComponentHandler(&handler), kResultOk);
  // 441 is 44100 / 100; the later checks give 480 at 48000 and 7680 at 768000, the same hundredth
  // of the rate.
  EXPECT_EQ(host.processor->getLatencySamples(), 441u) << "before any set-up: 44100 Hz";

  // After 44100, 44100 again, then 48000; a rate that single precision
  // cannot hold is new once, not at every set-up.
  const int restarts[] = {1, 1, 2, 3, 3};
  // Counts are cumulative: the first set-up at 44100 already reports once; the repeat does not;
  // 48000 adds one; 44100.1 adds one the first time and none when it is repeated.
  const double rates[] = {44100, 44100, 48000, 44100.1, 44100.1};
  for (int i = 0; i < 5; ++i) {
    ProcessSetup s{kRealtime, kSample32, 512, rates[i]};
    EXPECT_EQ(host.processor->setupProcessing(s), kResultOk);
    int count = 0;
    for (const auto& c : handler.calls)
      count += c.kind == 'r' && c.id == uint32(kLatencyChanged);
    EXPECT_EQ(count, restarts[i]) << "set-up " << i << ", rate " << rates[i];
  }
  // The current rate is 44100.1, and its latency still comes out as 441.
  EXPECT_EQ(host.processor->getLatencySamples(), 441u);
}

// 64-bit processing is refused: the set-up changes nothing, and a block of
// doubles is handed back untouched.
TEST(Component, SixtyFourBitSamplesAreRefused) {
  TestHost host(makeInstance());
  // start sets up at 48000 and 512 samples; the first process then produces the single reset
  // counted below.
  host.start(48000, 512);
  auto* effect = static_cast<TestEffect*>(&static_cast<VST3Client*>(host.processor)->client());
  host.process(TestHost::ramp(64));
  EXPECT_EQ(host.processor->canProcessSampleSize(kSample32), kResultOk);
  EXPECT_EQ(host.processor->canProcessSampleSize(kSample64), kResultFalse);
  ProcessSetup s64{kRealtime, kSample64, 2048, 96000};
  EXPECT_EQ(host.processor->setupProcessing(s64), kResultFalse);
  // 480 is 48000 / 100, so the 96000 rate from the refused set-up was not taken.
  EXPECT_EQ(host.processor->getLatencySamples(), 480u);
  host.process(TestHost::ramp(64));
  EXPECT_EQ(effect->resets, 1) << "neither the rate nor the block size was taken";

  // The output is prefilled with 7.0, so any write by the refused process call would show in the
  // loop below.
  std::vector<double> in(64, 0.5), out(64, 7.0);
  double* inPtrs[1] = {in.data()};
  double* outPtrs[1] = {out.data()};
  AudioBusBuffers inBus{};
  inBus.numChannels = 1;
  inBus.channelBuffers64 = inPtrs;
  AudioBusBuffers outBus{};
  outBus.numChannels = 1;
  outBus.channelBuffers64 = outPtrs;
  ProcessData d{};
  d.symbolicSampleSize = kSample64;
  d.numSamples = 64;
  d.numInputs = 1;
  d.numOutputs = 1;
  d.inputs = &inBus;
  d.outputs = &outBus;
  // Recorded beforehand to show that the effect is not called for a 64-bit block.
  const int calls = effect->callCount;
  EXPECT_EQ(host.processor->process(d), kResultFalse);
  EXPECT_EQ(effect->callCount, calls);
  for (double v : out)
    ASSERT_EQ(v, 7.0);
}

TEST(Component, SetupRefusesUnusableRatesAndKeepsThePreviousOne) {
  ComponentHandler handler;
  TestHost host(makeInstance());
  host.start(48000, 512);
  ASSERT_EQ(host.controller->setComponentHandler(&handler), kResultOk);
  auto* effect = static_cast<TestEffect*>(&static_cast<VST3Client*>(host.processor)->client());
  host.process(TestHost::ramp(64));
  // Each rate is refused, whether it is NaN, infinite, non-positive, just below 8000 or just above
  // 768000.
  for (double rate : {double(NAN), -48000.0, 0.0, 7999.0, 768001.0, 1e10, double(INFINITY)}) {
    ProcessSetup s{kRealtime, kSample32, 64, rate};
    EXPECT_EQ(host.processor->setupProcessing(s), kInvalidArgument) << rate;
  }
  // The handler was attached after start, so any call here could only have come from the refused
  // set-ups.
  EXPECT_TRUE(handler.calls.empty()) << "nothing changed for the host";
  EXPECT_EQ(host.processor->getLatencySamples(), 480u);
  host.process(TestHost::ramp(512));
  EXPECT_EQ(effect->resets, 1) << "neither the rate nor the block size was taken";
  // The bounds are inclusive: 8000 and 768000 are both accepted.
  for (double rate : {8000.0, 768000.0})
    host.setup(rate, 512);
  // 768000 / 100, from the last accepted rate.
  EXPECT_EQ(host.processor->getLatencySamples(), 7680u);
}

TEST(Component, ReportsTheTailInSamples) {
  {
    TestHost host(makeInstance());
    // Before any set-up the tail is reported as infinite.
    EXPECT_EQ(host.processor->getTailSamples(), kInfiniteTail);
  }
  struct Case {
    float seconds;
    double rate;
    uint32 samples;
  };
  // Zero and NaN seconds both give 2 samples rather than 0; the others are seconds times the rate,
  // for example 0.5 × 44100 = 22050.
  const Case cases[] = {{0.0f, 44100, 2}, {1.0f, 48000, 48000}, {0.5f, 44100, 22050}, {NAN, 44100, 2}};
  for (const Case& c : cases) {
    TestHost host(makeInstance({.tailSeconds = c.seconds}));
    host.setup(c.rate, 256);
    EXPECT_EQ(host.processor->getTailSamples(), c.samples) << c.seconds;
  }
}

TEST(Component, GivesBackTheHostObjectsItHolds) {
  HostApplication app(u"Ardour");
  ComponentHandler handler, other;
  {
    TestHost host(makeInstance());
    ASSERT_EQ(host.component->initialize(&app), kResultOk);
    // The test's reference plus the one initialize took.
    EXPECT_EQ(app.refs, 2);
    ASSERT_EQ(host.controller->setComponentHandler(&handler), kResultOk);
    ASSERT_EQ(host.controller->setComponentHandler(&handler), kResultOk);
    EXPECT_EQ(handler.refs, 2) << "the same handler twice is one reference";
    // Replacing the handler gives the old one back and takes a reference on the new one.
    ASSERT_EQ(host.controller->setComponentHandler(&other), kResultOk);
    EXPECT_EQ(handler.refs, 1);
    EXPECT_EQ(other.refs, 2);
    ASSERT_EQ(host.component->terminate(), kResultOk);
    EXPECT_EQ(app.refs, 1);
    // terminate releases both the host application and the component handler.
    EXPECT_EQ(other.refs, 1) << "terminate gives the component handler back";

    ASSERT_EQ(host.component->initialize(&app), kResultOk);
    ASSERT_EQ(host.controller->setComponentHandler(&handler), kResultOk);
  } // destroyed without terminate
  // Destroying the instance without terminate still gives back both references taken after the
  // second initialize.
  EXPECT_EQ(app.refs, 1);
  EXPECT_EQ(handler.refs, 1);
}

TEST(Component, SetProcessingFalseRequestsNoReset) {
  TestHost host(makeInstance());
  host.start(48000, 256);
  auto* effect = static_cast<TestEffect*>(&static_cast<VST3Client*>(host.processor)->client());
  host.process(TestHost::ramp(64));
  EXPECT_EQ(effect->resets, 1);
  // Processing after setProcessing(0) leaves the reset count unchanged; only setProcessing(1)
  // leads to the next reset.
  host.processor->setProcessing(0);
  host.process(TestHost::ramp(64));
  EXPECT_EQ(effect->resets, 1);
  host.processor->setProcessing(1);
  host.process(TestHost::ramp(64));
  EXPECT_EQ(effect->resets, 2);
}

} // namespace
} // namespace quadrel::vst3::test
