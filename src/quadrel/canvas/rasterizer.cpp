#include "quadrel/canvas/rasterizer.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace quadrel {

template <class T, int kPerBlock>
ArenaAllocator<T, kPerBlock>::~ArenaAllocator() {
  for (Block* b = first_; b;) {
    Block* next = b->next;
    std::free(b);
    b = next;
  }
}

template <class T, int kPerBlock>
T* ArenaAllocator<T, kPerBlock>::take() {
  if (used_ >= uint32_t(kPerBlock)) {
    Block* next = current_ ? current_->next : first_;
    if (!next) {
      next = static_cast<Block*>(std::malloc(sizeof(Block)));
      if (!next)
        onOutOfMemory();
      next->next = nullptr;
      if (current_)
        current_->next = next;
      else
        first_ = next;
    }
    current_ = next;
    used_ = 0;
  }
  return &current_->items[used_++];
}

template class ArenaAllocator<Rasterizer::Edge, 100>;

namespace {

// Grows a buffer to at least n entries (a power of two, kept between
// paths) and zeroes its first n.
template <class T>
void prepare(Vec<T>& v, size_t n) {
  if (v.length() < n) {
    size_t size = 64;
    while (size < n)
      size *= 2;
    v.reserve(size);
    v.resize(size);
  }
  std::memset(static_cast<void*>(v.data()), 0, n * sizeof(T));
}

} // namespace

void Rasterizer::initialise(int left, int top, int right, int bottom) {
  left = left < 0 ? 0 : left;
  top = top < 0 ? 0 : top;
  right = right < left ? left : right;
  bottom = bottom < top ? top : bottom;
  left_ = left * 256;
  top_ = top * 256;
  right_ = right * 256;
  bottom_ = bottom * 256;
  edges_.reset();
  prepare(buckets_, size_t(bottom > 0 ? bottom : 0) + 1);
  prepare(acc_, size_t(((right + 5) | 63) + 1));
  prepare(mask_, size_t(right >> 8) + 2);
  prepare(leftClip_, size_t(((bottom + 2) | 63) + 1));
  prepare(rightClip_, size_t(((bottom + 2) | 63) + 1));
  subpathStartX = subpathStartY = currentX = currentY = 0;
  currentFloatX = currentFloatY = 0;
  minY_ = bottom_;
  maxY_ = top_;
  flattenedLines_ = 0;
}

// A vertical extent from ya to yb (ya < yb) with direction d: four deltas
// whose running sum over rows gives each row d * 128 * (the extent's
// height inside the row, in 1/256 pixel).
void Rasterizer::addSpan(Vec<int32_t>& clip, int32_t ya, int32_t yb, int direction) {
  if (ya >= yb)
    return;
  const int32_t fa = (ya & 0xff) * 128, fb = (yb & 0xff) * 128;
  clip[size_t(ya >> 8)] += direction * (0x8000 - fa);
  clip[size_t(ya >> 8) + 1] += direction * fa;
  clip[size_t(yb >> 8)] -= direction * (0x8000 - fb);
  clip[size_t(yb >> 8) + 1] -= direction * fb;
}

void Rasterizer::addEdge(int32_t xa, int32_t ya, int32_t xb, int32_t yb, int direction) {
  // An edge without height covers nothing; it would also divide by zero.
  if (ya >= yb)
    return;
  Edge* e = edges_.take();
  const int64_t dx = int64_t(xb) - xa, dy = int64_t(yb) - ya;
  e->x = int64_t(xa) * (int64_t(1) << 32);
  e->step = int64_t(double(dx) * 4294967296.0 / double(dy));
  e->slope = int64_t(double(dy) * 1073741824.0 / double(dx < 0 ? -dx : (dx > 0 ? dx : 1))) * direction;
  e->y0 = ya;
  e->y1 = yb;
  Edge*& bucket = buckets_[size_t(ya >> 8)];
  e->next = bucket;
  bucket = e;
}

