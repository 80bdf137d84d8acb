/*
 * Paints shapes into RGBA or L16 images in place by turning coverage into an integer weight and
 * blending each covered pixel toward the colour at that weight. quantize maps a float coverage to
 * the weight, and blendBox or blendSpan apply it to runs of pixels. A full weight stores the
 * colour, and a zero weight leaves the pixel unread. Rectangles split their area into corners,
 * edges and interior, each with its own weight. Sectors and soft discs compute a weight per pixel
 * and call blendColor directly. Ramps store L16 values without blending.
 */
#include "quadrel/graphics/draw.h"

#include "quadrel/graphics/spans.h"
#include "quadrel/core/lanes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace quadrel {

namespace {

constexpr float kTwoPi = 6.28318530717958647692f;
constexpr float kPi = 3.14159265358979323846f;

// The weight scale is the channel maximum: 255 for RGBA and 65535 for L16.
template <class P>
constexpr uint32_t weightMax() {
  return uint32_t(channelMax<P>());
}

// Coverage to weight: trunc(c * max + 0.5), c clamped to [0, 1] so that a
// product above 1 saturates instead of keeping only low bits.
template <class P>
uint32_t quantize(float coverage) {
  if (!(coverage > 0)) // also NaN
    return 0;
  if (coverage >= 1)
    return weightMax<P>();
  // For example, coverage 0.5 on RGBA gives 0.5 * 255 + 0.5 = 128.
  return uint32_t(coverage * float(weightMax<P>()) + 0.5f);
}

// floor(x / 255) for x <= 255 * 255, and floor(x / 65535) for x <= 65535^2,
// without a division (both identities hold over their whole range).
inline uint32_t div255(uint32_t x) {
  return (x * 32897u) >> 23;
}
inline uint32_t div65535(uint32_t x) {
  return (x + 1 + (x >> 16)) >> 16;
}

// An already scaled weight, trunc(w + 0.5) clamped to [0, max].
template <class P>
uint32_t quantizeScaled(float w) {
  // Used where the caller has already multiplied by the channel maximum, as the soft disc's fade
  // does.
  if (!(w > 0))
    return 0;
  if (w >= float(weightMax<P>()))
    return weightMax<P>();
  return uint32_t(w + 0.5f);
}

// One span of a row at one weight: skipped at weight 0, stored at full
// weight, blended otherwise.
template <class P>
void blendSpan(P* row, int n, P color, uint32_t q) {
  if (q == 0 || n <= 0)
    return;
  // A full weight writes the colour exactly, with no rounding from the blend.
  if (q >= weightMax<P>()) {
    std::fill(row, row + n, color);
    return;
  }
  // Only L16 and RGBA are instantiated, and every type other than L16 takes the RGBA path.
  if constexpr (std::is_same_v<P, L16>)
    spans::blendL16(row, n, color, q);
  else
    spans::blendRGBA(row, n, color, q);
}

// Blends [x0, x1) x [y0, y1) at weight q; CLIP confines it to the image.
template <bool CLIP, class P>
void blendBox(const ImageRef<P>& s, int x0, int y0, int x1, int y1, P color, uint32_t q) {
  // With CLIP false the box is used as given, so the caller must keep it inside the image.
  if constexpr (CLIP) {
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, s.w);
    y1 = std::min(y1, s.h);
  }
  // An empty or fully clipped width returns here, and an empty height makes the row loop run zero
  // times.
  if (q == 0 || x1 <= x0)
    return;
  for (int y = y0; y < y1; ++y)
    blendSpan(s.scanline(y) + x0, x1 - x0, color, q);
}

// Keeps a float where converting it to int is defined and the result
// unchanged for clipping against a side of `size` pixels.
float tame(float v, int size) {
  // After clamping, a coordinate far outside the image, infinite or not, converts to an int that
  // clipping still discards.
  return std::clamp(v, -2.0f, float(size) + 2.0f);
}

} // namespace

// q must not exceed 255 or r wraps. Each product sum stays within div255's range. For example, d
// 0, s 255 and q 128 give div255(32640) = 128.
RGBA blendColor(RGBA d, RGBA s, uint32_t q) {
  const uint32_t r = 255 - q;
  return RGBA{uint8_t(div255(s.r * q + d.r * r)), uint8_t(div255(s.g * q + d.g * r)),
              uint8_t(div255(s.b * q + d.b * r)), uint8_t(div255(s.a * q + d.a * r))};
}

