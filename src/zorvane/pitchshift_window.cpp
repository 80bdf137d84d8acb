#include "zorvane/pitchshift_window.h"

#include <cmath>
#include <numbers>

#include "quadrel/math/portable.h"
#include "zorvane/pitchshift_internal.h"

namespace zorvane::shifter {

void WindowTransform::compute(const float* a, int W, int N, int h) {
  // W(u) = sum over frame positions j of a[j] exp(-2 pi i u (j - (W - h)) / N).
  // A few dozen entries at a time, each turning by its own step, so that
  // the loop over them runs in vectors.
  constexpr int chunk = 32;
  for (int first = 0; first < size_; first += chunk) {
    double zRe[chunk], zIm[chunk], turnRe[chunk], turnIm[chunk], re[chunk] = {}, im[chunk] = {};
    for (int i = 0; i < chunk; ++i) {
      const double step = -2.0 * std::numbers::pi * (double(first + i) / steps) / double(N);
      turnRe[i] = quadrel::portable::cos(step);
      turnIm[i] = quadrel::portable::sin(step);
      zRe[i] = quadrel::portable::cos(step * double(h - W));
      zIm[i] = quadrel::portable::sin(step * double(h - W));
    }
    for (int j = 0; j < W; ++j) {
      const double w = double(a[j]);
      for (int i = 0; i < chunk; ++i) {
        re[i] += w * zRe[i];
        im[i] += w * zIm[i];
        const double t = zRe[i] * turnRe[i] - zIm[i] * turnIm[i];
        zIm[i] = zRe[i] * turnIm[i] + zIm[i] * turnRe[i];
        zRe[i] = t;
      }
    }
    for (int i = 0; i < chunk && first + i < size_; ++i)
      table_[first + i] = {float(re[i]), float(im[i])};
  }
}

// The table entry moves by `steps` a bin and the interpolation weight
// stays.
void WindowTransform::Reach::addTo(Complex* out, int stride, int n, Complex g, float x, bool conjugate) const {
  const float position = x * float(steps);
  if (!(position >= 0.0f && position < float(size - 1)))
    return;
  int i = int(position);
  const float w = position - float(i);
  n = std::min(n, (size - 2 - i) / steps + 1);
  const float sign = conjugate ? -1.0f : 1.0f;
  for (int m = 0; m < n; ++m, i += steps, out += stride) {
    const Complex t{table[i].re + w * (table[i + 1].re - table[i].re),
                    sign * (table[i].im + w * (table[i + 1].im - table[i].im))};
    *out = add(*out, mul(g, t));
  }
}

} // namespace zorvane::shifter
