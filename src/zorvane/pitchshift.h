#pragma once
// The pitch and formant shifter of the engine.
//
// Summary
//   PitchShifter shifts one or two channels by any frequency ratio inside
//   the STFT framework of vantor/dsp/stft.h. Each output bin is the input
//   spectrum read at the scaled frequency (complex linear interpolation)
//   times a unit phasor that corrects its phase. A bin's phasor either comes
//   from the previous frame, advanced by the phase difference the scaling
//   implies (time propagation), or from a stronger neighbour (frequency
//   propagation); the strongest bins go first, as a max-heap ordered by
//   confidence would take them, in the manner of phase-gradient heap
//   integration. Bins below a noise floor get random phasors. Every bin of
//   a partial's lobe takes the phasor of its peak, the skirts of its
//   neighbouring partials are turned by their own phasors, and in the
//   lowest bins the mirror image of a low partial (the lobe of its negative
//   frequency, which the long analysis window reaches up into them) is
//   modelled and turned the other way. The per-bin passes run four bins at
//   a time, eight where the processor has AVX2, with the same results. The
//   two channels can share their analysis ("stereo link"), a per-octave
//   gain keeps loudness steady, the spectral envelope can be moved on its
//   own (formants), and a three-band EQ and a spectrum snapshot for the
//   editor act on the output spectrum. Up to 16 voices, each with its own
//   output slot, can be rendered; the effect uses one.
//
// The stages, in the order a frame goes through them
//   pitchshift.cpp              the driver: geometry, set-up, the frame loop
//                               (linking, envelopes, cost, EQ, snapshot) and
//                               each voice's accumulation, where every
//                               decision to share work between linked
//                               channels is made
//   pitchshift_resample.cpp     resampling, formant correction, the
//                               synthesis gain over the span
//   pitchshift_mirror.h         mirror images of low partials
//   pitchshift_partials.h       partial analysis: peaks, valleys, lobes,
//                               own partials, separation
//   pitchshift_propagation.h    phase propagation: first keys, the
//                               propagation, the lobes' phasors, the output
//   pitchshift_skirts.h         neighbours' skirts
//   pitchshift_window.h         the window's transform, which the mirror
//                               images and the skirts' model read
//   pitchshift_internal.h       what the stages share: constants, the
//                               source position of a bin
//
// Thread safety
//   initialize allocates and runs where the owner sizes its buffers (the
//   engine's reset, on the audio thread). nextBuffer is [audio]: it never
//   allocates, locks or throws as long as the quality settings keep the FFT
//   size that initialize prepared for.
#include <cstdint>
#include <limits>

#include "quadrel/core/helpers.h"
#include "quadrel/core/lanes.h"
#include "quadrel/core/merged_allocation.h"
#include "quadrel/fft/fft.h"
#include "vantor/dsp/spectral.h"
#include "vantor/dsp/stft.h"
#include "zorvane/pitchshift_mirror.h"
#include "zorvane/pitchshift_partials.h"
#include "zorvane/pitchshift_propagation.h"
#include "zorvane/pitchshift_skirts.h"
#include "zorvane/pitchshift_window.h"

namespace zorvane {

using quadrel::Complex;

// The output segment length E of the STFT for a rate: the rate in single
// precision times 0.0174 (single precision), rounded, made even toward zero.
// The shifter's output lags its input by E - 1 samples; the engine's latency
// is built on the same number, so the two can never disagree. [any]
int shifterSegmentLength(double sampleRate);

class PitchShifter {
public:
  static constexpr int maxVoices = 16;
  static constexpr int maxChannels = 2;
  static constexpr int randomPhasorCount = shifter::randomPhasorCount;
  static constexpr float inputLimit = 1.0e4f; // the largest input magnitude read

