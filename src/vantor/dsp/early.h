#pragma once
// The "Diffusion" effect on the signal sent back into the feedback delay:
// per channel three nested all-pass delays with fractional (all-pass
// interpolated) reads, whose innermost delay is modulated by a slow
// quadrature oscillator, sine on the first channel and cosine on the second.
//
// Thread safety: initialize allocates and runs [audio] at reset time;
// restart, nextBuffer and nextSample are [audio] and never allocate, lock
// or throw.
#include "vantor/dsp/ring.h"

namespace vantor {

// One delay ring with a first-order all-pass fractional read.
struct InterpolatedDelayStage {
  float sampleRate = 0.0f;
  MirroredRing ring;
  float previous = 0.0f; // the interpolator's last output

  // Sizes the ring for maxDelaySeconds and clears it. [audio] (reset)
  void initialize(float rate, float maxDelaySeconds);
  // Clears it as initialize does, in the storage it has. [audio]
  void restart() {
    ring.clear();
    previous = 0.0f;
  }

  // The ring's content `delaySeconds` ago, read before this sample's write.
  // Delays are held between one sample and the ring's length: shorter ones
  // would make the interpolator unstable, longer ones read outside the ring. [audio]
  float read(float delaySeconds) {
    float o = delaySeconds * sampleRate - 1.0f;
    const float longest = float(ring.size - 2);
    if (!(o >= 0.0f))
      o = 0.0f; // NaN too
    if (o > longest)
      o = longest;
    const int t = int(o);
    const float h = float(t) - o + 1.0f;
    const float* p = ring.newest();
    const float out = p[-t] * h + p[-t - 1] - h * previous;
    previous = out;
    return out;
  }

  void write(float x) { ring.push(x); }
};

// The two inner stages (stage 2 around stage 3).
struct SchroederAllpassInterpolatedDelayRecursive2 {
  InterpolatedDelayStage stage3;
  InterpolatedDelayStage stage2;

  void initialize(float sampleRate, float maxDelaySeconds) {
    stage3.initialize(sampleRate, maxDelaySeconds);
    stage2.initialize(sampleRate, maxDelaySeconds);
  }
  void restart() {
    stage3.restart();
    stage2.restart();
  }
};

// Stage 1 around stage 2 around stage 3: with constant delays an all-pass
// for any gains of magnitude below 1.
struct SchroederAllpassInterpolatedDelayRecursive3 {
  InterpolatedDelayStage stage1;
  SchroederAllpassInterpolatedDelayRecursive2 inner;

  void initialize(float sampleRate, float maxDelaySeconds) {
    stage1.initialize(sampleRate, maxDelaySeconds);
    inner.initialize(sampleRate, maxDelaySeconds);
  }
  void restart() {
    stage1.restart();
    inner.restart();
  }

  bool ready() const { return !stage1.ring.empty() && !inner.stage2.ring.empty() && !inner.stage3.ring.empty(); }

  // One sample through the structure; delays in seconds. [audio]
  float nextSample(float x, float delay3, float delay2, float delay1, float gain3, float gain2, float gain1) {
    const float d1 = stage1.read(delay1);
    const float d2 = inner.stage2.read(delay2);
    const float d3 = inner.stage3.read(delay3);
    const float u1 = x - gain1 * d1;
    const float u2 = u1 - gain2 * d2;
    inner.stage3.write(u2 - gain3 * d3);
    inner.stage2.write((1.0f - gain3 * gain3) * d3 + gain3 * u2);
    stage1.write((1.0f - gain2 * gain2) * d2 + gain2 * u1);
    return (1.0f - gain1 * gain1) * d1 + gain1 * x;
  }
};

class TesselEarlyReflections {
public:
  TesselEarlyReflections() = default;
  ~TesselEarlyReflections();
  TesselEarlyReflections(const TesselEarlyReflections&) = delete;
  TesselEarlyReflections& operator=(const TesselEarlyReflections&) = delete;

  // Sizes the delays for a room of `size` (the engine passes 2) and the
  // modulation buffers for blocks of maxFrames; clears everything. [audio] (reset)
  void initialize(float sampleRate, float size, int maxFrames);

  // Back to the state initialize leaves, in the storage it sized: the
  // delays empty and the oscillator at its start. [audio]
  void restart();

  // Diffuses both buffers in place. `spread` scales the delays (the engine
  // passes 1.37), `amount` the all-pass gains (0 leaves plain delays).
  // Longer blocks are processed in pieces; before initialize nothing
  // happens. [audio]
  void nextBuffer(float* left, float* right, int frames, float spread, float amount);

  static constexpr float modulationHz = 2.2186f;

  // The delay a pass through the structure adds, averaged over frequency
  // (an all-pass filter's mean group delay is its delay), in seconds; and
  // the longest group delay of any frequency, where the nested all-pass
  // filters resonate together. [any]
  static double meanDelaySeconds(float spread);
  static double longestDelaySeconds(float spread, float amount);

  // Oscillator state, exposed for inspection.
  float oscillatorCos() const { return phasorCos_; }
  float oscillatorSin() const { return phasorSin_; }

private:
  void restartOscillator();
  void processPiece(float* left, float* right, int frames, float spread, float amount);

  float phaseStep_ = 0.0f;
  float phasorCos_ = 1.0f, phasorSin_ = 0.0f;
  int sinceNormalised_ = 0; // oscillator steps since its length was last made 1
  float rotationCos_ = 1.0f, rotationSin_ = 0.0f;
  SchroederAllpassInterpolatedDelayRecursive3 allpass_[2];
  float* sineBuffer_ = nullptr;
  float* cosineBuffer_ = nullptr;
  int maxFrames_ = 0;
};

} // namespace vantor
