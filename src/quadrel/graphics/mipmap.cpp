/*
 * Builds and samples chains of images at halving resolutions. Filter templates downsample level
 * n-1 into level n over a caller box, first clipped against both images. The box and cubic filters
 * work for any channel layout and hand RGBA and L16 to the spans routines; two alpha-coverage
 * filters take RGBA only. Mipmap owns its levels as heap OwnedImages: size shapes the chain, and
 * generateNextLevel maps a changed area onto the next level and refilters just that part. The
 * samplers read one level bilinearly or with Catmull-Rom, or blend two levels.
 */
#include "quadrel/graphics/mipmap.h"

#include "quadrel/graphics/spans.h"

#include "quadrel/core/alloc.h"
#include "quadrel/core/check.h"

#include <cmath>
#include <cstdint>

namespace quadrel {

namespace {

template <class P>
using ChannelOf = typename P::Channel;

// Treats a pixel as P::channels consecutive values of P::Channel, a layout the generic filters and
// toVec4 rely on.
template <class P>
const ChannelOf<P>* channelsOf(const P& p) {
  return reinterpret_cast<const ChannelOf<P>*>(&p);
}
template <class P>
ChannelOf<P>* channelsOf(P& p) {
  return reinterpret_cast<ChannelOf<P>*>(&p);
}

// The part of `box` that a filter may write: inside the destination, and
// where the 2x2 source block below it exists. Boxes come from callers and
// are never trusted to index memory.
template <class P>
box2i writableBox(const ImageRef<P>& dst, const ImageRef<P>& src, box2i box) {
  // Destination pixel x reads source columns 2x and 2x+1, so only src.w / 2 columns qualify: a
  // 7-wide source feeds columns 0..2.
  const int w = dst.w < src.w / 2 ? dst.w : src.w / 2;
  const int h = dst.h < src.h / 2 ? dst.h : src.h / 2;
  return box.intersection(box2i(0, 0, w, h));
}

template <class P>
void boxFilter(const ImageRef<P>& dst, const ImageRef<P>& src, box2i box) {
  box = writableBox(dst, src, box);
  if (box.empty())
    return;
  for (int y = box.min.y; y < box.max.y; ++y) {
    const P* s0 = src.scanline(2 * y) + 2 * box.min.x;
    const P* s1 = src.scanline(2 * y + 1) + 2 * box.min.x;
    P* d = dst.scanline(y) + box.min.x;
    if constexpr (std::is_same_v<P, L16>) {
      spans::boxRowL16(d, s0, s1, box.width());
    } else if constexpr (std::is_same_v<P, RGBA>) {
      spans::boxRowRGBA(d, s0, s1, box.width());
    } else {
      for (int x = 0; x < box.width(); ++x) {
        const auto* a = channelsOf(s0[2 * x]);
        const auto* b = channelsOf(s0[2 * x + 1]);
        const auto* c = channelsOf(s1[2 * x]);
        const auto* e = channelsOf(s1[2 * x + 1]);
        auto* out = channelsOf(d[x]);
        // Average of four with +2 rounding half up: 1, 2, 2, 2 sums to 7, and (7 + 2) >> 2 is 2.
        for (int k = 0; k < P::channels; ++k)
          out[k] = ChannelOf<P>((uint32_t(a[k]) + b[k] + c[k] + e[k] + 2) >> 2);
      }
    }
  }
}

template <class P>
void cubicFilter(const ImageRef<P>& dst, const ImageRef<P>& src, box2i box) {
  box = writableBox(dst, src, box);
  if (box.empty())
    return;
  constexpr int N = P::channels;
  // The outer products of 1, 3, 3, 1 weight the 4x4 taps and sum to 64, hence the shift by 6
  // below.
  constexpr uint32_t weight[4] = {1, 3, 3, 1};
  for (int y = box.min.y; y < box.max.y; ++y) {
    const P* rows[4];
    for (int j = 0; j < 4; ++j) {
      // Taps 2y-1 to 2y+2 are clamped to the source, so edge rows repeat; writableBox keeps the
      // centre pair inside.
      int r = 2 * y - 1 + j;
      r = r < 0 ? 0 : r > src.h - 1 ? src.h - 1 : r;
      rows[j] = src.scanline(r);
    }
    P* d = dst.scanline(y);
    for (int x = box.min.x; x < box.max.x; ++x) {
      int cols[4];
      for (int i = 0; i < 4; ++i) {
        const int c = 2 * x - 1 + i;
        cols[i] = c < 0 ? 0 : c > src.w - 1 ? src.w - 1 : c;
      }
      if constexpr (std::is_same_v<P, RGBA>) {
        d[x] = spans::cubicPixelRGBA(rows, cols);
        continue;
      }
      uint32_t sum[N] = {};
      for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) {
          const auto* s = channelsOf(rows[j][cols[i]]);
          const uint32_t wgt = weight[j] * weight[i];
          for (int k = 0; k < N; ++k)
            sum[k] += wgt * s[k];
        }
      auto* out = channelsOf(d[x]);
      for (int k = 0; k < N; ++k)
        out[k] = ChannelOf<P>((sum[k] + 32) >> 6);
    }
  }
}

template <class P>
vec4f toVec4(const P& p) {
  const auto* c = channelsOf(p);
  // Channels past P::channels stay 0, so an L16 pixel v becomes (v, 0, 0, 0).
  float v[4] = {0, 0, 0, 0};
  for (int k = 0; k < P::channels; ++k)
    v[k] = float(c[k]);
  return {v[0], v[1], v[2], v[3]};
}

vec4f lerp4(vec4f a, vec4f b, float t) {
  return {(1 - t) * a.x + t * b.x, (1 - t) * a.y + t * b.y, (1 - t) * a.z + t * b.z,
          (1 - t) * a.w + t * b.w};
}

// A coordinate kept where converting it to int is defined; values beyond
// the margin sample the same edge pixels as the original would.
float tameCoordinate(float u, int size) {
  const float lo = -4.0f, hi = float(size) + 4.0f;
  if (!(u >= lo)) // also NaN
    return lo;
  return u > hi ? hi : u;
}

[[noreturn]] void badQuality() {
  fatalError("Mipmap: level filter quality out of range");
}

} // namespace

