#pragma once
// IIR filter design in three steps: an s-plane low-pass prototype with its
// cut-off at 1 rad/s, a mapping of its roots to the z-plane at the wanted
// frequency, and cascaded second-order sections normalised to a reference
// gain. The engine uses one configuration, a 30 Hz second-order Bessel
// low-pass, as its gain smoothers (see GainSmoother below).
//
// Thread safety: design (generateSPlaneHalfBandLowPass, poleFilterTransform,
// generateCoefficients) may allocate nothing but is meant for reset time;
// IIRFilter::nextBuffer is [audio] and never allocates, locks or throws.
#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <numbers>

#include "vantor/dsp/fatal.h"
#include "quadrel/math/portable.h"

namespace vantor {

enum class IIRType : int32_t { lowPass = 0, highPass = 1 };

enum class IIRDesign : int32_t { butterworth = 0, bessel = 1, chebyshev1 = 2, chebyshev2 = 3 };

struct IIRDescriptor {
  IIRType type = IIRType::lowPass;
  IIRDesign design = IIRDesign::butterworth;
  int32_t order = 2;
  float frequency = 1000.0f; // Hz
  float rippleDB = 1.0f;     // pass-band ripple of chebyshev1
  float stopbandDB = 40.0f;  // stop-band attenuation of chebyshev2
};

// Poles and zeros of a filter of order at most M. A root whose real part is
// +infinity stands for a root at infinity.
template <int M>
struct IIRLayout {
  int32_t numZeros = 0;
  int32_t numPoles = 0;
  double normalGain = 1.0;
  double normalW = 0.0; // radians per sample where the gain is normalGain
  std::complex<double> poles[M];
  std::complex<double> zeros[M];

  IIRLayout() { reset(); }

  void reset() {
    numZeros = 0;
    numPoles = 0;
    normalGain = 1.0;
    normalW = 0.0;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (int i = 0; i < M; ++i) {
      poles[i] = {nan, nan};
      zeros[i] = {nan, nan};
    }
  }

