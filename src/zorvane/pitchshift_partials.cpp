#include "zorvane/pitchshift_partials.h"

#include <algorithm>
#include <cstring>

#include "quadrel/core/lanes.h"
#include "zorvane/fastmath.h"
#include "zorvane/pitchshift_internal.h"

#include <immintrin.h>

namespace zorvane::shifter {

namespace {

// A peak this far above the skirt of a stronger partial is a partial.
constexpr float kOwnPartial = 10.0f;

// The set bits of 0 to 15: without a population-count instruction in the
// base instruction set, __builtin_popcount is a library call.
constexpr int kBitCount[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};

// The set bits of a 4-bit mask, lowest first, then padding.
struct SetLaneTable {
  alignas(16) int32_t lanes[16][4];
};
constexpr SetLaneTable setLaneTable = [] {
  SetLaneTable t{};
  for (int mask = 0; mask < 16; ++mask) {
    int n = 0;
    for (int lane = 0; lane < 4; ++lane)
      if (mask & (1 << lane))
        t.lanes[mask][n++] = lane;
  }
  return t;
}();
constexpr const int32_t (&setLanes)[16][4] = setLaneTable.lanes;

} // namespace

void PartialAnalysis::layout(quadrel::MergedAllocation& m, int B) {
  B_ = B;
  const size_t n = size_t(B);
  m.carve(peakList_, n + 4, 16); // four are written at a time
  m.carve(peaks_, n + 4, 16);
  m.carve(lobeOf_, n, 16);
  m.carve(lobeLast_, n, 16);
  m.carve(valley_, n, 16);
  m.carve(lobeStack_, n, 16);
  m.carve(ownPartial_, n, 16);
  m.carve(lobePartial_, n, 16);
  m.carve(partialPosition_, n, 16);
  m.carve(amplitude_, n, 16);
}

// The frame's peaks (local maxima of P above the floor) and its lobes, the
// partials among them and their positions.
int PartialAnalysis::analyse(const Input& in, float* o) {
  const int B = B_;
  const float* P = in.P;
  const __m128 floorV = _mm_set1_ps(in.floor);
  // Peaks (above the bin below, not below the one above, not settled)
  // first, so that their logarithms can be taken four at a time.
  int peakCount = 0;
  for (int k = 0; k < B; k += 4) {
    const int valid = B - k >= 4 ? 0xF : (1 << (B - k)) - 1;
    const __m128 power = _mm_load_ps(P + k);
    int peaks = _mm_movemask_ps(_mm_andnot_ps(_mm_cmple_ps(power, floorV),
                                              _mm_and_ps(_mm_cmpgt_ps(power, _mm_loadu_ps(P + k - 1)),
                                                         _mm_cmpge_ps(power, _mm_loadu_ps(P + k + 1))))) &
                valid;
    if (k == 0)
      peaks &= ~1;
    if (B - 1 - k < 4)
      peaks &= ~(1 << (B - 1 - k));
    // The set lanes' bins, packed to the front of four (no branch per peak).
    _mm_storeu_si128(reinterpret_cast<__m128i*>(peakList_ + peakCount),
                     _mm_add_epi32(_mm_set1_epi32(k), _mm_load_si128(reinterpret_cast<const __m128i*>(setLanes[peaks]))));
    peakCount += kBitCount[peaks];
  }
  refinePeaks(in.analysisPower, in.r, o, peakCount);
  findValleys(P, peakCount);
  std::memcpy(peaks_, peakList_, sizeof(int32_t) * size_t(peakCount));
  int lobeCount = findLobes(P, peakCount, nullptr);
  if (markOwnPartials(in, peakCount, lobeCount)) {
    std::memcpy(peakList_, peaks_, sizeof(int32_t) * size_t(peakCount));
    lobeCount = findLobes(P, peakCount, ownPartial_);
  }
  markPartialLobes(in, lobeCount);
  separatePartials(in, o, lobeCount);
  markLobeBins(lobeCount);
  offsets_ = o;
  peakCount_ = peakCount;
  lobeCount_ = lobeCount;
  return lobeCount;
}

void PartialAnalysis::takeOffsets(float* o) const {
  for (int i = 0; i < peakCount_; ++i)
    o[peaks_[i]] = offsets_[peaks_[i]];
}

// Every local maximum of the power is refined, from the analysis power.
// A sharper test (a peak 4.4 dB over both neighbours) with a correction from
// the three complex bins (vantor::binOffsetRefinement) never fires here: the
// spectrum is zero-padded sevenfold, so a lobe's neighbouring bins differ by
// a fraction of a dB (0 of 22,224 peaks of a 440 Hz sine at +7, 0 of 101,992
// of a reed organ's A2). Peaks then turned by their output bin's frequency,
// up to half a bin off: 107 cents sharp for 440 Hz at -24
// semitones, 15.6 cents for 110 Hz at +24 (24 of 40 steady-tone cases
// failed); the correction at every maximum missed by as much (9.5 cents at
// 440 Hz +7) and swung by up to 12.8 dB.
void PartialAnalysis::refinePeaks(const float* power, float r, float* o, int count) const {
  const int B = B_;
  // Bit t of nibble n set where bit 3 - t of n is.
  static constexpr uint8_t reversedNibble[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
  using L = quadrel::Lanes<4>;
  // A plain broadcast: L::splat adds 0, which costs the loop below a register.
  const L ratio{(L::V)_mm_set1_ps(r)};
  for (int i = 0; i < count; i += 4) {
    // The analysis peak nearest to each peak's source position (as
    // resampleFrame read it), then its position between bins from a
    // parabola through the log power of three bins.
    alignas(16) float below[4] = {1.0f, 1.0f, 1.0f, 1.0f}, centre[4] = {1.0f, 1.0f, 1.0f, 1.0f},
                      above[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    int bins[4] = {-1, -1, -1, -1}, tops[4] = {};
    const int lanes = std::min(4, count - i);
    alignas(16) int32_t peak[4] = {0, 0, 0, 0};
    for (int t = 0; t < lanes; ++t)
      peak[t] = peakList_[i + t];
    // Source positions four at a time.
    const L spV = sourcePosition(L::fromInt(L::I::load(peak)), ratio);
    alignas(16) float positions[4];
    alignas(16) int32_t rounded[4];
    spV.store(positions);
    (spV + L::splat(0.5f)).truncate().store(rounded);
    for (int t = 0; t < lanes; ++t) {
      const int k = peak[t];
      const float sp = positions[t];
      if (!(sp >= 1.0f && sp < float(B - 2))) {
        o[k] = float(k) - sp;
        partialPosition_[k] = sp;
        continue;
      }
      // Up to four steps uphill, then up to four down, without branches:
      // step t is taken when every earlier one was.
      int j = rounded[t];
      const int upBits = _mm_movemask_ps(_mm_cmpgt_ps(_mm_loadu_ps(power + j + 1), _mm_loadu_ps(power + j))) &
                         ((1 << std::clamp(B - 2 - j, 0, 4)) - 1);
      j += __builtin_ctz(unsigned(~upBits));
      const int downBits =
          reversedNibble[_mm_movemask_ps(_mm_cmpgt_ps(_mm_loadu_ps(power + j - 4), _mm_loadu_ps(power + j - 3)))] &
          ((1 << std::clamp(j - 1, 0, 4)) - 1);
      j -= __builtin_ctz(unsigned(~downBits));
      below[t] = power[j - 1];
      centre[t] = power[j];
      above[t] = power[j + 1];
      bins[t] = k;
      tops[t] = j;
    }
    const __m128 a = log4(_mm_load_ps(below)), b = log4(_mm_load_ps(centre)), cc = log4(_mm_load_ps(above));
    const __m128 curvature = _mm_add_ps(_mm_sub_ps(a, _mm_mul_ps(_mm_set1_ps(2.0f), b)), cc);
    const __m128 bent = _mm_cmplt_ps(curvature, _mm_setzero_ps());
    __m128 delta = _mm_and_ps(bent, _mm_div_ps(_mm_mul_ps(_mm_set1_ps(0.5f), _mm_sub_ps(a, cc)), curvature));
    delta = _mm_max_ps(_mm_min_ps(delta, _mm_set1_ps(0.5f)), _mm_set1_ps(-0.5f));
    alignas(16) float deltas[4];
    _mm_store_ps(deltas, delta);
    // A component at input bin f must advance (r - 1) f bins of phase per
    // hop more than the input does.
    for (int t = 0; t < 4; ++t)
      if (bins[t] >= 0) {
        partialPosition_[bins[t]] = float(tops[t]) + deltas[t];
        o[bins[t]] = (r - 1.0f) * partialPosition_[bins[t]];
      }
  }
}

// The lowest bin between each peak of peakList_ and the one before, the
// first of them where several are lowest, as a scan up from the bin after
// the peak before finds it (a NaN there stays, and NaNs are never taken).
void PartialAnalysis::findValleys(const float* P, int count) {
  for (int i = 1; i < count; ++i) {
    int lowest = peakList_[i - 1] + 1; // peaks are at least two bins apart
    float value = P[lowest];
    for (int k = lowest + 1; k < peakList_[i]; ++k)
      if (P[k] < value) {
        lowest = k;
        value = P[k];
      }
    valley_[i] = lowest;
  }
}

// The lowest bin between peaks a < b of peakList_ (the scan of
// findValleys over the whole span), from the valleys between neighbouring
// peaks and the peaks between.
int PartialAnalysis::valleyBetween(const float* P, int a, int b) const {
  int lowest = valley_[a + 1];
  for (int i = a + 1; i < b; ++i) {
    const int peak = peakList_[i];
    if (P[peak] < P[lowest])
      lowest = peak;
    // The scan over the next span takes its valley if that is lower, as long
    // as the span's own scan started from a number.
    if (P[peak + 1] == P[peak + 1]) {
      if (P[valley_[i + 1]] < P[lowest])
        lowest = valley_[i + 1];
    } else {
      for (int k = peak + 1; k < peakList_[i + 1]; ++k)
        if (P[k] < P[lowest])
          lowest = k;
    }
  }
  return lowest;
}

int PartialAnalysis::findLobes(const float* P, int count, const int8_t* own) {
  const int B = B_;
  // A lobe reaches from its peak to the lowest bin between it and the next
  // peak; a peak that stands less than kLobeProminence above that lowest
  // bin is a ripple on the skirt of its higher neighbour (the long
  // asymmetric analysis window has many, down to -17 dB) and belongs to
  // that neighbour's lobe.
  constexpr float kLobeProminence = 4.0f;
  // Peaks marked in `own` are partials of their own (markOwnPartials).
  auto ownPartial = [own](int peak) { return own && own[peak]; };
  // The lobes on a stack: `top` is the peak, `first` the lowest bin between
  // it and the peak of the lobe before (-1 for the first lobe).
  // (`last` holds the peak's index in peakList_.)
  Lobe* lobes = lobeStack_;
  int n = 0;
  for (int i = 0; i < count; ++i) {
    Lobe lobe{-1, i, peakList_[i]};
    if (n > 0)
      lobe.first = valleyBetween(P, lobes[n - 1].last, i);
    bool merged = false;
    while (n > 0) {
      const Lobe& before = lobes[n - 1];
      const float valley = P[lobe.first];
      if (P[before.top] < P[lobe.top]) {
        if (P[before.top] >= kLobeProminence * valley || ownPartial(before.top))
          break;
        // The lower peak before is a ripple of this lobe.
        if (before.first < 0 || P[before.first] < valley)
          lobe.first = before.first;
        --n;
      } else {
        // a ripple of the lobe before
        merged = P[lobe.top] < kLobeProminence * valley && !ownPartial(lobe.top);
        break;
      }
    }
    if (!merged)
      lobes[n++] = lobe;
  }
  for (int i = 0; i < n; ++i) {
    peakList_[i] = lobes[i].top;
    lobeLast_[i] = i + 1 < n ? lobes[i + 1].first : B - 1;
  }
  return n;
}

bool PartialAnalysis::markOwnPartials(const Input& in, int count, int lobeCount) {
  const float* P = in.P;
  const float* Pp = in.Pp;
  const float r = in.r;
  // A peak that stands kOwnPartial above the skirt that its lobe's partial
  // puts at its bin is a partial of its own, however shallow the valley: a
  // weak harmonic between two strong ones (the ninth of a reed organ's A2,
  // 16 and 22 dB under its neighbours) sank into the valley in one frame of
  // eleven, took its neighbour's phasor there, and came out split into two
  // lines 7.5 Hz either side of it, 40 dB down. Only while it is not
  // rising, though: a rising peak may be an attack coming into the window,
  // whose lobe must keep turning as one to keep the attack in place (split,
  // its bins spread it ahead of the attack: 6 dB more pre-echo on a drum
  // loop shifted by +7 semitones). The skirt is that of the lobe's top as
  // the first pass found it: a ripple is no partial to model.
  amplitudes(in.linkedResampled, r, false, lobeCount, amplitude_);
  bool any = false;
  int lobe = 0;
  for (int i = 0; i < count; ++i) {
    const int peak = peaks_[i];
    while (lobeLast_[lobe] < peak)
      ++lobe;
    const int top = peakList_[lobe];
    bool own = false;
    if (top != peak && Pp[peak] >= P[peak]) {
      const float f = partialPosition_[top];
      own = P[peak] > kOwnPartial * norm(mul(amplitude_[lobe], skirts_.at(sourcePosition(peak, r) - f)));
    }
    ownPartial_[peak] = own;
    any = any || own;
  }
  return any;
}

// A lobe whose peak is no more than a ripple of a stronger neighbour's
// skirt (its peak under kOwnPartial times that skirt) is not modelled as a
// partial: turned as one, a 55 Hz sine shifted up two octaves lost 4 dB of
// purity to the skirts of ripples turned by the wrong phasors.
void PartialAnalysis::markPartialLobes(const Input& in, int count) {
  const float* P = in.P;
  const float r = in.r;
  amplitudes(in.linkedResampled, r, false, count, amplitude_);
  for (int i = 0; i < count; ++i) {
    const int k = peakList_[i];
    bool partial = true;
    for (int m = std::max(0, i - neighbourLobes); partial && m <= std::min(count - 1, i + neighbourLobes); ++m) {
      const int top = peakList_[m];
      if (m == i || !(P[top] > P[k]))
        continue;
      const float f = partialPosition_[top];
      partial = P[k] > kOwnPartial * norm(mul(amplitude_[m], skirts_.at(sourcePosition(k, r) - f)));
    }
    lobePartial_[i] = partial;
  }
}

namespace {

// A neighbouring partial's skirt: its amplitude and position.
struct Skirt {
  Complex amplitude;
  float position;
};

// The power of bins from..from + 7 with the skirts taken out:
// power[t] = |y - sum of A W(bin - f)|^2 + kPowerFloor, the skirts taken
// out one after the other.
struct PowerWithoutSkirts {
  const Complex* y;
  const Skirt* skirts;
  int count;
  int from;
  WindowTransform::Reach window;
  float* power;
  template <class L>
  [[gnu::always_inline]] int steps(int t, int end) const {
    for (; t + L::kCount <= end; t += L::kCount) {
      L re, im;
      L::loadComplex(&y[from + t].re, re, im);
      const L bin = L::splat(float(from + t)) + L::iota();
      for (int m = 0; m < count; ++m) {
        L wRe, wIm;
        window.at(bin - L::splat(skirts[m].position), wRe, wIm);
        const L aRe = L::splat(skirts[m].amplitude.re), aIm = L::splat(skirts[m].amplitude.im);
        re = re - (aRe * wRe - aIm * wIm);
        im = im - (aRe * wIm + aIm * wRe);
      }
      (re * re + im * im + L::splat(kPowerFloor)).store(power + t);
    }
    return t;
  }
};

// The amplitudes of the partials of peaks[i] into out[i], the amplitude A
// of a partial at position f being what gives a value v = A W(x - f) at
// position x: from values at each peak's source position at ratio r, or
// where `nearest`, from values at the bin nearest the partial's position,
// and 0 for a partial below bin 1 or with no bin after that one.
struct PartialAmplitudes {
  const int32_t* peaks;
  const float* position;
  const Complex* values;
  WindowTransform::Reach window;
  float r;
  int B;
  bool nearest;
  Complex* out;
  template <class L>
  [[gnu::always_inline]] int steps(int i, int end) const {
    using I = typename L::I;
    for (; i + L::kCount <= end; i += L::kCount) {
      const I k = I::load(peaks + i);
      const L f = L::gather(position, k);
      I at = k;
      I valid = I::splat(-1);
      L x;
      if (nearest) {
        const I j = (f + L::splat(0.5f)).truncate();
        valid = (f >= L::splat(1.0f)) & ~(I::splat(B - 2) < j);
        at = valid & j;
        x = L::fromInt(j);
      } else {
        x = sourcePosition(L::fromInt(k), L::splat(r));
      }
      L vRe, vIm, unusedRe, unusedIm;
      L::gatherComplexPairs(&values[0].re, at, vRe, vIm, unusedRe, unusedIm);
      L wRe, wIm;
      window.at(x - f, wRe, wIm);
      const L n = wRe * wRe + wIm * wIm;
      const L inverse = L::splat(1.0f) / n;
      const L conjIm = -wIm;
      const I nonzero = valid & (n > L::zero());
      const L re = (vRe * wRe - vIm * conjIm) * inverse;
      const L im = (vRe * conjIm + vIm * wRe) * inverse;
      L::storeComplex(&out[i].re, L::select(nonzero, re, L::zero()), L::select(nonzero, im, L::zero()));
    }
    return i;
  }
};

} // namespace

void PartialAnalysis::amplitudes(const Complex* values, float r, bool nearest, int count, Complex* out) const {
  quadrel::laneSteps(PartialAmplitudes{peakList_, partialPosition_, values, skirts_, r, B_, nearest, out}, 0, count,
                     wide_);
}

// The position of each lobe's partial from a parabola through the log power
// of the three bins about its top, as refinePeaks finds it, but with the
// skirts of the neighbouring lobes' partials taken out of those bins (their
// amplitudes from the bin nearest each one's position).
void PartialAnalysis::separatePartials(const Input& in, float* o, int count) const {
  const int B = B_;
  const float r = in.r;
  const Complex* linked = in.linked;
  const Complex* amplitude = amplitude_;
  amplitudes(linked, r, true, count, amplitude_);
  for (int i = 0; i < count; ++i) {
    const int k = peakList_[i];
    const float f = partialPosition_[k];
    const int j = int(f + 0.5f);
    if (!(f >= 2.0f) || j > B - 3)
      continue;
    // Bins j - 2 to j + 2 cleared of the neighbours; the top among the
    // middle three.
    Skirt skirts[2 * neighbourLobes];
    int n = 0;
    for (int m = std::max(0, i - neighbourLobes); m <= std::min(count - 1, i + neighbourLobes); ++m)
      if (m != i && lobePartial_[m])
        skirts[n++] = {amplitude[m], partialPosition_[peakList_[m]]};
    float power[8]; // five used
    quadrel::laneSteps(PowerWithoutSkirts{linked, skirts, n, j - 2, skirts_, power}, 0, 8, wide_);
    float logPower[5];
    for (int t = 0; t < 5; ++t)
      logPower[t] = log1(power[t]); // above the power floor: positive and normal
    int top = 2;
    if (logPower[1] > logPower[top])
      top = 1;
    if (logPower[3] > logPower[top])
      top = 3;
    const float below = logPower[top - 1], centre = logPower[top], above = logPower[top + 1];
    const float curvature = below - 2.0f * centre + above;
    const float delta = curvature < 0.0f ? std::clamp(0.5f * (below - above) / curvature, -0.5f, 0.5f) : 0.0f;
    partialPosition_[k] = float(j - 2 + top) + delta;
    o[k] = (r - 1.0f) * partialPosition_[k];
  }
}

namespace {

// p[i] = v for i in [i, end).
struct FillInts {
  int32_t* p;
  int32_t v;
  template <class L>
  [[gnu::always_inline]] int steps(int i, int end) const {
    const typename L::I value = L::I::splat(v);
    for (; i + L::kCount <= end; i += L::kCount)
      value.store(p + i);
    return i;
  }
};

} // namespace

void PartialAnalysis::markLobeBins(int count) {
  int from = 0;
  for (int i = 0; i < count; ++i) {
    quadrel::laneSteps(FillInts{lobeOf_, i}, from, lobeLast_[i] + 1, wide_);
    from = lobeLast_[i] + 1;
  }
}

} // namespace zorvane::shifter
