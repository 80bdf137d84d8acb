// Mipmaps: the level chain, every level filter and sampler against the
// numpy model in mipmap_model.py, and dirty-box regeneration against a full
// rebuild.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <random>
#include <string>

#include "test_util.h"
#include "quadrel/graphics/mipmap.h"

using namespace quadrel;

namespace {

using graphics_test::dump;
using graphics_test::fillRandom;

// Compares only the w pixels of each row, so differing pitch or padding never matters; images of
// different sizes are unequal.
template <class P>
bool samePixels(const ImageRef<P>& a, const ImageRef<P>& b) {
  if (a.w != b.w || a.h != b.h)
    return false;
  for (int y = 0; y < a.h; ++y)
    if (std::memcmp(a.scanline(y), b.scanline(y), size_t(a.w) * sizeof(P)) != 0)
      return false;
  return true;
}

TEST(Mipmap, SizeBuildsTheLevelChain) {
  struct Case {
    int maxLevel, w, h;
    std::vector<std::pair<int, int>> levels;
  };
  // Each level halves the one before with the fraction dropped: 414, 207, 103, 51, 25, 12. The
  // chain stops before a side would reach zero, so 1x1000 has one level and 5x3 stops at 2x1
  // although more levels were allowed. A negative max level, or a side of zero or less, gives no
  // levels at all.
  const Case cases[] = {
      {5, 576, 414, {{576, 414}, {288, 207}, {144, 103}, {72, 51}, {36, 25}, {18, 12}}},
      {12, 1, 1000, {{1, 1000}}},
      {0, 30, 20, {{30, 20}}},
      {3, 5, 3, {{5, 3}, {2, 1}}},
      {-1, 30, 20, {}},
      {4, 0, 20, {}},
      {4, -8, 20, {}},
  };
  for (const Case& c : cases) {
    Mipmap<RGBA> m;
    m.size(c.maxLevel, c.w, c.h);
    ASSERT_EQ(m.numLevels(), int(c.levels.size())) << c.w << "x" << c.h;
    for (size_t i = 0; i < c.levels.size(); ++i) {
      EXPECT_EQ(m.levels[i]->w, c.levels[i].first);
      EXPECT_EQ(m.levels[i]->h, c.levels[i].second);
      // Levels have no padding: 4 bytes per RGBA pixel.
      EXPECT_EQ(m.levels[i]->pitch, c.levels[i].first * 4);
    }
  }
  // Regrowing keeps the level objects; shrinking frees the extra ones.
  Mipmap<L16> m;
  m.size(5, 64, 64);
  OwnedImage<L16>* first = m.levels[1];
  // Doubling the width keeps level 1 as the same object and resizes it to 64 wide. Dropping the
  // max level to 1 leaves two levels.
  m.size(5, 128, 64);
  EXPECT_EQ(m.levels[1], first);
  EXPECT_EQ(m.levels[1]->w, 64);
  m.size(1, 128, 64);
  EXPECT_EQ(m.numLevels(), 2);
  // Empty chains sample as zero without touching memory.
  Mipmap<RGBA> none;
  EXPECT_EQ(none.linearMipmapSample(1.5f, 3, 3), vec4f());
}

TEST(Mipmap, ImpactOnNextLevel) {
  struct Case {
    Quality q;
    box2i area;
    int w, h;
    box2i expected;
  };
  // A box maps to the next level by halving, with min rounded down and max rounded up: 5..9 by
  // 0..4 becomes 2..5 by 0..2. Cubic reaches one row further in that case, yet the whole 64x64
  // still maps to exactly 32x32. Width 1 gives a next level of width 0, so the x range comes out
  // empty.
  const Case cases[] = {
      {Quality::box, {5, 0, 9, 4}, 64, 64, {2, 0, 5, 2}},
      {Quality::boxAlphaCovIntoPremul, {5, 0, 9, 4}, 64, 64, {2, 0, 5, 2}},
      {Quality::cubic, {5, 0, 9, 4}, 64, 64, {2, 0, 5, 3}},
      {Quality::cubic, {0, 0, 64, 64}, 64, 64, {0, 0, 32, 32}},
      {Quality::cubic, {63, 63, 64, 64}, 64, 64, {31, 31, 32, 32}},
      {Quality::box, {0, 3, 1, 9}, 1, 64, {0, 0, 0, 32}},
      {Quality::box, {4, 4, 4, 9}, 64, 64, {2, 2, 2, 5}},
      {Quality::cubic, {7, 7, 7, 7}, 64, 64, {3, 3, 4, 4}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Mipmap<L16>::impactOnNextLevel(c.q, c.area, c.w, c.h), c.expected)
        << int(c.q) << " " << c.area.min.x << "," << c.area.min.y;
}

TEST(Mipmap, FilterCornerCases) {
  Mipmap<L16> depth;
  depth.size(1, 2, 2);
  // The box filter rounds the mean of four to nearest, with halves going up: 2.5 gives 3, 0.25
  // gives 0, 0.5 gives 1. Four times 65535 stays 65535 without wrapping.
  const uint16_t blocks[][4] = {{1, 2, 3, 4}, {0, 0, 0, 1}, {0, 0, 1, 1}, {65535, 65535, 65535, 65535}};
  const uint16_t expected[] = {3, 0, 1, 65535};
  for (int i = 0; i < 4; ++i) {
    // Level 0 is 2x2 with no padding, so its four 2-byte pixels lie in 8 contiguous bytes.
    std::memcpy(depth.levels[0]->pixels, blocks[i], 8);
    // generateLevel takes the box on the level it writes, here level 1's single pixel;
    // generateNextLevel below takes the box on the level it reads.
    depth.generateLevel(1, Quality::box, box2i(0, 0, 1, 1));
    EXPECT_EQ(depth.levels[1]->pixels[0].l, expected[i]);
  }
  struct Case {
    Quality q;
    RGBA in[4];
    RGBA out;
  };
  const RGBA white{255, 255, 255, 255}, red{255, 0, 0, 255}, clearGreen{0, 255, 0, 0};
  // With every alpha zero the result is all zero. With one opaque red among three clear greens,
  // the colour comes from red alone and alpha is 255 / 4 rounded to 64.
  const Case cases[] = {
      {Quality::boxAlphaCov, {{9, 9, 9, 0}, {1, 2, 3, 0}, {255, 0, 0, 0}, {0, 0, 0, 0}}, {0, 0, 0, 0}},
      {Quality::boxAlphaCov, {red, clearGreen, clearGreen, clearGreen}, {255, 0, 0, 64}},
      {Quality::boxAlphaCovIntoPremul, {white, white, white, white}, {254, 254, 254, 254}},
      {Quality::box, {white, white, white, white}, white},
  };
  Mipmap<RGBA> colour;
  colour.size(1, 2, 2);
  for (const Case& c : cases) {
    std::memcpy(colour.levels[0]->pixels, c.in, 16);
    colour.generateNextLevel(c.q, box2i(0, 0, 2, 2), 1);
    EXPECT_EQ(colour.levels[1]->pixels[0], c.out) << int(c.q);
  }
}

// SetUp opens the manifest, and each case dumps its images and appends a line. runModel must come
// last, since closing the manifest flushes it before the numpy model reads the directory.
class MipmapModel : public testing::Test {
protected:
  void SetUp() override {
    dir_ = lumbra_test::scratchDir("graphics_mipmap");
    manifest_.open(dir_ + "/manifest.txt");
  }

  // One filter over a random box of a destination full of a sentinel value:
  // the model checks the box and that nothing else changed.
  template <class P>
  void filterCase(const char* name, void (*filter)(const ImageRef<P>&, const ImageRef<P>&, box2i),
                  int sw, int sh, box2i box, uint32_t seed) {
    std::mt19937 rng(seed);
    OwnedImage<P> src, dst;
    // Three extra columns and 16-byte alignment give the source a pitch wider than its row, while
    // the destination has a one-pixel ring around it.
    src.size(sw, sh, 0, 3, 16); // a pitch wider than the row
    dst.size(sw / 2, sh / 2, 1, 1);
    fillRandom(src.toRef(), rng);
    // About a quarter of the pixels get alpha 0 or 255, so the alpha filters meet clear and opaque
    // pixels.
    if constexpr (std::is_same_v<P, RGBA>) // some transparent pixels for the alpha filters
      for (int y = 0; y < sh; ++y)
        for (int x = 0; x < sw; ++x)
          if (rng() % 4 == 0)
            src.scanline(y)[x].a = rng() % 3 == 0 ? 0 : 255;
    // The 0xA5 sentinel lets the model prove that nothing outside the box was written.
    for (int y = 0; y < dst.h; ++y)
      std::memset(dst.scanline(y), 0xA5, size_t(dst.w) * sizeof(P));
    // Seeds rise across all cases, so the RGBA box case and the L16 box case never share file
    // names.
    const std::string id = std::string(name) + std::to_string(seed);
    dump(dir_ + "/" + id + ".src", src.toRef());
    dump(dir_ + "/" + id + ".before", dst.toRef());
    filter(dst.toRef(), src.toRef(), box);
    dump(dir_ + "/" + id + ".after", dst.toRef());
    // The manifest gets the box clipped to the destination: {-3, 30, 3, 40} on the 2x32
    // destination of a 5x64 source becomes {0, 30, 2, 32}.
    const box2i clipped = box.intersection(box2i(0, 0, dst.w, dst.h));
    manifest_ << "filter " << name << " " << id << ".src " << id << ".before " << id << ".after "
              << sw << " " << sh << " " << dst.w << " " << dst.h << " " << P::channels << " "
              << sizeof(typename P::Channel) << " " << clipped.min.x << " " << clipped.min.y << " "
              << clipped.max.x << " " << clipped.max.y << "\n";
  }

  template <class P>
  void sampleCase(const char* kind, const Mipmap<P>& m, const char* prefix,
                  vec4f (*sample)(const Mipmap<P>&, float, float, float), uint32_t seed) {
    std::mt19937 rng(seed);
    // Positions run 3 pixels past every edge of level 0, so the clamping at the borders is sampled
    // too.
    std::uniform_real_distribution<float> pos(-3.0f, float(m.levels[0]->w) + 3.0f);
    std::uniform_real_distribution<float> posY(-3.0f, float(m.levels[0]->h) + 3.0f);
    std::vector<float> points, results;
    for (int i = 0; i < m.numLevels(); ++i)
      dump(dir_ + "/" + prefix + std::to_string(i) + ".bin", m.levels[size_t(i)]->toRef());
    for (int k = 0; k < 600; ++k) {
      // k % (levels + 2) also asks for levels past the end of the chain. The trilinear kind
      // instead takes fractional levels from 0 to levels + 1.
      float level = float(k % (m.numLevels() + 2));
      if (std::string(kind) == "trilinear")
        level = float(rng() % 1000) / 1000.0f * float(m.numLevels() + 1);
      // Lattice points and pixel centres as well as random positions.
      const float x = k % 5 == 0 ? float(k % 40) : pos(rng);
      const float y = k % 5 == 0 ? float(k % 23) + 0.5f : posY(rng);
      const vec4f r = sample(m, level, x, y);
      points.insert(points.end(), {level, x, y});
      results.insert(results.end(), {r.x, r.y, r.z, r.w});
    }
    const std::string id = std::string(prefix) + kind;
    // Raw 4-byte floats: three per point (level, x, y) and four per result.
    std::ofstream(dir_ + "/" + id + ".pts", std::ios::binary)
        .write(reinterpret_cast<const char*>(points.data()), std::streamsize(points.size() * 4));
    std::ofstream(dir_ + "/" + id + ".res", std::ios::binary)
        .write(reinterpret_cast<const char*>(results.data()), std::streamsize(results.size() * 4));
    manifest_ << "sample " << kind << " " << prefix << " " << m.numLevels() << " "
              << m.levels[0]->w << " " << m.levels[0]->h << " " << P::channels << " "
              << sizeof(typename P::Channel) << " " << id << ".pts " << id << ".res\n";
  }

  void runModel() {
    manifest_.close();
    graphics_test::runModel("mipmap_model.py", "'" + dir_ + "'");
  }

  std::string dir_;
  std::ofstream manifest_;
};

TEST_F(MipmapModel, LevelFiltersAndSamplers) {
  // Odd and even source sizes, whole and partial boxes, boxes on the edges
  // and reaching past them.
  const struct {
    int sw, sh;
    box2i box;
  } shapes[] = {{37, 23, {0, 0, 18, 11}}, {40, 30, {3, 2, 11, 9}}, {41, 9, {15, 0, 25, 6}},
                {5, 64, {-3, 30, 3, 40}}, {12, 12, {6, 6, 6, 9}}};
  uint32_t seed = 1;
  for (const auto& s : shapes) {
    filterCase<RGBA>("box", generateLevelBoxRGBA, s.sw, s.sh, s.box, seed++);
    filterCase<RGBA>("cubic", generateLevelCubicRGBA, s.sw, s.sh, s.box, seed++);
    filterCase<RGBA>("alphacov", generateLevelBoxAlphaCovRGBA, s.sw, s.sh, s.box, seed++);
    filterCase<RGBA>("premul", generateLevelBoxAlphaCovIntoPremulRGBA, s.sw, s.sh, s.box, seed++);
    filterCase<L16>("box", generateLevelBoxL16, s.sw, s.sh, s.box, seed++);
    filterCase<L16>("cubic", generateLevelCubicL16, s.sw, s.sh, s.box, seed++);
  }

  std::mt19937 rng(99);
  Mipmap<RGBA> colour;
  colour.size(3, 40, 23);
  fillRandom(colour.levels[0]->toRef(), rng);
  // Levels above 0 come from cubic filtering of the whole level below. The sizes 40 >> (n - 1) by
  // 23 >> (n - 1), that is 40x23, then 20x11, then 10x5, match the halved chain.
  for (int n = 1; n < colour.numLevels(); ++n)
    colour.generateNextLevel(Quality::cubic, box2i(0, 0, 40 >> (n - 1), 23 >> (n - 1)), n);
  Mipmap<RGBA16> wide;
  wide.size(2, 33, 20);
  // The RGBA16 levels are filled independently, so the samplers are checked on levels that are not
  // filters of one another.
  for (int n = 0; n < wide.numLevels(); ++n)
    fillRandom(wide.levels[size_t(n)]->toRef(), rng);

  sampleCase<RGBA>("linear", colour, "c",
                   [](const Mipmap<RGBA>& m, float l, float x, float y) {
                     return m.linearSample(int(l), x, y);
                   }, 5);
  sampleCase<RGBA>("trilinear", colour, "c",
                   [](const Mipmap<RGBA>& m, float l, float x, float y) {
                     return m.linearMipmapSample(l, x, y);
                   }, 6);
  sampleCase<RGBA16>("linear", wide, "w",
                     [](const Mipmap<RGBA16>& m, float l, float x, float y) {
                       return m.linearSample(int(l), x, y);
                     }, 7);
  sampleCase<RGBA16>("cubic", wide, "w",
                     [](const Mipmap<RGBA16>& m, float l, float x, float y) {
                       return m.cubicSample(int(l), x, y);
                     }, 8);
  runModel();
}

TEST(Mipmap, SamplerLandmarks) {
  Mipmap<RGBA> m;
  m.size(3, 16, 16);
  std::mt19937 rng(3);
  for (int n = 0; n < m.numLevels(); ++n)
    fillRandom(m.levels[size_t(n)]->toRef(), rng);
  auto asVec = [](RGBA p) { return vec4f(p.r, p.g, p.b, p.a); };
  // Position 0 at level 0 and position 1 at level 1 each give exactly the first pixel, and a far
  // position gives the last one. A level past the chain acts as the top level, 3 for 16x16.
  EXPECT_EQ(m.linearSample(0, 0, 0), asVec(m.levels[0]->pixels[0]));
  EXPECT_EQ(m.linearSample(1, 1, 1), asVec(m.levels[1]->pixels[0]));
  EXPECT_EQ(m.linearSample(0, 100, 100), asVec(m.levels[0]->scanline(15)[15]));
  EXPECT_EQ(m.linearSample(9, 100, 100), m.linearSample(3, 100, 100));
  // An integral level in trilinear sampling equals plain linear sampling on that level.
  EXPECT_EQ(m.linearMipmapSample(2.0f, 5.3f, 7.1f), m.linearSample(2, 5.3f, 7.1f));
  // Non-finite and huge positions stay inside the image.
  for (float v : {NAN, INFINITY, -INFINITY, 3e38f, -3e38f}) {
    // Results are ignored; the calls must not read outside the levels, which ASan would report.
    m.linearSample(1, v, v);
    m.linearMipmapSample(v, 2, v);
  }
  // Catmull-Rom overshoots on a step; the sample stays in range.
  Mipmap<RGBA16> step;
  // Max level 0 gives a single 8x1 level.
  step.size(0, 8, 1);
  for (int x = 0; x < 8; ++x)
    step.levels[0]->pixels[x] = x < 4 ? RGBA16{0, 0, 0, 0} : RGBA16{65535, 65535, 65535, 65535};
  // Eighth-pixel steps cross the edge between pixels 3 and 4 from both sides.
  for (float x = 0; x < 8; x += 0.125f) {
    const vec4f s = step.cubicSample(0, x, 0.5f);
    ASSERT_GE(s.x, 0.0f);
    ASSERT_LE(s.x, 65535.0f);
  }
}

// The owners' calling order: after a change inside level 0, regenerating
// only the boxes it influences gives the same chain as rebuilding it all.
template <class P>
void regenerate(Mipmap<P>& m, box2i box, const Quality* qualities) {
  // Level n is made from level n - 1 with qualities[n], and the box produced for one level is the
  // dirty box of the next. RGBA uses generateNextLevel, which computes and returns that box. Other
  // types compute it with impactOnNextLevel from the previous level's size and pass it to
  // generateLevel.
  for (int n = 1; n < m.numLevels(); ++n) {
    if constexpr (std::is_same_v<P, RGBA>) {
      box = m.generateNextLevel(qualities[n], box, n);
    } else {
      const OwnedImage<P>& prev = *m.levels[size_t(n - 1)];
      box = Mipmap<P>::impactOnNextLevel(qualities[n], box, prev.w, prev.h);
      m.generateLevel(n, qualities[n], box);
    }
  }
}

template <class P>
void checkDirtyRegeneration(const Quality* qualities, int border) {
  std::mt19937 rng(11);
  Mipmap<P> inc, full;
  for (Mipmap<P>* m : {&inc, &full}) {
    // 150x97 with max level 5 gives six levels, down to 4x3, so qualities up to index 5 are read.
    m->size(5, 150, 97);
    // Level 0 is resized again with a ring of the given width on each side, so the filters read a
    // bordered source.
    m->levels[0]->size(150, 97, border, border);
  }
  fillRandom(inc.levels[0]->toRef(), rng);
  regenerate(inc, box2i(0, 0, 150, 97), qualities);
  for (int round = 0; round < 40; ++round) {
    const int x0 = int(rng() % 150), y0 = int(rng() % 97);
    // Width and height run from 1 to 30 and never pass the image: x0 + 1 + (r % (150 - x0)) % 30
    // is at most 150.
    const box2i box(x0, y0, x0 + 1 + int(rng() % (151 - x0 - 1)) % 30,
                    y0 + 1 + int(rng() % (98 - y0 - 1)) % 30);
    // Only the box changes, and then only what it influences is regenerated.
    fillRandom(inc.levels[0]->toRef(), rng, box);
    regenerate(inc, box, qualities);
    for (int y = 0; y < 97; ++y)
      std::memcpy(full.levels[0]->scanline(y), inc.levels[0]->scanline(y), 150 * sizeof(P));
    regenerate(full, box2i(0, 0, 150, 97), qualities);
    for (int n = 1; n < inc.numLevels(); ++n)
      ASSERT_TRUE(samePixels(inc.levels[size_t(n)]->toRef(), full.levels[size_t(n)]->toRef()))
          << "level " << n << " after round " << round;
  }
}

TEST(Mipmap, DirtyBoxRegenerationEqualsFullRebuild) {
  // Three mixes of filters along the chain; L16 is run with a one-pixel border.
  const Quality diffuse[] = {Quality::box, Quality::boxAlphaCovIntoPremul, Quality::cubic,
                             Quality::cubic, Quality::cubic, Quality::cubic};
  const Quality allBox[] = {Quality::box, Quality::box, Quality::boxAlphaCov, Quality::box,
                            Quality::boxAlphaCov, Quality::box};
  const Quality depth[] = {Quality::box, Quality::box, Quality::box,
                           Quality::cubic, Quality::cubic, Quality::cubic};
  checkDirtyRegeneration<RGBA>(diffuse, 0);
  checkDirtyRegeneration<RGBA>(allBox, 0);
  checkDirtyRegeneration<L16>(depth, 1);
}

TEST(MipmapDeathTest, CallerErrorsStop) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Mipmap<L16> m;
  m.size(2, 8, 8);
  // An alpha-coverage filter on a non-RGBA chain stops the process, and so does the unknown
  // quality value 7.
  EXPECT_DEATH(m.generateLevel(1, Quality::boxAlphaCov, box2i(0, 0, 4, 4)), "RGBA levels");
  EXPECT_DEATH(Mipmap<L16>::impactOnNextLevel(Quality(7), box2i(0, 0, 4, 4), 8, 8), "quality");
}

} // namespace
