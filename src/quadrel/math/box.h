#pragma once
// Box: an axis-aligned half-open rectangle, the minimum corner inclusive and
// the maximum corner exclusive. Width and height are max - min; a box with
// zero width or height is empty. Operations keep max >= min on each axis.
#include "quadrel/math/vector.h"

namespace quadrel {

template <class T, int N>
struct Box;

template <class T>
struct Box<T, 2> {
  using Point = Vector<T, 2>;

  Point min, max;

  constexpr Box() = default;
  constexpr Box(T xmin, T ymin, T xmax, T ymax) : min(xmin, ymin), max(xmax, ymax) {}
  constexpr Box(Point min_, Point max_) : min(min_), max(max_) {}

  // The box of `width` by `height` whose minimum corner is (x, y).
  static constexpr Box rectangle(T x, T y, T width, T height) {
    return Box(x, y, x + width, y + height);
  }

  constexpr T width() const { return max.x - min.x; }
  constexpr T height() const { return max.y - min.y; }
  constexpr Point size() const { return {width(), height()}; }
  constexpr T area() const { return width() * height(); }
  constexpr bool empty() const { return !(max.x > min.x) || !(max.y > min.y); }

  constexpr bool contains(Point p) const {
    return p.x >= min.x && p.x < max.x && p.y >= min.y && p.y < max.y;
  }
  // Coordinate containment: b's corners lie within this box's corners.
  constexpr bool contains(const Box& b) const {
    return b.min.x >= min.x && b.max.x <= max.x && b.min.y >= min.y && b.max.y <= max.y;
  }

  constexpr Box translate(Point offset) const { return Box(min + offset, max + offset); }

  // The overlap of two boxes. An empty operand is returned as it is (this
  // one first); boxes that do not overlap give an empty box whose maximum
  // corner is raised to its minimum corner.
  constexpr Box intersection(const Box& o) const {
    if (empty())
      return *this;
    if (o.empty())
      return o;
    Box r(min.x > o.min.x ? min.x : o.min.x, min.y > o.min.y ? min.y : o.min.y,
          max.x < o.max.x ? max.x : o.max.x, max.y < o.max.y ? max.y : o.max.y);
    if (r.max.x < r.min.x)
      r.max.x = r.min.x;
    if (r.max.y < r.min.y)
      r.max.y = r.min.y;
    return r;
  }
  constexpr bool intersects(const Box& o) const { return !intersection(o).empty(); }

  // The smallest box holding both; an empty operand adds nothing.
  constexpr Box expand(const Box& o) const {
    if (o.empty())
      return *this;
    if (empty())
      return o;
    return Box(min.x < o.min.x ? min.x : o.min.x, min.y < o.min.y ? min.y : o.min.y,
               max.x > o.max.x ? max.x : o.max.x, max.y > o.max.y ? max.y : o.max.y);
  }

  // Grown by `margin` on all four sides (shrunk for a negative margin, never
  // below empty).
  constexpr Box grow(T margin) const {
    Box r(min.x - margin, min.y - margin, max.x + margin, max.y + margin);
    if (r.max.x < r.min.x)
      r.max.x = r.min.x;
    if (r.max.y < r.min.y)
      r.max.y = r.min.y;
    return r;
  }

  constexpr bool operator==(const Box&) const = default;
};

using box2i = Box<int, 2>;
using box2f = Box<float, 2>;

} // namespace quadrel
