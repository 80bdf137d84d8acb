#include "zorvane/main.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <immintrin.h>
#include <limits>
#include <numbers>

#include "quadrel/client/preset.h"
#include "quadrel/core/alloc.h"
#include "zorvane/gui.h"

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

constexpr double kDecibelToLog = 0.11512925464970228; // ln 10 / 20
constexpr double kLogToDecibel = 8.685889638065037;   // 20 / ln 10

// Linear congruential step shared by the noise and the rate reducer.
inline uint32_t nextRandom(uint32_t x) noexcept { return x * 1664525u + 1013904223u; }
inline float unitRandom(uint32_t x) noexcept { return float(x) * 2.3283100e-10f; }

// 2^(semitones / 12), the factor in single precision and the power in
// extended precision.
float semitoneRatio(float semitones) {
  return float(std::exp2(static_cast<long double>(semitones * 0.0833333f)));
}

// A non-finite smoother target would stay in the filter's state forever.
inline float finiteOrZero(float x) noexcept { return std::isfinite(x) ? x : 0.0f; }

// The diffusion's delay spread and all-pass gain per squared "Diffusion".
constexpr float kDiffusionSpread = 1.37f;
constexpr float kDiffusionAmount = 1.38f;

// Inputs far outside any audio range would overflow the spectral power and
// the envelope; NaN and infinities would stay in every recursive state. A
// non-finite sample carries no level to keep: it is silence, on every path.
inline float sanitizeSample(float x) noexcept {
  constexpr float limit = 1.0e4f;
  if (!(std::fabs(x) <= std::numeric_limits<float>::max()))
    return 0.0f;
  return std::clamp(x, -limit, limit);
}

} // namespace

// ---------------------------------------------------------------------------

ZorvaneFeedbackParameter::ZorvaneFeedbackParameter(int index, const char* name, const char* label,
                                                   double maxDecibels, double defaultDecibels, double shape)
    : FloatParameter(index, name, label, -std::numeric_limits<double>::infinity(), maxDecibels, defaultDecibels),
      maxDecibels_(maxDecibels), shape_(shape) {}

double ZorvaneFeedbackParameter::toNormalized(double decibels) const {
  const double ratio = std::exp(decibels * kDecibelToLog) / std::exp(maxDecibels_ * kDecibelToLog);
  const double n = std::pow(ratio, 1.0 / shape_);
  return n >= 1.0 ? 1.0 : (n > 0.0 ? n : 0.0);
}

double ZorvaneFeedbackParameter::fromNormalized(double normalized) const {
  return std::log(std::exp(maxDecibels_ * kDecibelToLog) * std::pow(normalized, shape_)) * kLogToDecibel;
}

double usableSampleRate(double sampleRate) noexcept {
  if (!std::isfinite(sampleRate))
    return 44100.0;
  return std::clamp(sampleRate, quadrel::kMinSampleRate, quadrel::kMaxSampleRate);
}

int zorvaneLatency(double sampleRate) {
  return shifterSegmentLength(usableSampleRate(sampleRate)) + 19;
}

// ---------------------------------------------------------------------------

MirroredDelayLine::~MirroredDelayLine() { std::free(buffer); }

bool MirroredDelayLine::resize(int length, Reallocate reallocate) {
  if (!reallocate)
    reallocate = &std::realloc;
  uint32_t m = uint32_t(std::max(length, 0));
  for (int shift = 1; shift < 32; shift <<= 1)
    m |= m >> shift;
  const size_t s = size_t(m) + 1;
  void* grown = s <= size_t(1) << 29 ? reallocate(buffer, 2 * s * sizeof(float)) : nullptr;
  if (!grown) {
    std::free(buffer); // a failed realloc leaves the old block alone
    buffer = nullptr;
    size = mask = writeIndex = 0;
    return false;
  }
  buffer = static_cast<float*>(grown);
  size = int(s);
  mask = int(m);
  writeIndex = mask;
  std::memset(buffer, 0, 2 * s * sizeof(float));
  return true;
}