void Rasterizer::intLineTo(int32_t x, int32_t y) {
  const int32_t fromX = currentX, fromY = currentY;
  currentX = x;
  currentY = y;
  if (y == fromY)
    return; // horizontal: no area
  const int direction = y > fromY ? 1 : -1;
  // Top end (xa, ya) and bottom end (xb, yb).
  int64_t xa = direction > 0 ? fromX : x, ya = direction > 0 ? fromY : y;
  int64_t xb = direction > 0 ? x : fromX, yb = direction > 0 ? y : fromY;
  if (!(ya < bottom_ && top_ < yb))
    return;
  if (ya < top_) {
    xa += (top_ - ya) * (xb - xa) / (yb - ya);
    ya = top_;
  }
  if (yb > bottom_) {
    xb = xa + (bottom_ - ya) * (xb - xa) / (yb - ya);
    yb = bottom_;
  }
  if (ya < minY_)
    minY_ = int32_t(ya);
  if (yb > maxY_)
    maxY_ = int32_t(yb);

  // The height where the line meets x = edge, from the top end; only asked
  // when the ends lie on both sides of that edge, so xb != xa.
  auto crossing = [&](int64_t edge) { return int32_t(ya + (yb - ya) * (edge - xa) / (xb - xa)); };
  const int32_t a = int32_t(xa), b = int32_t(xb), top = int32_t(ya), bottom = int32_t(yb);
  // The top end beyond one side: a span down to where the line enters.
  auto topOutside = [&](Vec<int32_t>& clip, int32_t side) {
    const int32_t c = crossing(side);
    addSpan(clip, top, c, direction);
    addEdge(side, c, b, bottom, direction);
  };
  // The bottom end beyond one side: a span from where the line leaves.
  auto bottomOutside = [&](Vec<int32_t>& clip, int32_t side) {
    const int32_t c = crossing(side);
    addEdge(a, top, side, c, direction);
    addSpan(clip, c, bottom, direction);
  };
  // The ends beyond opposite sides: a span, the part across, a span.
  auto across = [&](Vec<int32_t>& topClip, int32_t topSide, Vec<int32_t>& bottomClip, int32_t bottomSide) {
    const int32_t enter = crossing(topSide), leave = crossing(bottomSide);
    addSpan(topClip, top, enter, direction);
    addEdge(topSide, enter, bottomSide, leave, direction);
    addSpan(bottomClip, leave, bottom, direction);
  };
  const int sides = (xa < left_ ? 1 : 0) | (xa > right_ ? 2 : 0) | (xb < left_ ? 4 : 0) | (xb > right_ ? 8 : 0);
  switch (sides) {
  case 0:
    addEdge(a, top, b, bottom, direction);
    break;
  case 5:
    addSpan(leftClip_, top, bottom, direction);
    break;
  case 10:
    addSpan(rightClip_, top, bottom, direction);
    break;
  case 1:
    topOutside(leftClip_, left_);
    break;
  case 2:
    topOutside(rightClip_, right_);
    break;
  case 4:
    bottomOutside(leftClip_, left_);
    break;
  case 8:
    bottomOutside(rightClip_, right_);
    break;
  case 6:
    across(rightClip_, right_, leftClip_, left_);
    break;
  case 9:
    across(leftClip_, left_, rightClip_, right_);
    break;
  default: // an end cannot be both left and right of the box
    break;
  }
}

void Rasterizer::flatten(float x0, float y0, float x1, float y1, float x2, float y2, float x3, float y3, int depth) {
  const float dx = x3 - x0, dy = y3 - y0;
  bool flat;
  const double chord2 = double(dx) * dx + double(dy) * dy;
  if (chord2 == 0) {
    // Ends that meet: flat only when the control points sit on them too.
    const double c1 = double(x1 - x0) * (x1 - x0) + double(y1 - y0) * (y1 - y0);
    const double c2 = double(x2 - x0) * (x2 - x0) + double(y2 - y0) * (y2 - y0);
    flat = c1 + c2 < 0.5;
  } else {
    const float d1 = dy * (x1 - x3) - dx * (y1 - y3);
    const float d2 = dy * (x2 - x3) - dx * (y2 - y3);
    const double s = std::fabs(double(d1)) + std::fabs(double(d2));
    flat = s * s < 0.5 * chord2;
  }
  // A curve of 2^22 pixels is flat after about a dozen halvings; the limit
  // only stops curves with non-finite points from splitting forever.
  if (flat || depth >= 24) {
    ++flattenedLines_;
    intLineTo(toFixed(x3), toFixed(y3));
    return;
  }
  const float x01 = (x0 + x1) * 0.5f, y01 = (y0 + y1) * 0.5f;
  const float x12 = (x1 + x2) * 0.5f, y12 = (y1 + y2) * 0.5f;
  const float x23 = (x2 + x3) * 0.5f, y23 = (y2 + y3) * 0.5f;
  const float x012 = (x01 + x12) * 0.5f, y012 = (y01 + y12) * 0.5f;
  const float x123 = (x12 + x23) * 0.5f, y123 = (y12 + y23) * 0.5f;
  const float x0123 = (x012 + x123) * 0.5f, y0123 = (y012 + y123) * 0.5f;
  flatten(x0, y0, x01, y01, x012, y012, x0123, y0123, depth + 1);
  flatten(x0123, y0123, x123, y123, x23, y23, x3, y3, depth + 1);
}

