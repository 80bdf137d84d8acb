#pragma once
// Partial analysis: where a frame's partials are, worked out for each
// channel of a voice after its resampling and before its phasors.
//
// The peaks of the power of the linked resampled spectrum are refined to
// their partials' positions in the analysis; a peak that stands too little
// above the valley toward a higher neighbour is a ripple on that
// neighbour's skirt and joins its lobe, unless it stands above the skirt
// that the neighbour's partial puts there (a partial of its own); a lobe's
// peak that is no more than a ripple of a stronger neighbour is not
// modelled as a partial; and the partials' positions are found again with
// their neighbours' skirts taken out. The lobes (each bin of a lobe takes
// its peak's phasor) and the partials (whose skirts are turned by their own
// phasors) are what the propagation and the skirts work with.
//
// Thread safety: layout runs at reset; everything else is [audio] and
// never allocates.
#include <cstdint>

#include "quadrel/core/merged_allocation.h"
#include "zorvane/pitchshift_window.h"

namespace zorvane::shifter {

// The lobes of a frame's partials, as the analysis left them.
struct Lobes {
  const int32_t* peak = nullptr;    // per lobe: its peak bin, ascending
  const int32_t* last = nullptr;    // per lobe: its last bin (the next lobe starts after it)
  const int32_t* of = nullptr;      // per bin: the lobe that holds it
  const int8_t* partial = nullptr;  // per lobe: its peak is a partial to model
  const float* position = nullptr;  // per peak bin: its partial's position in the analysis, in bins
  int count = 0;
};

class PartialAnalysis {
public:
  // What the analysis of one channel at ratio r reads.
  struct Input {
    const float* P;                 // the power of the linked resampled spectrum, this frame
    const float* Pp;                // and the frame before
    const float* analysisPower;     // the power of the linked analysis spectrum
    const Complex* linked;          // the linked analysis spectrum, mirror images taken out
    const Complex* linkedResampled; // the linked resampled spectrum
    float r;
    float floor;                    // peaks lie above it
  };

  // Carves the buffers for B bins. [audio] (reset)
  void layout(quadrel::MergedAllocation& m, int B);
  // The model of a partial's skirt. [audio] (reset)
  void setSkirtModel(WindowTransform::Reach skirts) { skirts_ = skirts; }
  void setWideVectors(bool on) { wide_ = on; }

  // Finds the frame's peaks, lobes and partials, and moves the offsets o
  // of the peaks to what their partials' positions give. Returns the
  // number of lobes. [audio]
  int analyse(const Input& in, float* o);
  // For a channel whose analysis is bitwise the last one's: its offsets at
  // the peaks as that one left them. [audio]
  void takeOffsets(float* o) const;
  Lobes lobes() const { return {peakList_, lobeLast_, lobeOf_, lobePartial_, partialPosition_, lobeCount_}; }

  // out[i] = the amplitude of the partial of the peak of lobe i, for the
  // first `count` lobes, the amplitude A of a partial at position f being
  // what gives a value v = A W(x - f) at position x: from `values` at the
  // peak's source position at ratio r, or where `nearest`, at the bin
  // nearest the partial (0 for a partial below bin 1 or at the last bin).
  // [audio]
  void amplitudes(const Complex* values, float r, bool nearest, int count, Complex* out) const;

private:
  // Refines the offsets o of the `count` peaks in peakList_ from the
  // analysis power, and leaves each one's partial's analysis position in
  // partialPosition_.
  void refinePeaks(const float* power, float r, float* o, int count) const;
  // valley_[i]: the lowest bin of P between the peaks i - 1 and i of the
  // `count` in peakList_ (findLobes' valleys).
  void findValleys(const float* P, int count);
  int valleyBetween(const float* P, int a, int b) const;
  // The lobes, from the `count` peaks in peakList_ and the power P: each
  // lobe's last bin in lobeLast_ and its peak in peakList_; returns their
  // count. Peaks flagged in `own` (may be null) are never taken for
  // ripples of a neighbour.
  int findLobes(const float* P, int count, const int8_t* own);
  // Flags in ownPartial_ the `count` peaks of peaks_ that are partials of
  // their own although findLobes merged them into one of its `lobeCount`
  // lobes. Returns whether there is one.
  bool markOwnPartials(const Input& in, int count, int lobeCount);
  // Flags in lobePartial_ the `count` lobes whose peaks are partials and
  // not ripples of a stronger neighbour's skirt.
  void markPartialLobes(const Input& in, int count);
  // Moves the positions (and offsets o) of the `count` lobes' partials to
  // where they are with their neighbours' skirts taken out.
  void separatePartials(const Input& in, float* o, int count) const;
  // lobeOf_ for the `count` lobes findLobes left.
  void markLobeBins(int count);

  // A lobe on findLobes' stack: its peak, the lowest bin between it and
  // the peak of the lobe before (-1 for the first), and the peak's index
  // among the frame's peaks.
  struct Lobe {
    int32_t first, last, top;
  };

  int B_ = 0;
  bool wide_ = false;
  WindowTransform::Reach skirts_;
  int32_t* peakList_ = nullptr;      // the peaks, and from findLobes on the lobes' peaks
  int32_t* peaks_ = nullptr;         // the frame's peaks, kept while findLobes runs twice
  int32_t* lobeOf_ = nullptr;        // per bin: the lobe that holds it (while there are lobes)
  int32_t* lobeLast_ = nullptr;      // per lobe: its last bin
  int32_t* valley_ = nullptr;        // per peak: the lowest bin between it and the peak before
  Lobe* lobeStack_ = nullptr;
  int8_t* ownPartial_ = nullptr;     // per peak bin: a partial of its own (markOwnPartials)
  int8_t* lobePartial_ = nullptr;    // per lobe: its peak is a partial to model (markPartialLobes)
  float* partialPosition_ = nullptr; // per peak bin: its partial's position in the analysis, in bins
  Complex* amplitude_ = nullptr;     // per lobe: its partial's amplitude (scratch)
  // What the last analysis found: the offsets it refined, its peaks and
  // lobes.
  const float* offsets_ = nullptr;
  int peakCount_ = 0, lobeCount_ = 0;
};

} // namespace zorvane::shifter
