/*
 * Checks `timSort` against `std::stable_sort` on `Item`s that carry their original position. Equal
 * keys must therefore keep their order element for element. The caller-owned `scratch` vector is
 * passed to every sort. The tests also check the minimum run length, that monotonic input is taken
 * as one run without merging, and that kept scratch stops heap allocation on later sorts.
 */
#include "quadrel/core/sort.h"

#include "support/heap_counter.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <random>
#include <vector>

namespace quadrel {
namespace {

struct Item {
  int key;
  int origin; // position before sorting, to see stability
  bool operator==(const Item& o) const { return key == o.key && origin == o.origin; }
};

// `(a > b) - (a < b)` gives -1, 0 or 1 without the overflow that `a.key - b.key` could hit.
int compareKeys(const Item& a, const Item& b) { return (a.key > b.key) - (a.key < b.key); }

std::vector<Item> withOrigins(const std::vector<int>& keys) {
  std::vector<Item> items;
  for (size_t i = 0; i < keys.size(); ++i)
    items.push_back({keys[i], int(i)});
  return items;
}

// Sorts with timSort and std::stable_sort; both must agree element for element.
void expectSameAsStableSort(const std::vector<int>& keys, Vec<Item>& scratch, const char* what) {
  std::vector<Item> ours = withOrigins(keys), reference = ours;
  timSort(ours.data(), ours.size(), scratch, compareKeys);
  std::stable_sort(reference.begin(), reference.end(),
                   [](const Item& a, const Item& b) { return a.key < b.key; });
  // `operator==` also compares `origin`, so any reordering of equal keys fails here.
  ASSERT_TRUE(ours == reference) << what << ", n = " << keys.size();
}

TEST(TimSort, MinRunKeepsTheTopSixBitsAndRoundsUp) {
  // Take the top six bits and add one if any lower bit is set. For example, 1000 is 1111101000:
  // the top six bits give 62 and the remainder is non-zero, so the result is 63. For 100 (1100100)
  // the top six bits give 50 and the remainder is zero, so the result is 50. Values below 64 are
  // returned unchanged.
  const size_t cases[][2] = {{64, 32}, {65, 33}, {100, 50}, {1000, 63}, {63, 63}, {128, 32},
                             {129, 33}, {1u << 20, 32}, {(1u << 20) + 1, 33}};
  for (const auto& c : cases)
    EXPECT_EQ(timSortMinRun(c[0]), c[1]) << c[0];
}

TEST(TimSort, MatchesStableSortOnRandomFewKeyAndRunStructuredInputs) {
  std::mt19937 rng(1234);
  Vec<Item> scratch;
  // These sizes cover empty and tiny inputs, the 64 boundary of the minimum run, and large sizes.
  std::vector<size_t> sizes = {0, 1, 2, 3, 31, 63, 64, 65, 100, 127, 1000, 4097, 65536, 250001};
  for (int i = 0; i < 30; ++i)
    sizes.push_back(rng() % 20000);

  for (size_t n : sizes) {
    std::vector<int> keys(n);
    for (auto& k : keys)
      k = int(rng());
    expectSameAsStableSort(keys, scratch, "random");

    for (int distinct : {1, 2, 3, 17}) {
      for (auto& k : keys)
        k = int(rng() % unsigned(distinct));
      expectSameAsStableSort(keys, scratch, "few distinct keys");
    }

    // Planted runs of random lengths: ascending, strictly descending, and
    // descending with ties (which must not be reversed as a whole).
    size_t pos = 0;
    while (pos < n) {
      // About one run in four may reach 5000 elements; the others are at most 90. Each run is
      // capped by the elements left.
      const size_t len = std::min<size_t>(n - pos, 1 + rng() % (rng() % 4 == 0 ? 5000 : 90));
      const int base = int(rng() % 1000);
      const int kind = int(rng() % 3);
      for (size_t i = 0; i < len; ++i) {
        const int step = int(i);
        // Kind 2 descends in groups of three equal keys, for example base 10 gives 10, 10, 10, 9,
        // 9, 9.
        keys[pos + i] = kind == 0 ? base + step : kind == 1 ? base - step : base - step / 3;
      }
      pos += len;
    }
    expectSameAsStableSort(keys, scratch, "planted runs");

    // Sawtooth: many equal-length ascending runs, the classic merge workload.
    for (size_t i = 0; i < n; ++i)
      keys[i] = int(i % 97);
    expectSameAsStableSort(keys, scratch, "sawtooth");
  }
}

TEST(TimSort, AlternatingKeysKeepEqualElementsInOrder) {
  std::vector<int> keys;
  for (int i = 0; i < 100; ++i)
    keys.push_back(i % 2 ? 1 : (i % 4 == 0 ? 3 : 2)); // 3, 1, 2, 1, ...
  Vec<Item> scratch;
  expectSameAsStableSort(keys, scratch, "3, 1, 2, 1, ...");
}

TEST(TimSort, MonotonicInputIsOneRunFoundInLinearComparisons) {
  for (bool descending : {false, true}) {
    std::vector<int> keys(1000);
    for (int i = 0; i < 1000; ++i)
      keys[size_t(i)] = descending ? 1000 - i : i;
    int comparisons = 0;
    Vec<int> scratch;
    timSort(keys.data(), keys.size(), scratch, [&](int a, int b) {
      ++comparisons;
      return (a > b) - (a < b);
    });
    // Finding one run of 1000 elements takes 999 comparisons. The descending input is strictly
    // decreasing, so it can be reversed without breaking stability.
    EXPECT_EQ(comparisons, 999) << "descending " << descending;
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    // Scratch capacity stays zero because no merge ever ran.
    EXPECT_EQ(scratch.capacity(), 0u); // nothing was merged
  }
}

TEST(TimSort, ScratchKeptByTheCallerStopsAllocatingOnRepeatedSorts) {
  ZORVANE_REQUIRE_HEAP_COUNTER();
  std::mt19937 rng(7);
  std::vector<int> keys(5000);
  Vec<int> scratch;
  auto cmp = [](int a, int b) { return (a > b) - (a < b); };
  for (auto& k : keys)
    k = int(rng());
  // This first sort grows `scratch`. Later sorts of the same size must reuse it without any heap
  // call.
  timSort(keys.data(), keys.size(), scratch, cmp);
  for (int round = 0; round < 5; ++round) {
    std::vector<int> again(5000);
    for (auto& k : again)
      k = int(rng());
    zorvane::test::HeapCallCounter counter;
    timSort(again.data(), again.size(), scratch, cmp);
    EXPECT_EQ(counter.heapCalls(), 0);
  }
}

} // namespace
} // namespace quadrel
