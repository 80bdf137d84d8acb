#pragma once
// Font: TrueType text laid out with kerning, letter spacing and sub-pixel
// positions, measured, and drawn into RGBA images through a glyph cache.
//
// Summary
//   A font is built over the bytes of a TrueType file that the caller keeps
//   alive for the font's life (the editor passes its embedded Lato). The text
//   size s is the pixel distance from the lowest descender to the highest
//   ascender of the `hhea` table: scale = s / (ascent - descent). Pen
//   positions are quantised to eighths of a pixel; each glyph is rasterised
//   once per (code point, scale, x shift, y shift) and cached for the font's
//   life. Malformed UTF-8 lays out U+FFFD; a code point the font lacks uses
//   glyph 0.
//
// Thread safety
//   `fillText` holds the font's mutex for the whole string, so widgets that
//   draw in parallel share one font. `iterateCharacterPositions`,
//   `measureText` and `getHeightOfx` take no lock: they read only the file
//   and metrics, which never change after construction. [any]
#include "quadrel/core/map.h"
#include "quadrel/core/mutex.h"
#include "quadrel/graphics/image.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>

struct stbtt_fontinfo;

namespace quadrel {

enum class HorizontalAlignment : int { left = 0, center = 1 };
enum class VerticalAlignment : int { baseline = 0, center = 1 };

struct GlyphKey {
  uint32_t codepoint = 0;
  float scale = 0;
  float xShift = 0; // multiples of 1/8 in [0, 1]
  float yShift = 0;

  bool operator<(const GlyphKey& o) const {
    if (codepoint != o.codepoint)
      return codepoint < o.codepoint;
    if (scale != o.scale)
      return scale < o.scale;
    if (xShift != o.xShift)
      return xShift < o.xShift;
    return yShift < o.yShift;
  }
};

// Coverage bitmaps (8-bit, rows packed) of the glyphs drawn so far. Entries
// are never evicted. Used under the font's mutex only.
class GlyphCache {
public:
  explicit GlyphCache(const stbtt_fontinfo* info) : info_(info) {}
  ~GlyphCache();
  GlyphCache(const GlyphCache&) = delete;
  GlyphCache& operator=(const GlyphCache&) = delete;

  // The glyph's coverage in a width x height box, rendered on the first
  // request of its key (the same key always comes with the same box).
  ImageRef<L8> requestGlyph(const GlyphKey& key, int width, int height);

  size_t count() const { return bitmaps_.length(); }

private:
  struct Bitmap {
    uint8_t* pixels = nullptr;
    int width = 0;
    int height = 0;
  };
  const stbtt_fontinfo* info_;
  Map<GlyphKey, Bitmap> bitmaps_;
};

class Font {
public:
  // [ui] Parses the first font of the file. A file that cannot be parsed
  // ends the process: fonts come from the library's own embedded data.
  Font(const uint8_t* data, size_t size);
  ~Font();
  Font(const Font&) = delete;
  Font& operator=(const Font&) = delete;

  // Per laid-out code point: its index, the code point, its glyph box in
  // pixels (min inclusive, max exclusive; all at the pen for an empty glyph),
  // the scale and the sub-pixel shifts it is rendered with.
  using CharacterCallback = void (*)(void* context, int index, uint32_t codepoint, box2i box,
                                     float scale, float xShift, float yShift);

  // [any] Lays `text` out from (x, y), the baseline's start. Non-finite
  // arguments lay out nothing.
  void iterateCharacterPositions(std::string_view text, float size, float letterSpacing, float x,
                                 float y, CharacterCallback callback, void* context) const;

  template <class F>
  void iterateCharacterPositions(std::string_view text, float size, float letterSpacing, float x,
                                 float y, F&& f) const {
    using Fn = std::remove_reference_t<F>;
    iterateCharacterPositions(
        text, size, letterSpacing, x, y,
        [](void* c, int i, uint32_t cp, box2i b, float s, float sx, float sy) {
          (*static_cast<Fn*>(c))(i, cp, b, s, sx, sy);
        },
        const_cast<void*>(static_cast<const void*>(&f)));
  }

  // [any] The box of all glyph boxes laid out from (0, 0); an empty glyph
  // counts as the point where it sits; (0, 0, 0, 0) for empty text.
  box2i measureText(std::string_view text, float size, float letterSpacing) const;

  // [any] Height of the letter x above the baseline, in pixels.
  float getHeightOfx(float size) const;

  // [any] Glyph bitmaps rendered so far.
  size_t cachedGlyphCount();

  int ascent() const { return ascent_; }
  int descent() const { return descent_; }
  int lineGap() const { return lineGap_; }

private:
  friend void fillText(ImageRef<RGBA> image, Font& font, std::string_view text, float size,
                       float letterSpacing, RGBA color, float x, float y,
                       HorizontalAlignment horizontal, VerticalAlignment vertical);

  stbtt_fontinfo* info_ = nullptr;
  const uint8_t* data_;
  size_t size_;
  int ascent_ = 0, descent_ = 0, lineGap_ = 0;
  GlyphCache* cache_ = nullptr;
  UncheckedMutex mutex_; // [any] held by fillText around one string
};

// [any] Draws `text` with its baseline starting at (x, y) (horizontal center:
// the measured box centred on x; vertical center: centred on y). Each pixel
// of a glyph box takes r' = (r * (255 - a) + text.r * a + 128) >> 8 for
// coverage a > 0 (likewise g and b) and the text's alpha. Clipped to the
// image.
void fillText(ImageRef<RGBA> image, Font& font, std::string_view text, float size,
              float letterSpacing, RGBA color, float x, float y,
              HorizontalAlignment horizontal = HorizontalAlignment::left,
              VerticalAlignment vertical = VerticalAlignment::baseline);

// [any] The next code point of UTF-8 `text` from `*pos` (advanced past what
// it consumed); U+FFFD for malformed input.
uint32_t decodeUtf8(std::string_view text, size_t* pos);

} // namespace quadrel
