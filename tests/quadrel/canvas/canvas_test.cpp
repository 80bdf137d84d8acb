// The vector canvas: exact pixels of its blending rules, and filled paths
// (lines, Beziers, arcs, circles, rectangles, under translation and scale)
// against an independent double-precision model of the same geometry whose
// coverage shapely computes.
#include "quadrel/canvas/canvas.h"

#include "coverage_recorder.h"
#include "support/heap_counter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace quadrel {
namespace {

constexpr RGBA kBlack{0, 0, 0, 255};
constexpr RGBA kWhite{255, 255, 255, 255};

struct Picture {
  int w, h;
  std::vector<RGBA> pixels;
  Picture(int width, int height, RGBA fill) : w(width), h(height), pixels(size_t(width * height), fill) {}
  ImageRef<RGBA> ref() { return ImageRef<RGBA>{w, h, int64_t(w) * 4, pixels.data()}; }
  RGBA at(int x, int y) const { return pixels[size_t(y * w + x)]; }
};

TEST(Canvas, CircleOfRadiusTenIsSixteenChords) {
  Picture p(100, 100, kBlack);
  Canvas canvas;
  canvas.initialize(p.ref());
  canvas.fillStyle(kWhite);
  canvas.fillCircle(50, 50, 10);
  EXPECT_EQ(canvas.rasterizer().flattenedLines(), 16);
  double area = 0;
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 100; ++x) {
      const RGBA c = p.at(x, y);
      area += c.r / 255.0;
      const double d = std::hypot(x + 0.5 - 50, y + 0.5 - 50);
      if (d > 12) {
        ASSERT_TRUE(c == kBlack) << x << "," << y;
      }
      if (d < 7) { // full coverage: cells holding an edge blend to 253
        ASSERT_GE(c.r, 253) << x << "," << y;
      }
    }
  // The cells around the centre hold no edge: exactly the colour.
  for (int y = 48; y < 52; ++y)
    for (int x = 48; x < 52; ++x)
      EXPECT_TRUE(p.at(x, y) == kWhite) << x << "," << y;
  // Sixteen chords of 22.5 degrees: 16 * 50 * sin(22.5 degrees) = 306.1.
  EXPECT_NEAR(area, 306.1, 1.0);
}

TEST(Canvas, BlendingOfRunsAndOfCellsWithEdges) {
  // Opaque white over black and over white, from x = 1 to 11: the cells
  // holding an edge blend with weight 65278 (255 over 0 gives 253), the
  // untouched cell between is filled with the colour itself.
  for (RGBA background : {kBlack, kWhite}) {
    Picture p(16, 4, background);
    Canvas canvas;
    canvas.initialize(p.ref());
    canvas.fillStyle(kWhite);
    canvas.beginPath();
    canvas.rect(1, 0, 10, 4);
    canvas.fill();
    const uint8_t expected[16] = {0, 253, 253, 253, 255, 255, 255, 255, 253, 253, 253, 0, 0, 0, 0, 0};
    for (int x = 0; x < 16; ++x) {
      const uint8_t want = background.r == 255 ? 255 : expected[x];
      EXPECT_EQ(p.at(x, 2).r, want) << x;
      EXPECT_EQ(p.at(x, 2).a, 255) << x;
    }
  }
  // Alpha 128 at full coverage moves every channel, alpha included, about
  // half way: weight 32767.
  Picture p(16, 4, kBlack);
  Canvas canvas;
  canvas.initialize(p.ref());
  canvas.fillStyle(RGBA{255, 255, 255, 128});
  canvas.beginPath();
  canvas.rect(0, 0, 16, 4);
  canvas.fill();
  EXPECT_EQ(p.at(6, 1).r, 127);
  EXPECT_EQ(p.at(6, 1).a, 190); // 255 toward 128
}

