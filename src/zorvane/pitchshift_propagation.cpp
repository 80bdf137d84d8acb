#include "zorvane/pitchshift_propagation.h"

#include <algorithm>
#include <cstring>

#include "quadrel/core/lanes.h"
#include "zorvane/fastmath.h"
#include "zorvane/pitchshift_internal.h"

#include <immintrin.h>

namespace zorvane::shifter {

void PhaseBuffers::layout(quadrel::MergedAllocation& m, int bins) {
  B = bins;
  const size_t n = size_t(bins), padded = size_t(paddedBins(bins));
  m.carve(key, padded, 16);
  m.carve(method, padded, 16);
  m.carve(score, padded, 16);
  m.carve(candidateRe, padded, 16);
  m.carve(candidateIm, padded, 16);
  m.carve(horizontalScore, padded, 16);
  m.carve(verticalScore, padded, 16);
  m.carve(sourceWeight, padded, 16);
  m.carve(children, 2 * n + 2, 16);
  m.carve(treeStack, n + 4, 16);
  m.carve(runs, n, 16);
  m.carve(advanceSine, padded, 16);
  m.carve(advanceCosine, padded, 16);
  m.carve(horizontalWeight, n, 16);
  m.carve(seedWeight, padded, 16);
  m.carve(propagationWeight, n, 16);
  m.carve(verticalCoherence, n, 16);
}

namespace {

// Y = g x p for the resampled spectrum x and the phasors p, bin by bin.
// Each bin's gain follows from how it settled: random phasors and fresh
// seeds carry their own, the others 1.
struct PhasorProduct {
  const Complex* x;
  const Complex* p;
  const int8_t* method; // -1 random phasor, 1 fresh seed
  Complex* Y;
  float randomGain;
  template <class L>
  [[gnu::always_inline]] int steps(int k, int end) const {
    using I = typename L::I;
    const L random = L::splat(randomGain), seed = L::splat(seedGain), one = L::splat(1.0f);
    for (; k + L::kCount <= end; k += L::kCount) {
      L xRe, xIm, pRe, pIm;
      L::loadComplex(&x[k].re, xRe, xIm);
      L::loadComplex(&p[k].re, pRe, pIm);
      const I m = I::loadInt8(method + k);
      const L g = L::select(m == I::splat(-1), random, L::select(m == I::splat(1), seed, one));
      L::storeComplex(&Y[k].re, g * (xRe * pRe - xIm * pIm), g * (xRe * pIm + xIm * pRe));
    }
    return k;
  }
};

} // namespace

void applyPhasors(const PhaseBuffers& b, const Complex* resampled, const Complex* phasor, Complex* Y,
                  float randomGain) {
  quadrel::laneSteps(PhasorProduct{resampled, phasor, b.method, Y, randomGain}, 0, b.B, b.wide);
}

// The bins of a partial's lobe must turn together. Left to the
// propagation, a bin far enough from the peak (six bins at 48 kHz, where
// the zero-padded lobe is twice as wide as at 44.1 kHz) settles on its
// own time candidate, advanced by its own offset, or takes a chain from
// another lobe; it then drifts against the peak by (1 - 1/r) d for every
// bin it lies away, and the lobe swells and collapses at that beat (a
// 6 Hz tremolo of 13 dB for 440 Hz at +7 semitones). So every bin of a
// lobe above the floor takes its peak's phasor, as a bin reached from its
// neighbour does, with gain 1.
//
// And the peak itself turns by its own frequency. A bin of its skirt may
// rank higher by its time candidate (the horizontal weight is read at the
// source bin, and below 100 Hz it grows by 10 % a bin); it then settled
// first and handed the peak its phasor down a chain, and the whole lobe
// advanced at that bin's rate (55 Hz shifted by +19 semitones at 44.1 kHz
// came out 32 cents sharp). So a peak that would have taken its time
// candidate before a fresh seed, had no neighbour reached it first, takes
// it; one that would have been a seed keeps what the chain brought.
void peaksTakeTimeCandidates(const PhaseBuffers& b, Complex* phasor, const Lobes& lobes) {
  for (int i = 0; i < lobes.count; ++i) {
    const int k = lobes.peak[i];
    if (b.method[k] < 2)
      continue;
    const float hs = b.horizontalScore[k], vs = b.verticalScore[k];
    const float t = 1.0f - 0.4293432f * b.candidateRe[k];
    const float timeKey = 0.019f * hs < vs ? hs * t : hs;
    const float seedKey = 0.019f * vs < hs ? vs * t : vs;
    if (timeKey >= seedKey) {
      phasor[k] = {b.candidateRe[k], b.candidateIm[k]};
      b.method[k] = 0;
    }
  }
}

namespace {

// Every bin but the peak that is not random (method -1) takes phasor p and
// method 2, as if reached from a neighbour: gain 1.
struct LobePhasor {
  Complex* phasor;
  int8_t* method;
  Complex p;
  int peak;
  template <class L>
  [[gnu::always_inline]] int steps(int k, int end) const {
    using I = typename L::I;
    for (; k + L::kCount <= end; k += L::kCount) {
      const I m = I::loadInt8(method + k);
      const I notPeak = ~(L::splat(float(k)) + L::iota() == L::splat(float(peak)));
      const I take = ~(m < I::splat(0)) & notPeak;
      if (take.signBits() == 0)
        continue; // a tone's lobe reaches over thousands of random bins
      L re, im;
      L::loadComplex(&phasor[k].re, re, im);
      L::storeComplex(&phasor[k].re, L::select(take, L::splat(p.re), re), L::select(take, L::splat(p.im), im));
      ((take & I::splat(2)) | (~take & m)).storeInt8(method + k);
    }
    return k;
  }
};

} // namespace

void fillLobes(const PhaseBuffers& b, Complex* phasor, const Lobes& lobes) {
  int first = 0;
  for (int i = 0; i < lobes.count; ++i) {
    const int peak = lobes.peak[i], last = lobes.last[i];
    quadrel::laneSteps(LobePhasor{phasor, b.method, phasor[peak], peak}, first, last + 1, b.wide);
    first = last + 1;
  }
}

namespace {

// firstKeys, a group of lanes at a time.
template <class L>
[[gnu::always_inline]] inline uint32_t firstKeys(const PhaseBuffers& b, const KeyInput& in, uint32_t random) {
  using I = typename L::I;
  constexpr int N = L::kCount;
  const int B = b.B;
  const float* P = in.P;
  const float* Pp = in.Pp;
  const float* o = in.o;
  const float* vw = in.verticalWeight;
  const float* hw = b.horizontalWeight;
  const float* pw = b.propagationWeight;
  Complex* phasor = in.phasor;
  const L floorV = L::splat(in.floor), dV = L::splat(in.d), levelV = L::splat(in.level);
  const L zero = L::zero(), one = L::splat(1.0f), infinity = L::splat(kInfinity);
  const L lastBin = L::splat(float(B - 1));
  const I lastIndex = I::splat(B - 1);
  L position = L::iota() + L::splat(0.5f); // k + 0.5
  for (int k = 0; k < B; k += N) {
    const int valid = B - k >= N ? (1 << N) - 1 : (1 << (B - k)) - 1;
    const L power = L::load(P + k);
    const I settledMask = power <= floorV;
    if (settledMask.signBits() == (1 << N) - 1) {
      // A group wholly under the floor (most of a tone's bins): its random
      // phasors, and nothing else of it is ever read.
      const uint32_t at = random & (randomPhasorCount - 1);
      const int lanes = B - k >= N ? N : B - k;
      // A whole group's copy has a constant size, so it is a few vector
      // moves: a copy of a varying size was a string move, whose start-up
      // cost a group at a time was half of a tone's first keys.
      if (lanes == N && int(at) + N <= randomPhasorCount)
        std::memcpy(phasor + k, b.randomPhasors + at, sizeof(Complex) * size_t(N));
      else if (int(at) + lanes <= randomPhasorCount)
        std::memcpy(phasor + k, b.randomPhasors + at, sizeof(Complex) * size_t(lanes));
      else
        for (int t = 0; t < lanes; ++t)
          phasor[k + t] = b.randomPhasors[(random + uint32_t(t)) & (randomPhasorCount - 1)];
      random += uint32_t(lanes);
      infinity.store(b.key + k);
      I::splat(-1).storeInt8(b.method + k);
      position += L::splat(float(N));
      continue;
    }
    const int settled = settledMask.signBits() & valid;
    for (int bits = settled; bits != 0; bits &= bits - 1) {
      const int bin = k + __builtin_ctz(unsigned(bits));
      phasor[bin] = b.randomPhasors[random & (randomPhasorCount - 1)];
      random += 1;
    }

    const L offset = L::load(o + k);
    L sine, cosine;
    if (in.shared == KeyInput::Shared::reuse) {
      sine = L::load(b.advanceSine + k);
      cosine = L::load(b.advanceCosine + k);
    } else {
      sinCos(offset * dV, sine, cosine);
      if (in.shared == KeyInput::Shared::keep) {
        sine.store(b.advanceSine + k);
        cosine.store(b.advanceCosine + k);
      }
    }
    L pRe, pIm;
    L::loadComplex(&phasor[k].re, pRe, pIm);
    const L hRe = pRe * cosine - pIm * sine;
    const L hIm = pRe * sine + pIm * cosine;
    hRe.store(b.candidateRe + k);
    hIm.store(b.candidateIm + k);

    // The source bin, held inside the analysed bins (NaN goes to 0), and
    // its weights; the horizontal score. (A channel that shares them finds
    // them where the last one left them: nothing writes them in between.)
    L hs;
    if (in.shared == KeyInput::Shared::reuse) {
      hs = L::load(b.horizontalScore + k);
    } else {
      L source = position - offset;
      source = L::select(source >= zero, source, zero);
      const I beyond = source > lastBin;
      const I src = (beyond & lastIndex) | (~beyond & source.truncate());
      const L hwAtSource = L::gather(hw, src);
      L::gather(pw, src).store(b.sourceWeight + k);
      hs = hwAtSource * L::load(Pp + k) * levelV;
      hs.store(b.horizontalScore + k);
    }
    position += L::splat(float(N));

    const L t = one - L::splat(0.4293432f) * hRe;
    L vs = power * L::load(vw + k);
    const I seeded = (pRe == one) & (pIm == zero);
    vs = L::select(seeded, vs * L::load(b.seedWeight + k), vs);
    vs.store(b.verticalScore + k);
    const I hDamped = L::splat(0.019f) * hs < vs;
    const I vDamped = L::splat(0.019f) * vs < hs;
    const L hwt = L::select(hDamped, hs * t, hs);
    const L vwt = L::select(vDamped, vs * t, vs);
    const I time = hwt >= vwt;
    L key = L::select(time, hwt, vwt);
    L::select(time, hs, vs).store(b.score + k);
    // Keys are products of non-negative weights; NaN and infinity count as 0.
    key = L::select(~(key >= zero) | (key == infinity), zero, key);
    L::select(settledMask, infinity, key).store(b.key + k);
    // -1 settled, 0 time, 1 fresh seed.
    const I method = settledMask | (time + 1);
    method.storeInt8(b.method + k);
  }
  return random;
}

} // namespace

uint32_t firstKeysFour(const PhaseBuffers& b, const KeyInput& in, uint32_t random) {
  return firstKeys<quadrel::Lanes<4>>(b, in, random);
}

__attribute__((target("avx2"), flatten)) uint32_t firstKeysEight(const PhaseBuffers& b, const KeyInput& in,
                                                                 uint32_t random) {
  return firstKeys<quadrel::Lanes<8>>(b, in, random);
}

// Bins settle in the order of their keys, largest first; a settled bin
// offers its phasor to its unsettled neighbours, which may raise their keys
// (keys only rise). Bin 0 offers nothing upward: it holds no partial of its
// own, so its phasor never turns, and its vertical weight is pinned at 1, so
// it settles before the tonal bins, whose keys are far smaller. Offered up,
// its unturned phasor ran through the whole lobe of a low partial reaching
// it, which then kept its input frequency's phase advance from frame to
// frame: a 55 Hz sine shifted by -24 semitones came out at 55 Hz.
//
// Bins settled earlier split the rest into runs that can no longer reach
// one another, so each run is worked on its own: its next bin is the larger
// of its raised ends (only the ends of a run are ever raised) and the
// largest first key inside it, found in a Cartesian tree of the first keys
// (or, in a run with few peaks, by scanning them). This gives the order of
// one global priority queue whose ties go to a raised key over a first key,
// and to the higher bin between first keys.
namespace {

class Propagation {
public:
  Propagation(const PhaseBuffers& buffers, Complex* phasor, const float* P, const float* vw, const Lobes& lobes)
      : buffers_(buffers), phasor_(phasor), P_(P), vw_(vw), key_(buffers.key), method_(buffers.method),
        score_(buffers.score), child_(buffers.children), pw_(buffers.sourceWeight), vc_(buffers.verticalCoherence),
        cRe_(buffers.candidateRe), cIm_(buffers.candidateIm), hScore_(buffers.horizontalScore),
        vScore_(buffers.verticalScore),
        lobeOf_(lobes.of), peak_(lobes.peak), lobeCount_(lobes.count), everyBin_(lobes.count == 0) {}