  void addPole(std::complex<double> p) {
    if (numPoles >= M)
      dspFatal("IIR design: more poles than the layout holds");
    poles[numPoles++] = p;
  }
  void addZero(std::complex<double> z) {
    if (numZeros >= M)
      dspFatal("IIR design: more zeros than the layout holds");
    zeros[numZeros++] = z;
  }
};

namespace iir_detail {

inline std::complex<double> infinity() {
  return {std::numeric_limits<double>::infinity(), 0.0};
}

inline bool isInfinite(std::complex<double> r) { return r.real() == std::numeric_limits<double>::infinity(); }

// Complex division scaled on the larger component of the divisor, so that
// neither |d|^2 nor the products overflow for large coefficients.
inline std::complex<double> divide(std::complex<double> n, std::complex<double> d) {
  const double a = n.real(), b = n.imag(), c = d.real(), e = d.imag();
  if (std::fabs(c) >= std::fabs(e)) {
    const double r = e / c, den = c + e * r;
    return {(a + b * r) / den, (b - a * r) / den};
  }
  const double r = c / e, den = c * r + e;
  return {(a * r + b) / den, (b * r - a) / den};
}

// Bessel poles normalised for unit group delay at DC, to four decimals.
struct BesselRow {
  int numPairs;
  double pairs[4][2];
  bool hasReal;
  double real;
};

inline const BesselRow& besselRow(int order) {
  static const BesselRow rows[7] = {
      {1, {{-1.5, 0.866}}, false, 0.0},
      {1, {{-1.839, 1.7543}}, true, -2.3222},
      {2, {{-2.1039, 2.6575}, {-2.8961, 0.8672}}, false, 0.0},
      {2, {{-2.3247, 3.571}, {-3.352, 1.7427}}, true, -3.6467},
      {3, {{-2.5158, 4.4927}, {-3.7357, 2.6263}, {-4.2484, 0.8675}}, false, 0.0},
      {3, {{-2.6857, 5.4206}, {-4.0701, 3.5173}, {-4.7584, 1.7393}}, true, -4.9716},
      {4, {{-5.2049, 2.6162}, {-4.3683, 4.4146}, {-2.8388, 6.354}, {-5.5878, 0.8676}}, false, 0.0},
  };
  return rows[order - 2];
}

// e^z and e^(i w), from the functions whose bits do not depend on the
// processor (the standard library's complex forms call the C library's).
inline std::complex<double> unitPhasor(double w) {
  double s, c;
  quadrel::portable::sinCos(w, s, c);
  return {c, s};
}
inline std::complex<double> complexExp(std::complex<double> z) {
  return quadrel::portable::exp(z.real()) * unitPhasor(z.imag());
}

} // namespace iir_detail

// Fills `out` with an s-plane low-pass prototype; the order must not exceed M.
template <int M>
void generateSPlaneHalfBandLowPass(IIRDesign design, int order, double rippleDB, double stopbandDB,
                                   IIRLayout<M>& out) {
  using C = std::complex<double>;
  out.reset();
  const double pi = std::numbers::pi;
  switch (design) {
  case IIRDesign::butterworth: {
    for (int i = 1; i <= order / 2; ++i) {
      const double angle = pi * (2 * i + order - 1) / (2.0 * order);
      out.addPole({quadrel::portable::cos(angle), quadrel::portable::sin(angle)});
      out.addPole({quadrel::portable::cos(angle), -quadrel::portable::sin(angle)});
      out.addZero(iir_detail::infinity());
      out.addZero(iir_detail::infinity());
    }
    if (order % 2 == 1) {
      out.addPole({-1.0, 0.0});
      out.addZero(iir_detail::infinity());
    }
    break;
  }
  case IIRDesign::bessel: {
    if (order < 2 || order > 8)
      dspFatal("IIR design: Bessel order must be 2 to 8");
    const iir_detail::BesselRow& row = iir_detail::besselRow(order);
    for (int i = 0; i < row.numPairs; ++i) {
      out.addPole({row.pairs[i][0], row.pairs[i][1]});
      out.addPole({row.pairs[i][0], -row.pairs[i][1]});
    }
    if (row.hasReal)
      out.addPole({row.real, 0.0});
    break;
  }
  case IIRDesign::chebyshev1: {
    const double eps = std::sqrt(quadrel::portable::pow(10.0, 0.1 * rippleDB) - 1.0);
    const double a = quadrel::portable::asinh(1.0 / eps) / order;
    for (int i = 0; i < order / 2; ++i) {
      const double theta = pi * (1 - order + 2 * i) / (2.0 * order);
      const double re = -quadrel::portable::sinh(a) * quadrel::portable::cos(theta),
                   im = quadrel::portable::cosh(a) * quadrel::portable::sin(theta);
      out.addPole({re, im});
      out.addPole({re, -im});
      out.addZero(iir_detail::infinity());
      out.addZero(iir_detail::infinity());
    }
    if (order % 2 == 1) {
      out.addPole({-quadrel::portable::sinh(a), 0.0});
      out.addZero(iir_detail::infinity());
    }
    break;
  }
  case IIRDesign::chebyshev2: {
    const double eps = std::sqrt(1.0 / (quadrel::portable::pow(10.0, 0.1 * stopbandDB) - 1.0));
    const double a = quadrel::portable::asinh(1.0 / eps) / order;
    for (int i = 0; i < order / 2; ++i) {
      const double theta = pi * (1 - order + 2 * i) / (2.0 * order);
      const C q{-quadrel::portable::sinh(a) * quadrel::portable::cos(theta),
                quadrel::portable::cosh(a) * quadrel::portable::sin(theta)};
      const C p = q / std::norm(q);
      out.addPole(p);
      out.addPole(std::conj(p));
      const double zi = 1.0 / quadrel::portable::cos(pi * (2 * i + 1) / (2.0 * order));
      out.addZero({0.0, zi});
      out.addZero({0.0, -zi});
    }
    if (order % 2 == 1) {
      out.addPole({-1.0 / quadrel::portable::sinh(a), 0.0});
      out.addZero(iir_detail::infinity());
    }
    break;
  }
  default:
    break; // unknown designs leave the prototype empty
  }
}

// Maps an s-plane prototype to the z-plane at desc.frequency / sampleRate.
// Bessel designs use pole-zero matching (which keeps their group delay),
// the others the bilinear transform with pre-warping.
template <int M>
void poleFilterTransform(IIRLayout<M>& digital, const IIRLayout<M>& analog, const IIRDescriptor& desc,
                         double sampleRate) {
  using C = std::complex<double>;
  digital = analog;
  const double w = double(desc.frequency) / sampleRate;
  const bool matched = desc.design == IIRDesign::bessel;
  auto mapAll = [&](auto&& map) {
    for (int i = 0; i < digital.numPoles; ++i)
      digital.poles[i] = map(digital.poles[i]);
    for (int i = 0; i < digital.numZeros; ++i)
      digital.zeros[i] = map(digital.zeros[i]);
  };
  if (desc.type == IIRType::lowPass) {
    const double t = quadrel::portable::tan(std::numbers::pi * w);
    mapAll([&](C r) -> C {
      if (iir_detail::isInfinite(r))
        return {-1.0, 0.0};
      if (matched)
        return iir_detail::complexExp(2.0 * std::numbers::pi * w * r);
      return iir_detail::divide(1.0 + t * r, 1.0 - t * r);
    });
    while (digital.numZeros < digital.numPoles)
      digital.addZero({-1.0, 0.0});
  } else if (desc.type == IIRType::highPass) {
    digital.normalW = std::numbers::pi - digital.normalW;
    const double g = 1.0 / quadrel::portable::tan(std::numbers::pi * w);
    mapAll([&](C r) -> C {
      if (iir_detail::isInfinite(r))
        return {1.0, 0.0};
      if (matched)
        return -iir_detail::complexExp(g * r);
      return -iir_detail::divide(1.0 + g * r, 1.0 - g * r);
    });
    while (digital.numZeros < digital.numPoles)
      digital.addZero({1.0, 0.0});
  } else {
    dspFatal("IIR design: unknown filter type");
  }
}

// Cascade of (M + 1) / 2 second-order sections:
// y = b0 x + b1 x1 + b2 x2 - a1 y1 - a2 y2, in double precision.
template <int M>
struct IIRFilter {
  struct Section {
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  };
  static constexpr int maxSections = (M + 1) / 2;

