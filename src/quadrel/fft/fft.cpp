#include "quadrel/fft/fft.h"

#include "quadrel/core/alloc.h"
#include "quadrel/core/lanes.h"
#include "quadrel/math/portable.h"

#include <cassert>
#include <cmath>
#include <algorithm>
#include <cstdlib>
#include <immintrin.h>
#include <utility>

// How the transform is laid out (M = N/2 complex points, V = M/4 vectors per
// array):
//
// The complex FFT runs in place on split arrays re[M], im[M] and is built on
// the factorisation of z(X) mod X^M - 1: each radix-2 level splits every
// group's polynomial X^L - c into X^(L/2) - r and X^(L/2) + r with r^2 = c.
// Taking the data in natural order, each group's twiddle is then constant
// across the group, and the groups' roots come in bit-reversed order. The
// levels between vectors run as radix-4 passes (a leading twiddle-free
// radix-2 pass when their count is odd). The last two levels, between the
// four elements of each vector, are fused with the bit reversal: 4 x 4 blocks
// of vectors are transposed in registers, which puts the remaining partners
// M/4 and M/2 apart, where their twiddles are simply w^j in natural order.
//
// Large transforms run their first passes two at a time over columns of 32
// vectors, and the bit reversal moves whole cache lines through small tiles,
// since the rows of its blocks lie a multiple of 4 KB apart.

namespace quadrel {
namespace {

using V4 = __m128;

inline V4 load(const float* p) { return _mm_load_ps(p); }
inline void store(float* p, V4 v) { _mm_store_ps(p, v); }
inline void storeu(float* p, V4 v) { _mm_storeu_ps(p, v); }

inline void transpose4(V4& a, V4& b, V4& c, V4& d) {
  const V4 t0 = _mm_unpacklo_ps(a, b);
  const V4 t1 = _mm_unpacklo_ps(c, d);
  const V4 t2 = _mm_unpackhi_ps(a, b);
  const V4 t3 = _mm_unpackhi_ps(c, d);
  a = _mm_movelh_ps(t0, t1);
  b = _mm_movehl_ps(t1, t0);
  c = _mm_movelh_ps(t2, t3);
  d = _mm_movehl_ps(t3, t2);
}

// Twiddle records of the complex passes hold w, w^2, w^3. Where a group spans
// many butterflies they are packed (w1r w1i w2r w2i w3r w3i, two padding
// floats) and broadcast once per group; on the last radix-4 level, where a
// group is one butterfly, and in the last pass, where each lane has its own
// twiddle, they are six ready vectors (real parts, imaginary parts).
constexpr size_t kPackedTwiddleFloats = 8;
constexpr size_t kTwiddleFloats = 24;

inline V4 lane(V4 v, int i) {
  switch (i) {
    case 0: return _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 0, 0, 0));
    case 1: return _mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 1, 1, 1));
    case 2: return _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 2, 2, 2));
    default: return _mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 3, 3, 3));
  }
}

enum class Twiddles { none, packed, vectors };

// Complex values, split, on quadrel::Lanes.
template <class L>
struct ComplexLanes {
  L re, im;
};

template <class L>
[[gnu::always_inline]] inline ComplexLanes<L> cmul(ComplexLanes<L> a, L wr, L wi) {
  return {a.re * wr - a.im * wi, a.re * wi + a.im * wr};
}

// The radix-4 butterfly on inputs already multiplied by their twiddles:
// a + b + c + d, a - b + c - d, a - c - i(b - d), a - c + i(b - d).
template <class L>
[[gnu::always_inline]] inline void butterfly4(ComplexLanes<L>& a, ComplexLanes<L>& b, ComplexLanes<L>& c,
                                              ComplexLanes<L>& d) {
  const L s0r = a.re + c.re, s0i = a.im + c.im;
  const L d0r = a.re - c.re, d0i = a.im - c.im;
  const L s1r = b.re + d.re, s1i = b.im + d.im;
  const L d1r = b.re - d.re, d1i = b.im - d.im;
  a = {s0r + s1r, s0i + s1i};
  b = {s0r - s1r, s0i - s1i};
  c = {d0r + d1i, d0i - d1r};
  d = {d0r - d1i, d0i + d1r};
}

// Radix-4 butterflies on `count` floats (a multiple of the lanes) of each
// of four quarters `quarter` floats apart, with the group's twiddles `tw`:
// one kernel over quadrel::Lanes, four lanes or eight inside an AVX2
// function.
template <class L, Twiddles kTwiddles>
[[gnu::always_inline]] inline void radix4Lanes(float* re, float* im, size_t quarter, size_t count,
                                               const float* tw) {
  using C = ComplexLanes<L>;
  constexpr int N = L::kCount;
  L w1r, w1i, w2r, w2i, w3r, w3i;
  if constexpr (kTwiddles == Twiddles::packed) {
    w1r = L::splat(tw[0]), w1i = L::splat(tw[1]), w2r = L::splat(tw[2]), w2i = L::splat(tw[3]);
    w3r = L::splat(tw[4]), w3i = L::splat(tw[5]);
  } else if constexpr (kTwiddles == Twiddles::vectors) {
    // Six vectors of four; on these levels every lane holds the same value.
    if constexpr (N == 4) {
      w1r = L::load(tw), w1i = L::load(tw + 4), w2r = L::load(tw + 8), w2i = L::load(tw + 12);
      w3r = L::load(tw + 16), w3i = L::load(tw + 20);
    } else {
      w1r = L::splat(tw[0]), w1i = L::splat(tw[4]), w2r = L::splat(tw[8]), w2i = L::splat(tw[12]);
      w3r = L::splat(tw[16]), w3i = L::splat(tw[20]);
    }
  }
  float* r1 = re + quarter;
  float* r2 = re + 2 * quarter;
  float* r3 = re + 3 * quarter;
  float* i1 = im + quarter;
  float* i2 = im + 2 * quarter;
  float* i3 = im + 3 * quarter;
  for (size_t i = 0; i < count; i += N) {
    C a{L::load(re + i), L::load(im + i)};
    C b{L::load(r1 + i), L::load(i1 + i)};
    C c{L::load(r2 + i), L::load(i2 + i)};
    C d{L::load(r3 + i), L::load(i3 + i)};
    if constexpr (kTwiddles != Twiddles::none) {
      b = cmul(b, w1r, w1i);
      c = cmul(c, w2r, w2i);
      d = cmul(d, w3r, w3i);
    }
    butterfly4(a, b, c, d);
    a.re.store(re + i), a.im.store(im + i);
    b.re.store(r1 + i), b.im.store(i1 + i);
    c.re.store(r2 + i), c.im.store(i2 + i);
    d.re.store(r3 + i), d.im.store(i3 + i);
  }
}

