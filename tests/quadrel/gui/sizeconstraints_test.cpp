/*
 * Tests SizeConstraints, whose getNearestValidSize and getMaxSmallerValidSize overwrite the width
 * and height passed by pointer. The record kinds covered are the editor's discrete record (576 x
 * 414 at eleven factors), rectangular bounds, a scale range, and separate X and Y factor lists. It
 * also tests records with a count past the slots, a zero default size or default fields, and
 * checks that NullProfiler chains calls and records nothing.
 */
#include "quadrel/gui/sizeconstraints.h"
#include "quadrel/gui/profiler.h"

#include <cmath>
#include <gtest/gtest.h>

namespace quadrel {
namespace {

// The editor's own record: 576 by 414 at eleven scale factors.
const float kRatios[] = {0.75f, 0.875f, 1.0f, 1.125f, 1.25f, 1.375f,
                         1.5f,  1.625f, 1.75f, 1.825f, 2.0f};
// Each call builds a new record, so a test can change its copy without touching the others.
SizeConstraints editor() { return SizeConstraints::discrete(576, 414, kRatios, 11); }

struct SizeCase {
  int w, h, expectW, expectH;
};

TEST(SizeConstraints, EditorNearestAndLargestFittingSizes) {
  // Valid sizes are 576 and 414 times a factor, rounded: 1.75 gives 1008 x 725, the nearest to
  // 1000 x 700. Zero, negative or tiny requests give the smallest size (0.75: 432 x 311), and huge
  // ones give the largest (2.0: 1152 x 828).
  const SizeCase nearest[] = {
      {576, 414, 576, 414},  {1000, 700, 1008, 725}, {1, 1, 432, 311},
      {5000, 5000, 1152, 828}, {0, 0, 432, 311},     {1051, 756, 1051, 756}, // 1.825
      {-100, -100, 432, 311}, {100000, 100000, 1152, 828},
  };
  for (const SizeCase& c : nearest) {
    int w = c.w, h = c.h;
    editor().getNearestValidSize(&w, &h);
    EXPECT_EQ(w, c.expectW) << c.w << "x" << c.h;
    EXPECT_EQ(h, c.expectH) << c.w << "x" << c.h;
  }
  // 1000 x 700 takes 1.625 (936 x 673) because 1.75 needs height 725. One pixel short of 576 drops
  // to 0.875 (504 x 362). A request below the smallest still gets 432 x 311.
  const SizeCase fitting[] = {
      {1000, 700, 936, 673}, {400, 300, 432, 311},   {576, 414, 576, 414},
      {575, 414, 504, 362},  {1152, 828, 1152, 828}, {99999, 99999, 1152, 828},
      {2147483647, 2147483647, 1152, 828}, {-2147483647, 10, 432, 311},
  };
  for (const SizeCase& c : fitting) {
    int w = c.w, h = c.h;
    editor().getMaxSmallerValidSize(&w, &h);
    EXPECT_EQ(w, c.expectW) << c.w << "x" << c.h;
    EXPECT_EQ(h, c.expectH) << c.w << "x" << c.h;
  }
}

// Every size the editor can take fits its own answer: the result is one of
// the eleven sizes, and no larger one fits the request.
TEST(SizeConstraints, LargestFittingIsValidAndMaximal) {
  for (int w = 300; w <= 1300; w += 7)
    for (int h = 200; h <= 950; h += 11) {
      int rw = w, rh = h;
      editor().getMaxSmallerValidSize(&rw, &rh);
      int nw = rw, nh = rh;
      editor().getNearestValidSize(&nw, &nh);
      // A valid result must map to itself under getNearestValidSize.
      ASSERT_EQ(nw, rw);
      ASSERT_EQ(nh, rh);
      for (float f : kRatios) {
        const int cw = int(576 * f + 0.5f), ch = int(414 * f + 0.5f);
        if (cw <= w && ch <= h) {
          // No factor that fits the request may be larger than the answer.
          ASSERT_GE(rw, cw) << w << "x" << h << " fits " << f;
        }
      }
    }
}

TEST(SizeConstraints, OtherKinds) {
  SizeConstraints bounds;
  bounds.type = SizeConstraints::Type::rectangularBounds;
  bounds.minWidth = 100;
  bounds.minHeight = 50;
  bounds.maxWidth = 800;
  bounds.maxHeight = 600;
  int w = 20, h = 9000;
  bounds.getNearestValidSize(&w, &h);
  EXPECT_EQ(w, 100);
  EXPECT_EQ(h, 600);
  w = 900, h = 10;
  bounds.getMaxSmallerValidSize(&w, &h);
  EXPECT_EQ(w, 800);
  EXPECT_EQ(h, 50);

  SizeConstraints cont;
  cont.defaultWidth = 200;
  cont.defaultHeight = 100;
  cont.minScale = 0.5f;
  cont.maxScale = 2.0f;
  // The expected nearest, 350 x 175, is scale 1.75; the largest fitting, 300 x 150, is scale 1.5.
  w = 300, h = 200; // ratios 1.5 and 2
  cont.getNearestValidSize(&w, &h);
  EXPECT_EQ(w, 350);
  EXPECT_EQ(h, 175);
  w = 300, h = 200;
  cont.getMaxSmallerValidSize(&w, &h);
  EXPECT_EQ(w, 300);
  EXPECT_EQ(h, 150);
  w = 10, h = 10; // below the minimum scale: larger than asked
  cont.getMaxSmallerValidSize(&w, &h);
  EXPECT_EQ(w, 100);
  EXPECT_EQ(h, 50);

  SizeConstraints xy;
  xy.type = SizeConstraints::Type::discreteRatioXY;
  xy.defaultWidth = 100;
  xy.defaultHeight = 100;
  xy.numScaleX = 3;
  xy.scaleX[0] = 1.0f, xy.scaleX[1] = 2.0f, xy.scaleX[2] = 3.0f;
  xy.numScaleY = 2;
  xy.scaleY[0] = 1.0f, xy.scaleY[1] = 1.5f;
  // Widths are 100, 200 and 300 and heights 100 and 150, so the nearest to 260 x 140 is 300 x 150.
  // The largest fitting is 200 x 100.
  w = 260, h = 140;
  xy.getNearestValidSize(&w, &h);
  EXPECT_EQ(w, 300);
  EXPECT_EQ(h, 150);
  w = 260, h = 140;
  xy.getMaxSmallerValidSize(&w, &h);
  EXPECT_EQ(w, 200);
  EXPECT_EQ(h, 100);
  w = 50, h = 50; // nothing fits: the nearest
  xy.getMaxSmallerValidSize(&w, &h);
  EXPECT_EQ(w, 100);
  EXPECT_EQ(h, 100);
}

TEST(SizeConstraints, ResizabilityAndUnsafeRecords) {
  EXPECT_TRUE(editor().isResizable());
  const float one = 1.0f;
  EXPECT_FALSE(SizeConstraints::discrete(576, 414, &one, 1).isResizable());
  SizeConstraints defaults;
  EXPECT_TRUE(std::isnan(defaults.scaleX[11]));
  EXPECT_TRUE(std::isnan(defaults.minScale));
  // A count beyond the slots, or a zero default size, must not read past
  // the arrays or convert NaN to int.
  SizeConstraints broken = editor();
  // With a count of 1000, 700 x 500 still gets factor 1.125, the same as with eleven factors: 648.
  broken.numScaleX = 1000;
  int w = 700, h = 500;
  broken.getMaxSmallerValidSize(&w, &h);
  EXPECT_EQ(w, 648);
  // With a zero default width, the width comes back as 0.
  broken.defaultWidth = 0;
  broken.getNearestValidSize(&w, &h);
  EXPECT_EQ(w, 0);
  SizeConstraints nothing;
  w = h = 5;
  nothing.getNearestValidSize(&w, &h);
  EXPECT_EQ(w, 0);
}

TEST(NullProfiler, ChainsAndRecordsNothing) {
  NullProfiler p;
  // Every chained call returns the same profiler.
  IProfiler& r = p.category("gui").begin("frame").instant("x").end();
  EXPECT_EQ(&r, &p);
  EXPECT_TRUE(p.toBytes().empty());
}

} // namespace
} // namespace quadrel
