// Drawing primitives against draw_model.py (shapely areas for rectangles,
// double-precision geometry for sectors and discs, the integer rule for
// ramps), plus the landmarks that pin the rounding.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "test_util.h"
#include "quadrel/graphics/draw.h"

using namespace quadrel;

namespace {

using graphics_test::dump;

// Writes the four channels as decimal numbers in r g b a order with single spaces, the form in
// which every RGBA case's colour ends its manifest line.
std::string colourText(RGBA c) {
  return std::to_string(c.r) + " " + std::to_string(c.g) + " " + std::to_string(c.b) + " " +
         std::to_string(c.a);
}
// An L16 colour goes into the manifest as its one 16-bit level.
std::string colourText(L16 c) {
  return std::to_string(c.l);
}
// Tags each manifest line with its pixel type; any type other than RGBA is written as l16, so only
// these two pixel types can be recorded.
template <class P>
const char* kindOf() {
  return std::is_same_v<P, RGBA> ? "rgba" : "l16";
}

// Each test records its cases into a scratch directory and then calls runModel, which hands the
// directory to draw_model.py. Each case is a random background dumped before and after one draw
// call, plus a manifest line saying how to redo it. Every record call must come before runModel,
// because runModel closes the manifest.
class DrawModel : public testing::Test {
protected:
  void SetUp() override {
    dir_ = lumbra_test::scratchDir("graphics_draw");
    manifest_.open(dir_ + "/manifest.txt");
  }

  // Draws one case on a random background and records it for the model.
  template <class P, class F>
  void record(const char* op, int w, int h, const std::string& args, F draw) {
    OwnedImage<P> img;
    img.size(w, h, 0, 2, 16);
    // A random destination checks the blend against every mix of colour and alpha, not just
    // against one plain fill.
    graphics_test::fillRandom(img.toRef(), rng_);
    // The id is taken before count_ is incremented, so cases are numbered 0, 1, 2 and so on within
    // a test; it names both dump files.
    const std::string id = std::to_string(count_++);
    dump(dir_ + "/" + id + ".before", img.toRef());
    draw(img.toRef());
    dump(dir_ + "/" + id + ".after", img.toRef());
    // Manifest line: op, kind, w, h, the case's own arguments (text() leaves a trailing space so
    // the colour follows directly), then the before and after file names.
    manifest_ << op << " " << kindOf<P>() << " " << w << " " << h << " " << args << " " << id
              << ".before " << id << ".after\n";
  }

  // RGBA takes the low 8 bits of four generator draws and L16 the low 16 bits of one. Every later
  // case depends on how many draws came before, so reordering calls changes all the following
  // cases.
  template <class P>
  P randomColour() {
    if constexpr (std::is_same_v<P, RGBA>)
      return RGBA{uint8_t(rng_()), uint8_t(rng_()), uint8_t(rng_()), uint8_t(rng_())};
    else
      return L16{uint16_t(rng_())};
  }

  static std::string text(std::initializer_list<float> values) {
    std::ostringstream s;
    // Nine significant digits are enough to round-trip any float, so the model redraws with
    // exactly the values the C++ code used.
    s.precision(9);
    for (float v : values)
      s << v << " ";
    return s.str();
  }

  void runModel() {
    manifest_.close();
    // The directory is wrapped in single quotes so the script gets it as one argument.
    graphics_test::runModel("draw_model.py", "'" + dir_ + "'");
  }