template <Twiddles kTwiddles>
void radix4(float* re, float* im, size_t quarter, size_t count, const float* tw) {
  radix4Lanes<Lanes<4>, kTwiddles>(re, im, quarter, count, tw);
}

template <Twiddles kTwiddles>
__attribute__((target("avx2"), flatten)) void radix4Wide(float* re, float* im, size_t quarter, size_t count,
                                                         const float* tw) {
  radix4Lanes<Lanes<8>, kTwiddles>(re, im, quarter, count, tw);
}

// A group's butterflies; group 0 of every level has the root 1.
inline void radix4Group(float* re, float* im, size_t quarter, size_t count, const float* tw, Twiddles format,
                        bool wide) {
  if (wide && count % 8 == 0) {
    if (!tw)
      radix4Wide<Twiddles::none>(re, im, quarter, count, nullptr);
    else if (format == Twiddles::vectors)
      radix4Wide<Twiddles::vectors>(re, im, quarter, count, tw);
    else
      radix4Wide<Twiddles::packed>(re, im, quarter, count, tw);
    return;
  }
  if (!tw)
    radix4<Twiddles::none>(re, im, quarter, count, nullptr);
  else if (format == Twiddles::vectors)
    radix4<Twiddles::vectors>(re, im, quarter, count, tw);
  else
    radix4<Twiddles::packed>(re, im, quarter, count, tw);
}

// The radix-2 butterflies of the first level, over the lanes.
template <class L>
[[gnu::always_inline]] inline void radix2Lanes(float* re, float* im, size_t half) {
  for (size_t i = 0; i < half; i += L::kCount) {
    const L ar = L::load(re + i), ai = L::load(im + i);
    const L br = L::load(re + half + i), bi = L::load(im + half + i);
    (ar + br).store(re + i), (ai + bi).store(im + i);
    (ar - br).store(re + half + i), (ai - bi).store(im + half + i);
  }
}

__attribute__((target("avx2"), flatten)) void radix2Wide(float* re, float* im, size_t half) {
  radix2Lanes<Lanes<8>>(re, im, half);
}

// The first level when the vector levels are odd in number: its only root is 1.
void radix2(float* re, float* im, size_t half, bool wide) {
  if (wide && half % 8 == 0) {
    radix2Wide(re, im, half);
    return;
  }
  radix2Lanes<Lanes<4>>(re, im, half);
}

// Complex FFT of 1, 2, 4 or 8 points, the same factorisation in scalar code.
void smallComplexForward(float* re, float* im, int m) {
  // Roots of the first groups in bit-reversed order: 1, -i, e^(-i pi/4), e^(-3i pi/4).
  constexpr float h = 0.70710678118654752f;
  static constexpr float kRoots[4][2] = {{1, 0}, {0, -1}, {h, -h}, {-h, -h}};
  const int size = 1 << m;
  for (int level = 0; level < m; ++level) {
    const int len = size >> level, half = len / 2;
    for (int g = 0; g < (1 << level); ++g) {
      const float zr = kRoots[g][0], zi = kRoots[g][1];
      for (int j = g * len; j < g * len + half; ++j) {
        const float tr = re[j + half] * zr - im[j + half] * zi;
        const float ti = re[j + half] * zi + im[j + half] * zr;
        re[j + half] = re[j] - tr, im[j + half] = im[j] - ti;
        re[j] += tr, im[j] += ti;
      }
    }
  }
  for (int p = 0; p < size; ++p) {
    int q = 0;
    for (int bit = 0; bit < m; ++bit)
      q |= ((p >> bit) & 1) << (m - 1 - bit);
    if (p < q) {
      std::swap(re[p], re[q]);
      std::swap(im[p], im[q]);
    }
  }
}

uint32_t bitReverse(uint32_t x, int bits) {
  uint32_t r = 0;
  for (int i = 0; i < bits; ++i)
    r |= ((x >> i) & 1u) << (bits - 1 - i);
  return r;
}

