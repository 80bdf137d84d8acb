/*
 * Pixel-span kernels: blending one constant colour into a row of L16 or RGBA pixels, one
 * destination row of a 2x2 box downsample, and one pixel of a 4x4 (1 3 3 1) cubic downsample. Each
 * vector form does as many whole SSE2 steps as fit and hands the remaining pixels to its scalar
 * twin, which is both the reference rule and the tail. Divisions by 255 and 65535 use
 * add-and-shift identities. 16-bit lanes are used wherever the sums stay below 65536, and 32-bit
 * lanes with a signed-pack bias where they do not.
 */
#include "quadrel/graphics/spans.h"

#include <cstring>
#include <emmintrin.h>

namespace quadrel::spans {

namespace {

// floor(x / 65535) for x <= 65535^2 and floor(x / 255) for x <= 255^2, the
// identities checked over their whole ranges; no division in any lane.
inline uint32_t div65535(uint32_t x) {
  // Example: x = 65535 gives (65535 + 1 + 0) >> 16 = 1, and x = 65534 gives 65535 >> 16 = 0; the x
  // >> 16 term keeps the result exact for larger x.
  return (x + 1 + (x >> 16)) >> 16;
}
inline uint32_t div255(uint32_t x) {
  // Example: x = 65025 = 255 * 255 gives (65025 + 1 + 254) >> 8 = 255; x = 254 gives 0 and x = 255
  // gives 1.
  return (x + 1 + (x >> 8)) >> 8;
}

// Unaligned load and store: a span starts wherever the caller's row and offset put it, so no
// 16-byte alignment is assumed.
inline __m128i load(const void* p) {
  return _mm_loadu_si128(static_cast<const __m128i*>(p));
}
inline void store(void* p, __m128i v) {
  _mm_storeu_si128(static_cast<__m128i*>(p), v);
}

// Four 32-bit lanes holding 0..65535 each, twice, packed into eight 16-bit
// lanes (SSE2 packs only signed values: move the range down and back).
inline __m128i packU32ToU16(__m128i lo, __m128i hi) {
  // Example: 65535 - 32768 = 32767 packs unchanged and XOR 0x8000 restores 0xFFFF; 0 becomes
  // -32768, packs as 0x8000 and XORs back to 0. A lane above 65535 would saturate, so callers keep
  // every lane in range.
  const __m128i bias32 = _mm_set1_epi32(32768);
  const __m128i bias16 = _mm_set1_epi16(int16_t(-32768));
  return _mm_xor_si128(_mm_packs_epi32(_mm_sub_epi32(lo, bias32), _mm_sub_epi32(hi, bias32)),
                       bias16);
}

// Same identity as div65535 per 32-bit lane: the largest sum, 65535 * 65535 + 1 + 65533, is still
// below 2^32, so the adds never wrap.
inline __m128i div65535x4(__m128i x) {
  const __m128i one = _mm_set1_epi32(1);
  return _mm_srli_epi32(_mm_add_epi32(_mm_add_epi32(x, one), _mm_srli_epi32(x, 16)), 16);
}

} // namespace

// The products stay 32-bit, at most 65535 * 65535; q above 65535 would make 65535 - q wrap.
void blendL16Scalar(L16* d, int n, L16 c, uint32_t q) {
  for (int i = 0; i < n; ++i)
    d[i].l = uint16_t(div65535(uint32_t(c.l) * q + uint32_t(d[i].l) * (65535 - q)));
}

void blendL16(L16* d, int n, L16 c, uint32_t q) {
  const __m128i rest = _mm_set1_epi16(int16_t(uint16_t(65535 - q)));
  // c.l * q can reach 65535 * 65535, so it is held in 32-bit lanes and added only after the
  // products are widened.
  const __m128i cq = _mm_set1_epi32(int32_t(uint32_t(c.l) * q));
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m128i v = load(d + i);
    // mullo and mulhi_epu16 give the low and high 16 bits of each unsigned product d * (65535 -
    // q); the unpacks interleave them into full 32-bit products, pixels 0-3 in x0 and 4-7 in x1.
    const __m128i lo = _mm_mullo_epi16(v, rest), hi = _mm_mulhi_epu16(v, rest);
    const __m128i x0 = _mm_add_epi32(_mm_unpacklo_epi16(lo, hi), cq);
    const __m128i x1 = _mm_add_epi32(_mm_unpackhi_epi16(lo, hi), cq);
    store(d + i, packU32ToU16(div65535x4(x0), div65535x4(x1)));
  }
  // Tail: for n = 13 the loop blends pixels 0-7 and the scalar form blends 8-12; for n < 8 the
  // scalar form does everything, and n <= 0 blends nothing.
  blendL16Scalar(d + i, n - i, c, q);
}