  int32_t numSections = 0;
  Section sections[maxSections];

  void generateCoefficients(const IIRLayout<M>& layout) {
    const int roots = layout.numPoles > layout.numZeros ? layout.numPoles : layout.numZeros;
    numSections = 0;
    for (int i = 0; i < roots; i += 2) {
      Section& s = sections[numSections++];
      s = Section{};
      if (i + 1 < roots) {
        pairCoefficients(layout.poles[i], layout.poles[i + 1], s.a1, s.a2);
        pairCoefficients(layout.zeros[i], layout.zeros[i + 1], s.b1, s.b2);
        s.b0 = 1.0;
      } else {
        // First-order section with numerator 1 - z z^-1, so that a zero at +1
        // (high-pass) keeps the pass band's sign.
        s.b0 = 1.0;
        s.b1 = -layout.zeros[i].real();
        s.b2 = 0.0;
        s.a1 = -layout.poles[i].real();
        s.a2 = 0.0;
      }
    }
    const std::complex<double> h = response(layout.normalW / (2.0 * std::numbers::pi));
    const double g = layout.normalGain / quadrel::portable::hypot(h.real(), h.imag());
    if (numSections > 0) {
      sections[0].b0 *= g;
      sections[0].b1 *= g;
      sections[0].b2 *= g;
    }
  }

  // H(e^(j 2 pi f)), f in cycles per sample. [any]
  std::complex<double> response(double f) const {
    const double w = 2.0 * std::numbers::pi * f;
    const std::complex<double> z1 = iir_detail::unitPhasor(-w),
                               z2 = iir_detail::unitPhasor(-2.0 * w);
    std::complex<double> num{1.0, 0.0}, den{1.0, 0.0};
    for (int i = 0; i < numSections; ++i) {
      const Section& s = sections[i];
      num *= s.b0 + s.b1 * z1 + s.b2 * z2;
      den *= 1.0 + s.a1 * z1 + s.a2 * z2;
    }
    return iir_detail::divide(num, den);
  }

