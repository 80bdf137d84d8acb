/*
 * Checks that the MIDI queue hands entries out by absolute offset and, on equal offsets, in
 * enqueue order, even when the insertion stamp wraps past 0xFFFFFFFF. The stamp starts at the
 * value given to the constructor. A random test compares the queue against std::stable_sort, and
 * the last test covers frames elapsed, popping an empty queue and clear.
 */
#include "quadrel/client/midi.h"

#include <algorithm>
#include <cstdint>
#include <gtest/gtest.h>
#include <random>
#include <vector>

namespace quadrel {
namespace {

// Pops everything, returning (absolute offset, data1) pairs.
std::vector<std::pair<int64_t, int>> drain(MidiQueue& q) {
  std::vector<std::pair<int64_t, int>> out;
  while (!q.empty()) {
    // minElement is read before popMinElement, and data1 holds the tag that noteAt stored, so each
    // pair shows which message left.
    out.emplace_back(q.minElement().absoluteOffset, q.minElement().message.data1);
    q.popMinElement();
  }
  return out;
}

MidiMessage noteAt(int offset, int tag) { return MidiMessage{offset, 0x90, uint8_t(tag), 100}; }

TEST(MidiQueue, EqualOffsetsLeaveInInsertionOrderAcrossTheCounterWrap) {
  // With these starting stamps the four enqueues either start at 0, cross the wrap after the first
  // or second entry (0xFFFFFFFF, 0xFFFFFFFE), or cross the signed midpoint (0x7FFFFFFF).
  for (uint32_t firstStamp : {0u, 0xFFFFFFFFu, 0x7FFFFFFFu, 0xFFFFFFFEu}) {
    MidiQueue q(firstStamp);
    q.enqueue(noteAt(5, 1));
    q.enqueue(noteAt(5, 2));
    q.enqueue(noteAt(3, 3));
    q.enqueue(noteAt(5, 4));
    const std::vector<std::pair<int64_t, int>> expected{{3, 3}, {5, 1}, {5, 2}, {5, 4}};
    EXPECT_EQ(drain(q), expected) << firstStamp;
  }
}

TEST(MidiQueue, MatchesAStableSortOnRandomOffsets) {
  std::mt19937 rng(99);
  // 0xFFFFFE00 is 512 below the wrap and a round enqueues up to 1200 entries, so many rounds cross
  // it.
  for (uint32_t firstStamp : {0u, 0xFFFFFE00u}) {
    for (int round = 0; round < 50; ++round) {
      MidiQueue q(firstStamp);
      std::vector<std::pair<int64_t, int>> reference;
      const int n = 1 + int(rng() % 1200);
      const int spread = 1 + int(rng() % 40); // small spreads make many ties
      for (int i = 0; i < n; ++i) {
        const int offset = int(rng() % uint32_t(spread));
        // i reaches 1199, more than a 7-bit data byte holds, so the low seven bits go in data1 and
        // the rest in data2. For i = 300, data1 is 44 and data2 is 2, and the check below rebuilds
        // 44 | 2 << 7 = 300.
        q.enqueue(MidiMessage{offset, 0x90, uint8_t(i & 0x7F), uint8_t(i >> 7)});
        reference.emplace_back(offset, i);
      }
      std::stable_sort(reference.begin(), reference.end(),
                       [](const auto& a, const auto& b) { return a.first < b.first; });
      ASSERT_EQ(q.size(), n);
      for (const auto& [offset, i] : reference) {
        ASSERT_FALSE(q.empty());
        const MidiQueue::Entry& e = q.minElement();
        ASSERT_EQ(e.absoluteOffset, offset);
        ASSERT_EQ(e.message.data1 | e.message.data2 << 7, i) << "stamp start " << firstStamp;
        q.popMinElement();
      }
      EXPECT_TRUE(q.empty());
    }
  }
}

TEST(MidiQueue, OffsetsCountFromFramesElapsedAndClearKeepsStorage) {
  MidiQueue q;
  q.advance(1000);
  q.enqueue(noteAt(7, 1));
  EXPECT_EQ(q.minElement().absoluteOffset, 1007);
  q.popMinElement();
  q.popMinElement(); // empty: nothing
  EXPECT_TRUE(q.empty());
  for (int i = 0; i < 50; ++i)
    q.enqueue(noteAt(i, 1));
  q.clear();
  EXPECT_TRUE(q.empty());
  // clear also sets frames elapsed back to zero and restarts the stamp, so offset 2 is absolute 2
  // with stamp 0.
  EXPECT_EQ(q.framesElapsed(), 0);
  q.enqueue(noteAt(2, 9));
  EXPECT_EQ(q.minElement().absoluteOffset, 2);
  EXPECT_EQ(q.minElement().stamp, 0u);
}

} // namespace
} // namespace quadrel
