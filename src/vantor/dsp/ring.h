#pragma once
// A ring of samples stored twice (at i and i + size), so that any run of up
// to `size` consecutive past samples can be read without wrapping. Shared by
// the codec's input delay and the all-pass stages.
//
// Thread safety: allocate is [audio] at reset time and allocates; the rest
// is [audio] and never allocates.
#include <cstring>

#include "quadrel/core/alloc.h"
#include "vantor/dsp/fatal.h"

namespace vantor {

struct MirroredRing {
  float* buffer = nullptr; // 2 x size samples
  int writeIndex = 0;      // position of the newest sample
  int size = 0;            // power of two above the capacity; 0 while unallocated
  int mask = 0;

  MirroredRing() = default;
  MirroredRing(const MirroredRing&) = delete;
  MirroredRing& operator=(const MirroredRing&) = delete;
  ~MirroredRing() { quadrel::alignedFree(buffer, 16); }

  // Sizes the ring for `capacity` samples (the size is the smallest power of
  // two above it), zeroes it and puts the write index at size - 1. [audio] (reset)
  void allocate(int capacity) {
    if (capacity < 0)
      dspFatal("ring capacity is negative");
    int m = capacity;
    for (int shift = 1; shift < 32; shift <<= 1)
      m |= m >> shift;
    mask = m;
    size = m + 1;
    buffer = static_cast<float*>(quadrel::alignedReallocImpl(buffer, sizeof(float) * 2 * size_t(size), 16));
    std::memset(buffer, 0, sizeof(float) * 2 * size_t(size));
    writeIndex = mask;
  }

  bool empty() const { return size == 0 || buffer == nullptr; }

  // Appends one sample. [audio]
  void push(float x) {
    writeIndex = (writeIndex + 1) & mask;
    buffer[writeIndex] = x;
    buffer[writeIndex + size] = x;
  }

  // Appends n <= size samples. [audio]
  void write(const float* x, int n) {
    int pos = (writeIndex + 1) & mask;
    for (int j = 0; j < n; ++j) {
      buffer[pos] = x[j];
      buffer[pos + size] = x[j];
      pos = (pos + 1) & mask;
    }
    writeIndex = (writeIndex + n) & mask;
  }

  // p[-d] is the sample written d samples before the newest, 0 <= d < size. [audio]
  const float* newest() const { return buffer + writeIndex + size; }

  // p[0] is the sample written d samples before the newest and p[1] to p[d]
  // the newer ones in order, 0 <= d < size. [audio]
  const float* past(int d) const { return buffer + ((writeIndex - d) & mask); }
};

} // namespace vantor
