#include "zorvane/pitchshift_mirror.h"

#include <algorithm>
#include <cstring>

#include "zorvane/fastmath.h"
#include "zorvane/pitchshift_internal.h"

namespace zorvane::shifter {

namespace {

// How far the images are followed, in widths of the window's main lobe
// (N / W bins): the images of partials up to mirrorPeakLobes, into the bins
// up to mirrorReachLobes, where the window's skirt is about 50 dB down.
constexpr int mirrorPeakLobes = 8;
constexpr int mirrorReachLobes = 16;
constexpr int mirrorPartials = 4;    // partials modelled per frame, loudest first
constexpr float mirrorDepth = 1e-4f; // down to this power against the loudest low bin

} // namespace

int MirrorImages::configure(int N, int W, int B) {
  B_ = B;
  peakBins_ = std::min(B - 2, lobeBins(mirrorPeakLobes, N, W));
  bins_ = std::min(B, lobeBins(mirrorReachLobes, N, W));
  // An image of a partial at up to peakBins_ + 1 is followed over the bins
  // up to bins_.
  return std::max(bins_, 0) + std::max(peakBins_, 0) + 3;
}

void MirrorImages::layout(quadrel::MergedAllocation& m, int channels) {
  channels_ = channels;
  m.carve(residual_, size_t(std::max(peakBins_ + 2, 1)), 16);
  for (int c = 0; c < channels; ++c)
    m.carve(images_[c], size_t(std::max(bins_, 1)), 16);
}

void MirrorImages::copy(int to, int from) {
  std::memcpy(images_[to], images_[from], sizeof(Complex) * size_t(std::max(bins_, 0)));
}

// A real partial at f bins with complex amplitude A gives the analysis
// A W(k - f) + conj(A) W(k + f): its lobe and, from below 0 Hz, the lobe of
// its mirror image. The low partials are taken out of the low bins one by
// one, loudest first (so that the ripples of a lobe's skirt are not taken
// for partials): each one's position from a parabola through the log power
// of the three bins about its top, its amplitude by least squares on them,
// both a second time with its own mirror image taken out. Their mirror
// images add up in images_[c].
void MirrorImages::estimate(int c, const Complex* X) {
  Complex* mirror = images_[c];
  std::fill(mirror, mirror + std::max(bins_, 0), Complex{0.0f, 0.0f});
  const int F = peakBins_;
  if (F < 1 || bins_ < 2)
    return;
  Complex* residual = residual_;
  float loudest = 0.0f;
  for (int k = 0; k <= F + 1; ++k) {
    residual[k] = X[k];
    loudest = std::max(loudest, norm(X[k]));
  }
  const float quietest = loudest * mirrorDepth;
  for (int n = 0; n < mirrorPartials; ++n) {
    int top = 1;
    for (int k = 2; k <= F; ++k)
      if (norm(residual[k]) > norm(residual[top]))
        top = k;
    const float power = norm(residual[top]);
    // A top on the rising skirt of a lobe above the bins is no partial.
    if (!(power > quietest) || !(power >= norm(residual[top + 1])))
      break;
    float f = float(top);
    Complex amplitude{0.0f, 0.0f};
    for (int pass = 0; pass < 2; ++pass) {
      Complex y[3];
      float logPower[3];
      bool positive = true;
      for (int i = 0; i < 3; ++i) {
        const int k = top - 1 + i;
        y[i] = pass == 0 ? residual[k] : sub(residual[k], mul(conj(amplitude), window_.at(float(k) + f)));
        const float p = norm(y[i]);
        positive = positive && p > 0.0f;
        logPower[i] = positive ? log1(p) : 0.0f;
      }
      const float curvature = logPower[0] - 2.0f * logPower[1] + logPower[2];
      float delta = 0.0f;
      if (positive && curvature < 0.0f)
        delta = std::clamp(0.5f * (logPower[0] - logPower[2]) / curvature, -0.5f, 0.5f);
      f = float(top) + delta;
      Complex dot{0.0f, 0.0f};
      float energy = 0.0f;
      for (int i = 0; i < 3; ++i) {
        const Complex w = window_.at(float(top - 1 + i) - f);
        dot = add(dot, mul(y[i], conj(w)));
        energy += norm(w);
      }
      amplitude = energy > 0.0f ? scale(dot, 1.0f / energy) : Complex{0.0f, 0.0f};
    }
    const Complex image = conj(amplitude);
    window_.addTo(mirror, 1, bins_, image, f, false);
    if (n + 1 == mirrorPartials)
      break;
    // The partial out of the residual: its lobe below and above f, its
    // mirror image's lobe.
    const int below = std::min(int(f), F + 1);
    window_.addTo(residual + below, -1, below + 1, scale(amplitude, -1.0f), f - float(below), true);
    window_.addTo(residual + below + 1, 1, F + 1 - below, scale(amplitude, -1.0f), float(below + 1) - f, false);
    window_.addTo(residual, 1, F + 2, scale(image, -1.0f), f, false);
  }
}

int MirrorImages::resample(int c, float r, float gain, Complex* out) const {
  if (!(r > 0.0f) || !(r < kInfinity) || bins_ < 2)
    return 0;
  const Complex* mirror = images_[c];
  const float last = float(bins_ - 1);
  int k = 0;
  for (; k < B_; ++k) {
    const float sp = sourcePosition(k, r);
    if (!(sp < last))
      break;
    const int j = int(sp);
    const float f = sp - float(j);
    out[k] = scale(add(scale(mirror[j], 1.0f - f), scale(mirror[j + 1], f)), gain);
  }
  return k;
}

// A bin's phasor p turns what the bin reads to the partial's new frequency;
// the part of it that is a mirror image, M, must turn the other way:
// Y = g (p (X - M) + conj(p) M) = g p X - 2 i g Im(p) M. The output lobe's
// own skirt below 0 Hz comes out right this way too: it folds onto the same
// bins as conj(p) times the image.
void MirrorImages::turn(const Complex* mirror, int bins, const Complex* phasor, const int8_t* method,
                        float randomGain, Complex* Y) const {
  for (int k = 0; k < bins; ++k) {
    const float g = method[k] == -1 ? randomGain : method[k] == 1 ? seedGain : 1.0f;
    const float s = 2.0f * g * phasor[k].im;
    Y[k].re += s * mirror[k].im;
    Y[k].im -= s * mirror[k].re;
  }
}

void MirrorImages::removeFrom(Complex* linked, int c, float own, float other) const {
  for (int k = 0; k < bins_; ++k) {
    Complex image = scale(images_[c][k], own);
    if (channels_ == 2)
      image = add(image, scale(images_[1 - c][k], other));
    linked[k] = sub(linked[k], image);
  }
}

} // namespace zorvane::shifter