// cos and sin of 2 pi k / n for a power of two n, reduced to the first
// octant so that the values at multiples of pi/4 come out exact.
void unitRoot(uint64_t k, uint64_t n, double& c, double& s) {
  if (n < 8) {
    k *= 8 / n;
    n = 8;
  }
  k &= n - 1;
  const uint64_t quarter = n / 4, q = k / quarter, r = k % quarter;
  constexpr double kTwoPi = 6.283185307179586476925286766559;
  double a, b;
  if (2 * r <= quarter) {
    const double x = kTwoPi * double(r) / double(n);
    a = portable::cos(x), b = portable::sin(x);
  } else {
    const double x = kTwoPi * double(quarter - r) / double(n);
    a = portable::sin(x), b = portable::cos(x);
  }
  switch (q) {
    case 0: c = a, s = b; break;
    case 1: c = -b, s = a; break;
    case 2: c = -a, s = -b; break;
    default: c = b, s = -a; break;
  }
}

// e^(-2 pi i k / n) rounded to float.
void rootOfUnity(uint64_t k, uint64_t n, float& re, float& im) {
  double c, s;
  unitRoot(k, n, c, s);
  re = float(c), im = float(-s);
}

// Tables use their own aligned blocks: the raw pointer and the size the
// block was made for sit in the two words before the 64-byte aligned start.
// A block is kept while it is large enough and less than four times too large.
constexpr size_t kTableAlignment = 64;

void* reallocTable(void* p, size_t bytes) {
  if (p) {
    const size_t have = static_cast<size_t*>(p)[-1];
    if (bytes != 0 && have >= bytes && have / 4 < bytes)
      return p;
    std::free(static_cast<void**>(p)[-2]);
  }
  if (bytes == 0)
    return nullptr;
  const size_t header = 2 * sizeof(void*);
  void* raw = std::malloc(bytes + header + kTableAlignment);
  if (!raw)
    onOutOfMemory();
  const uintptr_t start = (reinterpret_cast<uintptr_t>(raw) + header + kTableAlignment - 1) & ~uintptr_t(kTableAlignment - 1);
  reinterpret_cast<void**>(start)[-2] = raw;
  reinterpret_cast<size_t*>(start)[-1] = bytes;
  return reinterpret_cast<void*>(start);
}

void freeTable(void* p) {
  if (p)
    std::free(static_cast<void**>(p)[-2]);
}

inline size_t roundUp16(size_t floats) { return (floats + 15) & ~size_t(15); }

// Sub-transforms larger than this many vectors per array run their first two
// passes column by column.
constexpr size_t kBlockVectors = 1024;
// From this many bits of block index on (M >= 2^(kTiledBits + 4)), the last
// pass moves whole cache lines through tiles.
constexpr int kTiledBits = 9;
constexpr size_t kColumnVectors = 32;

// The (de)interleave of N >= 128 works on 64-float blocks and 32-float
// chunks. Only data moves, so every width gives the same bits; each step is
// written once over quadrel::Lanes.
template <class L>
[[gnu::always_inline]] inline void copyChunk(float* dst, const float* src) {
  for (int i = 0; i < 32; i += L::kCount)
    L::load(src + i).store(dst + i);
}

// Chunk j of the deinterleaved buffer comes from chunk sourceOf(j) of the
// block-shuffled one.
inline size_t deinterleaveSource(size_t j, size_t chunks) {
  return j < chunks / 2 ? 2 * j : 2 * (j - chunks / 2) + 1;
}
inline size_t interleaveSource(size_t j, size_t chunks) {
  return (j & 1) ? j / 2 + chunks / 2 : j / 2;
}

template <class L, size_t (*sourceOf)(size_t, size_t)>
[[gnu::always_inline]] inline void permuteChunks(float* buffer, const uint8_t* cycleStarts, size_t chunks) {
  alignas(32) float held[32];
  for (size_t start = 0; start < chunks; ++start) {
    if (!cycleStarts[start])
      continue;
    copyChunk<L>(held, buffer + 32 * start);
    size_t cur = start;
    for (;;) {
      const size_t src = sourceOf(cur, chunks);
      if (src == start)
        break;
      copyChunk<L>(buffer + 32 * cur, buffer + 32 * src);
      cur = src;
    }
    copyChunk<L>(buffer + 32 * cur, held);
  }
}

// count (a multiple of the lanes) interleaved pairs split into re and im,
// and back.
template <class L>
[[gnu::always_inline]] inline void splitPairs(const float* in, float* re, float* im, size_t count) {
  for (size_t j = 0; j < count; j += L::kCount) {
    L r, i;
    L::loadComplex(in + 2 * j, r, i);
    r.store(re + j);
    i.store(im + j);
  }
}
template <class L>
[[gnu::always_inline]] inline void joinPairs(const float* re, const float* im, float* out, size_t count) {
  for (size_t j = 0; j < count; j += L::kCount)
    L::storeComplex(out + 2 * j, L::load(re + j), L::load(im + j));
}

// The (de)interleave of N >= 128: every 64-float block reordered into its
// 32 even samples then its 32 odd ones, and the chunks moved home along
// their cycles (or the reverse).
template <class L>
[[gnu::always_inline]] inline void deinterleaveBlocks(const float* input, float* buf, size_t N,
                                                      const uint8_t* cycleStarts) {
  for (size_t block = 0; block < N; block += 64)
    splitPairs<L>(input + block, buf + block, buf + block + 32, 32);
  permuteChunks<L, deinterleaveSource>(buf, cycleStarts, N / 32);
}
template <class L>
[[gnu::always_inline]] inline void interleaveBlocks(float* buf, float* output, size_t N, const uint8_t* cycleStarts) {
  permuteChunks<L, interleaveSource>(buf, cycleStarts, N / 32);
  for (size_t block = 0; block < N; block += 64)
    joinPairs<L>(buf + block, buf + block + 32, output + block, 32);
}

