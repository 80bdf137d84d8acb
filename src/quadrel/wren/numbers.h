#pragma once
// Number conversions of the script bridge. Script numbers are doubles; the
// integer conversions truncate toward zero and saturate at the ends of the
// target range (NaN gives 0), so no value a script passes is undefined
// behaviour in C++. [any]
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>

namespace quadrel {

inline int32_t truncateToInt32(double v) {
  if (!(v == v))
    return 0;
  if (v <= -2147483648.0)
    return std::numeric_limits<int32_t>::min();
  if (v >= 2147483647.0)
    return std::numeric_limits<int32_t>::max();
  return int32_t(v);
}

inline int64_t truncateToInt64(double v) {
  if (!(v == v))
    return 0;
  if (v <= -9223372036854775808.0)
    return std::numeric_limits<int64_t>::min();
  if (v >= 9223372036854775808.0) // 2^63, the first double above the range
    return std::numeric_limits<int64_t>::max();
  return int64_t(v);
}

inline int32_t saturatingAdd(int32_t a, int32_t b) {
  const int64_t s = int64_t(a) + int64_t(b);
  if (s > std::numeric_limits<int32_t>::max())
    return std::numeric_limits<int32_t>::max();
  if (s < std::numeric_limits<int32_t>::min())
    return std::numeric_limits<int32_t>::min();
  return int32_t(s);
}

// Rounds to the nearest float; past the float range (from FLT_MAX plus half
// a step) a finite double becomes the infinity of its sign, as the hardware
// does, but without leaving the defined range of the conversion.
inline float toFloat(double v) {
  constexpr double kOverflow = double(FLT_MAX) + 0x1p103;
  if (v >= kOverflow)
    return std::numeric_limits<float>::infinity();
  if (v <= -kOverflow)
    return -std::numeric_limits<float>::infinity();
  return float(v);
}

} // namespace quadrel