  void run() {
    for (int first = nextBin<false>(0); first < buffers_.B;) {
      const int end = nextBin<true>(first + 1);
      if (needed(first, end - 1))
        work(first, end - 1);
      first = nextBin<false>(end);
    }
  }

private:
  // The first bin from b on that has settled below the floor, or that has
  // not, B if none: eight bins at a time (most of a tonal spectrum lies
  // below the floor).
  template <bool settled>
  int nextBin(int b) const {
    const int B = buffers_.B;
    constexpr uint64_t signs = 0x8080808080808080u;
    for (; b + 8 <= B; b += 8) {
      uint64_t methods;
      std::memcpy(&methods, method_ + b, sizeof methods);
      const uint64_t found = settled ? methods & signs : ~methods & signs;
      if (found != 0)
        return b + __builtin_ctzll(found) / 8;
    }
    while (b < B && (method_[b] < 0) != settled)
      ++b;
    return b;
  }

  // Settles what is needed of the run [first, last] of unsettled bins.
  void work(int first, int last) {
    first_ = first;
    last_ = last;
    treeBuilt_ = !sparse(first, last);
    scanBudget_ = kScanBudget * (last - first + 1);
    Run* runs = buffers_.runs;
    int runCount = 0;
    runs[runCount++] = {first, last, treeBuilt_ ? buildTree<false>(first, last) : top<0>(-1, first, last)};
    while (runCount > 0) {
      const Run run = runs[--runCount];
      int l = run.first, r = run.last, q = run.top;
      while (l < r && needed(l, r)) {
        // A raised end wins a tie with the top; the right end wins a tie
        // with the left one.
        const float qKey = q >= 0 ? key_[q] : -kInfinity;
        const float lKey = raised(l) ? key_[l] : -kInfinity;
        const float rKey = raised(r) ? key_[r] : -kInfinity;
        if (raised(r) && rKey >= qKey && rKey >= lKey) {
          chain<-1>(r, l, q, lKey);
          continue;
        }
        if (raised(l) && lKey >= qKey && lKey > rKey) {
          chain<+1>(l, r, q, rKey);
          continue;
        }
        // The top wins: the run splits around it; the left part waits, the
        // right part goes on.
        lo_ = l;
        hi_ = r;
        settle(q);
        if (l < q && needed(l, q - 1)) {
          if (q == r) {
            r = q - 1;
            q = top<-1>(q, l, r);
            continue;
          }
          runs[runCount++] = {l, q - 1, top<-1>(q, l, q - 1)};
        }
        l = q + 1;
        if (!needed(l, r))
          break;
        q = top<+1>(q, l, r);
      }
      if (l == r && needed(l, r)) {
        lo_ = l;
        hi_ = r;
        settle(l);
      }
    }
  }

