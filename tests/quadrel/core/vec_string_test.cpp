/*
 * Checks Vec's growth policy and heap use, its aligned storage, moves, appends of its own elements
 * and element lifetimes, then String's appending and formatting. Heap-counting tests wrap single
 * calls in a HeapCallCounter, so a count above zero pins an allocation to that call.
 */
#include "quadrel/core/string.h"
#include "quadrel/core/vec.h"

#include "support/heap_counter.h"

#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>

namespace quadrel {
namespace {

// Growth doubles the length needed: the first append needs 1 and gets capacity 2, and the third
// needs 3 and gets 6. The second, fourth and fifth fit, so they must not allocate.
TEST(Vec, GrowsToTwiceTheNeededLengthOnlyWhenFull) {
  ZORVANE_REQUIRE_HEAP_COUNTER();
  Vec<int> v;
  const size_t expectedCapacity[] = {2, 2, 6, 6, 6};
  const bool expectAllocation[] = {true, false, true, false, false};
  for (int i = 0; i < 5; ++i) {
    zorvane::test::HeapCallCounter counter;
    v.append(i);
    EXPECT_EQ(counter.heapCalls() > 0, expectAllocation[i]) << "push " << i + 1;
    EXPECT_EQ(v.capacity(), expectedCapacity[i]) << "push " << i + 1;
  }
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(v[size_t(i)], i);

  // Cleared storage is reused without touching the heap.
  zorvane::test::HeapCallCounter counter;
  // Clearing keeps capacity 6, so six appends and a shrinking resize all fit in the existing
  // block.
  v.clear();
  for (int i = 0; i < 6; ++i)
    v.append(i);
  v.resize(3);
  EXPECT_EQ(counter.heapCalls(), 0);
  EXPECT_EQ(v.capacity(), 6u);
}

TEST(Vec, ResizeGrowsToTwiceTheLengthAndReserveToExactly) {
  Vec<uint8_t> v;
  // Resizing follows the same doubling rule (10 gives 20), while reserve gives exactly the amount
  // asked for.
  v.resize(10);
  EXPECT_EQ(v.length(), 10u);
  EXPECT_EQ(v.capacity(), 20u);
  v.resize(20);
  EXPECT_EQ(v.capacity(), 20u);
  v.reserve(33);
  EXPECT_EQ(v.capacity(), 33u);
  EXPECT_EQ(v.length(), 20u);
}

TEST(Vec, AlignedStorageStaysAlignedAndKeepsElements) {
  // Three initial elements at 64-byte alignment; the alignment must still hold after each of the
  // 200 growths.
  Vec<float> v(3, 64);
  for (int round = 0; round < 200; ++round) {
    ASSERT_EQ(reinterpret_cast<uintptr_t>(v.data()) % 64, 0u);
    v.append(float(round));
  }
  EXPECT_EQ(v[3], 0.0f);
  EXPECT_EQ(v[202], 199.0f);

  // Realigning moves the storage but keeps the 203 elements.
  v.setAlignment(256);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(v.data()) % 256, 0u);
  EXPECT_EQ(v[202], 199.0f);

  // Moving hands the storage over; the source is left empty and reusable.
  Vec<float> w(std::move(v));
  EXPECT_EQ(w.length(), 203u);
  EXPECT_EQ(v.length(), 0u);
  v.append(1.0f);
  EXPECT_EQ(v.length(), 1u);
}

TEST(Vec, AppendingOwnElementWhileGrowingCopiesBeforeTheStorageMoves) {
  Vec<int64_t> v;
  v.append(41);
  v.append(42); // full at capacity 2
  // The argument refers into the full block that this append replaces, so its value must be read
  // before the old storage is released. Every later append repeats this case, and each value
  // traces back to 41.
  v.append(v[0]);
  v.append(v[2]);
  v.append(v[3]);
  v.append(v[4]);
  v.append(v[5]); // capacity 6 full: grows again
  for (size_t i = 2; i < v.length(); ++i)
    EXPECT_EQ(v[i], 41) << i;
}

TEST(Vec, OwningElementsAreConstructedAndDestroyed) {
  // Leaks or double frees here show up under ASan.
  Vec<Vec<int>> outer;
  for (int i = 0; i < 10; ++i) {
    Vec<int> inner;
    for (int k = 0; k <= i; ++k)
      inner.append(k);
    outer.append(std::move(inner));
  }
  EXPECT_EQ(outer[9].length(), 10u);
  // Growing to 12 default-constructs two elements. removeSwap(0) then moves the one-element vector
  // at index 11 to index 0.
  outer.resize(12); // two default-constructed
  EXPECT_TRUE(outer[11].empty());
  outer[11].append(5);
  outer.removeSwap(0); // last moves to the front
  EXPECT_EQ(outer.length(), 11u);
  EXPECT_EQ(outer[0].length(), 1u);
  outer.resize(4);
  outer.clear();
  outer.append(Vec<int>(3));
}

TEST(String, AppendsTextCharactersAndFormattedOutput) {
  String s;
  s.append("prefix ");
  s.append('x');
  s.appendf(" %d %s", 42, "end");
  EXPECT_EQ(s, "prefix x 42 end");
  EXPECT_EQ(s.length(), 15u);

  // cStr terminates without counting the terminator.
  EXPECT_STREQ(s.cStr(), "prefix x 42 end");
  EXPECT_EQ(s.length(), 15u);

  // Formatted output longer than any fixed buffer.
  String big;
  // Zero-padding 7 to 600 characters and adding '|' gives 601 characters, with '7' at index 599.
  big.appendf("%0600d|", 7);
  EXPECT_EQ(big.length(), 601u);
  EXPECT_EQ(big[599], '7');
  EXPECT_EQ(big[600], '|');

  const size_t capacityBefore = big.length();
  big.clear();
  EXPECT_TRUE(big.empty());
  big.append(std::string_view("abc"));
  EXPECT_EQ(big, "abc");
  EXPECT_GE(capacityBefore, 3u);
}

} // namespace
} // namespace quadrel
