#include "vantor/dsp/qoa.h"

#include <algorithm>
#include <cstring>

namespace vantor {

namespace qoa {

namespace {

// Past +-2^20 the quantiser and the reconstruction saturate whatever the
// exact value, so this bound changes no result; it only keeps the residual
// arithmetic below far from 64-bit overflow whatever the weights hold.
constexpr int64_t predictionLimit = int64_t(1) << 24;

inline int64_t predict(const LMS& lms) {
  int64_t sum = 0;
  for (int i = 0; i < 4; ++i)
    sum += int64_t(lms.weights[i]) * lms.history[i];
  return std::clamp<int64_t>(sum >> 13, -predictionLimit, predictionLimit);
}

inline void update(LMS& lms, int32_t reconstructed, int32_t dequantized) {
  const int32_t delta = dequantized >> 4;
  for (int i = 0; i < 4; ++i)
    lms.weights[i] += lms.history[i] < 0 ? -delta : delta;
  lms.history[0] = lms.history[1];
  lms.history[1] = lms.history[2];
  lms.history[2] = lms.history[3];
  lms.history[3] = reconstructed;
}

inline int sign(int64_t v) { return (v > 0) - (v < 0); }

// The residual scaled by 1/scalefactor, rounded away from zero, in 64 bits:
// the residual can reach 2^16 and the reciprocal 2^16.
inline int scaledResidual(int64_t residual, int scale) {
  int64_t n = (residual * reciprocalTab[size_t(scale)] + 32768) >> 16;
  n = n + sign(residual) - sign(n);
  return int(std::clamp<int64_t>(n, -8, 8));
}

inline int32_t clamp16(int64_t v) { return int32_t(std::clamp<int64_t>(v, -32768, 32767)); }

} // namespace

int16_t sampleFromFloat(float x) {
  float v = x * 32768.0f;
  if (v != v)
    v = 0.0f;
  v = std::clamp(v, -32768.0f, 32767.0f);
  return int16_t(v);
}

uint64_t encodeSlice(const LMS& lms, const int16_t* samples, int n, int firstScale) {
  // The search may start anywhere (a neighbouring slice's scale factor
  // usually wins again, and a good early candidate cuts the others short):
  // a candidate stops once it can no longer win, and a tie goes to the
  // lower scale factor whatever the order.
  uint64_t bestError = UINT64_MAX;
  uint64_t bestSlice = 0;
  int bestScale = 16;
  // Outward from the first guess, alternately above and below it.
  firstScale &= 15;
  for (int step = 0, below = firstScale - 1, above = firstScale; step < 16; ++step) {
    const bool up = (step & 1) == 0 ? above <= 15 : below < 0;
    const int scale = up ? above++ : below--;
    if (scale > bestScale && bestError == 0)
      continue; // it could only tie
    // Past this error the candidate loses: above the best, or equal to it
    // from a higher scale factor.
    const uint64_t limit = scale < bestScale ? bestError : bestError - 1;
    LMS trial = lms;
    uint64_t slice = uint64_t(scale);
    uint64_t error = 0;
    bool complete = true;
    for (int i = 0; i < n; ++i) {
      const int64_t predicted = predict(trial);
      const int64_t residual = samples[i] - predicted;
      const int quantized = quantTab[size_t(scaledResidual(residual, scale) + 8)];
      const int32_t dequantized = dequantTab[size_t(scale)][size_t(quantized)];
      const int32_t reconstructed = clamp16(predicted + dequantized);
      const int64_t e = samples[i] - reconstructed;
      error += uint64_t(e * e);
      if (error > limit) {
        complete = false;
        break;
      }
      update(trial, reconstructed, dequantized);
      slice = (slice << 3) | uint64_t(quantized);
    }
    if (complete) {
      bestError = error;
      bestSlice = slice;
      bestScale = scale;
    }
  }
  return bestSlice << (3 * (maxSliceLength - n));
}

void decodeSlice(LMS& lms, uint64_t slice, int n, int16_t* out) {
  const int scale = int(slice >> 60);
  for (int i = 0; i < n; ++i) {
    const int quantized = int((slice >> (57 - 3 * i)) & 7);
    const int64_t predicted = predict(lms);
    const int32_t dequantized = dequantTab[size_t(scale)][size_t(quantized)];
    const int32_t reconstructed = clamp16(predicted + dequantized);
    out[i] = int16_t(reconstructed);
    update(lms, reconstructed, dequantized);
  }
}

} // namespace qoa

void QOAEncodeDecode::initialize(int channels, int maxFrames) {
  channelCount_ = std::clamp(channels, 0, qoa::maxChannels);
  maxFrames_ = std::max(maxFrames, 1);
  for (int c = 0; c < channelCount_; ++c) {
    lms_[c] = qoa::LMS{};
    rings_[c].allocate(maxFrames_ + delay + 1);
    std::memset(decoded_[c], 0, sizeof decoded_[c]);
    lastSlice_[c] = 0;
  }
  slicePos_ = qoa::maxSliceLength;
  sliceCounter_ = 0;
}

void QOAEncodeDecode::nextBuffer(float** channels, int frames, int sliceLength, bool enabled) {
  if (channelCount_ == 0 || rings_[0].empty())
    return;
  sliceLength = std::clamp(sliceLength, 1, qoa::maxSliceLength);
  float* pieces[qoa::maxChannels] = {};
  for (int done = 0; done < frames; done += maxFrames_) {
    const int n = std::min(maxFrames_, frames - done);
    for (int c = 0; c < channelCount_; ++c)
      pieces[c] = channels[c] + done;
    processPiece(pieces, n, sliceLength, enabled);
  }
}

void QOAEncodeDecode::processPiece(float** channels, int frames, int sliceLength, bool enabled) {
  // delayed[c][k] is the input of block sample k - 20; the slice that starts
  // at block sample k codes delayed[c][k .. k + sliceLength).
  const float* delayed[qoa::maxChannels] = {};
  for (int c = 0; c < channelCount_; ++c) {
    rings_[c].write(channels[c], frames);
    delayed[c] = rings_[c].past(frames - 1 + delay);
  }
  if (!enabled) {
    for (int c = 0; c < channelCount_; ++c)
      std::memcpy(channels[c], delayed[c], sizeof(float) * size_t(frames));
    return;
  }
  int k = 0;
  while (k < frames) {
    if (slicePos_ >= sliceLength) {
      const float* sliceInputs[qoa::maxChannels] = {};
      for (int c = 0; c < channelCount_; ++c)
        sliceInputs[c] = delayed[c] + k;
      encodeDecodeSlices(sliceInputs, sliceLength);
      slicePos_ = 0;
    }
    const int run = std::min(frames - k, sliceLength - slicePos_);
    for (int c = 0; c < channelCount_; ++c) {
      const float* dec = decoded_[c] + slicePos_;
      const float* in = delayed[c] + k;
      float* out = channels[c] + k;
      for (int j = 0; j < run; ++j)
        out[j] = 0.8f * dec[j] + 0.2f * in[j];
    }
    slicePos_ += run;
    k += run;
  }
}

void QOAEncodeDecode::encodeDecodeSlices(const float* const* inputs, int sliceLength) {
  // Every 256th slice, weights that have grown too large are dropped. The
  // sum of squares is formed in 64 bits: in 32 bits it wraps to a negative
  // value for exactly the largest weights and the check would let them pass.
  const bool checkWeights = sliceCounter_ == 255;
  ++sliceCounter_;
  for (int c = 0; c < channelCount_; ++c) {
    qoa::LMS& lms = lms_[c];
    if (checkWeights) {
      int64_t sum = 0;
      for (int i = 0; i < 4; ++i)
        sum += int64_t(lms.weights[i]) * lms.weights[i];
      if (sum > 0x2fffffff)
        lms.weights[0] = lms.weights[1] = lms.weights[2] = lms.weights[3] = 0;
    }
    int16_t samples[qoa::maxSliceLength];
    for (int j = 0; j < sliceLength; ++j)
      samples[j] = qoa::sampleFromFloat(inputs[c][j]);
    const uint64_t slice = qoa::encodeSlice(lms, samples, sliceLength, int(lastSlice_[c] >> 60));
    int16_t reconstructed[qoa::maxSliceLength];
    qoa::decodeSlice(lms, slice, sliceLength, reconstructed);
    for (int j = 0; j < sliceLength; ++j)
      decoded_[c][j] = float(reconstructed[j]) * (1.0f / 32768.0f);
    lastSlice_[c] = slice;
  }
}

} // namespace vantor