  // The tops. The interior of a part [l, r] of the run (its bins but the
  // raised ends) holds only first keys, and its top is the largest of them,
  // the higher bin among equal ones: the root of the interior's subtree in
  // a Cartesian tree of the run. A run of a tonal spectrum, with a peak or
  // two among hundreds of bins, needs a few tops near its peaks only, which
  // scans of the keys find for a small part of what the tree costs to
  // build; so such a run is scanned until the scans have read kScanBudget
  // times its bins, and only then is the tree built.
  static constexpr int kScanBudget = 4;
  static constexpr int kScanCall = 32; // what a scan costs beside its bins, in bins
  // Whether the run holds so few peaks that its tops are scanned for.
  bool sparse(int first, int last) const {
    if (everyBin_)
      return false;
    return (peakIndex(last + 1) - peakIndex(first)) * 128 <= last - first + 1;
  }
  // The index of the first peak at or above bin b (lobeCount_ when none).
  int peakIndex(int b) const {
    if (b >= buffers_.B)
      return lobeCount_;
    const int i = lobeOf_[b];
    return i + (peak_[i] < b);
  }
  // The top of [l, r], -1 if all its bins are raised; it lies below q's
  // left child (side -1), right child (+1) or q itself (0).
  template <int side>
  int top(int q, int l, int r) {
    const int a = l + raised(l), z = r - raised(r);
    if (a > z)
      return -1;
    if (treeBuilt_)
      return descend(side < 0 ? left(q) : side > 0 ? right(q) : q, a, z);
    scanBudget_ -= z - a + 1 + kScanCall;
    if (scanBudget_ >= 0)
      return largest(a, z);
    // Out of budget: the tree, in which q may lie anywhere (it may have
    // been raised by now), so the way down starts at the root.
    treeBuilt_ = true;
    return descend(buildTree<true>(first_, last_), a, z);
  }
  // The largest key in [a, z], the higher bin among equal ones.
  int largest(int a, int z) const {
    if (z - a + 1 >= 8 && buffers_.wide)
      return largestEight(key_, a, z);
    if (z - a + 1 >= 4)
      return largestFour(key_, a, z);
    int best = z;
    for (int k = z - 1; k >= a; --k)
      if (key_[k] > key_[best])
        best = k;
    return best;
  }
  template <class L>
  [[gnu::always_inline]] static int largest(const float* key, int a, int z) {
    constexpr int N = L::kCount;
    // Each lane keeps its largest key and its bin (exact as a float), the
    // later among equal ones; the last group overlaps the one before.
    L best = L::load(key + a);
    L bin = L::iota() + L::splat(float(a));
    for (int k = a + N; k <= z; k += N) {
      const int at = std::min(k, z + 1 - N);
      const L value = L::load(key + at);
      const auto later = value >= best;
      best = L::select(later, value, best);
      bin = L::select(later, L::iota() + L::splat(float(at)), bin);
    }
    float bestKey[N], bestBin[N];
    best.store(bestKey);
    bin.store(bestBin);
    int lane = 0;
    for (int i = 1; i < N; ++i)
      if (bestKey[i] > bestKey[lane] || (bestKey[i] == bestKey[lane] && bestBin[i] > bestBin[lane]))
        lane = i;
    return int(bestBin[lane]);
  }
  static int largestFour(const float* key, int a, int z) { return largest<quadrel::Lanes<4>>(key, a, z); }
  [[gnu::target("avx2"), gnu::flatten]] static int largestEight(const float* key, int a, int z) {
    return largest<quadrel::Lanes<8>>(key, a, z);
  }

