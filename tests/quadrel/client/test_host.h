#pragma once
// A small host and effect for driving Client without a real host.
//
// TestHostCommand plays the adapter: it records gestures, automation and
// resize requests and answers with a configurable format and DAW.
// TestEffect is a Client whose description comes from a TestEffectConfig; it
// records every build call, reset and processAudio call, passes its inputs
// to its outputs times a gain, and sends scripted MIDI during chosen
// processAudio calls.
//
// Everything here is test code: TestEffect records into std::vector and so
// allocates in processAudio unless `record` is off.
#include "quadrel/client/client.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace quadrel::test {

class TestHostCommand final : public IHostCommand {
public:
  enum class Kind { begin, automate, end };
  struct Call {
    Kind kind;
    int index;
    float value; // automate only
  };

  explicit TestHostCommand(PluginFormat format = PluginFormat::lv2, DAW daw = DAW::unknown)
      : format_(format), daw_(daw) {}

  void beginParamEdit(int paramIndex) override;
  void paramAutomate(int paramIndex, float normalizedValue) override;
  void endParamEdit(int paramIndex) override;
  bool requestResize(int width, int height) override;
  DAW getDAW() override { return daw_; }
  PluginFormat getPluginFormat() override { return format_; }

  std::vector<Call> calls() const;
  void clearCalls();

  bool resizeAnswer = true;
  std::vector<std::pair<int, int>> resizeRequests;

private:
  PluginFormat format_;
  DAW daw_;
  mutable std::mutex mutex_;
  std::vector<Call> calls_;
};

struct TestEffectConfig {
  int maxFramesInProcess = 128;
  PluginInfo info = defaultInfo();
  std::vector<LegalIO> legalIOs{{2, 2}};
  // Builds the parameters; null gives defaultParameters().
  std::function<Vec<Parameter*>()> makeParameters;
  // An FXB bank to load presets from (none when empty), and its limit.
  std::vector<uint8_t> fxbBank;
  int fxbMaxCount = -1;
  // Creates the editor; null means the effect has none.
  std::function<IGraphics*()> makeGraphics;
  float gain = 1.0f;
  bool record = true;

  static PluginInfo defaultInfo();
  // 0 "On" bool (on), 1 "Level" linear -24..24 dB (0), 2 "Steps" integer
  // 2..6 (3), 3 "Mode" enum {a, bb, ccc} (bb), 4 "Freq" log 20..20000 Hz
  // (1000).
  static Vec<Parameter*> defaultParameters();
};

class TestEffect : public Client {
public:
  struct ResetCall {
    double sampleRate;
    int maxFrames, numInputs, numOutputs;
  };
  struct ProcessCall {
    int frames;
    TimeInfo timeInfo;
    std::vector<const float*> inputs;
    std::vector<float*> outputs;
    std::vector<MidiMessage> midiIn; // when the plug-in receives MIDI
  };

  explicit TestEffect(TestEffectConfig config);

  void reset(double sampleRate, int maxFrames, int numInputs, int numOutputs) override;
  int maxFramesInProcess() const override;
  void processAudio(const float* const* inputs, float* const* outputs, int frames,
                    TimeInfo timeInfo) override;
  IGraphics* createGraphics() override;
  int latencySamples(double sampleRate) const override { return int(sampleRate / 1000.0); }

  // During processAudio call number `call` (0-based, counted since
  // creation), send `message` (offset from that chunk's start).
  void scheduleMidiSend(int call, MidiMessage message);

  mutable std::vector<std::string> buildLog; // "info", "legalIO", "parameters", "presets", "maxFrames"
  std::vector<ResetCall> resetCalls;
  std::vector<ProcessCall> processCalls;
  const char* fxbError = nullptr; // the bank reader's message, if any
  int processCount = 0;

protected:
  Vec<Parameter*> buildParameters() override;
  Vec<Preset*> buildPresets() override;
  PluginInfo buildPluginInfo() override;
  Vec<LegalIO> buildLegalIO() override;

private:
  TestEffectConfig config_;
  int resetInputs_ = 0, resetOutputs_ = 0;
  struct ScheduledSend {
    int call;
    MidiMessage message;
  };
  std::vector<ScheduledSend> scheduled_;
};

// One program of a synthetic FXB bank.
struct FXBProgram {
  std::string name;          // written into the 28-byte field (cut, zero-padded)
  std::vector<float> values; // normalized
  int32_t numParamsField = -1; // -1: values.size()
};

// A bank with every chunk size 0, version 1 and `fxID` everywhere.
// numProgramsField -1 writes programs.size().
std::vector<uint8_t> makeFXBBank(const char* fxID, const std::vector<FXBProgram>& programs,
                                 int32_t numProgramsField = -1);

} // namespace quadrel::test
