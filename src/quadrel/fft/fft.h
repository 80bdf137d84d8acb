#pragma once
// Real-input fast Fourier transform of power-of-two sizes on 32-bit floats.
//
// Summary
//   RFFT turns N real samples into the N/2 + 1 bins of non-negative frequency
//   and back, with the convention
//       X[k] = sum_{j=0}^{N-1} x[j] * exp(-2*pi*i*j*k/N),   k = 0 .. N/2,
//   the forward transform unscaled and the reverse one scaled by 1/N, so that
//   reverseTransform(forwardTransform(x)) returns x up to rounding.
//   Internally it runs a complex FFT of size N/2 on split real and imaginary
//   arrays of 4-float SSE vectors and one extra pass that turns that
//   half-size complex spectrum into the real one. Where the processor has
//   AVX2, the passes over long stretches of data take eight floats at a
//   time, with the same operations and so the same results.
//
// Thread safety
//   An RFFT is used by one thread at a time: both directions share one work
//   buffer. Instances are independent and share no tables. `initialize` is
//   the only operation that allocates; the transforms never allocate, lock,
//   throw or make a system call, so they run on the audio thread.
#include <cstddef>
#include <cstdint>

#include "quadrel/core/helpers.h"

namespace quadrel {

// One frequency bin.
struct Complex {
  float re;
  float im;
};
static_assert(sizeof(Complex) == 8, "bins are packed (re, im) float pairs");

class RFFT {
public:
  RFFT() = default;
  ~RFFT();
  RFFT(const RFFT&) = delete;
  RFFT& operator=(const RFFT&) = delete;

  // Prepares the tables and the work buffer for `size` samples, a power of
  // two >= 1 (the caller guarantees it). May be called again with another
  // size; blocks that are large enough, and not more than four times too
  // large, are reused. Out of memory ends the process. [any]
  void initialize(int size);

  // The size given to the last `initialize`, 0 before. [any]
  int size() const { return size_; }

  // Whether the passes that can run eight floats at a time do so (AVX2;
  // the engine's width choice, dspWideVectors, when constructed); the
  // results are the same bit for bit. Tests may turn it off. [any, not
  // during a transform]
  bool wideVectors() const { return wide_; }
  void setWideVectors(bool on);

  // output[k] = X[k] for k = 0 .. N/2; the imaginary parts of output[0] and
  // output[N/2] are exactly 0. Reads N samples, writes N/2 + 1 bins and
  // leaves the input untouched. Requires `initialize`. [audio]
  void forwardTransform(const float* input, Complex* output);

  // Writes the N samples
  //   x[j] = (1/N) (Re X[0] + (-1)^j Re X[N/2]
  //                 + 2 sum_{k=1}^{N/2-1} Re(X[k] exp(+2*pi*i*j*k/N)))
  // from the N/2 + 1 bins of `input` (for N = 1 simply x[0] = Re X[0]).
  // The imaginary parts of input[0] and input[N/2] are ignored; the input
  // is left untouched. Requires `initialize`. [audio]
  void reverseTransform(const Complex* input, float* output);

  // The samples x[0 .. ends) and x[N - ends .. N) of reverseTransform, the
  // same values bit for bit, for a caller that needs only the two ends of a
  // circular frame; the samples between are left unspecified. Cheaper than
  // the whole transform while 2 ends is well below N. [audio]
  void reverseTransformEnds(const Complex* input, float* output, int ends);

private:
  // Everything the passes read, derived from the size alone.
  struct Rfft {
    int n = 0; // log2 N
    int m = 0; // log2 of the complex size M = N/2; 0 when N < 2
    // Twiddles of the radix-4 passes, of the last (bit-reversing) pass, and
    // the pairs of blocks (or, for large sizes, of 16-block tiles) that pass
    // exchanges; 64-byte aligned.
    float* complexTable = nullptr;
    // The N/4 twiddles of the pass between the complex and the real spectrum.
    float* realTable = nullptr;
    // One byte per 32-float chunk, 1 where a cycle of the in-place
    // (de)interleave starts; only for N >= 128.
    uint8_t* interleaveTable = nullptr;
    // Float offsets into complexTable of the twiddles of the radix-4 pass
    // that starts at each radix-2 level.
    uint32_t levelOffset[32] = {};
    uint32_t lastPassOffset = 0; // float offset of the last pass's twiddles
    uint32_t pairOffset = 0;     // float offset of the pair list
    uint32_t pairCount = 0;
  };

  void buildComplexTable();
  void buildRealTable();
  void buildInterleaveTable();
  void complexForward(float* re, float* im) const;
  void complexPasses(float* re, float* im) const;
  void radix4Passes(float* re, float* im, int level, size_t group, size_t vectors) const;
  void forwardRealPass(Complex* output) const;
  void reverseRealPass(const Complex* input, float scale);
  void lastPass(float* re, float* im) const;
  void deinterleaveFrom(const float* input);
  void interleaveTo(float* output);

  bool wide_ = dspWideVectors();
  int alignment_ = 0; // of the work buffer, in bytes
  Rfft rfft_;
  int size_ = 0;
  size_t bufferLength_ = 0; // floats
  float* buffer_ = nullptr;
};

} // namespace quadrel
