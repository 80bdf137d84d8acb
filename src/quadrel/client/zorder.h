#pragma once
// The two orders the GUI toolkit sorts element lists by, for timSort over
// arrays of element pointers. E is any type with a 32-bit signed `zOrder`
// field; higher zOrder is on top. Equal zOrders compare equal, so the stable
// sort keeps their list order.
//
//   timSort(drawList, scratch, DrawOrder{});  // bottom first
//   timSort(hitList, scratch, HitTestOrder{}); // top first
//
// Both compare instead of subtracting, so zOrders of opposite extremes never
// overflow.
namespace quadrel {

// Smaller zOrder first: the order of drawing. [any]
struct DrawOrder {
  template <class E>
  int operator()(const E* a, const E* b) const noexcept {
    return (a->zOrder > b->zOrder) - (a->zOrder < b->zOrder);
  }
};

// Larger zOrder first: the order of mouse hit-testing. [any]
struct HitTestOrder {
  template <class E>
  int operator()(const E* a, const E* b) const noexcept {
    return a->zOrder < b->zOrder ? 1 : (a->zOrder > b->zOrder ? -1 : 0);
  }
};

} // namespace quadrel