void blendRGBAScalar(RGBA* d, int n, RGBA c, uint32_t q) {
  const uint32_t r = 255 - q;
  for (int i = 0; i < n; ++i) {
    RGBA& p = d[i];
    p = RGBA{uint8_t(div255(c.r * q + p.r * r)), uint8_t(div255(c.g * q + p.g * r)),
             uint8_t(div255(c.b * q + p.b * r)), uint8_t(div255(c.a * q + p.a * r))};
  }
}

void blendRGBA(RGBA* d, int n, RGBA c, uint32_t q) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i rest = _mm_set1_epi16(int16_t(255 - q));
  // c.r * q reaches 65025, beyond the signed 16-bit range; each lane keeps the low 16 bits, and
  // only wrapping adds and logical shifts follow, which treat the lane as unsigned.
  const __m128i cq = _mm_setr_epi16(int16_t(c.r * q), int16_t(c.g * q), int16_t(c.b * q),
                                    int16_t(c.a * q), int16_t(c.r * q), int16_t(c.g * q),
                                    int16_t(c.b * q), int16_t(c.a * q));
  const __m128i one = _mm_set1_epi16(1);
  // Sums stay at most 255 * 255: 16-bit lanes suffice.
  auto blendHalf = [&](__m128i v16) {
    const __m128i x = _mm_add_epi16(_mm_mullo_epi16(v16, rest), cq);
    // div255 per lane: x + 1 + (x >> 8) is at most 65280, so the 16-bit add does not wrap.
    return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(x, one), _mm_srli_epi16(x, 8)), 8);
  };
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m128i v = load(d + i);
    // Zero-extends bytes to 16 bits: pixels 0-1 in the low unpack, 2-3 in the high one, channel
    // order kept.
    const __m128i lo = blendHalf(_mm_unpacklo_epi8(v, zero));
    const __m128i hi = blendHalf(_mm_unpackhi_epi8(v, zero));
    store(d + i, _mm_packus_epi16(lo, hi));
  }
  blendRGBAScalar(d + i, n - i, c, q);
}

// Rounded mean: samples 1, 2, 3, 4 give (10 + 2) >> 2 = 3. s0 and s1 must each hold 2n pixels.
void boxRowL16Scalar(L16* dst, const L16* s0, const L16* s1, int n) {
  for (int i = 0; i < n; ++i)
    dst[i].l = uint16_t((uint32_t(s0[2 * i].l) + s0[2 * i + 1].l + s1[2 * i].l + s1[2 * i + 1].l +
                         2) >> 2);
}

void boxRowL16(L16* dst, const L16* s0, const L16* s1, int n) {
  const __m128i low16 = _mm_set1_epi32(0xFFFF);
  const __m128i two = _mm_set1_epi32(2);
  // Each 32-bit lane holds a horizontal pair: low half + high half.
  auto pairSums = [&](__m128i v) {
    // Little-endian: the even pixel of each pair sits in the low half and the odd one in the high
    // half.
    return _mm_add_epi32(_mm_and_si128(v, low16), _mm_srli_epi32(v, 16));
  };
  auto fourPixels = [&](const L16* a, const L16* b) {
    const __m128i sum = _mm_add_epi32(pairSums(load(a)), pairSums(load(b)));
    return _mm_srli_epi32(_mm_add_epi32(sum, two), 2);
  };
  int i = 0;
  // Each step reads 16 pixels from each source row and writes 8; the sums reach at most 4 * 65535
  // + 2, so after >> 2 they fit the 0-65535 range that packU32ToU16 needs.
  for (; i + 8 <= n; i += 8) {
    const __m128i lo = fourPixels(s0 + 2 * i, s1 + 2 * i);
    const __m128i hi = fourPixels(s0 + 2 * i + 8, s1 + 2 * i + 8);
    store(dst + i, packU32ToU16(lo, hi));
  }
  boxRowL16Scalar(dst + i, s0 + 2 * i, s1 + 2 * i, n - i);
}