  // A sample as the shifter reads it: NaN and the infinities as 0, one
  // beyond +-inputLimit as the limit. The one rule for every path that feeds
  // the shifter, over any lane width. [any]
  template <class L>
  [[gnu::always_inline]] static L readableSample(L x) {
    using I = typename L::I;
    const L limit = L::splat(inputLimit);
    const L magnitude = L::fromBits(x.bits() & I::splat(0x7FFFFFFF));
    const L held = L::select(x < -limit, -limit, L::select(limit < x, limit, x));
    return L::select(magnitude <= L::splat(std::numeric_limits<float>::max()), held, L::zero());
  }

  struct VoiceInfo {
    int32_t slot = 0; // output slot 0 to 15
    float pitchRatioLeft = std::numeric_limits<float>::quiet_NaN();
    float pitchRatioRight = std::numeric_limits<float>::quiet_NaN();
    float formantRatio = std::numeric_limits<float>::quiet_NaN(); // 1: the envelope follows the pitch
    float lowGainDB = std::numeric_limits<float>::quiet_NaN();
    float midGainDB = std::numeric_limits<float>::quiet_NaN();
    float highGainDB = std::numeric_limits<float>::quiet_NaN();
    float lowCrossHz = std::numeric_limits<float>::quiet_NaN();
    float highCrossHz = std::numeric_limits<float>::quiet_NaN();
  };

  struct QualitySettings {
    int32_t overlap = 3;            // frames per synthesis span
    float noiseFloor = 0.00012f;    // relative power below which phases are random (times 0.01)
    float spanSeconds = 0.017278f;  // synthesis span
    float fftSizeFactor = 1.0f;     // scales the FFT size
    float gainPerOctaveDB = -6.0f;  // level change per octave of shift
    float tonalEmphasis = 0.0f;     // scales the transientness measure
    float horizontalLevelDB = 0.0f; // level of the time-propagation confidence
  };

  // The frame geometry for a rate and quality.
  struct Geometry {
    int W = 0, N = 0, hopMin = 0, E = 0, R = 0, q = 0, hop = 0, B = 0;
  };
  static Geometry computeGeometry(float sampleRate, const QualitySettings& quality);

  PitchShifter();
  ~PitchShifter();
  PitchShifter(const PitchShifter&) = delete;
  PitchShifter& operator=(const PitchShifter&) = delete;

  // Sizes every buffer for the rate, 1 or 2 channels and blocks of up to
  // maxFrames, for the FFT size that `expected` implies, and clears all
  // history: the next block starts from silence. Allocates. [audio] (reset)
  void initialize(float sampleRate, int channels, int maxFrames, const QualitySettings& expected);
  // The same for the default quality settings (the engine's FFT size).
  void initialize(float sampleRate, int channels, int maxFrames);

  // Processes one block of `frames` <= maxFrames samples per channel for
  // `numVoices` voices; afterwards output(slot, channel) holds `frames`
  // samples for every slot. `stereoLink` is in [0, 1].
  //
  // Input: samples are read as finite values within +-inputLimit, where
  // the power spectra cannot overflow: a NaN or an infinite sample is read
  // as 0, one beyond the limit as the limit. (Unread, one such sample would
  // stay for good in the spectral envelope, which carries over from frame
  // to frame.)
  //
  // Spectrum snapshot: when `spectrumRequested`, the first analysis frame of
  // the block whose completing sample index plus E reaches `deadline` writes
  // `bins` values in dB (floor -140) of voice `spectrumVoice`, channel 0,
  // at frequencies spaced linearly from lowHz to highHz, into
  // `spectrumOut`. The result tells whether that happened. [audio]
  bool nextBuffer(const float* const* inputs, int frames, const VoiceInfo* voices, int numVoices,
                  float stereoLink, const QualitySettings& quality, bool spectrumRequested, int deadline,
                  int spectrumVoice, float* spectrumOut, int bins, float lowHz, float highHz);

  const float* output(int slot, int channel) const { return stft_.output(slot, channel); }

