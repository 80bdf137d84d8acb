#include "zorvane/pitchshift.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "vantor/dsp/fatal.h"
#include "vantor/dsp/spectral.h"
#include "zorvane/fastmath.h"

namespace zorvane {

namespace {

constexpr float kInfinity = std::numeric_limits<float>::infinity();
constexpr float kPowerFloor = 1e-14f;

int nextPowerOfTwoAtLeast(int n) {
  int p = 1;
  while (p < n)
    p <<= 1;
  return p;
}

// Overlap-add gain of a bin whose phase is random: q / G[q].
float randomPhaseGain(int q) {
  static constexpr float G[9] = {1.0f, 1.0f, 1.27369f, 1.57448f, 1.79809f, 2.00619f, 2.19247f, 2.36517f, 2.525f};
  const int i = std::clamp(q, 0, 8);
  return float(q) / G[i];
}

inline Complex mul(Complex a, Complex b) { return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re}; }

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
    phasor = {std::cos(angle), std::sin(angle)};
  }
  randomIndex_ = 137;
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
  // Raised keys: at most two accepted offers per settled bin.
  heapCapacity_ = 2 * B + 2;
  stft_.initialize(channels_, maxFrames_, g.W, g.W - g.E, g.N, g.hopMin, g.E, 6, true);
  merged_.allocate([this](quadrel::MergedAllocation& m) { layout(m); });

  for (int c = 0; c < channels_; ++c) {
    std::fill(envelope_[c], envelope_[c] + B, kPowerFloor);
    std::memset(offsets_[c], 0, sizeof(float) * size_t(B));
  }
  for (int i = 0; i < maxVoices * channels_; ++i) {
    std::fill(phasors_[i], phasors_[i] + B, Complex{1.0f, 0.0f});
    std::fill(power_[i][0], power_[i][0] + B + 1, kPowerFloor);
    std::fill(power_[i][1], power_[i][1] + B + 1, kPowerFloor);
    peakMemory_[i] = kPowerFloor;
  }
  heapSize_ = 0;
}

void PitchShifter::layout(quadrel::MergedAllocation& m) {
  const size_t B = size_t(geometry_.B);
  const size_t padded = (B + 7) / 8 * 8;
  for (int c = 0; c < channels_; ++c) {
    m.carve(linked_[c], B, 16);
    m.carve(resampled_[c], B, 16);
    m.carve(linkedResampled_[c], B, 16);
    m.carve(offsets_[c], padded, 16);
    m.carve(cost_[c], B, 16);
    m.carve(envelope_[c], B, 16);
  }
  for (int i = 0; i < maxVoices * channels_; ++i) {
    m.carve(phasors_[i], padded, 16);
    m.carve(power_[i][0], B + 1, 16);
    m.carve(power_[i][1], B + 1, 16);
  }
  m.carve(gain_, B, 16);
  m.carve(binInfo_, padded, 16);
  m.carve(source_, B, 16);
  m.carve(key_, B, 16);
  m.carve(method_, B, 16);
  m.carve(score_, B, 16);
  m.carve(order_, B, 16);
  m.carve(orderScratch_, B, 16);
  m.carve(heap_, size_t(heapCapacity_), 16);
  m.carve(note_, B, 16);
  m.carve(horizontalWeight_, B, 16);
  m.carve(verticalWeight_, padded, 32);
  m.carve(seedWeight_, B, 16);
  m.carve(propagationWeight_, B, 16);
  m.carve(verticalCoherence_, B, 16);
  m.carve(transientScale_, B, 16);
  m.carve(costSmoothing_, B, 16);
  m.carve(formantStrength_, B, 16);
  m.carve(envelopeNeighbourWeight_, B, 16);
  m.carve(envelopeSmoothing_, B, 16);
  m.carve(scratchA_, B, 16);
  m.carve(scratchB_, B, 16);
  m.carve(scratchComplex_, B, 16);
}

