// The coverage rasterizer: exact small cases, and per-pixel coverage of
// random, self-intersecting, overlapping and clipped paths against the exact
// areas that shapely computes for the same integer vertices.
#include "quadrel/canvas/rasterizer.h"

#include "coverage_recorder.h"
#include "support/heap_counter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

namespace quadrel {
namespace {

using canvas_test::CoverageRecorder;

// A vertex in the integer units that intLineTo and the current-point fields take; the same
// integers are written out for the shapely reference, so both sides see identical vertices.
struct Point {
  int32_t x, y; // 1/256 pixel
};
using Ring = std::vector<Point>;

// Truncates toward zero when converting: px(3.5) = 896 and px(-2) = -512. Only multiples of 1/256
// pixel are exact.
constexpr int32_t px(double pixels) { return int32_t(pixels * 256); }

// Each ring is a closed subpath.
void addRings(Rasterizer& r, const std::vector<Ring>& rings) {
  // Sets the subpath start and the current point directly rather than through a move call. Every
  // ring needs at least one point, because ring[0] is read unconditionally.
  for (const Ring& ring : rings) {
    r.subpathStartX = r.currentX = ring[0].x;
    r.subpathStartY = r.currentY = ring[0].y;
    for (size_t i = 1; i < ring.size(); ++i)
      r.intLineTo(ring[i].x, ring[i].y);
    // The closing edge back to the first vertex, so each ring becomes the same closed polygon that
    // is written to the shapely input.
    r.intLineTo(ring[0].x, ring[0].y);
  }
}

// The box sits at the origin and is exactly as large as the recorder, so recorder index y*w+x is
// box pixel (x, y).
CoverageRecorder rasterizeRings(const std::vector<Ring>& rings, int w, int h) {
  Rasterizer r;
  r.initialise(0, 0, w, h);
  addRings(r, rings);
  CoverageRecorder rec(w, h);
  r.rasterize(rec.blitter());
  return rec;
}

// Corners go (x0,y0), (x1,y0), (x1,y1), (x0,y1). With y pointing down this runs clockwise on
// screen, which the first case below shows gives -0x8000 per covered pixel.
Ring square(double x0, double y0, double x1, double y1) {
  return {{px(x0), px(y0)}, {px(x1), px(y0)}, {px(x1), px(y1)}, {px(x0), px(y1)}};
}

// Reversing the vertex order flips the direction and so the sign of every pixel's area.
Ring reversed(Ring r) { return Ring(r.rbegin(), r.rend()); }

// Windings add: two squares in the same direction give twice the area, and opposite directions
// cancel to exactly zero.
TEST(Rasterizer, SquaresGiveFullSignedAreaInsideAndNothingOutside) {
  const struct {
    const char* what;
    std::vector<Ring> rings;
    int32_t inside; // signed area of the pixels of x 2..7, y 2..7
  } cases[] = {
      {"clockwise on screen", {square(2, 2, 8, 8)}, -0x8000},
      {"anticlockwise on screen", {reversed(square(2, 2, 8, 8))}, 0x8000},
      {"two of the same direction", {square(2, 2, 8, 8), square(2, 2, 8, 8)}, -0x10000},
      {"two of opposite directions", {square(2, 2, 8, 8), reversed(square(2, 2, 8, 8))}, 0},
  };
  for (const auto& c : cases) {
    const CoverageRecorder rec = rasterizeRings(c.rings, 12, 12);
    EXPECT_EQ(rec.contractBreaks, 0) << c.what;
    for (int y = 0; y < 12; ++y)
      for (int x = 0; x < 12; ++x) {
        const bool in = x >= 2 && x < 8 && y >= 2 && y < 8;
        // Exact equality works because pixel-aligned squares have no partial pixels: each running
        // sum is a whole multiple of 0x8000.
        ASSERT_EQ(rec.area[size_t(y * 12 + x)], in ? c.inside : 0) << c.what << " at " << x << "," << y;
      }
  }
}

TEST(Rasterizer, PartsLeftOfTheBoxEnterAtItsLeftColumn) {
  // The square runs from x = -4 to 4. Its left half lies outside the box but still adds its area,
  // so columns 0 to 3 read full coverage, not half.
  const CoverageRecorder rec = rasterizeRings({square(-4, 2, 4, 6)}, 10, 8);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 10; ++x)
      EXPECT_EQ(rec.coverage(x, y), x < 4 && y >= 2 && y < 6 ? 1.0 : 0.0) << x << "," << y;
}

TEST(Rasterizer, SingleLines) {
  {
    // A vertical line at x = 3.5 from y = 1 to 3: column 3 gets half of
    // each row strip, the columns right of it all of it.
    Rasterizer r;
    r.initialise(0, 0, 8, 4);
    r.currentX = px(3.5);
    r.currentY = px(1);
    r.intLineTo(px(3.5), px(3));
    CoverageRecorder rec(8, 4);
    r.rasterize(rec.blitter());
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 8; ++x) {
        // A line running downward gives positive area here; rows 0 and 3 lie outside its span y =
        // 1 to 3.
        const int32_t want = y < 1 || y >= 3 ? 0 : x < 3 ? 0 : x == 3 ? 0x4000 : 0x8000;
        EXPECT_EQ(rec.area[size_t(y * 8 + x)], want) << x << "," << y;
      }
  }
  {
    // Horizontal lines, lines above or below the box, and no lines at all
    // paint nothing; the current point still moves.
    Rasterizer r;
    r.initialise(0, 0, 8, 8);
    // The current point starts where initialise leaves it. These lines run along y = 0, then
    // upward above the box, then cross it.
    r.intLineTo(px(7), px(0));
    r.intLineTo(px(7), px(-9));
    r.intLineTo(px(1), px(-2));
    r.intLineTo(px(3), px(20));
    // The current point ends at the last endpoint even though that line leaves the box below.
    EXPECT_EQ(r.currentX, px(3));
    EXPECT_EQ(r.currentY, px(20));
    r.currentX = px(1);
    r.currentY = px(10);
    // From (1, 10) to (6, 12), wholly below the 8-row box.
    r.intLineTo(px(6), px(12));
    CoverageRecorder rec(8, 8);
    // Only the line from (1, -2) to (3, 20) crosses the box.
    r.rasterize(rec.blitter());
    // The one crossing line spans box rows 0 to 7, and the recorder counts one blitter call per
    // row it is handed.
    EXPECT_EQ(rec.calls, 8);
    Rasterizer empty;
    empty.initialise(0, 0, 8, 8);
    CoverageRecorder none(8, 8);
    empty.rasterize(none.blitter());
    // A rasterizer with no lines never calls the blitter at all.
    EXPECT_EQ(none.calls, 0);
  }
}

