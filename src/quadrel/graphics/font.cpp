/*
 * Decodes UTF-8 text, lays it out glyph by glyph with stb_truetype metrics, and draws it into RGBA
 * images. Font parses the file once and owns a GlyphCache, which rasterises each key on its first
 * request and keeps the bitmap until the font is destroyed. iterateCharacterPositions is the
 * single layout pass: measureText folds its boxes, and fillText places cached bitmaps from it.
 * fillText holds the font's mutex for a whole string because the cache changes while it draws.
 */
#include "quadrel/graphics/font.h"

#include "quadrel/core/alloc.h"
#include "quadrel/core/check.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

// stb_truetype is compiled here and only here, every function static so that
// nothing of it leaves the plug-ins, with its first (exact-area) rasterizer.
#define STB_TRUETYPE_IMPLEMENTATION
#define STBTT_STATIC
#define STBTT_RASTERIZER_VERSION 1
#include <stb/stb_truetype.h>

namespace quadrel {

namespace {

constexpr uint32_t kReplacement = 0xFFFD;

// Glyph boxes larger than this many pixels a side are not rasterised: a
// size from a style or script must not be able to ask for gigabytes.
constexpr int kMaxGlyphSide = 8192;

// floor/ceil results converted to int without overflow.
int toInt(float v) {
  // Clamped to plus or minus 2^30 before conversion. fmin and fmax return the non-NaN argument, so
  // NaN maps to the upper bound.
  return int(std::fmax(std::fmin(v, 1073741824.0f), -1073741824.0f));
}

} // namespace

// *pos must be below text.size(), because the lead byte is read without a check.
uint32_t decodeUtf8(std::string_view text, size_t* pos) {
  const size_t n = text.size();
  const uint8_t lead = uint8_t(text[(*pos)++]);
  if (lead < 0x80)
    return lead;
  // Bytes 0x80 to 0xBF only continue a sequence, and 0xF8 and above start none.
  if (lead < 0xC0 || lead >= 0xF8) // a stray continuation, or no lead byte at all
    return kReplacement;
  const int need = lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
  static constexpr uint32_t kSmallest[4] = {0, 0x80, 0x800, 0x10000};
  // The lead keeps 5, 4 or 3 payload bits. For example, C3 A9 gives 0xC3 & 0x1F = 3, then (3 << 6)
  // | 0x29 = 0xE9.
  uint32_t cp = lead & (0x3F >> need);
  if (*pos == n) // the lead byte is the text's last
    return kReplacement;
  for (int i = 0; i < need; ++i) {
    if (*pos == n) // cut short by the end: the rest is consumed
      return kReplacement;
    const uint8_t b = uint8_t(text[(*pos)++]); // consumed even when it does not continue
    if ((b & 0xC0) != 0x80)
      return kReplacement;
    cp = (cp << 6) | (b & 0x3F);
  }
  // This rejects overlong forms such as C0 80 (0 is below 0x80), surrogates, and values past
  // U+10FFFF.
  if (cp < kSmallest[need] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
    return kReplacement;
  return cp;
}

GlyphCache::~GlyphCache() {
  // Entries left empty hold a null pointer, for which free does nothing.
  for (auto& node : bitmaps_)
    std::free(node.value.pixels);
}

ImageRef<L8> GlyphCache::requestGlyph(const GlyphKey& key, int width, int height) {
  // A hit ignores width and height and returns the stored bitmap.
  if (const Bitmap* hit = bitmaps_.find(key))
    return ImageRef<L8>{hit->width, hit->height, hit->width, reinterpret_cast<L8*>(hit->pixels)};
  Bitmap bitmap;
  // A size outside (0, kMaxGlyphSide] leaves the bitmap empty but still stores it. Later requests
  // for the key then hit the cache and return an empty image without retrying.
  if (width > 0 && height > 0 && width <= kMaxGlyphSide && height <= kMaxGlyphSide) {
    bitmap.pixels = static_cast<uint8_t*>(std::malloc(size_t(width) * size_t(height)));
    if (!bitmap.pixels)
      onOutOfMemory();
    bitmap.width = width;
    bitmap.height = height;
    // Stride equals width, so rows are packed.
    stbtt_MakeGlyphBitmapSubpixel(info_, bitmap.pixels, width, height, width, key.scale,
                                  key.scale, key.xShift, key.yShift,
                                  stbtt_FindGlyphIndex(info_, int(key.codepoint)));
  }
  bitmaps_.set(key, bitmap);
  return ImageRef<L8>{bitmap.width, bitmap.height, bitmap.width,
                      reinterpret_cast<L8*>(bitmap.pixels)};
}

Font::Font(const uint8_t* data, size_t size) : data_(data), size_(size) {
  info_ = mallocNew<stbtt_fontinfo>();
  // At least 12 bytes are required before the header is read, and sizes beyond INT32_MAX are
  // refused.
  const int offset = data != nullptr && size >= 12 && size <= size_t(INT32_MAX)
                         ? stbtt_GetFontOffsetForIndex(data, 0)
                         : -1;
  if (offset < 0 || !stbtt_InitFont(info_, data, offset))
    fatalError("Font: the TrueType file cannot be parsed");
  stbtt_GetFontVMetrics(info_, &ascent_, &descent_, &lineGap_);
  // ascent - descent is the divisor of every scale, so it must be positive.
  if (ascent_ - descent_ <= 0)
    fatalError("Font: the font's ascent does not lie above its descent");
  cache_ = mallocNew<GlyphCache>(info_);
  mutex_.lazyThreadSafeInitialization();
}

Font::~Font() {
  // The cache holds a pointer to info_, so the cache is destroyed first.
  destroyFree(cache_);
  destroyFree(info_);
}

size_t Font::cachedGlyphCount() {
  // The cache can grow inside fillText, which holds this same mutex.
  ScopedLock lock(mutex_);
  return cache_->count();
}

void Font::iterateCharacterPositions(std::string_view text, float size, float letterSpacing,
                                     float x, float y, CharacterCallback callback,
                                     void* context) const {
  if (text.empty() || !std::isfinite(size) || !std::isfinite(letterSpacing) ||
      !std::isfinite(x) || !std::isfinite(y))
    return;
  // For example, ascent 800, descent -200 and size 20 give a scale of 0.02 pixels per font unit.
  const float scale = size / float(ascent_ - descent_);
  uint32_t previous = 0;
  size_t pos = 0;
  for (int i = 0; pos < text.size(); ++i) {
    const uint32_t c = decodeUtf8(text, &pos);
    // Kerning applies between the previous and current code points, so the first character gets
    // none.
    if (i > 0)
      x += float(stbtt_GetCodepointKernAdvance(info_, int(previous), int(c))) * scale;
    const float fx = std::floor(x), fy = std::floor(y);
    // (x - ix) * 8 lies in [0, 8): rounding half up is rounding away from
    // zero; 0.9375 and above shifts by a whole pixel rather than carrying.
    const int qx = int((x - fx) * 8.0f + 0.5f), qy = int((y - fy) * 8.0f + 0.5f);
    const float xShift = float(qx) * 0.125f, yShift = float(qy) * 0.125f;
    const int g = stbtt_FindGlyphIndex(info_, int(c));
    int x0, y0, x1, y1;
    box2i box;
    // Font units point up and image rows point down, so the glyph's top is -y1. A glyph without a
    // box keeps the default box, which is then moved to the pen.
    if (stbtt_GetGlyphBox(info_, g, &x0, &y0, &x1, &y1))
      box = box2i(toInt(std::floor(float(x0) * scale + xShift)),
                  toInt(std::floor(float(-y1) * scale + yShift)),
                  toInt(std::ceil(float(x1) * scale + xShift)),
                  toInt(std::ceil(float(-y0) * scale + yShift)));
    // The box was built relative to the integer pen position, and the fractional part went into
    // the shifts.
    const int ix = toInt(fx), iy = toInt(fy);
    box = box2i(box.min.x + ix, box.min.y + iy, box.max.x + ix, box.max.y + iy);
    callback(context, i, c, box, scale, xShift, yShift);
    int advance, leftSideBearing;
    stbtt_GetGlyphHMetrics(info_, g, &advance, &leftSideBearing);
    // letterSpacing is in pixels and is added after every glyph, including the last.
    x += float(advance) * scale + letterSpacing;
    previous = c;
  }
}

box2i Font::measureText(std::string_view text, float size, float letterSpacing) const {
  box2i area(0, 0, 0, 0);
  iterateCharacterPositions(text, size, letterSpacing, 0, 0,
                            [&area](int i, uint32_t, box2i b, float, float, float) {
                              // The first box starts the union, so the origin counts only if a
                              // glyph covers it.
                              if (i == 0) {
                                area = b;
                                return;
                              }
                              area.min.x = std::min(area.min.x, b.min.x);
                              area.min.y = std::min(area.min.y, b.min.y);
                              area.max.x = std::max(area.max.x, b.max.x);
                              area.max.y = std::max(area.max.y, b.max.y);
                            });
  return area;
}

float Font::getHeightOfx(float size) const {
  const float scale = size / float(ascent_ - descent_);
  // Glyph index 0 means the font lacks x, and the ascent then stands in.
  const int g = stbtt_FindGlyphIndex(info_, 'x');
  int x0, y0, x1, y1;
  if (g != 0 && stbtt_GetGlyphBox(info_, g, &x0, &y0, &x1, &y1))
    return float(y1) * scale;
  return float(ascent_) * scale;
}

void fillText(ImageRef<RGBA> image, Font& font, std::string_view text, float size,
              float letterSpacing, RGBA color, float x, float y, HorizontalAlignment horizontal,
              VerticalAlignment vertical) {
  if (!std::isfinite(x) || !std::isfinite(y))
    return;
  // The lock is held across measuring and drawing. Neither layout call locks, so holding it here
  // does not block them.
  ScopedLock lock(font.mutex_);
  // The integer part of the start goes into ox and oy. Only the fraction is laid out, which keeps
  // the sub-pixel phase.
  int ox = toInt(std::floor(x)), oy = toInt(std::floor(y));
  const box2i measured = font.measureText(text, size, letterSpacing);
  if (horizontal == HorizontalAlignment::center)
    ox -= (measured.min.x + measured.max.x) / 2;
  if (vertical == VerticalAlignment::center)
    oy -= (measured.min.y + measured.max.y) / 2;
  struct Context {
    ImageRef<RGBA>& image;
    GlyphCache& cache;
    RGBA color;
    int ox, oy;
  } ctx{image, *font.cache_, color, ox, oy};
  font.iterateCharacterPositions(
      text, size, letterSpacing, x - std::floor(x), y - std::floor(y),
      [&ctx](int, uint32_t c, box2i box, float scale, float xShift, float yShift) {
        const ImageRef<L8> coverage =
            ctx.cache.requestGlyph(GlyphKey{c, scale, xShift, yShift}, box.width(), box.height());
        if (coverage.empty())
          return;
        const box2i placed = box2i::rectangle(box.min.x + ctx.ox, box.min.y + ctx.oy, coverage.w,
                                              coverage.h);
        const box2i clipped = placed.intersection(box2i(0, 0, ctx.image.w, ctx.image.h));
        if (clipped.empty())
          return;
        const RGBA s = ctx.color;
        for (int py = clipped.min.y; py < clipped.max.y; ++py) {
          const L8* cov = coverage.scanline(py - placed.min.y);
          RGBA* row = ctx.image.scanline(py);
          for (int px = clipped.min.x; px < clipped.max.x; ++px) {
            // Zero coverage leaves the colour unchanged, but the pixel still takes the text's
            // alpha.
            const uint32_t a = cov[px - placed.min.x].l;
            RGBA& d = row[px];
            if (a != 0) {
              d.r = uint8_t((d.r * (255 - a) + s.r * a + 128) >> 8);
              d.g = uint8_t((d.g * (255 - a) + s.g * a + 128) >> 8);
              d.b = uint8_t((d.b * (255 - a) + s.b * a + 128) >> 8);
            }
            d.a = s.a;
          }
        }
      });
}

} // namespace quadrel
