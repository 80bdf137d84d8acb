/*
 * Runs the diffusion as one nested all-pass structure per channel. nextBuffer cuts blocks into
 * pieces that fit the oscillator buffers; each piece first fills them from the shared quadrature
 * oscillator, then runs the left channel on its sine and the right on its cosine.
 */
#include "vantor/dsp/early.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "quadrel/core/alloc.h"
#include "quadrel/math/portable.h"

namespace vantor {

void InterpolatedDelayStage::initialize(float rate, float maxDelaySeconds) {
  sampleRate = rate;
  // Rounds to whole samples, plus one for the extra neighbour that read interpolates with; 0.01385
  // s at 48 kHz gives 666.
  ring.allocate(int(maxDelaySeconds * rate + 0.5f) + 1);
  previous = 0.0f;
}

TesselEarlyReflections::~TesselEarlyReflections() {
  quadrel::alignedFree(sineBuffer_, 16);
  quadrel::alignedFree(cosineBuffer_, 16);
}

void TesselEarlyReflections::initialize(float sampleRate, float size, int maxFrames) {
  // 0.00688 x (1 + 0.006525): the innermost delay at full modulation per unit of spread, so a size
  // of 2 covers spreads up to 2.
  const float longest = size * 0.006924892f;
  allpass_[0].initialize(sampleRate, longest);
  allpass_[1].initialize(sampleRate, longest);
  // Radians per sample for 1 Hz, multiplied by modulationHz in processPiece.
  phaseStep_ = float(2.0 * std::numbers::pi / sampleRate);
  restartOscillator();
  // At least 1, or nextBuffer's loop would never advance.
  maxFrames_ = std::max(maxFrames, 1);
  const size_t bytes = sizeof(float) * size_t(maxFrames_);
  sineBuffer_ = static_cast<float*>(quadrel::alignedReallocImpl(sineBuffer_, bytes, 16));
  cosineBuffer_ = static_cast<float*>(quadrel::alignedReallocImpl(cosineBuffer_, bytes, 16));
}

void TesselEarlyReflections::restart() {
  allpass_[0].restart();
  allpass_[1].restart();
  restartOscillator();
}

void TesselEarlyReflections::restartOscillator() {
  phasorCos_ = 1.0f;
  phasorSin_ = 0.0f;
  sinceNormalised_ = 0;
}

double TesselEarlyReflections::meanDelaySeconds(float spread) {
  return (0.005232 + 0.003968 + 0.00688) * double(spread);
}

double TesselEarlyReflections::longestDelaySeconds(float spread, float amount) {
  // The inner all-pass filter (stages 2 and 3, gain g2) delays by at most
  // D (1 + g2) / (1 - g2) where it resonates; inside the outer one (stage
  // 1, gain g1) that comes round again (1 + g1) / (1 - g1) times.
  const double g1 = std::fabs(0.506268 * double(amount)), g2 = std::fabs(0.33649 * double(amount));
  // The negated test also catches NaN; from magnitude 1 up the bound is infinite.
  if (!(g1 < 1.0 && g2 < 1.0))
    return std::numeric_limits<double>::infinity();
  const double inner = (0.003968 + 0.00688) * double(spread) * (1.0 + g2) / (1.0 - g2);
  // Amount 1, spread 1.37: 0.01486 s x 2.014, plus 0.00717 s, then x 3.051, gives about 0.113 s.
  return (0.005232 * double(spread) + inner) * (1.0 + g1) / (1.0 - g1);
}

void TesselEarlyReflections::nextBuffer(float* left, float* right, int frames, float spread, float amount) {
  if (!sineBuffer_ || !allpass_[0].ready() || !allpass_[1].ready())
    return;
  // 1000 frames with maxFrames_ 256 run as 256, 256, 256 and 232.
  for (int done = 0; done < frames; done += maxFrames_) {
    const int n = std::min(maxFrames_, frames - done);
    processPiece(left + done, right + done, n, spread, amount);
  }
}

void TesselEarlyReflections::processPiece(float* left, float* right, int frames, float spread, float amount) {
  const float w = phaseStep_ * modulationHz;
  rotationCos_ = quadrel::portable::cos(w);
  rotationSin_ = quadrel::portable::sin(w);
  float c = phasorCos_, s = phasorSin_;
  for (int i = 0; i < frames; ++i) {
    const float nc = c * rotationCos_ - s * rotationSin_;
    const float ns = c * rotationSin_ + s * rotationCos_;
    c = nc;
    s = ns;
    sineBuffer_[i] = s;
    cosineBuffer_[i] = c;
    // Renormalised every 64 steps, so that rounding never grows or shrinks
    // the oscillator, and at the same samples whatever the block size.
    if (++sinceNormalised_ == 64) {
      const float length = std::sqrt(c * c + s * s);
      c /= length;
      s /= length;
      sinceNormalised_ = 0;
    }
  }
  phasorCos_ = c;
  phasorSin_ = s;

  const float delay1 = 0.005232f * spread;
  const float delay2 = 0.003968f * spread;
  const float base3 = 0.00688f * spread;
  const float gain1 = 0.506268f * amount;
  const float gain2 = 0.33649f * amount;
  for (int i = 0; i < frames; ++i) {
    // The base delay swings by 0.6525%: spread 1.37 at 48 kHz gives 452.4 samples, plus or minus
    // about 3.
    const float d3 = float((1.0 + 0.006525 * double(sineBuffer_[i])) * double(base3));
    // With gain3 0, stage 3 only delays what enters stage 2's ring, so the middle all-pass spans
    // delay2 plus d3.
    left[i] = allpass_[0].nextSample(left[i], d3, delay2, delay1, 0.0f, gain2, gain1);
  }
  for (int i = 0; i < frames; ++i) {
    const float d3 = float((1.0 + 0.006525 * double(cosineBuffer_[i])) * double(base3));
    right[i] = allpass_[1].nextSample(right[i], d3, delay2, delay1, 0.0f, gain2, gain1);
  }
}

} // namespace vantor
