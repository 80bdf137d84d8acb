/*
 * Defines a test Client whose config chooses MIDI input and output, the editor, the preset count,
 * the tail and the processing chunk, plus FakeGraphics, which stands in for the editor.
 * createGraphics allocates a FakeGraphics and keeps it in editor, so tests can read the counters
 * and sizes the adapter's calls leave there. processAudio reads Gain and Flip once at the start of
 * each call, so a change made during a call only shows in later calls.
 */
#pragma once
// A small effect for the VST3 adapter's tests: stereo in and out, five
// parameters, three presets, a 128-frame chunk, a latency of rate / 100, an
// optional MIDI side and an editor double. Its output is the input times
// "Gain", negated when "Flip" is on, so a test can tell from the audio which
// value was in force for each frame. Each processAudio call is recorded in a
// fixed array (no allocation on the audio thread).
#include "quadrel/client/client.h"
#include "quadrel/core/alloc.h"

#include <cmath>
#include <cstring>
#include <functional>

namespace quadrel::vst3::test {

// An IGraphics that records what the adapter asks of the editor. Valid
// sizes are 400 x 300 times 1, 1.5 or 2.
class FakeGraphics final : public IGraphics {
public:
  // Counts the open and records the parent, backend and client. With makesWindow false it stays
  // closed and returns null; otherwise it returns a fixed non-null handle.
  void* openUI(void* parentInfo, void*, IClient* client, GraphicsBackend backend) override {
    ++opens;
    lastParent = parentInfo;
    lastBackend = backend;
    this->client = client;
    open = makesWindow;
    return makesWindow ? reinterpret_cast<void*>(uintptr_t(0x1234)) : nullptr;
  }
  // The state is cleared before onClose runs, so the hook sees a closed editor with no client.
  void closeUI() override {
    ++closes;
    open = false;
    client = nullptr;
    if (onClose) // the real editor ends the drag its window takes with it here
      onClose();
  }
  // Reports the size last accepted by nativeWindowResize, or 400 x 300 if none was.
  void getGUISize(int* w, int* h) override {
    *w = width;
    *h = height;
  }
  bool isResizeable() override { return true; }
  // Uses the same nearest-size rule as getNearestValidSize.
  void getMaxSmallerValidSize(int* w, int* h) override { getNearestValidSize(w, h); }
  // Picks the scale whose size has the smallest summed distance from the request, and the strict <
  // keeps the smaller scale on a tie. For 500 x 380, scale 1 is 100 + 80 = 180 away, 1.5 (600 x
  // 450) is 100 + 70 = 170 and 2 is 520, so it answers 600 x 450.
  void getNearestValidSize(int* w, int* h) override {
    static const double kScales[] = {1.0, 1.5, 2.0};
    double best = 1e300;
    int bw = 400, bh = 300;
    for (double s : kScales) {
      const int cw = int(400 * s), ch = int(300 * s);
      const double d = std::fabs(double(cw - *w)) + std::fabs(double(ch - *h));
      if (d < best) {
        best = d;
        bw = cw;
        bh = ch;
      }
    }
    *w = bw;
    *h = bh;
  }
  // Every attempt is counted, even a refused one. It is refused while closed; when open, any size
  // is taken without a check against the valid sizes.
  bool nativeWindowResize(int w, int h) override {
    ++resizes;
    if (!open)
      return false;
    width = w;
    height = h;
    return true;
  }
  void onResizeRefused() override { ++refusals; }

  // Set to false before opening to make openUI return no window.
  bool makesWindow = true;
  std::function<void()> onClose;
  int opens = 0, closes = 0, resizes = 0, refusals = 0;
  void* lastParent = nullptr;
  GraphicsBackend lastBackend = GraphicsBackend::platformDefault;
  IClient* client = nullptr;
  bool open = false;
  int width = 400, height = 300;
};

// buildPresets caps presets at 4. chunk is what maxFramesInProcess reports, and tailSeconds is
// returned unchanged.
struct TestEffectConfig {
  bool receivesMIDI = false;
  bool sendsMIDI = false;
  bool hasGUI = true;
  int presets = 3;
  float tailSeconds = INFINITY;
  int chunk = 128;
};

class TestEffect final : public Client {
public:
  // Each id equals the parameter's position in buildParameters, so tests use these values directly
  // as ParamIDs from 0 to 4.
  enum { kGain, kMode, kSteps, kFlip, kHidden, kNumParams };

  // gain is the Gain value read at the start of the call, not per frame.
  struct ProcessCall {
    int frames;
    int64_t timeInSamples;
    double tempo;
    bool playing;
    double gain;
  };
  struct MidiIn {
    int32_t offset;
    uint8_t status, data1, data2;
  };

  explicit TestEffect(TestEffectConfig config = {}) : config_(config) {}