void PitchShifter::computeTables() {
  const Geometry& g = geometry_;
  vantor::computeConstantTables(horizontalWeight_, propagationWeight_, verticalCoherence_, transientScale_,
                                costSmoothing_, seedWeight_, note_, g.N, g.B, sampleRate_, hop_);
  vantor::computeConstantTablesForEstimation(formantStrength_, envelopeNeighbourWeight_, envelopeSmoothing_, note_,
                                             g.B);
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

  if (C == 1) {
    std::memcpy(linked_[0], stft_.analysisSpectrum(0), sizeof(Complex) * size_t(B));
  } else {
    const float s = 1.0f - stereoLink_;
    const float a = (1.0f + s) * 0.5f, b = (1.0f - s) * 0.5f;
    const Complex* X0 = stft_.analysisSpectrum(0);
    const Complex* X1 = stft_.analysisSpectrum(1);
    Complex* L0 = linked_[0];
    Complex* L1 = linked_[1];
    for (int k = 0; k < B; ++k) {
      L0[k] = {a * X0[k].re + b * X1[k].re, a * X0[k].im + b * X1[k].im};
      L1[k] = {b * X0[k].re + a * X1[k].re, b * X0[k].im + a * X1[k].im};
    }
  }

  for (int c = 0; c < C; ++c) {
    if (formants_)
      vantor::estimateSpectralEnvelope(linked_[c], envelope_[c], scratchA_, scratchB_, envelopeNeighbourWeight_,
                                       envelopeSmoothing_, sampleRate_ / float(hop_), B);
    else
      std::fill(envelope_[c], envelope_[c] + B, kPowerFloor);
    vantor::computeCOGCost(cost_[c], B, geometry_.N, stft_.span(), geometry_.W, linked_[c], scratchComplex_);
  }

  for (int v = 0; v < numVoices_; ++v)
    accumulatePitchedVoice(v, spectra);

  const int half = geometry_.N / 2;
  for (int v = 0; v < numVoices_; ++v) {
    const VoiceInfo& vi = voices_[v];
    if (vi.lowGainDB == 0.0f && vi.midGainDB == 0.0f && vi.highGainDB == 0.0f)
      continue;
    const float gL = std::exp(vi.lowGainDB * 0.115129255f);
    const float gM = std::exp(vi.midGainDB * 0.115129255f);
    const float gH = std::exp(vi.highGainDB * 0.115129255f);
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
      for (int k = 0; k < k1; ++k)
        Y[k] = {Y[k].re * gL, Y[k].im * gL};
      for (int k = k1; k < k2; ++k)
        Y[k] = {Y[k].re * gM, Y[k].im * gM};
      for (int k = k2; k <= half; ++k)
        Y[k] = {Y[k].re * gH, Y[k].im * gH};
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
    spectrumOut_[k] = 20.0f * std::log10(std::sqrt(x.re * x.re + x.im * x.im + 1e-14f));
  }
}

void PitchShifter::resampleFrame(const Complex* X, float r, float c, const float* envelope, float gain,
                                 Complex* out, float* offsets) const {
  const int B = geometry_.B;
  const int half = geometry_.N / 2;
  if (!(r > 0.0f) || !std::isfinite(r)) {
    std::memset(out, 0, sizeof(Complex) * size_t(B));
    std::memset(offsets, 0, sizeof(float) * size_t(B));
    return;
  }
  for (int k = 0; k < B; ++k) {
    const float s = float(k) / r;
    // Pulled 5 % toward the nearest bin: a component exactly on a bin stays
    // sharp, and the interpolation's dip between bins is halved.
    const float sp = s < float(half + 2) ? s + (float(int(s + 0.5f)) - s) * 0.05f : s;
    offsets[k] = float(k) - sp;
    if (!(sp < float(half + 1))) {
      out[k] = {0.0f, 0.0f};
      continue;
    }
    const int j = int(sp);
    const float f = sp - float(j);
    const Complex a = X[j];
    const Complex b = j + 1 <= half ? X[j + 1] : Complex{0.0f, 0.0f};
    out[k] = {gain * ((1.0f - f) * a.re + f * b.re), gain * ((1.0f - f) * a.im + f * b.im)};
  }
  if (c == 1.0f)
    return;
  const float* w = formantStrength_;
  for (int k = 0; k < B; ++k) {
    const float p = float(k) / c;
    float m = 1.0f;
    if (p >= 0.0f && p < float(B - 1)) {
      const int j = int(p);
      const float f = p - float(j);
      const float e = (1.0f - f) * envelope[j] + f * envelope[j + 1];
      const float q = 2.951056f * e / (1.951056f * e + envelope[k]);
      m = q + (1.0f - q) * (1.0f - w[k]);
    }
    out[k] = {out[k].re * m, out[k].im * m};
  }
}