  // The Cartesian tree of the run [first, last]: the heap of its first keys,
  // among equal keys the higher bin the parent. Returns its root. Built
  // after tops have settled (withRaised), the raised bins, whose keys are
  // first keys no more, count as below every other: so that each top
  // already found stays above the interiors beside it.
  template <bool withRaised>
  [[gnu::noinline]] int buildTree(int first, int last) {
    const int B = buffers_.B;
    // The stack of the build, keys decreasing upward. An entry holds its
    // key's bits (the sign dropped: keys are not negative, but may be -0),
    // plus one, above its bin, so entries order as their keys and an entry
    // is popped when it is at most the new key's bits over the largest bin;
    // a raised bin's key is 0. Under the bins lie four sentinels above
    // every key, whose bin B has a spare right child.
    //
    // The top three entries are held in registers as well: a bin that pops
    // at most two (nine in ten) is pushed without a branch, where a loop
    // popping while the top is not larger mispredicted its exit about once
    // a bin.
    uint64_t* const stack = buffers_.treeStack;
    int32_t* const child = child_;
    const float* const key = key_;
    const int8_t* const method = method_;
    constexpr uint64_t binBits = 0xffffffffu;
    const uint64_t sentinel = ~binBits | uint32_t(B);
    constexpr int floor = 4; // the depth of the sentinels
    for (int i = 0; i < floor; ++i)
      stack[i] = sentinel;
    uint64_t s1 = sentinel, s2 = sentinel, s3 = sentinel;
    int depth = floor;
    for (int k = first; k <= last; ++k) {
      uint32_t field = (bitsOf(key[k]) & 0x7fffffffu) + 1;
      if (withRaised)
        field &= -uint32_t(method[k] < 2);
      const uint64_t keyBits = uint64_t(field) << 32;
      const uint64_t value = keyBits | binBits;
      const uint64_t entry = keyBits | uint32_t(k);
      int32_t popped;
      uint64_t parent;
      if (s3 <= value) [[unlikely]] {
        int d = depth - 3;
        uint64_t bottom = s3;
        while (stack[d - 1] <= value)
          bottom = stack[--d];
        popped = binOf(bottom);
        parent = stack[d - 1];
        stack[d] = entry;
        depth = d + 1;
        s3 = stack[d - 2];
      } else {
        // All ones where the entry pops (the second only after the first),
        // selecting by masks: as conditional expressions they became
        // branches again.
        const uint64_t pop1 = -uint64_t(s1 <= value), pop2 = -uint64_t(s2 <= value);
        const uint64_t below = stack[depth - 4];
        popped = binOf((s1 ^ ((s1 ^ s2) & pop2)) | ~(pop1 & binBits));
        parent = s1 ^ ((s1 ^ s2) & pop1) ^ ((s2 ^ s3) & pop2);
        s3 = s2 ^ ((s2 ^ s3) & pop1) ^ ((s3 ^ below) & pop2);
        depth += 1 + int(int64_t(pop1)) + int(int64_t(pop2));
        stack[depth - 1] = entry;
      }
      s2 = parent;
      s1 = entry;
      // Its left child (the last entry popped) and, as yet, no right one
      // (one store: x86 is little-endian); it is the right child of the
      // entry under it.
      const uint64_t children = uint64_t(uint32_t(popped)) | ~binBits;
      std::memcpy(child + 2 * k, &children, sizeof children);
      child[2 * binOf(parent) + 1] = k;
    }
    return binOf(stack[floor]);
  }
  static uint32_t bitsOf(float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
  }
  static int32_t binOf(uint64_t entry) { return int32_t(uint32_t(entry)); }
  int left(int b) const { return child_[2 * b]; }
  int right(int b) const { return child_[2 * b + 1]; }