// ---------------------------------------------------------------------------
// Against shapely

struct Case {
  std::string what;
  std::vector<Ring> rings;
  // For non-simple cases only the winding comparison applies; the plain comparison below is
  // skipped.
  bool simple; // no overlaps or crossings: the winding area is the plain area
};

Ring starPolygon(std::mt19937& rng, double cx, double cy, double rMin, double rMax, int n) {
  std::uniform_real_distribution<double> unit(0, 1);
  // One vertex in each of n equal sectors around the centre: no gap
  // reaches half a turn, so the polygon is simple.
  Ring ring;
  for (int i = 0; i < n; ++i) {
    // The angle stays inside sector i, so angles rise with i. For example, with n = 5, vertex 2
    // falls between 144 and 216 degrees.
    const double a = (i + unit(rng)) * 2 * M_PI / n;
    const double r = rMin + (rMax - rMin) * unit(rng);
    ring.push_back({int32_t(std::lround((cx + r * std::cos(a)) * 256)), int32_t(std::lround((cy + r * std::sin(a)) * 256))});
  }
  // A coin flip reverses the ring, so both directions are tested.
  if (unit(rng) < 0.5)
    ring = reversed(ring);
  return ring;
}

// The shoelace sum of twice the signed area, in double so the products of 1/256-unit coordinates
// cannot overflow int32. For square(0,0,1,1) the terms are 0, 65536, 65536 and 0, so the sum is
// 131072 > 0: clockwise, matching the -0x8000 of the first square test.
bool clockwise(const Ring& r) {
  double twiceArea = 0;
  for (size_t k = 0; k < r.size(); ++k) {
    const Point p = r[k], q = r[(k + 1) % r.size()];
    twiceArea += double(p.x) * q.y - double(q.x) * p.y;
  }
  return twiceArea > 0; // y points down
}

