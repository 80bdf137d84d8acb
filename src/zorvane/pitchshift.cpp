#include "zorvane/pitchshift.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <numbers>

#include "quadrel/core/lanes.h"
#include "vantor/dsp/fatal.h"
#include "vantor/dsp/spectral.h"
#include "zorvane/fastmath.h"
#include "zorvane/pitchshift_internal.h"
#include "quadrel/math/portable.h"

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
  for (Complex& c : randomPhasors_)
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
  for (Complex& phasor : randomPhasors_) {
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
  previousHop_ = -1;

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
  m.carve(key_, padded, 16);
  m.carve(method_, padded, 16);
  m.carve(score_, padded, 16);
  m.carve(candidateRe_, padded, 16);
  m.carve(candidateIm_, padded, 16);
  m.carve(horizontalScore_, padded, 16);
  m.carve(verticalScore_, padded, 16);
  m.carve(sourceWeight_, padded, 16);
  m.carve(children_, 2 * B + 2, 16);
  m.carve(treeStack_, B + 4, 16);
  m.carve(runs_, B, 16);
  partials_.layout(m, geometry_.B);
  skirts_.layout(m, geometry_.B);
  m.carve(advanceSine_, padded, 16);
  m.carve(advanceCosine_, padded, 16);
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
  m.carve(horizontalWeight_, B, 16);
  m.carve(seedWeight_, padded, 16);
  m.carve(propagationWeight_, B, 16);
  m.carve(verticalCoherence_, B, 16);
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
  vantor::computeConstantTables(horizontalWeight_, propagationWeight_, verticalCoherence_, transientScale_,
                                costSmoothing_, seedWeight_, note_, g.N, g.B, sampleRate_, hop_);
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
  stft_.nextBuffer(inputs, slots, numVoices, frames, 0, g.R, g.q,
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

void PitchShifter::resampleFrame(const Complex* X, float r, float c, const float* envelope, float gain,
                                 Complex* out, float* offsets) const {
  const int B = geometry_.B;
  if (!(r > 0.0f) || !std::isfinite(r)) {
    std::memset(out, 0, sizeof(Complex) * size_t(B));
    std::memset(offsets, 0, sizeof(float) * size_t(B));
    return;
  }
  // Eight bins at a time where the processor has AVX2, then four, then the
  // rest one by one: the same sums on every width.
  int k = wideVectors_ ? resampleEight(X, r, gain, out, offsets) : 0;
  k = resampleBins<quadrel::Lanes<4>>(X, r, gain, out, offsets, k);
  resampleBins<quadrel::Lanes<1>>(X, r, gain, out, offsets, k);
  moveFormants(out, r, c, envelope);
}

// resampleFrame's interpolation for the whole groups of lanes from bin k
// on; returns the bins done.
template <class L>
[[gnu::always_inline]] inline int PitchShifter::resampleBins(const Complex* X, float r, float gain, Complex* out,
                                                             float* offsets, int k) const {
  using I = typename L::I;
  constexpr int N = L::kCount;
  const int B = geometry_.B;
  const int half = geometry_.N / 2;
  const L ratio = L::splat(r), g = L::splat(gain);
  const L pullLimit = L::splat(float(half + 2)), readLimit = L::splat(float(half + 1));
  const I lastPair = I::splat(half);
  L bin = L::splat(float(k)) + L::iota();
  for (; k + N <= B; k += N) {
    const L sp = sourcePosition(bin, ratio, pullLimit);
    (bin - sp).store(offsets + k);
    bin += L::splat(float(N));
    const I inside = sp < readLimit;
    const I j = inside & sp.truncate();
    const L f = sp - L::fromInt(j);
    // Each lane's pair X[j], X[j + 1]; the second only where it lies at or
    // below N/2.
    L aRe, aIm, bRe, bIm;
    L::gatherComplexPairs(&X[0].re, j, aRe, aIm, bRe, bIm);
    const I second = j < lastPair;
    bRe = L::select(second, bRe, L::zero());
    bIm = L::select(second, bIm, L::zero());
    const L w = L::splat(1.0f) - f;
    const L re = L::select(inside, g * (w * aRe + f * bRe), L::zero());
    const L im = L::select(inside, g * (w * aIm + f * bIm), L::zero());
    L::storeComplex(&out[k].re, re, im);
  }
  return k;
}

__attribute__((target("avx2"), flatten)) int PitchShifter::resampleEight(const Complex* X, float r, float gain,
                                                                         Complex* out, float* offsets) const {
  return resampleBins<quadrel::Lanes<8>>(X, r, gain, out, offsets, 0);
}

namespace {

// The formant correction of moveFormants for bins [k, end), a group of
// lanes at a time; `also` takes the same gains below alsoBins.
struct FormantCorrection {
  Complex* out;
  Complex* also;
  int alsoBins;
  const float* envelope;
  const float* strength;
  float r, rc;
  int B;
  template <class L>
  [[gnu::always_inline]] int steps(int k, int end) const {
    using I = typename L::I;
    const L zero = L::zero(), one = L::splat(1.0f), last = L::splat(float(B - 1));
    const I lastPair = I::splat(B - 2);
    L bin = L::splat(float(k)) + L::iota();
    for (; k + L::kCount <= end; k += L::kCount) {
      const L source = bin / L::splat(r), target = bin / L::splat(rc);
      // Both positions inside [0, B - 1] (NaN is not); outside lanes read bin 0.
      const I inside = (source >= zero) & (source <= last) & (target >= zero) & (target <= last);
      const L carried = envelopeAt(L::select(inside, source, zero), lastPair);
      const L moved = envelopeAt(L::select(inside, target, zero), lastPair);
      const L q = L::splat(2.951056f) * moved / (L::splat(1.951056f) * moved + carried);
      const L m = q + (one - q) * (one - L::load(strength + k));
      const L gain = L::select(inside, m, one);
      L re, im;
      L::loadComplex(&out[k].re, re, im);
      L::storeComplex(&out[k].re, re * gain, im * gain);
      if (k < alsoBins) {
        const L alsoGain = L::select(bin < L::splat(float(alsoBins)), gain, one);
        L::loadComplex(&also[k].re, re, im);
        L::storeComplex(&also[k].re, re * alsoGain, im * alsoGain);
      }
      bin += L::splat(float(L::kCount));
    }
    return k;
  }
  // The envelope at x by linear interpolation, x in [0, B - 1]. (A member,
  // not a lambda: GCC's UBSan takes an inlined closure's captured `this` for
  // a null pointer.)
  template <class L>
  [[gnu::always_inline]] L envelopeAt(L x, typename L::I lastPair) const {
    using I = typename L::I;
    I j = x.truncate();
    const I beyond = lastPair < j;
    j = (beyond & lastPair) | (~beyond & j);
    const L f = x - L::fromInt(j);
    return (L::splat(1.0f) - f) * L::gather(envelope, j) + f * L::gather(envelope + 1, j);
  }
};

} // namespace

void PitchShifter::moveFormants(Complex* out, float r, float c, const float* envelope, Complex* also,
                                int alsoBins) const {
  const int B = geometry_.B;
  if (c == 1.0f || B < 2)
    return;
  // Formants. Bin k carries the envelope of its source position k / r; the
  // target is the envelope at k / (r c), where the formants land when they
  // move by c on their own (with r c = 1 they stay put). The correction
  // m = q + (1 - q)(1 - w[k]), q = 2.951056 e / (1.951056 e + E) for target
  // e and carried E, moves toward the target, boosting by 3.6 dB at most
  // and cutting down to 1 - w[k] (w: the formant strength). Positions
  // outside the bins keep m = 1, and so do bins without formant strength.
  quadrel::laneSteps(FormantCorrection{out, also, alsoBins, envelope, formantStrength_, r, r * c, B}, 0,
                     std::min(formantBins_, B), wideVectors_);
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
  for (int c = 0; c < C; ++c)
    computePhasors(slot, c, ratio[c], power_[first + c][currentPower_], power_[first + c][previousPower_],
                   offsets_[c], spectra[voice * C + c], c == 1 && sameAnalysis, sameAnalysis);
  if (sameAnalysis) {
    const Complex* phasors[2] = {phasors_[first], phasors_[first + 1]};
    Complex* Y[2] = {spectra[voice * C], spectra[voice * C + 1]};
    const Complex* resampled[2] = {resampled_[0], resampled_[1]};
    skirts_.turnPair(partials_, resampled, ratio[0], phasors, method_, Y);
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
    vantor::transientnessBeforeSmoothing(verticalWeight_[c], cost_[linkedSame_ ? 0 : c], offsets_[c], B);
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

// Reading the spectrum at k / r compresses the frame in time by r about the
// analysis window's peak, the window included: the frame arrives windowed
// by a(c + r t), not a(c + t), and its product with the synthesis window is
// no longer the Hann window that overlap-adds to one. A steady tone would
// come out with a ripple at the hop rate and a level off by the mean of
// that sum: 1.0 dB of ripple and -1.1 dB at +7 semitones, 6.8 dB and
// -4.4 dB at +24, +0.9 dB at -12. This gain makes the product a window
// that does overlap-add to one for the compressed frame: the Hann window
// while the compressed analysis window covers the whole span (r < 1), else
// the Hann window with its falling half compressed along with the analysis
// window's, divided by its own overlap-add sum. At r = 1 it is the
// window's own gain, and null is returned.
const float* PitchShifter::spanGainFor(int voice, int c, float r) {
  const int idx = voice * channels_ + c;
  if (r == 1.0f || !(r > 0.0f) || !(r < kInfinity))
    return nullptr;
  float* g = spanGain_[idx];
  if (spanRatio_[idx] == r)
    return g;
  spanRatio_[idx] = r;
  const int R = stft_.span(), h = R / 2, hop = stft_.hop(), W = geometry_.W;
  const float* a = stft_.analysisWindow();
  auto interpolate = [](const float* table, int size, double x) {
    if (!(x >= 0.0) || x > double(size - 1))
      return 0.0;
    const int i = std::min(int(x), size - 2);
    const double f = x - double(i);
    return (1.0 - f) * double(table[i]) + f * double(table[i + 1]);
  };
  const double compression = std::max(double(r), 1.0);
  for (int m = 0; m < hop; ++m)
    spanSum_[m] = 0.0f;
  for (int j = 0; j < R; ++j) {
    const double u = j < h ? double(j) : double(h) + double(j - h) * compression;
    g[j] = float(interpolate(spanHann_, R + 1, u));
    spanSum_[j % hop] += g[j];
  }
  const double centre = double(W - h);
  const double smallest = 1e-6 * double(a[W - h]);
  for (int j = 0; j < R; ++j) {
    const double analysis = interpolate(a, W, centre + double(r) * double(j - h));
    const double sum = double(spanSum_[j % hop]);
    g[j] = analysis > smallest && sum > 0.0 ? float(double(g[j]) / (sum * analysis)) : 0.0f;
  }
  return g;
}

void PitchShifter::computePhasors(int slot, int c, float r, const float* P, const float* Pp, float* o, Complex* Y,
                                  bool sameAsBefore, bool deferSkirts) {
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

  const int hopForStep = previousHop_ > 0 ? previousHop_ : hop_;
  const float d = float(2.0L * std::numbers::pi_v<long double> * hopForStep / geometry_.N);
  previousHop_ = hop_;

  const float level =
      quadrel::portable::exp(quality_.horizontalLevelDB * float(quadrel::kDecibelToLog));
  const float randomGain = randomPhaseGain(geometry_.q);

  const float* vw = verticalWeightOf_[c];
  // A channel that shares channel 0's analysis only refines its own
  // offsets at the peaks.
  if (sameAsBefore)
    partials_.takeOffsets(o);
  else
    partials_.analyse({P, Pp, linkedPower_[linkedSame_ ? 0 : c], linked_[c], linkedResampled_[c], r, floor}, o);
  const Lobes lobes = partials_.lobes();

  // A channel that shares channel 0's analysis shares its offsets, and so
  // its phase advances, when it steps by the same hop.
  KeyInput::Shared shared = KeyInput::Shared::no;
  if (deferSkirts && c == 0)
    shared = KeyInput::Shared::keep;
  else if (sameAsBefore && std::bit_cast<uint32_t>(d) == std::bit_cast<uint32_t>(keptAdvanceStep_))
    shared = KeyInput::Shared::reuse;
  keptAdvanceStep_ = d;
  const KeyInput input{P, Pp, o, vw, phasor, floor, d, level, shared};
  randomIndex_ = wideVectors_ ? firstKeysEight(input, randomIndex_) : firstKeysFour(input, randomIndex_);

  propagate(phasor, P, vw, lobes);
  // The bins of a partial's lobe must turn together. Left to the
  // propagation, a bin far enough from the peak (six bins at 48 kHz, where
  // the zero-padded lobe is twice as wide as at 44.1 kHz) settles on its
  // own time candidate, advanced by its own offset, or takes a chain from
  // another lobe; it then drifts against the peak by (1 - 1/r) d for every
  // bin it lies away, and the lobe swells and collapses at that beat (a
  // 6 Hz tremolo of 13 dB for 440 Hz at +7 semitones). So every bin of a
  // lobe above the floor takes its peak's phasor, as a bin reached from its
  // neighbour does, with gain 1.
  //
  // And the peak itself turns by its own frequency. A bin of its skirt may
  // rank higher by its time candidate (the horizontal weight is read at the
  // source bin, and below 100 Hz it grows by 10 % a bin); it then settled
  // first and handed the peak its phasor down a chain, and the whole lobe
  // advanced at that bin's rate (55 Hz shifted by +19 semitones at 44.1 kHz
  // came out 32 cents sharp). So a peak that would have taken its time
  // candidate before a fresh seed, had no neighbour reached it first, takes
  // it; one that would have been a seed keeps what the chain brought.
  for (int i = 0; i < lobes.count; ++i) {
    const int k = lobes.peak[i];
    if (method_[k] < 2)
      continue;
    const float hs = horizontalScore_[k], vs = verticalScore_[k];
    const float t = 1.0f - 0.4293432f * candidateRe_[k];
    const float timeKey = 0.019f * hs < vs ? hs * t : hs;
    const float seedKey = 0.019f * vs < hs ? vs * t : vs;
    if (timeKey >= seedKey) {
      phasor[k] = {candidateRe_[k], candidateIm_[k]};
      method_[k] = 0;
    }
  }
  fillLobes(phasor, lobes);

  applyPhasors(resampled, phasor, Y, randomGain);
  mirror_.turn(mirrorResampled_[c], mirrorResampledBins_[c], phasor, method_, randomGain, Y);
  if (deferSkirts) {
    if (c == 0)
      skirts_.keepMethods(method_);
  } else {
    skirts_.turn(partials_, resampled, r, phasor, method_, Y);
  }
}

namespace {

// Y = g x p for the resampled spectrum x and the phasors p, bin by bin.
// Each bin's gain follows from how it settled: random phasors and fresh
// seeds carry their own, the others 1.
struct PhasorProduct {
  const Complex* x;
  const Complex* p;
  const int8_t* method; // -1 random phasor, 1 fresh seed
  Complex* Y;
  float randomGain;
  template <class L>
  [[gnu::always_inline]] int steps(int k, int end) const {
    using I = typename L::I;
    const L random = L::splat(randomGain), seed = L::splat(seedGain), one = L::splat(1.0f);
    for (; k + L::kCount <= end; k += L::kCount) {
      L xRe, xIm, pRe, pIm;
      L::loadComplex(&x[k].re, xRe, xIm);
      L::loadComplex(&p[k].re, pRe, pIm);
      const I m = I::loadInt8(method + k);
      const L g = L::select(m == I::splat(-1), random, L::select(m == I::splat(1), seed, one));
      L::storeComplex(&Y[k].re, g * (xRe * pRe - xIm * pIm), g * (xRe * pIm + xIm * pRe));
    }
    return k;
  }
};

} // namespace

void PitchShifter::applyPhasors(const Complex* resampled, const Complex* phasor, Complex* Y,
                                float randomGain) const {
  quadrel::laneSteps(PhasorProduct{resampled, phasor, method_, Y, randomGain}, 0, geometry_.B, wideVectors_);
}

namespace {

// Every bin but the peak that is not random (method -1) takes phasor p and
// method 2, as if reached from a neighbour: gain 1.
struct LobePhasor {
  Complex* phasor;
  int8_t* method;
  Complex p;
  int peak;
  template <class L>
  [[gnu::always_inline]] int steps(int k, int end) const {
    using I = typename L::I;
    for (; k + L::kCount <= end; k += L::kCount) {
      const I m = I::loadInt8(method + k);
      const I notPeak = ~(L::splat(float(k)) + L::iota() == L::splat(float(peak)));
      const I take = ~(m < I::splat(0)) & notPeak;
      if (take.signBits() == 0)
        continue; // a tone's lobe reaches over thousands of random bins
      L re, im;
      L::loadComplex(&phasor[k].re, re, im);
      L::storeComplex(&phasor[k].re, L::select(take, L::splat(p.re), re), L::select(take, L::splat(p.im), im));
      ((take & I::splat(2)) | (~take & m)).storeInt8(method + k);
    }
    return k;
  }
};

} // namespace

void PitchShifter::fillLobes(Complex* phasor, const Lobes& lobes) {
  int first = 0;
  for (int i = 0; i < lobes.count; ++i) {
    const int peak = lobes.peak[i], last = lobes.last[i];
    quadrel::laneSteps(LobePhasor{phasor, method_, phasor[peak], peak}, first, last + 1, wideVectors_);
    first = last + 1;
  }
}

// Every bin, a group of lanes at a time: bins below the floor settle at
// once with a random phasor; the others get their time-propagated candidate
// and their first key. Returns the random index after the settled bins.
template <class L>
[[gnu::always_inline]] inline uint32_t PitchShifter::firstKeys(const KeyInput& in, uint32_t random) {
  using I = typename L::I;
  constexpr int N = L::kCount;
  const int B = geometry_.B;
  const float* P = in.P;
  const float* Pp = in.Pp;
  const float* o = in.o;
  const float* vw = in.verticalWeight;
  const float* hw = horizontalWeight_;
  const float* pw = propagationWeight_;
  Complex* phasor = in.phasor;
  const L floorV = L::splat(in.floor), dV = L::splat(in.d), levelV = L::splat(in.level);
  const L zero = L::zero(), one = L::splat(1.0f), infinity = L::splat(kInfinity);
  const L lastBin = L::splat(float(B - 1));
  const I lastIndex = I::splat(B - 1);
  L position = L::iota() + L::splat(0.5f); // k + 0.5
  for (int k = 0; k < B; k += N) {
    const int valid = B - k >= N ? (1 << N) - 1 : (1 << (B - k)) - 1;
    const L power = L::load(P + k);
    const I settledMask = power <= floorV;
    if (settledMask.signBits() == (1 << N) - 1) {
      // A group wholly under the floor (most of a tone's bins): its random
      // phasors, and nothing else of it is ever read.
      const uint32_t at = random & (randomPhasorCount - 1);
      const int lanes = B - k >= N ? N : B - k;
      // A whole group's copy has a constant size, so it is a few vector
      // moves: a copy of a varying size was a string move, whose start-up
      // cost a group at a time was half of a tone's first keys.
      if (lanes == N && int(at) + N <= randomPhasorCount)
        std::memcpy(phasor + k, randomPhasors_ + at, sizeof(Complex) * size_t(N));
      else if (int(at) + lanes <= randomPhasorCount)
        std::memcpy(phasor + k, randomPhasors_ + at, sizeof(Complex) * size_t(lanes));
      else
        for (int t = 0; t < lanes; ++t)
          phasor[k + t] = randomPhasors_[(random + uint32_t(t)) & (randomPhasorCount - 1)];
      random += uint32_t(lanes);
      infinity.store(key_ + k);
      I::splat(-1).storeInt8(method_ + k);
      position += L::splat(float(N));
      continue;
    }
    const int settled = settledMask.signBits() & valid;
    for (int bits = settled; bits != 0; bits &= bits - 1) {
      const int b = k + __builtin_ctz(unsigned(bits));
      phasor[b] = randomPhasors_[random & (randomPhasorCount - 1)];
      random += 1;
    }

    const L offset = L::load(o + k);
    L sine, cosine;
    if (in.shared == KeyInput::Shared::reuse) {
      sine = L::load(advanceSine_ + k);
      cosine = L::load(advanceCosine_ + k);
    } else {
      sinCos(offset * dV, sine, cosine);
      if (in.shared == KeyInput::Shared::keep) {
        sine.store(advanceSine_ + k);
        cosine.store(advanceCosine_ + k);
      }
    }
    L pRe, pIm;
    L::loadComplex(&phasor[k].re, pRe, pIm);
    const L hRe = pRe * cosine - pIm * sine;
    const L hIm = pRe * sine + pIm * cosine;
    hRe.store(candidateRe_ + k);
    hIm.store(candidateIm_ + k);

    // The source bin, held inside the analysed bins (NaN goes to 0), and
    // its weights; the horizontal score. (A channel that shares them finds
    // them where the last one left them: nothing writes them in between.)
    L hs;
    if (in.shared == KeyInput::Shared::reuse) {
      hs = L::load(horizontalScore_ + k);
    } else {
      L source = position - offset;
      source = L::select(source >= zero, source, zero);
      const I beyond = source > lastBin;
      const I src = (beyond & lastIndex) | (~beyond & source.truncate());
      const L hwAtSource = L::gather(hw, src);
      L::gather(pw, src).store(sourceWeight_ + k);
      hs = hwAtSource * L::load(Pp + k) * levelV;
      hs.store(horizontalScore_ + k);
    }
    position += L::splat(float(N));

    const L t = one - L::splat(0.4293432f) * hRe;
    L vs = power * L::load(vw + k);
    const I seeded = (pRe == one) & (pIm == zero);
    vs = L::select(seeded, vs * L::load(seedWeight_ + k), vs);
    vs.store(verticalScore_ + k);
    const I hDamped = L::splat(0.019f) * hs < vs;
    const I vDamped = L::splat(0.019f) * vs < hs;
    const L hwt = L::select(hDamped, hs * t, hs);
    const L vwt = L::select(vDamped, vs * t, vs);
    const I time = hwt >= vwt;
    L key = L::select(time, hwt, vwt);
    L::select(time, hs, vs).store(score_ + k);
    // Keys are products of non-negative weights; NaN and infinity count as 0.
    key = L::select(~(key >= zero) | (key == infinity), zero, key);
    L::select(settledMask, infinity, key).store(key_ + k);
    // -1 settled, 0 time, 1 fresh seed.
    const I method = settledMask | (time + 1);
    method.storeInt8(method_ + k);
  }
  return random;
}

uint32_t PitchShifter::firstKeysFour(const KeyInput& in, uint32_t random) {
  return firstKeys<quadrel::Lanes<4>>(in, random);
}

__attribute__((target("avx2"), flatten)) uint32_t PitchShifter::firstKeysEight(const KeyInput& in,
                                                                               uint32_t random) {
  return firstKeys<quadrel::Lanes<8>>(in, random);
}

// Bins settle in the order of their keys, largest first; a settled bin
// offers its phasor to its unsettled neighbours, which may raise their keys
// (keys only rise). Bin 0 offers nothing upward: it holds no partial of its
// own, so its phasor never turns, and its vertical weight is pinned at 1, so
// it settles before the tonal bins, whose keys are far smaller. Offered up,
// its unturned phasor ran through the whole lobe of a low partial reaching
// it, which then kept its input frequency's phase advance from frame to
// frame: a 55 Hz sine shifted by -24 semitones came out at 55 Hz.
//
// Bins settled earlier split the rest into runs that can no longer reach
// one another, so each run is worked on its own: its next bin is the larger
// of its raised ends (only the ends of a run are ever raised) and the
// largest first key inside it, found in a Cartesian tree of the first keys
// (or, in a run with few peaks, by scanning them). This gives the order of
// one global priority queue whose ties go to a raised key over a first key,
// and to the higher bin between first keys.
class PitchShifter::Propagation {
public:
  Propagation(PitchShifter& s, Complex* phasor, const float* P, const float* vw, const Lobes& lobes)
      : s_(s), phasor_(phasor), P_(P), vw_(vw), key_(s.key_), method_(s.method_), score_(s.score_),
        child_(s.children_), pw_(s.sourceWeight_), vc_(s.verticalCoherence_),
        cRe_(s.candidateRe_), cIm_(s.candidateIm_), hScore_(s.horizontalScore_), vScore_(s.verticalScore_),
        lobeOf_(lobes.of), peak_(lobes.peak), lobeCount_(lobes.count), everyBin_(lobes.count == 0) {}

  void run() {
    for (int first = nextBin<false>(0); first < s_.geometry_.B;) {
      const int end = nextBin<true>(first + 1);
      if (needed(first, end - 1))
        work(first, end - 1);
      first = nextBin<false>(end);
    }
  }

private:
  // The first bin from b on that has settled below the floor, or that has
  // not, B if none: eight bins at a time (most of a tonal spectrum lies
  // below the floor).
  template <bool settled>
  int nextBin(int b) const {
    const int B = s_.geometry_.B;
    constexpr uint64_t signs = 0x8080808080808080u;
    for (; b + 8 <= B; b += 8) {
      uint64_t methods;
      std::memcpy(&methods, method_ + b, sizeof methods);
      const uint64_t found = settled ? methods & signs : ~methods & signs;
      if (found != 0)
        return b + __builtin_ctzll(found) / 8;
    }
    while (b < B && (method_[b] < 0) != settled)
      ++b;
    return b;
  }

  // Settles what is needed of the run [first, last] of unsettled bins.
  void work(int first, int last) {
    first_ = first;
    last_ = last;
    treeBuilt_ = !sparse(first, last);
    scanBudget_ = kScanBudget * (last - first + 1);
    Run* runs = s_.runs_;
    int runCount = 0;
    runs[runCount++] = {first, last, treeBuilt_ ? buildTree<false>(first, last) : top<0>(-1, first, last)};
    while (runCount > 0) {
      const Run run = runs[--runCount];
      int l = run.first, r = run.last, q = run.top;
      while (l < r && needed(l, r)) {
        // A raised end wins a tie with the top; the right end wins a tie
        // with the left one.
        const float qKey = q >= 0 ? key_[q] : -kInfinity;
        const float lKey = raised(l) ? key_[l] : -kInfinity;
        const float rKey = raised(r) ? key_[r] : -kInfinity;
        if (raised(r) && rKey >= qKey && rKey >= lKey) {
          chain<-1>(r, l, q, lKey);
          continue;
        }
        if (raised(l) && lKey >= qKey && lKey > rKey) {
          chain<+1>(l, r, q, rKey);
          continue;
        }
        // The top wins: the run splits around it; the left part waits, the
        // right part goes on.
        lo_ = l;
        hi_ = r;
        settle(q);
        if (l < q && needed(l, q - 1)) {
          if (q == r) {
            r = q - 1;
            q = top<-1>(q, l, r);
            continue;
          }
          runs[runCount++] = {l, q - 1, top<-1>(q, l, q - 1)};
        }
        l = q + 1;
        if (!needed(l, r))
          break;
        q = top<+1>(q, l, r);
      }
      if (l == r && needed(l, r)) {
        lo_ = l;
        hi_ = r;
        settle(l);
      }
    }
  }

  // The tops. The interior of a part [l, r] of the run (its bins but the
  // raised ends) holds only first keys, and its top is the largest of them,
  // the higher bin among equal ones: the root of the interior's subtree in
  // a Cartesian tree of the run. A run of a tonal spectrum, with a peak or
  // two among hundreds of bins, needs a few tops near its peaks only, which
  // scans of the keys find for a small part of what the tree costs to
  // build; so such a run is scanned until the scans have read kScanBudget
  // times its bins, and only then is the tree built.
  static constexpr int kScanBudget = 4;
  static constexpr int kScanCall = 32; // what a scan costs beside its bins, in bins
  // Whether the run holds so few peaks that its tops are scanned for.
  bool sparse(int first, int last) const {
    if (everyBin_)
      return false;
    return (peakIndex(last + 1) - peakIndex(first)) * 128 <= last - first + 1;
  }
  // The index of the first peak at or above bin b (lobeCount_ when none).
  int peakIndex(int b) const {
    if (b >= s_.geometry_.B)
      return lobeCount_;
    const int i = lobeOf_[b];
    return i + (peak_[i] < b);
  }
  // The top of [l, r], -1 if all its bins are raised; it lies below q's
  // left child (side -1), right child (+1) or q itself (0).
  template <int side>
  int top(int q, int l, int r) {
    const int a = l + raised(l), z = r - raised(r);
    if (a > z)
      return -1;
    if (treeBuilt_)
      return descend(side < 0 ? left(q) : side > 0 ? right(q) : q, a, z);
    scanBudget_ -= z - a + 1 + kScanCall;
    if (scanBudget_ >= 0)
      return largest(a, z);
    // Out of budget: the tree, in which q may lie anywhere (it may have
    // been raised by now), so the way down starts at the root.
    treeBuilt_ = true;
    return descend(buildTree<true>(first_, last_), a, z);
  }
  // The largest key in [a, z], the higher bin among equal ones.
  int largest(int a, int z) const {
    if (z - a + 1 >= 8 && s_.wideVectors_)
      return largestEight(key_, a, z);
    if (z - a + 1 >= 4)
      return largestFour(key_, a, z);
    int best = z;
    for (int k = z - 1; k >= a; --k)
      if (key_[k] > key_[best])
        best = k;
    return best;
  }
  template <class L>
  [[gnu::always_inline]] static int largest(const float* key, int a, int z) {
    constexpr int N = L::kCount;
    // Each lane keeps its largest key and its bin (exact as a float), the
    // later among equal ones; the last group overlaps the one before.
    L best = L::load(key + a);
    L bin = L::iota() + L::splat(float(a));
    for (int k = a + N; k <= z; k += N) {
      const int at = std::min(k, z + 1 - N);
      const L value = L::load(key + at);
      const auto later = value >= best;
      best = L::select(later, value, best);
      bin = L::select(later, L::iota() + L::splat(float(at)), bin);
    }
    float bestKey[N], bestBin[N];
    best.store(bestKey);
    bin.store(bestBin);
    int lane = 0;
    for (int i = 1; i < N; ++i)
      if (bestKey[i] > bestKey[lane] || (bestKey[i] == bestKey[lane] && bestBin[i] > bestBin[lane]))
        lane = i;
    return int(bestBin[lane]);
  }
  static int largestFour(const float* key, int a, int z) { return largest<quadrel::Lanes<4>>(key, a, z); }
  [[gnu::target("avx2"), gnu::flatten]] static int largestEight(const float* key, int a, int z) {
    return largest<quadrel::Lanes<8>>(key, a, z);
  }

  // The Cartesian tree of the run [first, last]: the heap of its first keys,
  // among equal keys the higher bin the parent. Returns its root. Built
  // after tops have settled (withRaised), the raised bins, whose keys are
  // first keys no more, count as below every other: so that each top
  // already found stays above the interiors beside it.
  template <bool withRaised>
  [[gnu::noinline]] int buildTree(int first, int last) {
    const int B = s_.geometry_.B;
    // The stack of the build, keys decreasing upward. An entry holds its
    // key's bits (the sign dropped: keys are not negative, but may be -0),
    // plus one, above its bin, so entries order as their keys and an entry
    // is popped when it is at most the new key's bits over the largest bin;
    // a raised bin's key is 0. Under the bins lie four sentinels above
    // every key, whose bin B has a spare right child.
    //
    // The top three entries are held in registers as well: a bin that pops
    // at most two (nine in ten) is pushed without a branch, where a loop
    // popping while the top is not larger mispredicted its exit about once
    // a bin.
    uint64_t* const stack = s_.treeStack_;
    int32_t* const child = child_;
    const float* const key = key_;
    const int8_t* const method = method_;
    constexpr uint64_t binBits = 0xffffffffu;
    const uint64_t sentinel = ~binBits | uint32_t(B);
    constexpr int floor = 4; // the depth of the sentinels
    for (int i = 0; i < floor; ++i)
      stack[i] = sentinel;
    uint64_t s1 = sentinel, s2 = sentinel, s3 = sentinel;
    int depth = floor;
    for (int k = first; k <= last; ++k) {
      uint32_t field = (bitsOf(key[k]) & 0x7fffffffu) + 1;
      if (withRaised)
        field &= -uint32_t(method[k] < 2);
      const uint64_t keyBits = uint64_t(field) << 32;
      const uint64_t value = keyBits | binBits;
      const uint64_t entry = keyBits | uint32_t(k);
      int32_t popped;
      uint64_t parent;
      if (s3 <= value) [[unlikely]] {
        int d = depth - 3;
        uint64_t bottom = s3;
        while (stack[d - 1] <= value)
          bottom = stack[--d];
        popped = binOf(bottom);
        parent = stack[d - 1];
        stack[d] = entry;
        depth = d + 1;
        s3 = stack[d - 2];
      } else {
        // All ones where the entry pops (the second only after the first),
        // selecting by masks: as conditional expressions they became
        // branches again.
        const uint64_t pop1 = -uint64_t(s1 <= value), pop2 = -uint64_t(s2 <= value);
        const uint64_t below = stack[depth - 4];
        popped = binOf((s1 ^ ((s1 ^ s2) & pop2)) | ~(pop1 & binBits));
        parent = s1 ^ ((s1 ^ s2) & pop1) ^ ((s2 ^ s3) & pop2);
        s3 = s2 ^ ((s2 ^ s3) & pop1) ^ ((s3 ^ below) & pop2);
        depth += 1 + int(int64_t(pop1)) + int(int64_t(pop2));
        stack[depth - 1] = entry;
      }
      s2 = parent;
      s1 = entry;
      // Its left child (the last entry popped) and, as yet, no right one
      // (one store: x86 is little-endian); it is the right child of the
      // entry under it.
      const uint64_t children = uint64_t(uint32_t(popped)) | ~binBits;
      std::memcpy(child + 2 * k, &children, sizeof children);
      child[2 * binOf(parent) + 1] = k;
    }
    return binOf(stack[floor]);
  }
  static uint32_t bitsOf(float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
  }
  static int32_t binOf(uint64_t entry) { return int32_t(uint32_t(entry)); }
  int left(int b) const { return child_[2 * b]; }
  int right(int b) const { return child_[2 * b + 1]; }

  bool raised(int b) const { return method_[b] >= 2; }
  // Whether what settles in [l, r] is ever seen: every bin of a lobe
  // takes its peak's phasor afterwards, so only the runs that hold a peak
  // matter, and every run while there are no lobes.
  bool needed(int l, int r) const {
    if (everyBin_)
      return true;
    if (l > r)
      return false;
    // The first peak at or above l: l's lobe's, or the next lobe's.
    int i = lobeOf_[l];
    if (peak_[i] < l && ++i == lobeCount_)
      return false;
    return peak_[i] <= r;
  }
  // The largest first key in [a, z], below node x whose subtree covers it.
  int descend(int x, int a, int z) const {
    while (x < a || x > z)
      x = child_[2 * x + (x < a)];
    return x;
  }

  // The offers: bin n, of the run [lo_, hi_] being worked on (the bins
  // around it are settled), is offered phasor p with score s by a
  // neighbour; its key rises when the offer beats it.
  void offer(int n, Complex p, float s, int8_t from) {
    if (n < lo_ || n > hi_ || 4.3962827f * s <= key_[n])
      return;
    const float a1 = 0.676f * s < hScore_[n] ? 0.26871401f * (cRe_[n] * p.re + cIm_[n] * p.im) + vc_[n] : 1.0f;
    const float a2 = 0.0239f * s < vScore_[n] ? 1.0f + 0.352137f * p.re : 1.0f;
    const float candidate = s * a1 * a2;
    if (!(candidate > key_[n]))
      return;
    key_[n] = candidate;
    method_[n] = from;
    score_[n] = s;
  }

  // Settles bin b by its method and offers its phasor on.
  void settle(int b) {
    Complex* phasor = phasor_;
    switch (method_[b]) {
    case 0: {
      phasor[b] = {cRe_[b], cIm_[b]};
      const float s = std::max(score_[b], P_[b]) * pw_[b];
      if (b > 0)
        offer(b + 1, phasor[b], s, 3);
      offer(b - 1, phasor[b], s, 2);
      break;
    }
    case 1: {
      phasor[b] = {1.0f, 0.0f};
      const float s = P_[b] * vw_[b] * pw_[b];
      if (b > 0)
        offer(b + 1, phasor[b], s, 3);
      offer(b - 1, phasor[b], s, 2);
      break;
    }
    case 3:
      phasor[b] = phasor[b - 1];
      offer(b + 1, phasor[b], score_[b] * pw_[b], 3);
      break;
    default: // 2
      phasor[b] = phasor[b + 1];
      offer(b - 1, phasor[b], score_[b] * pw_[b], 2);
      break;
    }
  }

  // The settling along a chain: the key an offer along it gives neighbour
  // n (which is unsettled), as offer() computes it, without branches: the
  // chain's phasor is fixed.
  struct Chain {
    Complex p;
    __m128 re, im, a2;
    explicit Chain(Complex phasor)
        : p(phasor), re(_mm_set_ss(phasor.re)), im(_mm_set_ss(phasor.im)),
          a2(_mm_add_ss(_mm_set_ss(1.0f), _mm_mul_ss(_mm_set_ss(0.352137f), re))) {}
  };
  float chainCandidate(const Chain& chain, int n, float s) const {
    const __m128 one = _mm_set_ss(1.0f);
    const __m128 sv = _mm_set_ss(s);
    const __m128 coherent = _mm_add_ss(
        _mm_mul_ss(_mm_set_ss(0.26871401f), _mm_add_ss(_mm_mul_ss(_mm_load_ss(cRe_ + n), chain.re),
                                                       _mm_mul_ss(_mm_load_ss(cIm_ + n), chain.im))),
        _mm_load_ss(vc_ + n));
    const __m128 useA1 = _mm_cmplt_ss(_mm_mul_ss(_mm_set_ss(0.676f), sv), _mm_load_ss(hScore_ + n));
    const __m128 useA2 = _mm_cmplt_ss(_mm_mul_ss(_mm_set_ss(0.0239f), sv), _mm_load_ss(vScore_ + n));
    const __m128 a1 = _mm_or_ps(_mm_and_ps(useA1, coherent), _mm_andnot_ps(useA1, one));
    const __m128 a2 = _mm_or_ps(_mm_and_ps(useA2, chain.a2), _mm_andnot_ps(useA2, one));
    return _mm_cvtss_f32(_mm_mul_ss(_mm_mul_ss(sv, a1), a2));
  }

  // A chain from a raised end of a run: down from the right end, reached
  // from above (step -1), or up from the left end, reached from below (step
  // +1). Every bin of it takes the phasor of the bin it was reached from,
  // so one phasor runs on while the chain keeps the largest key. `end`
  // moves; `other` is the run's other end and otherKey its key, which wins
  // a tie against a chain up but not against a chain down.
  template <int step>
  void chain(int& end, int other, int& q, float otherKey) {
    const Chain along(phasor_[end - step]);
    float s = score_[end];
    float qKey = q >= 0 ? key_[q] : -kInfinity;
    for (;;) {
      phasor_[end] = along.p;
      s *= pw_[end];
      const float candidate = chainCandidate(along, end + step, s);
      end += step;
      if (!(candidate > key_[end]))
        break;
      key_[end] = candidate;
      method_[end] = step < 0 ? 2 : 3;
      score_[end] = s;
      if (end == other)
        break;
      if (end == q) {
        q = step < 0 ? top<0>(q, other, end) : top<0>(q, end, other);
        qKey = q >= 0 ? key_[q] : -kInfinity;
      }
      const bool beatsOther = step < 0 ? candidate >= otherKey : candidate > otherKey;
      if (!(candidate >= qKey && beatsOther))
        break;
    }
  }

  PitchShifter& s_;
  Complex* phasor_;
  const float* P_;
  const float* vw_;
  float* key_;
  int8_t* method_;
  float* score_;
  int32_t* child_; // the tree: bin b's left child at 2b, its right one at 2b + 1
  const float* pw_;
  const float* vc_;
  const float* cRe_;
  const float* cIm_;
  const float* hScore_;
  const float* vScore_;
  int lo_ = 0, hi_ = -1; // the run that offers may reach
  int first_ = 0, last_ = -1; // the run of unsettled bins being worked on
  bool treeBuilt_ = false;    // its tree, which the tops descend
  int scanBudget_ = 0;        // the bins its tops may still scan before it is built
  const int32_t* lobeOf_;
  const int32_t* peak_;
  int lobeCount_;
  bool everyBin_;
};

// Flattened, so that the propagation's state lives in registers and locals
// like the loop's own variables.
__attribute__((flatten)) void PitchShifter::propagate(Complex* phasor, const float* P, const float* vw,
                                                      const Lobes& lobes) {
  Propagation(*this, phasor, P, vw, lobes).run();
}

} // namespace zorvane