void generateLevelBoxRGBA(const ImageRef<RGBA>& dst, const ImageRef<RGBA>& src, box2i box) {
  boxFilter(dst, src, box);
}
void generateLevelBoxL16(const ImageRef<L16>& dst, const ImageRef<L16>& src, box2i box) {
  boxFilter(dst, src, box);
}
void generateLevelCubicRGBA(const ImageRef<RGBA>& dst, const ImageRef<RGBA>& src, box2i box) {
  cubicFilter(dst, src, box);
}
void generateLevelCubicL16(const ImageRef<L16>& dst, const ImageRef<L16>& src, box2i box) {
  cubicFilter(dst, src, box);
}

namespace {

// Runs `pixel` on the 2x2 source block of every destination pixel of `box`.
template <class F>
void forEachBlock(const ImageRef<RGBA>& dst, const ImageRef<RGBA>& src, box2i box, F pixel) {
  box = writableBox(dst, src, box);
  if (box.empty())
    return;
  for (int y = box.min.y; y < box.max.y; ++y) {
    const RGBA* s0 = src.scanline(2 * y);
    const RGBA* s1 = src.scanline(2 * y + 1);
    RGBA* d = dst.scanline(y);
    for (int x = box.min.x; x < box.max.x; ++x) {
      const RGBA p[4] = {s0[2 * x], s0[2 * x + 1], s1[2 * x], s1[2 * x + 1]};
      d[x] = pixel(p);
    }
  }
}

// Sums of each colour channel times its pixel's alpha.
struct AlphaWeighted {
  // Each term is at most 255 * 255, so four of them stay under 2^18.
  uint32_t r = 0, g = 0, b = 0;
  explicit AlphaWeighted(const RGBA (&p)[4]) {
    for (const RGBA& q : p) {
      r += uint32_t(q.r) * q.a;
      g += uint32_t(q.g) * q.a;
      b += uint32_t(q.b) * q.a;
    }
  }
};

} // namespace

