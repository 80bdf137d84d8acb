#pragma once
// The relative drag of the toolkit's sliders and knobs.
//
// A drag moves the normalized value by the pointer's displacement (a
// fraction of the widget's length) times the sensitivity, ten times finer
// with Ctrl or Shift; Alt asks for the default instead. Once the value has
// reached 0 (or 1) at some pointer coordinate, travel past that coordinate
// is ignored until the pointer comes back to it (the crosspoints), so that
// overshooting an end does not shift the value under the hand on the way
// back.
//
// The coordinate grows in the direction that lowers the value (y for a
// vertical control, -x for a horizontal one).
//
// Thread safety: the event thread's [event].
#include "quadrel/window/window.h"

#include <limits>

namespace quadrel {

struct RelativeDrag {
  float crossAtMin = std::numeric_limits<float>::infinity();  // coordinate where 0 was reached
  float crossAtMax = -std::numeric_limits<float>::infinity(); // coordinate where 1 was reached

  void clear() {
    crossAtMin = std::numeric_limits<float>::infinity();
    crossAtMax = -std::numeric_limits<float>::infinity();
  }

  // One drag step from the value `cur`. False when the step is ignored (the
  // pointer is beyond a crosspoint); otherwise `next` holds the new value,
  // in [0, 1], which the caller sends only when it differs from `cur`.
  // `displacement` is the pointer's move as a fraction of the widget's
  // length, positive toward lower values. A NaN (a widget of zero length)
  // gives 0.
  bool step(double cur, float displacement, float coordinate, MouseState m,
            double defaultNormalized, float sensivity, double& next) {
    if (coordinate > crossAtMin || coordinate < crossAtMax)
      return false;
    const float f = (m.ctrlPressed || m.shiftPressed) ? 0.1f : 1.0f;
    double v = m.altPressed ? defaultNormalized : cur - double(displacement * f * sensivity);
    if (cur > 0 && v <= 0)
      crossAtMin = coordinate;
    if (cur < 1 && v >= 1)
      crossAtMax = coordinate;
    v = v > 0 ? (v < 1 ? v : 1) : 0;
    if (v > 0)
      crossAtMin = std::numeric_limits<float>::infinity();
    if (v < 1)
      crossAtMax = -std::numeric_limits<float>::infinity();
    next = v;
    return true;
  }
};

} // namespace quadrel