// Vertices are independent uniform points in the rectangle, so edges usually cross; these cases
// are marked not simple.
Ring scatteredPolygon(std::mt19937& rng, double x0, double y0, double x1, double y1, int n) {
  std::uniform_real_distribution<double> ux(x0, x1), uy(y0, y1);
  Ring ring;
  for (int i = 0; i < n; ++i)
    ring.push_back({int32_t(std::lround(ux(rng) * 256)), int32_t(std::lround(uy(rng) * 256))});
  return ring;
}

// The fixed seed gives the same 25 cases, and so the same reference input, on every run. All
// generators share one rng, so reordering these loops changes every case after the change.
std::vector<Case> shapelyCases(int w, int h) {
  std::mt19937 rng(2024);
  std::vector<Case> cases;
  for (int i = 0; i < 6; ++i)
    cases.push_back({"random star polygon " + std::to_string(i), {starPolygon(rng, 20, 15, 3, 13, 5 + 2 * i)}, true});
  for (int i = 0; i < 5; ++i)
    cases.push_back({"self-intersecting polygon " + std::to_string(i), {scatteredPolygon(rng, 2, 2, 38, 28, 5 + i)}, false});
  for (int i = 0; i < 3; ++i) {
    const Ring a = starPolygon(rng, 15, 14, 5, 11, 9), b = starPolygon(rng, 24, 16, 5, 11, 9);
    // b is given a's direction. The first case then reverses it so the overlap has winding 0; the
    // second doubles it to 2, which coverage() clamps to 1.
    const Ring bLikeA = clockwise(a) == clockwise(b) ? b : reversed(b);
    cases.push_back({"opposite-direction overlap " + std::to_string(i), {a, reversed(bLikeA)}, false});
    cases.push_back({"same-direction overlap " + std::to_string(i), {a, bLikeA}, false});
  }
  for (int i = 0; i < 4; ++i)
    cases.push_back({"crossing every edge " + std::to_string(i), {starPolygon(rng, 20, 15, 22, 45, 7 + i)}, true});
  cases.push_back({"straddling the left edge", {starPolygon(rng, 1, 15, 4, 12, 9)}, true});
  // Vertices 256 units inside plus or minus 2^30, about 4.2 million pixels away, so every edge is
  // clipped over an enormous length.
  cases.push_back({"far beyond every edge",
                   {{{-(1 << 30) + 256, px(3)}, {(1 << 30) - 256, px(7)}, {px(31), (1 << 30) - 256}, {px(-5), px(29)}}},
                   true});
  // Lines that end exactly on the box's edges: clipped parts without height.
  cases.push_back({"ends on the left and right edges",
                   {{{px(-5), px(1)}, {px(0), px(7)}, {px(12), px(9)}, {px(w), px(3)}, {px(w + 6), px(20)}, {px(3), px(25)},
                     {px(0), px(12)}, {px(-2), px(22)}}},
                   false});
  // The first two squares have vertical sides exactly on x = 0 and x = w; the third lies wholly
  // left of the box, touching it only at x = 0.
  cases.push_back({"vertical lines on the box's edges",
                   {square(0, 3, 9, 11), square(w - 7, 13, w, 27), square(-3, 20, 0, 24)}, false});
  return cases;
}

