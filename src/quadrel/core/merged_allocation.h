#pragma once
// MergedAllocation: carves the many buffers of one object out of a single
// 32-byte-aligned heap block.
//
// The owner writes one `layout` routine that carves every buffer, and runs it
// twice through allocate(): a size pass adds up the rounded sizes, the block
// is (re)allocated to the total, and an assign pass hands out pointers into
// it. Because the block is 32-byte aligned and carve alignments are at most
// 32, both passes place each buffer at the same offset, so the total is exact.
//
//   void Engine::layout(MergedAllocation& m) {
//     m.carve(window_, fftSize, 16);
//     m.carve(phases_, bins, 16);
//   }
//   merged_.allocate([&](MergedAllocation& m) { layout(m); });
//
// The block keeps its address when a later allocate() needs a size within the
// keep rule of alignedReallocImpl; contents are not preserved meaningfully.
// Not synchronised: called where the owner sizes its buffers (the audio
// thread's reset included, which is why resizing reuses the block).
#include <cstddef>
#include <cstdint>
#include <utility>

namespace quadrel {

class MergedAllocation {
public:
  static constexpr size_t kBlockAlignment = 32;

  MergedAllocation() noexcept = default;
  ~MergedAllocation();
  MergedAllocation(const MergedAllocation&) = delete;
  MergedAllocation& operator=(const MergedAllocation&) = delete;

  // Runs both passes of `layout(*this)`.
  template <class Layout>
  void allocate(Layout&& layout) {
    startSizePass();
    layout(*this);
    startAssignPass();
    layout(*this);
  }

  // The two passes by hand, for owners that cannot pass a callable.
  void startSizePass() noexcept;
  void startAssignPass();

  // Rounds the cursor up to `alignment` (a power of two, at most 32) and
  // advances it by count * elementSize. Returns null in the size pass.
  void* carve(size_t count, size_t elementSize, size_t alignment);

  template <class T>
  void carve(T*& out, size_t count, size_t alignment = alignof(T)) {
    out = static_cast<T*>(carve(count, sizeof(T), alignment));
  }

  void* base() const noexcept { return base_; }
  // Bytes the last size pass asked for.
  size_t totalBytes() const noexcept { return total_; }

private:
  void* base_ = nullptr;
  uintptr_t cursor_ = 0;
  size_t total_ = 0;
  bool sizing_ = false;
};

} // namespace quadrel