L16 blendColor(L16 d, L16 s, uint32_t q) {
  // The sum is at most 65535 * 65535, which fits in 32 bits and lies inside div65535's exact
  // range.
  return L16{uint16_t(div65535(uint32_t(s.l) * q + uint32_t(d.l) * (65535 - q)))};
}

template <bool CLIP, class P>
void fillRectFloat(const ImageRef<P>& s, int x1, int y1, int x2, int y2, P color,
                   float globalAlpha) {
  if (globalAlpha == 0)
    return;
  // The corners are sorted so that callers may pass them in any order.
  int x0 = std::min(x1, x2), xe = std::max(x1, x2);
  int y0 = std::min(y1, y2), ye = std::max(y1, y2);
  if (x0 == xe || y0 == ye)
    return;
  if constexpr (CLIP) {
    // A rectangle wholly outside the image returns before any weight is computed.
    if (xe <= 0 || ye <= 0 || x0 >= s.w || y0 >= s.h)
      return;
  }
  // Alpha exactly 1 gets the full weight, so blendSpan stores the colour instead of blending it.
  const uint32_t q = globalAlpha == 1.0f ? weightMax<P>() : quantize<P>(globalAlpha);
  blendBox<CLIP>(s, x0, y0, xe, ye, color, q);
}

template <bool CLIP, class P>
void aaFillRectFloat(const ImageRef<P>& s, float x1, float y1, float x2, float y2, P color,
                     float a) {
  if (a == 0)
    return;
  float left = std::min(x1, x2), right = std::max(x1, x2);
  float top = std::min(y1, y2), bottom = std::max(y1, y2);
  if (!(left <= right && top <= bottom)) // NaN corners
    return;
  if constexpr (CLIP) {
    if (right <= 0 || bottom <= 0 || left >= float(s.w) || top >= float(s.h))
      return;
    // This runs only after the outside test, so taming cannot make a rejected rectangle visible.
    left = tame(left, s.w);
    right = tame(right, s.w);
    top = tame(top, s.h);
    bottom = tame(bottom, s.h);
  }
  // ix0 and ix1 are the columns holding the left and right edges, and fl and fr are the parts of
  // them covered. For example, left 2.25 and right 5.5 give columns 2 and 5, fl 0.75 and fr 0.5,
  // with columns 3 and 4 full. A right edge of exactly 5.0 gives fr 0, so column 5 is skipped.
  const int ix0 = int(std::floor(left)), ix1 = int(std::floor(right));
  const int iy0 = int(std::floor(top)), iy1 = int(std::floor(bottom));
  float fl = float(ix0) + 1 - left, fr = right - float(ix1);
  float ft = float(iy0) + 1 - top, fb = bottom - float(iy1);
  // An edge pair inside one column (row) covers right - left of it once.
  const bool oneColumn = ix0 == ix1, oneRow = iy0 == iy1;
  // For example, left 2.25 and right 2.75 share column 2 and give fl 0.5. The passes for the right
  // column are then skipped so that column 2 is not covered twice.
  if (oneColumn)
    fl = right - left;
  if (oneRow)
    ft = bottom - top;
  auto pass = [&](int x0, int y0, int xe, int ye, float coverage) {
    blendBox<CLIP>(s, x0, y0, xe, ye, color, quantize<P>(coverage));
  };
  // The top row: the top-left corner, the full columns between the edges, then the top-right
  // corner.
  pass(ix0, iy0, ix0 + 1, iy0 + 1, fl * a * ft);
  pass(ix0 + 1, iy0, ix1, iy0 + 1, ft * a);
  if (!oneColumn)
    pass(ix1, iy0, ix1 + 1, iy0 + 1, ft * fr * a);
  // In a single row ft already holds bottom - top, so the top row has covered the whole rectangle.
  if (oneRow)
    return;
  // The left and right edge columns over the rows strictly between the top and bottom rows.
  pass(ix0, iy0 + 1, ix0 + 1, iy1, fl * a);
  if (!oneColumn)
    pass(ix1, iy0 + 1, ix1 + 1, iy1, fr * a);
  // The bottom row, weighted by fb and built like the top row.
  pass(ix0, iy1, ix0 + 1, iy1 + 1, fl * a * fb);
  pass(ix0 + 1, iy1, ix1, iy1 + 1, fb * a);
  // In a single column the bottom-right corner is the column already drawn, so the interior is
  // empty as well.
  if (oneColumn)
    return;
  pass(ix1, iy1, ix1 + 1, iy1 + 1, fr * a * fb);
  // The interior is taken last and alone is exempt from the edge fractions.
  const uint32_t interior = a == 1.0f ? weightMax<P>() : quantize<P>(a);
  blendBox<CLIP>(s, ix0 + 1, iy0 + 1, ix1, iy1, color, interior);
}

