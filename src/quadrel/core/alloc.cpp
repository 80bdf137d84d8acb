/*
 * Implements the C-heap allocators: an aligned block carries a two-word header just before the
 * returned pointer, read back by rawOf and alignedBlockSize, so every call on one block must pass
 * the same alignment. Alignment 1 goes straight to realloc and free.
 */
#include "quadrel/core/alloc.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace quadrel {

void onOutOfMemory() {
  std::fputs("quadrel: out of memory\n", stderr);
  std::abort();
}

namespace {

size_t requestFor(size_t size, size_t alignment) { return size + alignment + 15; }

void* storeAligned(size_t size, size_t alignment) {
  const size_t request = requestFor(size, alignment);
  if (request < size) // size_t overflow: no block can satisfy it
    onOutOfMemory();
  void* raw = std::malloc(request);
  if (!raw)
    onOutOfMemory();
  // Rounds raw + alignment + 15 down to a multiple of alignment, leaving at least 16 bytes for the
  // header: raw 0x1008 with alignment 32 gives 0x1020.
  const uintptr_t start = (reinterpret_cast<uintptr_t>(raw) + alignment + 15) & ~(uintptr_t(alignment) - 1);
  void** words = reinterpret_cast<void**>(start);
  words[-1] = raw;
  reinterpret_cast<size_t*>(start)[-2] = size;
  return reinterpret_cast<void*>(start);
}

void* rawOf(void* p) { return reinterpret_cast<void**>(p)[-1]; }

} // namespace

size_t alignedBlockSize(const void* p) noexcept {
  return reinterpret_cast<const size_t*>(p)[-2];
}

void* alignedReallocImpl(void* p, size_t size, size_t alignment) {
  if (alignment == 1) {
    if (size == 0) {
      std::free(p);
      return nullptr;
    }
    void* q = std::realloc(p, size);
    if (!q)
      onOutOfMemory();
    return q;
  }
  if (!p)
    return size == 0 ? nullptr : storeAligned(size, alignment);
  if (size == 0) {
    std::free(rawOf(p));
    return nullptr;
  }
  const size_t old = alignedBlockSize(p);
  const size_t request = requestFor(size, alignment);
  const size_t oldRequest = requestFor(old, alignment);
  // Keeps p while the new request fits and is more than a quarter of the old one. With an old size
  // of 1000 and alignment 16 the old request is 1031: size 300 (request 331) stays, size 200
  // (request 231) moves. A kept block keeps its old recorded size.
  if (oldRequest >= 4 * request || request > oldRequest) {
    void* fresh = storeAligned(size, alignment);
    std::memcpy(fresh, p, old < size ? old : size);
    std::free(rawOf(p));
    return fresh;
  }
  return p;
}

void alignedFree(void* p, size_t alignment) noexcept {
  if (!p)
    return;
  if (alignment == 1)
    std::free(p);
  else
    std::free(rawOf(p));
}

} // namespace quadrel