  int channels() const { return channels_; }
  int maxFrames() const { return maxFrames_; }
  const Geometry& geometry() const { return geometry_; }
  uint32_t randomIndex() const { return randomIndex_; }
  const Complex* randomPhasors() const { return phases_.randomPhasors; }
  // Whether the eight-lane (AVX2) form of the per-bin passes and of the
  // transforms runs; initialize takes the engine's width choice
  // (quadrel::dspWideVectors), and it gives the same results bit for bit.
  // Tests may turn it off. [audio]
  bool wideVectors() const { return wideVectors_; }
  void setWideVectors(bool on) {
    wideVectors_ = on && quadrel::processorHasAvx2();
    stft_.setWideVectors(on);
    partials_.setWideVectors(wideVectors_);
    skirts_.setWideVectors(wideVectors_);
    phases_.wide = wideVectors_;
  }

  // The phasors of one slot and channel, B of them. [any]
  const Complex* phasors(int slot, int channel) const { return phasors_[slot * channels_ + channel]; }

  // Resampling of one channel's spectrum by the pitch ratio r, with the
  // envelope (of the analysis, B values) moved by the formant ratio c from
  // where the pitch shift takes it: c = 1 lets it follow the pitch, r c = 1
  // keeps it in place. Writes `out` and the bin offsets (output bin minus
  // source position). Exposed for tests. [audio]
  void resampleFrame(const Complex* X, float r, float c, const float* envelope, float gain, Complex* out,
                     float* offsets) const;

private:
  // The driver (pitchshift.cpp).
  void setupSTFT(const Geometry& g);
  void layout(quadrel::MergedAllocation& m);
  void computeTables();
  void processFrame(Complex* const* spectra, int index);
  void writeSpectrum(const Complex* spectrum);
  void finishEnvelopes();
  void accumulatePitchedVoice(int voice, Complex* const* spectra);
  void ownBuffers(int c); // channel c's resampled spectrum, offsets and images: its own again
  void verticalWeights(int weights);
  // What a channel of a voice takes over from channel 0, as
  // accumulatePitchedVoice decides it.
  struct ChannelSharing {
    // Channel 0 was just analysed at the same ratio from bitwise the same
    // linked spectra, powers and floor: its peaks, lobes and partials.
    bool analysis = false;
    // The neighbours' skirts are turned for both channels at once, after
    // both channels' phasors.
    bool skirtsAfter = false;
    // The phase advances of the first keys: computed, kept, or channel 0's.
    shifter::KeyInput::Shared advances = shifter::KeyInput::Shared::no;
  };
  // The phase advance per bin of offset of slot and channel `index`, over
  // the hop since their last frame (the current one on their first).
  float phaseStep(int index);
  // Channel c's phasors and output spectrum Y, for the voice in `slot`
  // shifted by r: P and Pp its powers of this frame and the one before, o
  // its offsets, d its phase advance per bin of offset.
  void computePhasors(int slot, int channel, float r, const float* P, const float* Pp, float* o, Complex* Y,
                      float d, const ChannelSharing& sharing);

  // Resampling and formant correction (pitchshift_resample.cpp).
  template <class L> // one kernel over quadrel::Lanes
  int resampleBins(const Complex* X, float r, float gain, Complex* out, float* offsets, int k) const;
  int resampleEight(const Complex* X, float r, float gain, Complex* out, float* offsets) const;
  // Also scales the first `alsoBins` bins of `also` as it scales `out`.
  void moveFormants(Complex* out, float r, float c, const float* envelope, Complex* also = nullptr,
                    int alsoBins = 0) const;
  // The synthesis gain over the span for voice `voice`, channel c, shifted
  // by r; null for the STFT's own. [audio]
  const float* spanGainFor(int voice, int c, float r);

  // Configuration.
  float sampleRate_ = 0.0f;
  int channels_ = 0;
  int maxFrames_ = 0;
  QualitySettings quality_;
  Geometry geometry_;
  int configuredW_ = 0, configuredN_ = 0;
  int hop_ = -1;
  vantor::STFTProcessor<float> stft_;

  uint32_t randomIndex_ = 137; // runs on forever; taken modulo 512
  bool wideVectors_ = false;   // eight-lane passes (AVX2); the same results as four-lane ones
  int currentPower_ = 1, previousPower_ = 0;

