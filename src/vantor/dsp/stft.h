#pragma once
// Short-time Fourier framework under the pitch shifter.
//
// Summary
//   STFTProcessor cuts each input channel into overlapping frames, windows
//   and transforms them, hands the spectra of every voice to a per-frame
//   callback that may rewrite them, transforms each voice back and
//   overlap-adds it into one of 16 output slots. The analysis window is long
//   (48 ms) with its peak near its end; the synthesis window is short (the
//   synthesis span R) and confined to the analysis window's tail, so that
//   frequency resolution comes from the long window while the delay, E - 1
//   samples, is set by the short one. Frames are rotated so that the window
//   peak lands at FFT index 0.
//
// Thread safety
//   initialize allocates and is meant for reset time on the audio thread;
//   nextBuffer is [audio] and never allocates, locks or throws. The callback
//   runs on the calling thread.
#include <algorithm>
#include <cstdint>
#include <type_traits>

#include "quadrel/core/merged_allocation.h"
#include "quadrel/fft/fft.h"

namespace vantor {

using quadrel::Complex;

// The frame geometry that the pitch shifter derives from the sample rate
// and its quality settings.
struct StftSizes {
  int W;      // analysis window length (even)
  int N;      // FFT size, a power of two >= W
  int hopMin; // smallest hop the reconstruction is sized for (even)
  int E;      // output segment length: the latency is E - 1 (even, <= W)
  int R;      // synthesis span (even, a multiple of 2q, <= E)
  int q;      // frames per synthesis span
  int hop;    // R / q: a frame every `hop` input samples
  int B;      // analysed bins: min(N/2 + 1, bins below 20 kHz)
};

// The sizes for a rate. The defaults are the shifter's quality: overlap 3,
// a 17.278 ms span and FFT size factor 1.
StftSizes computeStftSizes(float sampleRate, int overlap = 3, float spanSeconds = 0.017278f,
                           float fftSizeFactor = 1.0f);

// The overlap-add records of one output slot: each record holds R samples
// per channel that land, block by block, at increasing output positions.
class MultichannelReconstruction {
public:
  static constexpr int maxChannels = 2;

  struct Record {
    int start = 0; // data index that lands at output index 0 of the next block
    int end = 0;   // data length; the record is free once start >= end
    float* data[maxChannels] = {};
  };

  MultichannelReconstruction() = default;
  ~MultichannelReconstruction();
  MultichannelReconstruction(const MultichannelReconstruction&) = delete;
  MultichannelReconstruction& operator=(const MultichannelReconstruction&) = delete;

  // (Re)allocates `capacity` records of segmentLength samples per channel,
  // all free. [audio] (reset)
  void initialize(int channels, int capacity, int segmentLength);

  // The next free record in turn, or null when every record is live. [audio]
  Record* freeRecord();

  // Writes `frames` samples per channel: the sum of the live records at
  // their current positions; then advances every record by `frames`. [audio]
  void render(float* const* outputs, int frames);

  int capacity() const { return capacity_; }
  int liveRecords() const;

private:
  int channels_ = 0;
  int capacity_ = 0;
  int next_ = 0; // where the search for a free record starts
  bool mayBeLive_ = false; // false: no record is live (a slot no voice plays)
  int segmentLength_ = 0;
  Record* records_ = nullptr;
  float* pool_ = nullptr;
};

template <class T>
class STFTProcessor {
  static_assert(std::is_same_v<T, float>, "the real FFT works on float");

public:
  static constexpr int maxVoices = 16;
  static constexpr int maxChannels = 2;

  // One voice to synthesize: the output slot (0 to 15) it is added into.
  struct VoiceInfo {
    int32_t slot = 0;
  };

  STFTProcessor() = default;
  ~STFTProcessor();
  STFTProcessor(const STFTProcessor&) = delete;
  STFTProcessor& operator=(const STFTProcessor&) = delete;

  // Sizes every buffer. N must be a power of two not below W; hopMin
  // sizes the reconstruction for hops down to hopMin / maxDivisions. The
  // window configuration is left unset, so the next nextBuffer builds the
  // windows, zeroes the segmenters and starts from silence. Channels must
  // be 1 or 2. [audio] (reset)
  void initialize(int channels, int maxFrames, int W, int WminusE, int N, int hopMin, int E, int maxDivisions,
                  bool rotate);

  // The shifter's call: initialize with its derived sizes.
  void initialize(int channels, int maxFrames, const StftSizes& s) {
    initialize(channels, maxFrames, s.W, s.W - s.E, s.N, s.hopMin, s.E, 6, true);
  }

  // Processes one block of `frames` <= maxFrames samples per channel. For
  // every completed frame, `callback(Complex* const* spectra, int index)` is
  // called: spectra[v * channels + c] is voice v's spectrum of channel c
  // (N/2 + 4 slots, bins above N/2 zero), a copy of the analysis that the
  // callback may rewrite, and `index` is the block sample (0 to frames - 1)
  // that completed the frame. Afterwards output(slot, c) holds `frames`
  // samples for every one of the 16 slots (zeros where no voice plays).
  // R is the synthesis span (even), q the overlap count, z the windows'
  // leading zero region. [audio]
  template <class Callback>
  void nextBuffer(const T* const* inputs, const VoiceInfo* voices, int numVoices, int frames, int z, int R, int q,
                  Callback&& callback) {
    setWindowParameters(R, z, q);
    if (numVoices < 0)
      numVoices = 0;
    if (numVoices > maxVoices)
      numVoices = maxVoices;
    if (frames > maxFrames_)
      frames = maxFrames_;
    int i = 0;
    while (i < frames) {
      const int run = std::min(frames - i, W_ - fill_);
      appendToSegments(inputs, i, run);
      i += run;
      if (fill_ == W_) {
        const int index = i - 1;
        analyzeFrame();
        prepareVoiceSpectra(numVoices);
        callback(static_cast<Complex* const*>(voiceSpectra_), index);
        for (int v = 0; v < numVoices; ++v)
          synthesize(v, voices[v].slot, index);
      }
    }
    renderOutputs(frames);
  }

