#pragma once
// timSort: stable in-place sort with a caller-owned scratch Vec.
//
// The comparison returns a negative int when its first argument comes first,
// zero when the two are equal and positive otherwise; equal elements keep
// their order. The scratch Vec is kept by the caller, so repeated sorts of
// similar sizes reuse its storage and stop allocating.
//
// The algorithm: arrays below 64 elements are sorted by binary insertion;
// larger ones are cut into natural runs (strictly descending runs are
// reversed), each extended by binary insertion to at least `minrun`; runs are
// merged as they are pushed so that their lengths keep shrinking faster than
// a Fibonacci sequence from the bottom of the run stack, which bounds the
// stack. A merge copies the shorter run into the scratch and merges forward
// or backward. There is no galloping mode.
#include "quadrel/core/vec.h"

#include <cstddef>
#include <utility>

namespace quadrel {

// The run length below which runs are extended: the top 6 bits of n, plus
// one when any lower bit is set. For n >= 64 it lies in [32, 64].
constexpr size_t timSortMinRun(size_t n) noexcept {
  size_t lowBits = 0;
  while (n >= 64) {
    lowBits |= n & 1;
    n >>= 1;
  }
  return n + lowBits;
}

namespace sortdetail {

// Sorts a[lo, hi) given that a[lo, sortedEnd) is already sorted. Each new
// element goes after every element that does not compare greater than it.
template <class T, class Cmp>
void binaryInsertion(T* a, size_t lo, size_t sortedEnd, size_t hi, Cmp& cmp) {
  for (size_t i = sortedEnd; i < hi; ++i) {
    T pivot = std::move(a[i]);
    size_t left = lo, right = i;
    while (left < right) {
      const size_t mid = left + (right - left) / 2;
      if (cmp(pivot, a[mid]) < 0)
        right = mid;
      else
        left = mid + 1;
    }
    for (size_t k = i; k > left; --k)
      a[k] = std::move(a[k - 1]);
    a[left] = std::move(pivot);
  }
}

// Merges the adjacent sorted runs a[lo, mid) and a[mid, hi).
template <class T, class Cmp>
void mergeRuns(T* a, size_t lo, size_t mid, size_t hi, Vec<T>& scratch, Cmp& cmp) {
  const size_t lowerLength = mid - lo, upperLength = hi - mid;
  if (lowerLength < upperLength) {
    scratch.resize(lowerLength);
    T* s = scratch.data();
    for (size_t i = 0; i < lowerLength; ++i)
      s[i] = std::move(a[lo + i]);
    size_t i = 0, j = mid, k = lo;
    while (i < lowerLength && j < hi) {
      if (cmp(s[i], a[j]) > 0)
        a[k++] = std::move(a[j++]);
      else
        a[k++] = std::move(s[i++]);
    }
    while (i < lowerLength)
      a[k++] = std::move(s[i++]);
  } else {
    scratch.resize(upperLength);
    T* s = scratch.data();
    for (size_t i = 0; i < upperLength; ++i)
      s[i] = std::move(a[mid + i]);
    // Indices are counts of elements left, so nothing goes below zero.
    size_t i = lowerLength, j = upperLength, k = hi;
    while (i > 0 && j > 0) {
      if (cmp(a[lo + i - 1], s[j - 1]) > 0)
        a[--k] = std::move(a[lo + --i]);
      else
        a[--k] = std::move(s[--j]);
    }
    while (j > 0)
      a[--k] = std::move(s[--j]);
  }
}

struct Run {
  size_t start, length;
};

} // namespace sortdetail

template <class T, class Cmp>
void timSort(T* a, size_t n, Vec<T>& scratch, Cmp cmp) {
  using namespace sortdetail;
  if (n < 2)
    return;
  if (n < 64) {
    binaryInsertion(a, 0, 1, n, cmp);
    return;
  }
  const size_t minRun = timSortMinRun(n);
  Run runs[64];
  int stackSize = 0;

  auto mergeAt = [&](int i) { // merges runs i and i + 1
    mergeRuns(a, runs[i].start, runs[i + 1].start, runs[i + 1].start + runs[i + 1].length, scratch,
              cmp);
    runs[i].length += runs[i + 1].length;
    for (int k = i + 1; k + 1 < stackSize; ++k)
      runs[k] = runs[k + 1];
    --stackSize;
  };

  auto collapse = [&] {
    while (stackSize >= 2) {
      if (stackSize == 2) {
        const size_t lower = runs[0].length, upper = runs[1].length;
        if (lower + upper == n || lower <= upper)
          mergeAt(0);
        else
          return;
        continue;
      }
      const int d = stackSize - 1, c = d - 1, b = c - 1, aIdx = b - 1;
      const size_t D = runs[d].length, C = runs[c].length, B = runs[b].length;
      const bool hasA = aIdx >= 0;
      const size_t A = hasA ? runs[aIdx].length : 0;
      if (C > D && B > C + D && (!hasA || A > B + C))
        return;
      if (C > D && (B <= C + D || (hasA && A <= B + C)))
        mergeAt(b);
      else
        mergeAt(c);
    }
  };

  size_t pos = 0;
  while (pos < n) {
    const size_t left = n - pos;
    size_t runLength;
    if (left == 1) {
      runLength = 1;
    } else if (left == 2) {
      if (cmp(a[pos], a[pos + 1]) > 0)
        std::swap(a[pos], a[pos + 1]);
      runLength = 2;
    } else {
      runLength = 2;
      if (cmp(a[pos], a[pos + 1]) > 0) {
        while (pos + runLength < n && cmp(a[pos + runLength - 1], a[pos + runLength]) > 0)
          ++runLength;
        for (size_t i = pos, j = pos + runLength - 1; i < j; ++i, --j)
          std::swap(a[i], a[j]);
      } else {
        while (pos + runLength < n && cmp(a[pos + runLength - 1], a[pos + runLength]) <= 0)
          ++runLength;
      }
    }
    const size_t wanted = minRun < left ? minRun : left;
    if (runLength < wanted) {
      binaryInsertion(a, pos, pos + runLength, pos + wanted, cmp);
      runLength = wanted;
    }
    if (stackSize == 64) // unreachable while the invariants hold; never overflow
      mergeAt(stackSize - 2);
    runs[stackSize++] = Run{pos, runLength};
    pos += runLength;
    if (pos < n)
      collapse();
  }
  while (stackSize > 1)
    mergeAt(stackSize - 2);
}

template <class T, class Cmp>
void timSort(Vec<T>& array, Vec<T>& scratch, Cmp cmp) {
  timSort(array.data(), array.length(), scratch, cmp);
}

} // namespace quadrel