void generateLevelBoxAlphaCovRGBA(const ImageRef<RGBA>& dst, const ImageRef<RGBA>& src, box2i box) {
  forEachBlock(dst, src, box, [](const RGBA (&p)[4]) {
    // Colour is the alpha-weighted mean, so transparent pixels do not dilute it: one opaque red
    // pixel and three clear ones give red 255 and alpha (255 + 2) >> 2 = 64.
    const uint32_t A = uint32_t(p[0].a) + p[1].a + p[2].a + p[3].a;
    // A fully clear block gives no weight to any colour and becomes all zero, which also avoids
    // dividing by zero.
    if (A == 0)
      return RGBA{0, 0, 0, 0};
    const float inv = 1.0f / float(A);
    const AlphaWeighted s(p);
    return RGBA{uint8_t(float(s.r) * inv + 0.5f), uint8_t(float(s.g) * inv + 0.5f),
                uint8_t(float(s.b) * inv + 0.5f), uint8_t((A + 2) >> 2)};
  });
}

void generateLevelBoxAlphaCovIntoPremulRGBA(const ImageRef<RGBA>& dst, const ImageRef<RGBA>& src,
                                            box2i box) {
  forEachBlock(dst, src, box, [](const RGBA (&p)[4]) {
    const AlphaWeighted s(p);
    uint32_t a = 0;
    for (const RGBA& q : p)
      a += uint32_t(q.a) * q.a;
    // The shift divides each sum of products by 1024, so colour comes out multiplied by its alpha,
    // and the alpha channel is built from the squared alphas the same way.
    return RGBA{uint8_t((s.r + 512) >> 10), uint8_t((s.g + 512) >> 10), uint8_t((s.b + 512) >> 10),
                uint8_t((a + 512) >> 10)};
  });
}

// Catmull-Rom spline through b and c with a and d as neighbours: t = 0 returns b, t = 1 returns c,
// and results may overshoot the inputs.
vec4f cubicInterp(float t, vec4f a, vec4f b, vec4f c, vec4f d) {
  auto one = [t](float A, float B, float C, float D) {
    return B + t * (0.5f * C - 0.5f * A) + t * t * (A - 2.5f * B + 2.0f * C - 0.5f * D) +
           t * t * t * (-0.5f * A + 1.5f * B - 1.5f * C + 0.5f * D);
  };
  return {one(a.x, b.x, c.x, d.x), one(a.y, b.y, c.y, d.y), one(a.z, b.z, c.z, d.z),
          one(a.w, b.w, c.w, d.w)};
}

template <class P>
Mipmap<P>::~Mipmap() {
  for (OwnedImage<P>* level : levels)
    destroyFree(level);
}

template <class P>
void Mipmap<P>::size(int maxLevel, int width, int height) {
  // Counts levels until either dimension shifts to zero, capped at maxLevel + 1 and at 31 shifts:
  // maxLevel 10 with 8x3 gives n = 2, levels 8x3 and 4x1.
  int n = 0;
  if (width > 0 && height > 0)
    while (n <= maxLevel && n < 31 && (width >> n) != 0 && (height >> n) != 0)
      ++n;
  // Level objects are reused from the front and only surplus ones at the back are destroyed; their
  // pixels are not kept by the resize below.
  while (numLevels() > n) {
    destroyFree(levels.back());
    levels.resize(levels.length() - 1);
  }
  while (numLevels() < n)
    levels.append(mallocNew<OwnedImage<P>>());
  for (int i = 0; i < n; ++i)
    levels[size_t(i)]->size(width >> i, height >> i);
}

