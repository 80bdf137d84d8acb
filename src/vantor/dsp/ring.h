#pragma once
// A ring of samples stored twice (at i and i + size), so that any run of up
// to `size` consecutive past samples is one plain read that never wraps.
// The engine's dry and feedback delay lines, the codec's input delay and
// the all-pass stages all use it.
//
// Thread safety: allocate is [audio] at reset time and allocates; the rest
// is [audio] and never allocates.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace vantor {

struct MirroredRing {
  using Reallocate = void* (*)(void*, size_t);

  float* buffer = nullptr; // 2 x size samples
  int writeIndex = 0;      // position of the newest sample
  int size = 0;            // power of two above the capacity; 0 while empty
  int mask = 0;

  MirroredRing() = default;
  MirroredRing(const MirroredRing&) = delete;
  MirroredRing& operator=(const MirroredRing&) = delete;
  ~MirroredRing() { std::free(buffer); }

  // Sizes the ring for `capacity` samples (the size is the smallest power of
  // two above it), zeroes it and puts the write index at size - 1. When the
  // memory cannot be had the ring is left empty (size 0, no buffer) and
  // false comes back: an empty ring is never read or written by its users.
  // `reallocate` stands in for std::realloc (tests). [audio] (reset)
  bool allocate(int capacity, Reallocate reallocate = nullptr) {
    if (!reallocate)
      reallocate = &std::realloc;
    uint32_t m = uint32_t(capacity > 0 ? capacity : 0);
    for (int shift = 1; shift < 32; shift <<= 1)
      m |= m >> shift;
    const size_t s = size_t(m) + 1;
    void* grown = s <= size_t(1) << 29 ? reallocate(buffer, 2 * s * sizeof(float)) : nullptr;
    if (!grown) {
      std::free(buffer); // a failed realloc leaves the old block alone
      buffer = nullptr;
      size = mask = writeIndex = 0;
      return false;
    }
    buffer = static_cast<float*>(grown);
    size = int(s);
    mask = int(m);
    clear();
    return true;
  }

  bool empty() const { return size == 0 || buffer == nullptr; }

  // Zeroes the ring and puts the write index back at size - 1, as allocate
  // leaves it, without touching the heap. [audio]
  void clear() {
    if (empty())
      return;
    std::memset(buffer, 0, sizeof(float) * 2 * size_t(size));
    writeIndex = mask;
  }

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

  // The buffer at `position` modulo size; up to size samples may be read
  // from there without wrapping. [audio]
  const float* at(int position) const { return buffer + (position & mask); }
};

} // namespace vantor