// One block of the last pass: the four vectors at rows 0, 2q, q, 3q of the
// source (q floats apart) are transposed, which leaves partners M/4 and M/2
// apart in natural order, and finished with the last two levels' twiddles
// `tw`. The results go to rows 0, 2dq, dq, 3dq of the destination.
__attribute__((always_inline)) inline void finishBlock(const float* re, const float* im, size_t q, float* dstRe,
                                                      float* dstIm, size_t dq, const float* tw) {
  V4 r0 = load(re), r1 = load(re + 2 * q), r2 = load(re + q), r3 = load(re + 3 * q);
  V4 i0 = load(im), i1 = load(im + 2 * q), i2 = load(im + q), i3 = load(im + 3 * q);
  transpose4(r0, r1, r2, r3);
  transpose4(i0, i1, i2, i3);
  using L = Lanes<4>;
  using C = ComplexLanes<L>;
  auto lanes = [](V4 v) { return L{(L::V)v}; };
  C a{lanes(r0), lanes(i0)};
  C b = cmul(C{lanes(r1), lanes(i1)}, L::load(tw), L::load(tw + 4));
  C c = cmul(C{lanes(r2), lanes(i2)}, L::load(tw + 8), L::load(tw + 12));
  C d = cmul(C{lanes(r3), lanes(i3)}, L::load(tw + 16), L::load(tw + 20));
  butterfly4(a, b, c, d);
  a.re.store(dstRe), a.im.store(dstIm);
  b.re.store(dstRe + 2 * dq), b.im.store(dstIm + 2 * dq);
  c.re.store(dstRe + dq), c.im.store(dstIm + dq);
  d.re.store(dstRe + 3 * dq), d.im.store(dstIm + 3 * dq);
}

// Blocks a and b trade places, each finished with the twiddles of the place
// it lands in; a's result waits on the stack until b has been read.
__attribute__((always_inline)) inline void finishPair(float* aRe, float* aIm, float* bRe, float* bIm, size_t q, const float* twAtB,
                       const float* twAtA) {
  alignas(16) float parked[32];
  finishBlock(aRe, aIm, q, parked, parked + 16, 4, twAtB);
  finishBlock(bRe, bIm, q, aRe, aIm, q, twAtA);
  for (size_t l = 0; l < 4; ++l) {
    store(bRe + l * q, load(parked + 4 * l));
    store(bIm + l * q, load(parked + 16 + 4 * l));
  }
}

} // namespace

RFFT::~RFFT() {
  freeTable(rfft_.complexTable);
  freeTable(rfft_.realTable);
  freeTable(rfft_.interleaveTable);
  if (buffer_)
    alignedFree(buffer_, size_t(alignment_));
}

void RFFT::setWideVectors(bool on) { wide_ = on && processorHasAvx2(); }

void RFFT::initialize(int size) {
  assert(size >= 1 && (size & (size - 1)) == 0);
  size_ = size;
  rfft_.n = __builtin_ctz(unsigned(size));
  rfft_.m = rfft_.n >= 1 ? rfft_.n - 1 : 0;
  buildComplexTable();
  buildRealTable();
  buildInterleaveTable();

  // Work buffer, aligned to min(4N, 4096) bytes and at least 8.
  const int alignment = size >= 1024 ? 4096 : size >= 2 ? 4 * size : 8;
  if (buffer_ && alignment != alignment_) {
    alignedFree(buffer_, size_t(alignment_));
    buffer_ = nullptr;
  }
  alignment_ = alignment;
  bufferLength_ = size_t(size);
  buffer_ = static_cast<float*>(alignedReallocImpl(buffer_, bufferLength_ * sizeof(float), size_t(alignment)));
}

