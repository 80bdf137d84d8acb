#pragma once
// Elementary functions that give the same bits on every x86-64 processor.
//
// The C maths library picks its code by processor: glibc runs one build of
// exp, log, pow, sin, cos, tan, atan and their float forms with fused
// multiply-add where the processor has it, another where it has not (and a
// third on processors with FMA4), and the long double functions use the
// x87 transcendental instructions, whose last bits differ between makers.
// Their results agree to about an ulp, not bit for bit, so a picture or a
// render whose bits a test pins must not depend on them. These functions
// use only additions, multiplications, divisions and square roots, each
// rounded exactly by IEEE 754, in a fixed order (the build forbids
// contracting them into fused multiply-adds), so their bits depend on the
// inputs alone.
//
// Accuracy: within about one ulp of the exact value for double (two for
// pow, tan and atan2 at worst); the float forms compute in double and round
// once, which gives the correctly rounded float nearly always. sin, cos and
// tan reduce their argument exactly enough for |x| below about 1.6e6;
// beyond that their results stay deterministic but lose accuracy.
//
// Thread safety: pure functions. [any]
#include <cstdint>
#include <cstring>
#include <limits>

namespace quadrel::portable {

namespace detail {

[[gnu::always_inline]] inline uint64_t bits(double x) {
  uint64_t u;
  std::memcpy(&u, &x, sizeof u);
  return u;
}
[[gnu::always_inline]] inline double fromBits(uint64_t u) {
  double x;
  std::memcpy(&x, &u, sizeof x);
  return x;
}
[[gnu::always_inline]] inline bool isNaN(double x) {
  return x != x;
}
constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Round to the nearest integer (ties to even) for |x| below 2^51: adding
// 1.5 * 2^52 leaves no bits below the unit.
[[gnu::always_inline]] inline double roundToInteger(double x) {
  constexpr double kShifter = 6755399441055744.0;
  return (x + kShifter) - kShifter;
}

// c[0] + x (c[1] + x (c[2] + ...)), from the innermost term out: one
// fixed order of exactly rounded steps.
template <int N> [[gnu::always_inline]] inline double polynomial(double x, const double (&c)[N]) {
  double p = c[N - 1];
  for (int i = N - 2; i >= 0; --i)
    p = c[i] + x * p;
  return p;
}

// x * 2^n, exact unless the result is subnormal (then rounded once).
inline double scale(double x, int n) {
  if (n > 1023) {
    x *= 0x1p1023;
    n -= 1023;
    if (n > 1023) {
      x *= 0x1p1023;
      n = n - 1023 > 1023 ? 1023 : n - 1023;
    }
  } else if (n < -1022) {
    // In steps that keep x normal, so that only the last one rounds.
    x *= 0x1p-969;
    n += 969;
    if (n < -1022) {
      x *= 0x1p-969;
      n = n + 969 < -1022 ? -1022 : n + 969;
    }
  }
  return x * fromBits(uint64_t(n + 1023) << 52);
}

// ln 2 in two parts: the first has 33 significant bits, so its product
// with any exponent of a double is exact.
constexpr double kLn2Hi = 0x1.62e42fee00000p-1;
constexpr double kLn2Lo = 0x1.a39ef35793c76p-33;
constexpr double kInvLn2 = 0x1.71547652b82fep+0;

// e^r for |r| <= 0.35 (a little over ln(2) / 2): the Taylor series to
// r^13, whose remainder is below 2^-57; 1 + r is added last so that the
// rounding errors of the small terms do not reach the result's last bit.
inline double expReduced(double r) {
  constexpr double kTerms[] = {1.0 / 2,       1.0 / 6,        1.0 / 24,        1.0 / 120,
                               1.0 / 720,     1.0 / 5040,     1.0 / 40320,     1.0 / 362880,
                               1.0 / 3628800, 1.0 / 39916800, 1.0 / 479001600, 1.0 / 6227020800.0};
  return 1.0 + (r + r * r * polynomial(r, kTerms));
}

// e^(hi + lo) for |hi| within the range where the result is finite and
// nonzero, lo a small correction.
inline double expSplit(double hi, double lo) {
  const double n = roundToInteger(hi * kInvLn2);
  // hi - n ln2hi is exact: n ln2hi is exact and lies within a factor of
  // two of hi.
  const double r = (hi - n * kLn2Hi) - (n * kLn2Lo - lo);
  return scale(expReduced(r), int(n));
}

// log(x) of positive, finite x in parts: x = 2^k (1 + f) with 1 + f in
// [sqrt(1/2), sqrt(2)), and with s = f / (2 + f),
//   log(1 + f) = 2 atanh(s) = f - (f^2 / 2 - s (f^2 / 2 + r)),
// where r = 2z/3 + 2z^2/5 + ... for z = s^2. |s| <= 0.1716, and the
// series to z^11 leaves a remainder below 2^-60 of the result.
struct LogParts {
  double k;          // the exponent
  double f;          // exact
  double halfSquare; // f^2 / 2, rounded
  double s, r;
  // log(1 + f) - f, small against f.
  double rest() const { return -(halfSquare - s * (halfSquare + r)); }
};
inline LogParts logParts(double x) {
  int k = 0;
  if (x < 0x1p-1022) { // subnormal: make it normal first
    x *= 0x1p54;
    k = -54;
  }
  const uint64_t u = bits(x);
  k += int(u >> 52) - 1023;
  double m = fromBits((u & 0x000FFFFFFFFFFFFFull) | 0x3FF0000000000000ull); // [1, 2)
  if (m > 0x1.6a09e667f3bcdp+0) {                                           // sqrt(2)
    m *= 0.5;
    k += 1;
  }
  const double f = m - 1.0; // exact: m lies within a factor of two of 1
  const double s = f / (2.0 + f);
  const double z = s * s;
  constexpr double kTerms[] = {2.0 / 3,  2.0 / 5,  2.0 / 7,  2.0 / 9,  2.0 / 11, 2.0 / 13,
                               2.0 / 15, 2.0 / 17, 2.0 / 19, 2.0 / 21, 2.0 / 23};
  const double r = z * polynomial(z, kTerms);
  return LogParts{double(k), f, 0.5 * f * f, s, r};
}

// v = hi + lo exactly, hi and lo of 26 significant bits at most (Veltkamp).
[[gnu::always_inline]] inline void split(double v, double& hi, double& lo) {
  const double c = 134217729.0 * v; // 2^27 + 1
  hi = c - (c - v);
  lo = v - hi;
}
// a * b = p + e exactly (Dekker), for |a|, |b| far from overflow.
[[gnu::always_inline]] inline void twoProduct(double a, double b, double& p, double& e) {
  double ah, al, bh, bl;
  split(a, ah, al);
  split(b, bh, bl);
  p = a * b;
  e = ((ah * bh - p) + ah * bl + al * bh) + al * bl;
}
// a + b = s + e exactly (Knuth).
[[gnu::always_inline]] inline void twoSum(double a, double b, double& s, double& e) {
  s = a + b;
  const double bv = s - a;
  e = (a - (s - bv)) + (b - bv);
}

// log(x) as hi + lo, accurate to about 2^-66 of it: for pow, where the
// exponent multiplies the logarithm's error.
inline void logExtended(double x, double& hi, double& lo) {
  const LogParts p = logParts(x);
  double square, squareError;
  twoProduct(p.f, p.f, square, squareError);
  const double w = p.s * (0.5 * square + p.r);
  double s1, e1, s2, e2;
  twoSum(p.k * kLn2Hi, p.f, s1, e1); // the product is exact
  twoSum(s1, -0.5 * square, s2, e2);
  const double t = (e1 + e2) + ((w - 0.5 * squareError) + p.k * kLn2Lo);
  hi = s2 + t;
  lo = t - (hi - s2);
}

// sin and cos of |r| <= pi/4 (and a little over): Taylor series to r^17
// and r^18, whose remainders lie below 2^-60.
inline double sinReduced(double r) {
  constexpr double kTerms[] = {-1.0 / 6,
                               1.0 / 120,
                               -1.0 / 5040,
                               1.0 / 362880,
                               -1.0 / 39916800,
                               1.0 / 6227020800.0,
                               -1.0 / 1307674368000.0,
                               1.0 / 355687428096000.0};
  const double z = r * r;
  return r + r * z * polynomial(z, kTerms);
}
inline double cosReduced(double r) {
  constexpr double kTerms[] = {1.0 / 24,
                               -1.0 / 720,
                               1.0 / 40320,
                               -1.0 / 3628800,
                               1.0 / 479001600,
                               -1.0 / 87178291200.0,
                               1.0 / 20922789888000.0,
                               -1.0 / 6402373705728000.0};
  const double z = r * r;
  return 1.0 - (0.5 * z - z * z * polynomial(z, kTerms));
}

// x - n pi/2 for n the nearest integer to x 2/pi, and n mod 4. pi/2 in
// three parts, the first two of 33 significant bits: their products with
// n below 2^20 are exact.
inline double reduceHalfPi(double x, int& quadrant) {
  if (!(x < 0x1p30 && x > -0x1p30))
    x = __builtin_fmod(x, 0x1.921fb54442d18p+2);             // exact, though 2 pi is not
  const double n = roundToInteger(x * 0x1.45f306dc9c883p-1); // 2/pi
  quadrant = int(int64_t(n) & 3);
  const double r = x - n * 0x1.921fb54400000p+0; // exact
  return (r - n * 0x1.0b4611a600000p-34) - n * 0x1.3198a2e037073p-69;
}

// atan(t) for 0 <= t <= 1: above tan(pi/8), atan(t) = pi/4 + atan((t - 1)
// / (t + 1)); then one halving, atan(u) = 2 atan(u / (1 + sqrt(1 + u^2))),
// leaves |u| <= tan(pi/16) = 0.199, where the series to u^25 suffices.
inline double atanUnit(double t) {
  double base = 0.0, baseLow = 0.0;
  if (t > 0x1.a827999fcef32p-2) { // tan(pi/8)
    t = (t - 1.0) / (t + 1.0);
    base = 0x1.921fb54442d18p-1; // pi/4
    baseLow = 0x1.1a62633145c07p-55;
  }
  const double u = t / (1.0 + __builtin_sqrt(1.0 + t * t));
  constexpr double kTerms[] = {-1.0 / 3,  1.0 / 5,  -1.0 / 7,  1.0 / 9,  -1.0 / 11, 1.0 / 13,
                               -1.0 / 15, 1.0 / 17, -1.0 / 19, 1.0 / 21, -1.0 / 23, 1.0 / 25};
  const double z = u * u;
  const double a = u + u * z * polynomial(z, kTerms);
  return base + (2.0 * a + baseLow);
}

constexpr double kPi = 0x1.921fb54442d18p+1, kPiLow = 0x1.1a62633145c07p-53;
constexpr double kHalfPi = 0x1.921fb54442d18p+0, kHalfPiLow = 0x1.1a62633145c07p-54;

} // namespace detail

// e^x.
inline double exp(double x) {
  if (detail::isNaN(x))
    return x;
  if (x > 709.782712893384)
    return detail::kInfinity;
  if (x < -745.1332191019412)
    return 0.0;
  return detail::expSplit(x, 0.0);
}

// Natural logarithm; -infinity at 0, NaN below.
inline double log(double x) {
  if (!(x > 0.0) || x == detail::kInfinity)
    return x == 0.0 ? -detail::kInfinity : x > 0.0 ? x : detail::kNaN;
  const detail::LogParts p = detail::logParts(x);
  return p.k * detail::kLn2Hi + (p.f + (p.rest() + p.k * detail::kLn2Lo));
}

// Base-2 logarithm: exact integers at powers of two.
inline double log2(double x) {
  if (!(x > 0.0) || x == detail::kInfinity)
    return x == 0.0 ? -detail::kInfinity : x > 0.0 ? x : detail::kNaN;
  const detail::LogParts p = detail::logParts(x);
  return p.k + (p.f + p.rest()) * detail::kInvLn2;
}

inline double log10(double x) {
  return log(x) * 0x1.bcb7b1526e50ep-2; // 1 / ln 10
}

// 2^x: exact powers of two at integers.
inline double exp2(double x) {
  if (detail::isNaN(x))
    return x;
  if (x >= 1024.0)
    return detail::kInfinity;
  if (x < -1075.0)
    return 0.0;
  const double n = detail::roundToInteger(x);
  const double r = x - n; // exact
  return detail::scale(detail::expReduced(r * 0x1.62e42fefa39efp-1), int(n));
}

// x^y. Negative x gives a real result for integer y only (NaN otherwise);
// pow(x, 0) and pow(1, y) are 1.
inline double pow(double x, double y) {
  if (y == 0.0 || x == 1.0)
    return 1.0;
  if (detail::isNaN(x) || detail::isNaN(y))
    return detail::kNaN;
  const double ay = y < 0.0 ? -y : y;
  const bool integer = ay >= 0x1p52 || detail::roundToInteger(ay) == ay;
  const bool odd = integer && ay < 0x1p53 && detail::roundToInteger(ay * 0.5) * 2.0 != ay;
  bool negate = false;
  if (detail::bits(x) >> 63) { // negative, or -0
    if (x != 0.0 && !integer)
      return detail::kNaN;
    negate = odd;
    x = -x;
  }
  double result;
  if (x == 0.0) {
    result = y > 0.0 ? 0.0 : detail::kInfinity;
  } else if (x == detail::kInfinity) {
    result = y > 0.0 ? detail::kInfinity : 0.0;
  } else {
    // y log x as ph + pl, exact to well below an ulp of ph.
    double lh, ll;
    detail::logExtended(x, lh, ll);
    const double ph = y * lh;
    if (ph > 709.79) {
      result = detail::kInfinity;
    } else if (ph < -745.14) {
      result = 0.0;
    } else {
      double p, e;
      detail::twoProduct(y, lh, p, e);
      result = detail::expSplit(p, e + y * ll);
    }
  }
  return negate ? -result : result;
}

inline double sin(double x) {
  if (detail::isNaN(x) || x == detail::kInfinity || x == -detail::kInfinity)
    return detail::kNaN;
  int q;
  const double r = detail::reduceHalfPi(x, q);
  switch (q) {
  case 0:
    return detail::sinReduced(r);
  case 1:
    return detail::cosReduced(r);
  case 2:
    return -detail::sinReduced(r);
  default:
    return -detail::cosReduced(r);
  }
}

inline double cos(double x) {
  if (detail::isNaN(x) || x == detail::kInfinity || x == -detail::kInfinity)
    return detail::kNaN;
  int q;
  const double r = detail::reduceHalfPi(x, q);
  switch (q) {
  case 0:
    return detail::cosReduced(r);
  case 1:
    return -detail::sinReduced(r);
  case 2:
    return -detail::cosReduced(r);
  default:
    return detail::sinReduced(r);
  }
}

// Both at once, for one reduction.
inline void sinCos(double x, double& s, double& c) {
  if (detail::isNaN(x) || x == detail::kInfinity || x == -detail::kInfinity) {
    s = c = detail::kNaN;
    return;
  }
  int q;
  const double r = detail::reduceHalfPi(x, q);
  const double sr = detail::sinReduced(r), cr = detail::cosReduced(r);
  switch (q) {
  case 0:
    s = sr, c = cr;
    break;
  case 1:
    s = cr, c = -sr;
    break;
  case 2:
    s = -sr, c = -cr;
    break;
  default:
    s = -cr, c = sr;
    break;
  }
}

inline double tan(double x) {
  double s, c;
  sinCos(x, s, c);
  return s / c;
}

inline double atan(double x) {
  if (detail::isNaN(x))
    return x;
  const bool negative = x < 0.0;
  const double ax = negative ? -x : x;
  double a;
  if (ax > 1.0) // atan(x) = pi/2 - atan(1/x)
    a = detail::kHalfPi - (detail::atanUnit(1.0 / ax) - detail::kHalfPiLow);
  else
    a = detail::atanUnit(ax);
  return negative ? -a : a;
}

// The angle of (x, y) in (-pi, pi], with the signs of zeros and infinities
// as C's atan2 gives them.
inline double atan2(double y, double x) {
  if (detail::isNaN(x) || detail::isNaN(y))
    return detail::kNaN;
  const bool yNegative = detail::bits(y) >> 63, xNegative = detail::bits(x) >> 63;
  const double ay = yNegative ? -y : y, ax = xNegative ? -x : x;
  double a; // the angle in the first quadrant
  if (ay == 0.0 && ax == 0.0)
    a = 0.0;
  else if (ax == detail::kInfinity && ay == detail::kInfinity)
    a = detail::kHalfPi * 0.5;
  else if (ay > ax)
    a = detail::kHalfPi - (detail::atanUnit(ax / ay) - detail::kHalfPiLow);
  else
    a = detail::atanUnit(ay / ax);
  if (xNegative)
    a = detail::kPi - (a - detail::kPiLow);
  return yNegative ? -a : a;
}

inline double sinh(double x) {
  const double ax = x < 0.0 ? -x : x;
  if (ax < 0.5) { // the series: e^x - e^-x would cancel
    constexpr double kTerms[] = {
        1.0 / 6,        1.0 / 120,          1.0 / 5040,           1.0 / 362880,
        1.0 / 39916800, 1.0 / 6227020800.0, 1.0 / 1307674368000.0};
    const double z = x * x;
    return x + x * z * detail::polynomial(z, kTerms);
  }
  const double e = exp(ax);
  const double r = 0.5 * (e - 1.0 / e);
  return x < 0.0 ? -r : r;
}

inline double cosh(double x) {
  const double e = exp(x < 0.0 ? -x : x);
  return 0.5 * (e + 1.0 / e);
}

// log(1 + x), accurate also for small x: with w = 1 + x rounded, the
// rounding's share, (x - (w - 1)) / w, is added back.
inline double log1p(double x) {
  const double w = 1.0 + x;
  if (w == 1.0)
    return x;
  if (!(w > 0.0) || w == detail::kInfinity)
    return log(w);
  return log(w) + (x - (w - 1.0)) / w;
}

inline double asinh(double x) {
  const double ax = x < 0.0 ? -x : x;
  double r;
  if (ax > 0x1p28) // sqrt(x^2 + 1) = x to double precision
    r = log(ax) + 0x1.62e42fefa39efp-1;
  else // log(x + sqrt(x^2 + 1)) = log1p(x + x^2 / (1 + sqrt(x^2 + 1)))
    r = log1p(ax + ax * ax / (1.0 + __builtin_sqrt(ax * ax + 1.0)));
  return x < 0.0 ? -r : r;
}

// sqrt(x^2 + y^2) for arguments far from overflow.
inline double hypot(double x, double y) {
  return __builtin_sqrt(x * x + y * y);
}

// Float forms: the double result rounded once.
inline float exp(float x) {
  return float(exp(double(x)));
}
inline float log(float x) {
  return float(log(double(x)));
}
inline float log2(float x) {
  return float(log2(double(x)));
}
inline float log10(float x) {
  return float(log10(double(x)));
}
inline float exp2(float x) {
  return float(exp2(double(x)));
}
inline float pow(float x, float y) {
  return float(pow(double(x), double(y)));
}
inline float sin(float x) {
  return float(sin(double(x)));
}
inline float cos(float x) {
  return float(cos(double(x)));
}
inline float tan(float x) {
  return float(tan(double(x)));
}
inline float atan2(float y, float x) {
  return float(atan2(double(y), double(x)));
}
inline float hypot(float x, float y) {
  return float(hypot(double(x), double(y)));
}
inline void sinCos(float x, float& s, float& c) {
  double sd, cd;
  sinCos(double(x), sd, cd);
  s = float(sd);
  c = float(cd);
}

} // namespace quadrel::portable
