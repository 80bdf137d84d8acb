#include "zorvane/main.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <numbers>

#include "quadrel/client/preset.h"
#include "quadrel/core/alloc.h"
#include "quadrel/core/lanes.h"
#include "zorvane/gui.h"
#include "quadrel/math/portable.h"

#ifndef ZORVANE_SUPPORT_EMAIL
#error "ZORVANE_SUPPORT_EMAIL is a build setting (see src/zorvane/CMakeLists.txt)"
#endif
#ifndef ZORVANE_HOMEPAGE
#error "ZORVANE_HOMEPAGE is a build setting"
#endif
#ifndef ZORVANE_BUNDLE_PREFIX
#error "ZORVANE_BUNDLE_PREFIX is a build setting"
#endif

namespace zorvane {

using quadrel::BoolParameter;
using quadrel::FloatParameter;
using quadrel::IntegerParameter;
using quadrel::mallocNew;
using quadrel::Parameter;

namespace {

// 2^(semitones / 12), the factor in single precision and the power in
// double precision.
float semitoneRatio(float semitones) {
  return float(quadrel::portable::exp2(double(semitones * 0.0833333f)));
}

// A non-finite smoother target would stay in the filter's state forever.
inline float finiteOrZero(float x) noexcept { return std::isfinite(x) ? x : 0.0f; }

// The diffusion's delay spread and all-pass gain per squared "Diffusion".
constexpr float kDiffusionSpread = 1.37f;
constexpr float kDiffusionAmount = 1.38f;

// Inputs far outside any audio range would overflow the spectral power and
// the envelope; NaN and infinities would stay in every recursive state. A
// non-finite sample carries no level to keep: it is silence, on every path.
// The limit is the one the shifter reads its input within.
inline float sanitizeSample(float x) noexcept {
  return PitchShifter::readableSample(quadrel::Lanes<1>{{x}}).v[0];
}

// x[i] = sanitizeSample(x[i] + returnRamp[i] y), y the line read delay[i]
// samples before sample i + 1 (the delay held inside [shortest, longest],
// NaN taken as shortest) by linear interpolation; base[0] is the newest
// sample. One kernel over quadrel::Lanes, the same bits on every width.
struct DelayReturn {
  float* x;
  const float* delay;
  const float* returnRamp;
  const float* base;
  float shortest, longest;
  template <class L>
  [[gnu::always_inline]] int steps(int i, int end) const {
    using I = typename L::I;
    const L low = L::splat(shortest), high = L::splat(longest), one = L::splat(1.0f);
    for (; i + L::kCount <= end; i += L::kCount) {
      const L r = L::load(delay + i);
      const L d = L::select(r >= low, L::select(high < r, high, r), low);
      const L position = L::splat(float(i + 1)) + L::iota() - d;
      // The whole part rounded down: truncation, less one below zero.
      const I truncated = position.truncate();
      const I whole = truncated + (L::fromInt(truncated) > position);
      const I next = whole + 1;
      const I later = (next < I::splat(0)) & next;
      const L frac = position - L::fromInt(whole);
      const L delayed = L::gather(base, whole) * (one - frac) + L::gather(base, later) * frac;
      const L y = L::load(x + i) + L::load(returnRamp + i) * delayed;
      PitchShifter::readableSample(y).store(x + i);
    }
    return i;
  }
};

} // namespace

// ---------------------------------------------------------------------------

ZorvaneFeedbackParameter::ZorvaneFeedbackParameter(int index, const char* name, const char* label,
                                                   double maxDecibels, double defaultDecibels, double shape)
    : GainParameter(index, name, label, -std::numeric_limits<double>::infinity(), maxDecibels, defaultDecibels,
                    shape) {}

double usableSampleRate(double sampleRate) noexcept {
  if (!std::isfinite(sampleRate))
    return 44100.0;
  return std::clamp(sampleRate, quadrel::kMinSampleRate, quadrel::kMaxSampleRate);
}

int zorvaneLatency(double sampleRate) {
  return shifterSegmentLength(usableSampleRate(sampleRate)) + 19;
}

// ---------------------------------------------------------------------------

ZorvaneClient::ZorvaneClient() {
  for (float& t : delayTime_)
    t = std::numeric_limits<float>::quiet_NaN();
}

ZorvaneClient::~ZorvaneClient() = default;

quadrel::PluginInfo ZorvaneClient::buildPluginInfo() {
  quadrel::PluginInfo info;
  info.vendorName = "Vantor";
  info.vendorUniqueID = "Vntr";
  info.vendorSupportEmail = ZORVANE_SUPPORT_EMAIL;
  info.pluginName = "Zorvane";
  info.pluginHomepage = ZORVANE_HOMEPAGE;
  info.pluginUniqueID = "Kq72";
  info.publicVersion = {1, 0, 2};
  info.hasGUI = true;
  info.isSynth = false;
  info.receivesMIDI = false;
  info.sendsMIDI = false;
  info.category = quadrel::PluginCategory::effectPitch;
  info.vstBundleIdentifier = ZORVANE_BUNDLE_PREFIX ".vst.Zorvane";
  info.auBundleIdentifier = ZORVANE_BUNDLE_PREFIX ".audiounit.Zorvane";
  info.aaxBundleIdentifier = ZORVANE_BUNDLE_PREFIX ".aax.Zorvane";
  return info;
}

quadrel::Vec<quadrel::LegalIO> ZorvaneClient::buildLegalIO() {
  quadrel::Vec<quadrel::LegalIO> ios;
  ios.append({2, 2});
  return ios;
}

quadrel::Vec<Parameter*> ZorvaneClient::buildParameters() {
  quadrel::Vec<Parameter*> p;
  auto linear = [&](int index, const char* name, const char* label, double lo, double hi, double def, int digits) {
    auto* param = mallocNew<quadrel::LinearFloatParameter>(index, name, label, lo, hi, def);
    param->setDecimals(digits);
    p.append(param);
  };
  auto logarithmic = [&](int index, const char* name, const char* label, double lo, double hi, double def,
                         int digits) {
    auto* param = mallocNew<quadrel::LogFloatParameter>(index, name, label, lo, hi, def);
    param->setDecimals(digits);
    p.append(param);
  };
  auto boolean = [&](int index, const char* name, bool def) {
    p.append(mallocNew<BoolParameter>(index, name, "", def));
  };
  boolean(paramEnabled, "Enabled", true);
  linear(paramPitch, "Pitch", "st", -24.0, 24.0, 0.0, 2);
  linear(paramFormant, "Formant", "st", -24.0, 24.0, 0.0, 2);
  linear(paramLRShift, "L/R Shift", "cents", -50.0, 50.0, 0.0, 2);
  p.append(mallocNew<quadrel::EnumParameter>(paramQuality, "Quality", "",
                                             std::initializer_list<const char*>{"SOFT", "STD", "MAX"}, 1));
  p.append(mallocNew<IntegerParameter>(paramTimeDiv, "Time Div", "", 2, 6, 3));
  linear(paramStereoLink, "Stereo Link", "%", 0.0, 100.0, 100.0, 0);
  linear(paramTonalBoost, "Tonal Boost", "", -10.0, 10.0, 0.0, 0);
  linear(paramOutGain, "Out Gain", "dB", -18.0, 18.0, 0.0, 1);
  linear(paramWet, "Wet", "%", 0.0, 100.0, 100.0, 0);
  boolean(paramRate, "Rate", false);
  boolean(paramGame, "Game", false);
  boolean(paramTube, "Tube", false);
  linear(paramEQLow, "EQ Low", "dB", -24.0, 12.0, 0.0, 1);
  linear(paramEQMid, "EQ Mid", "dB", -24.0, 12.0, 0.0, 1);
  linear(paramEQHigh, "EQ High", "dB", -24.0, 12.0, 0.0, 1);
  logarithmic(paramEQCross1, "EQ Cross1", "hz", 20.0, 20000.0, 200.0, 0);
  logarithmic(paramEQCross2, "EQ Cross2", "hz", 20.0, 20000.0, 2000.0, 0);
  boolean(paramDelay, "Delay", false);
  logarithmic(paramTime, "Time", "", 40.0, 1000.0, 200.0, 0);
  {
    auto* fdbk = mallocNew<ZorvaneFeedbackParameter>(paramFeedback, "Fdbk", "", -1.0, -9.9, 1.5);
    fdbk->setDecimals(1);
    p.append(fdbk);
  }
  boolean(paramPingPong, "Ping-Pong", false);
  linear(paramDelayPan, "Delay Pan", "deg", -90.0, 90.0, 0.0, 0);
  linear(paramDiffusion, "Diffusion", "%", 0.0, 100.0, 0.0, 0);
  boolean(paramSpectrum, "Spectrum", true);
  for (int i = 0; i < paramCount; ++i)
    paramsByIndex_[i] = p[size_t(i)];
  return p;
}

quadrel::Vec<quadrel::Preset*> ZorvaneClient::buildPresets() {
  return quadrel::loadPresetsFromFXB(*this, factoryBank(), factoryBankSize(), factoryPresetCount);
}

quadrel::IGraphics* ZorvaneClient::createGraphics() { return mallocNew<ZorvaneGUI>(*this); }

int ZorvaneClient::latencySamples(double sampleRate) const { return zorvaneLatency(sampleRate); }

float ZorvaneClient::tailSizeInSeconds() const { return std::numeric_limits<float>::infinity(); }

int ZorvaneClient::maxFramesInProcess() const { return chunkFrames; }

float ZorvaneClient::readFloat(int index) const noexcept {
  return float(static_cast<const FloatParameter*>(paramsByIndex_[index])->readValue());
}

bool ZorvaneClient::readBool(int index) const noexcept {
  return static_cast<const BoolParameter*>(paramsByIndex_[index])->readValue();
}

// ---------------------------------------------------------------------------
// reset

void ZorvaneClient::layout(quadrel::MergedAllocation& m) {
  const size_t n = size_t(maxFrames_);
  for (Smoother& s : smoothers_)
    m.carve(s.ramp, n, 4);
  for (int c = 0; c < channels_; ++c) {
    m.carve(delayTimeRamp_[c], n, 4);
    m.carve(delayedDry_[c], n, 4);
    m.carve(shifterInput_[c], n, 4);
    m.carve(send_[c], n, 4);
  }
  m.carve(silentInput_, n, 4);
  for (float*& spare : spareOutputs_)
    m.carve(spare, n, 4);
}

void ZorvaneClient::reset(double sampleRate, int maxFrames, int numInputs, int numOutputs) {
  channels_ = std::clamp(numInputs, 1, maxChannels);
  givenInputs_ = std::max(numInputs, 0);
  givenOutputs_ = std::max(numOutputs, 0);
  maxFrames_ = std::max(maxFrames, 1);
  sampleRate = usableSampleRate(sampleRate);
  sampleRate_ = float(sampleRate);
  const float rate = sampleRate_;

  shifter_.initialize(rate, channels_, maxFrames_);
  silentFrames_ = 0;
  silenceThreshold_ = int64_t(0.1 * double(rate));
  merged_.allocate([this](quadrel::MergedAllocation& m) { layout(m); });
  std::memset(silentInput_, 0, sizeof(float) * size_t(maxFrames_));
  smoothers_[smoothOutput].filter.design(rate);
  smoothers_[smoothDry].filter.design(rate);
  smoothers_[smoothWet].filter.design(rate);
  noiseAmplitude_ = 2.8e-6f;
  noiseSeed_[0] = 0u + 0xCAFEBEBAu;
  noiseSeed_[1] = 0xDEADBEEFu + 0xCAFEBEBAu;
  latency_ = zorvaneLatency(sampleRate);
  for (int c = 0; c < channels_; ++c)
    dryLines_[c].allocate(latency_ + maxFrames_ + 1);
  codec_.initialize(channels_, maxFrames_);
  rate_.reset(rate);
  feedbackCounter_ = -1;
  feedbackPending_ = 0;
  feedbackPeriod_ = std::max(1, int(double(rate) / feedbackRecordsPerSecond + 0.5));
  for (int c = 0; c < channels_; ++c) {
    feedbackLines_[c].allocate(int(double(rate) + 0.5) + maxFrames_ + 1);
    sendFilterStates_[c] = {};
  }
  sendFilters_.design(rate);
  smoothers_[smoothLeftSend].filter.design(rate);
  smoothers_[smoothRightSend].filter.design(rate);
  smoothers_[smoothReturn].filter.design(rate);
  for (float& t : delayTime_)
    t = std::numeric_limits<float>::quiet_NaN();
  delayTimeCoefficient_ = float(1.0 - quadrel::portable::exp(-1.0 / (0.28 * double(rate))));
  reflections_.initialize(rate, 2.0f, maxFrames_);
  diffusionWasOff_ = false;
  for (vantor::SendLimiter& limiter : limiters_) {
    limiter.reset();
    limiter.design(rate);
  }
}

// ---------------------------------------------------------------------------
// processAudio

void ZorvaneClient::processAudio(const float* const* inputs, float* const* outputs, int frames,
                                 quadrel::TimeInfo) {
  if (maxFrames_ == 0 || frames <= 0)
    return;
  // The engine runs channels_ channels whatever the caller gave: an input it
  // was not given reads as silence, an output it was not given is computed
  // into a spare buffer, and outputs beyond the engine's channels get the
  // mono signal (one channel) or silence.
  for (int done = 0; done < frames; done += maxFrames_) {
    const int n = std::min(maxFrames_, frames - done);
    const float* in[maxChannels];
    float* out[maxChannels];
    for (int c = 0; c < channels_; ++c) {
      const float* given = inputs && c < givenInputs_ ? inputs[c] : nullptr;
      float* taken = outputs && c < givenOutputs_ ? outputs[c] : nullptr;
      in[c] = given ? given + done : silentInput_;
      out[c] = taken ? taken + done : spareOutputs_[c];
    }
    processChunk(in, out, n);
    for (int c = channels_; c < givenOutputs_ && outputs; ++c) {
      if (!outputs[c])
        continue;
      if (channels_ == 1)
        std::memcpy(outputs[c] + done, out[0], sizeof(float) * size_t(n));
      else
        std::memset(outputs[c] + done, 0, sizeof(float) * size_t(n));
    }
  }
}

// One chunk of at most maxFrames_ frames. The wet path's samples are in
// `outputs` from the shifter on; the dry path waits in delayedDry_ for the
// mix.
void ZorvaneClient::processChunk(const float* const* inputs, float* const* outputs, int frames) {
  SpectrumRequest spectrum = takeSpectrumRequest(frames);
  const ChunkSettings s = readSettings();
  takeInput(inputs, frames);
  addDelayReturn(s, frames);
  gateAndShift(s, outputs, frames, spectrum);
  sendIntoDelay(s, outputs, frames);
  mixAndOutput(s, outputs, frames);
  sendSpectrum(s, spectrum, frames);
}

// Is a spectrum record due in this chunk, and from which frame on? A
// request that no analysis frame could serve stays open, its deadline
// reaching back over the frames it has waited.
ZorvaneClient::SpectrumRequest ZorvaneClient::takeSpectrumRequest(int frames) {
  SpectrumRequest r;
  r.due = feedbackPending_ > 0;
  if (feedbackCounter_ < 0) {
    feedbackCounter_ = 0;
    r.due = true;
  }
  const int sum = feedbackCounter_ + frames;
  if (sum >= feedbackPeriod_) {
    feedbackCounter_ = sum % feedbackPeriod_;
    r.due = true;
    r.deadline = frames - 1 - feedbackCounter_;
  } else {
    feedbackCounter_ = sum;
  }
  r.deadline -= feedbackPending_;
  return r;
}

ZorvaneClient::ChunkSettings ZorvaneClient::readSettings() const {
  ChunkSettings s;
  s.enabled = readBool(paramEnabled);
  s.pitch = readFloat(paramPitch);
  s.stereoLink = readFloat(paramStereoLink);
  s.formantRatio = semitoneRatio(readFloat(paramFormant));
  const float feedbackDB = readFloat(paramFeedback);
  s.feedbackGain = feedbackDB == feedbackDB
                       ? quadrel::portable::exp(float(quadrel::kDecibelToLog) * feedbackDB)
                       : 0.0f;
  s.pingPong = readBool(paramPingPong);
  s.delayPan = readFloat(paramDelayPan);
  s.spectrumOn = readBool(paramSpectrum);
  s.diffusion = readFloat(paramDiffusion) * 0.01f;
  s.diffusing = s.diffusion != 0.0f && channels_ == 2;
  s.delaySeconds = float(double(readFloat(paramTime)) * 0.001);
  // The repeats come back louder than "Fdbk" says, from 2.03 times at
  // minus infinity down to 1.05 times at -1 dB.
  s.returnGain = (1.0f - 0.483498f * s.feedbackGain) / 0.49375f;
  // The EQ acts only while the spectrum section is on.
  s.lowGainDB = s.spectrumOn ? readFloat(paramEQLow) : 0.0f;
  s.midGainDB = s.spectrumOn ? readFloat(paramEQMid) : 0.0f;
  s.highGainDB = s.spectrumOn ? readFloat(paramEQHigh) : 0.0f;
  return s;
}

// The input as every path takes it, and the dry path: a pure delay of the
// latency.
void ZorvaneClient::takeInput(const float* const* inputs, int frames) {
  for (int c = 0; c < channels_; ++c)
    for (int i = 0; i < frames; ++i)
      shifterInput_[c][i] = sanitizeSample(inputs[c][i]);
  for (int c = 0; c < channels_; ++c) {
    MirroredDelayLine& line = dryLines_[c];
    if (line.empty()) {
      std::memset(delayedDry_[c], 0, sizeof(float) * size_t(frames));
      continue;
    }
    const int first = line.writeIndex + 1 - latency_;
    line.write(shifterInput_[c], frames);
    std::memcpy(delayedDry_[c], line.at(first), sizeof(float) * size_t(frames));
  }
}

// The feedback delay's return, added to the shifter's input, so that every
// repeat is shifted again.
void ZorvaneClient::addDelayReturn(const ChunkSettings& s, int frames) {
  const float rate = sampleRate_;
  float* returnRamp = smoothers_[smoothReturn].ramp;
  smoothers_[smoothReturn].filter.nextBuffer(finiteOrZero(readBool(paramDelay) ? s.returnGain : 0.0f), returnRamp,
                                             frames);

  // Interaural offsets of the repeats: panning right delays the left.
  float offset[maxChannels];
  {
    const float p = s.delayPan / 90.0f - 1.0f;
    const float itd = 0.0005364f * quadrel::portable::cos(float(std::numbers::pi / 2) * p);
    const float a0 = 0.5f * itd * rate, a1 = -0.5f * itd * rate;
    const float lowest = std::min(a0, a1);
    offset[0] = a0 - lowest;
    offset[1] = a1 - lowest;
  }

  // The diffusion delays every pass by 22 ms on average; the line takes
  // that off, so that the repeats stay "Time" apart (with it they drifted
  // later and later).
  const float diffusionDelay =
      s.diffusing ? float(vantor::TesselEarlyReflections::meanDelaySeconds(kDiffusionSpread) * double(rate)) : 0.0f;
  for (int c = 0; c < channels_; ++c) {
    const float target = rate * s.delaySeconds - float(latency_) + offset[c % maxChannels] - diffusionDelay;
    float current = delayTime_[c];
    float* ramp = delayTimeRamp_[c];
    for (int i = 0; i < frames; ++i) {
      if (current != current)
        current = target;
      else
        current += (target - current) * delayTimeCoefficient_;
      ramp[i] = current;
    }
    delayTime_[c] = current;

    float* x = shifterInput_[c];
    const MirroredDelayLine& line = feedbackLines_[c];
    if (line.empty())
      continue;
    const int S = line.size;
    // The read must stay inside what was written before this chunk: base[0]
    // is the newest sample and base[-(S - 1)] the oldest. A delay of at least
    // maxFrames_ keeps position <= 0; at position 0 (weight 0 on the later
    // sample) the later sample is taken as base[0] itself, because base[1]
    // is not written yet and, right after a reset, lies past the buffer.
    const float shortest = float(maxFrames_);
    const float longest = std::max(float(S - maxFrames_ - 2), shortest + 1.0f);
    const float* base = line.buffer + line.writeIndex + S;
    const DelayReturn read{x, ramp, returnRamp, base, shortest, longest};
    quadrel::laneSteps(read, 0, frames, quadrel::dspWideVectors());
  }
}

// The input gate: a sample is silent once the input (with the delay's
// return) has been exactly zero for the threshold. It is decided sample by
// sample, and the wet path runs only over the samples it lets through:
// decided per chunk, the gate closed at chunk boundaries, so the shifter,
// the codec and the rate reducer skipped a number of samples that depended
// on the host's block size, and everything after a pause (the repeats of a
// delay, for one) came out differently for every block size.
void ZorvaneClient::gateAndShift(const ChunkSettings& s, float* const* outputs, int frames,
                                 SpectrumRequest& spectrum) {
  const int C = channels_;
  auto zeroAt = [&](int i) {
    for (int c = 0; c < C; ++c)
      if (shifterInput_[c][i] != 0.0f) // NaN counts as sound
        return false;
    return true;
  };
  bool anyLive = false;
  for (int from = 0, to = 0; from < frames; from = to) {
    const bool silent = zeroAt(from) && silentFrames_ >= silenceThreshold_;
    for (to = from; to < frames; ++to) {
      const bool zero = zeroAt(to);
      if ((zero && silentFrames_ >= silenceThreshold_) != silent)
        break;
      silentFrames_ = zero ? silentFrames_ + 1 : 0;
    }
    const int n = to - from;
    float* out[maxChannels] = {};
    const float* in[maxChannels] = {};
    for (int c = 0; c < C; ++c) {
      out[c] = outputs[c] + from;
      in[c] = shifterInput_[c] + from;
    }
    if (silent) {
      for (int c = 0; c < C; ++c)
        std::memset(out[c], 0, sizeof(float) * size_t(n));
      continue;
    }
    anyLive = true;
    shiftAndColour(s, in, out, n, spectrum, from);
  }
  if (spectrum.due && !anyLive) {
    spectrum.computed = true;
    std::fill(std::begin(feedback_.spectrumDB), std::end(feedback_.spectrumDB), FeedbackData::spectrumFloorDB);
  }
}

// The shifter, its voices summed, and the colours: "Game", "Rate", "Tube".
// `from` is the first frame's place in the chunk.
void ZorvaneClient::shiftAndColour(const ChunkSettings& s, const float* const* in, float** out, int frames,
                                   SpectrumRequest& spectrum, int from) {
  const int C = channels_;
  PitchShifter::VoiceInfo voice;
  voice.slot = 0;
  const float shift = readFloat(paramLRShift) * 0.01f;
  if (C == 1) {
    voice.pitchRatioLeft = voice.pitchRatioRight = semitoneRatio(s.pitch);
  } else {
    voice.pitchRatioLeft = semitoneRatio(s.pitch - shift);
    voice.pitchRatioRight = semitoneRatio(s.pitch + shift);
  }
  voice.formantRatio = s.formantRatio;
  voice.lowGainDB = s.lowGainDB;
  voice.midGainDB = s.midGainDB;
  voice.highGainDB = s.highGainDB;
  const float cross1 = readFloat(paramEQCross1), cross2 = readFloat(paramEQCross2);
  voice.lowCrossHz = std::min(cross1, cross2);
  voice.highCrossHz = std::max(cross1, cross2);

  PitchShifter::QualitySettings quality;
  const float b = readFloat(paramTonalBoost);
  quality.tonalEmphasis = b <= 0.0f ? (-10.0f - b) * 42.0f / -10.0f + -27.0f : (10.0f - b) * 224.4f / -10.0f + 239.4f;
  quality.horizontalLevelDB = -24.2f;
  spectrum.computed |= shifter_.nextBuffer(in, frames, &voice, 1, s.stereoLink * 0.01f, quality,
                                           spectrum.due && !spectrum.computed, spectrum.deadline - from, 0,
                                           feedback_.spectrumDB, FeedbackData::spectrumSize,
                                           FeedbackData::spectrumLowHz, FeedbackData::spectrumHighHz);

  // The sum of the shifter's slots.
  using L4 = quadrel::Lanes<4>;
  for (int c = 0; c < C; ++c) {
    float* voices = out[c];
    std::memset(voices, 0, sizeof(float) * size_t(frames));
    for (int slot = 0; slot < PitchShifter::maxVoices; ++slot) {
      const float* v = shifter_.output(slot, c);
      int i = 0;
      for (; i + 4 <= frames; i += 4)
        (L4::load(voices + i) + L4::load(v + i)).store(voices + i);
      for (; i < frames; ++i)
        voices[i] += v[i];
    }
  }

  // "Game": the codec stage, which also delays by 20 samples when off.
  codec_.nextBuffer(out, frames, 20, readBool(paramGame));
  if (readBool(paramRate))
    for (int c = 0; c < C; ++c)
      rate_.process(out[c], frames, c);
  if (readBool(paramTube))
    for (int c = 0; c < C; ++c)
      vantor::TubeSaturator::process(out[c], frames);
}

// The send: pan law, limiter, diffusion and filters, into the feedback line.
void ZorvaneClient::sendIntoDelay(const ChunkSettings& s, const float* const* outputs, int frames) {
  const int C = channels_;
  const float g = s.feedbackGain;
  // Send gains: the pan law, crossed and balanced for ping-pong.
  {
    const float p = s.delayPan / 90.0f;
    float gain0 = std::min(1.0f, 1.0f - 0.375f * p);
    float gain1 = std::min(1.0f, 1.0f + 0.375f * p);
    if (s.pingPong) {
      const float k = 1.0f - 0.609375f * std::fabs(p);
      const float crossed0 = k * gain0 / (gain1 * gain1);
      const float crossed1 = k * gain1 / (gain0 * gain0);
      gain0 = crossed0;
      gain1 = crossed1;
    }
    // The return gain sits inside the loop, so the send leaves it out: each
    // pass round the loop is then "Fdbk" and no more. With it, the loop gain
    // was g times the return gain, 1.03 at -1 dB (the repeats never died)
    // and a drop of only 0.5 dB per repeat at -3 dB.
    float send = g / s.returnGain;
    // Where its nested all-pass filters resonate, the diffusion delays a
    // pass by up to 270 ms more than on average (at 100 %): those
    // frequencies would come round less often than every "Time" and ring
    // on long after the rest. They too must fall by "Fdbk" every "Time",
    // so the loop gives up what their longer way round would keep.
    if (s.diffusing && g > 0.0f) {
      const double extra = vantor::TesselEarlyReflections::longestDelaySeconds(
                               kDiffusionSpread, kDiffusionAmount * s.diffusion * s.diffusion) -
                           vantor::TesselEarlyReflections::meanDelaySeconds(kDiffusionSpread);
      const double pass = std::max(double(s.delaySeconds), double(maxFrames_ + latency_) / double(sampleRate_));
      send *= float(quadrel::portable::exp(quadrel::portable::log(double(g)) * extra / pass));
    }
    smoothers_[smoothLeftSend].filter.nextBuffer(finiteOrZero(send * gain0), smoothers_[smoothLeftSend].ramp,
                                                 frames);
    smoothers_[smoothRightSend].filter.nextBuffer(finiteOrZero(send * gain1), smoothers_[smoothRightSend].ramp,
                                                  frames);
  }

  // The limiter; its threshold falls as the EQ boosts.
  {
    const float M = std::max(s.lowGainDB, std::max(s.midGainDB, s.highGainDB));
    const float T = quadrel::portable::exp(float(quadrel::kDecibelToLog) *
                                           ((M + 24.0f) * -55.3556f / 36.0f + 15.3556f));
    const int lanes = std::min(C, maxChannels);
    for (int lane = 0; lane < lanes; ++lane) {
      const int source = (s.pingPong && C == 2) ? 1 - lane : lane;
      float* send = send_[lane];
      limiters_[lane].process(outputs[source], send, frames, T);
      const float* ramp = smoothers_[lane == 0 ? smoothLeftSend : smoothRightSend].ramp;
      for (int i = 0; i < frames; ++i)
        send[i] *= ramp[i];
    }
  }

  // Diffusion. Coming back from zero it starts afresh, in the storage that
  // reset sized.
  if (s.diffusing) {
    if (diffusionWasOff_)
      reflections_.restart();
    reflections_.nextBuffer(send_[0], send_[1], frames, kDiffusionSpread, kDiffusionAmount * s.diffusion * s.diffusion);
  }
  diffusionWasOff_ = s.diffusion == 0.0f;

  for (int c = 0; c < C; ++c) {
    sendFilters_.process(sendFilterStates_[c], send_[c], frames);
    if (!feedbackLines_[c].empty())
      feedbackLines_[c].write(send_[c], frames);
  }
}

// A very small multiplicative noise on the wet signal, dry/wet and the
// output gain.
void ZorvaneClient::mixAndOutput(const ChunkSettings& s, float* const* outputs, int frames) {
  const int C = channels_;
  {
    const float offsetGain = 1.0f - 0.5f * noiseAmplitude_;
    for (int c = 0; c < C; ++c) {
      float* out = outputs[c];
      uint32_t seed = noiseSeed_[c];
      for (int i = 0; i < frames; ++i) {
        seed = vantor::nextRandom(seed);
        out[i] *= vantor::unitRandom(seed) * noiseAmplitude_ + offsetGain;
      }
      noiseSeed_[c] = seed;
    }
  }

  // Dry/wet, equal power when the wet path is shifted.
  {
    const float w = s.enabled ? readFloat(paramWet) * 0.01f : 0.0f;
    float wet, dry;
    if (s.pitch == 0.0f) {
      wet = (3.0f - 2.0f * w) * w * w;
      dry = 1.0f - wet;
    } else {
      const float q = w * (1.0f - w);
      const float tt = q * (1.0f + 1.4186f * q);
      wet = (w + tt) * (w + tt);
      dry = (1.0f - w + tt) * (1.0f - w + tt);
    }
    float* dryRamp = smoothers_[smoothDry].ramp;
    float* wetRamp = smoothers_[smoothWet].ramp;
    smoothers_[smoothDry].filter.nextBuffer(finiteOrZero(dry), dryRamp, frames);
    smoothers_[smoothWet].filter.nextBuffer(finiteOrZero(wet), wetRamp, frames);
    for (int c = 0; c < C; ++c) {
      float* out = outputs[c];
      const float* dryIn = delayedDry_[c];
      for (int i = 0; i < frames; ++i)
        out[i] = dryRamp[i] * dryIn[i] + wetRamp[i] * out[i];
    }
  }

  {
    const float target =
        s.enabled ? quadrel::portable::pow(10.0f, readFloat(paramOutGain) / 20.0f) : 1.0f;
    float* ramp = smoothers_[smoothOutput].ramp;
    smoothers_[smoothOutput].filter.nextBuffer(finiteOrZero(target), ramp, frames);
    for (int c = 0; c < C; ++c) {
      float* out = outputs[c];
      for (int i = 0; i < frames; ++i)
        out[i] *= ramp[i];
    }
  }
}

// The spectrum record, when one is due and ready.
void ZorvaneClient::sendSpectrum(const ChunkSettings& s, const SpectrumRequest& spectrum, int frames) {
  if (!spectrum.due)
    return;
  if (!spectrum.computed) {
    feedbackPending_ += frames;
    return;
  }
  feedback_.sampleRate = sampleRate_;
  feedback_.numChannels = channels_;
  feedback_.spectrumOn = s.spectrumOn ? 1 : 0;
  feedbackPending_ = 0;
  if (quadrel::IGraphics* graphics = tryAcquireGraphics()) {
    static_cast<ZorvaneGUI*>(graphics)->sendFeedback(feedback_);
    ++feedbackSent_;
    releaseGraphics();
  }
}

} // namespace zorvane
