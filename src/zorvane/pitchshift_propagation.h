#pragma once
// Phase propagation: the phasor that each output bin of a channel turns by.
//
// A bin's phasor either comes from the previous frame, advanced by the
// phase difference the shift implies (time propagation), or from a
// stronger neighbour (frequency propagation); the strongest bins go first,
// as a max-heap ordered by confidence would take them, in the manner of
// phase-gradient heap integration. Bins below a noise floor get random
// phasors. In order: firstKeys gives every bin its time candidate and its
// first key, propagate settles the bins (only what the lobes' peaks take,
// where there are lobes), peaksTakeTimeCandidates and fillLobes make every
// bin of a lobe turn with its peak, and applyPhasors writes the output
// spectrum.
//
// The functions take a plain struct of buffers (PhaseBuffers), which the
// shifter carves and fills with its tables.
//
// Thread safety: layout runs at reset; everything else is [audio] and
// never allocates.
#include <cstdint>

#include "quadrel/core/merged_allocation.h"
#include "quadrel/fft/fft.h"
#include "zorvane/pitchshift_partials.h"

namespace zorvane::shifter {

using quadrel::Complex;

constexpr int randomPhasorCount = 512;

// A run of unsettled bins between settled ones (or the ends) and the bin
// with the largest first key inside it, -1 when every bin of the run has
// been raised.
struct Run {
  int32_t first, last, top;
};

struct PhaseBuffers {
  int B = 0;
  bool wide = false; // eight-lane passes (AVX2); the same results as four-lane ones

  // Per bin, rewritten for every channel.
  float* key = nullptr;         // +infinity when settled below the floor
  int8_t* method = nullptr;     // -1 settled below the floor, 0 time, 1 fresh seed, 2 from above, 3 from below
  float* score = nullptr;
  float* candidateRe = nullptr; // the time-propagated phasor of this frame
  float* candidateIm = nullptr;
  float* horizontalScore = nullptr;
  float* verticalScore = nullptr;
  float* sourceWeight = nullptr;  // the propagation weight at the bin's source position
  int32_t* children = nullptr;    // Cartesian tree of the first keys: left and right child per bin
  uint64_t* treeStack = nullptr;  // the tree build's stack: keys' bits over bins
  Run* runs = nullptr;
  float* advanceSine = nullptr;   // channel 0's phase advances kept for channel 1's first keys
  float* advanceCosine = nullptr;

  // Per bin, worked out when the hop or the FFT size changes.
  float* horizontalWeight = nullptr;
  float* seedWeight = nullptr;
  float* propagationWeight = nullptr;
  float* verticalCoherence = nullptr;

  Complex randomPhasors[randomPhasorCount]; // the phasors of bins below the floor

  // Carves the buffers and tables for B bins. [audio] (reset)
  void layout(quadrel::MergedAllocation& m, int bins);
};

// What firstKeys reads of one channel.
struct KeyInput {
  const float* P;              // the power of the linked resampled spectrum, this frame
  const float* Pp;             // and the frame before
  const float* o;              // the bin offsets (output bin less source position)
  const float* verticalWeight;
  Complex* phasor;             // last frame's phasors in, the time candidates' base
  float floor, d, level;       // the noise floor, the phase advance per bin of offset, the horizontal level
  // What channels that share their analysis share of the first keys
  // (each bin's phase advance, its horizontal score and its source's
  // weight): computed, computed and kept, or taken from the last
  // channel's.
  enum class Shared { no, keep, reuse } shared;
};

// Every bin, a group of lanes at a time: bins below the floor settle at
// once with a random phasor (from index `random` on); the others get their
// time candidate and their first key. Returns the random index after the
// settled bins. The four- and the eight-lane (AVX2) form, with the same
// results.
uint32_t firstKeysFour(const PhaseBuffers& b, const KeyInput& in, uint32_t random);
uint32_t firstKeysEight(const PhaseBuffers& b, const KeyInput& in, uint32_t random);
// Settles the unsettled bins; with lobes only what their peaks take is
// worked out.
void propagate(const PhaseBuffers& b, Complex* phasor, const float* P, const float* verticalWeight,
               const Lobes& lobes);
// A lobe's peak that would have taken its time candidate, had no neighbour
// reached it first, takes it.
void peaksTakeTimeCandidates(const PhaseBuffers& b, Complex* phasor, const Lobes& lobes);
// Every bin of each lobe above the floor takes its peak's phasor.
void fillLobes(const PhaseBuffers& b, Complex* phasor, const Lobes& lobes);
// The output spectrum: each resampled bin turned by its phasor, with the
// gain its way of settling gives it. Never inlined: a stage of its own in
// profiles.
[[gnu::noinline]] void applyPhasors(const PhaseBuffers& b, const Complex* resampled, const Complex* phasor,
                                   Complex* Y, float randomGain);

} // namespace zorvane::shifter
