#pragma once
// The reference count of our VST3 objects (factory, instance, view). Hosts
// hold them by count, starting at 1; the release that reaches 0 destroys the
// object, which was made with mallocNew. Classes whose destructor is private
// befriend RefCount.
#include "quadrel/vst3/abi_base.h"

#include <atomic>
#include <cstdlib>

namespace quadrel::vst3 {

class RefCount {
public:
  // [any]
  uint32 add() noexcept { return uint32(count_.fetch_add(1) + 1); }

  // Adds a reference only while one is left: an object whose last release
  // has begun (and whose destruction is under way) is not revived. For
  // holders of a pointer that is no reference, such as a cache. [any]
  bool tryAdd() noexcept {
    int32 count = count_.load();
    while (count > 0)
      if (count_.compare_exchange_weak(count, count + 1))
        return true;
    return false;
  }

  // Drops one reference and destroys `self` when none is left. [any]
  template <class T>
  uint32 release(T* self) noexcept {
    const int32 count = count_.fetch_sub(1) - 1;
    if (count == 0) {
      self->~T();
      std::free(self);
    }
    return uint32(count);
  }

private:
  std::atomic<int32> count_{1};
};

} // namespace quadrel::vst3