  // A fixed seed makes every run record the same cases.
  std::mt19937 rng_{2024};
  std::string dir_;
  std::ofstream manifest_;
  int count_ = 0;
};

TEST_F(DrawModel, RectanglesCoverTheirExactArea) {
  const int W = 23, H = 23; // unclipped cases stay below 22
  // around spans -6 to 28 on a 23-pixel image, so corners can fall past both the low and the high
  // edges.
  std::uniform_real_distribution<float> inside(0.0f, 16.0f), around(-6.0f, 28.0f), thin(0.0f, 0.9f);
  std::uniform_real_distribution<float> alpha(0.05f, 1.0f);
  // Records the same geometry twice, in RGBA and in L16, each with its own random colour; clip
  // picks which template of aaFillRectFloat runs.
  auto both = [&](float x1, float y1, float x2, float y2, float a, bool clip) {
    const RGBA c = randomColour<RGBA>();
    const L16 d = randomColour<L16>();
    const std::string args = text({x1, y1, x2, y2, a});
    if (clip) {
      record<RGBA>("rect", W, H, args + colourText(c),
                   [&](const ImageRef<RGBA>& img) { aaFillRectFloat<true>(img, x1, y1, x2, y2, c, a); });
      record<L16>("rect", W, H, args + colourText(d),
                  [&](const ImageRef<L16>& img) { aaFillRectFloat<true>(img, x1, y1, x2, y2, d, a); });
    } else {
      record<RGBA>("rect", W, H, args + colourText(c),
                   [&](const ImageRef<RGBA>& img) { aaFillRectFloat<false>(img, x1, y1, x2, y2, c, a); });
      record<L16>("rect", W, H, args + colourText(d),
                  [&](const ImageRef<L16>& img) { aaFillRectFloat<false>(img, x1, y1, x2, y2, d, a); });
    }
  };
  for (int k = 0; k < 30; ++k) {
    // Every third iteration uses full alpha, so the opaque path is covered as well as translucent
    // ones.
    const float a = k % 3 == 0 ? 1.0f : alpha(rng_);
    // Inside the image, corners in any order (unclipped and clipped).
    both(inside(rng_), inside(rng_), inside(rng_), inside(rng_), a, k % 2 == 0);
    // Reaching past the edges (clipped only).
    both(around(rng_), around(rng_), around(rng_), around(rng_), a, true);
    // Thinner than a pixel in x, in y, in both.
    const float x = inside(rng_), y = inside(rng_);
    // Width below 0.9 of a pixel. The largest unclipped coordinate is 16 + 1 + 16/4 = 21, inside
    // the 23-pixel image. The clip choice alternates against the first call so both templates meet
    // thin shapes.
    both(x, y, x + thin(rng_), y + 1 + inside(rng_) / 4, a, k % 2 == 1);
    both(x, y, x + 1 + inside(rng_) / 4, y + thin(rng_), a, true);
    // Both sides are under 0.9 and start at most at 16, so the rectangle ends before 16.9 and can
    // run unclipped.
    both(x, y, x + thin(rng_), y + thin(rng_), a, false);
  }
  // Integer corners cover whole pixels only; a rectangle wholly outside
  // draws nothing.
  both(2, 3, 5, 7, 1.0f, false);
  // The same whole-pixel rectangle at half alpha, clipped, pins the blend on fully covered pixels.
  both(2, 3, 5, 7, 0.5f, true);
  // x ends at -0.25, left of column 0.
  both(-9.5f, 2, -0.25f, 9, 1.0f, true);
  // Starting at x = 23, the image width, puts it right of the last column.
  both(23.0f, 2, 40.0f, 9, 1.0f, true);
  runModel();
}

TEST_F(DrawModel, SectorsDiscsAndRamps) {
  const int W = 48, H = 40;
  // Centres from -4 to 52 on a 48 x 40 image let shapes hang over every edge.
  std::uniform_real_distribution<float> angle(-3.14159f, 3.14159f), centre(-4.0f, 52.0f);
  std::uniform_real_distribution<float> radius(0.0f, 12.0f), alpha(0.05f, 1.0f);
  for (int k = 0; k < 24; ++k) {
    // r2 is at least r1 + 0.5, so each ring has some thickness.
    const float cx = centre(rng_), cy = centre(rng_), r1 = radius(rng_), r2 = r1 + 0.5f + radius(rng_);
    float a0 = angle(rng_), a1 = angle(rng_); // a1 < a0 half the time: through +pi
    if (k == 0)
      a0 = -4.0f, a1 = -3.5f; // both below -pi
    if (k == 1)
      a0 = 2.5f, a1 = -2.5f;  // the short way through +pi
    const RGBA c = randomColour<RGBA>();
    record<RGBA>("sector", W, H, text({cx, cy, r1, r2, a0, a1}) + colourText(c),
                 [&](const ImageRef<RGBA>& img) { aaFillSector(img, cx, cy, r1, r2, a0, a1, c); });
  }
  // Integer centre and radii: pixels on the outer circle stay, pixels on
  // the inner circle get coverage 0.
  const RGBA white{255, 255, 255, 255};
  // The sweep from -3 to 3 leaves only a gap of about 0.28 rad around pi, so almost the whole ring
  // is drawn.
  record<RGBA>("sector", W, H, text({20, 20, 3, 9, -3.0f, 3.0f}) + colourText(white),
               [&](const ImageRef<RGBA>& img) { aaFillSector(img, 20, 20, 3, 9, -3.0f, 3.0f, white); });
  for (int k = 0; k < 12; ++k) {
    // Every fourth disc has r1 = 0; every third disc is opaque (next line).
    const float cx = centre(rng_), cy = centre(rng_), r1 = k % 4 == 0 ? 0 : radius(rng_);
    const float r2 = r1 + 0.5f + radius(rng_), a = k % 3 == 0 ? 1.0f : alpha(rng_);
    const RGBA c = randomColour<RGBA>();
    const L16 d = randomColour<L16>();
    const std::string geometry = text({cx, cy, r1, r2, a});
    // The number written after the geometry is the template argument of aaSoftDisc, so the model
    // can tell the 1.0 and 1.2 variants apart.
    record<RGBA>("disc", W, H, geometry + "1 " + colourText(c),
                 [&](const ImageRef<RGBA>& img) { aaSoftDisc<1.0f>(img, cx, cy, r1, r2, c, a); });
    record<L16>("disc", W, H, geometry + "1 " + colourText(d),
                [&](const ImageRef<L16>& img) { aaSoftDisc<1.0f>(img, cx, cy, r1, r2, d, a); });
    record<L16>("disc", W, H, geometry + "1.2 " + colourText(d),
                [&](const ImageRef<L16>& img) { aaSoftDisc<1.2f>(img, cx, cy, r1, r2, d, a); });
  }
  // Boxes are min then exclusive max: one inside, one past every edge, one over the right and
  // bottom edges, a single pixel, and one of zero width.
  const box2i ramps[] = {{5, 10, 30, 20}, {-7, -3, 60, 70}, {40, 35, 60, 47}, {3, 3, 4, 4}, {10, 10, 10, 20}};
  for (const box2i& r : ramps) {
    const L16 c0 = randomColour<L16>(), c1 = randomColour<L16>();
    const std::string args = std::to_string(r.min.x) + " " + std::to_string(r.min.y) + " " +
                             std::to_string(r.max.x) + " " + std::to_string(r.max.y) + " " +
                             std::to_string(c0.l) + " " + std::to_string(c1.l) + " 0";
    // Both ramp directions share the same box and end levels.
    record<L16>("vslope", W, H, args, [&](const ImageRef<L16>& img) { verticalSlope<1.0f>(img, r, c0, c1); });
    record<L16>("hslope", W, H, args, [&](const ImageRef<L16>& img) { horizontalSlope<1.0f>(img, r, c0, c1); });
  }
  runModel();
}

TEST(Draw, RoundingLandmarks) {
  OwnedImage<RGBA> img;
  img.size(4, 4);
  // Transparent blue underneath makes the coverage show up in red, blue and alpha.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x)
      img.scanline(y)[x] = RGBA{0, 0, 255, 0};
  const RGBA red{255, 0, 0, 255};
  // Pixels spanned by the 0.5 to 2.5 rectangle get coverage 0.25 at corners, 0.5 at edges and 1 in
  // the middle; column 3 and row 3 are untouched.
  aaFillRectFloat<true>(img.toRef(), 0.5f, 0.5f, 2.5f, 2.5f, red, 1.0f);
  // Coverage 63.75 rounds to 64 and 127.5 to 128. The mix then keeps red plus blue at 255 (64 +
  // 191, 128 + 127), and alpha goes from 0 toward 255 just like red.
  const RGBA w64{64, 0, 191, 64}, w128{128, 0, 127, 128}, none{0, 0, 255, 0};
  const RGBA expected[4][4] = {{w64, w128, w64, none},
                               {w128, red, w128, none},
                               {w64, w128, w64, none},
                               {none, none, none, none}};
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x)
      EXPECT_EQ(img.scanline(y)[x], expected[y][x]) << x << "," << y;