void RFFT::buildComplexTable() {
  const int m = rfft_.m;
  const size_t M = size_t(1) << m;
  // Complex table: radix-4 pass twiddles per level, last-pass twiddles,
  // block pairs of the bit reversal.
  size_t complexFloats = 0;
  if (m >= 4) {
    const int first = (m - 2) & 1;
    for (int level = first; level <= m - 4; level += 2) {
      rfft_.levelOffset[level] = uint32_t(complexFloats);
      complexFloats += roundUp16((size_t(1) << level) * (level == m - 4 ? kTwiddleFloats : kPackedTwiddleFloats));
    }
    const int bits = m - 4;
    const size_t blocks = size_t(1) << bits;
    rfft_.lastPassOffset = uint32_t(complexFloats);
    complexFloats += roundUp16(blocks * kTwiddleFloats);
    const int pairBits = bits >= kTiledBits ? bits - 4 : bits;
    size_t pairs = 0;
    for (uint32_t b = 0; b < (1u << pairBits); ++b)
      pairs += bitReverse(b, pairBits) >= b;
    rfft_.pairOffset = uint32_t(complexFloats);
    rfft_.pairCount = uint32_t(pairs);
    complexFloats += roundUp16(2 * pairs);
  }
  rfft_.complexTable = static_cast<float*>(reallocTable(rfft_.complexTable, complexFloats * sizeof(float)));
  if (m >= 4) {
    float* table = rfft_.complexTable;
    const int first = (m - 2) & 1;
    for (int level = first; level <= m - 4; level += 2) {
      float* t = table + rfft_.levelOffset[level];
      const uint64_t period = uint64_t(4) << level;
      const bool packed = level != m - 4;
      for (uint32_t g = 0; g < (1u << level); ++g) {
        const uint64_t p = bitReverse(g, level);
        for (int power = 1; power <= 3; ++power) {
          float wr, wi;
          rootOfUnity(power * p, period, wr, wi);
          if (packed) {
            t[2 * (power - 1)] = wr;
            t[2 * (power - 1) + 1] = wi;
          } else {
            for (int l = 0; l < 4; ++l) {
              t[8 * (power - 1) + l] = wr;
              t[8 * (power - 1) + 4 + l] = wi;
            }
          }
        }
        if (packed)
          t[6] = t[7] = 0;
        t += packed ? kPackedTwiddleFloats : kTwiddleFloats;
      }
    }
    const int bits = m - 4;
    const uint32_t blocks = 1u << bits;
    float* t = table + rfft_.lastPassOffset;
    for (uint32_t block = 0; block < blocks; ++block, t += kTwiddleFloats)
      for (int lane = 0; lane < 4; ++lane)
        for (int power = 1; power <= 3; ++power)
          rootOfUnity(uint64_t(power) * (4 * block + lane), M, t[8 * (power - 1) + lane], t[8 * (power - 1) + 4 + lane]);

    // The bit reversal's pair list. Small transforms list block pairs (b,
    // brev b), grouped by their middle bits: with h outer bits on each side,
    // the 2^(2h) blocks of one middle value meet those of its mirror. The
    // tiled pass lists (middle, mirror) pairs of its 16-block tiles.
    uint32_t* pairs = reinterpret_cast<uint32_t*>(table + rfft_.pairOffset);
    size_t count = 0;
    if (bits >= kTiledBits) {
      for (uint32_t mid = 0; mid < (1u << (bits - 4)); ++mid) {
        const uint32_t mirror = bitReverse(mid, bits - 4);
        if (mirror >= mid) {
          pairs[2 * count] = mid;
          pairs[2 * count + 1] = mirror;
          ++count;
        }
      }
    } else {
      const int h = bits / 2 < 3 ? bits / 2 : 3;
      const int midBits = bits - 2 * h;
      for (uint32_t mid = 0; mid < (1u << midBits); ++mid) {
        const uint32_t midMirror = bitReverse(mid, midBits);
        if (midMirror < mid)
          continue;
        for (uint32_t hi = 0; hi < (1u << h); ++hi)
          for (uint32_t lo = 0; lo < (1u << h); ++lo) {
            const uint32_t b = (hi << (bits - h)) | (mid << h) | lo;
            const uint32_t mirror = bitReverse(b, bits);
            if (midMirror == mid && mirror < b)
              continue;
            pairs[2 * count] = b;
            pairs[2 * count + 1] = mirror;
            ++count;
          }
      }
    }
    assert(count == rfft_.pairCount);
  }

}

void RFFT::buildRealTable() {
  const size_t N = size_t(size_);
  // Real-pass table: W^k = (cos, -sin) of 2 pi k / N for k = 1 .. N/4, in
  // groups of four cosines then four negated sines from N = 16 on.
  const size_t realFloats = 2 * (N / 4);
  rfft_.realTable = static_cast<float*>(reallocTable(rfft_.realTable, realFloats * sizeof(float)));
  if (N >= 16) {
    for (size_t g = 0; g < N / 16; ++g)
      for (size_t lane = 0; lane < 4; ++lane)
        rootOfUnity(4 * g + lane + 1, N, rfft_.realTable[8 * g + lane], rfft_.realTable[8 * g + 4 + lane]);
  } else {
    for (size_t k = 1; k <= N / 4; ++k)
      rootOfUnity(k, N, rfft_.realTable[2 * (k - 1)], rfft_.realTable[2 * (k - 1) + 1]);
  }

}

void RFFT::buildInterleaveTable() {
  const size_t N = size_t(size_);
  // Interleave table: mark the smallest chunk of every cycle longer than one.
  const size_t chunks = N >= 128 ? N / 32 : 0;
  rfft_.interleaveTable = static_cast<uint8_t*>(reallocTable(rfft_.interleaveTable, chunks));
  for (size_t start = 0; start < chunks; ++start) {
    size_t cur = deinterleaveSource(start, chunks);
    bool smallest = cur != start;
    for (; cur != start && smallest; cur = deinterleaveSource(cur, chunks))
      smallest = cur > start;
    rfft_.interleaveTable[start] = smallest ? 1 : 0;
  }

}

void RFFT::radix4Passes(float* re, float* im, int level, size_t group, size_t vectors) const {
  const int lastLevel = rfft_.m - 4;
  if (level > lastLevel)
    return;
  auto format = [lastLevel](int l) { return l == lastLevel ? Twiddles::vectors : Twiddles::packed; };
  auto twiddles = [&](int l, size_t g) -> const float* {
    if (!g)
      return nullptr;
    const size_t record = format(l) == Twiddles::vectors ? kTwiddleFloats : kPackedTwiddleFloats;
    return rfft_.complexTable + rfft_.levelOffset[l] + g * record;
  };
  if (vectors > kBlockVectors && level + 2 <= lastLevel) {
    // Two passes at once on the 16 rows of a 32-vector column, which stay in
    // cache together; then the 16 sub-transforms one after the other.
    const size_t row = vectors / 16 * 4; // floats between rows
    for (size_t column = 0; column < row; column += 4 * kColumnVectors) {
      for (size_t u = 0; u < 4; ++u)
        radix4Group(re + column + u * row, im + column + u * row, 4 * row, 4 * kColumnVectors,
                    twiddles(level, group), format(level), wide_);
      for (size_t j = 0; j < 4; ++j)
        radix4Group(re + column + 4 * j * row, im + column + 4 * j * row, row, 4 * kColumnVectors,
                    twiddles(level + 2, 4 * group + j), format(level + 2), wide_);
    }
    for (size_t u = 0; u < 16; ++u)
      radix4Passes(re + u * row, im + u * row, level + 4, 16 * group + u, vectors / 16);
    return;
  }
  size_t groups = 1;
  for (size_t len = vectors * 4; level <= lastLevel; level += 2, groups *= 4, len /= 4)
    for (size_t g = 0; g < groups; ++g)
      radix4Group(re + g * len, im + g * len, len / 4, len / 4, twiddles(level, group * groups + g), format(level),
                  wide_);
}