TEST(Canvas, NegativeSizesAndPathsWithoutAStartingPoint) {
  auto draw = [](auto&& path) {
    Picture p(24, 24, kBlack);
    Canvas canvas;
    canvas.initialize(p.ref());
    canvas.fillStyle(kWhite);
    canvas.beginPath();
    path(canvas);
    canvas.fill();
    return p.pixels;
  };
  auto same = [](const std::vector<RGBA>& a, const std::vector<RGBA>& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](RGBA x, RGBA y) { return x == y; });
  };
  // A rectangle with a negative width is the same rectangle traced the other way.
  EXPECT_TRUE(same(draw([](Canvas& c) { c.rect(3.3f, 2.5f, 12.2f, 9.1f); }),
                   draw([](Canvas& c) { c.rect(15.5f, 2.5f, -12.2f, 9.1f); })));
  // Lines from a fresh path start where the first one points, not at the
  // origin of the canvas.
  EXPECT_TRUE(same(draw([](Canvas& c) {
                     c.lineTo(5, 6);
                     c.lineTo(20, 9);
                     c.lineTo(11, 21);
                   }),
                   draw([](Canvas& c) {
                     c.moveTo(5, 6);
                     c.lineTo(20, 9);
                     c.lineTo(11, 21);
                   })));
  // An arc whose start equals its end adds only the line to its start.
  EXPECT_TRUE(same(draw([](Canvas& c) {
                     c.moveTo(12, 12);
                     c.arc(12, 12, 8, 1, 1);
                   }),
                   Picture(24, 24, kBlack).pixels));
}

TEST(Canvas, PathsBuiltWithoutBeginPathPaintNothing) {
  Canvas unbound; // neither initialized nor begun
  unbound.moveTo(-3, -4);
  unbound.lineTo(10, 12);
  unbound.bezierCurveTo(1, 2, 3, 40, -5, 6);
  unbound.fill();
  Picture p(8, 8, kBlack);
  Canvas canvas;
  canvas.initialize(p.ref());
  canvas.fillStyle(kWhite);
  canvas.rect(-1, -1, 20, 20);
  canvas.fill();
  EXPECT_TRUE(std::all_of(p.pixels.begin(), p.pixels.end(), [](RGBA c) { return c == kBlack; }));
}

TEST(Canvas, PaintsUpToTheLastColumnOfItsViewAndNoFurther) {
  // A view 10 pixels wide inside a wider image: the fill reaches past the
  // view's right edge, which is not a multiple of 4.
  Picture p(24, 8, kBlack);
  const ImageRef<RGBA> view = p.ref().crop(box2i(3, 2, 13, 6));
  Canvas canvas;
  canvas.initialize(view);
  canvas.fillStyle(kWhite);
  canvas.beginPath();
  canvas.rect(-5, -5, 40, 40);
  canvas.fill();
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 24; ++x) {
      const bool inside = x >= 3 && x < 13 && y >= 2 && y < 6;
      if (inside) // the clip columns' cells blend to 253, the others are the colour
        EXPECT_GE(p.at(x, y).r, 253) << x << "," << y;
      else
        EXPECT_TRUE(p.at(x, y) == kBlack) << x << "," << y;
    }
}

TEST(Canvas, DrawingAgainAllocatesNothing) {
  ZORVANE_REQUIRE_HEAP_COUNTER();
  Picture p(64, 64, kBlack);
  Canvas canvas;
  auto draw = [&] {
    canvas.initialize(p.ref());
    canvas.translate(2, 3);
    canvas.fillStyle(kWhite);
    canvas.fillCircle(30, 30, 25);
    canvas.beginPath();
    canvas.moveTo(1, 1);
    canvas.bezierCurveTo(60, 0, 0, 60, 60, 60);
    canvas.arc(20, 40, 10, 0, 2, true);
    canvas.fill();
  };
  draw();
  zorvane::test::HeapCallCounter counter;
  draw();
  EXPECT_EQ(counter.heapCalls(), 0);
}

// ---------------------------------------------------------------------------
// Against the double-precision model

