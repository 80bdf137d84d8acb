#include "quadrel/core/merged_allocation.h"

#include <cstdint>
#include <gtest/gtest.h>

namespace quadrel {
namespace {

struct TwoBuffers {
  float* floats = nullptr;
  double* doubles = nullptr;
  size_t numFloats = 3, numDoubles = 5;
  void layout(MergedAllocation& m) {
    m.carve(floats, numFloats, 1);
    m.carve(doubles, numDoubles, 16);
  }
};

TEST(MergedAllocation, SizePassRoundsEachBufferAndAssignPassPlacesThemInTheBlock) {
  MergedAllocation m;
  TwoBuffers b;
  m.allocate([&](MergedAllocation& a) { b.layout(a); });
  EXPECT_EQ(m.totalBytes(), 56u); // 12 + 4 of rounding + 40
  const auto base = reinterpret_cast<uintptr_t>(m.base());
  EXPECT_EQ(base % MergedAllocation::kBlockAlignment, 0u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(b.floats), base);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(b.doubles), base + 16);
  for (int i = 0; i < 5; ++i)
    b.doubles[i] = i; // in bounds under ASan

  // Same layout again: the block is kept.
  void* before = m.base();
  m.allocate([&](MergedAllocation& a) { b.layout(a); });
  EXPECT_EQ(m.base(), before);

  // A much bigger layout moves; an empty one releases the block.
  b.numDoubles = 1000;
  m.allocate([&](MergedAllocation& a) { b.layout(a); });
  EXPECT_EQ(m.totalBytes(), 16u + 8000u);
  b.doubles[999] = 1.0;
  b.numFloats = b.numDoubles = 0;
  m.allocate([&](MergedAllocation& a) { b.layout(a); });
  EXPECT_EQ(m.base(), nullptr);
}

TEST(MergedAllocation, RefusesCarvesThatWouldNotFitTheBlock) {
  MergedAllocation m;
  float* f = nullptr;
  double* d = nullptr;
  // More than the block alignment would shift offsets between the passes.
  m.allocate([&](MergedAllocation& a) { a.carve(f, 4, 64); });
  EXPECT_EQ(f, nullptr);

  // An assign pass carving more than its size pass asked for.
  bool second = false;
  m.allocate([&](MergedAllocation& a) {
    a.carve(f, 4, 16);
    if (second)
      a.carve(d, 4, 16);
    second = true;
  });
  EXPECT_NE(f, nullptr);
  EXPECT_EQ(d, nullptr);
}

} // namespace
} // namespace quadrel