TEST(Rasterizer, CoverageMatchesExactAreasFromShapely) {
  const int w = 40, h = 30;
  const std::vector<Case> cases = shapelyCases(w, h);
  // Each case is written as a line "case w h ringCount", then one line per ring of x y pairs in
  // 1/256 units. The reference is expected to print two lines of w*h values per case.
  const std::string input = canvas_test::scratchFile("rasterizer_cases.txt");
  {
    std::ofstream f(input);
    for (const Case& c : cases) {
      f << "case " << w << " " << h << " " << c.rings.size() << "\n";
      for (const Ring& ring : c.rings) {
        for (const Point& p : ring)
          f << p.x << " " << p.y << " ";
        f << "\n";
      }
    }
  }
  const auto lines = canvas_test::numberLines(canvas_test::runReference("coverage_reference.py", input));
  // runReference returns an empty string on failure, and numberLines then gives no lines, so this
  // stops before any index into lines goes out of range.
  ASSERT_EQ(lines.size(), 2 * cases.size()) << "the shapely reference did not run";
  double worstOfAll = 0;
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const CoverageRecorder rec = rasterizeRings(c.rings, w, h);
    EXPECT_EQ(rec.contractBreaks, 0) << c.what;
    // Even the far-away vertices must never produce a blitter call for a row outside the box.
    EXPECT_EQ(rec.outsideRows, 0) << c.what;
    const std::vector<double>& winding = lines[2 * i];
    const std::vector<double>& nonzero = lines[2 * i + 1];
    ASSERT_EQ(winding.size(), size_t(w * h));
    double worst = 0, worstPlain = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        worst = std::max(worst, std::fabs(rec.coverage(x, y) - winding[size_t(y * w + x)]));
        worstPlain = std::max(worstPlain, std::fabs(rec.coverage(x, y) - nonzero[size_t(y * w + x)]));
      }
    // The winding result is the one checked for every case, with a tolerance of 2/256 of a pixel.
    EXPECT_LE(worst, 2.0 / 256) << c.what;
    worstOfAll = std::max(worstOfAll, worst);
    if (c.simple) {
      EXPECT_LE(worstPlain, 2.0 / 256) << c.what;
    }
  }
  std::printf("%zu paths: worst pixel %.5f of the exact winding area (%.2f/256)\n", cases.size(), worstOfAll,
              worstOfAll * 256);
}

// ---------------------------------------------------------------------------
// Curves

// The number of lines a cubic flattens into under the sqrt(1/2)-pixel rule,
// counted by halving in double precision.
int expectedLines(double x0, double y0, double x1, double y1, double x2, double y2, double x3, double y3) {
  const double dx = x3 - x0, dy = y3 - y0;
  // Each d is the chord length times a control point's distance from the chord line. So the test
  // below reads (d1 + d2) / chord < sqrt(1/2).
  const double d1 = std::fabs(dy * (x1 - x3) - dx * (y1 - y3)), d2 = std::fabs(dy * (x2 - x3) - dx * (y2 - y3));
  if ((d1 + d2) * (d1 + d2) < 0.5 * (dx * dx + dy * dy))
    return 1;
  // De Casteljau split at t = 1/2: the two halves share the midpoint (mx, my), and their line
  // counts add.
  const double ax = (x0 + x1) / 2, ay = (y0 + y1) / 2, bx = (x1 + x2) / 2, by = (y1 + y2) / 2, cx = (x2 + x3) / 2,
               cy = (y2 + y3) / 2;
  const double abx = (ax + bx) / 2, aby = (ay + by) / 2, bcx = (bx + cx) / 2, bcy = (by + cy) / 2;
  const double mx = (abx + bcx) / 2, my = (aby + bcy) / 2;
  return expectedLines(x0, y0, ax, ay, abx, aby, mx, my) + expectedLines(mx, my, bcx, bcy, cx, cy, x3, y3);
}