void MirroredDelayLine::write(const float* x, int k) noexcept {
  int pos = (writeIndex + 1) & mask;
  for (int j = 0; j < k; ++j) {
    buffer[pos] = x[j];
    buffer[pos + size] = x[j];
    pos = (pos + 1) & mask;
  }
  writeIndex = (writeIndex + k) & mask;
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
    dryLines_[c].resize(latency_ + maxFrames_ + 1);
  codec_.initialize(channels_, maxFrames_);
  ratePhase_[0] = ratePhase_[1] = 1.0f;
  rateStep_ = std::min(1.0f, 2194.0f / rate);
  rateSeed_[0] = 0xB105F00Du;
  rateSeed_[1] = 0xBAADF00Du;
  feedbackCounter_ = -1;
  feedbackPending_ = 0;
  feedbackPeriod_ = std::max(1, int(double(rate) / feedbackRecordsPerSecond + 0.5));
  for (int c = 0; c < channels_; ++c) {
    feedbackLines_[c].resize(int(double(rate) + 0.5) + maxFrames_ + 1);
    lowPass_[c] = {};
    highPass_[c] = {};
  }
  lowPassA_ = double(std::exp(-2.0L * std::numbers::pi_v<long double> * std::max(0.0L, 12321.0L / rate)));
  {
    const double w = 50.0 * std::numbers::pi / double(rate);
    const double alpha = std::sin(w) / std::sqrt(2.0);
    const double norm = 1.0 + alpha;
    highPassB0_ = double(float((1.0 + std::cos(w)) / 2.0 / norm));
    highPassB1_ = double(float(-(1.0 + std::cos(w)) / norm));
    highPassA1_ = double(float(-2.0 * std::cos(w) / norm));
    highPassA2_ = double(float((1.0 - alpha) / norm));
  }
  smoothers_[smoothLeftSend].filter.design(rate);
  smoothers_[smoothRightSend].filter.design(rate);
  smoothers_[smoothReturn].filter.design(rate);
  for (float& t : delayTime_)
    t = std::numeric_limits<float>::quiet_NaN();
  delayTimeCoefficient_ = float(1.0 - std::exp(-1.0 / (0.28 * double(rate))));
  reflections_.initialize(rate, 2.0f, maxFrames_);
  diffusionWasOff_ = false;
  for (int c = 0; c < maxChannels; ++c) {
    limiterGain_[c] = 1.0f;
    limiterEnvelope_[c] = 0.0f;
  }
  limiterAttack_ = float(1.0 - std::exp(-1.0 / (0.027 * double(rate))));
  limiterRelease_ = float(1.0 - std::exp(-1.0 / (0.3 * double(rate))));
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

void ZorvaneClient::processChunk(const float* const* inputs, float* const* outputs, int frames) {
  const int C = channels_;
  const float rate = sampleRate_;

  // 1. Is a spectrum record due in this chunk, and from which frame on?
  // A request that no analysis frame could serve stays open, its deadline
  // reaching back over the frames it has waited.
  bool due = feedbackPending_ > 0;
  int deadline = 0;
  if (feedbackCounter_ < 0) {
    feedbackCounter_ = 0;
    due = true;
  }
  const int sum = feedbackCounter_ + frames;
  if (sum >= feedbackPeriod_) {
    feedbackCounter_ = sum % feedbackPeriod_;
    due = true;
    deadline = frames - 1 - feedbackCounter_;
  } else {
    feedbackCounter_ = sum;
  }
  deadline -= feedbackPending_;

  // 2. Parameters.
  const bool enabled = readBool(paramEnabled);
  const float pitch = readFloat(paramPitch);
  const float stereoLink = readFloat(paramStereoLink);
  const float formantRatio = semitoneRatio(readFloat(paramFormant));
  const float feedbackDB = readFloat(paramFeedback);
  const float g = feedbackDB == feedbackDB ? std::exp(0.115129254758358f * feedbackDB) : 0.0f;
  const bool pingPong = readBool(paramPingPong);
  const float delayPan = readFloat(paramDelayPan);
  const bool spectrumOn = readBool(paramSpectrum);
  const float diffusion = readFloat(paramDiffusion) * 0.01f;

  // The input as every path takes it, dry included.
  for (int c = 0; c < C; ++c)
    for (int i = 0; i < frames; ++i)
      shifterInput_[c][i] = sanitizeSample(inputs[c][i]);

  // 3. The dry path: a pure delay of the latency.
  for (int c = 0; c < C; ++c) {
    MirroredDelayLine& line = dryLines_[c];
    if (line.empty()) {
      std::memset(delayedDry_[c], 0, sizeof(float) * size_t(frames));
      continue;
    }
    const int first = line.writeIndex + 1 - latency_;
    line.write(shifterInput_[c], frames);
    std::memcpy(delayedDry_[c], line.at(first), sizeof(float) * size_t(frames));
  }

  // 4. Delay return gain: the repeats come back louder than "Fdbk" says,
  // from 2.03 times at minus infinity down to 1.05 times at -1 dB.
  float* returnRamp = smoothers_[smoothReturn].ramp;
  const float returnGain = (1.0f - 0.483498f * g) / 0.49375f;
  {
    const float target = readBool(paramDelay) ? returnGain : 0.0f;
    smoothers_[smoothReturn].filter.nextBuffer(finiteOrZero(target), returnRamp, frames);
  }

  // 5. Interaural offsets of the repeats: panning right delays the left.
  float offset[maxChannels];
  {
    const float p = delayPan / 90.0f - 1.0f;
    const float itd = 0.0005364f * std::cos(float(std::numbers::pi / 2) * p);
    const float a0 = 0.5f * itd * rate, a1 = -0.5f * itd * rate;
    const float lowest = std::min(a0, a1);
    offset[0] = a0 - lowest;
    offset[1] = a1 - lowest;
  }

  // 6 and 7. Delay-time ramps and the shifter input. The diffusion delays
  // every pass by 22 ms on average; the line takes that off, so that the
  // repeats stay "Time" apart (with it they drifted later and later).
  const float t = float(double(readFloat(paramTime)) * 0.001);
  const bool diffusing = diffusion != 0.0f && C == 2;
  const float diffusionDelay =
      diffusing ? float(vantor::TesselEarlyReflections::meanDelaySeconds(kDiffusionSpread) * double(rate)) : 0.0f;
  for (int c = 0; c < C; ++c) {
    const float target = rate * t - float(latency_) + offset[c % maxChannels] - diffusionDelay;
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
    for (int i = 0; i < frames; ++i) {
      const float d = ramp[i] >= shortest ? std::min(ramp[i], longest) : shortest; // NaN: shortest
      const float position = float(i + 1) - d;
      // The whole part in double: in single precision 2 S + position may
      // round up to the next integer.
      const int whole = int(std::floor(double(position)));
      const int later = std::min(whole + 1, 0);
      const float frac = position - float(whole);
      const float delayed = base[whole] * (1.0f - frac) + base[later] * frac;
      x[i] = sanitizeSample(x[i] + returnRamp[i] * delayed);
    }
  }

  // 8. The EQ acts only while the spectrum section is on.
  const float lowGain = spectrumOn ? readFloat(paramEQLow) : 0.0f;
  const float midGain = spectrumOn ? readFloat(paramEQMid) : 0.0f;
  const float highGain = spectrumOn ? readFloat(paramEQHigh) : 0.0f;

  // 9. Silence gate: a sample is silent once the input (with the delay's
  // return) has been exactly zero for the threshold. It is decided sample by
  // sample, and the wet path runs only over the samples it lets through:
  // decided per chunk, the gate closed at chunk boundaries, so the shifter,
  // the codec and the rate reducer skipped a number of samples that depended
  // on the host's block size, and everything after a pause (the repeats of
  // a delay, for one) came out differently for every block size.
  bool spectrumComputed = false;
  bool anyLive = false;
  for (int from = 0, to = 0; from < frames; from = to) {
    auto zeroAt = [&](int i) {
      for (int c = 0; c < C; ++c)
        if (shifterInput_[c][i] != 0.0f) // NaN counts as sound
          return false;
      return true;
    };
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
    // 10. The shifter.
    PitchShifter::VoiceInfo voice;
    voice.slot = 0;
    const float shift = readFloat(paramLRShift) * 0.01f;
    if (C == 1) {
      voice.pitchRatioLeft = voice.pitchRatioRight = semitoneRatio(pitch);
    } else {
      voice.pitchRatioLeft = semitoneRatio(pitch - shift);
      voice.pitchRatioRight = semitoneRatio(pitch + shift);
    }
    voice.formantRatio = formantRatio;
    voice.lowGainDB = lowGain;
    voice.midGainDB = midGain;
    voice.highGainDB = highGain;
    const float cross1 = readFloat(paramEQCross1), cross2 = readFloat(paramEQCross2);
    voice.lowCrossHz = std::min(cross1, cross2);
    voice.highCrossHz = std::max(cross1, cross2);

    PitchShifter::QualitySettings quality;
    const float b = readFloat(paramTonalBoost);
    quality.tonalEmphasis = b <= 0.0f ? (-10.0f - b) * 42.0f / -10.0f + -27.0f : (10.0f - b) * 224.4f / -10.0f + 239.4f;
    quality.horizontalLevelDB = -24.2f;
    spectrumComputed |= shifter_.nextBuffer(in, n, &voice, 1, stereoLink * 0.01f, quality, due && !spectrumComputed,
                                            deadline - from, 0, feedback_.spectrumDB, FeedbackData::spectrumSize,
                                            FeedbackData::spectrumLowHz, FeedbackData::spectrumHighHz);

    // 11. Sum of the shifter's slots.
    for (int c = 0; c < C; ++c) {
      float* voices = out[c];
      std::memset(voices, 0, sizeof(float) * size_t(n));
      for (int slot = 0; slot < PitchShifter::maxVoices; ++slot) {
        const float* v = shifter_.output(slot, c);
        int i = 0;
        for (; i + 4 <= n; i += 4)
          _mm_storeu_ps(voices + i, _mm_add_ps(_mm_loadu_ps(voices + i), _mm_loadu_ps(v + i)));
        for (; i < n; ++i)
          voices[i] += v[i];
      }
    }

    // 12. "Game": the codec stage, which also delays by 20 samples when off.
    codec_.nextBuffer(out, n, 20, readBool(paramGame));

    // 13. "Rate": add a little of the signal held at random instants.
    // Each channel runs on from its own phase: restarting every channel
    // from the phase the last one ended with made the hold instants depend
    // on where the chunks began.
    if (readBool(paramRate)) {
      for (int c = 0; c < C; ++c) {
        float phase = ratePhase_[c];
        float* x = out[c];
        uint32_t seed = rateSeed_[c];
        float held = rateHeld_[c];
        for (int i = 0; i < n; ++i) {
          seed = nextRandom(seed);
          phase += 2.0f * rateStep_ * unitRandom(seed);
          while (phase >= 1.0f) {
            phase -= 1.0f;
            held = x[i];
          }
          x[i] += 0.02f * held;
        }
        rateSeed_[c] = seed;
        rateHeld_[c] = held;
        ratePhase_[c] = phase;
      }
    }

    // 14. "Tube": soft saturation.
    if (readBool(paramTube)) {
      constexpr float drive = 0.0794328f, third = 0.33333334f, dry = 0.3f, wet = 0.57557f;
      for (int c = 0; c < C; ++c) {
        float* y0 = out[c];
        int i = 0;
        // Four at a time with the same operations; the clamp passes NaN on
        // as std::clamp does (min and max return their second operand).
        for (; i + 4 <= n; i += 4) {
          const __m128 x = _mm_loadu_ps(y0 + i);
          __m128 y = _mm_min_ps(_mm_set1_ps(1.0f), _mm_max_ps(_mm_set1_ps(-1.0f), _mm_mul_ps(_mm_set1_ps(drive), x)));
          for (int k = 0; k < 7; ++k)
            y = _mm_mul_ps(_mm_mul_ps(_mm_set1_ps(1.5f), y),
                           _mm_sub_ps(_mm_set1_ps(1.0f), _mm_mul_ps(_mm_mul_ps(y, _mm_set1_ps(third)), y)));
          _mm_storeu_ps(y0 + i, _mm_add_ps(_mm_mul_ps(_mm_set1_ps(dry), x), _mm_mul_ps(_mm_set1_ps(wet), y)));
        }
        for (; i < n; ++i) {
          const float x = y0[i];
          float y = std::clamp(drive * x, -1.0f, 1.0f);
          for (int k = 0; k < 7; ++k)
            y = 1.5f * y * (1.0f - y * third * y);
          y0[i] = dry * x + wet * y;
        }
      }
    }
  }
  if (due && !anyLive) {
    spectrumComputed = true;
    std::fill(std::begin(feedback_.spectrumDB), std::end(feedback_.spectrumDB), FeedbackData::spectrumFloorDB);
  }

  // 15. Send gains: the pan law, crossed and balanced for ping-pong.
  {
    const float p = delayPan / 90.0f;
    float gain0 = std::min(1.0f, 1.0f - 0.375f * p);
    float gain1 = std::min(1.0f, 1.0f + 0.375f * p);
    if (pingPong) {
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
    float send = g / returnGain;
    // Where its nested all-pass filters resonate, the diffusion delays a
    // pass by up to 270 ms more than on average (at 100 %): those
    // frequencies would come round less often than every "Time" and ring
    // on long after the rest. They too must fall by "Fdbk" every "Time",
    // so the loop gives up what their longer way round would keep.
    if (diffusing && g > 0.0f) {
      const double extra = vantor::TesselEarlyReflections::longestDelaySeconds(kDiffusionSpread, kDiffusionAmount * diffusion * diffusion) -
                           vantor::TesselEarlyReflections::meanDelaySeconds(kDiffusionSpread);
      const double pass = std::max(double(t), double(maxFrames_ + latency_) / double(rate));
      send *= float(std::exp(std::log(double(g)) * extra / pass));
    }
    smoothers_[smoothLeftSend].filter.nextBuffer(finiteOrZero(send * gain0), smoothers_[smoothLeftSend].ramp,
                                                 frames);
    smoothers_[smoothRightSend].filter.nextBuffer(finiteOrZero(send * gain1), smoothers_[smoothRightSend].ramp,
                                                  frames);
  }

  // 16. Limiter on the send; its threshold falls as the EQ boosts.
  {
    const float M = std::max(lowGain, std::max(midGain, highGain));
    const float T = std::exp(0.115129254758358f * ((M + 24.0f) * -55.3556f / 36.0f + 15.3556f));
    const int lanes = std::min(C, maxChannels);
    for (int lane = 0; lane < lanes; ++lane) {
      const int source = (pingPong && C == 2) ? 1 - lane : lane;
      const float* x = outputs[source];
      float* send = send_[lane];
      float env = limiterEnvelope_[lane];
      float gain = limiterGain_[lane];
      for (int i = 0; i < frames; ++i) {
        env += (std::fabs(x[i]) - env) * limiterAttack_;
        gain = std::min(gain + (1.0f - gain) * limiterRelease_, T / (env + 1e-7f));
        send[i] = gain * x[i];
      }
      limiterEnvelope_[lane] = env;
      limiterGain_[lane] = gain;
      const float* ramp = smoothers_[lane == 0 ? smoothLeftSend : smoothRightSend].ramp;
      for (int i = 0; i < frames; ++i)
        send[i] *= ramp[i];
    }
  }

  // 17. Diffusion of the send.
  {
    const float d = diffusion;
    if (diffusing) {
      if (diffusionWasOff_)
        reflections_.initialize(rate, 2.0f, maxFrames_); // the one allocation of processing
      reflections_.nextBuffer(send_[0], send_[1], frames, kDiffusionSpread, kDiffusionAmount * d * d);
    }
    diffusionWasOff_ = d == 0.0f;
  }

  // 18. Send filters, then into the feedback line.
  for (int c = 0; c < C; ++c) {
    float* send = send_[c];
    FilterState& lp = lowPass_[c];
    FilterState& hp = highPass_[c];
    const double a = lowPassA_;
    for (int i = 0; i < frames; ++i) {
      const float smoothed = float((1.0 - a) * double(send[i]) + a * lp.y1);
      lp.y1 = double(smoothed);
      const double x = double(smoothed);
      const double y =
          highPassB0_ * x + highPassB1_ * hp.x1 + highPassB0_ * hp.x2 - highPassA1_ * hp.y1 - highPassA2_ * hp.y2;
      hp.x2 = hp.x1;
      hp.x1 = x;
      hp.y2 = hp.y1;
      hp.y1 = y;
      send[i] = float(y);
    }
    if (!feedbackLines_[c].empty())
      feedbackLines_[c].write(send, frames);
  }

  // 19. A very small multiplicative noise on the wet signal.
  {
    const float offsetGain = 1.0f - 0.5f * noiseAmplitude_;
    for (int c = 0; c < C; ++c) {
      float* out = outputs[c];
      uint32_t seed = noiseSeed_[c];
      for (int i = 0; i < frames; ++i) {
        seed = nextRandom(seed);
        out[i] *= unitRandom(seed) * noiseAmplitude_ + offsetGain;
      }
      noiseSeed_[c] = seed;
    }
  }

  // 20. Dry/wet, equal power when the wet path is shifted.
  {
    const float w = enabled ? readFloat(paramWet) * 0.01f : 0.0f;
    float wet, dry;
    if (pitch == 0.0f) {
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

  // 21. Output gain.
  {
    const float target = enabled ? std::pow(10.0f, readFloat(paramOutGain) / 20.0f) : 1.0f;
    float* ramp = smoothers_[smoothOutput].ramp;
    smoothers_[smoothOutput].filter.nextBuffer(finiteOrZero(target), ramp, frames);
    for (int c = 0; c < C; ++c) {
      float* out = outputs[c];
      for (int i = 0; i < frames; ++i)
        out[i] *= ramp[i];
    }
  }

  // 22. The spectrum record, when one is due and ready.
  if (due) {
    if (spectrumComputed) {
      feedback_.sampleRate = rate;
      feedback_.numChannels = C;
      feedback_.spectrumOn = spectrumOn ? 1 : 0;
      feedbackPending_ = 0;
      if (quadrel::IGraphics* graphics = tryAcquireGraphics()) {
        static_cast<ZorvaneGUI*>(graphics)->sendFeedback(feedback_);
        ++feedbackSent_;
        releaseGraphics();
      }
    } else {
      feedbackPending_ += frames;
    }
  }
}

} // namespace zorvane
