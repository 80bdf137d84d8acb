#include "quadrel/canvas/gradient.h"

#include "quadrel/core/alloc.h"

#include <cmath>
#include <limits>

namespace quadrel {

namespace {

// A NaN position builds as 0: it must sort and index like a real one.
float sortKey(float pos) { return pos == pos ? pos : 0.0f; }

// floor((x (256 - t) + y t) / 256) per byte, two channels per 32-bit product:
// r and b masked out, then g and a shifted down; no sum exceeds 255 x 256,
// so nothing carries into the next channel.
uint32_t blend(uint32_t x, uint32_t y, uint32_t t) {
  const uint32_t s = 256 - t;
  const uint32_t rb = ((x & 0x00ff00ffu) * s + (y & 0x00ff00ffu) * t) >> 8 & 0x00ff00ffu;
  const uint32_t ga = (((x >> 8) & 0x00ff00ffu) * s + ((y >> 8) & 0x00ff00ffu) * t) & 0xff00ff00u;
  return rb | ga;
}

void fillRun(uint32_t* lut, int from, int to, uint32_t color) {
  for (int i = from; i < to; ++i)
    lut[i] = color;
}

} // namespace

void Gradient::reset() {
  stops_.clear();
  changed_ = true;
}

Gradient& Gradient::addStop(float position, uint32_t color) {
  if (position < 0)
    position = 0;
  else if (position > 1)
    position = 1;
  stops_.append(ColorStop{color, position});
  changed_ = true;
  return *this;
}

Gradient::Lookup Gradient::getLookup() {
  if (changed_)
    initLookup();
  return Lookup{size_t(kLutLength), lut_};
}

void Gradient::initLookup() {
  // Insertion sort: few stops, in place, no allocation.
  ColorStop* s = stops_.data();
  const int n = int(stops_.length());
  for (int i = 1; i < n; ++i) {
    const ColorStop stop = s[i];
    int j = i;
    for (; j > 0 && sortKey(s[j - 1].pos) > sortKey(stop.pos); --j)
      s[j] = s[j - 1];
    s[j] = stop;
  }
  changed_ = false;
  if (n == 0) {
    fillRun(lut_, 0, kLutLength, 0);
    return;
  }
  if (n == 1) {
    fillRun(lut_, 0, kLutLength, s[0].color);
    return;
  }
  auto index = [&](int i) {
    const int p = int(256.0f * sortKey(s[i].pos));
    return p < 0 ? 0 : (p > kLutLength ? kLutLength : p);
  };
  fillRun(lut_, 0, index(0), s[0].color);
  for (int i = 1; i < n; ++i) {
    const int from = index(i - 1), to = index(i);
    if (to <= from)
      continue;
    const int span = to - from;
    for (int k = 0; k < span; ++k)
      lut_[from + k] = blend(s[i - 1].color, s[i].color, uint32_t(256 * k / span));
  }
  fillRun(lut_, index(n - 1), kLutLength, s[n - 1].color);
}

CanvasGradient::CanvasGradient() : gradient_(mallocNew<Gradient>()) {
  for (float& g : geometry_)
    g = std::numeric_limits<float>::quiet_NaN();
}

CanvasGradient::~CanvasGradient() { destroyFree(gradient_); }

void CanvasGradient::addColorStop(float offset, RGBA color) {
  gradient_->addStop(offset, uint32_t(color.r) | uint32_t(color.g) << 8 | uint32_t(color.b) << 16 |
                                 uint32_t(color.a) << 24);
}

} // namespace quadrel
