#pragma once
// Vec: a growable array on the C heap, with an optional storage alignment.
//
// Growth: when an append needs more room the storage becomes twice the needed
// length, so a first append allocates room for 2 elements and appends are
// amortised constant. clear() keeps the storage, which lets the audio thread
// reuse a list sized beforehand without allocating.
//
// Elements are relocated bit for bit when the storage moves, so element types
// must not point into themselves (every type of this system qualifies).
// Trivial element types are left uninitialised by resize(); other types are
// default-constructed there and destroyed on shrink, clear and destruction.
//
// A Vec is moved, never copied. It is not synchronised: the owner decides
// which thread touches it.
#include "quadrel/core/alloc.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

namespace quadrel {

template <class T>
class Vec {
  static constexpr bool kTrivial =
      std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>;
  static constexpr size_t kNaturalAlignment =
      alignof(T) > alignof(std::max_align_t) ? alignof(T) : 1;

public:
  Vec() noexcept = default;

  // A Vec of `length` elements whose storage is aligned to `alignment` (a
  // power of two; 1 means the C library's own alignment).
  explicit Vec(size_t length, size_t alignment = 1) : alignment_(effectiveAlignment(alignment)) {
    resize(length);
  }

  ~Vec() { release(); }

  Vec(Vec&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), length_(std::exchange(other.length_, 0)),
        capacity_(std::exchange(other.capacity_, 0)), alignment_(other.alignment_) {}

  Vec& operator=(Vec&& other) noexcept {
    if (this != &other) {
      release();
      data_ = std::exchange(other.data_, nullptr);
      length_ = std::exchange(other.length_, 0);
      capacity_ = std::exchange(other.capacity_, 0);
      alignment_ = other.alignment_;
    }
    return *this;
  }

  Vec(const Vec&) = delete;
  Vec& operator=(const Vec&) = delete;

  size_t length() const noexcept { return length_; }
  size_t capacity() const noexcept { return capacity_; }
  size_t alignment() const noexcept { return alignment_; }
  bool empty() const noexcept { return length_ == 0; }

  T* data() noexcept { return data_; }
  const T* data() const noexcept { return data_; }
  T& operator[](size_t i) noexcept { return data_[i]; }
  const T& operator[](size_t i) const noexcept { return data_[i]; }
  T* begin() noexcept { return data_; }
  T* end() noexcept { return data_ + length_; }
  const T* begin() const noexcept { return data_; }
  const T* end() const noexcept { return data_ + length_; }
  T& back() noexcept { return data_[length_ - 1]; }

  // Changes the storage alignment, moving the elements when storage exists.
  void setAlignment(size_t alignment) {
    alignment = effectiveAlignment(alignment);
    if (alignment == alignment_)
      return;
    if (!data_) {
      alignment_ = alignment;
      return;
    }
    T* fresh = static_cast<T*>(alignedMalloc(capacity_ * sizeof(T), alignment));
    std::memcpy(static_cast<void*>(fresh), static_cast<const void*>(data_), length_ * sizeof(T));
    alignedFree(data_, alignment_);
    data_ = fresh;
    alignment_ = alignment;
  }

  void append(const T& x) {
    if (length_ + 1 > capacity_) {
      if (&x >= data_ && &x < data_ + length_) { // x lives in the storage that moves
        T copy(x);
        grow(2 * (length_ + 1));
        ::new (static_cast<void*>(data_ + length_)) T(std::move(copy));
        ++length_;
        return;
      }
      grow(2 * (length_ + 1));
    }
    ::new (static_cast<void*>(data_ + length_)) T(x);
    ++length_;
  }

  void append(T&& x) {
    if (length_ + 1 > capacity_) {
      T moved(std::move(x));
      grow(2 * (length_ + 1));
      ::new (static_cast<void*>(data_ + length_)) T(std::move(moved));
    } else {
      ::new (static_cast<void*>(data_ + length_)) T(std::move(x));
    }
    ++length_;
  }

  void appendN(const T* items, size_t count) {
    if (length_ + count > capacity_)
      grow(2 * (length_ + count));
    for (size_t i = 0; i < count; ++i)
      ::new (static_cast<void*>(data_ + length_ + i)) T(items[i]);
    length_ += count;
  }

  // Sets the length. When the capacity is below n the storage grows to 2n.
  void resize(size_t n) {
    if (n > capacity_)
      grow(2 * n);
    if constexpr (!kTrivial) {
      for (size_t i = length_; i < n; ++i)
        ::new (static_cast<void*>(data_ + i)) T();
      for (size_t i = n; i < length_; ++i)
        data_[i].~T();
    }
    length_ = n;
  }

  // Makes room for at least n elements, allocating exactly n when it must.
  void reserve(size_t n) {
    if (n > capacity_)
      grow(n);
  }

  // Like reserve, but a failed allocation leaves the Vec unchanged and
  // returns false instead of ending the process (for default-aligned
  // storage; aligned storage still ends the process).
  bool tryReserve(size_t n) noexcept {
    if (n <= capacity_)
      return true;
    if (alignment_ != 1) {
      grow(n);
      return true;
    }
    const size_t bytes = n * sizeof(T);
    if (bytes / sizeof(T) != n)
      return false;
    void* fresh = std::realloc(static_cast<void*>(data_), bytes);
    if (!fresh)
      return false;
    data_ = static_cast<T*>(fresh);
    capacity_ = n;
    return true;
  }

  void clear() noexcept {
    destroyRange(0, length_);
    length_ = 0;
  }

  void popBack() noexcept {
    --length_;
    destroyRange(length_, length_ + 1);
  }

  // Removes element i by moving the last element into its place.
  void removeSwap(size_t i) noexcept {
    if (i != length_ - 1)
      data_[i] = std::move(data_[length_ - 1]);
    popBack();
  }

private:
  static size_t effectiveAlignment(size_t a) noexcept {
    return a > kNaturalAlignment ? a : kNaturalAlignment;
  }

  void grow(size_t newCapacity) {
    const size_t bytes = newCapacity * sizeof(T);
    if (bytes / sizeof(T) != newCapacity)
      onOutOfMemory();
    data_ = static_cast<T*>(alignedReallocImpl(data_, bytes, alignment_));
    capacity_ = newCapacity;
  }

  void destroyRange(size_t from, size_t to) noexcept {
    if constexpr (!kTrivial)
      for (size_t i = from; i < to; ++i)
        data_[i].~T();
  }

  void release() noexcept {
    destroyRange(0, length_);
    alignedFree(data_, alignment_);
    data_ = nullptr;
    length_ = capacity_ = 0;
  }

  T* data_ = nullptr;
  size_t length_ = 0;
  size_t capacity_ = 0;
  size_t alignment_ = kNaturalAlignment;
};

} // namespace quadrel
