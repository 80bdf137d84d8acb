#pragma once
// The blocks on the signal sent back into the feedback delay: a limiter per
// lane, and the two filters that keep the loop from piling up highs and DC
// (a 12321 Hz one-pole low-pass, then a 25 Hz second-order high-pass, both
// in double precision).
//
// Thread safety: design and reset run [audio] at reset time; process is
// [audio]. None allocates, locks or throws.
#include <algorithm>
#include <cmath>
#include <numbers>
#include "quadrel/math/portable.h"

namespace vantor {

// A peak limiter whose gain follows a smoothed absolute level.
struct SendLimiter {
  float gain = 1.0f;
  float envelope = 0.0f;
  float attack = 0.0f;  // envelope coefficient
  float release = 0.0f; // gain recovery coefficient

  // [audio] (reset)
  void design(float sampleRate) noexcept {
    attack = float(1.0 - quadrel::portable::exp(-1.0 / (0.027 * double(sampleRate))));
    release = float(1.0 - quadrel::portable::exp(-1.0 / (0.3 * double(sampleRate))));
  }
  void reset() noexcept {
    gain = 1.0f;
    envelope = 0.0f;
  }

  // out = x limited to `threshold` (linear), one lane. [audio]
  void process(const float* x, float* out, int frames, float threshold) noexcept {
    float env = envelope, g = gain;
    for (int i = 0; i < frames; ++i) {
      env += (std::fabs(x[i]) - env) * attack;
      g = std::min(g + (1.0f - g) * release, threshold / (env + 1e-7f));
      out[i] = g * x[i];
    }
    envelope = env;
    gain = g;
  }
};

// The send's low-pass and high-pass in series. The coefficients are shared
// by the channels; each channel keeps a State.
struct SendFilters {
  struct State {
    double lowPassY1 = 0.0;
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0; // the high-pass
  };

  double lowPassA = 0.0;
  double b0 = 0.0, b1 = 0.0, a1 = 0.0, a2 = 0.0; // high-pass; b2 = b0

  // [audio] (reset)
  void design(float sampleRate) noexcept {
    lowPassA = quadrel::portable::exp(-2.0 * std::numbers::pi *
                                      std::max(0.0, 12321.0 / double(sampleRate)));
    const double w = 50.0 * std::numbers::pi / double(sampleRate);
    const double alpha = quadrel::portable::sin(w) / std::sqrt(2.0);
    const double norm = 1.0 + alpha;
    // Each coefficient rounded to single precision, as the loop's gain was
    // tuned with.
    b0 = double(float((1.0 + quadrel::portable::cos(w)) / 2.0 / norm));
    b1 = double(float(-(1.0 + quadrel::portable::cos(w)) / norm));
    a1 = double(float(-2.0 * quadrel::portable::cos(w) / norm));
    a2 = double(float((1.0 - alpha) / norm));
  }

  // Filters x in place; the low-pass output is rounded to float before the
  // high-pass takes it. [audio]
  void process(State& s, float* x, int frames) const noexcept {
    const double a = lowPassA;
    for (int i = 0; i < frames; ++i) {
      const float smoothed = float((1.0 - a) * double(x[i]) + a * s.lowPassY1);
      s.lowPassY1 = double(smoothed);
      const double v = double(smoothed);
      const double y = b0 * v + b1 * s.x1 + b0 * s.x2 - a1 * s.y1 - a2 * s.y2;
      s.x2 = s.x1;
      s.x1 = v;
      s.y2 = s.y1;
      s.y1 = y;
      x[i] = float(y);
    }
  }
};

} // namespace vantor
