#pragma once
// C-heap allocation for the whole system: objects are made with mallocNew and
// released with destroyFree; buffers that need alignment come from
// alignedReallocImpl. Nothing here is garbage-collected, and running out of
// memory ends the process.
//
// Thread safety: every function here may be called from any thread [any],
// but none of them belongs on the audio thread once processing has started.
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace quadrel {

// Ends the process after reporting that an allocation failed. [any]
[[noreturn]] void onOutOfMemory();

// Aligned block layout: the returned pointer is the first multiple of
// `alignment` at or after raw + 16; the word before it holds the raw pointer
// and the word before that the size the block was made for. Alignment 1 is a
// plain realloc block without header.
//
// Keeps `p` when the new size still fits and is at least a quarter of the
// block, so repeated resets with similar sizes do not reallocate. A size of 0
// with a null `p` returns null. [any]
void* alignedReallocImpl(void* p, size_t size, size_t alignment);

// A fresh aligned block (null for size 0). [any]
inline void* alignedMalloc(size_t size, size_t alignment) {
  return alignedReallocImpl(nullptr, size, alignment);
}

// Releases a block of alignedReallocImpl made with the same alignment. [any]
void alignedFree(void* p, size_t alignment) noexcept;

// The size an aligned block (alignment > 1) was allocated for. [any]
size_t alignedBlockSize(const void* p) noexcept;

// Allocates T from the C heap and constructs it in place. [any]
template <class T, class... Args>
T* mallocNew(Args&&... args) {
  static_assert(alignof(T) <= alignof(std::max_align_t),
                "over-aligned classes need their own allocation");
  void* raw = std::malloc(sizeof(T));
  if (!raw)
    onOutOfMemory();
  return ::new (raw) T(std::forward<Args>(args)...);
}

// Runs the destructor chain of the object's dynamic class and frees it.
// Null does nothing. [any]
template <class T>
void destroyFree(T* p) noexcept {
  if (!p)
    return;
  void* whole;
  if constexpr (std::is_polymorphic_v<T>)
    whole = dynamic_cast<void*>(p);
  else
    whole = p;
  p->~T();
  std::free(whole);
}

// Deleter for std::unique_ptr over objects made with mallocNew. [any]
struct DestroyFree {
  template <class T>
  void operator()(T* p) const noexcept {
    destroyFree(p);
  }
};

// An owning pointer to an object made with mallocNew.
template <class T>
using HeapPtr = std::unique_ptr<T, DestroyFree>;

} // namespace quadrel
