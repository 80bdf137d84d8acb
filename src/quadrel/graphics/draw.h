#pragma once
// Drawing primitives: anti-aliased rectangles with fractional corners,
// annular sectors, soft discs, integer rectangles and linear depth ramps,
// painted in place into an `ImageRef` of `RGBA` or `L16`.
//
// Coverage in [0, 1] is quantised to a weight q (8-bit: trunc(c * 255 +
// 0.5), 16-bit: trunc(c * 65535 + 0.5)) and blends the colour s into the
// destination d per channel as floor((s * q + d * (max - q)) / max); the
// RGBA alpha byte is a channel like the others, not an opacity. Coverage
// products are clamped to [0, 1], so an out-of-range global alpha saturates
// instead of wrapping.
//
// Rectangles count the area each pixel's unit square [i, i+1) x [j, j+1)
// shares with the shape; sectors and discs evaluate pixel (i, j) at the
// point (i, j) itself.
//
// Thread safety: stateless and reentrant; calls that touch the same pixels
// must not overlap. Nothing here allocates or locks. [any]
#include "quadrel/graphics/image.h"

namespace quadrel {

// Rectangle between the corners (x1, y1) and (x2, y2), in any order, with
// exact fractional coverage on its edges (also when narrower than a pixel).
// CLIP true touches only pixels inside the image; CLIP false trusts the
// caller to keep columns floor(left)..floor(right) and rows
// floor(top)..floor(bottom) inside. Alpha 0 returns before reading a pixel.
// Instances: RGBA, L16.
template <bool CLIP, class P>
void aaFillRectFloat(const ImageRef<P>& surface, float x1, float y1, float x2, float y2, P color,
                     float globalAlpha);

// Integer rectangle [min(x1, x2), max(x1, x2)) x [min(y1, y2), max(y1, y2)),
// clipped, at a uniform weight; alpha exactly 1 stores the colour.
// Instances: CLIP true on L16 and RGBA.
template <bool CLIP, class P>
void fillRectFloat(const ImageRef<P>& surface, int x1, int y1, int x2, int y2, P color,
                   float globalAlpha);

// Linear ramps stored (not blended) over `rect` clipped to the image: the
// first value on the rectangle's top row (left column), the second reached
// at its exclusive bottom (right) edge. CURVATURE exists as 1.0 (linear).
template <float CURVATURE>
void verticalSlope(const ImageRef<L16>& surface, box2i rect, L16 c0, L16 c1);
template <float CURVATURE>
void horizontalSlope(const ImageRef<L16>& surface, box2i rect, L16 c0, L16 c1);

// The ring between radii r1 and r2 around (cx, cy), from angle0 to angle1
// in radians as atan2(py - cy, px - cx) (y down: angles grow clockwise on
// screen), anti-aliased on all four edges. angle1 below angle0 draws the
// sector through +pi; equal angles draw nothing.
void aaFillSector(const ImageRef<RGBA>& surface, float cx, float cy, float r1, float r2,
                  float angle0, float angle1, RGBA color);

// A disc of full global alpha inside r1 fading to nothing at r2, the fade
// being 1 - t^CURVATURE with t = (d^2 - r1^2) / (r2^2 - r1^2).
// Instances: CURVATURE 1.0 on L16 and RGBA, 1.2 on L16.
template <float CURVATURE, class P>
void aaSoftDisc(const ImageRef<P>& surface, float cx, float cy, float r1, float r2, P color,
                float globalAlpha);

// The blend of one pixel, exposed for the compositor's and widgets' own
// loops. q is an 8-bit weight for RGBA, a 16-bit one for L16.
RGBA blendColor(RGBA d, RGBA s, uint32_t q);
L16 blendColor(L16 d, L16 s, uint32_t q);

} // namespace quadrel
