/*
 * Tests the aligned reallocator's rules for keeping or replacing a block: alignment, the stored
 * block size, and copying the contents when a block moves. They also check that destroyFree
 * destroys and frees an object through a pointer to a secondary base.
 */
#include "quadrel/core/alloc.h"

#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>

namespace quadrel {
namespace {

TEST(AlignedRealloc, KeepsOrReplacesBlockByQuarterRule) {
  uint8_t* p = static_cast<uint8_t*>(alignedReallocImpl(nullptr, 10000, 64));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 64, 0u);
  EXPECT_EQ(alignedBlockSize(p), 10000u);
  for (int i = 0; i < 10000; ++i)
    p[i] = uint8_t(i * 7);

  // 4 * (3000 + 79) exceeds 10079: kept, and the stored size stays 10000.
  EXPECT_EQ(alignedReallocImpl(p, 3000, 64), p);
  EXPECT_EQ(alignedBlockSize(p), 10000u);

  // 4 * (2000 + 79) does not exceed 10079: a new block with the first 2000 bytes.
  uint8_t* q = static_cast<uint8_t*>(alignedReallocImpl(p, 2000, 64));
  ASSERT_NE(q, p);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(q) % 64, 0u);
  for (int i = 0; i < 2000; ++i)
    ASSERT_EQ(q[i], uint8_t(i * 7));

  // Growing copies what the old block held.
  uint8_t* r = static_cast<uint8_t*>(alignedReallocImpl(q, 12000, 64));
  ASSERT_NE(r, q);
  EXPECT_EQ(alignedBlockSize(r), 12000u);
  for (int i = 0; i < 2000; ++i)
    ASSERT_EQ(r[i], uint8_t(i * 7));
  alignedFree(r, 64);
}

TEST(AlignedRealloc, SmallBlockIsNeverReplacedWhenShrinking) {
  void* p = alignedReallocImpl(nullptr, 100, 64);
  // For the smallest request, 4 * (1 + 79) = 320 still exceeds 100 + 79 = 179, so every shrink
  // keeps the block.
  for (size_t size = 99; size >= 1; --size)
    ASSERT_EQ(alignedReallocImpl(p, size, 64), p) << size;
  alignedFree(p, 64);
}

TEST(AlignedRealloc, ZeroSizeAndAlignmentOne) {
  // A zero-size request with no block returns null rather than allocating.
  EXPECT_EQ(alignedReallocImpl(nullptr, 0, 32), nullptr);
  void* p = alignedReallocImpl(nullptr, 16, 1);
  ASSERT_NE(p, nullptr);
  p = alignedReallocImpl(p, 4096, 1);
  ASSERT_NE(p, nullptr);
  alignedFree(p, 1);
}

struct Base {
  virtual ~Base() = default;
  int a = 1;
};
struct Second {
  virtual ~Second() = default;
  int b = 2;
};
struct Derived : Base, Second {
  explicit Derived(int* out) : out_(out) {}
  ~Derived() override { *out_ += 1; }
  int* out_;
};

TEST(MallocNew, DestroyFreeRunsDynamicDestructorThroughAnyBase) {
  int destroyed = 0;
  // The Second subobject of a Derived need not start at the object's address, which this test
  // relies on.
  Second* viaSecondBase = mallocNew<Derived>(&destroyed);
  destroyFree(viaSecondBase); // frees the whole object, not the Second subobject
  EXPECT_EQ(destroyed, 1);
  // Passing null must not crash.
  destroyFree<Base>(nullptr);
}

} // namespace
} // namespace quadrel
