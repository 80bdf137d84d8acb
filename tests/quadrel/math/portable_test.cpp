// The processor-independent elementary functions against references of
// higher precision: the C library's long double functions (eleven more
// bits) over the ranges their callers use and beyond, at the worst inputs
// found by far longer searches, and libquadmath's 113-bit functions where
// 64 bits are too few (the extended logarithm that pow relies on). Where C
// defines a result exactly (zeros and their signs, infinities, NaN, exact
// powers), the C library's own result at run time, bit for bit.
#include "quadrel/math/portable.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <quadmath.h>
#include <random>
#include <string>
#include <vector>

namespace quadrel {
namespace {

namespace pm = portable;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// |got - want| in ulps of the exact value: 2^(e - 52) for want in
// [2^e, 2^(e + 1)), 2^-1074 below the normal range.
double ulps(double got, long double want) {
  if (std::isinf(want) || std::isinf(got))
    return (long double)got == want ? 0.0 : kInf;
  int e;
  std::frexp(want, &e);
  const long double ulp = std::ldexp(1.0L, std::max(e - 53, -1074));
  return double(std::fabs((long double)got - want) / ulp);
}

// A one-argument function of the header and its reference, as the tables
// below take them.
#define AGAINST_LONG_DOUBLE(f)                                                                     \
  [](double x, double) { return pm::f(x); }, [](long double x, long double) { return f##l(x); }
#define AGAINST_C(f)                                                                               \
  [](double x, double) { return pm::f(x); }, [](double x, double) { return std::f(x); }

struct Input {
  double x, y = 0.0; // y only for two arguments
};

struct Accuracy {
  const char* name;
  std::function<double(double, double)> got;
  std::function<long double(long double, long double)> want;
  std::function<Input(std::mt19937_64&)> pick; // a random input of the range
  double maxUlps;
  std::vector<Input> worst; // the worst inputs that searches of 10^8 and more found
};

std::function<Input(std::mt19937_64&)> uniform(double lo, double hi) {
  return [=](std::mt19937_64& rng) {
    return Input{std::uniform_real_distribution<double>(lo, hi)(rng), 0.0};
  };
}
// e^u for u in [lo, hi]: every binade alike.
std::function<Input(std::mt19937_64&)> spread(double lo, double hi) {
  return [=](std::mt19937_64& rng) {
    return Input{std::exp(std::uniform_real_distribution<double>(lo, hi)(rng)), 0.0};
  };
}

// The bounds are the header's accuracy table.
TEST(Portable, WithinItsUlpsOfTheExactValue) {
  // clang-format off
  const Accuracy cases[] = {
      {"exp", AGAINST_LONG_DOUBLE(exp), uniform(-745.13, 709.78), 1.0,
       {{-152.1436468793097}, {-0.99739130033116996}}},
      {"log", AGAINST_LONG_DOUBLE(log), spread(-745, 709), 1.0, {{0.70400306180690453}}},
      {"log near 1", AGAINST_LONG_DOUBLE(log), uniform(0.5, 2), 1.0,
       {{0.70382114354207503}, {0.70649419731158403}}},
      {"log2", AGAINST_LONG_DOUBLE(log2), spread(-745, 709), 1.9,
       {{1.4107392784591226}, {1.4114151023884272}}},
      {"log10", AGAINST_LONG_DOUBLE(log10), spread(-745, 709), 1.95,
       {{1.3293139083823602}, {0.56808312862687682}}},
      {"log1p", AGAINST_LONG_DOUBLE(log1p), uniform(-0.9, 3), 1.25,
       {{0.27897150410091182}, {0.28352976183980666}, {-0.29350569134982074}}},
      {"exp2", AGAINST_LONG_DOUBLE(exp2), uniform(-1075, 1024), 1.05,
       {{0.57126456482945431}, {-206.43042375431583}}},
      {"sin", AGAINST_LONG_DOUBLE(sin), uniform(-10, 10), 1.5, {{9.4873056567443719}}},
      {"sin, far", AGAINST_LONG_DOUBLE(sin), uniform(-1.6e6, 1.6e6), 2.5,
       {{140278.52024162281}, {312905.64473376155}}},
      {"cos", AGAINST_LONG_DOUBLE(cos), uniform(-10, 10), 1.5, {{7.6014061681776575}}},
      {"cos, far", AGAINST_LONG_DOUBLE(cos), uniform(-1.6e6, 1.6e6), 2.5,
       {{1433714.6273380299}, {366317.8091441018}}},
      {"tan", AGAINST_LONG_DOUBLE(tan), uniform(-1.5, 1.5), 3.05,
       {{1.0442174758326215}, {1.0438823421056858}}},
      {"tan, far", AGAINST_LONG_DOUBLE(tan), uniform(-1.6e6, 1.6e6), 4.3,
       {{1075708.8158463247}, {989263.17747665045}}},
      {"atan", AGAINST_LONG_DOUBLE(atan), uniform(-20, 20), 3.9,
       {{0.41448245671139977}, {0.43911617167303468}, {0.42849532400904183}}},
      {"atan2", [](double y, double x) { return pm::atan2(y, x); },
       [](long double y, long double x) { return atan2l(y, x); },
       [](std::mt19937_64& rng) {
         std::uniform_real_distribution<double> u(-5, 5);
         return Input{u(rng), u(rng)};
       },
       4.25, {{-16.845041790024347, 40.045382994237741}, {-98.783061193071433, 234.00169166062017}}},
      {"sinh", AGAINST_LONG_DOUBLE(sinh), uniform(-5, 5), 2.1, {{0.87249742979722189}, {0.88104799850562787}}},
      {"sinh near overflow", AGAINST_LONG_DOUBLE(sinh), uniform(709.78, 710.4758), 2.1, {{710.17692226044301}}},
      {"cosh", AGAINST_LONG_DOUBLE(cosh), uniform(-5, 5), 1.5, {{3.8231122436561367}, {0.99250933112426443}}},
      {"cosh near overflow", AGAINST_LONG_DOUBLE(cosh), uniform(-710.4758, -709.78), 1.5, {{-710.17692226044301}}},
      {"asinh", AGAINST_LONG_DOUBLE(asinh), uniform(-10, 10), 2.15,
       {{0.12532269693558004}, {0.25092945824146906}}},
      {"hypot", [](double x, double y) { return pm::hypot(x, y); },
       [](long double x, long double y) { return hypotl(x, y); },
       [](std::mt19937_64& rng) {
         std::uniform_real_distribution<double> u(-700, 700), v(-40, 40);
         const double x = std::exp(u(rng));
         return Input{x, x * std::exp(v(rng))};
       },
       1.25, {{2.2096434430450051e+144, 1.6267214073517396e+144}, {4.2341397699418565e+298, 6.0944398386886042e+298}}},
      {"pow(x, 1.2)", [](double x, double) { return pm::pow(x, 1.2); },
       [](long double x, long double) { return powl(x, (long double)1.2); }, uniform(1e-6, 50), 1.0, {}},
      {"pow(x, 1 / 2.4)", [](double x, double) { return pm::pow(x, 1 / 2.4); },
       [](long double x, long double) { return powl(x, (long double)(1 / 2.4)); }, uniform(0, 1), 1.0, {}},
      {"pow(x, -3.7)", [](double x, double) { return pm::pow(x, -3.7); },
       [](long double x, long double) { return powl(x, (long double)-3.7); }, uniform(1e-6, 50), 1.0, {}},
      {"pow(x, 12.5)", [](double x, double) { return pm::pow(x, 12.5); },
       [](long double x, long double) { return powl(x, 12.5L); }, uniform(1e-6, 50), 1.0, {}},
      {"pow(10, x)", [](double x, double) { return pm::pow(10.0, x); },
       [](long double x, long double) { return powl(10.0L, x); }, uniform(-30, 30), 1.0, {}},
      // Every finite result: y ln x from -745 to 709.78, where the
      // logarithm's error is multiplied most.
      {"pow", [](double x, double y) { return pm::pow(x, y); },
       [](long double x, long double y) { return powl(x, y); },
       [](std::mt19937_64& rng) {
         const double x = std::exp(std::uniform_real_distribution<double>(-10, 10)(rng));
         return Input{x, std::uniform_real_distribution<double>(-745, 709.78)(rng) / std::log(x)};
       },
       1.0, {{0.034201197148997997, 178.13818146373501}, {0.045934650810946581, 166.84258066089228},
             {5.0031162299131106e+270, -0.067273426665855882}, {1.4051868024647785, -1974.555938805958},
             {1.4046345998745318, 2076.5894803856645}}},
  };
  // clang-format on
  for (const Accuracy& c : cases) {
    std::mt19937_64 rng(1);
    std::vector<Input> inputs = c.worst;
    for (int i = 0; i < 200000; ++i)
      inputs.push_back(c.pick(rng));
    double worst = 0.0;
    Input at{};
    for (const Input& in : inputs) {
      const double e = ulps(c.got(in.x, in.y), c.want(in.x, in.y));
      if (!(e <= worst))
        worst = e, at = in;
    }
    EXPECT_LE(worst, c.maxUlps) << c.name << " at " << at.x << ", " << at.y;
  }
}

// The float forms round the double result once: the correctly rounded
// float nearly always.
TEST(Portable, FloatFormsAreRoundedOnce) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(-20.0f, 20.0f);
  int off = 0;
  for (int i = 0; i < 300000; ++i) {
    const float x = u(rng), a = std::fabs(x);
    off += pm::exp(x) != float(expl(x));
    off += pm::sin(x) != float(sinl(x));
    off += pm::cos(x) != float(cosl(x));
    off += pm::log(a) != float(logl(a));
    off += pm::pow(a, 2.4f) != float(powl(a, (long double)2.4f));
    off += pm::atan2(x, 1.5f) != float(atan2l(x, 1.5L));
  }
  EXPECT_LE(off, 3) << "of 1.8 million";
}

bool sameBits(double a, double b) {
  return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0;
}

struct Special {
  const char* name;
  double (*got)(double, double);
  double (*want)(double, double);
  std::vector<Input> inputs;
};

// Where C defines the result (C11 Annex F) or it is exact, the C library's
// result at run time: the sign of a zero counts, any NaN matches a NaN.
TEST(Portable, SpecialValuesAsC) {
  const double dmin = std::numeric_limits<double>::denorm_min(), tiny = 0x0.012688b70e62bp-1022;
  // Inputs grouped by what they try.
  // clang-format off
  const Special cases[] = {
      {"exp", AGAINST_C(exp),
       {{0.0}, {-0.0}, {kInf}, {-kInf}, {kNaN}, {710.0}, {-746.0}, {-740.0}, {dmin}, {-dmin}}},
      {"log", AGAINST_C(log),
       {{0.0}, {-0.0}, {1.0}, {kInf}, {-kInf}, {-1.0}, {-dmin}, {kNaN}, {0x1p-1070}}},
      {"log2", AGAINST_C(log2),
       {{0.0}, {-0.0}, {1.0}, {kInf}, {-1.0}, {kNaN}, {1024.0}, {0x1p-1074}, {0x1p-1022}, {0x1p1023}}},
      {"log10", AGAINST_C(log10),
       {{0.0}, {-0.0}, {1.0}, {kInf}, {-1.0}, {kNaN}}},
      {"log1p", AGAINST_C(log1p),
       {{0.0}, {-0.0}, {-1.0}, {-2.0}, {kInf}, {-kInf}, {kNaN}, {dmin}, {-tiny}, {1e-300}}},
      {"exp2", AGAINST_C(exp2),
       {{0.0}, {-0.0}, {kInf}, {-kInf}, {kNaN}, {10.0}, {-1074.0}, {-1076.0}, {1023.0}, {1024.0}}},
      {"sin", AGAINST_C(sin),
       {{0.0}, {-0.0}, {kInf}, {-kInf}, {kNaN}, {dmin}, {-tiny}, {-1e-300}}},
      {"cos", AGAINST_C(cos),
       {{0.0}, {-0.0}, {kInf}, {-kInf}, {kNaN}, {dmin}, {-1e-300}}},
      {"tan", AGAINST_C(tan),
       {{0.0}, {-0.0}, {kInf}, {-kInf}, {kNaN}, {dmin}, {-tiny}, {-1e-300}}},
      {"atan", AGAINST_C(atan),
       {{0.0}, {-0.0}, {kInf}, {-kInf}, {kNaN}, {dmin}, {-dmin}, {tiny}, {-tiny}, {1e-300}, {-0x1p-1022}}},
      {"sinh", AGAINST_C(sinh),
       {{0.0}, {-0.0}, {kInf}, {-kInf}, {kNaN}, {dmin}, {-tiny}, {710.4759}, {-711.0}, {1e300}}},
      {"cosh", AGAINST_C(cosh),
       {{0.0}, {-0.0}, {kInf}, {-kInf}, {kNaN}, {dmin}, {710.4759}, {-711.0}}},
      {"asinh", AGAINST_C(asinh),
       {{0.0}, {-0.0}, {kInf}, {-kInf}, {kNaN}, {dmin}, {-tiny}, {-1e-300}}},
      {"atan2", [](double y, double x) { return pm::atan2(y, x); },
       [](double y, double x) { return std::atan2(y, x); },
       {{0.0, 0.0}, {-0.0, 0.0}, {0.0, -0.0}, {-0.0, -0.0}, {0.0, -1.0}, {-0.0, -1.0}, {0.0, 1.0}, {-0.0, 1.0},
        {-1.0, 0.0}, {-1.0, -0.0}, {1.0, 0.0}, {1.0, -0.0}, {1.0, -1e-300}, {-1e300, -dmin},
        {1.0, -kInf}, {-1.0, -kInf}, {1.0, kInf}, {-1.0, kInf}, {kInf, 1.0}, {-kInf, 1.0}, {kInf, -1.0},
        {-kInf, -1.0}, {kInf, -kInf}, {-kInf, -kInf}, {kInf, kInf}, {-kInf, kInf},
        {kNaN, 1.0}, {1.0, kNaN}, {kNaN, kInf},
        {dmin, 1.0}, {-tiny, 1.0}, {dmin, 2.0}, {1e-300, 1e10}}},
      {"hypot", [](double x, double y) { return pm::hypot(x, y); },
       [](double x, double y) { return std::hypot(x, y); },
       {{kInf, kNaN}, {kNaN, -kInf}, {kNaN, 1.0}, {0.0, 0.0}, {-0.0, -0.0}, {3.0, -4.0},
        {dmin, 0.0}, {-3 * dmin, 4 * dmin}, {3 * 0x1p1000, 4 * 0x1p1000}, {-0x1p1023, 0.0}}},
      {"pow", [](double x, double y) { return pm::pow(x, y); }, [](double x, double y) { return std::pow(x, y); },
       {// pow(x, +-0) and pow(1, y) are 1, NaN or not; pow(-1, +-inf) is 1
        {kNaN, 0.0}, {kNaN, -0.0}, {-kInf, 0.0}, {1.0, kNaN}, {1.0, -kInf}, {1.0, 1e300}, {-1.0, kInf},
        {-1.0, -kInf}, {-1.0, kNaN}, {kNaN, 1.0},
        // the parity of large y: every double from 2^53 up is even
        {-1.0, 0x1p51 + 1}, {-1.0, 0x1p52 + 1}, {-1.0, 0x1p52 + 2}, {-1.0, 0x1p53 - 1}, {-1.0, 0x1p53},
        {-1.0, -(0x1p52 + 3)}, {-1.0, 0x1p51 + 0.5}, {-2.0, 0.5}, {-1.0, 1e300}, {-2.0, 0x1p52 + 1},
        // zeros
        {0.0, -3.0}, {-0.0, -3.0}, {-0.0, -1.0}, {0.0, -2.0}, {-0.0, -2.0}, {-0.0, -0.5}, {0.0, -kInf},
        {-0.0, -kInf}, {0.0, 3.0}, {-0.0, 3.0}, {-0.0, 2.0}, {0.0, 1.2}, {-0.0, 0.5}, {-0.0, kInf},
        // infinities
        {-kInf, 3.0}, {-kInf, -3.0}, {-kInf, 2.0}, {-kInf, -2.0}, {-kInf, 0.5}, {-kInf, -0.5},
        {kInf, -1.0}, {kInf, 0.5}, {0.5, kInf}, {0.5, -kInf}, {-0.5, kInf}, {-0.5, -kInf}, {2.0, kInf},
        {2.0, -kInf}, {-2.0, kInf}, {-2.0, -kInf},
        // overflow and underflow keep the sign of an odd power
        {10.0, 400.0}, {-10.0, 401.0}, {-10.0, 400.0}, {10.0, -400.0}, {-10.0, -401.0}, {dmin, 2.0},
        {0x1p-1022, 1.5}, {-0x1p-1074, -1.0},
        // exact results
        {2.0, 10.0}, {2.0, -1074.0}, {-2.0, 3.0}, {-2.0, 4.0}, {4.0, 0.5}, {123.0, 0.0}, {10.0, 22.0},
        {0.5, 1023.0}}},
  };
  // clang-format on
  for (const Special& c : cases)
    for (const Input& in : c.inputs) {
      const double got = c.got(in.x, in.y), want = c.want(in.x, in.y);
      const std::string name = c.name;
      testing::Message call;
      call << name << "(" << in.x;
      if (name == "pow" || name == "atan2" || name == "hypot")
        call << ", " << in.y;
      EXPECT_TRUE(sameBits(got, want)) << call << ") = " << got << ", C " << want;
    }
  for (int k = 0; k <= 22; ++k) // the exact powers of ten: text parsing relies on them
    EXPECT_EQ(pm::pow(10.0, double(k)), std::stod("1e" + std::to_string(k))) << k;
}

// pow's logarithm as hi + lo, within 2^-66 of log(x) (measured 2^-66.4):
// pow's error is then exp's own and a tenth of an ulp more at most. Its
// table against the 113-bit logarithm first.
TEST(Portable, ExtendedLogarithmCarriesItsRounding) {
  const __float128 ln2 = logq(2);
  for (int j = 0; j <= 64; ++j) {
    const pm::detail::LogRow& row = pm::detail::kLogTable[j];
    const __float128 want = -logq(row.r) - (j >= 27 ? ln2 : 0);
    const __float128 error = fabsq((__float128)row.hi + row.lo - want);
    EXPECT_LE(double(error), std::ldexp(std::fabs(double(want)), -104)) << "row " << j;
    EXPECT_EQ(row.hi, double(want)) << "row " << j;
  }
  std::mt19937_64 rng(4);
  std::vector<double> inputs = {1.0080165418637219,     1.0078734362083925, 0x1p-1074,
                                0x1.fffffffffffffp1023, 1.0 - 0x1p-53,      1.0 + 0x1p-52};
  std::uniform_real_distribution<double> anywhere(-744, 709), near1(-40, -1);
  for (int i = 0; i < 100000; ++i) {
    const double d = std::exp(near1(rng));
    inputs.insert(inputs.end(), {std::exp(anywhere(rng)), 1.0 + d, 1.0 - d});
  }
  double worst = 0.0, at = 0.0;
  for (double x : inputs) {
    double hi, lo;
    pm::detail::logExtended(x, hi, lo);
    const __float128 want = logq(x);
    const double relative = double(fabsq(((__float128)hi + lo - want) / want));
    if (relative > worst)
      worst = relative, at = x;
  }
  EXPECT_LE(worst, 0x1p-66) << "at " << at;
}

} // namespace
} // namespace quadrel
