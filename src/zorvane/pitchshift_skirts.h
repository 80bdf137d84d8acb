#pragma once
// Neighbours' skirts: every bin holds the skirts of the partials around
// its own, and a bin that takes its lobe's phasor turns them too, by the
// wrong frequency. NeighbourSkirts turns each neighbouring partial's skirt
// in a lobe's bins by that partial's own phasor instead, from the model of
// the skirts that the partial analysis (pitchshift_partials.h) found the
// partials with.
//
// Thread safety: layout runs at reset; everything else is [audio] and
// never allocates.
#include <cstdint>

#include "quadrel/core/merged_allocation.h"
#include "zorvane/pitchshift_partials.h"
#include "zorvane/pitchshift_window.h"

namespace zorvane::shifter {

class NeighbourSkirts {
public:
  // How far from its partial a neighbour's skirt is modelled, in bins, for
  // an FFT of size N and a window of length W: 16 widths of the window's
  // main lobe (N / W bins) and 8 more, each rounded up to whole bins, and
  // 3 bins; the skirt is some 57 dB down there. [any]
  static int reachBins(int N, int W);
  // Carves the buffers for B bins. [audio] (reset)
  void layout(quadrel::MergedAllocation& m, int B);
  // The model of a partial's skirt. [audio] (reset)
  void setModel(WindowTransform::Reach model) { model_ = model; }
  void setWideVectors(bool on) { wide_ = on; }

  // Turns the skirts of each lobe's neighbouring partials in its bins of
  // one channel's output Y by their own phasors: the lobes are the ones
  // `partials` found, `resampled` the channel's resampled spectrum (where
  // the partials' amplitudes are read at ratio r), phasor and method the
  // bins' phasors and ways of settling. [audio]
  void turn(const PartialAnalysis& partials, const Complex* resampled, float r, const Complex* phasor,
            const int8_t* method, Complex* Y) const;
  // The same for two channels at once, where they share their lobes: the
  // skirts' values are the same, only their amplitudes and turns differ.
  // Channel 0's methods are those keepMethods kept, channel 1's `method`.
  // [audio]
  void turnPair(const PartialAnalysis& partials, const Complex* const* resampled, float r,
                const Complex* const* phasors, const int8_t* method, Complex* const* Y) const;
  // Keeps channel 0's methods for turnPair. [audio]
  void keepMethods(const int8_t* method);

private:
  struct Channel; // one channel's part of the sums
  template <class L, int K> // one kernel over quadrel::Lanes, for K channels
  void turnLobes(float r, const Channel* channels, const Lobes& lobes) const;
  void turnLobesEight(float r, const Channel* channels, int channelCount, const Lobes& lobes) const;

  int B_ = 0;
  bool wide_ = false;
  WindowTransform::Reach model_;
  Complex* amplitude_[2] = {}; // per channel and lobe: its partial's amplitude
  int8_t* keptMethod_ = nullptr;
};

} // namespace zorvane::shifter