void boxRowRGBAScalar(RGBA* dst, const RGBA* s0, const RGBA* s1, int n) {
  for (int i = 0; i < n; ++i) {
    const RGBA a = s0[2 * i], b = s0[2 * i + 1], c = s1[2 * i], d = s1[2 * i + 1];
    dst[i] = RGBA{uint8_t((a.r + b.r + c.r + d.r + 2) >> 2), uint8_t((a.g + b.g + c.g + d.g + 2) >> 2),
                  uint8_t((a.b + b.b + c.b + d.b + 2) >> 2), uint8_t((a.a + b.a + c.a + d.a + 2) >> 2)};
  }
}

void boxRowRGBA(RGBA* dst, const RGBA* s0, const RGBA* s1, int n) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i two = _mm_set1_epi16(2);
  // Four source pixels p0..p3 of one row give (p0 + p1, p2 + p3) per channel.
  auto pairSums = [&](__m128i v) {
    const __m128i lo = _mm_unpacklo_epi8(v, zero), hi = _mm_unpackhi_epi8(v, zero);
    // With lo = (p0, p1) and hi = (p2, p3), the 64-bit unpacks pair p0 with p2 and p1 with p3, so
    // the add yields (p0 + p1, p2 + p3).
    return _mm_add_epi16(_mm_unpacklo_epi64(lo, hi), _mm_unpackhi_epi64(lo, hi));
  };
  auto twoPixels = [&](const RGBA* a, const RGBA* b) {
    const __m128i sum = _mm_add_epi16(pairSums(load(a)), pairSums(load(b)));
    return _mm_srli_epi16(_mm_add_epi16(sum, two), 2);
  };
  int i = 0;
  // Four destination pixels per step from eight source pixels of each row; the sums reach at most
  // 1022, and the results 0-255 pass the saturating pack unchanged.
  for (; i + 4 <= n; i += 4) {
    const __m128i lo = twoPixels(s0 + 2 * i, s1 + 2 * i);
    const __m128i hi = twoPixels(s0 + 2 * i + 4, s1 + 2 * i + 4);
    store(dst + i, _mm_packus_epi16(lo, hi));
  }
  boxRowRGBAScalar(dst + i, s0 + 2 * i, s1 + 2 * i, n - i);
}

namespace {
constexpr int kCubicWeight[4] = {1, 3, 3, 1};
} // namespace

RGBA cubicPixelRGBAScalar(const RGBA* const rows[4], const int cols[4]) {
  uint32_t r = 0, g = 0, b = 0, a = 0;
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 4; ++i) {
      const RGBA p = rows[j][cols[i]];
      // The weights sum to 8 * 8 = 64, so (sum + 32) >> 6 is a rounded division: 16 pixels of 200
      // give (12800 + 32) >> 6 = 200.
      const uint32_t w = uint32_t(kCubicWeight[j] * kCubicWeight[i]);
      r += w * p.r;
      g += w * p.g;
      b += w * p.b;
      a += w * p.a;
    }
  return RGBA{uint8_t((r + 32) >> 6), uint8_t((g + 32) >> 6), uint8_t((b + 32) >> 6),
              uint8_t((a + 32) >> 6)};
}

RGBA cubicPixelRGBA(const RGBA* const rows[4], const int cols[4]) {
  // Sums stay at most 64 * 255: 16-bit lanes suffice.
  const __m128i zero = _mm_setzero_si128();
  __m128i acc = zero;
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 4; ++i) {
      int32_t px;
      // memcpy reads the 4-byte pixel without assuming alignment; the unpack below widens its four
      // channels into 16-bit lanes 0-3.
      std::memcpy(&px, &rows[j][cols[i]], 4);
      const __m128i v = _mm_unpacklo_epi8(_mm_cvtsi32_si128(px), zero);
      acc = _mm_add_epi16(acc, _mm_mullo_epi16(v, _mm_set1_epi16(int16_t(kCubicWeight[j] * kCubicWeight[i]))));
    }
  acc = _mm_srli_epi16(_mm_add_epi16(acc, _mm_set1_epi16(32)), 6);
  // packus narrows the four results back to bytes in the low 32 bits, which are copied out as the
  // RGBA pixel.
  const int32_t packed = _mm_cvtsi128_si32(_mm_packus_epi16(acc, zero));
  RGBA out;
  std::memcpy(&out, &packed, 4);
  return out;
}

} // namespace quadrel::spans
