#pragma once
// The "Game" effect: the signal goes through the slice encoder and decoder
// of the QOA ("Quite OK Audio") format, 20 samples at a time, and the
// decoded slice is mixed with the clean signal, so that the output carries
// the codec's 4-bit quantisation artefacts. There are no file or frame
// headers; only the slice codec and its LMS predictor run.
//
// Thread safety: initialize is [audio] at reset time and allocates;
// nextBuffer is [audio] and never allocates, locks or throws.
#include <array>
#include <cstdint>

#include "vantor/dsp/ring.h"

namespace vantor {

namespace qoa {

constexpr int maxSliceLength = 20;
constexpr int maxChannels = 2;

// The sign-adaptive LMS predictor of the format.
struct LMS {
  int32_t history[4] = {0, 0, 0, 0};
  int32_t weights[4] = {0, 0, -8192, 16384};
};

namespace detail {

// round((s + 1)^2.75) in integers: the n with (2n - 1)^4 <= 16 (s + 1)^11 < (2n + 1)^4
// (the two sides are never equal: one is odd, the other even).
constexpr int32_t scalefactor(int s) {
  int64_t x11 = 1;
  for (int i = 0; i < 11; ++i)
    x11 *= s + 1;
  int64_t n = 0;
  while ((2 * n + 1) * (2 * n + 1) * (2 * n + 1) * (2 * n + 1) <= 16 * x11)
    ++n;
  return int32_t(n);
}

// round(sf x {0.75, -0.75, 2.5, -2.5, 4.5, -4.5, 7, -7}[q]), halves away from zero.
constexpr int32_t dequant(int s, int q) {
  const int64_t sf = scalefactor(s);
  int64_t magnitude = 7 * sf;
  if (q / 2 == 0)
    magnitude = (3 * sf + 2) / 4;
  else if (q / 2 == 1)
    magnitude = (5 * sf + 1) / 2;
  else if (q / 2 == 2)
    magnitude = (9 * sf + 1) / 2;
  return int32_t(q % 2 ? -magnitude : magnitude);
}

} // namespace detail

// The format's tables, derived from its formulas.
inline constexpr std::array<int32_t, 16> scalefactorTab = [] {
  std::array<int32_t, 16> t{};
  for (int s = 0; s < 16; ++s)
    t[size_t(s)] = detail::scalefactor(s);
  return t;
}();

// Fixed-point reciprocals, rounded up: ((1 << 16) + sf - 1) / sf.
inline constexpr std::array<int32_t, 16> reciprocalTab = [] {
  std::array<int32_t, 16> t{};
  for (int s = 0; s < 16; ++s)
    t[size_t(s)] = ((1 << 16) + detail::scalefactor(s) - 1) / detail::scalefactor(s);
  return t;
}();

inline constexpr std::array<std::array<int32_t, 8>, 16> dequantTab = [] {
  std::array<std::array<int32_t, 8>, 16> t{};
  for (int s = 0; s < 16; ++s)
    for (int q = 0; q < 8; ++q)
      t[size_t(s)][size_t(q)] = detail::dequant(s, q);
  return t;
}();

// Code of a scaled residual -8..8 (index + 8): sign in the low bit.
inline constexpr std::array<int32_t, 17> quantTab = {7, 7, 7, 5, 5, 3, 3, 1, 0, 0, 2, 2, 4, 4, 6, 6, 6};

static_assert(scalefactorTab[1] == 7 && scalefactorTab[15] == 2048);
static_assert(reciprocalTab[0] == 65536 && reciprocalTab[1] == 9363 && reciprocalTab[15] == 32);
static_assert(dequantTab[1][2] == 18 && dequantTab[15][7] == -14336);

// trunc(x * 32768) clamped to 16 bits; NaN gives 0.
int16_t sampleFromFloat(float x);

// Chooses the scale factor (0 to 15, lowest on ties) whose reconstruction
// of `n` samples (n <= 20) from the predictor state `lms` has the least
// squared error, and returns the slice word: scale factor in the top four
// bits, then three bits per sample from the top (a shorter slice leaves
// the low bits zero). `lms` is not changed. The search starts at
// `firstScale` (the previous slice's is a good guess); the result does not
// depend on it. Where `wide` is set and the engine's width choice is eight
// lanes (quadrel::dspWideVectors), all 16 candidates run side by side (for the predictor states it can take in
// 32-bit lanes); the result is the same.
uint64_t encodeSlice(const LMS& lms, const int16_t* samples, int n, int firstScale = 0, bool wide = true);

// Decodes `n` samples of a slice word from the predictor state `lms`,
// which it advances.
void decodeSlice(LMS& lms, uint64_t slice, int n, int16_t* out);

// encodeSlice then decodeSlice of its word, with the same results; the
// side-by-side form has the decoded samples at hand already.
uint64_t encodeDecodeSlice(LMS& lms, const int16_t* samples, int n, int firstScale, int16_t* decoded,
                           bool wide = true);

} // namespace qoa

class QOAEncodeDecode {
public:
  QOAEncodeDecode() = default;
  QOAEncodeDecode(const QOAEncodeDecode&) = delete;
  QOAEncodeDecode& operator=(const QOAEncodeDecode&) = delete;

  // Resets the predictors and the slice position, and sizes the input rings
  // for blocks of up to maxFrames. channels must be 1 or 2. [audio] (reset)
  void initialize(int channels, int maxFrames);

  // Processes the channel buffers in place. Off, the output is the input
  // delayed by 20 samples; on, it is 0.8 x the codec round trip of that
  // delayed input plus 0.2 x the delayed input. sliceLength is clamped to
  // 1..20 (the engine passes 20). Blocks longer than maxFrames are processed
  // in pieces; before initialize the buffers are left as they are. [audio]
  void nextBuffer(float** channels, int frames, int sliceLength, bool enabled);

  // The input delay in samples, whether on or off.
  static constexpr int delay = 20;

  // Inspection of the codec state, for tests and diagnostics.
  int channelCount() const { return channelCount_; }
  uint64_t lastSlice(int channel) const { return lastSlice_[channel]; }
  const float* decoded(int channel) const { return decoded_[channel]; }
  qoa::LMS& lms(int channel) { return lms_[channel]; }
  uint8_t sliceCounter() const { return sliceCounter_; }

private:
  void processPiece(float** channels, int frames, int sliceLength, bool enabled);
  void encodeDecodeSlices(const float* const* inputs, int sliceLength);

  int channelCount_ = 0;
  int maxFrames_ = 0;
  qoa::LMS lms_[qoa::maxChannels];
  uint8_t sliceCounter_ = 0;
  float decoded_[qoa::maxChannels][qoa::maxSliceLength] = {};
  uint64_t lastSlice_[qoa::maxChannels] = {};
  int slicePos_ = qoa::maxSliceLength;
  MirroredRing rings_[qoa::maxChannels];
};

} // namespace vantor