  // Full weight gives exactly the second colour.
  EXPECT_EQ(blendColor(L16{12345}, L16{65535}, 65535).l, 65535);
  // Zero weight gives exactly the first colour.
  EXPECT_EQ(blendColor(L16{65535}, L16{0}, 0).l, 65535);
  // A weight of 1 out of 65535 toward a level one step higher does not move the result.
  EXPECT_EQ(blendColor(L16{65534}, L16{65535}, 1).l, 65534);

  // Alpha 0 returns before touching the image: a view without pixels is safe.
  ImageRef<L16> nowhere{1000, 1000, 2000, nullptr};
  aaFillRectFloat<true>(nowhere, 1.5f, 1.5f, 300.25f, 400.75f, L16{7}, 0.0f);
  aaFillRectFloat<false>(nowhere, 1.5f, 1.5f, 300.25f, 400.75f, L16{7}, 0.0f);
  fillRectFloat<true>(nowhere, 1, 1, 300, 400, L16{7}, 0.0f);
  ImageRef<RGBA> nowhereRGBA{1000, 1000, 4000, nullptr};
  // Start and end angles are equal, so the sector sweeps nothing and must not write.
  aaFillSector(nowhereRGBA, 500, 500, 10, 100, 1.0f, 1.0f, red);

  // The ramp from 0 to 65535 over rows 10..19.
  OwnedImage<L16> depth;
  depth.size(3, 30);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 3; ++x)
      depth.scanline(y)[x].l = 7;
  verticalSlope<1.0f>(depth.toRef(), box2i(1, 10, 2, 20), L16{0}, L16{65535});
  EXPECT_EQ(depth.scanline(10)[1].l, 0);
  // Each row steps by 65535 / 10 = 6553.5: row 15 is 5 steps, 32767.5, which gives 32768; row 19
  // is 9 steps, 58981.5, which gives 58982. The exclusive end row never reaches 65535.
  EXPECT_EQ(depth.scanline(15)[1].l, 32768);
  EXPECT_EQ(depth.scanline(19)[1].l, 58982);
  // Rows above and below the box and the column beside it keep their 7.
  EXPECT_EQ(depth.scanline(9)[1].l, 7);
  EXPECT_EQ(depth.scanline(20)[1].l, 7);
  EXPECT_EQ(depth.scanline(15)[0].l, 7);
}