template <class P>
box2i Mipmap<P>::impactOnNextLevel(Quality quality, box2i area, int width, int height) {
  box2i next;
  switch (quality) {
  case Quality::box:
  case Quality::boxAlphaCov:
  case Quality::boxAlphaCovIntoPremul:
    // Box taps for destination x are 2x and 2x+1, so changed source columns 2..3 (max 4) map to
    // column 1 (max 2).
    next = box2i(area.min.x / 2, area.min.y / 2, (area.max.x + 1) / 2, (area.max.y + 1) / 2);
    break;
  case Quality::cubic:
    // Cubic taps reach 2x-1 to 2x+2, so one more neighbour counts on each side: the same columns
    // 2..3 (max 4) map to 0..2 (max 3).
    next = box2i((area.min.x - 1) / 2, (area.min.y - 1) / 2, (area.max.x + 2) / 2,
                 (area.max.y + 2) / 2);
    break;
  default:
    badQuality();
  }
  // An empty input maps to an empty result, returned unclamped.
  if (next.max.x <= next.min.x || next.max.y <= next.min.y)
    return next;
  // Sizes from -1 to 1 halve to 0, so the next level has no pixels in that direction and an empty
  // box at the origin is returned.
  if ((width >= -1 && width <= 1) || (height >= -1 && height <= 1))
    return box2i(0, 0, width / 2, height / 2);
  auto clampTo = [](int v, int hi) { return v < 0 ? 0 : v > hi ? hi : v; };
  // Clamping to the next level's size keeps the box inside it; the two checks after it keep max
  // from falling below min.
  box2i r(clampTo(next.min.x, width / 2), clampTo(next.min.y, height / 2),
          clampTo(next.max.x, width / 2), clampTo(next.max.y, height / 2));
  if (r.max.x < r.min.x)
    r.max.x = r.min.x;
  if (r.max.y < r.min.y)
    r.max.y = r.min.y;
  return r;
}

template <class P>
void Mipmap<P>::generateLevel(int n, Quality quality, box2i box) {
  QUADREL_CHECK_RETURN(n >= 1 && n < numLevels(), );
  const ImageRef<P> dst = levels[size_t(n)]->toRef();
  const ImageRef<P> src = levels[size_t(n - 1)]->toRef();
  switch (quality) {
  case Quality::box:
    boxFilter(dst, src, box);
    break;
  case Quality::cubic:
    cubicFilter(dst, src, box);
    break;
  case Quality::boxAlphaCov:
    // if constexpr leaves the RGBA-only filter uncompiled for other pixel types, which end the
    // process at run time instead.
    if constexpr (std::is_same_v<P, RGBA>)
      generateLevelBoxAlphaCovRGBA(dst, src, box);
    else
      fatalError("Mipmap: alpha-coverage filters need RGBA levels");
    break;
  case Quality::boxAlphaCovIntoPremul:
    if constexpr (std::is_same_v<P, RGBA>)
      generateLevelBoxAlphaCovIntoPremulRGBA(dst, src, box);
    else
      fatalError("Mipmap: alpha-coverage filters need RGBA levels");
    break;
  default:
    badQuality();
  }
}

template <class P>
box2i Mipmap<P>::generateNextLevel(Quality quality, box2i changed, int n) {
  QUADREL_CHECK_RETURN(n >= 1 && n < numLevels(), box2i());
  const OwnedImage<P>& previous = *levels[size_t(n - 1)];
  // The area is mapped with the previous level's size; the returned box is the changed area of
  // level n, ready to pass back for level n + 1.
  const box2i next = impactOnNextLevel(quality, changed, previous.w, previous.h);
  generateLevel(n, quality, next);
  return next;
}

