// Dirty rectangle lists against a pixel-set model: whatever is added, the
// list covers exactly the union, with no two entries overlapping.
#include "quadrel/gui/boxlist.h"
#include "quadrel/core/thread.h"

#include <gtest/gtest.h>
#include <random>
#include <vector>

namespace quadrel {
namespace {

// Every box from randomBox, and every box in the fixed cases, lies inside this square, so Coverage
// can index y * kField + x without a bounds check.
constexpr int kField = 48;

// Counts how many boxes cover each pixel of the field.
struct Coverage {
  std::vector<int> count = std::vector<int>(kField * kField, 0);
  void add(const box2i& b) {
    for (int y = b.min.y; y < b.max.y; ++y)
      for (int x = b.min.x; x < b.max.x; ++x)
        count[y * kField + x] += 1;
  }
};

// Every pixel of the union is covered exactly once, nothing else is.
void expectExactCover(const std::vector<box2i>& added, const Vec<box2i>& list) {
  // The expected coverage skips empty and zero-area boxes, so boxes that cover nothing are free to
  // vanish from the list.
  Coverage want, got;
  for (const box2i& b : added)
    if (!b.empty() && b.area() > 0)
      want.add(b);
  for (const box2i& b : list) {
    EXPECT_FALSE(b.empty());
    got.add(b);
  }
  // Each pixel must be covered at most once (no overlap), and covered exactly when the union
  // covers it. The message gives x = i % kField and y = i / kField.
  for (int i = 0; i < kField * kField; ++i) {
    ASSERT_LE(got.count[i], 1) << "overlap at " << i % kField << "," << i / kField;
    ASSERT_EQ(got.count[i] > 0, want.count[i] > 0) << "at " << i % kField << "," << i / kField;
  }
}

// x and y lie in 0..46, and w < kField - x, so max.x = x + w ≤ 47. For example, x = 46 allows w =
// 0 or 1, and zero makes an empty box.
box2i randomBox(std::mt19937& rng) {
  const int x = int(rng() % (kField - 1)), y = int(rng() % (kField - 1));
  const int w = int(rng() % (kField - x)), h = int(rng() % (kField - y)); // may be empty
  return box2i::rectangle(x, y, w, h);
}

TEST(DirtyRectList, CoversTheUnionWithoutOverlapForRandomSequences) {
  std::mt19937 rng(7);
  for (int round = 0; round < 300; ++round) {
    DirtyRectList list;
    std::vector<box2i> added;
    const int n = 1 + int(rng() % 12);
    for (int i = 0; i < n; ++i) {
      added.push_back(randomBox(rng));
      list.addRect(added.back());
    }
    Vec<box2i> out;
    // Pulling a second time must return nothing, which shows that the first pull cleared the list.
    list.pullAllRectangles(out);
    expectExactCover(added, out);
    Vec<box2i> again;
    list.pullAllRectangles(again);
    EXPECT_TRUE(again.empty()) << "pulling empties the list";
  }
}

TEST(DirtyRectList, KeepsTheNewRectangleWholeAndTrimsOlderOnes) {
  struct Case {
    const char* what;
    std::vector<box2i> add;
    std::vector<box2i> expected; // as a set
  };
  // The boxes are given as min and max corners. In "crossing the middle", the newer vertical bar
  // stays whole and the older horizontal bar is cut into its left and right ends.
  const Case cases[] = {
      {"same twice", {{2, 2, 10, 10}, {2, 2, 10, 10}}, {{2, 2, 10, 10}}},
      {"inside an entry", {{0, 0, 20, 20}, {5, 5, 8, 8}}, {{0, 0, 20, 20}}},
      {"covering several", {{1, 1, 3, 3}, {10, 10, 12, 12}, {0, 0, 20, 20}}, {{0, 0, 20, 20}}},
      {"through the middle",
       {{0, 0, 30, 30}, {10, 10, 20, 20}},
       {{0, 0, 30, 30}}},
      {"crossing the middle",
       {{0, 10, 30, 20}, {10, 0, 20, 30}},
       {{10, 0, 20, 30}, {0, 10, 10, 20}, {20, 10, 30, 20}}},
      {"empty ignored", {{5, 5, 5, 9}, {3, 3, 3, 3}}, {}},
  };
  for (const Case& c : cases) {
    DirtyRectList list;
    for (const box2i& b : c.add)
      list.addRect(b);
    Vec<box2i> out;
    list.pullAllRectangles(out);
    // The expected entries are distinct, so a matching count plus every expected entry being found
    // makes output and expectation equal as sets, in any order.
    ASSERT_EQ(out.length(), c.expected.size()) << c.what;
    for (const box2i& e : c.expected) {
      bool found = false;
      for (const box2i& b : out)
        found |= b == e;
      EXPECT_TRUE(found) << c.what;
    }
  }
}

TEST(DirtyRectList, ThreadsAddingAtOnceLoseNothing) {
  DirtyRectList list;
  struct Job {
    DirtyRectList* list;
    int row;
  };
  // The jobs and threads live until the joins below, so each thread's pointer to its Job stays
  // valid.
  Job jobs[4];
  Thread threads[4];
  for (int t = 0; t < 4; ++t) {
    jobs[t] = {&list, t};
    threads[t].start(
        [](void* p) {
          auto* j = static_cast<Job*>(p);
          for (int i = 0; i < 2000; ++i)
            j->list->addRect(box2i::rectangle((i * 3) % 40, j->row * 10, 5, 5));
        },
        &jobs[t]);
  }
  for (Thread& t : threads)
    t.join();
  Vec<box2i> out;
  list.pullAllRectangles(out);
  std::vector<box2i> added;
  for (int t = 0; t < 4; ++t)
    for (int x = 0; x < 40; ++x)
      added.push_back(box2i::rectangle(x, t * 10, 5, 5)); // superset of the x's used
  Coverage got;
  for (const box2i& b : out)
    got.add(b);
  // Boxes start at x ≤ 39 and are 5 wide, so each band is fully covered for x in 0..43. The bands
  // are 10 rows apart and 5 tall, so they never touch.
  for (int t = 0; t < 4; ++t)
    for (int y = t * 10; y < t * 10 + 5; ++y)
      for (int x = 0; x < 44; ++x)
        EXPECT_EQ(got.count[y * kField + x], 1) << x << "," << y;
}

TEST(RemoveOverlappingAreas, CoversTheUnionWithoutOverlap) {
  std::mt19937 rng(11);
  for (int round = 0; round < 300; ++round) {
    Vec<box2i> boxes;
    std::vector<box2i> added;
    const int n = int(rng() % 10);
    for (int i = 0; i < n; ++i) {
      added.push_back(randomBox(rng));
      boxes.append(added.back());
    }
    // box2i(9, 9, 4, 4) has max below min. Because it is not in added, expectExactCover fails if
    // any of it shows up.
    boxes.append(box2i(9, 9, 4, 4)); // negative area: dropped
    Vec<box2i> filtered;
    // The function appends, so this entry must still be at index 0 afterwards, and only the
    // entries after it are checked.
    filtered.append(box2i(0, 0, 0, 0)); // kept: the output is appended to
    removeOverlappingAreas(boxes, filtered);
    EXPECT_EQ(filtered[0], box2i(0, 0, 0, 0));
    Vec<box2i> rest;
    for (size_t i = 1; i < filtered.length(); ++i)
      rest.append(filtered[i]);
    expectExactCover(added, rest);
  }
}

TEST(RemoveOverlappingAreas, SmallCases) {
  struct Case {
    std::vector<box2i> in, out;
  };
  // Here the order is compared too. A contained box is dropped whichever comes first, and a
  // zero-width or inverted box yields nothing.
  const Case cases[] = {
      {{{0, 0, 8, 8}, {0, 0, 8, 8}}, {{0, 0, 8, 8}}},
      {{{0, 0, 8, 8}, {2, 2, 4, 4}}, {{0, 0, 8, 8}}},
      {{{2, 2, 4, 4}, {0, 0, 8, 8}}, {{0, 0, 8, 8}}},
      {{{0, 0, 0, 8}, {5, 5, 2, 9}}, {}},
  };
  for (const Case& c : cases) {
    Vec<box2i> boxes, filtered;
    for (const box2i& b : c.in)
      boxes.append(b);
    removeOverlappingAreas(boxes, filtered);
    ASSERT_EQ(filtered.length(), c.out.size());
    for (size_t i = 0; i < c.out.size(); ++i)
      EXPECT_EQ(filtered[i], c.out[i]);
  }
}

TEST(TileAreas, CutsRowByRowWithShortLastTiles) {
  struct Case {
    box2i area;
    std::vector<box2i> tiles;
  };
  // Tiles start at the area's min corner, not at multiples of 64: 10..74 is one full tile wide.
  // Rows are emitted top to bottom. A 65-wide area gives a 64-pixel tile and a 1-pixel tile, and
  // empty or inverted areas give none.
  const Case cases[] = {
      {{0, 0, 130, 64}, {{0, 0, 64, 64}, {64, 0, 128, 64}, {128, 0, 130, 64}}},
      {{10, 20, 74, 150},
       {{10, 20, 74, 84}, {10, 84, 74, 148}, {10, 148, 74, 150}}},
      {{5, 5, 70, 70}, {{5, 5, 69, 69}, {69, 5, 70, 69}, {5, 69, 69, 70}, {69, 69, 70, 70}}},
      {{0, 0, 0, 10}, {}},
      {{4, 4, 2, 8}, {}},
  };
  for (const Case& c : cases) {
    Vec<box2i> tiles;
    // A placeholder at index 0 checks that tileAreas appends after existing entries.
    tiles.append(box2i(1, 1, 2, 2));
    tileAreas(&c.area, 1, 64, 64, tiles);
    ASSERT_EQ(tiles.length(), c.tiles.size() + 1);
    for (size_t i = 0; i < c.tiles.size(); ++i)
      EXPECT_EQ(tiles[i + 1], c.tiles[i]);
  }
}

} // namespace
} // namespace quadrel
