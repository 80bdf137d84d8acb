#pragma once
// Per-bin tables and per-frame measures that give the pitch shifter its
// frequency-dependent behaviour. Every table is a float array of B entries
// (B = analysed bins) indexed by bin; the tables depend on the musical note
// of each bin, interpolated between anchor notes.
//
// The table builders run when the hop, the FFT size or the rate changes and
// use double or long double; the per-frame routines are single-precision
// loops. None of them allocates, locks or throws: all are [audio].
#include "quadrel/fft/fft.h"

namespace vantor {

using quadrel::Complex;

// 12 log2((k rate / N + 0.01) / 440) + 69: about -116.1 for bin 0, which
// the 0.01 Hz keeps finite.
float binNote(int k, float sampleRate, int N);

// Geometric interpolation between seven anchor values at notes 11.5, 30.5,
// 51, 70, 90, 110 and 130, extrapolating beyond the ends; every value is
// multiplied by `scale` first.
float mapSepticonstLog(float note, const float (&anchors)[7], float scale);

// Geometric interpolation over the segments [11.5, 51), [51, 90), [90, 130]:
// base[s] x ratio[s]^t, t running 0 to 1 over segment s (and beyond at the
// ends).
float mapQuadconstLog(float note, const float (&base)[3], const float (&ratio)[3]);

// Fills note, horizontal weight, propagation weight, vertical coherence,
// transient scale, cost smoothing and seed weight for B bins. Writes
// nothing when B < 1.
void computeConstantTables(float* horizontalWeight, float* propagationWeight, float* verticalCoherence,
                           float* transientScale, float* costSmoothing, float* seedWeight, float* note, int N,
                           int B, float sampleRate, int hop);

// Fills formant strength (in [0, 1]), envelope neighbour weight and
// envelope smoothing from the note table. Writes nothing when B < 1.
void computeConstantTablesForEstimation(float* formantStrength, float* envelopeNeighbourWeight,
                                        float* envelopeSmoothing, const float* note, int B);

// Updates one channel's spectral envelope from its analysis spectrum:
// frequency-weighted power, a peak hold over the neighbours, two-stage
// smoothing across bins both ways, then smoothing over time (about 80 ms).
// `power` and `previous` are float[B] scratch.
void estimateSpectralEnvelope(const Complex* spectrum, float* envelope, float* power, float* previous,
                              const float* envelopeNeighbourWeight, const float* envelopeSmoothing,
                              float framesPerSecond, int B);

// The same for `channels` (1 or 2) channels at once; their smoothing runs
// side by side. power[c] and held[c] are float[B] scratch for channel c.
void estimateSpectralEnvelopes(int channels, const Complex* const* spectra, float* const* envelopes,
                               float* const* power, float* const* held, const float* envelopeNeighbourWeight,
                               const float* envelopeSmoothing, float framesPerSecond, int B);

// The centre-of-gravity cost per bin: the phase advance between the two
// neighbours of each bin mapped through a quartic.
// R is the synthesis span and W the window length.
void computeCOGCost(float* cost, int B, int N, int R, int W, const Complex* spectrum);

// The same worked out in parts, lowest bins first, for a caller that needs
// only some of it, or wants it beside other work: after start(), through(k)
// makes bins 0 to k ready (bin B - 1 is ready from the start). The values
// are computeCOGCost's, bit for bit. Reads the spectrum as it goes, which
// must not change in between. [audio]
class COGCostParts {
public:
  void start(float* cost, int B, int N, int R, int W, const Complex* spectrum);
  void through(int bin);
  template <class L> // the kernels' lanes; for spectral.cpp's own kernels
  void throughLanes(int bin);
  const float* cost() const { return cost_; }

private:
  float* cost_ = nullptr;
  const Complex* spectrum_ = nullptr;
  int B_ = 0, grouped_ = 0, next_ = 0; // next_: the first bin not ready
  float c_ = 0.0f, dNeg_ = 0.0f;
};

// Per voice and channel: the vertical (fresh-seed) weight of every output
// bin, from the cost read at each bin's source position k - offsets[k].
// Writes the B entries of verticalWeight; source positions outside the
// analysed bins (or not finite) are held at the nearest end.
void computeTransientness(float* verticalWeight, const float* cost, const float* binOffsets, int B,
                          const float* transientScale, const float* costSmoothing, float tonalEmphasis);

// The same for `channels` (1 or 2) channels at once (the channels of one
// voice); their smoothing runs side by side.
void computeTransientness(int channels, float* const* verticalWeight, const float* const* cost,
                          const float* const* binOffsets, int B, const float* transientScale,
                          const float* costSmoothing, float tonalEmphasis);

// The stages of estimateSpectralEnvelopes and computeTransientness around
// their smoothing across bins, for callers that smooth several arrays in
// one pass. Before: weighted power (into `power`) and peak hold (into
// `held`); interpolated cost (into `verticalWeight`). After: smoothing over
// time into `envelope`; the end values and the weight itself.
void envelopeBeforeSmoothing(const Complex* spectrum, float* power, float* held,
                             const float* envelopeNeighbourWeight, int B);
void envelopeAfterSmoothing(float* envelope, const float* held, float framesPerSecond, int B);
void transientnessBeforeSmoothing(float* verticalWeight, const float* cost, const float* binOffsets, int B);
void transientnessAfterSmoothing(float* verticalWeight, const float* transientScale, float tonalEmphasis, int B);
// All three for one array alone, smoothed with `costSmoothing`: the same
// bits, in about the time of the smoothing alone. The cost is worked out
// first, as far as the sources reach.
void transientnessSmoothed(float* verticalWeight, COGCostParts& cost, const float* binOffsets,
                           const float* costSmoothing, const float* transientScale, float tonalEmphasis, int B);

// The smoothing of both: two cascaded one-pole smoothers run forward, then
// backward, with the per-bin coefficients, each direction starting from its
// first value; `count` (1 to 4) arrays at once, each with its coefficients,
// side by side (the recurrence is bound by its latency, so the others cost
// little).
void smoothTwoStageBothWays(int count, float* const* values, const float* const* coefficients, int B);

// The sub-bin correction of a spectral peak at bin k from X[k - 1], X[k]
// and X[k + 1]. 0 for a symmetric peak; not finite when a neighbour
// projects onto the peak with ratio exactly 1.
float binOffsetRefinement(Complex previous, Complex centre, Complex next);

} // namespace vantor