  bool raised(int b) const { return method_[b] >= 2; }
  // Whether what settles in [l, r] is ever seen: every bin of a lobe
  // takes its peak's phasor afterwards, so only the runs that hold a peak
  // matter, and every run while there are no lobes.
  bool needed(int l, int r) const {
    if (everyBin_)
      return true;
    if (l > r)
      return false;
    // The first peak at or above l: l's lobe's, or the next lobe's.
    int i = lobeOf_[l];
    if (peak_[i] < l && ++i == lobeCount_)
      return false;
    return peak_[i] <= r;
  }
  // The largest first key in [a, z], below node x whose subtree covers it.
  int descend(int x, int a, int z) const {
    while (x < a || x > z)
      x = child_[2 * x + (x < a)];
    return x;
  }

  // The offers: bin n, of the run [lo_, hi_] being worked on (the bins
  // around it are settled), is offered phasor p with score s by a
  // neighbour; its key rises when the offer beats it.
  void offer(int n, Complex p, float s, int8_t from) {
    if (n < lo_ || n > hi_ || 4.3962827f * s <= key_[n])
      return;
    const float a1 = 0.676f * s < hScore_[n] ? 0.26871401f * (cRe_[n] * p.re + cIm_[n] * p.im) + vc_[n] : 1.0f;
    const float a2 = 0.0239f * s < vScore_[n] ? 1.0f + 0.352137f * p.re : 1.0f;
    const float candidate = s * a1 * a2;
    if (!(candidate > key_[n]))
      return;
    key_[n] = candidate;
    method_[n] = from;
    score_[n] = s;
  }

