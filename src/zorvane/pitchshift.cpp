#include "zorvane/pitchshift.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <numbers>

#include "quadrel/core/lanes.h"
#include "quadrel/math/portable.h"
#include "vantor/dsp/fatal.h"
#include "vantor/dsp/spectral.h"
#include "zorvane/pitchshift_internal.h"

#include <immintrin.h>

namespace zorvane {

using namespace shifter;

namespace {

int nextPowerOfTwoAtLeast(int n) {
  int p = 1;
  while (p < n)
    p <<= 1;
  return p;
}

// out[i] = in[i] as the shifter reads its input.
struct FiniteSamples {
  const float* in;
  float* out;
  template <class L>
  [[gnu::always_inline]] int steps(int i, int end) const {
    for (; i + L::kCount <= end; i += L::kCount)
      PitchShifter::readableSample(L::load(in + i)).store(out + i);
    return i;
  }
};

// The per-frame helpers below are never inlined, so that a profile shows
// each as a stage of its own.

// out0 = a x + b y and out1 = b x + a y over n bins, part by part.
struct MixPair {
  const float* x;
  const float* y;
  float* out0;
  float* out1;
  float a, b;
  template <class L>
  [[gnu::always_inline]] int steps(int i, int end) const {
    const L av = L::splat(a), bv = L::splat(b);
    const bool same = a == b; // a x + a y either way
    for (; i + L::kCount <= end; i += L::kCount) {
      const L xv = L::load(x + i), yv = L::load(y + i);
      const L first = av * xv + bv * yv;
      first.store(out0 + i);
      (same ? first : bv * xv + av * yv).store(out1 + i);
    }
    return i;
  }
};
[[gnu::noinline]] void mixPair(const Complex* x, const Complex* y, Complex* out0, Complex* out1, float a, float b,
                               int n, bool wide) {
  quadrel::laneSteps(MixPair{&x[0].re, &y[0].re, &out0[0].re, &out1[0].re, a, b}, 0, 2 * n, wide);
}

// Bins [from, to) of y times g.
struct ScaleFloats {
  float* f;
  float g;
  template <class L>
  [[gnu::always_inline]] int steps(int i, int end) const {
    for (; i + L::kCount <= end; i += L::kCount)
      (L::load(f + i) * L::splat(g)).store(f + i);
    return i;
  }
};
[[gnu::noinline]] void scaleBins(Complex* y, int from, int to, float g, bool wide) {
  quadrel::laneSteps(ScaleFloats{&y[0].re, g}, 2 * from, 2 * to, wide);
}

// P[k] = |L[k]|^2 + floor, into `also` as well where it is not null.
struct PowerOf {
  const Complex* spectrum;
  float* P;
  float* also;
  float floor;
  template <class L>
  [[gnu::always_inline]] int steps(int k, int end) const {
    for (; k + L::kCount <= end; k += L::kCount) {
      L re, im;
      L::loadComplex(&spectrum[k].re, re, im);
      const L power = re * re + im * im + L::splat(floor);
      power.store(P + k);
      if (also)
        power.store(also + k);
    }
    return k;
  }
};
[[gnu::noinline]] void powerOf(const Complex* spectrum, float* P, int B, float floor, bool wide,
                               float* also = nullptr) {
  quadrel::laneSteps(PowerOf{spectrum, P, also, floor}, 0, B, wide);
}

} // namespace

int shifterSegmentLength(double sampleRate) {
  const float product = float(sampleRate) * 0.0174f;
  const int t = int(double(product) + 0.5);
  return t / 2 * 2;
}

PitchShifter::Geometry PitchShifter::computeGeometry(float rate, const QualitySettings& quality) {
  Geometry g;
  g.W = int(rate * 0.048f + 0.5f);
  if (g.W & 1)
    ++g.W;
  g.W = std::max(g.W, 2);
  g.N = nextPowerOfTwoAtLeast(std::max(int(float(g.W) * (quality.fftSizeFactor * 3.69f) + 1.0f), g.W));
  g.hopMin = int(rate * 0.0048f + 0.5f) / 2 * 2;
  g.E = std::clamp(shifterSegmentLength(rate), 2, g.W);
  g.q = std::clamp(int(quality.overlap), 1, std::max(1, g.E / 2));
  const int step = 2 * g.q;
  const int t = std::max(int(quality.spanSeconds * rate + 0.5f), 0);
  int R = (t + step - 1) / step * step;
  while (R > g.E)
    R -= step;
  while (R < g.hopMin)
    R += step;
  while (R > g.E && R > step) // a minimum hop above E cannot be honoured
    R -= step;
  g.R = std::max(R, step);
  g.hop = g.R / g.q;
  g.B = std::max(1, std::min(g.N / 2 + 1, int(float(g.N) * 20000.0f / rate)));
  return g;
}

PitchShifter::PitchShifter() {
  for (Complex& c : phases_.randomPhasors)
    c = {1.0f, 0.0f};
}

PitchShifter::~PitchShifter() = default;

void PitchShifter::initialize(float sampleRate, int channels, int maxFrames) {
  initialize(sampleRate, channels, maxFrames, QualitySettings{});
}

void PitchShifter::initialize(float sampleRate, int channels, int maxFrames, const QualitySettings& expected) {
  if (channels < 1 || channels > maxChannels)
    vantor::dspFatal("pitch shifter: only one or two channels are supported");
  sampleRate_ = sampleRate;
  channels_ = channels;
  maxFrames_ = std::max(maxFrames, 1);

  uint32_t x = 287583u;
  for (Complex& phasor : phases_.randomPhasors) {
    x = x * 1664525u + 1013904223u;
    const uint32_t u1 = x;
    x = x * 1664525u + 1013904223u;
    const uint32_t u2 = x;
    const float f = float(u1) * 2.32831e-10f;
    const float angle = float(3.1170882842215937 * double(float(u2) * 2.32831e-10f > 0.5f ? f : -f));
    phasor = {quadrel::portable::cos(angle), quadrel::portable::sin(angle)};
  }
  randomIndex_ = 137;
  setWideVectors(quadrel::dspWideVectors());
  currentPower_ = 1;
  previousPower_ = 0;
  hop_ = -1;
  std::fill(std::begin(previousHop_), std::end(previousHop_), -1);

  // A reset always starts from silence, and a larger block needs larger
  // buffers even at the same rate: set the STFT up again in every case.
  quality_ = expected;
  setupSTFT(computeGeometry(sampleRate_, expected));
  stft_.setWindowParameters(geometry_.R, 0, geometry_.q);
  hop_ = geometry_.hop;
  computeTables();
}

void PitchShifter::setupSTFT(const Geometry& g) {
  geometry_ = g;
  configuredW_ = g.W;
  configuredN_ = g.N;
  const int B = g.B;
  const int mirrorReach = mirror_.configure(g.N, g.W, B);
  const int skirtReach = NeighbourSkirts::reachBins(g.N, g.W);
  windowTransform_.setReach(std::max(mirrorReach, skirtReach));
  stft_.initialize(channels_, maxFrames_, g.W, g.W - g.E, g.N, g.hopMin, g.E, 6, true);
  stft_.setOverwrittenBins(B); // computePhasors writes every analysed bin
  merged_.allocate([this](quadrel::MergedAllocation& m) { layout(m); });
  mirror_.setWindow(windowTransform_.reach(mirrorReach));
  partials_.setSkirtModel(windowTransform_.reach(skirtReach));
  skirts_.setModel(windowTransform_.reach(skirtReach));
  for (int c = 0; c < channels_; ++c)
    ownBuffers(c);
  // Padding lanes are computed along with the bins and never used: keep them
  // zero rather than whatever the block held.
  std::memset(merged_.base(), 0, merged_.totalBytes());

  for (int c = 0; c < channels_; ++c) {
    std::fill(envelope_[c], envelope_[c] + B, kPowerFloor);
    std::memset(offsets_[c], 0, sizeof(float) * size_t(B));
  }
  for (int i = 0; i < maxVoices * channels_; ++i) {
    std::fill(phasors_[i], phasors_[i] + B, Complex{1.0f, 0.0f});
    for (float* P : power_[i]) {
      std::fill(P - powerPadding, P + paddedBins(B) + powerPadding, 0.0f);
      std::fill(P, P + B + 1, kPowerFloor);
    }
    peakMemory_[i] = kPowerFloor;
  }
  for (int c = 0; c < channels_; ++c)
    std::fill(offsets_[c], offsets_[c] + paddedBins(B), 0.0f);
  for (float& r : spanRatio_)
    r = 1.0f; // the STFT's own window
  envelopesEqual_ = true;
  envelopesAtFloor_ = true;
}

void PitchShifter::layout(quadrel::MergedAllocation& m) {
  const size_t B = size_t(geometry_.B);
  const size_t padded = size_t(paddedBins(geometry_.B));
  for (int c = 0; c < channels_; ++c) {
    m.carve(input_[c], size_t(maxFrames_), 16);
    m.carve(linked_[c], B + 8, 16); // separatePartials reads eight bins from up to B - 5
    m.carve(store_[c].resampled, padded, 16);
    m.carve(linkedResampled_[c], B, 16);
    m.carve(store_[c].offsets, padded, 16);
    m.carve(cost_[c], B, 16);
    m.carve(envelope_[c], B, 16);
    m.carve(verticalWeight_[c], padded, 32);
    // Room for the four neighbours either side that refinePeaks reads.
    m.carve(linkedPower_[c], B + 2 * powerPadding, 16);
    if (linkedPower_[c])
      linkedPower_[c] += powerPadding;
    m.carve(scratch_[c][0], B, 16);
    m.carve(scratch_[c][1], B, 16);
  }
  for (int i = 0; i < maxVoices * channels_; ++i) {
    m.carve(phasors_[i], padded, 16);
    // Room for the neighbours of the first and last vector of bins.
    for (float*& P : power_[i]) {
      m.carve(P, padded + 2 * powerPadding, 16);
      if (P)
        P += powerPadding;
    }
  }
  phases_.layout(m, geometry_.B);
  partials_.layout(m, geometry_.B);
  skirts_.layout(m, geometry_.B);
  // The span is at most E samples long, and so is a hop.
  const size_t span = size_t(geometry_.E);
  for (int i = 0; i < maxVoices * channels_; ++i)
    m.carve(spanGain_[i], span, 16);
  m.carve(spanHann_, span + 1, 16);
  m.carve(spanSum_, span, 16);
  windowTransform_.layout(m);
  mirror_.layout(m, channels_);
  for (int c = 0; c < channels_; ++c)
    m.carve(store_[c].mirrorResampled, padded, 16);
  m.carve(note_, B, 16);
  m.carve(transientScale_, B, 16);
  m.carve(costSmoothing_, B, 16);
  m.carve(formantStrength_, B, 16);
  m.carve(envelopeNeighbourWeight_, B, 16);
  m.carve(envelopeSmoothing_, B, 16);
}

void PitchShifter::computeTables() {
  const Geometry& g = geometry_;
  // The Hann window of the span, which the two windows multiply to.
  const int h = stft_.span() / 2;
  for (int j = 0; j <= 2 * h; ++j)
    spanHann_[j] =
        float(0.5 - 0.5 * quadrel::portable::cos(std::numbers::pi * double(j) / double(h)));
  for (float& r : spanRatio_)
    r = 1.0f; // the span may have changed: work the gains out again
  windowTransform_.compute(stft_.analysisWindow(), g.W, g.N, stft_.span() / 2);
  vantor::computeConstantTables(phases_.horizontalWeight, phases_.propagationWeight, phases_.verticalCoherence,
                                transientScale_, costSmoothing_, phases_.seedWeight, note_, g.N, g.B, sampleRate_,
                                hop_);
  vantor::computeConstantTablesForEstimation(formantStrength_, envelopeNeighbourWeight_, envelopeSmoothing_, note_,
                                             g.B);
  // Above the last bin with some formant strength the correction is 1.
  formantBins_ = g.B;
  while (formantBins_ > 0 && !(formantStrength_[formantBins_ - 1] > 0.0f))
    --formantBins_;
}

bool PitchShifter::nextBuffer(const float* const* inputs, int frames, const VoiceInfo* voices, int numVoices,
                              float stereoLink, const QualitySettings& quality, bool spectrumRequested,
                              int deadline, int spectrumVoice, float* spectrumOut, int bins, float lowHz,
                              float highHz) {
  if (channels_ == 0 || frames <= 0)
    return false;
  frames = std::min(frames, maxFrames_);
  numVoices = std::clamp(numVoices, 0, maxVoices);

  quality_ = quality;
  Geometry g = computeGeometry(sampleRate_, quality_);
  bool reconfigured = false;
  if (g.W != configuredW_ || g.N != configuredN_) {
    setupSTFT(g); // only for a quality whose FFT size initialize did not prepare
    reconfigured = true;
  }
  geometry_ = g;

  formants_ = false;
  for (int v = 0; v < numVoices; ++v)
    formants_ |= voices[v].formantRatio != 1.0f;

  if (reconfigured || g.hop != hop_) {
    hop_ = g.hop;
    stft_.setWindowParameters(g.R, 0, g.q); // the tables read the windows
    computeTables();
  }

  voices_ = voices;
  numVoices_ = numVoices;
  stereoLink_ = std::clamp(stereoLink, 0.0f, 1.0f);
  if (!(stereoLink_ == stereoLink_))
    stereoLink_ = 1.0f;
  spectrumPending_ = spectrumRequested && spectrumOut != nullptr && bins > 0;
  spectrumDeadline_ = deadline;
  spectrumVoice_ = std::clamp(spectrumVoice, 0, std::max(numVoices - 1, 0));
  spectrumOut_ = spectrumOut;
  spectrumBins_ = bins;
  spectrumLowHz_ = lowHz;
  spectrumHighHz_ = highHz;

  vantor::STFTProcessor<float>::VoiceInfo slots[maxVoices];
  for (int v = 0; v < numVoices; ++v)
    slots[v].slot = std::clamp(voices[v].slot, 0, maxVoices - 1);
  // The one place the input is read.
  const float* finite[maxChannels] = {};
  for (int c = 0; c < channels_; ++c) {
    quadrel::laneSteps(FiniteSamples{inputs[c], input_[c]}, 0, frames, wideVectors_);
    finite[c] = input_[c];
  }
  stft_.nextBuffer(finite, slots, numVoices, frames, 0, g.R, g.q,
                   [this](Complex* const* spectra, int index) { processFrame(spectra, index); });
  voices_ = nullptr;
  return spectrumRequested && !spectrumPending_;
}

void PitchShifter::processFrame(Complex* const* spectra, int index) {
  std::swap(currentPower_, previousPower_);
  const int B = geometry_.B;
  const int C = channels_;

  // With the channels fully linked both analyse the same spectrum, bit for
  // bit, and share what is measured from it.
  const float s = 1.0f - stereoLink_;
  const float a = (1.0f + s) * 0.5f, b = (1.0f - s) * 0.5f;
  const bool same = C == 2 && a == b;
  linkedSame_ = same;
  for (int c = 0; c < C; ++c) {
    costOf_[c] = cost_[same ? 0 : c];
    linkedPowerOf_[c] = linkedPower_[same ? 0 : c];
  }
  if (C == 1) {
    std::memcpy(linked_[0], stft_.analysisSpectrum(0), sizeof(Complex) * size_t(B));
  } else {
    mixPair(stft_.analysisSpectrum(0), stft_.analysisSpectrum(1), linked_[0], linked_[1], a, b, B, wideVectors_);
  }

  // The power of the linked spectra, where peaks look for their analysis
  // bin.
  for (int c = 0; c < C; ++c) {
    if (c == 1 && same)
      break; // channel 1 reads channel 0's
    powerOf(linked_[c], linkedPower_[c], B, kPowerFloor, wideVectors_);
  }

  if (!formants_) {
    if (!envelopesAtFloor_)
      for (int c = 0; c < C; ++c)
        std::fill(envelope_[c], envelope_[c] + B, kPowerFloor);
    envelopesAtFloor_ = true;
    envelopesEqual_ = true;
  } else {
    envelopesAtFloor_ = false;
    // The envelopes carry over from frame to frame: one serves both only
    // while they are equal. Their smoothing across bins runs with the first
    // voice's (finishEnvelopes).
    pendingEnvelopes_ = same && envelopesEqual_ ? 1 : C;
    for (int c = 0; c < pendingEnvelopes_; ++c)
      vantor::envelopeBeforeSmoothing(linked_[c], scratch_[c][0], scratch_[c][1], envelopeNeighbourWeight_, B);
    if (numVoices_ == 0) {
      float* held[maxChannels] = {scratch_[0][1], scratch_[C - 1][1]};
      const float* coefficients[maxChannels] = {envelopeSmoothing_, envelopeSmoothing_};
      vantor::smoothTwoStageBothWays(pendingEnvelopes_, held, coefficients, B);
      finishEnvelopes();
    }
  }
  // Channel 0's cost is worked out as far as the voices' vertical weights
  // read it (verticalWeights); the bins whose neighbours lose their mirror
  // images below, now.
  costParts_.start(cost_[0], B, geometry_.N, stft_.span(), geometry_.W, linked_[0]);
  costParts_.through(mirror_.bins() + 1);
  if (C == 2 && !same)
    vantor::computeCOGCost(cost_[1], B, geometry_.N, stft_.span(), geometry_.W, linked_[1]);

  if (numVoices_ > 0) {
    for (int c = 0; c < C; ++c) {
      if (c > 0 && stft_.analysesEqual())
        mirror_.copy(c, 0);
      else
        mirror_.estimate(c, stft_.analysisSpectrum(c));
    }
    // Peaks find their position from the power without the mirror images:
    // with them it swings with the partial's phase (a 55 Hz partial moved
    // by 0.4 bin from frame to frame), and so did its phase advance.
    // From here on the linked spectra are only read without the images:
    // they are taken out in place.
    for (int c = 0; c < C; ++c)
      mirror_.removeFrom(linked_[c], c, C == 1 ? 1.0f : a, b);
    for (int c = 0; c < C; ++c) {
      if (c == 1 && same)
        break;
      for (int k = 0; k < mirror_.bins(); ++k)
        linkedPower_[c][k] = norm(linked_[c][k]) + kPowerFloor;
    }
  }

  for (int v = 0; v < numVoices_; ++v)
    accumulatePitchedVoice(v, spectra);

  const int half = geometry_.N / 2;
  for (int v = 0; v < numVoices_; ++v) {
    const VoiceInfo& vi = voices_[v];
    if (vi.lowGainDB == 0.0f && vi.midGainDB == 0.0f && vi.highGainDB == 0.0f)
      continue;
    const float gL = quadrel::portable::exp(vi.lowGainDB * float(quadrel::kDecibelToLog));
    const float gM = quadrel::portable::exp(vi.midGainDB * float(quadrel::kDecibelToLog));
    const float gH = quadrel::portable::exp(vi.highGainDB * float(quadrel::kDecibelToLog));
    auto edge = [&](float hz) {
      const float k = float(geometry_.N) * hz / sampleRate_;
      if (!(k > 0.0f))
        return 0;
      return k >= float(half + 1) ? half + 1 : int(k);
    };
    const int k1 = edge(vi.lowCrossHz);
    const int k2 = std::max(k1, edge(vi.highCrossHz));
    for (int c = 0; c < C; ++c) {
      Complex* Y = spectra[v * C + c];
      scaleBins(Y, 0, k1, gL, wideVectors_);
      scaleBins(Y, k1, k2, gM, wideVectors_);
      scaleBins(Y, k2, half + 1, gH, wideVectors_);
    }
  }
  for (int v = 0; v < numVoices_; ++v)
    for (int c = 0; c < C; ++c) {
      spectra[v * C + c][0].im = 0.0f;
      spectra[v * C + c][half].im = 0.0f;
    }

  if (spectrumPending_ && numVoices_ > 0 && spectrumDeadline_ <= index + geometry_.E) {
    spectrumPending_ = false;
    writeSpectrum(spectra[spectrumVoice_ * C]);
  }
}

void PitchShifter::writeSpectrum(const Complex* spectrum) {
  const int n = spectrumBins_;
  const int half = geometry_.N / 2;
  const float span = spectrumHighHz_ - spectrumLowHz_;
  for (int k = 0; k < n; ++k) {
    const float f = n > 1 ? spectrumLowHz_ + span * float(k) / float(n - 1) : spectrumLowHz_;
    const float position = float(geometry_.N) * f / sampleRate_;
    if (!(position >= 0.0f) || position > float(half)) {
      spectrumOut_[k] = -140.0f;
      continue;
    }
    const Complex x = spectrum[int(position)];
    spectrumOut_[k] =
        20.0f * quadrel::portable::log10(std::sqrt(x.re * x.re + x.im * x.im + 1e-14f));
  }
}

// The envelopes of this frame after their smoothing across bins: over time,
// and shared when the channels' are equal.
void PitchShifter::finishEnvelopes() {
  const int B = geometry_.B;
  for (int c = 0; c < pendingEnvelopes_; ++c)
    vantor::envelopeAfterSmoothing(envelope_[c], scratch_[c][1], sampleRate_ / float(hop_), B);
  if (channels_ == 2) {
    if (pendingEnvelopes_ == 1)
      std::memcpy(envelope_[1], envelope_[0], sizeof(float) * size_t(B));
    else
      envelopesEqual_ = linkedSame_ && std::memcmp(envelope_[0], envelope_[1], sizeof(float) * size_t(B)) == 0;
  }
  pendingEnvelopes_ = 0;
}

void PitchShifter::ownBuffers(int c) {
  resampled_[c] = store_[c].resampled;
  offsets_[c] = store_[c].offsets;
  mirrorResampled_[c] = store_[c].mirrorResampled;
}

void PitchShifter::accumulatePitchedVoice(int voice, Complex* const* spectra) {
  const VoiceInfo& vi = voices_[voice];
  const int slot = std::clamp(vi.slot, 0, maxVoices - 1);
  const int B = geometry_.B;
  const int C = channels_;
  float ratio[maxChannels] = {vi.pitchRatioLeft, vi.pitchRatioRight};
  // Fully linked channels shifted alike find the same peaks, lobes and
  // partials where their floors (which remember the last frame's peak) and
  // earlier powers agree too: the second channel takes the first's, and
  // the skirts of both are turned in one pass. Their phasors stay their
  // own: their random phases differ.
  const int first = slot * C;
  const bool sameAnalysis =
      C == 2 && linkedSame_ && ratio[0] == ratio[1] &&
      std::bit_cast<uint32_t>(peakMemory_[first]) == std::bit_cast<uint32_t>(peakMemory_[first + 1]) &&
      std::memcmp(power_[first][previousPower_], power_[first + 1][previousPower_], sizeof(float) * size_t(B)) == 0;
  // A channel whose frame is bitwise the first one's, read at the same
  // ratio, reads the first one's resampled spectrum; it shares the buffers
  // as long as nothing writes them for it alone: its offsets while it
  // shares the analysis (which refines them alike), its spectrum and mirror
  // images while the envelopes that move its formants are the same.
  const bool sameResampled = C == 2 && stft_.analysesEqual() && ratio[0] == ratio[1];
  for (int c = 1; c < C; ++c)
    ownBuffers(c);
  for (int c = 0; c < C; ++c) {
    const float r = ratio[c];
    if (c > 0 && sameResampled) {
      mirrorResampledBins_[c] = mirrorResampledBins_[0];
      if (sameAnalysis)
        offsets_[c] = offsets_[0];
      else
        std::memcpy(offsets_[c], offsets_[0], sizeof(float) * size_t(B));
      continue;
    }
    const float g =
        quadrel::portable::exp(quadrel::portable::log(r) * 1.442695f * quality_.gainPerOctaveDB *
                               float(quadrel::kDecibelToLog));
    resampleFrame(stft_.analysisSpectrum(c), r, 1.0f, envelope_[c], g, resampled_[c], offsets_[c]);
    mirrorResampledBins_[c] = mirror_.resample(c, r, g, mirrorResampled_[c]);
  }
  // Channels that share their analysis and their shift read the same cost
  // at the same offsets (resampleFrame's depend on the ratio alone): one
  // vertical weight serves both.
  const int weights = C == 2 && linkedSame_ && ratio[0] == ratio[1] ? 1 : C;
  verticalWeights(weights);
  for (int c = 0; c < C; ++c)
    verticalWeightOf_[c] = verticalWeight_[c < weights ? c : 0];
  if (pendingEnvelopes_ > 0)
    finishEnvelopes();
  if (sameResampled) {
    if (envelopesEqual_) {
      resampled_[1] = resampled_[0];
      mirrorResampled_[1] = mirrorResampled_[0];
    } else {
      std::memcpy(resampled_[1], resampled_[0], sizeof(Complex) * size_t(B));
      std::memcpy(mirrorResampled_[1], mirrorResampled_[0], sizeof(Complex) * size_t(mirrorResampledBins_[0]));
    }
  }
  for (int c = 0; c < C; ++c)
    if (c == 0 || resampled_[c] != resampled_[0])
      moveFormants(resampled_[c], ratio[c], vi.formantRatio, envelope_[c], mirrorResampled_[c],
                   mirrorResampledBins_[c]);

  if (C == 1) {
    std::memcpy(linkedResampled_[0], resampled_[0], sizeof(Complex) * size_t(B));
  } else {
    const float s = 1.0f - stereoLink_;
    const float a = (1.0f + s) * 0.5f, b = (1.0f - s) * 0.5f;
    mixPair(resampled_[0], resampled_[1], linkedResampled_[0], linkedResampled_[1], a, b, B, wideVectors_);
  }
  for (int c = 0; c < C; ++c) {
    float* P = power_[slot * C + c][currentPower_];
    // Linked spectra that are the same, bit for bit, have one power.
    float* same = c == 0 && linkedSame_ ? power_[slot * C + 1][currentPower_] : nullptr;
    if (c == 0 || !linkedSame_)
      powerOf(linkedResampled_[c], P, B, kPowerFloor, wideVectors_, same);
    P[B] = 0.0f;
  }
  // Channels that share the analysis share its offsets, and so their phase
  // advances, when they step by the same hop.
  float step[maxChannels];
  for (int c = 0; c < C; ++c)
    step[c] = phaseStep(first + c);
  for (int c = 0; c < C; ++c) {
    ChannelSharing sharing;
    sharing.analysis = c == 1 && sameAnalysis;
    sharing.skirtsAfter = sameAnalysis;
    if (sameAnalysis && c == 0)
      sharing.advances = KeyInput::Shared::keep;
    else if (sameAnalysis && std::bit_cast<uint32_t>(step[c]) == std::bit_cast<uint32_t>(step[0]))
      sharing.advances = KeyInput::Shared::reuse;
    computePhasors(slot, c, ratio[c], power_[first + c][currentPower_], power_[first + c][previousPower_],
                   offsets_[c], spectra[voice * C + c], step[c], sharing);
  }
  if (sameAnalysis) {
    const Complex* phasors[2] = {phasors_[first], phasors_[first + 1]};
    Complex* Y[2] = {spectra[voice * C], spectra[voice * C + 1]};
    const Complex* resampled[2] = {resampled_[0], resampled_[1]};
    skirts_.turnPair(partials_, resampled, ratio[0], phasors, phases_.method, Y);
  }
  for (int c = 0; c < C; ++c)
    stft_.setVoiceSpanGain(voice, c, spanGainFor(voice, c, ratio[c]));
}

// The vertical weights of the first `weights` channels, from the offsets
// before computePhasors refines them at peaks; the envelopes still to be
// smoothed across bins go along.
void PitchShifter::verticalWeights(int weights) {
  const int B = geometry_.B;
  if (weights == 1 && pendingEnvelopes_ == 0) {
    // One alone: the cost worked out as far as its sources reach, the vector
    // steps beside the smoothing's serial ones.
    vantor::transientnessSmoothed(verticalWeight_[0], costParts_, offsets_[0], costSmoothing_, transientScale_,
                                  quality_.tonalEmphasis, B);
    return;
  }
  costParts_.through(B - 1);
  float* smoothed[4] = {};
  const float* coefficients[4] = {};
  for (int c = 0; c < weights; ++c) {
    vantor::transientnessBeforeSmoothing(verticalWeight_[c], costOf_[c], offsets_[c], B);
    smoothed[c] = verticalWeight_[c];
    coefficients[c] = costSmoothing_;
  }
  int count = weights;
  for (int c = 0; c < pendingEnvelopes_; ++c, ++count) {
    smoothed[count] = scratch_[c][1];
    coefficients[count] = envelopeSmoothing_;
  }
  vantor::smoothTwoStageBothWays(count, smoothed, coefficients, B);
  for (int c = 0; c < weights; ++c)
    vantor::transientnessAfterSmoothing(verticalWeight_[c], transientScale_, quality_.tonalEmphasis, B);
}

float PitchShifter::phaseStep(int index) {
  const int hop = previousHop_[index] > 0 ? previousHop_[index] : hop_;
  previousHop_[index] = hop_;
  return float(2.0L * std::numbers::pi_v<long double> * hop / geometry_.N);
}

void PitchShifter::computePhasors(int slot, int c, float r, const float* P, const float* Pp, float* o, Complex* Y,
                                  float d, const ChannelSharing& sharing) {
  const int B = geometry_.B;
  const int idx = slot * channels_ + c;
  Complex* phasor = phasors_[idx];
  const Complex* resampled = resampled_[c];

  __m128 peak = _mm_setzero_ps();
  for (int k = 0; k < B; k += 4)
    peak = _mm_max_ps(_mm_load_ps(P + k), peak); // lanes past B hold 0
  peak = _mm_max_ps(peak, _mm_movehl_ps(peak, peak));
  peak = _mm_max_ps(peak, _mm_shuffle_ps(peak, peak, 1));
  const float m = _mm_cvtss_f32(peak);
  const float ref = std::max(m, peakMemory_[idx]);
  peakMemory_[idx] = m;
  const float floor = ref * quality_.noiseFloor * 0.01f;

  const float level =
      quadrel::portable::exp(quality_.horizontalLevelDB * float(quadrel::kDecibelToLog));
  const float randomGain = randomPhaseGain(geometry_.q);

  const float* vw = verticalWeightOf_[c];
  // A channel that shares channel 0's analysis only refines its own
  // offsets at the peaks.
  if (sharing.analysis)
    partials_.takeOffsets(o);
  else
    partials_.analyse({P, Pp, linkedPowerOf_[c], linked_[c], linkedResampled_[c], r, floor}, o);
  const Lobes lobes = partials_.lobes();

  const KeyInput input{P, Pp, o, vw, phasor, floor, d, level, sharing.advances};
  randomIndex_ =
      wideVectors_ ? firstKeysEight(phases_, input, randomIndex_) : firstKeysFour(phases_, input, randomIndex_);

  propagate(phases_, phasor, P, vw, lobes);
  peaksTakeTimeCandidates(phases_, phasor, lobes);
  fillLobes(phases_, phasor, lobes);

  applyPhasors(phases_, resampled, phasor, Y, randomGain);
  mirror_.turn(mirrorResampled_[c], mirrorResampledBins_[c], phasor, phases_.method, randomGain, Y);
  if (sharing.skirtsAfter) {
    if (c == 0)
      skirts_.keepMethods(phases_.method);
  } else {
    skirts_.turn(partials_, resampled, r, phasor, phases_.method, Y);
  }
}

} // namespace zorvane
