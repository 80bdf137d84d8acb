/*
 * Draws filled paths into an RGBA image. Canvas maps each point through the current transform and
 * feeds lines and cubics to a Rasterizer in its fixed-point coordinates. fill closes the path and
 * rasterizes it through blitter_, whose callback doBlit_ColorBlit hands each span to ColorBlit.
 * ColorBlit turns per-pixel coverage deltas and a bitmask of touched 4-pixel cells into blends of
 * one colour, using SSE2 for whole cells. initialize must come first, since fillStyle copies the
 * target's pointer and size, and beginPath resets the rasterizer before each new path.
 */
#include "quadrel/canvas/canvas.h"

#include "quadrel/core/helpers.h"
#include "quadrel/math/portable.h"

#include <cmath>
#include <cstring>
#include <emmintrin.h>

namespace quadrel {

// ---------------------------------------------------------------------------
// Colour blit

void ColorBlit::set(const ImageRef<RGBA>& target, RGBA colour) {
  // The target's fields are copied, so fillStyle must run again after the image changes.
  pixels = target.pixels;
  pitch = target.pitch;
  height = target.h;
  width = target.w;
  // Packed so that a memcpy of color writes the bytes r, g, b, a on a little-endian target.
  color = uint32_t(colour.r) | uint32_t(colour.g) << 8 | uint32_t(colour.b) << 16 | uint32_t(colour.a) << 24;
  const uint16_t channels[4] = {colour.r, colour.g, colour.b, colour.a};
  // Eight lanes cover two pixels, the layout Cell16 widens to; alphaLanes hold a * 256, which is
  // 65280 for a = 255.
  for (int i = 0; i < 8; ++i) {
    colorLanes[i] = channels[i % 4];
    alphaLanes[i] = uint16_t(colour.a * 256);
  }
}

namespace {

// The first marked cell from `cell` on, or `end`; 64 cells per word.
int nextMarkedCell(const uint64_t* mask, int cell, int end) {
  // Shifting by cell & 63 drops the bits before cell, and count-trailing-zeros finds the next
  // marked one. An empty word jumps to the next multiple of 64: cell 70 goes to (70 | 63) + 1 =
  // 128.
  while (cell < end) {
    const uint64_t bits = mask[cell >> 6] >> (cell & 63);
    if (bits)
      return cell + __builtin_ctzll(bits) < end ? cell + __builtin_ctzll(bits) : end;
    cell = (cell | 63) + 1;
  }
  return end;
}

// Coverage is counted by absolute value, so edges in either direction fill alike.
int32_t magnitude(int32_t v) { return v < 0 ? -v : v; }

} // namespace

namespace {

// Four pixels, sixteen bytes, as two vectors of eight 16-bit lanes.
struct Cell16 {
  __m128i lo, hi;
  static Cell16 load(const uint8_t* p) {
    const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Zero-extends the 16 bytes into 16-bit lanes, with pixels 0-1 in lo and 2-3 in hi.
    return {_mm_unpacklo_epi8(px, _mm_setzero_si128()), _mm_unpackhi_epi8(px, _mm_setzero_si128())};
  }
  // Packs back with unsigned saturation, so lanes above 255 store 255.
  void store(uint8_t* p) const { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(lo, hi)); }
};

// Every byte v of the cell becomes v + (C w >> 16) - (v w >> 16), with the
// weights of pixels 0 and 1 in w01 and of pixels 2 and 3 in w23.
inline void blendTowards(uint8_t* p, __m128i colour, __m128i w01, __m128i w23) {
  Cell16 c = Cell16::load(p);
  c.lo = _mm_sub_epi16(_mm_add_epi16(c.lo, _mm_mulhi_epu16(colour, w01)), _mm_mulhi_epu16(c.lo, w01));
  c.hi = _mm_sub_epi16(_mm_add_epi16(c.hi, _mm_mulhi_epu16(colour, w23)), _mm_mulhi_epu16(c.hi, w23));
  c.store(p);
}

} // namespace