  // Settles bin b by its method and offers its phasor on.
  void settle(int b) {
    Complex* phasor = phasor_;
    switch (method_[b]) {
    case 0: {
      phasor[b] = {cRe_[b], cIm_[b]};
      const float s = std::max(score_[b], P_[b]) * pw_[b];
      if (b > 0)
        offer(b + 1, phasor[b], s, 3);
      offer(b - 1, phasor[b], s, 2);
      break;
    }
    case 1: {
      phasor[b] = {1.0f, 0.0f};
      const float s = P_[b] * vw_[b] * pw_[b];
      if (b > 0)
        offer(b + 1, phasor[b], s, 3);
      offer(b - 1, phasor[b], s, 2);
      break;
    }
    case 3:
      phasor[b] = phasor[b - 1];
      offer(b + 1, phasor[b], score_[b] * pw_[b], 3);
      break;
    default: // 2
      phasor[b] = phasor[b + 1];
      offer(b - 1, phasor[b], score_[b] * pw_[b], 2);
      break;
    }
  }

  // The settling along a chain: the key an offer along it gives neighbour
  // n (which is unsettled), as offer() computes it, without branches: the
  // chain's phasor is fixed.
  struct Chain {
    Complex p;
    __m128 re, im, a2;
    explicit Chain(Complex phasor)
        : p(phasor), re(_mm_set_ss(phasor.re)), im(_mm_set_ss(phasor.im)),
          a2(_mm_add_ss(_mm_set_ss(1.0f), _mm_mul_ss(_mm_set_ss(0.352137f), re))) {}
  };
  float chainCandidate(const Chain& chain, int n, float s) const {
    const __m128 one = _mm_set_ss(1.0f);
    const __m128 sv = _mm_set_ss(s);
    const __m128 coherent = _mm_add_ss(
        _mm_mul_ss(_mm_set_ss(0.26871401f), _mm_add_ss(_mm_mul_ss(_mm_load_ss(cRe_ + n), chain.re),
                                                       _mm_mul_ss(_mm_load_ss(cIm_ + n), chain.im))),
        _mm_load_ss(vc_ + n));
    const __m128 useA1 = _mm_cmplt_ss(_mm_mul_ss(_mm_set_ss(0.676f), sv), _mm_load_ss(hScore_ + n));
    const __m128 useA2 = _mm_cmplt_ss(_mm_mul_ss(_mm_set_ss(0.0239f), sv), _mm_load_ss(vScore_ + n));
    const __m128 a1 = _mm_or_ps(_mm_and_ps(useA1, coherent), _mm_andnot_ps(useA1, one));
    const __m128 a2 = _mm_or_ps(_mm_and_ps(useA2, chain.a2), _mm_andnot_ps(useA2, one));
    return _mm_cvtss_f32(_mm_mul_ss(_mm_mul_ss(sv, a1), a2));
  }