template <class P>
vec4f Mipmap<P>::linearSample(int level, float x, float y) const {
  if (levels.empty())
    return {};
  level = level < 0 ? 0 : level >= numLevels() ? numLevels() - 1 : level;
  const OwnedImage<P>& img = *levels[size_t(level)];
  const float f = std::ldexp(1.0f, -level);
  // Scaling by 2^-level maps level-0 coordinates onto this level, and the 0.5 shift puts pixel
  // centres on integers: x = 5 at level 1 gives u = 2, the centre of column 2.
  float u = x * f - 0.5f, v = y * f - 0.5f;
  u = tameCoordinate(u > 0 ? u : 0, img.w); // NaN counts as 0
  v = tameCoordinate(v > 0 ? v : 0, img.h);
  const int i = int(u), j = int(v);
  const float fx = u - float(i), fy = v - float(j);
  // Both taps clamp to the last column, so samples past the right edge repeat it; negative u was
  // raised to 0 above, which does the same on the left.
  const int i0 = i < img.w - 1 ? i : img.w - 1, i1 = i + 1 < img.w - 1 ? i + 1 : img.w - 1;
  const int j0 = j < img.h - 1 ? j : img.h - 1, j1 = j + 1 < img.h - 1 ? j + 1 : img.h - 1;
  const P* r0 = img.scanline(j0);
  const P* r1 = img.scanline(j1);
  const vec4f top = lerp4(toVec4(r0[i0]), toVec4(r0[i1]), fx);
  const vec4f bottom = lerp4(toVec4(r1[i0]), toVec4(r1[i1]), fx);
  return lerp4(top, bottom, fy);
}

template <class P>
vec4f Mipmap<P>::cubicSample(int level, float x, float y) const {
  if (levels.empty())
    return {};
  level = level < 0 ? 0 : level >= numLevels() ? numLevels() - 1 : level;
  const OwnedImage<P>& img = *levels[size_t(level)];
  const float f = std::ldexp(1.0f, -level);
  const float u = tameCoordinate(x * f - 0.5f, img.w);
  const float v = tameCoordinate(y * f - 0.5f, img.h);
  // floor rather than int truncation because u can be as low as -4: u = -0.3 gives cell -1 and tx
  // = 0.7, with taps -2..1 clamped to columns 0, 0, 0, 1.
  const float fu = std::floor(u), fv = std::floor(v);
  const float tx = u - fu, ty = v - fv;
  auto clampIndex = [](int k, int n) { return k < 0 ? 0 : k > n - 1 ? n - 1 : k; };
  vec4f rowResult[4];
  for (int j = 0; j < 4; ++j) {
    const P* row = img.scanline(clampIndex(int(fv) - 1 + j, img.h));
    vec4f s[4];
    for (int i = 0; i < 4; ++i)
      s[i] = toVec4(row[clampIndex(int(fu) - 1 + i, img.w)]);
    rowResult[j] = cubicInterp(tx, s[0], s[1], s[2], s[3]);
  }
  const vec4f r = cubicInterp(ty, rowResult[0], rowResult[1], rowResult[2], rowResult[3]);
  // Catmull-Rom overshoots near sharp edges, so each channel is clamped to 0..channelMax<P>().
  const float hi = float(channelMax<P>());
  auto clampChannel = [hi](float c) { return c < 0 ? 0.0f : c > hi ? hi : c; };
  return {clampChannel(r.x), clampChannel(r.y), clampChannel(r.z), clampChannel(r.w)};
}

template <class P>
vec4f Mipmap<P>::linearMipmapSample(float level, float x, float y) const {
  if (!(level >= 0)) // also NaN
    level = 0;
  if (level > float(numLevels()))
    level = float(numLevels());
  const int k = int(level);
  // Example: level 1.25 blends 75% of level 1 with 25% of level 2; a whole-number level reads one
  // level only, and linearSample clamps k + 1 past the last level.
  const float t = level - float(k);
  const vec4f s0 = linearSample(k, x, y);
  if (t == 0)
    return s0;
  const vec4f s1 = linearSample(k + 1, x, y);
  return {s1.x * t + s0.x * (1 - t), s1.y * t + s0.y * (1 - t), s1.z * t + s0.z * (1 - t),
          s1.w * t + s0.w * (1 - t)};
}

template class Mipmap<RGBA>;
template class Mipmap<L16>;
template class Mipmap<RGBA16>;

} // namespace quadrel
