#pragma once
// Row kernels behind the drawing primitives and the mipmap box filters,
// each in a vector form (SSE2, part of every x86-64 processor: eight 16-bit
// or four RGBA pixels per step, scalar tail) and the scalar form that
// states the rule. Both give the same bits for every input; the tests hold
// them to that. Reentrant, no allocation. [any]
#include "quadrel/graphics/color.h"

#include <cstdint>

namespace quadrel::spans {

// d = floor((c * q + d * (max - q)) / max) for n pixels, 0 <= q <= max
// (255 for RGBA, 65535 for L16).
void blendL16(L16* d, int n, L16 c, uint32_t q);
void blendL16Scalar(L16* d, int n, L16 c, uint32_t q);
void blendRGBA(RGBA* d, int n, RGBA c, uint32_t q);
void blendRGBAScalar(RGBA* d, int n, RGBA c, uint32_t q);

// One destination row of the 2x2 box filter: dst[i] = (s0[2i] + s0[2i+1] +
// s1[2i] + s1[2i+1] + 2) >> 2 per channel, for n destination pixels.
void boxRowL16(L16* dst, const L16* s0, const L16* s1, int n);
void boxRowL16Scalar(L16* dst, const L16* s0, const L16* s1, int n);
void boxRowRGBA(RGBA* dst, const RGBA* s0, const RGBA* s1, int n);
void boxRowRGBAScalar(RGBA* dst, const RGBA* s0, const RGBA* s1, int n);

// One destination pixel of the cubic level filter: the 4 x 4 source pixels
// at rows[j][cols[i]] weighted (1 3 3 1) x (1 3 3 1), (sum + 32) >> 6 per
// channel, the four channels summed in one vector.
RGBA cubicPixelRGBA(const RGBA* const rows[4], const int cols[4]);
RGBA cubicPixelRGBAScalar(const RGBA* const rows[4], const int cols[4]);

} // namespace quadrel::spans