namespace {

// Value of a ramp at step `pos` of `length`.
uint16_t rampValue(int pos, int length, L16 c0, L16 c1) {
  // pos stays below length, so t lies in [0, 1). For example, pos 2 of 4 gives q 32768, which is
  // halfway between c0 and c1.
  const float t = float(pos) / float(length);
  const uint32_t q = uint32_t(t * 65535.0f + 0.5f) & 0xFFFF;
  return uint16_t(div65535(uint32_t(c1.l) * q + uint32_t(c0.l) * (65535 - q)));
}

} // namespace

namespace {

// The part of a ramp's rectangle inside the image; empty for an empty
// rectangle, whose length must never divide.
box2i rampBox(const ImageRef<L16>& s, box2i rect) {
  return rect.empty() ? box2i() : rect.intersection(box2i(0, 0, s.w, s.h));
}

} // namespace

template <float CURVATURE>
void verticalSlope(const ImageRef<L16>& s, box2i rect, L16 c0, L16 c1) {
  static_assert(CURVATURE == 1.0f, "only the linear ramp exists");
  const box2i clipped = rampBox(s, rect);
  for (int y = clipped.min.y; y < clipped.max.y && !clipped.empty(); ++y) {
    // The position is measured from the unclipped rect.min.y, so clipping does not shift the ramp.
    const L16 v{rampValue(y - rect.min.y, rect.height(), c0, c1)};
    std::fill(s.scanline(y) + clipped.min.x, s.scanline(y) + clipped.max.x, v);
  }
}

template <float CURVATURE>
void horizontalSlope(const ImageRef<L16>& s, box2i rect, L16 c0, L16 c1) {
  static_assert(CURVATURE == 1.0f, "only the linear ramp exists");
  const box2i clipped = rampBox(s, rect);
  if (clipped.empty())
    return;
  // The value depends only on x, so one row is computed and then copied to the other rows.
  L16* first = s.scanline(clipped.min.y);
  for (int x = clipped.min.x; x < clipped.max.x; ++x)
    first[x] = L16{rampValue(x - rect.min.x, rect.width(), c0, c1)};
  for (int y = clipped.min.y + 1; y < clipped.max.y; ++y)
    std::copy(first + clipped.min.x, first + clipped.max.x, s.scanline(y) + clipped.min.x);
}

void aaFillSector(const ImageRef<RGBA>& s, float cx, float cy, float r1, float r2, float angle0,
                  float angle1, RGBA color) {
  if (angle0 == angle1)
    return;
  if (!std::isfinite(cx) || !std::isfinite(cy) || !std::isfinite(r1) || !std::isfinite(r2) ||
      !std::isfinite(angle0) || !std::isfinite(angle1))
    return;
  // If angle1 lies below angle0, b moves up by one turn. Both ends then shift up a turn if either
  // lies below -pi, because theta is tested as it stands and one turn higher.
  float a = angle0, b = angle1;
  if (b < a)
    b += kTwoPi;
  if (a < -kPi || b < -kPi) {
    a += kTwoPi;
    b += kTwoPi;
  }
  // The pixel window is the disc of radius r2 padded by one pixel and clamped to the image. The +1
  // keeps the row or column at the ceiling.
  const int y0 = int(std::max(std::floor(tame(cy - r2 - 1, s.h)), 0.0f));
  const int y1 = std::min(int(std::ceil(tame(cy + r2 + 1, s.h))) + 1, s.h);
  const int x0 = int(std::max(std::floor(tame(cx - r2 - 1, s.w)), 0.0f));
  const int x1 = std::min(int(std::ceil(tame(cx + r2 + 1, s.w))) + 1, s.w);
  for (int j = y0; j < y1; ++j) {
    RGBA* row = s.scanline(j);
    for (int i = x0; i < x1; ++i) {
      const float dx = float(i) - cx, dy = float(j) - cy;
      const float d = std::sqrt(dx * dx + dy * dy);
      if (!(r1 <= d && d < r2))
        continue;
      // Radial coverage ramps over one pixel at each radius. For example, r2 10 and d 9.4 give c
      // 0.6.
      float c = r2 < d + 1 ? r2 - d : d < r1 + 1 ? d - r1 : 1.0f;
      float theta = fastAtan2(Lanes<1>::splat(dy), Lanes<1>::splat(dx)).v[0];
      // atan2 lies in [-pi, pi]. For example, angle0 3 and angle1 -3 give b of about 3.28, and
      // theta -3.1 fails but passes at about 3.18 after adding a turn.
      if (!(a <= theta && theta <= b)) {
        theta += kTwoPi;
        if (!(a <= theta && theta <= b))
          continue;
      }
      // At radius d one radian spans d pixels, so w is the angle of one pixel. Theta within w of
      // either end scales the coverage down linearly.
      const float w = 1.0f / d; // one pixel of arc at this radius
      if (theta < a + w)
        c = c * (theta - a) / w;
      else if (theta + w > b)
        c = c * (b - theta) / w;
      const uint32_t q = quantize<RGBA>(c);
      if (q != 0)
        row[i] = blendColor(row[i], color, q);
    }
  }
}

