#pragma once
// The widgets' animations: a value that approaches its target
// exponentially on every timer tick and settles without further redraws.
#include <cmath>
#include "quadrel/math/portable.h"

namespace quadrel {

// x moves to x * e + target * (1 - e) with e = exp(-dt * rate), rounded to
// float. Returns true (and stores it) only when it moved by more than
// 0.001: the caller then marks itself dirty. [timer]
inline bool approachTarget(float& x, double target, double dt, double rate) {
  const double e = portable::exp(-dt * rate);
  const float next = float(double(x) * e + target * (1.0 - e));
  if (!(std::fabs(next - x) > 0.001f))
    return false;
  x = next;
  return true;
}

} // namespace quadrel