  // Zeroes every section's state. [any]
  void clearState() {
    for (Section& s : sections)
      s.x1 = s.x2 = s.y1 = s.y2 = 0.0;
  }

  // Sets the state to the steady state of a constant input, so that the
  // output is exactly `target` from the first sample on. [audio]
  void primeTo(float target) {
    double v = target;
    for (int i = numSections - 1; i >= 0; --i) {
      Section& s = sections[i];
      s.y1 = s.y2 = v;
      const double in = v * (1.0 + s.a1 + s.a2) / (s.b0 + s.b1 + s.b2);
      s.x1 = s.x2 = in;
      v = in;
    }
  }

  // Runs the cascade on the constant input `target`, writing `frames`
  // outputs. [audio]
  void nextBuffer(float target, float* output, int frames) {
    if (frames <= 0 || numSections == 0)
      return;
    // A section fed a constant that its equation gives back its own state
    // for, bit for bit, does so at every sample after: it passes a
    // constant on without running (a settled smoother, most of the time).
    int i = 0;
    float value = target;
    for (; i < numSections && settled(sections[i], double(value)); ++i)
      value = float(sections[i].y1);
    std::fill(output, output + frames, value);
    for (; i < numSections; ++i)
      runSection(sections[i], output, frames);
  }

private:
  static void pairCoefficients(std::complex<double> r0, std::complex<double> r1, double& c1, double& c2) {
    if (r0.imag() != 0.0 || std::isnan(r0.imag())) {
      c1 = -2.0 * r0.real();
      c2 = std::norm(r0);
    } else {
      c1 = -(r0.real() + r1.real());
      c2 = r0.real() * r1.real();
    }
  }

  // Whether one step of the section's equation on input x gives back its
  // state bit for bit. A constant input otherwise goes through that
  // equation sample by sample: the state after any number of calls is the
  // same as after one call over all the samples, so how the samples are cut
  // into calls (the host's block size) changes no output bit.
  static bool settled(const Section& s, double x) {
    auto same = [](double a, double b) { return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b); };
    if (!same(s.x1, x) || !same(s.x2, x) || !same(s.y2, s.y1))
      return false;
    const double y = s.b0 * x + s.b1 * s.x1 + s.b2 * s.x2 - s.a1 * s.y1 - s.a2 * s.y2; // as runSection
    return same(y, s.y1);
  }

  static void runSection(Section& s, float* io, int frames) {
    double x1 = s.x1, x2 = s.x2, y1 = s.y1, y2 = s.y2;
    for (int n = 0; n < frames; ++n) {
      const double x = io[n];
      const double y = s.b0 * x + s.b1 * x1 + s.b2 * x2 - s.a1 * y1 - s.a2 * y2;
      io[n] = float(y);
      x2 = x1;
      x1 = x;
      y2 = y1;
      y1 = y;
    }
    s.x1 = x1;
    s.x2 = x2;
    s.y1 = y1;
    s.y2 = y2;
  }
};

// One parameter smoother: a 30 Hz second-order Bessel low-pass fed with a
// constant target per chunk. The first chunk after construction starts at
// its target; after a later design() the output rises from 0 along the step
// response, because design() clears the state but keeps the primed flag.
struct GainSmoother {
  static constexpr float cutoffHz = 30.0f;

  IIRFilter<2> filter;
  bool primed = false;

  // Designs the filter for the rate and clears its state. [audio] (reset)
  void design(float sampleRate);

  // Writes `frames` gains ramping toward `target` into `ramp`. [audio]
  void nextBuffer(float target, float* ramp, int frames) {
    if (!primed) {
      filter.primeTo(target);
      primed = true;
    }
    filter.nextBuffer(target, ramp, frames);
  }
};

} // namespace vantor
