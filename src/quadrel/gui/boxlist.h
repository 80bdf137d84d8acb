#pragma once
// Rectangle lists of the frame pipeline.
//
// DirtyRectList is where elements mark what must be redrawn. Any thread may
// add to it (widgets mark themselves dirty from parameter listeners, the
// audio thread included); the window's threads pull it empty once per frame.
// The list is kept free of overlaps at every insertion: a new rectangle stays
// whole and older entries are trimmed around it, so a widget that marks the
// same area many times between two frames adds nothing after the first.
//
// removeOverlappingAreas and tileAreas work on the caller's own lists and
// take no lock.
#include "quadrel/core/mutex.h"
#include "quadrel/core/vec.h"
#include "quadrel/math/box.h"

namespace quadrel {

class DirtyRectList {
public:
  DirtyRectList(); // creates the mutex, so that adding never allocates one
  DirtyRectList(const DirtyRectList&) = delete;
  DirtyRectList& operator=(const DirtyRectList&) = delete;

  // Marks `rect` dirty; an empty rectangle is ignored without locking. [any]
  void addRect(box2i rect);

  // Appends every rectangle to `output` in list order and empties the list.
  // [event] [timer]
  void pullAllRectangles(Vec<box2i>& output);

private:
  Vec<box2i> rects_;     // no two overlap, none is empty
  UncheckedMutex mutex_; // guards rects_ [any]
};

// Appends to `filtered` non-overlapping boxes covering exactly the union of
// the non-empty boxes of `boxes`. `boxes` is a work list: pieces are appended
// to it. `filtered` is not cleared first. [any]
void removeOverlappingAreas(Vec<box2i>& boxes, Vec<box2i>& filtered);

// Appends every area cut into tiles of at most maxWidth by maxHeight, row by
// row; areas with no positive width or height give nothing. `tiles` is not
// cleared first. [any]
void tileAreas(const box2i* areas, size_t count, int maxWidth, int maxHeight, Vec<box2i>& tiles);

inline void tileAreas(const Vec<box2i>& areas, int maxWidth, int maxHeight, Vec<box2i>& tiles) {
  tileAreas(areas.data(), areas.length(), maxWidth, maxHeight, tiles);
}

} // namespace quadrel
