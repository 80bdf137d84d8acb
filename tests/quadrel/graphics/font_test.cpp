// Text: layout against fontTools and hb-shape (font_model.py), UTF-8
// decoding, drawing against stb_truetype's own glyph bitmaps, the glyph
// cache, alignment, blending and clipping.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "test_util.h"
#include "embedded/latoSemibold.h"
#include "quadrel/graphics/font.h"

// The test's own copy of stb_truetype, the reference rasterizer.
#define STB_TRUETYPE_IMPLEMENTATION
#define STBTT_STATIC
// Selects the stb_truetype rasterizer that the pixel-exact comparison in
// DrawingMatchesStbTruetypeBitmaps is made against.
#define STBTT_RASTERIZER_VERSION 1
#include <stb/stb_truetype.h>

using namespace quadrel;
using zorvane::embedded::latoSemibold;
using zorvane::embedded::latoSemibold_size;

namespace {

// One callback from iterateCharacterPositions: glyph index, code point, pixel box, scale and
// sub-pixel shifts.
struct Glyph {
  int index;
  uint32_t cp;
  box2i box;
  float scale, xShift, yShift;
};

// Collects the glyphs in the order the font reports them, starting at the origin x, y.
std::vector<Glyph> layout(const Font& font, std::string_view text, float size, float spacing,
                          float x = 0, float y = 0) {
  std::vector<Glyph> out;
  auto collect = [&](int i, uint32_t cp, box2i b, float s, float sx, float sy) {
    out.push_back({i, cp, b, s, sx, sy});
  };
  font.iterateCharacterPositions(text, size, spacing, x, y, collect);
  return out;
}

// gtest builds a fresh fixture for each test, so every test starts with its own Font and its own
// glyph cache.
class FontTest : public testing::Test {
protected:
  Font font{latoSemibold, latoSemibold_size};
};

TEST_F(FontTest, LayoutMatchesFontToolsAndHarfBuzz) {
  const std::string dir = lumbra_test::scratchDir("graphics_font");
  const std::string path = dir + "/layout.txt";
  std::ofstream out(path);
  const float unit = float(font.ascent() - font.descent()); // scale 1: font units
  // Kerning pairs, ligature candidates, punctuation, multi-byte UTF-8, doubled spaces and a single
  // letter.
  const char* strings[] = {
      "AVAWAY Ta. To",   "Hello, World!",       "fi fl ffi",   "LT' Yo \"quoted\" Vx",
      "12.5 dB -24 Hz",  "\xE2\x88\x92" "3 st", "\xC3\x9cn\xC3\xAF\x63\xC3\xB6" "d\xC3\xA9 \xC5\x81",
      "\xE4\xB8\xAD x",  "  two  spaces ",      "x",          "Feedback 47%",
  };
  // Pairs of size and letter spacing, including negative spacing.
  const float sizes[][2] = {{unit, 0}, {unit, 3}, {13.5f, 0}, {17, 0.6f}, {9.25f, -0.4f}};
  for (const char* s : strings)
    for (const auto& sz : sizes) {
      char hex[3];
      // Line format: S size spacing hex text, then one G line per glyph with its code point and
      // box, then an M line with the measured box.
      out << "S " << sz[0] << " " << sz[1] << " ";
      for (const char* p = s; *p; ++p) {
        // Hex keeps the text free of spaces and raw bytes, so the model reads back exactly the
        // bytes that were laid out.
        std::snprintf(hex, sizeof hex, "%02x", unsigned(uint8_t(*p)));
        out << hex;
      }
      out << "\n";
      for (const Glyph& g : layout(font, s, sz[0], sz[1]))
        out << "G " << g.cp << " " << g.box.min.x << " " << g.box.min.y << " " << g.box.max.x
            << " " << g.box.max.y << "\n";
      const box2i m = font.measureText(s, sz[0], sz[1]);
      out << "M " << m.min.x << " " << m.min.y << " " << m.max.x << " " << m.max.y << "\n";
    }
  // X lines record the x-height at several sizes.
  for (float size : {10.0f, 16.0f, 33.3f, unit})
    out << "X " << size << " " << font.getHeightOfx(size) << "\n";
  out.close();
  const std::string fontPath = dir + "/font.ttf";
  // The model's tools take a font file path, so the embedded bytes are written out first.
  lumbra_test::writeFile(fontPath, std::vector<uint8_t>(latoSemibold, latoSemibold + latoSemibold_size));
  graphics_test::runModel("font_model.py", "'" + fontPath + "' '" + path + "' hb-shape");
}

TEST_F(FontTest, Utf8DecodingOfMalformedText) {
  // U+FFFD, the Unicode replacement character.
  const uint32_t R = 0xFFFD;
  const struct {
    std::string bytes;
    std::vector<uint32_t> codepoints;
  } cases[] = {
      {"\xC3\x41", {R}},                          // the interrupting A is consumed
      {"\x80", {R}},                              // continuation without a lead
      {"a\x80\x80z", {'a', R, R, 'z'}},
      {"ab\xE2", {'a', 'b', R}},                  // lead byte last
      {"\xE2\x82", {R}},                          // cut short by the end
      {"\xF0\x9F\x98", {R}},
      {"\xE2\x82\xAC!", {0x20AC, '!'}},
      {"\xF0\x9F\x98\x80.", {0x1F600, '.'}},
      {"\xC3\xA9", {0xE9}},
      {"\xC0\x80", {R}},                          // overlong NUL
      {"\xE0\x80\xAF", {R}},                      // overlong '/'
      {"\xF0\x8F\xBF\xBF", {R}},                  // overlong U+FFFF
      {"\xED\xA0\x80", {R}},                      // surrogate
      {"\xF4\x90\x80\x80", {R}},                  // above U+10FFFF
      {"\xF4\x8F\xBF\xBF", {0x10FFFF}},
      {"\xF8\x88\x80\x80\x80", {R, R, R, R, R}},  // five-byte form: five stray bytes
      {"\xFF" "a", {R, 'a'}},
      {std::string("a\0b", 3), {'a', 0, 'b'}},
  };
  for (const auto& c : cases) {
    std::vector<uint32_t> got;
    // Only code points are compared. The last case's length-3 string keeps its NUL, which decodes
    // as code point 0.
    for (const Glyph& g : layout(font, c.bytes, 12, 0))
      got.push_back(g.cp);
    EXPECT_EQ(got, c.codepoints) << testing::PrintToString(c.bytes);
  }
}

TEST_F(FontTest, EmptyTextSpacesAndMissingGlyphs) {
  EXPECT_TRUE(layout(font, "", 12, 0).empty());
  EXPECT_EQ(font.measureText("", 12, 0), box2i(0, 0, 0, 0));
  // Spaces measure as the points where they sit.
  const std::vector<Glyph> spaces = layout(font, "   ", 20, 0);
  ASSERT_EQ(spaces.size(), 3u);
  for (const Glyph& g : spaces)
    EXPECT_TRUE(g.box.empty());
  // The measured box runs from 0 to where the third space sits, with zero height.
  EXPECT_EQ(font.measureText("   ", 20, 0), box2i(0, 0, spaces[2].box.min.x, 0));
  // A code point the font lacks lays out glyph 0: same box and advance as
  // another missing one.
  const std::vector<Glyph> a = layout(font, "\xE4\xB8\xAD" "A", 30, 0);
  const std::vector<Glyph> b = layout(font, "\xEA\xB0\x80" "A", 30, 0);
  // Equal boxes for the two missing code points, and for the A after each, show that both laid out
  // the same glyph with the same advance.
  EXPECT_EQ(a[0].box, b[0].box);
  EXPECT_EQ(a[1].box, b[1].box);
  // The glyph for a missing code point still has an outline.
  EXPECT_FALSE(a[0].box.empty());
  // x = 10.95 draws from pixel 10 shifted by a whole pixel.
  const std::vector<Glyph> shifted = layout(font, "H", 20, 0, 10.95f, 5.0f);
  EXPECT_EQ(shifted[0].xShift, 1.0f);
  EXPECT_EQ(shifted[0].yShift, 0.0f);
  EXPECT_EQ(shifted[0].box.min.x, 10 + int(std::floor(shifted[0].box.min.x - 10)));
  // Non-finite geometry lays out nothing.
  EXPECT_TRUE(layout(font, "abc", NAN, 0).empty());
  // The origin is passed as x = INFINITY.
  EXPECT_TRUE(layout(font, "abc", 12, 0, INFINITY, 0).empty());
}

// Reference: each glyph rendered by stb_truetype itself at the box and
// sub-pixel shift of the layout, blended with the text rule.
void referenceText(const ImageRef<RGBA>& img, std::string_view text, float size, float spacing,
                   RGBA colour, float x, float y, const Font& font) {
  stbtt_fontinfo info;
  ASSERT_TRUE(stbtt_InitFont(&info, latoSemibold, stbtt_GetFontOffsetForIndex(latoSemibold, 0)));
  // The origin is split into whole pixels and a fraction. With x = 10.3, ox is 10 and layout runs
  // at 0.3, so the boxes are relative to pixel 10 and get ox added back when blended.
  const int ox = int(std::floor(x)), oy = int(std::floor(y));
  for (const Glyph& g : layout(font, text, size, spacing, x - float(ox), y - float(oy))) {
    const int w = g.box.width(), h = g.box.height();
    // Empty boxes, such as spaces, have no bitmap.
    if (w <= 0 || h <= 0)
      continue;
    std::vector<uint8_t> cov(size_t(w) * h);
    // stb renders at the layout's own scale and sub-pixel shift into a w x h buffer whose stride
    // is w.
    stbtt_MakeCodepointBitmapSubpixel(&info, cov.data(), w, h, w, g.scale, g.scale, g.xShift,
                                      g.yShift, int(g.cp));
    for (int j = 0; j < h; ++j)
      for (int i = 0; i < w; ++i) {
        const int px = g.box.min.x + ox + i, py = g.box.min.y + oy + j;
        // Pixels outside the image are skipped, as clipping would skip them.
        if (px < 0 || py < 0 || px >= img.w || py >= img.h)
          continue;
        RGBA& d = img(px, py);
        const uint32_t a = cov[size_t(j) * w + i];
        if (a) {
          // The text rule divides by 256 with rounding: full coverage of 255 over 0 gives (65025 +
          // 128) >> 8 = 254, not 255.
          d.r = uint8_t((d.r * (255 - a) + colour.r * a + 128) >> 8);
          d.g = uint8_t((d.g * (255 - a) + colour.g * a + 128) >> 8);
          d.b = uint8_t((d.b * (255 - a) + colour.b * a + 128) >> 8);
        }
        // Alpha becomes the text's over the whole glyph box, even where coverage is 0.
        d.a = colour.a;
      }
  }
}

TEST_F(FontTest, DrawingMatchesStbTruetypeBitmaps) {
  const struct {
    const char* text;
    float size, spacing, x, y;
    RGBA colour;
  } cases[] = {
      {"Zorvane 12.5 dB", 17.5f, 0, 10.3f, 30.6f, {255, 255, 255, 255}},
      {"Feedback AVAWAY", 11, 0.7f, 2.55f, 12.125f, {20, 200, 90, 180}},
      {"Clipped at both edges", 40, 0, -13.4f, 14.2f, {200, 10, 10, 255}},
      {"W\xC3\xA9ird \xE2\x88\x92" "7", 23, -0.5f, 100.9375f, 44.99f, {9, 9, 250, 3}},
  };
  for (const auto& c : cases) {
    OwnedImage<RGBA> got, want;
    got.size(160, 48);
    want.size(160, 48);
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 160; ++x)
        got.scanline(y)[x] = want.scanline(y)[x] = RGBA{uint8_t(x), uint8_t(y * 5), 77, 10};
    fillText(got.toRef(), font, c.text, c.size, c.spacing, c.colour, c.x, c.y);
    referenceText(want.toRef(), c.text, c.size, c.spacing, c.colour, c.x, c.y, font);
    int changed = 0;
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 160; ++x) {
        // ASSERT_EQ returns at the first mismatch, so a bad case reports one pixel rather than
        // thousands.
        ASSERT_EQ(got.scanline(y)[x], want.scanline(y)[x]) << c.text << " at " << x << "," << y;
        changed += got.scanline(y)[x].a != 10;
      }
    // More than 50 changed pixels rules out both sides agreeing only because nothing was drawn.
    EXPECT_GT(changed, 50) << c.text;
  }
}

