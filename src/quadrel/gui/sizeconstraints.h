#pragma once
// SizeConstraints: which editor sizes are valid, and the two queries hosts
// and the window resizing use: the nearest valid size, and the largest valid
// size that fits inside a given one.
//
// A plain value record, copied into the editor root. All arithmetic is in
// single precision; a value made integral gets 0.5 added and is truncated
// toward zero. Counts are read only up to the 12 slots that exist, so a
// record filled from outside cannot make a query read past its arrays.
#include <cstdint>

namespace quadrel {

struct SizeConstraints {
  enum class Type : int32_t {
    continuousRatio = 0,   // any scale in [minScale, maxScale], both axes alike
    discreteRatio = 1,     // one of scaleX, both axes alike
    rectangularBounds = 2, // any size within the bounds
    discreteRatioXY = 3,   // one of scaleX horizontally, one of scaleY vertically
  };
  static constexpr int maxScales = 12;

  Type type = Type::continuousRatio;
  int32_t defaultWidth = 0, defaultHeight = 0;
  int32_t numScaleX = 0;
  float scaleX[maxScales];
  int32_t numScaleY = 0;
  float scaleY[maxScales];
  float minScale, maxScale;
  int32_t minWidth = 0, minHeight = 0, maxWidth = 0, maxHeight = 0;

  SizeConstraints(); // every factor and scale bound a quiet NaN

  // The default size scaled by one of `count` factors (at most 12 are kept).
  static SizeConstraints discrete(int defaultWidth, int defaultHeight, const float* factors,
                                  int count);

  // In place: the valid size nearest to the given one. [any]
  void getNearestValidSize(int* width, int* height) const;
  // In place: the largest valid size inside the given one; for the discrete
  // kinds the smallest factor when none fits. [any]
  void getMaxSmallerValidSize(int* width, int* height) const;
  // More than one size is valid. [any]
  bool isResizable() const;
};

} // namespace quadrel