  // A chain from a raised end of a run: down from the right end, reached
  // from above (step -1), or up from the left end, reached from below (step
  // +1). Every bin of it takes the phasor of the bin it was reached from,
  // so one phasor runs on while the chain keeps the largest key. `end`
  // moves; `other` is the run's other end and otherKey its key, which wins
  // a tie against a chain up but not against a chain down.
  template <int step>
  void chain(int& end, int other, int& q, float otherKey) {
    const Chain along(phasor_[end - step]);
    float s = score_[end];
    float qKey = q >= 0 ? key_[q] : -kInfinity;
    for (;;) {
      phasor_[end] = along.p;
      s *= pw_[end];
      const float candidate = chainCandidate(along, end + step, s);
      end += step;
      if (!(candidate > key_[end]))
        break;
      key_[end] = candidate;
      method_[end] = step < 0 ? 2 : 3;
      score_[end] = s;
      if (end == other)
        break;
      if (end == q) {
        q = step < 0 ? top<0>(q, other, end) : top<0>(q, end, other);
        qKey = q >= 0 ? key_[q] : -kInfinity;
      }
      const bool beatsOther = step < 0 ? candidate >= otherKey : candidate > otherKey;
      if (!(candidate >= qKey && beatsOther))
        break;
    }
  }

  const PhaseBuffers& buffers_;
  Complex* phasor_;
  const float* P_;
  const float* vw_;
  float* key_;
  int8_t* method_;
  float* score_;
  int32_t* child_; // the tree: bin b's left child at 2b, its right one at 2b + 1
  const float* pw_;
  const float* vc_;
  const float* cRe_;
  const float* cIm_;
  const float* hScore_;
  const float* vScore_;
  int lo_ = 0, hi_ = -1; // the run that offers may reach
  int first_ = 0, last_ = -1; // the run of unsettled bins being worked on
  bool treeBuilt_ = false;    // its tree, which the tops descend
  int scanBudget_ = 0;        // the bins its tops may still scan before it is built
  const int32_t* lobeOf_;
  const int32_t* peak_;
  int lobeCount_;
  bool everyBin_;
};

// Flattened, so that the propagation's state lives in registers and locals
// like the loop's own variables.
} // namespace

__attribute__((flatten)) void propagate(const PhaseBuffers& b, Complex* phasor, const float* P, const float* vw,
                                        const Lobes& lobes) {
  Propagation(b, phasor, P, vw, lobes).run();
}

} // namespace zorvane::shifter
