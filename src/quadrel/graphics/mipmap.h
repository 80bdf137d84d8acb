#pragma once
// Mipmap: an image with its successively halved copies, regenerated over
// dirty boxes and sampled at fractional level-0 coordinates.
//
// Summary
//   Level 0 holds the full image, level i measures (width >> i) x
//   (height >> i). The owner writes level 0, then regenerates the levels
//   above from the box that changed:
//     RGBA: box = generateNextLevel(quality, box, n) for n = 1, 2, ...
//     L16:  box = impactOnNextLevel(quality, box, w(n-1), h(n-1));
//           generateLevel(n, quality, box)
//   and samples at any time after. Samples are four floats in the channel's
//   own range (0..255 for 8-bit, 0..65535 for 16-bit channels); a single
//   channel image answers its value in the first lane.
//
// Level filters (`Quality`): destination pixel (x, y) reads the source
// around (2x, 2y).
//   box                    rounded mean of the 2x2 block, per channel.
//   cubic                  4x4 block weighted (1 3 3 1) x (1 3 3 1) / 64,
//                          rounded, edges clamped, per channel.
//   boxAlphaCov            colours weighted by alpha (transparent pixels do
//                          not bleed), alpha the rounded mean; RGBA only.
//   boxAlphaCovIntoPremul  every channel times its alpha / 256, averaged:
//                          premultiplied output; RGBA only.
//
// Thread safety
//   No lock. One thread regenerates; any number may sample meanwhile only
//   if they do not read the boxes being regenerated. Sampling only reads.
#include "quadrel/core/vec.h"
#include "quadrel/graphics/image.h"
#include "quadrel/math/vector.h"

namespace quadrel {

enum class Quality : int { box = 0, cubic = 1, boxAlphaCov = 2, boxAlphaCovIntoPremul = 3 };

template <class P>
class Mipmap {
public:
  // Level 0 first. Each level is a heap `OwnedImage` owned by the mipmap;
  // the owner may give level 0 another layout (a border) after `size`.
  Vec<OwnedImage<P>*> levels;

  Mipmap() = default;
  ~Mipmap();
  Mipmap(const Mipmap&) = delete;
  Mipmap& operator=(const Mipmap&) = delete;

  int numLevels() const { return int(levels.length()); }

  // [any] Sets the chain for a width x height level 0: levels 0 to
  // `maxLevel` while both halved sizes stay non-zero. Level objects are
  // kept, their storage reallocated (pixels undefined); levels beyond the new
  // count are freed.
  void size(int maxLevel, int width, int height);

  // [any] The box of the next level that a change of `area` in a level of
  // `width` x `height` influences, clipped to that next level.
  static box2i impactOnNextLevel(Quality quality, box2i area, int width, int height);

  // [any] Regenerates level n from level n - 1 where `changed` (a box of
  // level n - 1) has influence; returns the recomputed box of level n.
  box2i generateNextLevel(Quality quality, box2i changed, int n);

  // [any] Regenerates `box` of level n from level n - 1.
  void generateLevel(int n, Quality quality, box2i box);

  // [any] Bilinear sample of a level at level-0 pixel coordinates; the level
  // is clamped to the chain, the position to the level's edges.
  vec4f linearSample(int level, float x, float y) const;

  // [any] Catmull-Rom bicubic sample, each channel clamped to its range.
  vec4f cubicSample(int level, float x, float y) const;

  // [any] Trilinear: bilinear samples of the two levels around `level`,
  // mixed by its fraction (the next level is not read when it is integral).
  vec4f linearMipmapSample(float level, float x, float y) const;
};

// Level filters over `box` of `dst` (clipped to it), reading `src`, the
// level below, which must measure at least twice `dst`. [any]
void generateLevelBoxRGBA(const ImageRef<RGBA>& dst, const ImageRef<RGBA>& src, box2i box);
void generateLevelBoxAlphaCovRGBA(const ImageRef<RGBA>& dst, const ImageRef<RGBA>& src, box2i box);
void generateLevelBoxAlphaCovIntoPremulRGBA(const ImageRef<RGBA>& dst, const ImageRef<RGBA>& src,
                                            box2i box);
void generateLevelCubicRGBA(const ImageRef<RGBA>& dst, const ImageRef<RGBA>& src, box2i box);
void generateLevelBoxL16(const ImageRef<L16>& dst, const ImageRef<L16>& src, box2i box);
void generateLevelCubicL16(const ImageRef<L16>& dst, const ImageRef<L16>& src, box2i box);

// The Catmull-Rom cubic through b at t = 0 and c at t = 1. [any]
vec4f cubicInterp(float t, vec4f a, vec4f b, vec4f c, vec4f d);

extern template class Mipmap<RGBA>;
extern template class Mipmap<L16>;
extern template class Mipmap<RGBA16>;

} // namespace quadrel
