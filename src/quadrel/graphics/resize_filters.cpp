#include "quadrel/graphics/resize_filters.h"
#include "quadrel/math/portable.h"

#include <cfloat>
#include <cmath>

namespace quadrel {

// The kernels work on |x| in single precision, except for the pieces of the
// Magic Kernels that are evaluated in double and rounded once at the end.

float stbir__filter_trapezoid(float x, float scale) {
  // A unit box whose edges slope over `scale` pixels; scale <= 1 always
  // (1/r when enlarging, r when reducing).
  const float halfScale = scale / 2;
  const float t = 0.5f + halfScale;
  x = std::fabs(x);
  if (x >= t)
    return 0;
  if (x <= 0.5f - halfScale)
    return 1;
  return (t - x) / scale;
}

float stbir__filter_triangle(float x, float) {
  x = std::fabs(x);
  return x <= 1.0f ? 1 - x : 0;
}

float stbir__filter_cubic(float x, float) {
  x = std::fabs(x);
  if (x < 1.0f)
    return (4 + x * x * (3 * x - 6)) / 6;
  if (x < 2.0f)
    return (8 + x * (-12 + x * (6 - x))) / 6;
  return 0;
}

float stbir__filter_catmullrom(float x, float) {
  x = std::fabs(x);
  if (x < 1.0f)
    return 1 - x * x * (2.5f - 1.5f * x);
  if (x < 2.0f)
    return 2 - x * (4 + x * (0.5f * x - 2.5f));
  return 0;
}

float stbir__filter_mitchell(float x, float) {
  x = std::fabs(x);
  if (x < 1.0f)
    return (16 + x * x * (21 * x - 36)) / 18;
  if (x < 2.0f)
    return (32 + x * (-60 + x * (36 - 7 * x))) / 18;
  return 0;
}

template <float A>
float stbir__filter_lanczos(float x, float) {
  x = std::fabs(x);
  if (x <= FLT_MIN) // the limit at 0, where the formula would divide 0 by 0
    return 1;
  if (x < A) {
    const float p = x * 3.1415927f;
    return A * portable::sin(p) * portable::sin(p / A) / (p * p);
  }
  return 0;
}

template float stbir__filter_lanczos<2.0f>(float, float);
template float stbir__filter_lanczos<2.5f>(float, float);
template float stbir__filter_lanczos<3.0f>(float, float);
template float stbir__filter_lanczos<4.0f>(float, float);

float stbir__filter_mk2013(float x, float) {
  x = std::fabs(x);
  if (x < 0.5f)
    return 0.75f - x * x;
  if (x < 1.5f) {
    const double d = double(x) - 1.5;
    return float(0.5 * d * d);
  }
  return 0;
}

float stbir__filter_mks2013(float x, float) {
  x = std::fabs(x);
  if (x <= FLT_MIN)
    return 1.0625f;
  if (x < 0.5f)
    return float(1.0625 - 1.75 * double(x) * double(x));
  if (x < 1.5f) {
    const float x2 = x * x;
    return float((4.0 * double(x2) - 11.0 * double(x) + 7.0) / 4.0);
  }
  if (x < 2.5f) {
    const double d = double(x) - 2.5;
    return float(-(d * d) / 8.0);
  }
  return 0;
}

float stbir__filter_mks2013_hs(float x, float scale) {
  return 0.86f * stbir__filter_mks2013(x, scale) + 0.14f * stbir__filter_mk2013(x, scale);
}

float stbir__filter_mks2021(float x, float) {
  x = std::fabs(x);
  const float x2 = x * x;
  if (x < 0.5f)
    return 1.0017362f + -1.6597222f * x2; // 577/576 - (239/144) x^2
  if (x < 1.5f)
    return (140 * x2 - 379 * x + 239) / 144;
  if (x < 2.5f)
    return -(24 * x2 - 113 * x + 130) / 144;
  if (x < 3.5f)
    return (4 * x2 - 27 * x + 45) / 144;
  if (x < 4.5f)
    return -(4 * x2 - 36 * x + 81) / 1152;
  return 0;
}

namespace {

float supportZero(float) { return 0; }
float supportTrapezoid(float scale) { return 0.5f + scale / 2; }
float supportOne(float) { return 1; }
float supportTwo(float) { return 2; }
float supportThree(float) { return 3; }
float supportFour(float) { return 4; }
float supportFive(float) { return 5; }

bool upsamples(float scale) { return scale > 1; }

} // namespace

// Supports 3 (Lanczos 2.5, Magic Kernels 2013) and 5 (2021) are wider than
// the kernels' non-zero extent; the extra zero weights are trimmed away,
// but the support sets the margins and so the memory sizes.
const stbir__filter_info stbir__filter_info_table[kResizeFilterCount] = {
    {nullptr, supportZero},
    {stbir__filter_trapezoid, supportTrapezoid},
    {stbir__filter_triangle, supportOne},
    {stbir__filter_cubic, supportTwo},
    {stbir__filter_catmullrom, supportTwo},
    {stbir__filter_mitchell, supportTwo},
    {stbir__filter_lanczos<2.0f>, supportTwo},
    {stbir__filter_lanczos<2.5f>, supportThree},
    {stbir__filter_lanczos<3.0f>, supportThree},
    {stbir__filter_lanczos<4.0f>, supportFour},
    {stbir__filter_mk2013, supportThree},
    {stbir__filter_mks2013_hs, supportThree},
    {stbir__filter_mks2013, supportThree},
    {stbir__filter_mks2021, supportFive},
};

int stbir__resolve_filter(int filter, float scale) {
  if (filter != kResizeFilterDefault)
    return filter;
  return upsamples(scale) ? kResizeFilterCatmullRom : kResizeFilterMitchell;
}

int stbir__get_filter_pixel_width(int filter, float scale) {
  const auto support = stbir__filter_info_table[filter].support;
  if (upsamples(scale))
    return int(std::ceil(support(1 / scale) * 2));
  return int(std::ceil(support(scale) * 2 / scale));
}

int stbir__get_filter_pixel_margin(int filter, float scale) { return stbir__get_filter_pixel_width(filter, scale) / 2; }

int stbir__get_coefficient_width(int filter, float scale) {
  const auto support = stbir__filter_info_table[filter].support;
  return int(std::ceil(support(upsamples(scale) ? 1 / scale : scale) * 2));
}

int stbir__get_contributors(float scale, int filter, int inputSize, int outputSize) {
  if (upsamples(scale))
    return outputSize;
  return inputSize + stbir__get_filter_pixel_margin(filter, scale) * 2;
}

namespace {

// Drops trailing zero weights: the range ends at the last non-zero one.
void trimTrailingZeros(stbir__contributors& c, const float* group) {
  for (int i = c.last - c.first; i >= 0; --i) {
    if (group[i] != 0)
      break;
    c.last = c.first + i - 1;
  }
}

// Float rounding of the range ends can make a range one pixel longer than
// the coefficient width; the pixel it adds sits on the support's edge,
// where every kernel is zero, so dropping it keeps the weights and keeps
// the writes inside the group.
void limitToWidth(int& first, int& last, int width) {
  if (last - first + 1 > width)
    last = first + width - 1;
}

void upsampleAxis(stbir__contributors* contributors, float* coefficients, int filter, float scale, float shift,
                  int inputSize, int outputSize) {
  const stbir__filter_info& info = stbir__filter_info_table[filter];
  const int width = stbir__get_coefficient_width(filter, scale);
  const int margin = stbir__get_filter_pixel_margin(filter, scale);
  const float radius = info.support(1 / scale) * scale; // in output pixels
  const float kernelScale = 1 / scale;
  for (int n = 0; n < outputSize; ++n) {
    const float center = float(n) + 0.5f;
    const float lower = (center - radius + shift) / scale;
    const float upper = (center + radius + shift) / scale;
    const float inCenter = (center + shift) / scale;
    int first = int(std::floor(double(lower) + 0.5));
    int last = int(std::floor(double(upper) - 0.5));
    // The decode buffer reaches `margin` pixels past each side of the row.
    if (first < -margin)
      first = -margin;
    if (last > inputSize + margin - 1)
      last = inputSize + margin - 1;
    limitToWidth(first, last, width);

    float* group = coefficients + size_t(n) * size_t(width);
    float total = 0;
    for (int i = 0; i <= last - first; ++i) {
      group[i] = info.kernel(inCenter - (float(first + i) + 0.5f), kernelScale);
      if (i == 0 && group[i] == 0) { // leading zeros go, one by one
        ++first;
        i = -1;
        continue;
      }
      total += group[i];
    }
    stbir__contributors& c = contributors[n];
    c.first = first;
    c.last = last;
    if (last < first)
      continue; // no weights at all: the pixel stays 0
    const float normalise = 1 / total;
    for (int i = 0; i <= last - first; ++i)
      group[i] *= normalise;
    trimTrailingZeros(c, group);
  }
}

void downsampleAxis(stbir__contributors* contributors, float* coefficients, int filter, float scale, float shift,
                    int inputSize, int outputSize) {
  const stbir__filter_info& info = stbir__filter_info_table[filter];
  const int width = stbir__get_coefficient_width(filter, scale);
  const int margin = stbir__get_filter_pixel_margin(filter, scale);
  const int count = stbir__get_contributors(scale, filter, inputSize, outputSize);
  const float radius = info.support(scale) / scale; // in input pixels
  for (int n = 0; n < count; ++n) {
    const float center = float(n - margin) + 0.5f;
    const float lower = (center - radius) * scale - shift;
    const float upper = (center + radius) * scale - shift;
    const float outCenter = center * scale - shift;
    int first = int(std::floor(double(lower) + 0.5));
    int last = int(std::floor(double(upper) - 0.5));
    limitToWidth(first, last, width);

    float* group = coefficients + size_t(n) * size_t(width);
    for (int i = 0; i <= last - first; ++i)
      group[i] = info.kernel((float(first + i) + 0.5f) - outCenter, scale) * scale;
    stbir__contributors& c = contributors[n];
    c.first = first;
    c.last = last;
    trimTrailingZeros(c, group);
  }
  stbir__normalize_downsample_coefficients(contributors, coefficients, filter, scale, inputSize, outputSize);
}

} // namespace

void stbir__normalize_downsample_coefficients(stbir__contributors* contributors, float* coefficients, int filter,
                                              float scale, int inputSize, int outputSize) {
  const int count = stbir__get_contributors(scale, filter, inputSize, outputSize);
  const int width = stbir__get_coefficient_width(filter, scale);
  auto weight = [&](int j, int i) -> float& {
    return coefficients[size_t(j) * size_t(width) + size_t(i - contributors[j].first)];
  };

  // Every output pixel's weights are summed in contributor order and scaled
  // to 1. The walk for pixel i stops at the first contributor starting past
  // i. Range starts never decrease along the list, so the contributors that
  // end before i add nothing to pixel i or to any later pixel: each walk
  // begins after the run of those, and sums exactly what a walk from the
  // first contributor would.
  int start = 0;
  for (int i = 0; i < outputSize; ++i) {
    while (start < count && contributors[start].last < i && contributors[start].first <= i)
      ++start;
    float total = 0;
    int end = start;
    for (; end < count && contributors[end].first <= i; ++end)
      if (i <= contributors[end].last)
        total += weight(end, i);
    const float normalise = 1 / total;
    for (int j = start; j < end; ++j)
      if (i <= contributors[j].last)
        weight(j, i) *= normalise;
  }

  // Leading zero weights, and weights for output pixels left of the image,
  // are dropped; the remaining ones move to the front of the group.
  for (int j = 0; j < count; ++j) {
    stbir__contributors& c = contributors[j];
    float* group = coefficients + size_t(j) * size_t(width);
    int skip = 0;
    while (skip < width && group[skip] == 0)
      ++skip;
    c.first += skip;
    if (c.first < 0) {
      skip += -c.first;
      c.first = 0;
    }
    const int range = c.last - c.first + 1;
    const int moved = range < width ? range : width;
    for (int i = 0; i < moved && i + skip < width; ++i)
      group[i] = group[i + skip];
  }

  // Output pixels past the image never receive a contribution.
  for (int j = 0; j < count; ++j)
    if (contributors[j].last > outputSize - 1)
      contributors[j].last = outputSize - 1;
}

void stbir__calculate_filters(stbir__contributors* contributors, float* coefficients, int filter, float scale,
                              float shift, int inputSize, int outputSize) {
  if (upsamples(scale))
    upsampleAxis(contributors, coefficients, filter, scale, shift, inputSize, outputSize);
  else
    downsampleAxis(contributors, coefficients, filter, scale, shift, inputSize, outputSize);
}

} // namespace quadrel
