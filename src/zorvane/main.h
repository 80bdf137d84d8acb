#pragma once
// ZorvaneClient: the effect as the framework sees it.
//
// Summary
//   The one concrete Client of the system. It describes the plug-in (its
//   information record, one stereo-in/stereo-out configuration, 25
//   parameters and 10 factory presets), reports its latency, tail and chunk
//   size, sizes the engine in reset and runs the signal flow in
//   processAudio: a latency-compensated dry path; a feedback delay whose
//   return is added to the input before the pitch shifter, so that every
//   repeat is shifted again; the shifter with its spectral EQ; the "Game",
//   "Rate" and "Tube" colours; a limiter, pan law, optional diffusion and
//   two filters on the signal sent back into the delay; a very small
//   multiplicative noise; dry/wet; output gain; and, 40 times a second while
//   an editor exists, a spectrum record for the editor.
//
// Creation
//   Clients are made in two phases by quadrel's createClient, never by a
//   plain mallocNew:
//     ZorvaneClient* client = quadrel::createClient<ZorvaneClient>();
//     client->setHostCommand(&adapter);
//     ... client->resetFromHost(rate, maxFrames, 2, 2);
//     ... client->processAudioFromHost(inputs, outputs, frames, timeInfo);
//     quadrel::destroyFree(client);
//
// Thread safety
//   Construction, createGraphics and destruction run on the host's UI
//   thread. reset and processAudio run on the audio thread; processAudio
//   reads the parameters without locking and never allocates, locks or
//   throws (when "Diffusion" leaves zero, the diffusion starts afresh in
//   the storage reset sized). Its only contact with the editor is a
//   compare-and-swap on the client's graphics flag and the editor's
//   try-locked FIFO.
#include <cstdint>

#include "quadrel/client/client.h"
#include "quadrel/client/params.h"
#include "quadrel/core/merged_allocation.h"
#include "vantor/dsp/colour.h"
#include "vantor/dsp/early.h"
#include "vantor/dsp/iir.h"
#include "vantor/dsp/qoa.h"
#include "vantor/dsp/ring.h"
#include "vantor/dsp/send.h"
#include "zorvane/feedback.h"
#include "zorvane/pitchshift.h"

namespace zorvane {

// The parameter indices: also host ids, preset value order and state order.
enum ParamIndex : int {
  paramEnabled = 0,
  paramPitch,
  paramFormant,
  paramLRShift,
  paramQuality,
  paramTimeDiv,
  paramStereoLink,
  paramTonalBoost,
  paramOutGain,
  paramWet,
  paramRate,
  paramGame,
  paramTube,
  paramEQLow,
  paramEQMid,
  paramEQHigh,
  paramEQCross1,
  paramEQCross2,
  paramDelay,
  paramTime,
  paramFeedback,
  paramPingPong,
  paramDelayPan,
  paramDiffusion,
  paramSpectrum,
  paramCount
};

// The delay feedback in dB: a gain parameter reaching down to minus
// infinity (normalized 0), n = (amplitude(dB) / amplitude(max))^(1 / shape).
class ZorvaneFeedbackParameter final : public quadrel::GainParameter {
public:
  ZorvaneFeedbackParameter(int index, const char* name, const char* label, double maxDecibels,
                           double defaultDecibels, double shape);
  double maxDecibels() const noexcept { return maxValue(); }
};

// The rate the engine runs at when asked for `sampleRate`: adapters refuse
// unsupported rates, but a direct caller's NaN becomes 44100 and anything
// else is held inside [kMinSampleRate, kMaxSampleRate], so no buffer is ever
// sized from a nonsensical rate. [any]
double usableSampleRate(double sampleRate) noexcept;

// The processing latency for a rate (taken through usableSampleRate): the
// STFT's output segment length plus 19 (its own E - 1 and the codec stage's
// 20). [any]
int zorvaneLatency(double sampleRate);

// The dry and feedback delay lines: mirrored rings (vantor/dsp/ring.h).
using MirroredDelayLine = vantor::MirroredRing;

class ZorvaneGUI;

class ZorvaneClient final : public quadrel::Client {
public:
  static constexpr int chunkFrames = 128;
  static constexpr int feedbackRecordsPerSecond = 40;

  ZorvaneClient();
  ~ZorvaneClient() override;

  // Creates the editor. [ui]
  quadrel::IGraphics* createGraphics() override;
  // Sizes and clears the engine; also the first call's start. [audio]
  void reset(double sampleRate, int maxFrames, int numInputs, int numOutputs) override;
  // [any]
  int latencySamples(double sampleRate) const override;
  // Positive infinity: the delay and the diffusion may ring without end. [any]
  float tailSizeInSeconds() const override;
  // [any]
  int maxFramesInProcess() const override;
  // One chunk of the signal flow. `inputs` and `outputs` hold the channel
  // counts given to reset; null entries stand for channels not given. [audio]
  void processAudio(const float* const* inputs, float* const* outputs, int frames,
                    quadrel::TimeInfo timeInfo) override;

  // The factory bank stored in the library: 13 programs, of which the first
  // 10 are the presets. [any]
  static const uint8_t* factoryBank();
  static size_t factoryBankSize();
  static constexpr int factoryPresetCount = 10;

