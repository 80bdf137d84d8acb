#include "vantor/dsp/qoa.h"

#include <algorithm>
#include <cstring>
#include <immintrin.h>

#include "quadrel/core/helpers.h"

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

namespace {

// The dequantised magnitudes of level L (codes 2L and 2L + 1) of scale
// factors 8g .. 8g + 7.
struct WideTables {
  alignas(32) int32_t magnitude[2][4][8];
  alignas(32) int32_t reciprocal[2][8];
};
constexpr WideTables wideTables = [] {
  WideTables t{};
  for (int g = 0; g < 2; ++g)
    for (int lane = 0; lane < 8; ++lane) {
      for (int level = 0; level < 4; ++level)
        t.magnitude[g][level][lane] = dequantTab[size_t(8 * g + lane)][size_t(2 * level)];
      t.reciprocal[g][lane] = reciprocalTab[size_t(8 * g + lane)];
    }
  return t;
}();

// All 16 scale factors at once, eight to a vector, in 32-bit lanes. That
// is exact while sum |w_j| < 2^16 (with |h_j| <= 2^15 the prediction sum
// stays below 2^31, and no clamp of the prediction applies); residuals are
// held within +-2^14, where every scale factor's code is already the
// largest. Gives up (false) on any other state.
// With `decoded`, also the decoder's output for the chosen word, and its
// predictor state in `after`.
__attribute__((target("avx2"))) bool encodeAllScales(const LMS& lms, const int16_t* samples, int n,
                                                     uint64_t& word, int16_t* decoded, LMS* after) {
  for (int j = 0; j < 4; ++j)
    if (lms.history[j] < -32768 || lms.history[j] > 32767)
      return false;
  alignas(32) int32_t codes[maxSliceLength][16];
  alignas(32) int32_t reconstructions[maxSliceLength][16];
  __m256i h[2][4], w[2][4], errorEven[2], errorOdd[2];
  for (int g = 0; g < 2; ++g) {
    for (int j = 0; j < 4; ++j) {
      h[g][j] = _mm256_set1_epi32(lms.history[j]);
      w[g][j] = _mm256_set1_epi32(lms.weights[j]);
    }
    errorEven[g] = errorOdd[g] = _mm256_setzero_si256();
  }
  const __m256i zero = _mm256_setzero_si256(), one = _mm256_set1_epi32(1);
  for (int i = 0; i < n; ++i) {
    const __m256i x = _mm256_set1_epi32(samples[i]);
    __m256i tooLarge = zero;
    for (int g = 0; g < 2; ++g) {
      const __m256i a0 = _mm256_abs_epi32(w[g][0]), a1 = _mm256_abs_epi32(w[g][1]);
      const __m256i a2 = _mm256_abs_epi32(w[g][2]), a3 = _mm256_abs_epi32(w[g][3]);
      const __m256i largest = _mm256_max_epu32(_mm256_max_epu32(a0, a1), _mm256_max_epu32(a2, a3));
      const __m256i sum = _mm256_add_epi32(_mm256_add_epi32(a0, a1), _mm256_add_epi32(a2, a3));
      tooLarge = _mm256_or_si256(tooLarge, _mm256_srli_epi32(_mm256_max_epu32(largest, sum), 16));
    }
    if (!_mm256_testz_si256(tooLarge, tooLarge))
      return false;
    for (int g = 0; g < 2; ++g) {
      __m256i* hg = h[g];
      __m256i* wg = w[g];
      const __m256i dot = _mm256_add_epi32(
          _mm256_add_epi32(_mm256_mullo_epi32(wg[0], hg[0]), _mm256_mullo_epi32(wg[1], hg[1])),
          _mm256_add_epi32(_mm256_mullo_epi32(wg[2], hg[2]), _mm256_mullo_epi32(wg[3], hg[3])));
      const __m256i predicted = _mm256_srai_epi32(dot, 13);
      const __m256i residual = _mm256_sub_epi32(x, predicted);
      const __m256i held =
          _mm256_max_epi32(_mm256_min_epi32(residual, _mm256_set1_epi32(16384)), _mm256_set1_epi32(-16384));
      __m256i scaled = _mm256_srai_epi32(
          _mm256_add_epi32(
              _mm256_mullo_epi32(held, _mm256_load_si256(reinterpret_cast<const __m256i*>(wideTables.reciprocal[g]))),
              _mm256_set1_epi32(32768)),
          16);
      // n + sign(residual) - sign(n), then into -8 .. 8.
      const __m256i residualSign =
          _mm256_sub_epi32(_mm256_cmpgt_epi32(zero, residual), _mm256_cmpgt_epi32(residual, zero));
      const __m256i scaledSign = _mm256_sub_epi32(_mm256_cmpgt_epi32(zero, scaled), _mm256_cmpgt_epi32(scaled, zero));
      scaled = _mm256_sub_epi32(_mm256_add_epi32(scaled, residualSign), scaledSign);
      scaled = _mm256_max_epi32(_mm256_min_epi32(scaled, _mm256_set1_epi32(8)), _mm256_set1_epi32(-8));
      // The code: 2 level + sign, levels from |n| / 2 up to 3.
      const __m256i negative = _mm256_cmpgt_epi32(zero, scaled);
      const __m256i signBit = _mm256_and_si256(negative, one);
      const __m256i code = _mm256_min_epi32(
          _mm256_add_epi32(_mm256_and_si256(_mm256_abs_epi32(scaled), _mm256_set1_epi32(-2)), signBit),
          _mm256_add_epi32(_mm256_set1_epi32(6), signBit));
      _mm256_store_si256(reinterpret_cast<__m256i*>(codes[i] + 8 * g), code);
      const __m256i level = _mm256_srli_epi32(code, 1);
      const int32_t(*magnitude)[8] = wideTables.magnitude[g];
      __m256i m = _mm256_load_si256(reinterpret_cast<const __m256i*>(magnitude[0]));
      for (int L = 1; L < 4; ++L)
        m = _mm256_blendv_epi8(m, _mm256_load_si256(reinterpret_cast<const __m256i*>(magnitude[L])),
                               _mm256_cmpeq_epi32(level, _mm256_set1_epi32(L)));
      const __m256i dequantized = _mm256_sub_epi32(_mm256_xor_si256(m, negative), negative);
      const __m256i reconstructed = _mm256_max_epi32(
          _mm256_min_epi32(_mm256_add_epi32(predicted, dequantized), _mm256_set1_epi32(32767)),
          _mm256_set1_epi32(-32768));
      _mm256_store_si256(reinterpret_cast<__m256i*>(reconstructions[i] + 8 * g), reconstructed);
      const __m256i e = _mm256_abs_epi32(_mm256_sub_epi32(x, reconstructed));
      errorEven[g] = _mm256_add_epi64(errorEven[g], _mm256_mul_epu32(e, e));
      const __m256i eOdd = _mm256_srli_epi64(e, 32);
      errorOdd[g] = _mm256_add_epi64(errorOdd[g], _mm256_mul_epu32(eOdd, eOdd));
      const __m256i delta = _mm256_srai_epi32(dequantized, 4);
      for (int j = 0; j < 4; ++j) {
        const __m256i s = _mm256_srai_epi32(hg[j], 31);
        wg[j] = _mm256_add_epi32(wg[j], _mm256_sub_epi32(_mm256_xor_si256(delta, s), s));
      }
      hg[0] = hg[1];
      hg[1] = hg[2];
      hg[2] = hg[3];
      hg[3] = reconstructed;
    }
  }
  alignas(32) uint64_t even[2][4], odd[2][4];
  for (int g = 0; g < 2; ++g) {
    _mm256_store_si256(reinterpret_cast<__m256i*>(even[g]), errorEven[g]);
    _mm256_store_si256(reinterpret_cast<__m256i*>(odd[g]), errorOdd[g]);
  }
  int best = 0;
  uint64_t bestError = UINT64_MAX;
  for (int scale = 0; scale < 16; ++scale) {
    const int g = scale / 8, lane = scale % 8;
    const uint64_t error = lane % 2 ? odd[g][lane / 2] : even[g][lane / 2];
    if (error < bestError) {
      bestError = error;
      best = scale;
    }
  }
  uint64_t slice = uint64_t(best);
  for (int i = 0; i < n; ++i)
    slice = (slice << 3) | uint64_t(codes[i][best]);
  word = slice << (3 * (maxSliceLength - n));
  if (decoded) {
    for (int i = 0; i < n; ++i)
      decoded[i] = int16_t(reconstructions[i][best]);
    alignas(32) int32_t lanes[8];
    for (int j = 0; j < 4; ++j) {
      _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), h[best / 8][j]);
      after->history[j] = lanes[best % 8];
      _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), w[best / 8][j]);
      after->weights[j] = lanes[best % 8];
    }
  }
  return true;
}

} // namespace