  // Rebuilds the windows for span R, leading zeros z and overlap q; does
  // nothing when they are unchanged. [audio]
  void setWindowParameters(int R, int z, int q);

  // The callback promises to write bins 0 to bins - 1 of every voice
  // spectrum it is handed, so only the bins above are copied from the
  // analysis (which it can read through analysisSpectrum). 0, the default,
  // copies every bin. [audio]
  void setOverwrittenBins(int bins) { overwrittenBins_ = std::clamp(bins, 0, N_ / 2 + 1); }

  // The synthesis gain over the span (2h values, window times 2 / q) that
  // voice `voice`, channel `channel` is overlap-added with from now on, in
  // place of the window's own (spanGain); null restores the window's. The
  // caller keeps the values alive and may change them between frames, for
  // instance from the frame callback. [audio]
  void setVoiceSpanGain(int voice, int channel, const float* gain) {
    if (voice >= 0 && voice < maxVoices && channel >= 0 && channel < channels_)
      voiceSpanGain_[voice * channels_ + channel] = gain;
  }

  // The transforms' eight-float passes (see quadrel::RFFT), on by default
  // where the processor has AVX2; the results are the same. [audio]
  void setWideVectors(bool on) { fft_.setWideVectors(on); }

  T* output(int slot, int channel) const { return outputs_[slot * channels_ + channel]; }
  // Whether this frame's analysis spectra are bitwise the same on every
  // channel (a mono source on a stereo track): then there is one.
  bool analysesEqual() const { return analysesEqual_; }
  const Complex* analysisSpectrum(int channel) const { return analysis_[analysesEqual_ ? 0 : channel]; }
  Complex* voiceSpectrum(int voice, int channel) const { return voiceSpectra_[voice * channels_ + channel]; }
  const float* analysisWindow() const { return analysisWindow_; }
  const float* synthesisWindow() const { return synthesisWindow_; }
  // The synthesis window over the span, times 2 / q: 2h values.
  const float* spanGain() const { return synthesisGain_; }
  const MultichannelReconstruction& reconstruction(int slot) const { return reconstructions_[slot]; }
  // Frames dropped since initialize because their slot had no free
  // overlap-add record (each such block's slot output is silence). [any]
  int64_t droppedFrames() const { return droppedFrames_; }

  int channels() const { return channels_; }
  int windowLength() const { return W_; }
  int fftSize() const { return N_; }
  int segmentLength() const { return E_; }
  int WminusE() const { return WminusE_; }
  int span() const { return spanUsed_; }
  int overlap() const { return overlapUsed_; }
  int hop() const { return hop_; }
  int analysisBins() const { return N_ / 2 + 2; }
  int voiceBins() const { return N_ / 2 + 4; }

private:
  void layout(quadrel::MergedAllocation& m);
  void configureSegmenter(int hop, int R, int W);
  void appendToSegments(const T* const* inputs, int offset, int count);
  void analyzeFrame();
  void prepareVoiceSpectra(int numVoices);
  void synthesize(int voice, int slot, int index);
  void renderOutputs(int frames);

  int channels_ = 0;
  int W_ = 0;
  int hopMin_ = 0;
  int E_ = 0;
  int maxDivisions_ = 6;
  int WminusE_ = 0;
  int R_ = -1, q_ = -1, z_ = -1; // as last requested
  int spanUsed_ = 0, overlapUsed_ = 0; // as held within the sizes
  int segmenterHop_ = -1, segmenterLength_ = -1, segmenterSpan_ = -1;
  int hop_ = 0;
  int N_ = 0;
  int maxFrames_ = 0;
  bool rotate_ = true;

  int fill_ = 0; // samples in every channel's segment
  uint32_t starvedSlots_ = 0; // slots that dropped a frame in this block
  int64_t droppedFrames_ = 0;
  int overwrittenBins_ = 0;
  int zeroedHalfSpan_ = -1; // work_ holds the zero padding for this half span; -1 when unknown
  bool analysesEqual_ = false;
  float* segments_[maxChannels] = {};
  float* analysisWindow_ = nullptr;
  float* synthesisWindow_ = nullptr;
  float* synthesisGain_ = nullptr; // the synthesis window over the span, times 2 / q
  const float* voiceSpanGain_[maxVoices * maxChannels] = {}; // set by the caller; null: synthesisGain_

  Complex* analysis_[maxChannels] = {};
  Complex* voiceSpectra_[maxVoices * maxChannels] = {};
  float* work_ = nullptr;
  float* inverse_[maxChannels] = {};
  T* outputs_[maxVoices * maxChannels] = {};

  quadrel::RFFT fft_;
  MultichannelReconstruction reconstructions_[maxVoices];
  quadrel::MergedAllocation merged_;
};

} // namespace vantor
