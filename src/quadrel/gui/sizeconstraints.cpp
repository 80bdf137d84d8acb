/*
 * Answers the size queries for each kind of constraint. The nearest valid size averages the width
 * and height ratios to the default size, except for discreteRatioXY, which matches each axis on
 * its own. The largest size that fits uses the smaller ratio, the factor with the least slack, or
 * the fitting factor with the least total leftover. Helpers keep factor counts within the 12 slots
 * and turn floats into ints without undefined behaviour. Each query writes its result back through
 * the pointers it read.
 */
#include "quadrel/gui/sizeconstraints.h"

#include "quadrel/core/check.h"

#include <cmath>
#include <limits>

namespace quadrel {

namespace {

// v + 0.5 truncated toward zero; NaN and values beyond int give 0 or the
// int limits rather than undefined behaviour.
int makeIntegral(float v) {
  const float r = v + 0.5f;
  // Only a NaN compares unequal to itself.
  if (!(r == r))
    return 0;
  // 2147483520 is the largest float below 2^31; converting anything at or past it would overflow
  // int.
  if (r >= 2147483520.0f)
    return std::numeric_limits<int>::max();
  if (r <= -2147483520.0f)
    return std::numeric_limits<int>::min();
  return int(r);
}

int usedCount(int32_t n) {
  // Clamps a stored count to [0, 12], whatever the record holds.
  return n < 0 ? 0 : (n > SizeConstraints::maxScales ? SizeConstraints::maxScales : n);
}

// Index of the factor nearest to `ratio`, ties to the lowest index; 0 for
// an empty list.
int nearestFactor(const float* factors, int32_t count, float ratio) {
  const int n = usedCount(count);
  int best = 0;
  float bestDistance = std::numeric_limits<float>::infinity();
  for (int i = 0; i < n; ++i) {
    const float d = std::fabs(factors[i] - ratio);
    // The strict comparison keeps the earlier index on a tie.
    if (d < bestDistance) {
      bestDistance = d;
      best = i;
    }
  }
  return best;
}

float clampScale(float ratio, float minScale, float maxScale) {
  if (ratio < minScale)
    ratio = minScale;
  if (ratio > maxScale)
    ratio = maxScale;
  return ratio;
}

} // namespace

SizeConstraints::SizeConstraints() {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (int i = 0; i < maxScales; ++i)
    scaleX[i] = scaleY[i] = nan;
  minScale = maxScale = nan;
}

SizeConstraints SizeConstraints::discrete(int defaultWidth, int defaultHeight,
                                          const float* factors, int count) {
  SizeConstraints c;
  c.type = Type::discreteRatio;
  c.defaultWidth = defaultWidth;
  c.defaultHeight = defaultHeight;
  c.numScaleX = usedCount(count);
  for (int i = 0; i < c.numScaleX; ++i)
    c.scaleX[i] = factors[i];
  return c;
}

void SizeConstraints::getNearestValidSize(int* width, int* height) const {
  const float w = float(*width), h = float(*height);
  const float dw = float(defaultWidth), dh = float(defaultHeight);
  switch (type) {
  case Type::continuousRatio: {
    // Example: a default of 400 x 300 asked for 800 x 450 gives ratios 2 and 1.5, averaging 1.75,
    // which yields 700 x 525 if the scale bounds allow it.
    const float ratio = clampScale((w / dw + h / dh) * 0.5f, minScale, maxScale);
    *width = makeIntegral(dw * ratio);
    *height = makeIntegral(dh * ratio);
    return;
  }
  case Type::discreteRatio: {
    // With factors {1, 1.5, 2}, the same 1.75 is 0.25 from both 1.5 and 2; the tie keeps 1.5,
    // giving 600 x 450.
    const float f = scaleX[nearestFactor(scaleX, numScaleX, (w / dw + h / dh) * 0.5f)];
    *width = makeIntegral(dw * f);
    *height = makeIntegral(dh * f);
    return;
  }
  // The minimum is applied before the maximum, so the maximum wins when the bounds cross.
  case Type::rectangularBounds:
    *width = *width < minWidth ? minWidth : *width;
    *height = *height < minHeight ? minHeight : *height;
    *width = *width > maxWidth ? maxWidth : *width;
    *height = *height > maxHeight ? maxHeight : *height;
    return;
  case Type::discreteRatioXY:
    *width = makeIntegral(dw * scaleX[nearestFactor(scaleX, numScaleX, w / dw)]);
    *height = makeIntegral(dh * scaleY[nearestFactor(scaleY, numScaleY, h / dh)]);
    return;
  }
  // Reached only by a type outside the enum; the sizes are left unchanged.
  QUADREL_CHECK_RETURN(false && "unknown SizeConstraints type", );
}

namespace {

// The factor with the smallest non-negative r - factor, ties to the first;
// the nearest factor when every factor exceeds r.
float largestFactorBelow(const float* factors, int32_t count, float r) {
  const int n = usedCount(count);
  int chosen = -1;
  float best = std::numeric_limits<float>::infinity();
  for (int i = 0; i < n; ++i) {
    const float d = r - factors[i];
    // Only factors not above r qualify.
    if (d >= 0.0f && d < best) {
      best = d;
      chosen = i;
    }
  }
  // When no factor is at or below r, falls back to the nearest one.
  return factors[chosen >= 0 ? chosen : nearestFactor(factors, count, r)];
}

} // namespace

void SizeConstraints::getMaxSmallerValidSize(int* width, int* height) const {
  const float w = float(*width), h = float(*height);
  const float dw = float(defaultWidth), dh = float(defaultHeight);
  switch (type) {
  case Type::continuousRatio: {
    const float rw = w / dw, rh = h / dh;
    // The smaller ratio makes both axes fit: 800 x 450 over 400 x 300 gives 1.5, so 600 x 450.
    const float ratio = clampScale(rw < rh ? rw : rh, minScale, maxScale);
    *width = makeIntegral(dw * ratio);
    *height = makeIntegral(dh * ratio);
    return;
  }
  case Type::discreteRatio: {
    float best = std::numeric_limits<float>::infinity();
    int chosen = 0;
    for (int i = 0; i < usedCount(numScaleX); ++i) {
      const int cw = makeIntegral(dw * scaleX[i]), ch = makeIntegral(dh * scaleX[i]);
      // In 64 bits: a width near the int limits must not overflow.
      const int64_t dx = int64_t(*width) - cw, dy = int64_t(*height) - ch;
      // Keeps the factor whose size fits both axes with the least total leftover; when none fits,
      // index 0 stays chosen.
      if (dx >= 0 && dy >= 0 && float(dx + dy) < best) {
        best = float(dx + dy);
        chosen = i;
      }
    }
    *width = makeIntegral(dw * scaleX[chosen]);
    *height = makeIntegral(dh * scaleX[chosen]);
    return;
  }
  case Type::rectangularBounds:
    getNearestValidSize(width, height);
    return;
  case Type::discreteRatioXY:
    *width = makeIntegral(largestFactorBelow(scaleX, numScaleX, (w + 0.5f) / dw) * dw);
    *height = makeIntegral(dh * largestFactorBelow(scaleY, numScaleY, (h + 0.5f) / dh));
    return;
  }
  QUADREL_CHECK_RETURN(false && "unknown SizeConstraints type", );
}

bool SizeConstraints::isResizable() const {
  switch (type) {
  case Type::continuousRatio:
  case Type::rectangularBounds:
    return true;
  case Type::discreteRatio:
    // A single factor allows only one size.
    return numScaleX > 1;
  case Type::discreteRatioXY:
    return numScaleX >= 2 && numScaleY >= 2;
  }
  // Reached only by a type outside the enum.
  return false;
}

} // namespace quadrel
