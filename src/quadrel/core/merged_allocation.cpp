#include "quadrel/core/merged_allocation.h"

#include "quadrel/core/alloc.h"
#include "quadrel/core/check.h"

namespace quadrel {

MergedAllocation::~MergedAllocation() { alignedFree(base_, kBlockAlignment); }

void MergedAllocation::startSizePass() noexcept {
  sizing_ = true;
  cursor_ = 0;
}

void MergedAllocation::startAssignPass() {
  sizing_ = false;
  total_ = size_t(cursor_);
  if (total_ == 0) {
    alignedFree(base_, kBlockAlignment);
    base_ = nullptr;
  } else {
    base_ = alignedReallocImpl(base_, total_, kBlockAlignment);
  }
  cursor_ = reinterpret_cast<uintptr_t>(base_);
}

void* MergedAllocation::carve(size_t count, size_t elementSize, size_t alignment) {
  // A larger alignment would put buffers at different offsets in the two passes.
  QUADREL_CHECK_RETURN(alignment != 0 && alignment <= kBlockAlignment &&
                           (alignment & (alignment - 1)) == 0,
                       nullptr);
  cursor_ = (cursor_ + alignment - 1) & ~uintptr_t(alignment - 1);
  const uintptr_t at = cursor_;
  cursor_ += count * elementSize;
  if (sizing_)
    return nullptr;
  // An assign pass that carves more than its size pass would run off the block.
  QUADREL_CHECK_RETURN(cursor_ <= reinterpret_cast<uintptr_t>(base_) + total_, nullptr);
  return reinterpret_cast<void*>(at);
}

} // namespace quadrel