// Weights are in 16-bit lanes throughout: w = (K * a * 256) >> 16 for a
// coverage K of at most 65535, so a product with a byte's lane keeps its
// top 16 bits (mulhi) and every lane stays within 0 to 510.
void ColorBlit::color_blit(int32_t* acc, const uint64_t* mask, int x0, int x1, int y, WindingRule) {
  // acc holds coverage deltas per pixel and mask holds one bit per 4-pixel cell. The running sum
  // of deltas is the coverage, and each delta read is zeroed so the buffer is clear for the next
  // row.
  uint8_t* bytes = reinterpret_cast<uint8_t*>(pixels) + ptrdiff_t(y) * pitch;
  const uint32_t alpha = color >> 24;
  const __m128i colour = _mm_loadu_si128(reinterpret_cast<const __m128i*>(colorLanes));
  const __m128i alpha256 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(alphaLanes));
  // Cells run up to x1 / 4, and pixels at or past lastColumn are never written.
  const int endCell = x1 >> 2;
  const int lastColumn = width < x1 ? width : x1;

  int32_t carry = 0;
  int cell = x0 >> 2;
  while (cell < endCell) {
    // A run of untouched cells: one coverage for all of it.
    const int marked = nextMarkedCell(mask, cell, endCell);
    if (marked > cell) {
      const int from = cell * 4, to = marked * 4 < lastColumn ? marked * 4 : lastColumn;
      const int32_t coverage = carry + acc[from];
      acc[from] = 0;
      // A coverage of 32768 or more is full, since k = 2 * |coverage| reaches 65535; below 256 the
      // span is left untouched.
      const uint32_t k = magnitude(coverage) < 32768 ? uint32_t(magnitude(coverage)) * 2 : 65535;
      if (k >= 256) {
        int x = from;
        // An opaque colour at full coverage is a plain copy.
        if (alpha == 255 && k >= 65281) {
          for (; x < to; ++x)
            std::memcpy(bytes + x * 4, &color, 4);
        } else {
          // For k = 65535 and alpha 128, w = 65535 * 32768 >> 16 = 32767, about half; each byte
          // becomes v * (65535 - w) >> 16 plus the colour's share.
          const uint32_t w = (k * alpha * 256) >> 16;
          const __m128i wv = _mm_set1_epi16(int16_t(w)), keep = _mm_set1_epi16(int16_t(65535 - w));
          const __m128i tint = _mm_mulhi_epu16(colour, wv);
          for (; x + 4 <= to; x += 4) {
            Cell16 c = Cell16::load(bytes + x * 4);
            c.lo = _mm_add_epi16(_mm_mulhi_epu16(c.lo, keep), tint);
            c.hi = _mm_add_epi16(_mm_mulhi_epu16(c.hi, keep), tint);
            c.store(bytes + x * 4); // saturates at 255
          }
          // Pixels past the last whole cell are blended one byte at a time with the same weights.
          for (int i = x * 4; i < to * 4; ++i) {
            const uint32_t v = ((bytes[i] * (65535 - w)) >> 16) + ((colorLanes[i & 3] * w) >> 16);
            bytes[i] = uint8_t(v < 255 ? v : 255);
          }
        }
      }
      cell = marked;
      if (cell >= endCell)
        break;
    }
    // The detailed walk, cell by cell while the deltas go on.
    do {
      int32_t* d = acc + cell * 4;
      uint16_t k[4];
      for (int i = 0; i < 4; ++i) {
        carry += d[i];
        d[i] = 0;
        // Capped at 32767 before doubling, so k stays at most 65534.
        k[i] = uint16_t((magnitude(carry) < 32767 ? magnitude(carry) : 32767) * 2);
      }
      const int x = cell * 4;
      // A cell that crosses lastColumn is blended pixel by pixel, stopping at the edge.
      if (x + 4 <= lastColumn) {
        const __m128i k01 = _mm_set_epi16(k[1], k[1], k[1], k[1], k[0], k[0], k[0], k[0]);
        const __m128i k23 = _mm_set_epi16(k[3], k[3], k[3], k[3], k[2], k[2], k[2], k[2]);
        blendTowards(bytes + x * 4, colour, _mm_mulhi_epu16(k01, alpha256), _mm_mulhi_epu16(k23, alpha256));
      } else {
        for (int i = 0; i < 4 && x + i < lastColumn; ++i) {
          const uint32_t w = (uint32_t(k[i]) * alphaLanes[0]) >> 16;
          uint8_t* p = bytes + (x + i) * 4;
          for (int c = 0; c < 4; ++c)
            p[c] = uint8_t(p[c] + ((colorLanes[c] * w) >> 16) - ((p[c] * w) >> 16));
        }
      }
      // The walk continues while the next cell has any delta; a cell whose four deltas are all
      // zero sends it back to the run search.
      ++cell;
    } while (cell < endCell && (acc[cell * 4] | acc[cell * 4 + 1] | acc[cell * 4 + 2] | acc[cell * 4 + 3]) != 0);
  }
}