  IGraphics* createGraphics() override {
    editor = mallocNew<FakeGraphics>();
    return editor;
  }
  void reset(double sampleRate, int maxFrames, int numInputs, int numOutputs) override {
    ++resets;
    lastResetRate = sampleRate;
    lastResetMaxFrames = maxFrames;
    lastResetInputs = numInputs;
    lastResetOutputs = numOutputs;
  }
  // At 48000 Hz this gives 480 samples, with the fraction truncated.
  int latencySamples(double sampleRate) const override { return int(sampleRate / 100.0); }
  float tailSizeInSeconds() const override { return config_.tailSeconds; }
  int maxFramesInProcess() const override { return config_.chunk; }

  // Only the first two channels are processed. callCount keeps counting past kMaxCalls while calls
  // holds only the first 64, and MIDI input is drained for this block only when receivesMIDI is
  // set.
  void processAudio(const float* const* inputs, float* const* outputs, int frames,
                    TimeInfo time) override {
    const double gain = static_cast<LinearFloatParameter*>(param(kGain))->readValue();
    const double sign = static_cast<BoolParameter*>(param(kFlip))->readValue() ? -1.0 : 1.0;
    if (callCount < kMaxCalls)
      calls[callCount] = {frames, time.timeInSamples, time.tempo, time.isPlaying, gain};
    ++callCount;
    maxFramesSeen = frames > maxFramesSeen ? frames : maxFramesSeen;
    for (int c = 0; c < 2; ++c)
      for (int i = 0; i < frames; ++i)
        outputs[c][i] = float(double(inputs[c][i]) * gain * sign);
    if (config_.receivesMIDI)
      for (const MidiMessage& m : getNextMidiMessages(frames))
        if (midiInCount < kMaxCalls)
          midiIn[midiInCount++] = {m.offset, m.status, m.data1, m.data2};
    if (config_.sendsMIDI)
      sendMIDIMessage(MidiMessage{10, 0xB1, 7, 100});
  }

  static constexpr int kMaxCalls = 64;
  ProcessCall calls[kMaxCalls] = {};
  int callCount = 0;
  int maxFramesSeen = 0;
  MidiIn midiIn[kMaxCalls] = {};
  int midiInCount = 0;
  int resets = 0;
  double lastResetRate = 0;
  int lastResetMaxFrames = 0, lastResetInputs = 0, lastResetOutputs = 0;
  FakeGraphics* editor = nullptr;

protected:
  // publicVersion 1.0.2 is the version the component state stream carries.
  PluginInfo buildPluginInfo() override {
    PluginInfo info;
    info.vendorName = "Vantor";
    info.vendorUniqueID = "Vntr";
    info.vendorSupportEmail = "";
    info.pluginName = "Testfx";
    info.pluginHomepage = "https://vantor.example/testfx";
    info.pluginUniqueID = "Kq72";
    info.publicVersion = {1, 0, 2};
    info.hasGUI = config_.hasGUI;
    info.receivesMIDI = config_.receivesMIDI;
    info.sendsMIDI = config_.sendsMIDI;
    info.category = PluginCategory::effectPitch;
    return info;
  }
  Vec<LegalIO> buildLegalIO() override {
    Vec<LegalIO> ios;
    ios.append({2, 2});
    return ios;
  }
  // In normalized terms the defaults are Gain 1.0 of 0 to 2, which is 0.5, and Steps 3 of 2 to 6,
  // which is (3 - 2) / 4 = 0.25. Both match the first preset's row.
  Vec<Parameter*> buildParameters() override {
    Vec<Parameter*> p;
    p.append(mallocNew<LinearFloatParameter>(kGain, "Gain", "x", 0.0, 2.0, 1.0));
    p.append(mallocNew<EnumParameter>(kMode, "Mode", "", std::initializer_list<const char*>{"A", "BB", "CCC"}, 0));
    p.append(mallocNew<IntegerParameter>(kSteps, "Steps", "", 2, 6, 3));
    p.append(mallocNew<BoolParameter>(kFlip, "Flip", "", false));
    p.append(mallocNew<LinearFloatParameter>(kHidden, "Hidden", "", 0.0, 1.0, 0.0)->nonAutomatable());
    return p;
  }
  // Rows are normalized values in parameter order. Row 0 equals the defaults, and row 3 differs
  // from it only in Flip.
  Vec<Preset*> buildPresets() override {
    static const char* const kNames[] = {"Default", "Loud", "Quiet", "Flipped"};
    static const float kValues[4][kNumParams] = {
        {0.5f, 0.0f, 0.25f, 0.0f, 0.0f},
        {1.0f, 0.5f, 0.5f, 0.0f, 0.0f},
        {0.25f, 1.0f, 1.0f, 0.0f, 0.0f},
        {0.5f, 0.0f, 0.25f, 1.0f, 0.0f},
    };
    Vec<Preset*> presets;
    for (int i = 0; i < config_.presets && i < 4; ++i)
      presets.append(mallocNew<Preset>(kNames[i], kValues[i], int(kNumParams)));
    return presets;
  }

private:
  TestEffectConfig config_;
};

} // namespace quadrel::vst3::test
