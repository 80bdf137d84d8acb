#pragma once
// Coverage rasterizer: turns a path of straight lines and cubic Bezier
// curves into exact anti-aliased area coverage, one pixel row at a time,
// and hands each row to a Blitter that paints it.
//
// Summary
//   Coordinates are fixed point with 8 fractional bits (1/256 pixel, "24.8").
//   Coverage is signed area accumulated in integers: 0x8000 is one fully
//   covered pixel, and the sign is the winding direction (edges drawn
//   downwards count positive). For every row the rasterizer leaves in the
//   accumulation row one delta per column; the running sum of the deltas
//   from the left is each pixel's signed area. The blitter turns that into
//   pixels with the non-zero rule (the absolute value, saturating at 0x8000).
//
//   Everything outside the clip box given to initialise is clipped away
//   exactly: a line's parts left of the box become a vertical span in the
//   left clip accumulator, whose coverage enters the row at the box's left
//   column; parts right of the box go to the right clip accumulator, which
//   only affects columns past the box; parts above or below are dropped.
//
//   Use: initialise(box), then lines and curves (the owner sets the subpath
//   start and the current points when a subpath begins, and closes each
//   subpath itself), then rasterize(blitter), which paints the rows and
//   empties the path.
//
// Blitter contract
//   blit(userData, acc, mask, x0, x1, y) paints row y from column x0 to x1
//   (both multiples of 4). Columns go in cells of four; bit c % 64 of word
//   c / 64 of the mask marks cell c as touched. Every cell with a non-zero
//   delta is marked or follows a marked cell directly (a line's last delta
//   can spill one column past its marked cells). The blitter zeroes every
//   delta it reads; the rasterizer clears the rest.
//
// Limits
//   Points are int32 in 1/256 pixel and must stay within +-2^22 pixels
//   (toFixed clamps them) so that every product fits 64 bits. The clip box
//   lies at row and column 0 or later.
//
// Thread safety
//   A rasterizer belongs to one canvas, used by one thread at a time. Its
//   buffers and edge blocks persist across paths: after the first paths of
//   a given size nothing allocates.
#include <cstdint>

#include "quadrel/core/vec.h"

namespace quadrel {

// The fill rule of a blitter. Only non-zero winding exists in this system.
enum WindingRule : int { kWindingNonZero = 0 };

struct Blitter {
  void* userData = nullptr;
  void (*blit)(void* userData, int32_t* acc, uint64_t* mask, int x0, int x1, int y) = nullptr;
};

// Blocks of kPerBlock objects, chained and reused: reset() starts handing
// out the first block again, and blocks are freed only on destruction.
template <class T, int kPerBlock>
class ArenaAllocator {
public:
  ArenaAllocator() = default;
  ~ArenaAllocator();
  ArenaAllocator(const ArenaAllocator&) = delete;
  ArenaAllocator& operator=(const ArenaAllocator&) = delete;

  T* take();
  void reset() noexcept {
    current_ = first_;
    used_ = first_ ? 0 : kNoBlock;
  }

private:
  struct Block {
    Block* next;
    T items[kPerBlock];
  };
  static constexpr uint32_t kNoBlock = ~0u;

  Block* first_ = nullptr;
  Block* current_ = nullptr;
  uint32_t used_ = kNoBlock; // above kPerBlock - 1: the current block is full
};

class Rasterizer {
public:
  // One edge, stored top to bottom whatever its drawing direction.
  struct Edge {
    int64_t x;     // x at y0, 24.8 shifted left by 32
    int64_t step;  // change of x per 1/256 pixel of y, same units
    int64_t slope; // (y1 - y0) * 2^30 / max(|x1 - x0|, 1), signed by direction
    int32_t y0;    // current top (24.8)
    int32_t y1;    // bottom (24.8); y0 < y1
    Edge* next;
  };

  Rasterizer() = default;
  Rasterizer(const Rasterizer&) = delete;
  Rasterizer& operator=(const Rasterizer&) = delete;

  // Begins a new path clipped to the box, in pixels (left and top clamped
  // to 0 or more; right and bottom exclusive). [owner]
  void initialise(int left, int top, int right, int bottom);

  // A line from the current point to (x, y), 24.8; (x, y) becomes the
  // current point, unclipped. [owner]
  void intLineTo(int32_t x, int32_t y);

  // A cubic Bezier from the float current point through two control
  // points to (x3, y3), in pixels, flattened into lines until each line's
  // control points lie within sqrt(1/2) pixel of it. [owner]
  void cubicTo(float x1, float y1, float x2, float y2, float x3, float y3);

  // Paints the path's rows through the blitter, then empties the path.
  // [owner]
  void rasterize(const Blitter& blitter);

  // Path state, set by the owner when it starts a subpath.
  int32_t subpathStartX = 0, subpathStartY = 0; // 24.8
  int32_t currentX = 0, currentY = 0;           // 24.8
  float currentFloatX = 0, currentFloatY = 0;   // pixels, where cubicTo starts

  // A coordinate in pixels as 24.8, truncated toward zero, held within
  // +-2^22 pixels (NaN counts as far left or up). [any]
  static int32_t toFixed(float pixels) {
    constexpr float kLimit = 1073741824.0f; // 2^22 pixels in 1/256
    float v = pixels * 256.0f;
    if (!(v > -kLimit))
      v = -kLimit;
    if (v > kLimit)
      v = kLimit;
    return int32_t(v);
  }

  // How many lines cubicTo has emitted since initialise, for tests. [owner]
  int flattenedLines() const { return flattenedLines_; }

private:
  void addSpan(Vec<int32_t>& clip, int32_t ya, int32_t yb, int direction);
  void addEdge(int32_t xa, int32_t ya, int32_t xb, int32_t yb, int direction);
  void flatten(float x0, float y0, float x1, float y1, float x2, float y2, float x3, float y3, int depth);
  void sweepEdge(Edge& e, int y);
  void markCell(int column) { mask_[size_t(column >> 8)] |= uint64_t(1) << ((column >> 2) & 63); }

  ArenaAllocator<Edge, 100> edges_;
  Vec<Edge*> buckets_;     // one list per pixel row
  Vec<int32_t> acc_;       // one delta per column
  Vec<uint64_t> mask_;     // one bit per cell of four columns
  Vec<int32_t> leftClip_;  // one delta per row
  Vec<int32_t> rightClip_; // one delta per row
  int32_t left_ = 0, top_ = 0, right_ = 0, bottom_ = 0; // 24.8
  int32_t minY_ = 0, maxY_ = 0;                         // touched rows, 24.8
  int flattenedLines_ = 0;
};

} // namespace quadrel