uint64_t encodeSlice(const LMS& lms, const int16_t* samples, int n, int firstScale, bool wide) {
  uint64_t word = 0;
  if (wide && quadrel::dspWideVectors() && n >= 1 && n <= maxSliceLength && encodeAllScales(lms, samples, n, word, nullptr, nullptr))
    return word;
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

uint64_t encodeDecodeSlice(LMS& lms, const int16_t* samples, int n, int firstScale, int16_t* decoded, bool wide) {
  uint64_t word = 0;
  if (wide && quadrel::dspWideVectors() && n >= 1 && n <= maxSliceLength && encodeAllScales(lms, samples, n, word, decoded, &lms))
    return word;
  word = encodeSlice(lms, samples, n, firstScale, false);
  decodeSlice(lms, word, n, decoded);
  return word;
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
  if (channelCount_ == 0)
    return;
  for (int c = 0; c < channelCount_; ++c)
    if (rings_[c].empty())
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
    int16_t reconstructed[qoa::maxSliceLength];
    const uint64_t slice =
        qoa::encodeDecodeSlice(lms, samples, sliceLength, int(lastSlice_[c] >> 60), reconstructed);
    for (int j = 0; j < sliceLength; ++j)
      decoded_[c][j] = float(reconstructed[j]) * (1.0f / 32768.0f);
    lastSlice_[c] = slice;
  }
}

} // namespace vantor