void PitchShifter::accumulatePitchedVoice(int voice, Complex* const* spectra) {
  const VoiceInfo& vi = voices_[voice];
  const int slot = std::clamp(vi.slot, 0, maxVoices - 1);
  const int B = geometry_.B;
  const int C = channels_;
  float ratio[maxChannels] = {vi.pitchRatioLeft, vi.pitchRatioRight};
  for (int c = 0; c < C; ++c) {
    const float r = ratio[c];
    const float g = std::exp(std::log(r) * 1.442695f * quality_.gainPerOctaveDB * 0.115129255f);
    resampleFrame(spectra[voice * C + c], r, vi.formantRatio, envelope_[c], g, resampled_[c], offsets_[c]);
  }
  if (C == 1) {
    std::memcpy(linkedResampled_[0], resampled_[0], sizeof(Complex) * size_t(B));
  } else {
    const float s = 1.0f - stereoLink_;
    const float a = (1.0f + s) * 0.5f, b = (1.0f - s) * 0.5f;
    const Complex* R0 = resampled_[0];
    const Complex* R1 = resampled_[1];
    for (int k = 0; k < B; ++k) {
      linkedResampled_[0][k] = {a * R0[k].re + b * R1[k].re, a * R0[k].im + b * R1[k].im};
      linkedResampled_[1][k] = {b * R0[k].re + a * R1[k].re, b * R0[k].im + a * R1[k].im};
    }
  }
  for (int c = 0; c < C; ++c) {
    float* P = power_[slot * C + c][currentPower_];
    const Complex* L = linkedResampled_[c];
    for (int k = 0; k < B; ++k)
      P[k] = L[k].re * L[k].re + L[k].im * L[k].im + kPowerFloor;
    P[B] = 0.0f;
  }
  for (int c = 0; c < C; ++c)
    computePhasors(slot, c, ratio[c], power_[slot * C + c][currentPower_], power_[slot * C + c][previousPower_],
                   offsets_[c], spectra[voice * C + c]);
}

