#pragma once
// What the pitch shifter's stages share among themselves, and nobody else:
// the power floor, the gains of the ways a bin settles, the layout of the
// per-bin arrays, small complex helpers, the source position of a bin and
// how many lobes either side the skirts of neighbouring partials reach.
// The shifter's users include pitchshift.h.
//
// Thread safety: constants and pure functions. [any]
#include <algorithm>
#include <limits>

#include "quadrel/core/lanes.h"
#include "quadrel/fft/fft.h"

namespace zorvane::shifter {

using quadrel::Complex;

constexpr float kInfinity = std::numeric_limits<float>::infinity();
// Added to every power, so that a silent bin has a logarithm.
constexpr float kPowerFloor = 1e-14f;
// Floats kept before and after each power spectrum, so that the neighbours
// of every vector of four bins can be loaded.
constexpr int powerPadding = 4;

// Per-bin arrays hold whole vectors of eight floats.
inline int paddedBins(int B) { return (B + 7) / 8 * 8; }

// The gain of a bin that takes a fresh seed's phasor.
constexpr float seedGain = 1.341249942779541f;

// Overlap-add gain of a bin whose phase is random: q / G[q].
inline float randomPhaseGain(int q) {
  static constexpr float G[9] = {1.0f, 1.0f, 1.27369f, 1.57448f, 1.79809f, 2.00619f, 2.19247f, 2.36517f, 2.525f};
  const int i = std::clamp(q, 0, 8);
  return float(q) / G[i];
}

inline Complex conj(Complex a) { return {a.re, -a.im}; }
inline float norm(Complex a) { return a.re * a.re + a.im * a.im; }
inline Complex mul(Complex a, Complex b) { return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re}; }
inline Complex add(Complex a, Complex b) { return {a.re + b.re, a.im + b.im}; }
inline Complex sub(Complex a, Complex b) { return {a.re - b.re, a.im - b.im}; }
inline Complex scale(Complex a, float g) { return {a.re * g, a.im * g}; }

// Where output bin k reads the analysis at ratio r (its source position):
// k / r pulled 5 % toward the nearest bin, so that a component exactly on a
// bin stays sharp and the interpolation's dip between bins is halved.
// Every stage that works out where a bin reads (the resampling, the peaks'
// refinement, the partials' amplitudes, the neighbours' skirts) takes it
// from here: they must agree bit for bit. One lane for a single bin.
template <class L>
[[gnu::always_inline]] inline L pullTowardNearestBin(L s) {
  return s + (L::fromInt((s + L::splat(0.5f)).truncate()) - s) * L::splat(0.05f);
}
template <class L>
[[gnu::always_inline]] inline L sourcePosition(L bin, L r) {
  return pullTowardNearestBin(bin / r);
}
// The same with the pull left out where k / r is at or above `pullBelow`:
// the resampling's own positions, which it leaves unpulled from N/2 + 2 on,
// where a bin reads nothing; its offsets (k less the position) keep k / r
// there.
template <class L>
[[gnu::always_inline]] inline L sourcePosition(L bin, L r, L pullBelow) {
  const L s = bin / r;
  return L::select(s < pullBelow, pullTowardNearestBin(s), s);
}
inline float sourcePosition(int k, float r) {
  using L = quadrel::Lanes<1>;
  // (Not L::splat, whose addition to 0 a variable would pay for.)
  return sourcePosition(L{L::V{float(k)}}, L{L::V{r}}).v[0];
}

// Neighbouring partials. Every bin holds the skirts of the partials around
// its own: the long analysis window's transform falls only 12 dB an octave
// (its rise is a sine), and halfway between two harmonics 110 Hz apart the
// neighbour's skirt is about 30 dB under its peak. A bin that takes its
// lobe's phasor turns that skirt too, by the wrong frequency: a skirt of
// partial m in the lobe of partial n comes out at r f_m + (r - 1)(f_n -
// f_m), a line between the harmonics (a reed organ's A2 shifted by +7
// semitones had lines 55 Hz from every harmonic, the strongest 29.6 dB under
// the strongest harmonic). And the peak of a weak partial between strong
// ones is pulled to and fro by their skirts as their phases turn against
// its own, so it turns by a wobbling frequency. Both are mended from a
// model of the skirts: a partial at position f with amplitude A puts
// A W(x - f) at source position x, W being the window's transform.
constexpr int neighbourLobes = 2; // the skirts of this many lobes either side

} // namespace zorvane::shifter