// A callback with the blitter's signature; userData must be the ColorBlit, and the rule passed is
// always non-zero winding.
void doBlit_ColorBlit(void* userData, int32_t* acc, uint64_t* mask, int x0, int x1, int y) {
  static_cast<ColorBlit*>(userData)->color_blit(acc, mask, x0, x1, y, kWindingNonZero);
}

// ---------------------------------------------------------------------------
// Canvas

Canvas::Canvas() {
  // A transform to read before the first initialize; the path stays empty
  // until beginPath.
  states_.reserve(2);
  states_.append(State{});
}

void Canvas::initialize(const ImageRef<RGBA>& target) {
  // image_ is set before fillStyle because ColorBlit::set reads it.
  image_ = target;
  fillStyle(RGBA{0, 0, 0, 255});
  states_.reserve(2);
  // Drops any saved states and leaves one default transform.
  states_.clear();
  states_.append(State{});
  hasPoint_ = false;
}

void Canvas::fillStyle(RGBA colour) {
  colorBlit_.set(image_, colour);
  blitter_.userData = &colorBlit_;
  blitter_.blit = doBlit_ColorBlit;
}

void Canvas::translate(float tx, float ty) {
  Transform2D& t = states_.back().transform;
  // Moves the origin in user space. Starting from the identity, translate(10, 5) gives c = 10 and
  // f = 5; after scale(2, 2), the same call gives 20 and 10.
  t.c += t.a * tx + t.b * ty;
  t.f += t.d * tx + t.e * ty;
}

void Canvas::scale(float sx, float sy) {
  Transform2D& t = states_.back().transform;
  // Scales the x and y columns of the matrix, so later points are scaled before the existing
  // transform applies.
  t.a *= sx;
  t.d *= sx;
  t.b *= sy;
  t.e *= sy;
}

void Canvas::point(float x, float y, float& px, float& py) const {
  const Transform2D& t = transform();
  px = t.a * x + t.b * y + t.c;
  py = t.d * x + t.e * y + t.f;
}

void Canvas::beginPath() {
  rasterizer_.initialise(0, 0, image_.w, image_.h);
  hasPoint_ = false;
}

void Canvas::startSubpathAt(float px, float py) {
  // Start and current point are set together in fixed point, with float copies kept for any curve
  // that begins here.
  rasterizer_.subpathStartX = rasterizer_.currentX = Rasterizer::toFixed(px);
  rasterizer_.subpathStartY = rasterizer_.currentY = Rasterizer::toFixed(py);
  rasterizer_.currentFloatX = px;
  rasterizer_.currentFloatY = py;
  hasPoint_ = true;
}

void Canvas::lineToTransformed(float px, float py) {
  rasterizer_.intLineTo(Rasterizer::toFixed(px), Rasterizer::toFixed(py));
  rasterizer_.currentFloatX = px;
  rasterizer_.currentFloatY = py;
}

void Canvas::moveTo(float x, float y) {
  // Closes the current subpath first, so every subpath that reaches the rasterizer is closed.
  closePath();
  float px, py;
  point(x, y, px, py);
  startSubpathAt(px, py);
}

void Canvas::lineTo(float x, float y) {
  float px, py;
  point(x, y, px, py);
  if (!hasPoint_)
    startSubpathAt(px, py);
  else
    lineToTransformed(px, py);
}

void Canvas::bezierCurveTo(float x1, float y1, float x2, float y2, float x3, float y3) {
  float p1x, p1y, p2x, p2y, p3x, p3y;
  point(x1, y1, p1x, p1y);
  point(x2, y2, p2x, p2y);
  point(x3, y3, p3x, p3y);
  // With no current point, the curve starts at its first control point.
  if (!hasPoint_)
    startSubpathAt(p1x, p1y);
  rasterizer_.cubicTo(p1x, p1y, p2x, p2y, p3x, p3y);
}

void Canvas::closePath() {
  // If the pen is already at the start, no zero-length closing edge is added.
  if (rasterizer_.currentX == rasterizer_.subpathStartX && rasterizer_.currentY == rasterizer_.subpathStartY)
    return;
  rasterizer_.intLineTo(rasterizer_.subpathStartX, rasterizer_.subpathStartY);
  // A curve added next starts where the line ended.
  rasterizer_.currentFloatX = float(rasterizer_.subpathStartX) / 256;
  rasterizer_.currentFloatY = float(rasterizer_.subpathStartY) / 256;
}