  // Inspection, for tests and diagnostics. [any]
  const PitchShifter& shifter() const noexcept { return shifter_; }
  int latency() const noexcept { return latency_; }
  float sampleRate() const noexcept { return sampleRate_; }
  const FeedbackData& lastFeedbackRecord() const noexcept { return feedback_; }
  int64_t feedbackRecordsSent() const noexcept { return feedbackSent_; }
  MirroredDelayLine& dryLine(int channel) noexcept { return dryLines_[channel]; }
  MirroredDelayLine& feedbackLine(int channel) noexcept { return feedbackLines_[channel]; }

protected:
  quadrel::Vec<quadrel::Parameter*> buildParameters() override;
  quadrel::Vec<quadrel::Preset*> buildPresets() override;
  quadrel::PluginInfo buildPluginInfo() override;
  quadrel::Vec<quadrel::LegalIO> buildLegalIO() override;

private:
  static constexpr int maxChannels = 2;

  struct Smoother {
    vantor::GainSmoother filter;
    float* ramp = nullptr;
  };

  // The parameters as one chunk reads them, and what follows from them.
  struct ChunkSettings {
    bool enabled;
    float pitch;
    float stereoLink;
    float formantRatio;
    float feedbackGain; // g: "Fdbk" as a gain, 0 for a NaN
    bool pingPong;
    float delayPan;
    bool spectrumOn;
    float diffusion; // 0 to 1
    bool diffusing;  // diffusion on, with two channels
    float delaySeconds;
    float returnGain; // of the delay return while "Delay" is on
    float lowGainDB, midGainDB, highGainDB; // the EQ as applied
  };
  // When the chunk owes the editor a spectrum record, and from which frame.
  struct SpectrumRequest {
    bool due = false;
    int deadline = 0;
    bool computed = false;
  };

  // The stages of one chunk, in order. [audio]
  void processChunk(const float* const* inputs, float* const* outputs, int frames);
  SpectrumRequest takeSpectrumRequest(int frames);
  ChunkSettings readSettings() const;
  void takeInput(const float* const* inputs, int frames);
  void addDelayReturn(const ChunkSettings& s, int frames);
  void gateAndShift(const ChunkSettings& s, float* const* outputs, int frames, SpectrumRequest& spectrum);
  void shiftAndColour(const ChunkSettings& s, const float* const* in, float** out, int frames,
                      SpectrumRequest& spectrum, int from);
  void sendIntoDelay(const ChunkSettings& s, const float* const* outputs, int frames);
  void mixAndOutput(const ChunkSettings& s, float* const* outputs, int frames);
  void sendSpectrum(const ChunkSettings& s, const SpectrumRequest& spectrum, int frames);

  void layout(quadrel::MergedAllocation& m);
  float readFloat(int index) const noexcept;
  bool readBool(int index) const noexcept;

  // Typed views of the parameters, bound after creation.
  const quadrel::Parameter* paramsByIndex_[paramCount] = {};

  // Configuration.
  float sampleRate_ = 0.0f;
  int channels_ = 0;
  int givenInputs_ = 0; // channel pointers processAudio receives
  int givenOutputs_ = 0;
  int maxFrames_ = 0;
  int latency_ = 0;

  PitchShifter shifter_;
  vantor::QOAEncodeDecode codec_;
  vantor::TesselEarlyReflections reflections_;

  // Gain smoothers, in ramp order: output, dry, wet, left send, right send,
  // delay return.
  enum { smoothOutput, smoothDry, smoothWet, smoothLeftSend, smoothRightSend, smoothReturn, smootherCount };
  Smoother smoothers_[smootherCount];

  // Block buffers, per channel.
  float* delayTimeRamp_[maxChannels] = {};
  float* delayedDry_[maxChannels] = {};
  float* shifterInput_[maxChannels] = {};
  float* send_[maxChannels] = {};
  float* silentInput_ = nullptr;          // zeros, for inputs not given
  float* spareOutputs_[maxChannels] = {}; // for outputs not given
  quadrel::MergedAllocation merged_;

  MirroredDelayLine dryLines_[maxChannels];
  MirroredDelayLine feedbackLines_[maxChannels];

  // Delay-time smoothers, in samples; NaN until the first chunk.
  float delayTime_[maxChannels] = {};
  float delayTimeCoefficient_ = 0.0f;

  vantor::SendFilters sendFilters_;
  vantor::SendFilters::State sendFilterStates_[maxChannels];
  vantor::SendLimiter limiters_[maxChannels];

  bool diffusionWasOff_ = false;

  vantor::RateReducer rate_;

  float noiseAmplitude_ = 2.8e-6f;
  uint32_t noiseSeed_[maxChannels] = {};

  int64_t silentFrames_ = 0;
  int64_t silenceThreshold_ = 0;

  int feedbackCounter_ = -1; // frames since the last spectrum period boundary; -1 just after reset
  int feedbackPeriod_ = 1;
  int feedbackPending_ = 0;
  FeedbackData feedback_;
  int64_t feedbackSent_ = 0;
};

} // namespace zorvane