// Runs the model's commands on a canvas.
void play(Canvas& canvas, const std::string& commands) {
  std::istringstream in(commands);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string op;
    words >> op;
    std::vector<float> v;
    float f;
    while (words >> f)
      v.push_back(f);
    if (op == "translate")
      canvas.translate(v[0], v[1]);
    else if (op == "scale")
      canvas.scale(v[0], v[1]);
    else if (op == "beginPath")
      canvas.beginPath();
    else if (op == "closePath")
      canvas.closePath();
    else if (op == "moveTo")
      canvas.moveTo(v[0], v[1]);
    else if (op == "lineTo")
      canvas.lineTo(v[0], v[1]);
    else if (op == "bezierCurveTo")
      canvas.bezierCurveTo(v[0], v[1], v[2], v[3], v[4], v[5]);
    else if (op == "rect")
      canvas.rect(v[0], v[1], v[2], v[3]);
    else if (op == "arc")
      canvas.arc(v[0], v[1], v[2], v[3], v[4], v[5] != 0);
    else if (op == "fillCircle")
      canvas.fillCircle(v[0], v[1], v[2]);
    else if (op == "fill")
      canvas.fill();
    else
      ADD_FAILURE() << "unknown command " << op;
  }
}

struct Scene {
  const char* what;
  const char* commands;
};

const Scene kScenes[] = {
    {"circle", "fillCircle 20.3 17.6 12.4"},
    {"scaled circle", "translate 3 2\nscale 1.5 0.75\nfillCircle 14 20 11"},
    {"clockwise arc from 0 to -pi/2 (three quarters)",
     "beginPath\nmoveTo 20 16\narc 20 16 13 0 -1.5707964 0\nfill"},
    {"anticlockwise arc from 0 to pi/2 (three quarters the other way)",
     "beginPath\nmoveTo 20 16\narc 20 16 13 0 1.5707964 1\nfill"},
    {"ring of two opposite arcs",
     "beginPath\narc 20 16 14 0 6.2831855 0\nmoveTo 28 16\narc 20 16 8 0 -6.2831855 1\nfill"},
    {"arc joined to lines", "beginPath\nmoveTo 2 2\nlineTo 38 4\narc 24 18 9 -0.5 2.6 0\nlineTo 3 28\nfill"},
    {"s-curve", "beginPath\nmoveTo 2 28\nbezierCurveTo 45 30 -5 0 38 3\nlineTo 38 28\nfill"},
    {"looping curve", "beginPath\nmoveTo 6 25\nbezierCurveTo 60 -10 -20 -10 34 25\nfill"},
    {"transformed curves",
     "translate 40 0\nscale -1.25 1.1\nbeginPath\nmoveTo 3 3\nbezierCurveTo 30 0 30 25 3 24\nbezierCurveTo 15 16 15 10 3 3\nfill"},
    {"rectangles crossing every edge", "beginPath\nrect -3.3 -2.7 46.1 11.2\nrect 7.6 -4 5.5 40\nfill"},
    {"circle past the corner", "translate -5 -6\nfillCircle 8 9 13.3"},
};

TEST(Canvas, FillsMatchAnIndependentModelOfTheGeometry) {
  const int w = 40, h = 32;
  const std::string input = canvas_test::scratchFile("canvas_scenes.txt");
  {
    std::ofstream f(input);
    for (const Scene& s : kScenes)
      f << "scene " << w << " " << h << "\n" << s.commands << "\n";
  }
  const auto lines = canvas_test::numberLines(canvas_test::runReference("canvas_reference.py", input));
  ASSERT_EQ(lines.size(), std::size(kScenes)) << "the model did not run";
  double worstOfAll = 0;
  for (size_t i = 0; i < std::size(kScenes); ++i) {
    Picture p(w, h, kBlack);
    Canvas canvas;
    canvas.initialize(p.ref());
    canvas.fillStyle(kWhite);
    play(canvas, kScenes[i].commands);
    ASSERT_EQ(lines[i].size(), size_t(w * h));
    double worst = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        worst = std::max(worst, std::fabs(p.at(x, y).r / 255.0 - lines[i][size_t(y * w + x)]));
    // The rasterizer's 2/256 and one step of the 8-bit blend.
    EXPECT_LE(worst, 3.0 / 256) << kScenes[i].what;
    worstOfAll = std::max(worstOfAll, worst);
  }
  std::printf("%zu scenes: worst pixel %.5f of the model's coverage (%.2f/256)\n", std::size(kScenes), worstOfAll,
              worstOfAll * 256);
}

} // namespace
} // namespace quadrel