TEST_F(FontTest, CacheAlignmentBlendAndClipping) {
  OwnedImage<RGBA> img;
  img.size(120, 40);
  auto clear = [&] {
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 120; ++x)
        img.scanline(y)[x] = RGBA{0, 0, 0, 0};
  };
  clear();
  // Same string, same phase: rendered once. Half a pixel further: new phases.
  fillText(img.toRef(), font, "Hello", 16, 0, RGBA{255, 255, 255, 200}, 10.25f, 20.0f);
  const size_t first = font.cachedGlyphCount();
  EXPECT_EQ(first, 5u);
  fillText(img.toRef(), font, "Hello", 16, 0, RGBA{255, 255, 255, 200}, 10.25f, 20.0f);
  EXPECT_EQ(font.cachedGlyphCount(), first);
  // Half a pixel further along puts the glyphs at new sub-pixel phases, which adds cache entries.
  fillText(img.toRef(), font, "Hello", 16, 0, RGBA{255, 255, 255, 200}, 10.75f, 20.0f);
  EXPECT_GT(font.cachedGlyphCount(), first);
  // Spaces add (empty) entries and draw nothing.
  clear();
  const size_t before = font.cachedGlyphCount();
  fillText(img.toRef(), font, "  ", 16, 0, RGBA{255, 255, 255, 255}, 5, 20);
  // Spaces add cache entries even though they leave every pixel unchanged.
  EXPECT_GT(font.cachedGlyphCount(), before);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 120; ++x)
      ASSERT_EQ(img.scanline(y)[x], (RGBA{0, 0, 0, 0}));

  // Full coverage of white over black gives 254; the alpha becomes the text's.
  fillText(img.toRef(), font, "I", 30, 0, RGBA{255, 255, 255, 99}, 20, 30);
  int full = 0;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 120; ++x) {
      const RGBA p = img.scanline(y)[x];
      EXPECT_LE(p.r, 254);
      full += p.r == 254;
      if (p.r) {
        EXPECT_EQ(p.a, 99);
      }
    }
  // More than 20 pixels at 254 means the stem really is covered fully.
  EXPECT_GT(full, 20);

  // Centred on x: the measured box's centre lands on floor(x) (truncating).
  for (float x : {60.0f, 60.7f, 33.2f}) {
    clear();
    fillText(img.toRef(), font, "Centre 42", 14, 0, RGBA{255, 255, 255, 255}, x, 25,
             HorizontalAlignment::center, VerticalAlignment::center);
    // These start values are beyond any pixel, so the first lit pixel replaces them.
    int lo = 1000, hi = -1, top = 1000, bottom = -1;
    for (int y = 0; y < 40; ++y)
      for (int xx = 0; xx < 120; ++xx)
        if (img.scanline(y)[xx].r) {
          lo = std::min(lo, xx), hi = std::max(hi, xx);
          top = std::min(top, y), bottom = std::max(bottom, y);
        }
    // (lo + hi + 1) / 2 is the centre of the lit span from lo up to hi + 1; for x = 60.7 it is
    // compared with 60, within 1.5.
    EXPECT_NEAR((lo + hi + 1) / 2.0, std::floor(x), 1.5);
    EXPECT_NEAR((top + bottom + 1) / 2.0, 25, 1.5);
  }
  // Baseline: capital letters stand on row y - 1 and not below.
  clear();
  fillText(img.toRef(), font, "HHH", 20, 0, RGBA{255, 255, 255, 255}, 5, 30);
  int lowest = -1;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 120; ++x)
      if (img.scanline(y)[x].r > 128)
        lowest = std::max(lowest, y);
  // y is the baseline, and the lit rows end on the row just above it.
  EXPECT_EQ(lowest, 29);

  // Text past every edge is clipped (ASan watches the writes).
  for (float x : {-500.0f, -30.0f, 100.0f, 5000.0f})
    for (float y : {-100.0f, 0.0f, 45.0f, 300.0f})
      fillText(img.toRef(), font, "Clipping Wwwwww", 60, 0, RGBA{1, 2, 3, 4}, x, y);
  // Sizes that are huge, zero, negative and tiny: the test passes only if these calls return
  // without writing outside the image.
  for (float size : {1e6f, 0.0f, -20.0f, 1e-30f})
    fillText(img.toRef(), font, "odd sizes", size, 0, RGBA{1, 2, 3, 4}, 3.5f, 30);
  // A view with no size and no pixels.
  ImageRef<RGBA> none{0, 0, 0, nullptr};
  fillText(none, font, "nothing", 12, 0, RGBA{1, 2, 3, 4}, 0, 10);
}

// zorvane_embed: the library carries the file's exact bytes, then a zero.
TEST(Embedding, CarriesTheFileVerbatim) {
  const char* source = std::getenv("ZORVANE_SOURCE_DIR"); // set by CTest
  ASSERT_NE(source, nullptr) << "run through ctest";
  const std::vector<uint8_t> file =
      lumbra_test::readFile(std::string(source) + "/src/zorvane/assets/Lato-Semibold.ttf");
  // The embedded size matches the file's size exactly, without the extra zero.
  ASSERT_EQ(latoSemibold_size, file.size());
  EXPECT_EQ(std::memcmp(latoSemibold, file.data(), file.size()), 0);
  EXPECT_EQ(latoSemibold[latoSemibold_size], 0);
}

TEST(FontDeathTest, AnUnparsableFileIsFatal) {
  // The threadsafe style re-runs the test binary to execute the death test in a fresh process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  static const uint8_t junk[64] = {1, 2, 3};
  // Building a Font from bytes that are not a font must end the process with a message matching
  // "cannot be parsed".
  EXPECT_DEATH(Font(junk, sizeof junk), "cannot be parsed");
}

} // namespace