TEST(Draw, HostileGeometryStaysInside) {
  OwnedImage<RGBA> img;
  img.size(8, 8);
  OwnedImage<L16> depth;
  depth.size(8, 8);
  // The test passes by not crashing or writing outside. 3e38 and the infinities lie far beyond int
  // range, and NaN fails every comparison.
  const float bad[] = {NAN, INFINITY, -INFINITY, 3e38f, -3e38f, 1e9f};
  for (float v : bad) {
    aaFillRectFloat<true>(img.toRef(), v, 1, 5, v, RGBA{1, 2, 3, 4}, 1.0f);
    aaFillRectFloat<true>(depth.toRef(), -v, v, 5, 2, L16{9}, 0.5f);
    aaFillSector(img.toRef(), v, 4, 1, v, 0, 2, RGBA{1, 2, 3, 4});
    aaSoftDisc<1.0f>(img.toRef(), 4, v, 0, v, RGBA{1, 2, 3, 4}, 1.0f);
    // Alpha 2.0 lies outside 0 to 1.
    aaSoftDisc<1.2f>(depth.toRef(), v, 4, 0, 3, L16{5}, 2.0f);
  }
  // Empty images and boxes are no-ops, never a division by zero.
  OwnedImage<L16> empty;
  // A default-constructed image has no pixels.
  verticalSlope<1.0f>(empty.toRef(), box2i(0, 0, 4, 4), L16{0}, L16{1});
  // The box has zero width, from x = 3 to x = 3.
  horizontalSlope<1.0f>(depth.toRef(), box2i(3, 3, 3, 9), L16{0}, L16{1});
  aaSoftDisc<1.0f>(empty.toRef(), 0, 0, 1, 2, L16{5}, 1.0f);
  aaFillRectFloat<true>(empty.toRef(), 0, 0, 3, 3, L16{5}, 1.0f);
}

} // namespace