void Canvas::rect(float x, float y, float width, float height) {
  moveTo(x, y);
  lineTo(x + width, y);
  lineTo(x + width, y + height);
  lineTo(x, y + height);
  lineTo(x, y);
}

void Canvas::arc(float x, float y, float radius, float startAngle, float endAngle, bool anticlockwise) {
  constexpr float kTwoPi = 6.2831855f;
  float sweep = endAngle - startAngle;
  if (!anticlockwise) {
    // Compared in long double against 2 pi, so the float kTwoPi, which rounds above 2 pi, counts
    // as a full turn. fillCircle's sweep from 0 to 6.2831855f therefore gives a full circle.
    if (static_cast<long double>(sweep) >= 6.283185307179586477L) {
      sweep = kTwoPi;
    } else {
      // A shorter clockwise sweep is wrapped by normalizePhase and made non-negative; the
      // anticlockwise branch mirrors this with non-positive sweeps.
      sweep = normalizePhase(sweep);
      if (sweep < 0)
        sweep += kTwoPi;
    }
  } else {
    if (static_cast<long double>(sweep) <= -6.283185307179586477L) {
      sweep = -kTwoPi;
    } else {
      sweep = normalizePhase(sweep);
      if (sweep > 0)
        sweep -= kTwoPi;
    }
  }

  float cs = portable::cos(startAngle), sn = portable::sin(startAngle);
  float px, py;
  point(x + radius * cs, y + radius * sn, px, py);
  // A line joins the current point to the arc's start; in fillCircle the moveTo already sits
  // there.
  if (!hasPoint_)
    startSubpathAt(px, py);
  else
    lineToTransformed(px, py);

  const float endOfSweep = startAngle + sweep;
  // A tiny radius, or a sweep lost to float rounding, draws only that line.
  if (radius < 0.0001f || endOfSweep == startAngle || endOfSweep - startAngle == 0)
    return;
  sweep = endOfSweep - startAngle;

  // Each cubic covers at most a quarter turn. The 0.01 slack keeps a full turn at ceil(6.273 /
  // 1.5708) = 4 segments instead of 5 after rounding.
  int segments = int(std::ceil((std::fabs(sweep) - 0.01f) / 1.5707964f));
  if (segments <= 0)
    segments = 1;
  const float phi = sweep / float(segments);
  // inverse is 2 pi / phi, so pi / (2 * inverse) is phi / 4; for a quarter segment, control is
  // about 0.5523 * radius.
  const float inverse = float(segments) * kTwoPi / sweep;
  const float control =
      1.3333334f * radius * portable::tan(3.1415927f / (2 * inverse)); // (4/3) r tan(phi / 4)
  const float cphi = portable::cos(phi), sphi = portable::sin(phi);
  for (int i = 0; i < segments; ++i) {
    // Rotates the unit vector by phi at each step instead of calling cos and sin per segment.
    const float cn = cphi * cs - sphi * sn;
    const float sn2 = cphi * sn + sphi * cs;
    float c1x, c1y, c2x, c2y, ex, ey;
    // The control points lie along the tangents at both ends: the start's tangent is (-sin, cos),
    // and the end's is taken backwards. For negative sweeps, phi and control are negative and flip
    // both.
    point(x + radius * cs - control * sn, y + radius * sn + control * cs, c1x, c1y);
    point(x + radius * cn + control * sn2, y + radius * sn2 - control * cn, c2x, c2y);
    point(x + radius * cn, y + radius * sn2, ex, ey);
    rasterizer_.cubicTo(c1x, c1y, c2x, c2y, ex, ey);
    cs = cn;
    sn = sn2;
  }
}

void Canvas::fill() {
  closePath();
  rasterizer_.rasterize(blitter_);
  // Clears the current point, so the next lineTo starts a new subpath.
  hasPoint_ = false;
}

// Moves to the angle-0 point so that arc's joining line has zero length, then fills one full turn.
void Canvas::fillCircle(float x, float y, float radius) {
  beginPath();
  moveTo(x + radius, y);
  arc(x, y, radius, 0, 6.2831855f, false);
  fill();
}

} // namespace quadrel