template <float CURVATURE, class P>
void aaSoftDisc(const ImageRef<P>& s, float cx, float cy, float r1, float r2, P color,
                float globalAlpha) {
  if (!std::isfinite(cx) || !std::isfinite(cy) || !std::isfinite(r1) || !std::isfinite(r2))
    return;
  // The window is the square of half side r2 + 1 around the centre, limited to the image.
  const int y0 = std::max(int(tame(cy - r2 - 1, s.h)), 0);
  const int y1 = std::min(int(tame(cy + r2 + 1, s.h)), s.h);
  const int x0 = std::max(int(tame(cx - r2 - 1, s.w)), 0);
  const int x1 = std::min(int(tame(cx + r2 + 1, s.w)), s.w);
  // Squared distances are compared, so no square root is taken per pixel.
  const float r1s = r1 * r1, r2s = r2 * r2;
  const float top = float(weightMax<P>());
  // The inner disc's weight is computed once. An alpha above 1 saturates to the full weight.
  const uint32_t inside = quantize<P>(globalAlpha);
  for (int j = y0; j < y1; ++j) {
    P* row = s.scanline(j);
    for (int i = x0; i < x1; ++i) {
      const float dx = cx - float(i), dy = cy - float(j);
      const float d2 = dx * dx + dy * dy;
      uint32_t q;
      if (d2 < r1s) {
        q = inside;
      } else if (d2 < r2s) {
        // For example, r1 2, r2 4 and d2 10 give t = 6 / 12 = 0.5, so the linear fade is 0.5.
        const float t = (d2 - r1s) / (r2s - r1s);
        float fade;
        if constexpr (CURVATURE == 1.0f) {
          fade = 1.0f - t;
        } else {
          // t^CURVATURE from the lane polynomials, which are exact at 1;
          // 0 is taken apart (the logarithm has no value there).
          using L = Lanes<1>;
          fade =
              t > 1e-30f ? 1.0f - fastExp(L::splat(CURVATURE) * fastLog(L::splat(t))).v[0] : 1.0f;
        }
        // The fade is already multiplied by the channel maximum, so quantizeScaled only rounds and
        // clamps it.
        q = quantizeScaled<P>(fade * top * globalAlpha);
      } else {
        continue;
      }
      if (q != 0)
        row[i] = blendColor(row[i], color, q);
    }
  }
}

// Only these explicit instantiations are compiled here, so other combinations of these templates
// have no definition to link against.
template void aaFillRectFloat<true, RGBA>(const ImageRef<RGBA>&, float, float, float, float, RGBA,
                                          float);
template void aaFillRectFloat<false, RGBA>(const ImageRef<RGBA>&, float, float, float, float, RGBA,
                                           float);
template void aaFillRectFloat<true, L16>(const ImageRef<L16>&, float, float, float, float, L16,
                                         float);
template void aaFillRectFloat<false, L16>(const ImageRef<L16>&, float, float, float, float, L16,
                                          float);
template void fillRectFloat<true, L16>(const ImageRef<L16>&, int, int, int, int, L16, float);
template void fillRectFloat<true, RGBA>(const ImageRef<RGBA>&, int, int, int, int, RGBA, float);
template void verticalSlope<1.0f>(const ImageRef<L16>&, box2i, L16, L16);
template void horizontalSlope<1.0f>(const ImageRef<L16>&, box2i, L16, L16);
template void aaSoftDisc<1.0f, L16>(const ImageRef<L16>&, float, float, float, float, L16, float);
template void aaSoftDisc<1.2f, L16>(const ImageRef<L16>&, float, float, float, float, L16, float);
template void aaSoftDisc<1.0f, RGBA>(const ImageRef<RGBA>&, float, float, float, float, RGBA,
                                     float);

} // namespace quadrel
