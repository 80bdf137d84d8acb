#pragma once
// Gradient data for the vector canvas: a list of colour stops and the
// 256-colour lookup table that runs through them from position 0 to 1.
//
// Summary
//   Stops are added in any order (positions clamped to [0, 1]); getLookup
//   rebuilds the table in place when the stops changed since the last
//   build. Stop i sits at index p = trunc(256 pos), from 0 to 256; below the
//   first stop's index the table holds its colour, from the last stop's
//   index on the last colour, and between two stops at indices p < q entry
//   p + k is the blend with weight floor(256 k / (q - p)) of the two, each
//   byte floor((x (256 - t) + y t) / 256): straight colour, alpha blended
//   like the other channels, no gamma. Stops sharing an index make a sharp
//   step. A table entry is a colour as the four RGBA bytes in memory order
//   (r in the lowest byte of the 32-bit value).
//
//   The canvas fills with solid colour only; these types hold gradient data
//   and build its table, for fills that will read it.
//
// Thread safety
//   None: a gradient is used by one thread at a time. Rebuilding the table
//   allocates nothing; only growing the stop list does.
#include <cstddef>
#include <cstdint>

#include "quadrel/core/vec.h"
#include "quadrel/graphics/color.h"

namespace quadrel {

class Gradient {
public:
  struct ColorStop {
    uint32_t color; // RGBA bytes, r lowest
    float pos;      // within [0, 1] once stored (NaN stays NaN, and builds as 0)
  };

  // A view of the table: valid while the gradient lives, rebuilt in place.
  struct Lookup {
    size_t length;
    const uint32_t* colors;
  };

  Gradient() = default;
  virtual ~Gradient() = default;
  Gradient(const Gradient&) = delete;
  Gradient& operator=(const Gradient&) = delete;

  virtual uint64_t length() const { return stops_.length(); }
  virtual bool hasChanged() const { return changed_; }
  // Empties the stop list, keeping its storage.
  virtual void reset();
  // Clamps the position to [0, 1] and appends the stop; returns this
  // gradient for chaining.
  virtual Gradient& addStop(float position, uint32_t color);
  // The table, rebuilt first when the stops changed.
  virtual Lookup getLookup();
  virtual int lutLength() const { return kLutLength; }

  // Sorts the stops by position and rebuilds the table.
  void initLookup();

  const ColorStop* stops() const { return stops_.data(); }

  static constexpr int kLutLength = 256;

private:
  Vec<ColorStop> stops_;
  uint32_t lut_[kLutLength] = {};
  bool changed_ = true;
};

// The canvas-level handle of a gradient: owns one and adds stops to it in
// the canvas's colour type.
class CanvasGradient {
public:
  CanvasGradient();
  virtual ~CanvasGradient();
  CanvasGradient(const CanvasGradient&) = delete;
  CanvasGradient& operator=(const CanvasGradient&) = delete;

  virtual void addColorStop(float offset, RGBA color);

  Gradient& gradient() { return *gradient_; }

private:
  // The gradient's kind and its five geometry numbers (points and radius);
  // no fill reads them yet.
  int32_t kind_ = 0;
  float geometry_[5];
  Gradient* gradient_;
};

} // namespace quadrel
