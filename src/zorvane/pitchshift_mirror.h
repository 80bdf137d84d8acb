#pragma once
// Mirror images of low partials.
//
// The analysis window is long, so the lobe of a partial a few lobe widths
// above 0 Hz reaches below it, and the low bins also hold the lobe of its
// mirror image at the negative frequency: a real partial at f bins with
// complex amplitude A gives the analysis A W(k - f) + conj(A) W(k + f).
// The phasor that turns a partial to its new frequency must turn that
// image the other way. MirrorImages estimates the images of the loudest
// low partials in each channel's analysis, takes them out of the linked
// spectra (where the peaks look for their positions), resamples them as
// the spectrum is resampled and turns them by the conjugate of their
// bins' phasors in the output.
//
// Thread safety: configure and layout run at reset; everything else is
// [audio] and never allocates.
#include <cstdint>

#include "quadrel/core/merged_allocation.h"
#include "zorvane/pitchshift_window.h"

namespace zorvane::shifter {

class MirrorImages {
public:
  // How far images are followed for an FFT of size N, a window of length
  // W and B analysed bins; returns the bins of the window's transform that
  // they read. [audio] (reset)
  int configure(int N, int W, int B);
  // Carves the images of `channels` channels. [audio] (reset)
  void layout(quadrel::MergedAllocation& m, int channels);
  void setWindow(WindowTransform::Reach window) { window_ = window; }

  // Images lie in the bins below this one.
  int bins() const { return bins_; }

  // Channel c's images, estimated from its analysis spectrum X. [audio]
  void estimate(int c, const Complex* X);
  // Channel `to`'s images are channel `from`'s (their analyses are the
  // same bit for bit). [audio]
  void copy(int to, int from);
  // Takes the images out of channel c's linked analysis spectrum, mixed
  // from the channels' analyses by `own` and `other`. [audio]
  void removeFrom(Complex* linked, int c, float own, float other) const;
  // Channel c's images resampled at ratio r, times `gain`, as the
  // resampling reads the spectrum, into `out`; returns the output bins
  // they reach. [audio]
  int resample(int c, float r, float gain, Complex* out) const;
  // Gives the resampled images in the first `bins` bins of Y the
  // conjugate of their bins' phasors, with the gain each bin's way of
  // settling (method) gives it. [audio]
  void turn(const Complex* resampled, int bins, const Complex* phasor, const int8_t* method, float randomGain,
            Complex* Y) const;

private:
  int channels_ = 0;
  int B_ = 0;
  int peakBins_ = 0; // partials up to this bin are modelled
  int bins_ = 0;     // their mirror images are followed up to this bin
  WindowTransform::Reach window_;
  Complex* residual_ = nullptr;    // bins 0 to peakBins_ + 1
  Complex* images_[2] = {};        // per channel: the images in the analysis
};

} // namespace zorvane::shifter