void RFFT::lastPass(float* re, float* im) const {
  const int bits = rfft_.m - 4;
  const size_t q = size_t(4) << bits; // floats between the rows of a block
  const float* table = rfft_.complexTable + rfft_.lastPassOffset;
  const uint32_t* pairs = reinterpret_cast<const uint32_t*>(rfft_.complexTable + rfft_.pairOffset);
  if (bits < kTiledBits) {
    for (uint32_t e = 0; e < rfft_.pairCount; ++e) {
      const size_t a = pairs[2 * e], b = pairs[2 * e + 1];
      if (a == b) {
        finishBlock(re + 4 * a, im + 4 * a, q, re + 4 * a, im + 4 * a, q, table + a * kTwiddleFloats);
        continue;
      }
      finishPair(re + 4 * a, im + 4 * a, re + 4 * b, im + 4 * b, q, table + b * kTwiddleFloats,
                 table + a * kTwiddleFloats);
    }
    return;
  }

  // Rows of a block lie a multiple of 4 KB apart, so a block and its partner
  // compete for a few cache sets and a line would serve only one vector before
  // being evicted. Instead, whole lines move: block b = [x:2][mid][y:2] meets
  // brev(b) = [brev y][brev mid][brev x], so the 16 blocks of one mid value
  // (four lines per row) pair with the 16 of its mirror. Both tiles are copied
  // out, finished there and copied back. Tile layout: [x][row][re, im][y].
  const size_t xStride = size_t(4) << (bits - 2); // floats between the x lines
  alignas(64) float tiles[2][512];
  auto moveTile = [&](size_t mid, float* tile, bool out) {
    for (size_t x = 0; x < 4; ++x)
      for (size_t l = 0; l < 4; ++l) {
        float* r = re + x * xStride + 16 * mid + l * q;
        float* i = im + x * xStride + 16 * mid + l * q;
        float* t = tile + 128 * x + 32 * l;
        for (size_t v = 0; v < 16; v += 4) {
          if (out) {
            store(r + v, load(t + v));
            store(i + v, load(t + 16 + v));
          } else {
            store(t + v, load(r + v));
            store(t + 16 + v, load(i + v));
          }
        }
      }
  };
  static constexpr size_t kBrev2[4] = {0, 2, 1, 3};
  for (uint32_t e = 0; e < rfft_.pairCount; ++e) {
    const size_t mid = pairs[2 * e], mirror = pairs[2 * e + 1];
    float* a = tiles[0];
    float* b = mid == mirror ? tiles[0] : tiles[1];
    moveTile(mid, a, false);
    if (b != a)
      moveTile(mirror, b, false);
    for (size_t x = 0; x < 4; ++x)
      for (size_t y = 0; y < 4; ++y) {
        const size_t x2 = kBrev2[y], y2 = kBrev2[x];
        if (b == a && 4 * x2 + y2 < 4 * x + y)
          continue; // a self-mirrored tile: that pair is done
        float* from = a + 128 * x + 4 * y;
        float* to = b + 128 * x2 + 4 * y2;
        const size_t blockFrom = (x << (bits - 2)) + 4 * mid + y;
        const size_t blockTo = (x2 << (bits - 2)) + 4 * mirror + y2;
        if (from == to) {
          finishBlock(from, from + 16, 32, from, from + 16, 32, table + blockTo * kTwiddleFloats);
          continue;
        }
        finishPair(from, from + 16, to, to + 16, 32, table + blockTo * kTwiddleFloats,
                   table + blockFrom * kTwiddleFloats);
      }
    moveTile(mid, a, true);
    if (b != a)
      moveTile(mirror, b, true);
  }
}

void RFFT::complexForward(float* re, float* im) const {
  const int m = rfft_.m;
  if (m <= 3) {
    smallComplexForward(re, im, m);
    return;
  }
  complexPasses(re, im);
  lastPass(re, im);
}

// Every level but the last two (m >= 4).
void RFFT::complexPasses(float* re, float* im) const {
  const int m = rfft_.m;
  const size_t vectors = size_t(1) << (m - 2);
  if ((m - 2) & 1) {
    const size_t half = vectors * 2; // floats
    radix2(re, im, half, wide_);
    radix4Passes(re, im, 1, 0, vectors / 2);
    radix4Passes(re + half, im + half, 1, 1, vectors / 2);
  } else {
    radix4Passes(re, im, 0, 0, vectors);
  }
}

namespace {

__attribute__((target("avx2"), flatten)) void deinterleaveWide(const float* input, float* buf, size_t N,
                                                               const uint8_t* cycleStarts) {
  deinterleaveBlocks<Lanes<8>>(input, buf, N, cycleStarts);
}

__attribute__((target("avx2"), flatten)) void interleaveWide(float* buf, float* output, size_t N,
                                                             const uint8_t* cycleStarts) {
  interleaveBlocks<Lanes<8>>(buf, output, N, cycleStarts);
}

} // namespace

