/*
 * Checks the IIR design and filtering code against numbers printed by a Python script, and against
 * a plain difference equation. Designs go from generateSPlaneHalfBandLowPass (the analog
 * prototype) through poleFilterTransform (the digital layout) to IIRFilter::generateCoefficients,
 * and are then evaluated with response or run with nextBuffer. The Bessel prototype poles, the
 * GainSmoother coefficients and step response, and the Butterworth and Chebyshev designs are
 * compared with the script's output. The cascade's shortcut for settled sections is held to the
 * exact per-sample equation.
 */
#include "vantor/dsp/iir.h"

#include "reference_process.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

namespace vantor {
namespace {

using test::runCommand;
using test::testDataDir;
using test::tokenLines;

const std::vector<std::vector<std::string>>& scipyReference() {
  // The script runs once per test binary because of the static local; every test then filters the
  // cached lines by their first token.
  static const auto lines = tokenLines(runCommand(ZORVANE_PROGRAM_PYTHON3 " " + testDataDir() + "/iir_reference.py"));
  return lines;
}

// Parses tokens from index first to the end with std::stod, which throws on a non-numeric token.
std::vector<double> numbersFrom(const std::vector<std::string>& tokens, size_t first) {
  std::vector<double> v;
  for (size_t i = first; i < tokens.size(); ++i)
    v.push_back(std::stod(tokens[i]));
  return v;
}

bool byRealThenImag(std::complex<double> a, std::complex<double> b) {
  // Real parts within 1e-3 count as equal, so a conjugate pair whose real parts differ only by
  // rounding still sorts by imaginary part.
  if (std::abs(a.real() - b.real()) > 1e-3)
    return a.real() < b.real();
  return a.imag() < b.imag();
}

TEST(IIRDesign, BesselPrototypeMatchesScipyUnitDelayNormalisation) {
  int checked = 0;
  for (const auto& line : scipyReference()) {
    if (line[0] != "bessel_poles")
      continue;
    const int order = std::stoi(line[1]);
    const std::vector<double> v = numbersFrom(line, 2);
    std::vector<std::complex<double>> expected;
    // v holds real, imaginary pairs; a trailing unpaired value is ignored.
    for (size_t i = 0; i + 1 < v.size(); i += 2)
      expected.emplace_back(v[i], v[i + 1]);

    IIRLayout<8> layout;
    generateSPlaneHalfBandLowPass(IIRDesign::bessel, order, 0.0, 0.0, layout);
    ASSERT_EQ(layout.numPoles, order);
    EXPECT_EQ(layout.numZeros, 0);
    std::vector<std::complex<double>> ours(layout.poles, layout.poles + order);
    // The generator's pole order need not match the table's, so both lists are sorted the same way
    // before comparing.
    std::sort(ours.begin(), ours.end(), byRealThenImag);
    std::sort(expected.begin(), expected.end(), byRealThenImag);
    for (int i = 0; i < order; ++i) {
      // The table carries four to five significant digits.
      EXPECT_NEAR(ours[i].real(), expected[i].real(), 3e-4) << "order " << order << " pole " << i;
      EXPECT_NEAR(ours[i].imag(), expected[i].imag(), 3e-4) << "order " << order << " pole " << i;
    }
    ++checked;
  }
  // Exactly seven bessel_poles lines are expected, so a script that prints too few lines fails
  // here.
  EXPECT_EQ(checked, 7);
}

TEST(GainSmoother, CoefficientsAndStepResponseMatchScipy) {
  std::map<double, std::vector<double>> coefficients, steps;
  for (const auto& line : scipyReference()) {
    // A smoother line holds the rate and then b0, b1, b2, a1, a2; a step line holds the rate, one
    // token that is skipped, and then the samples.
    if (line[0] == "smoother")
      coefficients[std::stod(line[1])] = numbersFrom(line, 2);
    else if (line[0] == "step")
      steps[std::stod(line[1])] = numbersFrom(line, 3);
  }
  ASSERT_EQ(coefficients.size(), 3u);
  for (const auto& [rate, c] : coefficients) {
    SCOPED_TRACE(rate);
    GainSmoother smoother;
    smoother.design(float(rate));
    ASSERT_EQ(smoother.filter.numSections, 1);
    const auto& s = smoother.filter.sections[0];
    // The numerator coefficients are small, so their tolerance is relative; the feedback
    // coefficients use an absolute one.
    EXPECT_NEAR(s.b0, c[0], 1e-12 * c[0]);
    EXPECT_NEAR(s.b1, c[1], 1e-12 * c[1]);
    EXPECT_NEAR(s.b2, c[2], 1e-12 * c[2]);
    EXPECT_NEAR(s.a1, c[3], 1e-13);
    EXPECT_NEAR(s.a2, c[4], 1e-13);
    // Unity gain at DC makes the smoother settle exactly on its target.
    EXPECT_NEAR(std::abs(smoother.filter.response(0.0)), 1.0, 1e-12);

    // A smoother reset after its first use rises from 0 along the step
    // response; uneven chunks check that the state carries across calls.
    smoother.primed = true;
    const std::vector<double>& expected = steps.at(rate);
    std::vector<float> out(expected.size());
    const int chunks[] = {1, 7, 128, 1, 2, 20, 128, 3};
    size_t pos = 0;
    for (int i = 0; pos < out.size(); ++i) {
      const int n = std::min<int>(chunks[i % 8], int(out.size() - pos));
      smoother.nextBuffer(1.0f, out.data() + pos, n);
      pos += size_t(n);
    }
    // With zero state and input 1, the first output is b0 x 1.
    EXPECT_EQ(out[0], float(s.b0));
    for (size_t i = 0; i < out.size(); ++i)
      ASSERT_NEAR(out[i], expected[i], 1e-7) << "sample " << i;
  }
}

TEST(GainSmoother, FirstUseStartsAtTargetAndHoldsItExactly) {
  GainSmoother smoother;
  smoother.design(48000.0f);
  std::vector<float> ramp(128);
  for (int chunk = 0; chunk < 20; ++chunk) {
    // Chunks alternate between 5 and 128 samples, and every output must equal the target exactly.
    smoother.nextBuffer(0.3718f, ramp.data(), chunk % 2 ? 128 : 5);
    for (int i = 0; i < (chunk % 2 ? 128 : 5); ++i)
      ASSERT_EQ(ramp[size_t(i)], 0.3718f) << chunk << ":" << i;
  }
  // A new target then ramps toward it; a Bessel step barely overshoots.
  // A redesign keeps the primed flag.
  float last = 0.3718f;
  for (int chunk = 0; chunk < 200; ++chunk) {
    smoother.nextBuffer(1.0f, ramp.data(), 128);
    for (float v : ramp) {
      // Outputs must rise monotonically until they pass 0.99, where rounding around the settling
      // value is allowed.
      ASSERT_TRUE(v >= last || v > 0.99f);
      ASSERT_LE(v, 1.004f); // 0.43 % of the 0.63 step
      last = v;
    }
  }
  // After 200 x 128 = 25,600 samples, the ramp has settled to within 1e-6 of the target.
  EXPECT_NEAR(last, 1.0f, 1e-6);
  smoother.design(44100.0f);
  EXPECT_TRUE(smoother.primed);
  smoother.nextBuffer(1.0f, ramp.data(), 1);
  // A redesign keeps primed but starts from zero state, so the first output is the new b0.
  EXPECT_EQ(ramp[0], float(smoother.filter.sections[0].b0));
}

// Sections that sit at their fixed point pass their constant on without
// running; the outputs must still be the equation's, bit for bit: a
// four-section cascade fed held targets (steps apart, long enough to
// settle, and at 0) in uneven chunks against the equation run sample by
// sample.
TEST(IIRFilter, HeldTargetsGiveTheEquationBitForBit) {
  IIRDescriptor desc;
  // An order of 7 gives (7 + 1) / 2 = 4 sections.
  desc.order = 7; // three second-order sections and a first-order one
  desc.frequency = 30.0f;
  IIRLayout<8> analog, digital;
  generateSPlaneHalfBandLowPass(IIRDesign::bessel, desc.order, desc.rippleDB, desc.stopbandDB, analog);
  poleFilterTransform(digital, analog, desc, 48000.0);
  IIRFilter<8> filter;
  filter.generateCoefficients(digital);
  ASSERT_EQ(filter.numSections, 4);
  // primeTo puts every section at the fixed point for 0.25, and the reference copy starts from the
  // same state.
  filter.primeTo(0.25f);
  IIRFilter<8> reference = filter;

  const float targets[] = {0.25f, 1.0f, 1.0f, 0.0f, -0.5f, -0.5f, 0.25f};
  const int chunks[] = {1, 128, 7, 64, 3};
  std::vector<float> out(128);
  int settledChunks = 0, chunk = 0;
  for (float target : targets)
    for (int held = 0; held < 60000; ++chunk) {
      const int n = chunks[chunk % 5];
      held += n;
      bool allSettled = true;
      for (int i = 0; i < filter.numSections; ++i) {
        const auto& s = filter.sections[i];
        // A section counts as settled when both input delays match and both output delays match.
        allSettled = allSettled && s.y1 == s.y2 && s.x1 == s.x2;
      }
      settledChunks += allSettled;
      filter.nextBuffer(target, out.data(), n);
      for (int t = 0; t < n; ++t) {
        double x = target;
        for (int i = 0; i < reference.numSections; ++i) {
          auto& s = reference.sections[i];
          const double y = s.b0 * x + s.b1 * s.x1 + s.b2 * s.x2 - s.a1 * s.y1 - s.a2 * s.y2;
          s.x2 = s.x1, s.x1 = x, s.y2 = s.y1, s.y1 = y;
          // Each section's output is rounded to float before feeding the next, so the bit-exact
          // comparison holds only if the filter hands float between its sections too.
          x = double(float(y));
        }
        ASSERT_EQ(std::bit_cast<uint32_t>(out[size_t(t)]), std::bit_cast<uint32_t>(float(x)))
            << "target " << target << ", chunk " << chunk << ", sample " << t;
      }
    }
  EXPECT_GT(settledChunks, 100); // the shortcut was taken
}

TEST(IIRDesign, BilinearDesignsMatchScipy) {
  int checked = 0;
  for (const auto& line : scipyReference()) {
    if (line[0] != "design")
      continue;
    const std::string& name = line[1];
    IIRDescriptor desc;
    // Any name other than butterworth or chebyshev1 selects chebyshev2.
    desc.design = name == "butterworth" ? IIRDesign::butterworth
                  : name == "chebyshev1" ? IIRDesign::chebyshev1
                                         : IIRDesign::chebyshev2;
    desc.type = line[2] == "lowpass" ? IIRType::lowPass : IIRType::highPass;
    desc.order = std::stoi(line[3]);
    desc.frequency = std::stof(line[4]);
    const double rate = std::stod(line[5]);
    desc.rippleDB = std::stof(line[6]);
    desc.stopbandDB = std::stof(line[7]);
    // From token 9 on, the values come in triples of frequency, real part and imaginary part.
    const std::vector<double> v = numbersFrom(line, 9);
    SCOPED_TRACE(name + " " + line[2] + " order " + line[3]);

    IIRLayout<4> analog, digital;
    generateSPlaneHalfBandLowPass(desc.design, desc.order, desc.rippleDB, desc.stopbandDB, analog);
    poleFilterTransform(digital, analog, desc, rate);
    IIRFilter<4> filter;
    filter.generateCoefficients(digital);
    // The filter needs one section per pole pair, plus one for an odd order.
    EXPECT_EQ(filter.numSections, (desc.order + 1) / 2);
    for (size_t i = 0; i + 2 < v.size(); i += 3) {
      const std::complex<double> h = filter.response(v[i]);
      EXPECT_NEAR(h.real(), v[i + 1], 1e-9) << "f = " << v[i];
      EXPECT_NEAR(h.imag(), v[i + 2], 1e-9) << "f = " << v[i];
    }
    ++checked;
  }
  // 24 design lines are expected from the script.
  EXPECT_EQ(checked, 24);
}

} // namespace
} // namespace vantor
