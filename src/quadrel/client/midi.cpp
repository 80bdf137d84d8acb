/*
 * Stores the MidiQueue's entries as a binary min-heap in a 1-based array whose element 0 is a
 * placeholder, so node k has its parent at k / 2 and its children at 2k and 2k + 1. enqueue gives
 * a new entry its absolute frame and stamp, then sifts it up; popMinElement moves the last entry
 * to the root and sifts it down.
 */
#include "quadrel/client/midi.h"

#include <utility>

namespace quadrel {

MidiQueue::MidiQueue(uint32_t firstStamp) : insertionCounter_(firstStamp) {
  heap_.reserve(2);
  heap_.append(Entry{});
}

void MidiQueue::clear() {
  heap_.resize(1);
  heap_[0] = Entry{};
  if (heap_.capacity() < 2)
    heap_.reserve(2);
  framesElapsed_ = 0;
  insertionCounter_ = 0;
}

void MidiQueue::enqueue(const MidiMessage& message) {
  Entry entry{message, framesElapsed_ + message.offset, insertionCounter_++};
  heap_.append(entry);
  size_t k = heap_.length() - 1;
  while (k > 1 && earlier(heap_[k], heap_[k / 2])) {
    std::swap(heap_[k], heap_[k / 2]);
    k /= 2;
  }
}

void MidiQueue::popMinElement() {
  if (empty())
    return;
  // With a single entry left, that entry is copied onto itself and then popped, which leaves only
  // the placeholder.
  heap_[1] = heap_.back();
  heap_.popBack();
  const size_t n = heap_.length();
  size_t k = 1;
  for (;;) {
    size_t best = k;
    const size_t left = 2 * k, right = 2 * k + 1;
    if (left < n && earlier(heap_[left], heap_[best]))
      best = left;
    if (right < n && earlier(heap_[right], heap_[best]))
      best = right;
    if (best == k)
      return;
    std::swap(heap_[k], heap_[best]);
    k = best;
  }
}

} // namespace quadrel