// flattenedLines is a running total across cubicTo calls (1, then 2) and starts again after
// initialise.
TEST(Rasterizer, CubicsFlattenUntilEachLineIsWithinHalfRootTwoPixels) {
  Rasterizer r;
  r.initialise(0, 0, 300, 300);
  r.currentFloatX = 10;
  r.currentFloatY = 10;
  r.cubicTo(20, 20, 30, 30, 40, 40); // control points on the chord: one line
  EXPECT_EQ(r.flattenedLines(), 1);
  r.cubicTo(40, 40, 40, 40, 40, 40); // all four points in one place
  EXPECT_EQ(r.flattenedLines(), 2);

  // A circle of radius 100 from four quarter-circle cubics.
  r.initialise(0, 0, 300, 300);
  // k = 4/3 tan(pi/8) times the radius, about 55.23 here: the handle length that makes each cubic
  // follow its quarter circle closely.
  const double c = 150, rad = 100, k = rad * 4.0 / 3.0 * std::tan(M_PI / 8);
  r.currentFloatX = float(c + rad);
  r.currentFloatY = float(c);
  int expected = 0;
  for (int q = 0; q < 4; ++q) {
    const double a0 = q * M_PI / 2, a1 = a0 + M_PI / 2;
    const double p0x = c + rad * std::cos(a0), p0y = c + rad * std::sin(a0);
    // p1 steps from p0 along the tangent (-sin, cos); p2 steps back from p3 along the tangent at
    // a1.
    const double p1x = p0x - k * std::sin(a0), p1y = p0y + k * std::cos(a0);
    const double p3x = c + rad * std::cos(a1), p3y = c + rad * std::sin(a1);
    const double p2x = p3x + k * std::sin(a1), p2y = p3y - k * std::cos(a1);
    expected += expectedLines(p0x, p0y, p1x, p1y, p2x, p2y, p3x, p3y);
    r.cubicTo(float(p1x), float(p1y), float(p2x), float(p2y), float(p3x), float(p3y));
  }
  EXPECT_EQ(r.flattenedLines(), expected);
  // 16 lines for each quarter circle.
  EXPECT_EQ(expected, 64);

  // Points that are not numbers end the splitting instead of recursing
  // without end.
  r.initialise(0, 0, 300, 300);
  r.cubicTo(std::nanf(""), 0, 5, 5, 10, 10);
  EXPECT_GE(r.flattenedLines(), 1);
  CoverageRecorder rec(300, 300);
  // Rasterizing the result must finish; its coverage is not checked.
  r.rasterize(rec.blitter());
}

TEST(Rasterizer, ReusesItsBuffersAndEdgeBlocks) {
  ZORVANE_REQUIRE_HEAP_COUNTER();
  std::mt19937 rng(5);
  std::vector<Ring> rings;
  for (int i = 0; i < 8; ++i)
    rings.push_back(scatteredPolygon(rng, -10, -10, 70, 50, 40)); // 320 edges: four blocks
  Rasterizer r;
  CoverageRecorder rec(60, 40);
  r.initialise(0, 0, 60, 40);
  addRings(r, rings);
  r.rasterize(rec.blitter());
  const std::vector<int32_t> first = rec.area;
  // The counter starts only after the first run, so every buffer and edge block has already grown
  // to this path's size.
  zorvane::test::HeapCallCounter counter;
  for (int again = 0; again < 3; ++again) {
    r.initialise(0, 0, 60, 40);
    addRings(r, rings);
    r.rasterize(rec.blitter());
  }
  EXPECT_EQ(counter.heapCalls(), 0);
  // The recorder's area is overwritten on each run, so equality shows that re-initialising left no
  // edges from the previous run behind.
  EXPECT_EQ(rec.area, first);
}

} // namespace
} // namespace quadrel