void RFFT::deinterleaveFrom(const float* input) {
  const size_t N = size_t(size_), M = N / 2;
  float* buf = buffer_;
  if (N <= 2) {
    for (size_t i = 0; i < N; ++i)
      buf[i] = input[i];
  } else if (N == 4) {
    buf[0] = input[0], buf[1] = input[2], buf[2] = input[1], buf[3] = input[3];
  } else if (N <= 64) {
    splitPairs<Lanes<4>>(input, buf, buf + M, M);
  } else if (wide_) {
    deinterleaveWide(input, buf, N, rfft_.interleaveTable);
  } else {
    deinterleaveBlocks<Lanes<4>>(input, buf, N, rfft_.interleaveTable);
  }
}

void RFFT::interleaveTo(float* output) {
  const size_t N = size_t(size_), M = N / 2;
  float* buf = buffer_;
  if (N <= 2) {
    for (size_t i = 0; i < N; ++i)
      output[i] = buf[i];
  } else if (N == 4) {
    output[0] = buf[0], output[1] = buf[2], output[2] = buf[1], output[3] = buf[3];
  } else if (N <= 64) {
    joinPairs<Lanes<4>>(buf, buf + M, output, M);
  } else if (wide_) {
    interleaveWide(buf, output, N, rfft_.interleaveTable);
  } else {
    interleaveBlocks<Lanes<4>>(buf, output, N, rfft_.interleaveTable);
  }
}

void RFFT::forwardTransform(const float* input, Complex* output) {
  assert(buffer_ && size_ >= 1);
  const size_t N = size_t(size_), M = N / 2;
  if (N == 1) {
    output[0] = {input[0], 0.0f};
    return;
  }
  deinterleaveFrom(input);
  float* re = buffer_;
  float* im = buffer_ + M;
  if (N > 2)
    complexForward(re, im);

  forwardRealPass(output);
}

namespace {

// The real passes' vector steps, written once over quadrel::Lanes: from
// step t on, N/4 steps of four bins at a time on each side (bins k = 4t + 1
// rising and p = M - 4t - N falling) while whole groups fit; returns the
// step reached. The table holds per step four cosines then four sines.
template <class L>
[[gnu::always_inline]] inline void realTwiddles(const float* table, L& cs, L& ms) {
  if constexpr (L::kCount == 4) {
    cs = L::load(table);
    ms = L::load(table + 4);
  } else {
    const L t0 = L::load(table), t1 = L::load(table + 8);
    cs.v = __builtin_shufflevector(t0.v, t1.v, 0, 1, 2, 3, 8, 9, 10, 11);
    ms.v = __builtin_shufflevector(t0.v, t1.v, 4, 5, 6, 7, 12, 13, 14, 15);
  }
}

template <class L>
[[gnu::always_inline]] inline size_t forwardRealSteps(const float* re, const float* im, const float* table,
                                                      float* out, size_t M, size_t t) {
  constexpr size_t steps = L::kCount / 4;
  const L half = L::splat(0.5f);
  for (; t + steps <= M / 8; t += steps) {
    const size_t k = 4 * t + 1, p = M - 4 * t - L::kCount;
    const L a = L::load(re + k), b = L::load(im + k);
    const L c = L::load(re + p).reversed(), d = L::load(im + p).reversed();
    L cs, ms;
    realTwiddles(table + 8 * t, cs, ms);
    const L er = (a + c) * half, ei = (b - d) * half;
    const L orr = (b + d) * half, oi = (c - a) * half;
    const L pr = orr * cs - oi * ms, pi = oi * cs + orr * ms;
    L::storeComplex(out + 2 * k, er + pr, ei + pi);
    L::storeComplex(out + 2 * p, (er - pr).reversed(), (pi - ei).reversed()); // X[M - k], rising bins
  }
  return t;
}

template <class L>
[[gnu::always_inline]] inline size_t reverseRealSteps(const float* in, const float* table, float* re, float* im,
                                                      size_t M, float scale, size_t t) {
  constexpr size_t steps = L::kCount / 4;
  const L s = L::splat(scale);
  for (; t + steps <= M / 8; t += steps) {
    const size_t k = 4 * t + 1, p = M - 4 * t - L::kCount;
    L a, b, c, d;
    L::loadComplex(in + 2 * k, a, b);
    L::loadComplex(in + 2 * p, c, d);
    a = a * s, b = b * s;
    c = c.reversed() * s, d = d.reversed() * s; // falling bin order
    L cs, ms;
    realTwiddles(table + 8 * t, cs, ms);
    const L amc = a - c, bpd = b + d;
    const L sv = amc * ms - bpd * cs, tv = amc * cs + bpd * ms;
    const L apc = a + c, dmb = d - b;
    (apc + sv).store(re + k), (tv - dmb).store(im + k);
    (apc - sv).reversed().store(re + p), (tv + dmb).reversed().store(im + p);
  }
  return t;
}

__attribute__((target("avx2"), flatten)) size_t forwardRealWide(const float* re, const float* im,
                                                                const float* table, float* out, size_t M) {
  return forwardRealSteps<Lanes<8>>(re, im, table, out, M, 0);
}

__attribute__((target("avx2"), flatten)) size_t reverseRealWide(const float* in, const float* table, float* re,
                                                                float* im, size_t M, float scale) {
  return reverseRealSteps<Lanes<8>>(in, table, re, im, M, scale, 0);
}

} // namespace

