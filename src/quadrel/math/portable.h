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
// Accuracy: the largest error, in ulps of the exact value, that searches of
// 2 to 6 10^8 random inputs a function found against 113-bit references
// (libquadmath), most of them where the first 10^8 had found the worst.
// The test holds each bound at its random inputs and at the worst found.
//   exp    0.98  every finite result    log     0.94  every x > 0
//   exp2   1.02  every finite result    log2    1.85
//   pow    0.98  every finite result    log10   1.90
//   sinh   2.05  every finite result    log1p   1.24  every x > -1
//   cosh   1.45  every finite result    asinh   2.13
//   sin    1.45  |x| <= 10              sin     2.44  |x| <= 1.6e6
//   cos    1.48  |x| <= 10              cos     2.48  |x| <= 1.6e6
//   tan    3.01  |x| <= 1.6             tan     4.27  |x| <= 1.6e6
//   atan   3.86  just above tan(pi/8), where its argument is reduced
//   atan2  4.24  there too              hypot   1.21
// The float forms compute in double and round once, which gives the
// correctly rounded float nearly always. sin, cos and tan reduce their
// argument exactly for |x| below about 1.6e6; beyond, the absolute error
// grows to about |x| 2^-53 (7e-10 at 1e7, 0.04 at 1e15): the results stay
// deterministic but mean little from there on.
//
// Special values: C's (C11 Annex F), the sign of a zero included, and
// subnormal results as C's: tiny arguments of sin, tan, atan, sinh, asinh
// and log1p come back as they are.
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

// e^(hi + lo) 2^shift for |hi| below 746, lo a small correction.
inline double expSplit(double hi, double lo, int shift = 0) {
  const double n = roundToInteger(hi * kInvLn2);
  // hi - n ln2hi is exact: n ln2hi is exact and lies within a factor of
  // two of hi.
  const double r = (hi - n * kLn2Hi) - (n * kLn2Lo - lo);
  return scale(expReduced(r), int(n) + shift);
}

// e^x overflows above this.
constexpr double kExpOverflow = 709.782712893384;