void PitchShifter::computePhasors(int slot, int c, float r, const float* P, const float* Pp, float* o, Complex* Y) {
  const int B = geometry_.B;
  const int idx = slot * channels_ + c;
  Complex* phasor = phasors_[idx];
  const Complex* resampled = resampled_[c];

  float m = 0.0f;
  for (int k = 0; k < B; ++k)
    m = std::max(m, P[k]);
  const float ref = std::max(m, peakMemory_[idx]);
  peakMemory_[idx] = m;
  const float floor = ref * quality_.noiseFloor * 0.01f;

  const int hopForStep = previousHop_ > 0 ? previousHop_ : hop_;
  const float d = float(2.0L * std::numbers::pi_v<long double> * hopForStep / geometry_.N);
  previousHop_ = hop_;

  vantor::computeTransientness(verticalWeight_, cost_[c], o, B, transientScale_, costSmoothing_,
                               quality_.tonalEmphasis);
  const float level = std::exp(quality_.horizontalLevelDB * 0.115129255f);
  const float randomGain = randomPhaseGain(geometry_.q);

  // Settled bins (below the floor) take a random phasor; peaks refine their
  // offset between bins.
  uint32_t random = randomIndex_;
  for (int k = 0; k < B; ++k) {
    if (P[k] <= floor) {
      key_[k] = kInfinity;
      method_[k] = -1;
      phasor[k] = randomPhasors_[random & (randomPhasorCount - 1)];
      random += 1;
      gain_[k] = randomGain;
      continue;
    }
    key_[k] = -kInfinity;
    if (k > 0 && k < B - 1 && P[k] > P[k - 1] && P[k] >= P[k + 1])
      o[k] = peakOffset(c, k, r);
  }
  randomIndex_ = random;

  // Time-propagated candidates, four bins at a time.
  for (int k = 0; k < B; k += 4) {
    const int n = std::min(4, B - k);
    alignas(16) float ang[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (int i = 0; i < n; ++i)
      ang[i] = o[k + i] * d;
    __m128 s, cs;
    sinCos4(_mm_load_ps(ang), s, cs);
    alignas(16) float sv[4], cv[4];
    _mm_store_ps(sv, s);
    _mm_store_ps(cv, cs);
    for (int i = 0; i < n; ++i)
      binInfo_[k + i].candidate = mul(phasor[k + i], Complex{cv[i], sv[i]});
  }

  int queued = 0;
  const float* hw = horizontalWeight_;
  const float* vw = verticalWeight_;
  const float lastBin = float(B - 1);
  for (int k = 0; k < B; ++k) {
    if (key_[k] == kInfinity)
      continue;
    const Complex H = binInfo_[k].candidate;
    float sourcePosition = float(k) + 0.5f - o[k];
    if (!(sourcePosition >= 0.0f))
      sourcePosition = 0.0f; // NaN too
    const int src = sourcePosition > lastBin ? B - 1 : int(sourcePosition);
    source_[k] = src;
    const float t = 1.0f - 0.4293432f * H.re;
    const float hs = hw[src] * Pp[k] * level;
    float vs = P[k] * vw[k];
    if (phasor[k].re == 1.0f && phasor[k].im == 0.0f)
      vs *= seedWeight_[k];
    binInfo_[k].horizontalScore = hs;
    binInfo_[k].verticalScore = vs;
    const float hwt = 0.019f * hs < vs ? hs * t : hs;
    const float vwt = 0.019f * vs < hs ? vs * t : vs;
    if (hwt >= vwt) {
      key_[k] = hwt;
      method_[k] = 0;
      score_[k] = hs;
    } else {
      key_[k] = vwt;
      method_[k] = 1;
      score_[k] = vs;
    }
    if (!(key_[k] >= 0.0f) || key_[k] == kInfinity)
      key_[k] = 0.0f; // keys are products of non-negative weights; NaN sorts nowhere
    order_[queued++] = k;
  }
  sortByKey(queued);

  // Bins leave in the order of their keys, largest first. A key only ever
  // rises (through a neighbour's offer), so the bins that keep their first
  // key come from the sorted list and the raised ones from a heap that holds
  // just those raises; an entry whose bin has settled, or has been raised
  // again, is stale and skipped.
  const float* pw = propagationWeight_;
  int next = queued - 1;
  heapSize_ = 0;
  for (HeapEntry& p : pending_)
    p.bin = -1;
  for (;;) {
    while (next >= 0 && key_[order_[next]] == kInfinity)
      --next;
    while (heapSize_ > 0 && key_[heap_[0].bin] != heap_[0].key)
      heapPop();
    // The latest raises usually continue chains along a peak (one upward,
    // one downward, often alternating) and win outright; they wait outside
    // the heap.
    float best = next >= 0 ? key_[order_[next]] : -kInfinity;
    int source = next >= 0 ? 0 : -1;
    if (heapSize_ > 0 && heap_[0].key >= best) {
      best = heap_[0].key;
      source = 1;
    }
    for (int i = 0; i < pendingSlots; ++i) {
      HeapEntry& p = pending_[i];
      if (p.bin < 0)
        continue;
      if (key_[p.bin] != p.key) {
        p.bin = -1;
        continue;
      }
      if (p.key >= best) {
        best = p.key;
        source = 2 + i;
      }
    }
    int b;
    if (source >= 2) {
      b = pending_[source - 2].bin;
      pending_[source - 2].bin = -1;
    } else if (source == 1) {
      b = heap_[0].bin;
      heapPop();
    } else if (source == 0) {
      b = order_[next--];
    } else {
      break;
    }
    key_[b] = kInfinity;
    switch (method_[b]) {
    case 0: {
      gain_[b] = 1.0f;
      phasor[b] = binInfo_[b].candidate;
      const float s = std::max(score_[b], P[b]) * pw[source_[b]];
      offer(b + 1, phasor[b], s, true);
      offer(b - 1, phasor[b], s, false);
      break;
    }
    case 1: {
      gain_[b] = 1.341249942779541f;
      phasor[b] = {1.0f, 0.0f};
      const float s = P[b] * vw[b] * pw[source_[b]];
      offer(b + 1, phasor[b], s, true);
      offer(b - 1, phasor[b], s, false);
      break;
    }
    case 3:
      gain_[b] = 1.0f;
      phasor[b] = phasor[b - 1];
      offer(b + 1, phasor[b], score_[b] * pw[source_[b]], true);
      break;
    default: // 2
      gain_[b] = 1.0f;
      phasor[b] = phasor[b + 1];
      offer(b - 1, phasor[b], score_[b] * pw[source_[b]], false);
      break;
    }
  }

  for (int k = 0; k < B; ++k) {
    const Complex x = mul(resampled[k], phasor[k]);
    Y[k] = {gain_[k] * x.re, gain_[k] * x.im};
  }
}

float PitchShifter::peakOffset(int c, int k, float r) const {
  // The source position of output bin k, as resampleFrame read it.
  const float s = float(k) / r;
  const float sp = s + (float(int(s + 0.5f)) - s) * 0.05f;
  const int B = geometry_.B;
  if (!(sp >= 1.0f && sp < float(B - 2)))
    return float(k) - sp;
  // The analysis peak nearest to it, then its position between bins from a
  // parabola through the log power of three bins.
  const Complex* X = linked_[c];
  auto power = [X](int j) { return X[j].re * X[j].re + X[j].im * X[j].im + kPowerFloor; };
  int j = int(sp + 0.5f);
  for (int step = 0; step < 4 && j < B - 2 && power(j + 1) > power(j); ++step)
    ++j;
  for (int step = 0; step < 4 && j > 1 && power(j - 1) > power(j); ++step)
    --j;
  const float a = std::log(power(j - 1)), b = std::log(power(j)), cc = std::log(power(j + 1));
  const float curvature = a - 2.0f * b + cc;
  float delta = curvature < 0.0f ? 0.5f * (a - cc) / curvature : 0.0f;
  delta = std::clamp(delta, -0.5f, 0.5f);
  // A component at input bin f must advance (r - 1) f bins of phase per
  // hop more than the input does.
  return (r - 1.0f) * (float(j) + delta);
}

void PitchShifter::offer(int n, Complex p, float s, bool upward) {
  if (n < 0 || n >= geometry_.B)
    return;
  if (4.3962827f * s <= key_[n])
    return;
  const BinInfo& info = binInfo_[n];
  const float a1 = 0.676f * s < info.horizontalScore
                       ? 0.26871401f * (info.candidate.re * p.re + info.candidate.im * p.im) + verticalCoherence_[n]
                       : 1.0f;
  const float a2 = 0.0239f * s < info.verticalScore ? 1.0f + 0.352137f * p.re : 1.0f;
  const float candidate = s * a1 * a2;
  if (!(candidate > key_[n]))
    return;
  key_[n] = candidate;
  method_[n] = upward ? 3 : 2;
  score_[n] = s;
  // Raises wait in a few slots outside the heap; the smallest gives way.
  int slot = 0;
  for (int i = 0; i < pendingSlots; ++i) {
    const HeapEntry& waiting = pending_[i];
    if (waiting.bin < 0 || key_[waiting.bin] != waiting.key) {
      slot = i;
      break;
    }
    if (waiting.key < pending_[slot].key)
      slot = i;
  }
  HeapEntry& chosen = pending_[slot];
  if (chosen.bin >= 0 && key_[chosen.bin] == chosen.key) {
    if (!(candidate > chosen.key)) {
      heapPush(n, candidate);
      return;
    }
    heapPush(chosen.bin, chosen.key);
  }
  chosen = {n, candidate};
}

void PitchShifter::heapPush(int bin, float key) {
  if (heapSize_ >= heapCapacity_)
    return; // cannot happen: two offers at most per settled bin
  int position = heapSize_++;
  while (position > 0) {
    const int parent = (position - 1) >> 2;
    if (!(key > heap_[parent].key))
      break;
    heap_[position] = heap_[parent];
    position = parent;
  }
  heap_[position] = {bin, key};
}

void PitchShifter::heapPop() {
  const HeapEntry entry = heap_[--heapSize_];
  const int size = heapSize_;
  int position = 0;
  for (;;) {
    const int first = 4 * position + 1;
    if (first >= size)
      break;
    int best = first;
    float bestKey = heap_[first].key;
    const int last = std::min(first + 4, size);
    for (int child = first + 1; child < last; ++child)
      if (heap_[child].key > bestKey) {
        best = child;
        bestKey = heap_[child].key;
      }
    if (!(bestKey > entry.key))
      break;
    heap_[position] = heap_[best];
    position = best;
  }
  heap_[position] = entry;
}

// Ascending by key: keys are non-negative floats, so their bit patterns sort
// as unsigned integers. Three stable passes of 11 bits (the sign bit is 0).
void PitchShifter::sortByKey(int count) {
  int32_t* from = order_;
  int32_t* to = orderScratch_;
  for (int shift = 0; shift < 33; shift += 11) {
    uint32_t counts[2049] = {};
    for (int i = 0; i < count; ++i) {
      uint32_t bits;
      std::memcpy(&bits, &key_[from[i]], 4);
      ++counts[((bits >> shift) & 0x7FF) + 1];
    }
    for (int d = 0; d < 2048; ++d)
      counts[d + 1] += counts[d];
    for (int i = 0; i < count; ++i) {
      uint32_t bits;
      std::memcpy(&bits, &key_[from[i]], 4);
      to[counts[(bits >> shift) & 0x7FF]++] = from[i];
    }
    std::swap(from, to);
  }
  if (from != order_)
    std::memcpy(order_, from, sizeof(int32_t) * size_t(count));
}

} // namespace zorvane
