#pragma once
// A test host that drives one plug-in instance only through its VST3
// interfaces, the way a host does: it holds the processor, component,
// controller and unit interfaces, sets the instance up, and processes
// stereo blocks with optional parameter changes, events and transport.
#include "host_doubles.h"
#include "quadrel/vst3/abi.h"

#include <gtest/gtest.h>

#include <vector>

namespace quadrel::vst3::test {

class TestHost {
public:
  // Takes the instance's only reference (as createInstance hands it over).
  explicit TestHost(FUnknown* instance) {
    EXPECT_EQ(instance->queryInterface(IAudioProcessor::iid.bytes, reinterpret_cast<void**>(&processor)), kResultOk);
    EXPECT_EQ(instance->queryInterface(IComponent::iid.bytes, reinterpret_cast<void**>(&component)), kResultOk);
    EXPECT_EQ(instance->queryInterface(IEditController::iid.bytes, reinterpret_cast<void**>(&controller)), kResultOk);
    EXPECT_EQ(instance->queryInterface(IUnitInfo::iid.bytes, reinterpret_cast<void**>(&units)), kResultOk);
    instance->release();
  }
  ~TestHost() {
    units->release();
    controller->release();
    component->release();
    processor->release(); // the last one destroys the instance
  }
  TestHost(const TestHost&) = delete;
  TestHost& operator=(const TestHost&) = delete;

  // initialize, the stereo arrangement, setupProcessing and setProcessing.
  void start(double rate = 48000, int maxBlock = 1024, FUnknown* context = nullptr) {
    ASSERT_EQ(component->initialize(context), kResultOk);
    SpeakerArrangement in = kStereo, out = kStereo;
    ASSERT_EQ(processor->setBusArrangements(&in, 1, &out, 1), kResultOk);
    setup(rate, maxBlock);
    ASSERT_EQ(component->setActive(1), kResultOk);
    ASSERT_EQ(processor->setProcessing(1), kResultOk);
  }
  void setup(double rate, int maxBlock) {
    ProcessSetup s{kRealtime, kSample32, maxBlock, rate};
    ASSERT_EQ(processor->setupProcessing(s), kResultOk);
  }

  struct Block {
    std::vector<float> left, right;
  };

  // Processes `in` (both channels, equal length) and returns the output.
  Block process(const Block& in, IParameterChanges* changes = nullptr,
                ProcessContext* context = nullptr, IEventList* eventsIn = nullptr,
                IEventList* eventsOut = nullptr, tresult* result = nullptr) {
    Block out{std::vector<float>(in.left.size(), 7.0f), std::vector<float>(in.left.size(), 7.0f)};
    std::vector<float> inL = in.left, inR = in.right;
    float* inPtrs[2] = {inL.data(), inR.data()};
    float* outPtrs[2] = {out.left.data(), out.right.data()};
    AudioBusBuffers inBus{};
    inBus.numChannels = 2;
    inBus.channelBuffers32 = inPtrs;
    AudioBusBuffers outBus{};
    outBus.numChannels = 2;
    outBus.channelBuffers32 = outPtrs;
    ProcessData d{};
    d.processMode = kRealtime;
    d.symbolicSampleSize = kSample32;
    d.numSamples = int32(in.left.size());
    d.numInputs = 1;
    d.numOutputs = 1;
    d.inputs = &inBus;
    d.outputs = &outBus;
    d.inputParameterChanges = changes;
    d.inputEvents = eventsIn;
    d.outputEvents = eventsOut;
    d.processContext = context;
    const tresult r = processor->process(d);
    if (result)
      *result = r;
    else
      EXPECT_EQ(r, kResultOk);
    return out;
  }

  // A block of n frames whose left channel counts 1, 2, 3 ... and whose
  // right channel holds the negated count.
  static Block ramp(int n) {
    Block b{std::vector<float>(size_t(n)), std::vector<float>(size_t(n))};
    for (int i = 0; i < n; ++i) {
      b.left[size_t(i)] = float(i + 1);
      b.right[size_t(i)] = -float(i + 1);
    }
    return b;
  }

  IAudioProcessor* processor = nullptr;
  IComponent* component = nullptr;
  IEditController* controller = nullptr;
  IUnitInfo* units = nullptr;
};

} // namespace quadrel::vst3::test