void RFFT::forwardRealPass(Complex* output) const {
  const size_t N = size_t(size_), M = N / 2;
  const float* re = buffer_;
  const float* im = buffer_ + M;
  // From the half-size spectrum Z to X: for each k and its partner M - k,
  // E = (Z[k] + conj Z[M-k]) / 2 and O = (Z[k] - conj Z[M-k]) / 2i give
  // X[k] = E + W^k O and X[M-k] = conj(E - W^k O).
  const float* table = rfft_.realTable;
  float* out = reinterpret_cast<float*>(output);
  if (N >= 16) {
    forwardRealSteps<Lanes<4>>(re, im, table, out, M, wide_ ? forwardRealWide(re, im, table, out, M) : 0);
  } else {
    for (size_t k = 1; k <= M / 2; ++k) {
      const float a = re[k], b = im[k], c = re[M - k], d = im[M - k];
      const float cs = table[2 * (k - 1)], ms = table[2 * (k - 1) + 1];
      const float er = (a + c) * 0.5f, ei = (b - d) * 0.5f;
      const float orr = (b + d) * 0.5f, oi = (c - a) * 0.5f;
      const float pr = orr * cs - oi * ms, pi = oi * cs + orr * ms;
      output[k] = {er + pr, ei + pi};
      output[M - k] = {er - pr, pi - ei};
    }
  }
  const float z0r = re[0], z0i = im[0];
  output[0] = {z0r + z0i, 0.0f};
  output[M] = {z0r - z0i, 0.0f};
}

void RFFT::reverseTransform(const Complex* input, float* output) {
  assert(buffer_ && size_ >= 1);
  const size_t N = size_t(size_), M = N / 2;
  if (N == 1) {
    output[0] = input[0].re;
    return;
  }
  const float scale = 1.0f / float(N);
  float* re = buffer_;
  float* im = buffer_ + M;
  reverseRealPass(input, scale);
  if (N > 2)
    complexForward(im, re); // the inverse: real and imaginary parts exchanged
  interleaveTo(output);
}

void RFFT::reverseTransformEnds(const Complex* input, float* output, int ends) {
  assert(buffer_ && size_ >= 1);
  const size_t N = size_t(size_), M = N / 2;
  // Complex points [0, c) and [M - c, M) hold the samples wanted; the last
  // pass is needed only for the blocks that land there, and only while
  // they lie in the first and last quarter.
  const size_t c = (size_t(std::max(ends, 0)) + 1) / 2;
  if (rfft_.m < 4 || c > M / 4) {
    reverseTransform(input, output);
    return;
  }
  if (c == 0)
    return;
  float* re = buffer_;
  float* im = buffer_ + M;
  reverseRealPass(input, 1.0f / float(N));
  complexPasses(im, re); // the inverse: real and imaginary parts exchanged

  // Destination block d (points 4d .. 4d + 3 of each quarter) is block
  // brev(d) of the passes' output finished with d's twiddles, as lastPass
  // does it; real samples come from `re` (passed as the imaginary parts)
  // and odd ones from `im`.
  const int bits = rfft_.m - 4;
  const size_t q = M / 4, blocks = size_t(1) << bits;
  const float* table = rfft_.complexTable + rfft_.lastPassOffset;
  const size_t lowBlocks = (c + 3) / 4, highFirst = (q - c) / 4;
  alignas(16) float finished[32];
  auto finish = [&](size_t d, size_t row) {
    const size_t b = bitReverse(uint32_t(d), bits);
    finishBlock(im + 4 * b, re + 4 * b, q, finished + 16, finished, 4, table + d * kTwiddleFloats);
    float* out = output + 2 * (row * q + 4 * d);
    const V4 even = load(finished + 4 * row), odd = load(finished + 16 + 4 * row);
    storeu(out, _mm_unpacklo_ps(even, odd));
    storeu(out + 4, _mm_unpackhi_ps(even, odd));
  };
  for (size_t d = 0; d < lowBlocks; ++d)
    finish(d, 0);
  for (size_t d = highFirst; d < blocks; ++d)
    finish(d, 3);
}

void RFFT::reverseRealPass(const Complex* input, float scale) {
  const size_t N = size_t(size_), M = N / 2;
  float* re = buffer_;
  float* im = buffer_ + M;
  const float x0 = input[0].re * scale, xm = input[M].re * scale;
  re[0] = x0 + xm;
  im[0] = x0 - xm;

  // The inverse of the forward real pass, scaled by 2 (with the 1/N applied
  // on the way in), so that the unscaled inverse complex FFT of size M
  // completes the transform.
  const float* table = rfft_.realTable;
  const float* in = reinterpret_cast<const float*>(input);
  if (N >= 16) {
    reverseRealSteps<Lanes<4>>(in, table, re, im, M, scale,
                               wide_ ? reverseRealWide(in, table, re, im, M, scale) : 0);
  } else {
    for (size_t k = 1; k <= M / 2; ++k) {
      const float a = input[k].re * scale, b = input[k].im * scale;
      const float c = input[M - k].re * scale, d = input[M - k].im * scale;
      const float cs = table[2 * (k - 1)], ms = table[2 * (k - 1) + 1];
      const float sv = (a - c) * ms - (b + d) * cs, tv = (a - c) * cs + (b + d) * ms;
      re[k] = a + c + sv, im[k] = tv - (d - b);
      re[M - k] = a + c - sv, im[M - k] = tv + (d - b);
    }
  }
}

} // namespace quadrel
