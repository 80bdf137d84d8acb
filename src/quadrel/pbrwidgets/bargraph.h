#pragma once
// UIBargraph: columns of LEDs (a level meter), drawn into the PBR maps.
//
// Summary
//   `numBars` columns, each of ledColors.length() LEDs (top first). Each
//   column shows one value mapped from [minValue, maxValue] to [0, 1]: an
//   LED lights (emission up to 160, its colour brightened with it) as the
//   value passes its threshold, 1 - j / (L - 1) for LED j of L from the
//   top, with a smooth edge one LED high below the value. The top LED's
//   threshold is 1, which no value exceeds: a full column shows L - 1 lit
//   LEDs. A single LED takes the bottom threshold,
//   0.
//
//   Geometry: a margin of 6 % of the width around the grid; column i spans
//   70 % of its pitch from 15 % into it; LED j 80 % of its pitch from 10 %
//   into it.
//
// Thread safety
//   setValues and getValue are [any] (a meter feeds it from wherever the
//   levels are computed): the values have their own mutex, and a change
//   reaches the screen on the next animation tick [timer]. Drawing
//   [event] [worker].
#include "quadrel/core/mutex.h"
#include "quadrel/core/vec.h"
#include "quadrel/gui/element.h"

#include <atomic>
#include <span>

namespace quadrel {

class UIBargraph : public UIElement {
public:
  // `numBars` columns (at least 1) of one LED per entry of `ledColors`
  // (top first, at least 1; their alpha is not used). Values are given in
  // [minValue, maxValue] and start at the bottom of the range. [ui]
  UIBargraph(UIContext* context, int numBars, std::span<const RGBA> ledColors, float minValue,
             float maxValue);

  // Stores the first numBars values, each mapped to [0, 1] (a NaN gives 0;
  // an empty range maps values up to it to 0 and above it to 1); more are
  // ignored, fewer leave the other columns as they were. [any]
  virtual void setValues(std::span<const float> newValues);
  // Column i's value in [0, 1]; 0 outside the columns. [any]
  virtual float getValue(int index);

  void onAnimate(double dt, double time) override;
  void onDrawPBR(ImageRef<RGBA> diffuseMap, ImageRef<L16> depthMap, ImageRef<RGBA> materialMap,
                 std::span<const box2i> dirtyRects) override;

  Vec<RGBA> ledColors;
  UncheckedMutex valueMutex; // guards `values`
  int numBars;
  Vec<float> values; // numBars values in [0, 1]
  float minValue, maxValue;
  std::atomic<bool> changed{true}; // new values wait to be drawn
};

// How far LED j of `numLEDs` (0 at the top) is from lit, 0 (lit) to 1
// (off), for a column at `value`. [any]
float bargraphLEDOffAmount(float value, int j, int numLEDs);

} // namespace quadrel
