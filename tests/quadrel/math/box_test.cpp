/*
 * Checks box2i as a half-open integer box, whose minimum corner is inside and whose maximum corner
 * is outside. The tests cover its size, emptiness, containment, translation and the
 * origin-plus-size rectangle form, then fixed intersection cases. A seeded random sweep compares
 * intersection and expand against point-by-point membership on a grid.
 */
#include "quadrel/math/box.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <random>

namespace quadrel {
namespace {

TEST(Box, HalfOpenExtentAndContainment) {
  // Width is 10 - 2 = 8 and height is 7 - 3 = 4; a box whose minimum equals its maximum on either
  // axis is empty.
  const box2i b(2, 3, 10, 7);
  EXPECT_EQ(b.width(), 8);
  EXPECT_EQ(b.height(), 4);
  EXPECT_EQ(b.size(), vec2i(8, 4));
  EXPECT_FALSE(b.empty());
  EXPECT_TRUE(box2i(2, 3, 2, 9).empty());
  EXPECT_TRUE(box2i().empty());

  EXPECT_TRUE(b.contains(vec2i(2, 3)));   // minimum inclusive
  EXPECT_FALSE(b.contains(vec2i(10, 3))); // maximum exclusive
  EXPECT_FALSE(b.contains(vec2i(9, 7)));
  EXPECT_TRUE(b.contains(vec2i(9, 6)));

  EXPECT_TRUE(b.contains(b));
  EXPECT_TRUE(b.contains(box2i(3, 4, 10, 7)));
  EXPECT_FALSE(b.contains(box2i(3, 4, 11, 7)));
  EXPECT_EQ(b.translate(vec2i(-2, 5)), box2i(0, 8, 8, 12));
  // rectangle takes an origin and a size, so (1, 2) plus (3, 4) gives the maximum (4, 6).
  EXPECT_EQ(box2i::rectangle(1, 2, 3, 4), box2i(1, 2, 4, 6));
}

TEST(Box, IntersectionReturnsEmptyOperandsAndRaisesDisjointMaxima) {
  struct Case {
    box2i a, b, expected;
  };
  // Disjoint boxes give the larger minima (30, 40) with the maxima raised to match, so width and
  // height are 0, never negative; an empty operand comes back as itself.
  const Case cases[] = {
      {{0, 0, 10, 10}, {5, 5, 20, 20}, {5, 5, 10, 10}},       // overlap
      {{0, 0, 10, 10}, {2, 3, 4, 5}, {2, 3, 4, 5}},           // inside
      {{0, 0, 10, 10}, {10, 0, 20, 10}, {10, 0, 10, 10}},     // touching edge: empty
      {{0, 0, 10, 10}, {30, 40, 50, 60}, {30, 40, 30, 40}},   // disjoint: max raised to min
      {{5, 5, 5, 9}, {0, 0, 10, 10}, {5, 5, 5, 9}},           // first empty: itself
      {{0, 0, 10, 10}, {7, 7, 20, 7}, {7, 7, 20, 7}},         // second empty: the second
  };
  for (const Case& c : cases) {
    const box2i r = c.a.intersection(c.b);
    EXPECT_EQ(r, c.expected) << c.a.min.x << "," << c.a.min.y << " / " << c.b.min.x << ","
                             << c.b.min.y;
    EXPECT_GE(r.width(), 0);
    EXPECT_GE(r.height(), 0);
  }
}

// Against a pixel-set model: a point is in the intersection exactly when it
// is in both boxes, and in the union's bounding box when in either box.
TEST(Box, IntersectionAndExpandMatchPixelSets) {
  std::mt19937 rng(3);
  auto randomBox = [&] {
    const int x = int(rng() % 20) - 5, y = int(rng() % 20) - 5;
    // Sizes 0 to 11 make some boxes empty; origins from -5 to 14 keep every maximum at 25 or
    // below, inside the scanned -8 to 31 grid.
    return box2i::rectangle(x, y, int(rng() % 12), int(rng() % 12));
  };
  for (int round = 0; round < 3000; ++round) {
    const box2i a = randomBox(), b = randomBox();
    const box2i i = a.intersection(b), u = a.expand(b);
    for (int y = -8; y < 32; ++y)
      for (int x = -8; x < 32; ++x) {
        const vec2i p(x, y);
        ASSERT_EQ(i.contains(p), a.contains(p) && b.contains(p));
        if (a.contains(p) || b.contains(p)) {
          ASSERT_TRUE(u.contains(p));
        }
      }
    EXPECT_EQ(a.intersects(b), !i.empty());
    // The bounding claims are checked only when both boxes are non-empty.
    if (!a.empty() && !b.empty()) {
      EXPECT_TRUE(u.contains(a) && u.contains(b));
      EXPECT_EQ(u.width(), std::max(a.max.x, b.max.x) - std::min(a.min.x, b.min.x));
    }
  }
  EXPECT_EQ(box2i(1, 1, 4, 4).grow(2), box2i(-1, -1, 6, 6));
  // Growing a 3-wide box by -2 gives minimum 3 and maximum 2, which is empty.
  EXPECT_TRUE(box2i(1, 1, 4, 4).grow(-2).empty());
}

} // namespace
} // namespace quadrel
