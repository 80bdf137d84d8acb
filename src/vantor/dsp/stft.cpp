#include "vantor/dsp/stft.h"

#include <cmath>
#include <cstring>
#include <numbers>

#include "quadrel/core/alloc.h"
#include "quadrel/core/check.h"
#include "vantor/dsp/fatal.h"
#include "quadrel/math/portable.h"

namespace vantor {

namespace {

int nextPowerOfTwo(int n) {
  int p = 1;
  while (p < n)
    p <<= 1;
  return p;
}

template <class P>
void reallocArray(P*& p, size_t count) {
  p = static_cast<P*>(quadrel::alignedReallocImpl(p, sizeof(P) * count, 16));
}

template <class P>
void freeArray(P*& p) {
  quadrel::alignedFree(p, 16);
  p = nullptr;
}

} // namespace

StftSizes computeStftSizes(float sampleRate, int overlap, float spanSeconds, float fftSizeFactor) {
  StftSizes s{};
  s.W = int(sampleRate * 0.048f + 0.5f);
  if (s.W & 1)
    ++s.W;
  // The rotated frame needs N >= W whatever the size factor says.
  s.N = nextPowerOfTwo(std::max(int(float(s.W) * (fftSizeFactor * 3.69f) + 1.0f), s.W));
  s.hopMin = int(sampleRate * 0.0048f + 0.5f) & ~1;
  s.E = std::min(int(sampleRate * 0.0174f + 0.5f) & ~1, s.W);
  // At least one span of 2q must fit below E.
  s.q = std::clamp(overlap, 1, std::max(1, s.E / 2));
  const int step = 2 * s.q;
  const int t = int(spanSeconds * sampleRate + 0.5f);
  int R = (std::max(t, 0) + step - 1) / step * step;
  while (R > s.E)
    R -= step;
  while (R < s.hopMin)
    R += step;
  while (R > s.E && R > step)
    R -= step;
  s.R = R;
  s.hop = R / s.q;
  s.B = std::min(s.N / 2 + 1, int(float(s.N) * 20000.0f / sampleRate));
  return s;
}

// ---------------------------------------------------------------------------
// MultichannelReconstruction

MultichannelReconstruction::~MultichannelReconstruction() {
  freeArray(records_);
  freeArray(pool_);
}

void MultichannelReconstruction::initialize(int channels, int capacity, int segmentLength) {
  channels_ = std::clamp(channels, 1, maxChannels);
  capacity_ = std::max(capacity, 1);
  next_ = 0;
  mayBeLive_ = false;
  segmentLength_ = std::max(segmentLength, 1);
  reallocArray(records_, size_t(capacity_));
  reallocArray(pool_, size_t(segmentLength_) * size_t(channels_) * size_t(capacity_));
  for (int r = 0; r < capacity_; ++r) {
    Record& rec = records_[r];
    rec.start = rec.end = 0;
    for (int c = 0; c < maxChannels; ++c)
      rec.data[c] = c < channels_ ? pool_ + (size_t(r) * size_t(channels_) + size_t(c)) * size_t(segmentLength_)
                                  : nullptr;
  }
}

MultichannelReconstruction::Record* MultichannelReconstruction::freeRecord() {
  // Records are taken in turn, so that each frame gets the same one and the
  // live records are summed in the same order whatever the block sizes were
  // (the first free one depends on when the blocks ended).
  for (int i = 0; i < capacity_; ++i) {
    const int r = (next_ + i) % capacity_;
    if (records_[r].start >= records_[r].end) {
      next_ = (r + 1) % capacity_;
      mayBeLive_ = true; // the caller fills it
      return &records_[r];
    }
  }
  return nullptr;
}

int MultichannelReconstruction::liveRecords() const {
  int live = 0;
  for (int r = 0; r < capacity_; ++r)
    live += records_[r].start < records_[r].end;
  return live;
}

void MultichannelReconstruction::render(float* const* outputs, int frames) {
  for (int c = 0; c < channels_; ++c)
    std::memset(outputs[c], 0, sizeof(float) * size_t(frames));
  if (!mayBeLive_)
    return; // most slots: no voice plays in them
  // Oldest first: the order of the sums is that of the frames, whatever
  // the capacity (which follows the largest block).
  bool live = false;
  for (int i = 0; i < capacity_; ++i) {
    Record& rec = records_[(next_ + i) % capacity_];
    if (rec.start >= rec.end)
      continue;
    live |= rec.start + frames < rec.end;
    const int first = std::max(0, -rec.start);
    const int last = std::min(frames, rec.end - rec.start);
    for (int c = 0; c < channels_; ++c) {
      const float* src = rec.data[c] + rec.start;
      float* dst = outputs[c];
      for (int j = first; j < last; ++j)
        dst[j] += src[j];
    }
    rec.start += frames;
  }
  mayBeLive_ = live;
}

// ---------------------------------------------------------------------------
// STFTProcessor

template <class T>
STFTProcessor<T>::~STFTProcessor() {
  for (float*& s : segments_)
    freeArray(s);
  freeArray(analysisWindow_);
  freeArray(synthesisWindow_);
  freeArray(synthesisGain_);
}

template <class T>
void STFTProcessor<T>::initialize(int channels, int maxFrames, int W, int WminusE, int N, int hopMin, int E,
                                  int maxDivisions, bool rotate) {
  if (channels < 1 || channels > maxChannels)
    dspFatal("STFT: only one or two channels are supported");
  if (W < 2 || (W & 1) || N < W || (N & (N - 1)) || E < 2 || E > W)
    dspFatal("STFT: window, segment or FFT size out of range");
  channels_ = channels;
  maxFrames_ = std::max(maxFrames, 1);
  W_ = W;
  WminusE_ = WminusE;
  N_ = N;
  hopMin_ = hopMin;
  E_ = E;
  maxDivisions_ = std::max(maxDivisions, 1);
  rotate_ = rotate;

  fft_.initialize(N);
  merged_.allocate([this](quadrel::MergedAllocation& m) { layout(m); });
  for (int c = 0; c < channels_; ++c) {
    std::memset(analysis_[c], 0, sizeof(Complex) * size_t(analysisBins()));
    std::memset(inverse_[c], 0, sizeof(float) * size_t(N_));
  }
  for (int i = 0; i < maxVoices * channels_; ++i) {
    std::memset(voiceSpectra_[i], 0, sizeof(Complex) * size_t(voiceBins()));
    std::memset(outputs_[i], 0, sizeof(T) * size_t(maxFrames_));
  }
  std::memset(work_, 0, sizeof(float) * size_t(N_));

  reallocArray(analysisWindow_, size_t(W));
  reallocArray(synthesisWindow_, size_t(W));
  reallocArray(synthesisGain_, size_t(W));
  for (int c = 0; c < channels_; ++c)
    reallocArray(segments_[c], size_t(W));

  int s = hopMin / maxDivisions_;
  if (s <= 0)
    s = 1;
  const int capacity = (s + W + maxFrames_ - 1) / s + maxDivisions_;
  for (MultichannelReconstruction& r : reconstructions_)
    r.initialize(channels_, capacity, E);

  for (const float*& g : voiceSpanGain_)
    g = nullptr;
  R_ = q_ = z_ = -1;
  starvedSlots_ = 0;
  droppedFrames_ = 0;
  segmenterHop_ = segmenterLength_ = segmenterSpan_ = -1;
  hop_ = 0;
  fill_ = 0;
  overwrittenBins_ = 0;
  zeroedHalfSpan_ = -1;
}

template <class T>
void STFTProcessor<T>::layout(quadrel::MergedAllocation& m) {
  for (int c = 0; c < channels_; ++c)
    m.carve(analysis_[c], size_t(analysisBins()), 16);
  for (int v = 0; v < maxVoices; ++v)
    for (int c = 0; c < channels_; ++c)
      m.carve(voiceSpectra_[v * channels_ + c], size_t(voiceBins()), 16);
  m.carve(work_, size_t(N_), 1);
  for (int c = 0; c < channels_; ++c)
    m.carve(inverse_[c], size_t(N_), 1);
  for (int v = 0; v < maxVoices; ++v)
    for (int c = 0; c < channels_; ++c)
      m.carve(outputs_[v * channels_ + c], size_t(maxFrames_), 16);
}

template <class T>
void STFTProcessor<T>::setWindowParameters(int R, int z, int q) {
  if (R == R_ && z == z_ && q == q_)
    return;
  if (W_ == 0)
    return; // not initialized
  // A span longer than the output segment would overrun the records, and
  // one longer than the window has no room for the synthesis window.
  const int span = std::clamp(R & ~1, 2, std::min(E_, W_) & ~1);
  const int overlap = std::clamp(q, 1, span);
  const int zeros = std::clamp(z, 0, W_ - span);
  R_ = R;
  z_ = z;
  q_ = q;
  hop_ = std::max(span / overlap, 1);
  spanUsed_ = span;
  overlapUsed_ = overlap;

  using L = double;
  const L twoPi = 2 * std::numbers::pi_v<L>;
  const int h = span / 2;
  const int W = W_;
  auto rising = [&](int i) -> L {
    if (i < zeros)
      return 0;
    return std::sqrt(std::max(
        L(0), L(0.5) * (1 - quadrel::portable::cos(twoPi * (i - zeros) / (2 * L(W - h - zeros))))));
  };
  auto hann = [&](int i) -> L {
    return std::max(L(0),
                    L(0.5) * (1 - quadrel::portable::cos(twoPi * (i - W + 2 * h) / (2 * L(h)))));
  };

  double energy = 0.0;
  for (int i = 0; i < W; ++i) {
    const L raw = i < W - h ? rising(i) : std::sqrt(hann(i));
    analysisWindow_[i] = float(raw);
    energy += double(analysisWindow_[i]) * double(analysisWindow_[i]);
  }
  const double norm = 1.0 / std::sqrt(energy);
  for (int i = 0; i < W; ++i)
    analysisWindow_[i] = float(double(analysisWindow_[i]) * norm);

  for (int i = 0; i < W; ++i) {
    L value = 0;
    if (i >= W - 2 * h && i >= zeros) {
      if (i < W - h) {
        const L r = rising(i);
        value = r > 0 ? hann(i) / r : 0; // a zero analysis sample needs no synthesis
      } else {
        value = std::sqrt(hann(i));
      }
    }
    synthesisWindow_[i] = float(value);
  }
  const double scale =
      1.0 / (double(analysisWindow_[W - h]) * double(synthesisWindow_[W - h]));
  for (int i = 0; i < W; ++i)
    synthesisWindow_[i] = float(double(synthesisWindow_[i]) * scale);

  const float gain = 2.0f / float(overlap);
  for (int j = 0; j < 2 * h; ++j)
    synthesisGain_[j] = synthesisWindow_[W - 2 * h + j] * gain;

  configureSegmenter(hop_, span, W);
}

template <class T>
void STFTProcessor<T>::configureSegmenter(int hop, int R, int W) {
  if (hop == segmenterHop_ && R == segmenterSpan_ && W == segmenterLength_)
    return;
  segmenterHop_ = hop > 0 ? hop : 1;
  segmenterSpan_ = R;
  segmenterLength_ = W;
  for (int c = 0; c < channels_; ++c)
    std::memset(segments_[c], 0, sizeof(float) * size_t(W));
  fill_ = 0;
}

template <class T>
void STFTProcessor<T>::appendToSegments(const T* const* inputs, int offset, int count) {
  for (int c = 0; c < channels_; ++c)
    std::memcpy(segments_[c] + fill_, inputs[c] + offset, sizeof(float) * size_t(count));
  fill_ += count;
}

template <class T>
void STFTProcessor<T>::analyzeFrame() {
  const int W = W_, N = N_, h = spanUsed_ / 2, hop = segmenterHop_;
  const float* a = analysisWindow_;
  // The padding between the window's two parts stays zero: the transform
  // leaves its input alone and nothing else writes work_.
  const bool padded = zeroedHalfSpan_ == (rotate_ ? h : 0);
  zeroedHalfSpan_ = rotate_ ? h : 0;
  // Channels whose frames are bitwise the first one's read its transform.
  analysesEqual_ = channels_ > 1;
  for (int c = 1; c < channels_ && analysesEqual_; ++c)
    analysesEqual_ = std::memcmp(segments_[c], segments_[0], sizeof(float) * size_t(W)) == 0;
  for (int c = 0; c < channels_; ++c) {
    float* seg = segments_[c];
    if (c > 0 && analysesEqual_) {
      std::memmove(seg, seg + hop, sizeof(float) * size_t(W - hop));
      continue;
    }
    if (rotate_) {
      // Frame position W - h, the window's peak, goes to FFT index 0.
      for (int j = 0; j < h; ++j)
        work_[j] = seg[W - h + j] * a[W - h + j];
      if (!padded)
        std::memset(work_ + h, 0, sizeof(float) * size_t(N - W));
      float* tail = work_ + (N - W + h);
      for (int j = 0; j < W - h; ++j)
        tail[j] = seg[j] * a[j];
    } else {
      for (int k = 0; k < W; ++k)
        work_[k] = seg[k] * a[k];
      if (!padded)
        std::memset(work_ + W, 0, sizeof(float) * size_t(N - W));
    }
    fft_.forwardTransform(work_, analysis_[c]);
    std::memmove(seg, seg + hop, sizeof(float) * size_t(W - hop));
  }
  fill_ = W - hop;
}

template <class T>
void STFTProcessor<T>::prepareVoiceSpectra(int numVoices) {
  const size_t bins = size_t(N_ / 2 + 1);
  const size_t first = size_t(overwrittenBins_);
  for (int v = 0; v < numVoices; ++v) {
    for (int c = 0; c < channels_; ++c) {
      Complex* dst = voiceSpectra_[v * channels_ + c];
      std::memcpy(dst + first, analysisSpectrum(c) + first, sizeof(Complex) * (bins - first));
      dst[bins] = {0.0f, 0.0f};
      dst[bins + 1] = {0.0f, 0.0f};
    }
  }
}

template <class T>
void STFTProcessor<T>::synthesize(int voice, int slot, int index) {
  if (slot < 0 || slot >= maxVoices)
    return;
  // Every record of the slot live: more voices share it than it was sized
  // for. The frame is dropped and the slot is silent for this block, rather
  // than a sum with a hole in it.
  MultichannelReconstruction::Record* rec = reconstructions_[slot].freeRecord();
  if (!rec) {
    starvedSlots_ |= 1u << slot;
    ++droppedFrames_;
  }
  const bool overlapAddRecordFree = rec != nullptr;
  QUADREL_CHECK_ONCE_RETURN(overlapAddRecordFree, );
  const int N = N_, h = spanUsed_ / 2;
  for (int c = 0; c < channels_; ++c) {
    const float* given = voiceSpanGain_[voice * channels_ + c];
    const float* g = given ? given : synthesisGain_;
    const float* inv = inverse_[c];
    // Rotated frames use only h samples at each end of the buffer.
    if (rotate_)
      fft_.reverseTransformEnds(voiceSpectra_[voice * channels_ + c], inverse_[c], h);
    else
      fft_.reverseTransform(voiceSpectra_[voice * channels_ + c], inverse_[c]);
    float* data = rec->data[c];
    if (rotate_) {
      // Frame positions W - 2h .. W - h - 1 sit at the end of the buffer,
      // W - h .. W - 1 at its start.
      for (int j = 0; j < h; ++j)
        data[j] = inv[N - h + j] * g[j];
      for (int j = 0; j < h; ++j)
        data[h + j] = inv[j] * g[h + j];
    } else {
      for (int j = 0; j < 2 * h; ++j)
        data[j] = inv[W_ - 2 * h + j] * g[j];
    }
  }
  // Data index 0 is input sample index - 2h + 1 and lands E - 1 samples later.
  rec->start = spanUsed_ - E_ - index;
  rec->end = spanUsed_;
}

template <class T>
void STFTProcessor<T>::renderOutputs(int frames) {
  for (int slot = 0; slot < maxVoices; ++slot) {
    reconstructions_[slot].render(outputs_ + slot * channels_, frames);
    if (starvedSlots_ & (1u << slot))
      for (int c = 0; c < channels_; ++c)
        std::memset(outputs_[slot * channels_ + c], 0, sizeof(T) * size_t(frames));
  }
  starvedSlots_ = 0;
}

template class STFTProcessor<float>;

} // namespace vantor
