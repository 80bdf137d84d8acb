// The processor-independent elementary functions against the C library's
// long double ones (eleven more bits: a reference for double), over the
// ranges their callers use and beyond, and at the values where C defines
// them exactly.
#include "quadrel/math/portable.h"

#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <random>

namespace quadrel {
namespace {

namespace pm = portable;

// |got - want| in ulps of want.
double ulps(double got, long double want) {
  const double w = double(want);
  if (got == w)
    return 0.0;
  const double a = std::fabs(w);
  const double ulp = std::nextafter(a, std::numeric_limits<double>::infinity()) - a;
  return double(std::fabs((long double)got - want) / ulp);
}

struct Accuracy {
  const char* name;
  std::function<double(double)> got;
  std::function<long double(long double)> want;
  double lo, hi;
  bool logarithmic; // inputs spread as e^u, u in [lo, hi]
  double maxUlps;
};

TEST(Portable, WithinItsUlpsOfTheExactValue) {
  const Accuracy cases[] = {
      {"exp", [](double x) { return pm::exp(x); }, [](long double x) { return expl(x); }, -745,
       709.7, false, 1.0},
      {"log", [](double x) { return pm::log(x); }, [](long double x) { return logl(x); }, -700, 700,
       true, 1.0},
      {"log near 1", [](double x) { return pm::log(x); }, [](long double x) { return logl(x); },
       0.5, 2, false, 1.0},
      {"log2", [](double x) { return pm::log2(x); }, [](long double x) { return log2l(x); }, -700,
       700, true, 2.0},
      {"log10", [](double x) { return pm::log10(x); }, [](long double x) { return log10l(x); },
       -700, 700, true, 2.0},
      {"log1p", [](double x) { return pm::log1p(x); }, [](long double x) { return log1pl(x); },
       -0.9, 3, false, 1.5},
      {"exp2", [](double x) { return pm::exp2(x); }, [](long double x) { return exp2l(x); }, -1070,
       1023, false, 1.0},
      {"sin", [](double x) { return pm::sin(x); }, [](long double x) { return sinl(x); }, -10, 10,
       false, 1.5},
      {"sin, far", [](double x) { return pm::sin(x); }, [](long double x) { return sinl(x); }, -1e5,
       1e5, false, 3.0},
      {"cos", [](double x) { return pm::cos(x); }, [](long double x) { return cosl(x); }, -10, 10,
       false, 1.5},
      {"cos, far", [](double x) { return pm::cos(x); }, [](long double x) { return cosl(x); }, -1e5,
       1e5, false, 3.0},
      {"tan", [](double x) { return pm::tan(x); }, [](long double x) { return tanl(x); }, -1.5, 1.5,
       false, 3.0},
      {"atan", [](double x) { return pm::atan(x); }, [](long double x) { return atanl(x); }, -20,
       20, false, 3.5},
      {"sinh", [](double x) { return pm::sinh(x); }, [](long double x) { return sinhl(x); }, -5, 5,
       false, 2.5},
      {"cosh", [](double x) { return pm::cosh(x); }, [](long double x) { return coshl(x); }, -5, 5,
       false, 2.0},
      {"asinh", [](double x) { return pm::asinh(x); }, [](long double x) { return asinhl(x); }, -10,
       10, false, 2.0},
      {"pow(x, 1.2)", [](double x) { return pm::pow(x, 1.2); },
       [](long double x) { return powl(x, (long double)1.2); }, 1e-6, 50, false, 1.0},
      {"pow(x, 1 / 2.4)", [](double x) { return pm::pow(x, 1 / 2.4); },
       [](long double x) { return powl(x, (long double)(1 / 2.4)); }, 0, 1, false, 1.0},
      {"pow(x, -3.7)", [](double x) { return pm::pow(x, -3.7); },
       [](long double x) { return powl(x, (long double)-3.7); }, 1e-6, 50, false, 1.5},
      {"pow(x, 12.5)", [](double x) { return pm::pow(x, 12.5); },
       [](long double x) { return powl(x, 12.5L); }, 1e-6, 50, false, 2.0},
      {"pow(10, x)", [](double x) { return pm::pow(10.0, x); },
       [](long double x) { return powl(10.0L, x); }, -30, 30, false, 1.5},
  };
  for (const Accuracy& c : cases) {
    std::mt19937_64 rng(1);
    std::uniform_real_distribution<double> u(c.lo, c.hi);
    double worst = 0.0, at = 0.0;
    for (int i = 0; i < 200000; ++i) {
      const double x = c.logarithmic ? std::exp(u(rng)) : u(rng);
      const double e = ulps(c.got(x), c.want(x));
      if (e > worst)
        worst = e, at = x;
    }
    EXPECT_LE(worst, c.maxUlps) << c.name << " at " << at;
  }
  std::mt19937_64 rng(2);
  std::uniform_real_distribution<double> u(-5, 5);
  double worst = 0.0;
  for (int i = 0; i < 200000; ++i) {
    const double y = u(rng), x = u(rng);
    worst = std::max(worst, ulps(pm::atan2(y, x), atan2l(y, x)));
  }
  EXPECT_LE(worst, 4.0) << "atan2";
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

struct Exact {
  const char* what;
  double got, want;
};

TEST(Portable, ExactWhereCIsExact) {
  const double inf = std::numeric_limits<double>::infinity();
  const Exact cases[] = {
      {"exp(0)", pm::exp(0.0), 1.0},
      {"exp(-inf)", pm::exp(-inf), 0.0},
      {"exp(inf)", pm::exp(inf), inf},
      {"exp overflows", pm::exp(710.0), inf},
      {"exp underflows", pm::exp(-746.0), 0.0},
      {"exp to a subnormal", pm::exp(-740.0), double(expl(-740.0L))},
      {"log(1)", pm::log(1.0), 0.0},
      {"log(0)", pm::log(0.0), -inf},
      {"log(inf)", pm::log(inf), inf},
      {"log of a subnormal", pm::log(0x1p-1070), -1070 * double(logl(2.0L))},
      {"log2(1024)", pm::log2(1024.0), 10.0},
      {"log2(2^-1074)", pm::log2(0x1p-1074), -1074.0},
      {"exp2(10)", pm::exp2(10.0), 1024.0},
      {"exp2(-1074)", pm::exp2(-1074.0), 0x1p-1074},
      {"exp2(1024)", pm::exp2(1024.0), inf},
      {"pow(2, 10)", pm::pow(2.0, 10.0), 1024.0},
      {"pow(10, 22)", pm::pow(10.0, 22.0), 1e22},
      {"pow(x, 0)", pm::pow(123.0, 0.0), 1.0},
      {"pow(1, y)", pm::pow(1.0, 1e300), 1.0},
      {"pow(-2, 3)", pm::pow(-2.0, 3.0), -8.0},
      {"pow(-2, 4)", pm::pow(-2.0, 4.0), 16.0},
      {"pow(0, 1.2)", pm::pow(0.0, 1.2), 0.0},
      {"pow(0, -2)", pm::pow(0.0, -2.0), inf},
      {"pow(-0, -1)", pm::pow(-0.0, -1.0), -inf},
      {"pow(inf, -1)", pm::pow(inf, -1.0), 0.0},
      {"pow overflows", pm::pow(10.0, 400.0), inf},
      {"pow underflows", pm::pow(10.0, -400.0), 0.0},
      {"sin(0)", pm::sin(0.0), 0.0},
      {"cos(0)", pm::cos(0.0), 1.0},
      {"atan(inf)", pm::atan(inf), double(atanl(INFINITY))},
      {"atan2(0, -0)", pm::atan2(0.0, -0.0), double(acosl(-1.0L))},
      {"atan2(-0, -1)", pm::atan2(-0.0, -1.0), -double(acosl(-1.0L))},
      {"atan2(1, 0)", pm::atan2(1.0, 0.0), double(acosl(0.0L))},
      {"atan2(inf, inf)", pm::atan2(inf, inf), double(atanl(1.0L))},
      {"sinh(0)", pm::sinh(0.0), 0.0},
      {"cosh(0)", pm::cosh(0.0), 1.0},
  };
  for (const Exact& c : cases)
    EXPECT_EQ(c.got, c.want) << c.what;
  for (int k = 0; k <= 22; ++k) // the exact powers of ten: text parsing relies on them
    EXPECT_EQ(pm::pow(10.0, double(k)), std::stod("1e" + std::to_string(k))) << k;
  EXPECT_TRUE(std::signbit(pm::atan2(-0.0, 1.0)));
  for (double nan : {pm::log(-1.0), pm::pow(-2.0, 0.5), pm::sin(inf), pm::cos(-inf),
                     pm::exp(std::nan("")), pm::atan2(std::nan(""), 1.0)})
    EXPECT_TRUE(std::isnan(nan));
}

} // namespace
} // namespace quadrel