// e^x / 2 for x above kExpOverflow, where sinh and cosh are e^x / 2 to
// the last bit: finite up to 710.4758600739439.
inline double halfExp(double x) {
  return x < 711.0 ? expSplit(x, 0.0, -1) : kInfinity;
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

// The extended logarithm's table: for the mantissa m in [1, 2) nearest to
// c = 1 + j/64, row j holds r, the double nearest to 1/c (1 and 1/2 exactly
// at the ends), and T = -log(r) - d ln 2 as hi + lo, where d = 1 from
// j = 27 on (c above sqrt(2)): log(m) is taken as ln 2 + log(m / 2) there,
// so that x in [sqrt(1/2), 1) has no multiple of ln 2 to cancel against,
// and x just below 1 takes row 64, whose T is 0. hi is T rounded to
// double, lo the rest rounded again (mpmath at 300 bits; the test checks
// every row against a 113-bit logarithm).
struct LogRow {
  double r, hi, lo;
};
inline constexpr LogRow kLogTable[65] = {
    {0x1.0000000000000p+0, 0.0, 0.0},
    {0x1.f81f81f81f820p-1, 0x1.fc0a8b0fc03c4p-7, -0x1.83092c5964281p-62},
    {0x1.f07c1f07c1f08p-1, 0x1.f829b0e7832f8p-6, 0x1.33e3f04f1ef25p-60},
    {0x1.e9131abf0b767p-1, 0x1.77458f632dcffp-5, 0x1.8d3ca87b92968p-63},
    {0x1.e1e1e1e1e1e1ep-1, 0x1.f0a30c01162a8p-5, 0x1.85f325c5bbacdp-59},
    {0x1.dae6076b981dbp-1, 0x1.341d7961bd1d0p-4, -0x1.3599f227becbbp-58},
    {0x1.d41d41d41d41dp-1, 0x1.6f0d28ae56b4ep-4, -0x1.20db323097324p-59},
    {0x1.cd85689039b0bp-1, 0x1.a926d3a4ad562p-4, -0x1.d7a16eab1e2adp-59},
    {0x1.c71c71c71c71cp-1, 0x1.e27076e2af2eap-4, -0x1.61578001e015ap-60},
    {0x1.c0e070381c0e0p-1, 0x1.0d77e7cd08e5bp-3, 0x1.9a5dc5e9030adp-57},
    {0x1.bacf914c1bad0p-1, 0x1.29552f81ff521p-3, 0x1.301771c407dc0p-57},
    {0x1.b4e81b4e81b4fp-1, 0x1.44d2b6ccb7d1cp-3, 0x1.7d3d950f87e23p-59},
    {0x1.af286bca1af28p-1, 0x1.5ff3070a793d6p-3, -0x1.bc60efafc6f6cp-58},
    {0x1.a98ef606a63bep-1, 0x1.7ab890210d907p-3, -0x1.1072534a57e7dp-57},
    {0x1.a41a41a41a41ap-1, 0x1.9525a9cf456b6p-3, -0x1.26fb3e2b1d1dap-57},
    {0x1.9ec8e951033d9p-1, 0x1.af3c94e80bff3p-3, 0x1.a3398064df33ep-57},
    {0x1.999999999999ap-1, 0x1.c8ff7c79a9a20p-3, -0x1.4f689f8434011p-57},
    {0x1.948b0fcd6e9e0p-1, 0x1.e27076e2af2e8p-3, -0x1.61578001e015ep-59},
    {0x1.8f9c18f9c18fap-1, 0x1.fb9186d5e3e29p-3, 0x1.355519b0de535p-57},
    {0x1.8acb90f6bf3aap-1, 0x1.0a324e27390e2p-2, 0x1.bdcfde8061c03p-56},
    {0x1.8618618618618p-1, 0x1.1675cababa60fp-2, 0x1.ce63eab883727p-61},
    {0x1.8181818181818p-1, 0x1.22941fbcf7966p-2, -0x1.dbd7ac258a2bdp-58},
    {0x1.7d05f417d05f4p-1, 0x1.2e8e2bae11d31p-2, -0x1.1e99b72bd7bf2p-57},
    {0x1.78a4c8178a4c8p-1, 0x1.3a64c556945eap-2, 0x1.cbcd735d03424p-60},
    {0x1.745d1745d1746p-1, 0x1.4618bc21c5ec2p-2, -0x1.7a42642661c62p-61},
    {0x1.702e05c0b8170p-1, 0x1.51aad872df82ep-2, -0x1.d8db0a7cc1543p-56},
    {0x1.6c16c16c16c17p-1, 0x1.5d1bdbf5809cap-2, -0x1.7dc9c7c23801fp-56},
    {0x1.6816816816817p-1, -0x1.5d5bddf595f31p-2, -0x1.d5f75b9a23ae4p-59},
    {0x1.642c8590b2164p-1, -0x1.522ae0738a3d7p-2, -0x1.3840b263acb43p-56},
    {0x1.6058160581606p-1, -0x1.4718dc271c41cp-2, -0x1.d8fb4c14c56eep-56},
    {0x1.5c9882b931057p-1, -0x1.3c25277333183p-2, -0x1.152d81af5713ap-56},
    {0x1.58ed2308158edp-1, -0x1.314f1e1d35ce3p-2, -0x1.22966f61a3c23p-56},
    {0x1.5555555555555p-1, -0x1.269621134db91p-2, -0x1.e0efadd9db02ap-56},
    {0x1.51d07eae2f815p-1, -0x1.1bf99635a6b95p-2, 0x1.e9575c2124912p-56},
    {0x1.4e5e0a72f0539p-1, -0x1.1178e8227e47ap-2, -0x1.b8ce2d07f1cb7p-56},
    {0x1.4afd6a052bf5bp-1, -0x1.07138604d5864p-2, 0x1.24e912b16ec8bp-60},
    {0x1.47ae147ae147bp-1, -0x1.f991c6cb3b37ap-3, -0x1.ecca0cdf30143p-58},
    {0x1.446f86562d9fbp-1, -0x1.e530effe71013p-3, 0x1.f7627ef82f3f0p-57},
    {0x1.4141414141414p-1, -0x1.d1037f2655e7bp-3, 0x1.3f3adb7b71cbcp-58},
    {0x1.3e22cbce4a902p-1, -0x1.bd087383bd8aap-3, 0x1.1165504ad749ep-59},
    {0x1.3b13b13b13b14p-1, -0x1.a93ed3c8ad9e5p-3, -0x1.bcafa9de97202p-57},
    {0x1.3813813813814p-1, -0x1.95a5adcf70182p-3, -0x1.8a16283fdbd1cp-57},
    {0x1.3521cfb2b78c1p-1, -0x1.823c16551a3c0p-3, -0x1.6dcd318f4187ep-57},
    {0x1.323e34a2b10bfp-1, -0x1.6f0128b756ab9p-3, 0x1.37967087859b9p-59},
    {0x1.2f684bda12f68p-1, -0x1.5bf406b543db0p-3, 0x1.1f5b44c0df7f7p-61},
    {0x1.2c9fb4d812ca0p-1, -0x1.4913d8333b563p-3, 0x1.0d5604930f137p-58},
    {0x1.29e4129e4129ep-1, -0x1.365fcb0159014p-3, -0x1.bea08d2dca256p-57},
    {0x1.27350b8812735p-1, -0x1.23d712a49c201p-3, -0x1.51c7e9efae297p-57},
    {0x1.2492492492492p-1, -0x1.1178e8227e47ap-3, 0x1.0e63a5f01c693p-58},
    {0x1.21fb78121fb78p-1, -0x1.fe89139dbd565p-4, 0x1.ac9f4215f9394p-58},
    {0x1.1f7047dc11f70p-1, -0x1.da7276384469ep-4, -0x1.401fa71733017p-58},
    {0x1.1cf06ada2811dp-1, -0x1.b6ac88dad5b1dp-4, 0x1.002bf768e52d0p-58},
    {0x1.1a7b9611a7b96p-1, -0x1.9335e5d594988p-4, 0x1.478a85704ccb7p-58},
    {0x1.1811811811812p-1, -0x1.700d30aeac0e8p-4, -0x1.a36a677b4c8b2p-59},
    {0x1.15b1e5f75270dp-1, -0x1.4d3115d207eacp-4, -0x1.da7d0b1e10b2fp-60},
    {0x1.135c81135c811p-1, -0x1.2aa04a44717a1p-4, -0x1.aea2c72d05c08p-58},
    {0x1.1111111111111p-1, -0x1.08598b59e3a06p-4, 0x1.dd7009902bf32p-58},
    {0x1.0ecf56be69c90p-1, -0x1.ccb73cdddb2d0p-5, 0x1.e48fb0500efd5p-59},
    {0x1.0c9714fbcda3bp-1, -0x1.894aa149fb34bp-5, 0x1.2ba0b44cfaee5p-59},
    {0x1.0a6810a6810a7p-1, -0x1.466aed42de3f9p-5, 0x1.9badefe942718p-60},
    {0x1.0842108421084p-1, -0x1.0415d89e74440p-5, -0x1.c05cf1d753621p-59},
    {0x1.0624dd2f1a9fcp-1, -0x1.8492528c8cac5p-6, 0x1.d192d0619fa68p-60},
    {0x1.0410410410410p-1, -0x1.0205658935837p-6, -0x1.27c8e8416e717p-60},
    {0x1.0204081020408p-1, -0x1.010157588de69p-7, -0x1.46662d417cecep-62},
    {0x1.0000000000000p-1, 0.0, 0.0},
};

// log(x) of positive, finite x as hi + lo, within about 2^-66 of it: for
// pow, where y multiplies the logarithm's error. With x = 2^k m and row j
// of m, m r = 1 + u exactly as a double-double (|u| <= 2^-7), and
//   log(x) = (k + d) ln 2 + T + log(1 + u),
// log(1 + u) = u - u^2/2 + u^3 (1/3 - u/4 + ... - u^7/10), whose remainder
// is below 2^-80. The large parts are summed without error; only the
// cubic term and the products with ln 2's low part round, far below the
// result's last bit.
inline void logExtended(double x, double& hi, double& lo) {
  int k = 0;
  if (x < 0x1p-1022) { // subnormal: make it normal first
    x *= 0x1p54;
    k = -54;
  }
  const uint64_t bitsX = bits(x);
  const uint64_t fraction = bitsX & 0x000FFFFFFFFFFFFFull;
  const int j = int((fraction + (1ull << 45)) >> 46); // the nearest sixty-fourth, 0 to 64
  const LogRow& row = kLogTable[j];
  const double kd = double(k + int(bitsX >> 52) - 1023 + (j >= 27));
  const double m = fromBits(fraction | 0x3FF0000000000000ull); // [1, 2)
  double p, pe;
  twoProduct(m, row.r, p, pe);
  // m r = 1 + u: p - 1 is exact (p lies within 2^-7 of 1), pe below its
  // last bit.
  const double a = p - 1.0;
  const double u = a + pe;
  const double uLow = pe - (u - a);
  double square, squareError;
  twoProduct(u, u, square, squareError);
  constexpr double kTerms[] = {1.0 / 3, -1.0 / 4, 1.0 / 5, -1.0 / 6,
                               1.0 / 7, -1.0 / 8, 1.0 / 9, -1.0 / 10};
  const double cubic = u * square * polynomial(u, kTerms);
  double s1, e1, s2, e2, s3, e3;
  twoSum(kd * kLn2Hi, row.hi, s1, e1); // the product is exact
  twoSum(s1, u, s2, e2);
  twoSum(s2, -0.5 * square, s3, e3);
  // uLow / (1 + u) to the size that matters: uLow (1 - u).
  const double t =
      (e1 + e2 + e3) + (((row.lo + kd * kLn2Lo) - 0.5 * squareError) + (cubic + (uLow - uLow * u)));
  hi = s3 + t;
  lo = t - (hi - s3);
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
  if (t < 0x1p-27) // atan(t) = t - t^3/3 rounds to t; halving t would round a subnormal
    return t;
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
  if (x > detail::kExpOverflow)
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

// x^y with C's special values: pow(x, 0) and pow(1, y) are 1, even for a
// NaN; pow(-1, +-inf) is 1. Finite negative x gives a real result for
// integer y only (NaN otherwise); -0 and -inf give the signed zeros and
// infinities.
inline double pow(double x, double y) {
  if (y == 0.0 || x == 1.0)
    return 1.0;
  if (detail::isNaN(x) || detail::isNaN(y))
    return detail::kNaN;
  const double ay = y < 0.0 ? -y : y;
  // Every double from 2^53 up is an even integer; below, the conversion is
  // exact for integers.
  bool integer = true, odd = false;
  if (ay < 0x1p53) {
    const int64_t n = int64_t(ay);
    integer = double(n) == ay;
    odd = integer && (n & 1) != 0;
  }
  bool negate = false;
  if (detail::bits(x) >> 63) { // negative, or -0
    if (!integer && x != 0.0 && x != -detail::kInfinity)
      return detail::kNaN;
    negate = odd;
    x = -x;
  }
  double result;
  if (x == 1.0) { // x was -1
    result = 1.0;
  } else if (x == 0.0) {
    result = y > 0.0 ? 0.0 : detail::kInfinity;
  } else if (x == detail::kInfinity) {
    result = y > 0.0 ? detail::kInfinity : 0.0;
  } else {
    // y log x as p + (e + y ll), within 2^-66 of it: the result's error
    // is exp's own and no more than a tenth of an ulp besides.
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
  if (x == 0.0) // keeps the sign of -0
    return x;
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
  if (x == 0.0) { // keeps the sign of -0
    s = x, c = 1.0;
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
  const bool negative = detail::bits(x) >> 63; // -0 included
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
  double a; // the angle of (x, |y|), in [0, pi]
  if (ax == detail::kInfinity && ay == detail::kInfinity) {
    a = xNegative ? detail::kPi - (detail::kHalfPi * 0.5 - detail::kPiLow) : detail::kHalfPi * 0.5;
  } else if (ay >
             ax) { // pi/2 -+ atan(|x| / |y|): from pi/2, not pi - (pi/2 - ...), which rounds twice
    const double t = detail::atanUnit(ax / ay);
    a = xNegative ? detail::kHalfPi + (t + detail::kHalfPiLow)
                  : detail::kHalfPi - (t - detail::kHalfPiLow);
  } else { // (0, 0) too: 0, or pi for negative x
    const double t = ay == 0.0 ? 0.0 : detail::atanUnit(ay / ax);
    a = xNegative ? detail::kPi - (t - detail::kPiLow) : t;
  }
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
  double r;
  if (ax > detail::kExpOverflow) {
    r = detail::halfExp(ax);
  } else {
    const double e = exp(ax);
    r = 0.5 * (e - 1.0 / e);
  }
  return x < 0.0 ? -r : r;
}

inline double cosh(double x) {
  const double ax = x < 0.0 ? -x : x;
  if (ax > detail::kExpOverflow)
    return detail::halfExp(ax);
  const double e = exp(ax);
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
  const bool negative = detail::bits(x) >> 63; // -0 included
  const double ax = negative ? -x : x;
  double r;
  if (ax > 0x1p28) // sqrt(x^2 + 1) = x to double precision
    r = log(ax) + 0x1.62e42fefa39efp-1;
  else // log(x + sqrt(x^2 + 1)) = log1p(x + x^2 / (1 + sqrt(x^2 + 1)))
    r = log1p(ax + ax * ax / (1.0 + __builtin_sqrt(ax * ax + 1.0)));
  return negative ? -r : r;
}

// sqrt(x^2 + y^2). Where the sum of squares would overflow or lose bits
// below the normal range, the arguments are scaled by a power of two first;
// an infinity gives +inf, even beside a NaN, as in C.
inline double hypot(double x, double y) {
  const double s = x * x + y * y;
  if (s >= 0x1p-968 && s < detail::kInfinity)
    return __builtin_sqrt(s);
  const double ax = x < 0.0 ? -x : x, ay = y < 0.0 ? -y : y;
  if (ax == detail::kInfinity || ay == detail::kInfinity)
    return detail::kInfinity;
  if (detail::isNaN(s))
    return detail::kNaN;
  // The larger square then lies well inside the normal range; the scaling
  // rounds nothing that the sum keeps.
  const double k = s == detail::kInfinity ? 0x1p-600 : 0x1p600;
  const double kx = ax * k, ky = ay * k;
  return __builtin_sqrt(kx * kx + ky * ky) / k;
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