void Rasterizer::cubicTo(float x1, float y1, float x2, float y2, float x3, float y3) {
  flatten(currentFloatX, currentFloatY, x1, y1, x2, y2, x3, y3, 0);
  currentFloatX = x3;
  currentFloatY = y3;
}

// Adds the part of an edge inside row y to the accumulation row: deltas
// whose running sum gives every pixel the signed area of the row strip to
// the right of the segment, 0x8000 per pixel.
void Rasterizer::sweepEdge(Edge& e, int y) {
  const int32_t end = e.y1 < 256 * (y + 1) ? e.y1 : 256 * (y + 1);
  const int32_t dy = end - e.y0;
  const int32_t sdy = e.slope >= 0 ? dy : -dy;
  const int64_t xs = e.x, xe = e.x + int64_t(dy) * e.step;
  const int cs = int(xs >> 40), ce = int(xe >> 40);
  const int32_t fs = int32_t((xs >> 32) & 0xff), fe = int32_t((xe >> 32) & 0xff);
  int32_t* acc = acc_.data();
  if (cs == ce) {
    markCell(cs);
    const int32_t a = ((512 - fs - fe) * sdy) >> 2;
    acc[cs] += a;
    acc[cs + 1] += sdy * 128 - a;
  } else {
    const int cL = cs < ce ? cs : ce, cR = cs < ce ? ce : cs;
    const int64_t fL = cs < ce ? fs : fe, fR = cs < ce ? fe : fs;
    for (int c = cL & ~3; c <= cR; c += 4)
      markCell(c);
    const int64_t E = 256 - fL;
    const int32_t h = int32_t((E * E * e.slope) >> 32);
    acc[cL] += h;
    int32_t prev = h;
    for (int k = cL + 1; k < cR; ++k) {
      const int32_t cum = int32_t((e.slope * (E + 128 + 256 * int64_t(k - cL - 1))) >> 23);
      acc[k] += cum - prev;
      prev = cum;
    }
    const int32_t t = int32_t((fR * fR * e.slope) >> 32);
    acc[cR] += sdy * 128 - prev - t;
    acc[cR + 1] += t;
  }
  e.x = xe;
  e.y0 = end;
}

void Rasterizer::rasterize(const Blitter& blitter) {
  const int yStart = minY_ >> 8, yEnd = (maxY_ + 255) >> 8;
  const int x0 = (left_ >> 8) & ~3, x1 = ((right_ >> 8) + 3) & ~3;
  const int cl = left_ >> 8, cr = right_ >> 8;
  const size_t maskWords = size_t(x1 >> 8) + 1;
  int32_t leftSum = 0, rightSum = 0;
  Edge* active = nullptr;
  Edge** activeEnd = &active;
  for (int y = yStart; y < yEnd; ++y) {
    std::memset(mask_.data(), 0, maskWords * sizeof(uint64_t));
    leftSum += leftClip_[size_t(y)];
    leftClip_[size_t(y)] = 0;
    rightSum += rightClip_[size_t(y)];
    rightClip_[size_t(y)] = 0;
    if (leftSum != 0) {
      markCell(cl);
      acc_[size_t(cl)] += leftSum;
    }
    if (rightSum != 0) {
      markCell(cr);
      acc_[size_t(cr)] += rightSum;
    }
    // The row's new edges join the end of the active list.
    *activeEnd = buckets_[size_t(y)];
    buckets_[size_t(y)] = nullptr;
    while (*activeEnd)
      activeEnd = &(*activeEnd)->next;

    for (Edge** link = &active; *link;) {
      Edge& e = **link;
      const bool finishes = e.y1 <= 256 * (y + 1);
      sweepEdge(e, y);
      if (finishes) {
        *link = e.next;
        if (!*link)
          activeEnd = link;
      } else {
        link = &e.next;
      }
    }
    blitter.blit(blitter.userData, acc_.data(), mask_.data(), x0, x1, y);
    // Columns at and past x1 are the blitter's to skip: the right clip's
    // column and a spill one past it.
    acc_[size_t(x1)] = 0;
    acc_[size_t(x1) + 1] = 0;
  }
  if (yEnd > yStart) { // rows ran, so initialise sized the buffers past yEnd
    leftClip_[size_t(yEnd)] = 0;
    rightClip_[size_t(yEnd)] = 0;
    buckets_[size_t(yEnd)] = nullptr;
  }
  edges_.reset();
  minY_ = bottom_;
  maxY_ = top_;
}

} // namespace quadrel
