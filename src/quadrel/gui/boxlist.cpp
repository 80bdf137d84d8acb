/*
 * Keeps the shared dirty list free of overlaps by cutting older entries around each new rectangle,
 * and gives two lock-free list tools: one rewrites any box list as non-overlapping pieces, the
 * other cuts areas into bounded tiles. Both overlap removers rely on appendPartsOutside, which
 * splits a box around a rectangle inside it into up to four non-overlapping pieces that cover the
 * rest.
 */
#include "quadrel/gui/boxlist.h"

namespace quadrel {

namespace {

// The parts of `e` outside `inner` (which lies inside `e`): the top band,
// the left and right pieces beside `inner`, the bottom band; empty parts are
// left out.
void appendPartsOutside(const box2i& e, const box2i& inner, Vec<box2i>& out) {
  // With inner = (5,5,10,10) inside e = (0,0,10,10), only the top (0,0,10,5) and the left piece
  // (0,5,5,10) are non-empty; the right and bottom pieces have zero width or height.
  const box2i parts[4] = {
      box2i(e.min.x, e.min.y, e.max.x, inner.min.y),
      box2i(e.min.x, inner.min.y, inner.min.x, inner.max.y),
      box2i(inner.max.x, inner.min.y, e.max.x, inner.max.y),
      box2i(e.min.x, inner.max.y, e.max.x, e.max.y),
  };
  for (const box2i& p : parts)
    if (!p.empty())
      out.append(p);
}

} // namespace

DirtyRectList::DirtyRectList() { mutex_.lazyThreadSafeInitialization(); }

void DirtyRectList::addRect(box2i rect) {
  if (rect.empty())
    return;
  ScopedLock lock(mutex_);
  size_t i = 0;
  while (i < rects_.length()) {
    const box2i e = rects_[i];
    if (e.contains(rect))
      return;
    if (rect.contains(e)) {
      // removeSwap moves the last entry into slot i, so i is not advanced and that entry is
      // examined next.
      rects_.removeSwap(i);
      continue;
    }
    const box2i overlap = e.intersection(rect);
    if (overlap.empty()) {
      ++i;
      continue;
    }
    // The pieces go to the end and never touch `rect`: they are looked at
    // again only to be kept.
    rects_.removeSwap(i);
    appendPartsOutside(e, overlap, rects_);
  }
  rects_.append(rect);
}

void DirtyRectList::pullAllRectangles(Vec<box2i>& output) {
  ScopedLock lock(mutex_);
  output.appendN(rects_.data(), rects_.length());
  rects_.clear();
}

void removeOverlappingAreas(Vec<box2i>& boxes, Vec<box2i>& filtered) {
  for (size_t i = 0; i < boxes.length(); ++i) {
    const box2i a = boxes[i];
    // Empty boxes are dropped without a search, so they never reach `filtered` and never split
    // another box.
    if (a.empty() || a.area() <= 0)
      continue;
    bool overlapsLater = false;
    box2i b, overlap;
    for (size_t j = i + 1; j < boxes.length();) {
      b = boxes[j];
      overlap = a.intersection(b);
      if (overlap.empty()) {
        ++j;
        continue;
      }
      // A later box inside `a` is removed because `a` covers it; j stays, since removeSwap refills
      // slot j.
      if (a.contains(b)) {
        boxes.removeSwap(j);
        continue;
      }
      overlapsLater = true;
      break;
    }
    if (!overlapsLater) {
      filtered.append(a);
      continue;
    }
    // `a` lies inside a later box that will itself be kept or split, so `a` adds nothing.
    if (b.contains(a))
      continue;
    // Only the parts of `a` outside this first overlap go back on the work list; each is checked
    // against the later boxes when its turn comes.
    appendPartsOutside(a, overlap, boxes);
  }
}

void tileAreas(const box2i* areas, size_t count, int maxWidth, int maxHeight, Vec<box2i>& tiles) {
  if (maxWidth <= 0 || maxHeight <= 0)
    return;
  for (size_t k = 0; k < count; ++k) {
    const box2i& a = areas[k];
    const int w = a.width(), h = a.height();
    if (w <= 0 || h <= 0)
      continue;
    // Ceiling divisions: w = 300, h = 100 with 128 x 64 tiles give 3 columns and 2 rows, the last
    // column 44 wide and the last row 36 high.
    const int rows = (h + maxHeight - 1) / maxHeight;
    const int columns = (w + maxWidth - 1) / maxWidth;
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < columns; ++c) {
        const int x0 = c * maxWidth, y0 = r * maxHeight;
        const int x1 = w < x0 + maxWidth ? w : x0 + maxWidth;
        const int y1 = h < y0 + maxHeight ? h : y0 + maxHeight;
        tiles.append(box2i(a.min.x + x0, a.min.y + y0, a.min.x + x1, a.min.y + y1));
      }
  }
}

} // namespace quadrel