  // Per-block arguments seen by the frame callback.
  const VoiceInfo* voices_ = nullptr;
  int numVoices_ = 0;
  float stereoLink_ = 1.0f;
  bool formants_ = false;
  bool spectrumPending_ = false;
  int spectrumDeadline_ = 0;
  int spectrumVoice_ = 0;
  float* spectrumOut_ = nullptr;
  int spectrumBins_ = 0;
  float spectrumLowHz_ = 20.0f, spectrumHighHz_ = 20000.0f;

  // Per channel.
  float* input_[maxChannels] = {}; // this block's input, as it is read
  // The resampled spectrum, its offsets and mirror images of each channel
  // live here; resampled_, offsets_ and mirrorResampled_ point at them, or
  // at channel 0's while a channel reads those (accumulatePitchedVoice).
  struct ResampledStore {
    Complex* resampled = nullptr;
    float* offsets = nullptr;
    Complex* mirrorResampled = nullptr;
  } store_[maxChannels];
  Complex* linked_[maxChannels] = {};
  Complex* resampled_[maxChannels] = {};
  Complex* linkedResampled_[maxChannels] = {};
  float* offsets_[maxChannels] = {};
  float* cost_[maxChannels] = {};
  const float* costOf_[maxChannels] = {}; // each channel's: its own, or channel 0's when the same
  vantor::COGCostParts costParts_; // channel 0's cost of this frame, as far as it is worked out
  float* envelope_[maxChannels] = {};
  float* verticalWeight_[maxChannels] = {}; // of the voice being worked on
  const float* verticalWeightOf_[maxChannels] = {}; // each channel's: its own, or channel 0's when the same
  float* linkedPower_[maxChannels] = {};
  const float* linkedPowerOf_[maxChannels] = {}; // each channel's: its own, or channel 0's when the same
  float* scratch_[maxChannels][2] = {};
  bool envelopesEqual_ = true; // the two channels' envelopes are bitwise the same
  bool linkedSame_ = false;    // this frame's linked spectra are bitwise the same: channel 1
                               // reads channel 0's COG cost and linked power
  bool envelopesAtFloor_ = true; // every envelope holds the floor
  int pendingEnvelopes_ = 0;   // envelopes of this frame still to be smoothed across bins

  // Per slot and channel.
  Complex* phasors_[maxVoices * maxChannels] = {};
  float* power_[maxVoices * maxChannels][2] = {};
  float peakMemory_[maxVoices * maxChannels] = {};
  // The hop their phasors were last advanced over (-1: none yet): each
  // advances by the hop since its own last frame.
  int previousHop_[maxVoices * maxChannels] = {};

  // Per voice and channel: the synthesis gain over the span.
  float* spanGain_[maxVoices * maxChannels] = {};
  float spanRatio_[maxVoices * maxChannels] = {}; // the ratio spanGain_ was worked out for (1: none)
  float* spanHann_ = nullptr;                     // the Hann window of the span, 2h + 1 values
  float* spanSum_ = nullptr;                      // scratch: an overlap-add sum over one hop

  // The stages' own state, worked on one channel at a time. The window's
  // transform is read by the mirror images and by the skirts' model (in
  // the partial analysis and the skirts), each out to its own reach.
  shifter::WindowTransform windowTransform_;
  shifter::MirrorImages mirror_;
  Complex* mirrorResampled_[maxChannels] = {}; // the images as the voice being worked on reads them
  int mirrorResampledBins_[maxChannels] = {};
  shifter::PartialAnalysis partials_;
  shifter::PhaseBuffers phases_;
  shifter::NeighbourSkirts skirts_;

  // Per-bin tables of the driver and the resampling (the propagation's are
  // in phases_).
  float* note_ = nullptr;
  float* transientScale_ = nullptr;
  float* costSmoothing_ = nullptr;
  float* formantStrength_ = nullptr;
  int formantBins_ = 0; // bins up to the last with some formant strength
  float* envelopeNeighbourWeight_ = nullptr;
  float* envelopeSmoothing_ = nullptr;
  quadrel::MergedAllocation merged_;
};

} // namespace zorvane
