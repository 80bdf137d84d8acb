#include "vantor/dsp/early.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "quadrel/core/alloc.h"

namespace vantor {

void InterpolatedDelayStage::initialize(float rate, float maxDelaySeconds) {
  sampleRate = rate;
  ring.allocate(int(maxDelaySeconds * rate + 0.5f) + 1);
  previous = 0.0f;
}

TesselEarlyReflections::~TesselEarlyReflections() {
  quadrel::alignedFree(sineBuffer_, 16);
  quadrel::alignedFree(cosineBuffer_, 16);
}

void TesselEarlyReflections::initialize(float sampleRate, float size, int maxFrames) {
  const float longest = size * 0.006924892f;
  allpass_[0].initialize(sampleRate, longest);
  allpass_[1].initialize(sampleRate, longest);
  phaseStep_ = float(2.0 * std::numbers::pi / sampleRate);
  phasorCos_ = 1.0f;
  phasorSin_ = 0.0f;
  maxFrames_ = std::max(maxFrames, 1);
  const size_t bytes = sizeof(float) * size_t(maxFrames_);
  sineBuffer_ = static_cast<float*>(quadrel::alignedReallocImpl(sineBuffer_, bytes, 16));
  cosineBuffer_ = static_cast<float*>(quadrel::alignedReallocImpl(cosineBuffer_, bytes, 16));
}

void TesselEarlyReflections::nextBuffer(float* left, float* right, int frames, float spread, float amount) {
  if (!sineBuffer_ || !allpass_[0].ready() || !allpass_[1].ready())
    return;
  for (int done = 0; done < frames; done += maxFrames_) {
    const int n = std::min(maxFrames_, frames - done);
    processPiece(left + done, right + done, n, spread, amount);
  }
}

void TesselEarlyReflections::processPiece(float* left, float* right, int frames, float spread, float amount) {
  const float w = phaseStep_ * modulationHz;
  rotationCos_ = std::cos(w);
  rotationSin_ = std::sin(w);
  float c = phasorCos_, s = phasorSin_;
  for (int i = 0; i < frames; ++i) {
    const float nc = c * rotationCos_ - s * rotationSin_;
    const float ns = c * rotationSin_ + s * rotationCos_;
    c = nc;
    s = ns;
    sineBuffer_[i] = s;
    cosineBuffer_[i] = c;
  }
  // Renormalise once per block so that rounding never grows or shrinks
  // the oscillator.
  const float length = std::sqrt(c * c + s * s);
  phasorCos_ = c / length;
  phasorSin_ = s / length;

  const float delay1 = 0.005232f * spread;
  const float delay2 = 0.003968f * spread;
  const float base3 = 0.00688f * spread;
  const float gain1 = 0.506268f * amount;
  const float gain2 = 0.33649f * amount;
  for (int i = 0; i < frames; ++i) {
    const float d3 = float((1.0 + 0.006525 * double(sineBuffer_[i])) * double(base3));
    left[i] = allpass_[0].nextSample(left[i], d3, delay2, delay1, 0.0f, gain2, gain1);
  }
  for (int i = 0; i < frames; ++i) {
    const float d3 = float((1.0 + 0.006525 * double(cosineBuffer_[i])) * double(base3));
    right[i] = allpass_[1].nextSample(right[i], d3, delay2, delay1, 0.0f, gain2, gain1);
  }
}

} // namespace vantor
