#include "quadrel/core/timed_fifo.h"

#include <algorithm>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace quadrel {
namespace {

struct Record {
  uint64_t sequence;
  uint64_t complement; // ~sequence: a torn copy would not match
  float payload[6];
};

Record make(uint64_t s) { return Record{s, ~s, {}}; }

// Everything the FIFO holds, oldest first, without dropping (no time passed).
std::vector<uint64_t> contents(TimedFIFO<Record>& fifo) {
  Record out[64];
  const int n = fifo.readOldestDataAndDropSome(out, 64, 0.0, 0);
  std::vector<uint64_t> seq;
  for (int i = 0; i < n; ++i)
    seq.push_back(out[i].sequence);
  return seq;
}

std::vector<uint64_t> range(uint64_t first, uint64_t last, uint64_t step = 1) {
  std::vector<uint64_t> v;
  for (uint64_t s = first; s <= last; s += step)
    v.push_back(s);
  return v;
}

// Holds the FIFO's lock on another thread, as a writer or reader would.
class HeldElsewhere {
public:
  explicit HeldElsewhere(TryOnlyLock& m) : thread_([this, &m] {
      while (!m.tryLock())
        std::this_thread::yield();
      held_ = true;
      while (!release_)
        std::this_thread::yield();
      m.unlock();
    }) {
    while (!held_)
      std::this_thread::yield();
  }
  ~HeldElsewhere() {
    release_ = true;
    thread_.join();
  }

private:
  std::atomic<bool> held_{false}, release_{false};
  std::thread thread_;
};

TEST(TimedFIFO, FullFifoOverwritesOldestAndDividerSkipsPushes) {
  TimedFIFO<Record> fifo;
  fifo.initialize(16, 1);
  for (uint64_t s = 1; s <= 20; ++s)
    fifo.push(make(s), 40);
  EXPECT_EQ(contents(fifo), range(5, 20));

  fifo.initialize(16, 2);
  for (uint64_t s = 1; s <= 6; ++s)
    fifo.push(make(s), 40);
  EXPECT_EQ(contents(fifo), range(2, 6, 2));
}

TEST(TimedFIFO, ReaderDropsWhatTheWriterProducedCarryingFractions) {
  // A 60 Hz reader of a 40 Hz writer (no pushes meanwhile): read k shows the
  // record after floor(k * 40 * 1.01 / 60) drops, the fractions carried over.
  TimedFIFO<Record> fifo;
  fifo.initialize(16, 1);
  for (uint64_t s = 0; s < 16; ++s)
    fifo.push(make(s), 40);
  uint64_t dropped = 0;
  for (int k = 0; k < 20; ++k) {
    Record out;
    ASSERT_EQ(fifo.readOldestDataAndDropSome(&out, 1, 1.0 / 60, 0), 1) << k;
    EXPECT_EQ(out.sequence, dropped) << "read " << k;
    dropped = uint64_t((k + 1) * 40 * 1.01 / 60);
  }
}

TEST(TimedFIFO, OneRecordPerTickReaderKeepsUpWithTheWriter) {
  // Simulated clock: a 40 Hz writer and a 60 Hz reader taking one record per
  // tick. The shown record never goes back and settles a few records behind
  // the newest instead of drifting towards the FIFO's full depth.
  TimedFIFO<Record> fifo;
  fifo.initialize(16, 1);
  uint64_t pushed = 0, shown = 0, worstLag = 0;
  for (int tick = 1; tick <= 60 * 20; ++tick) {
    while (pushed * 60 < uint64_t(tick) * 40)
      fifo.push(make(++pushed), 40);
    Record out;
    if (fifo.readOldestDataAndDropSome(&out, 1, 1.0 / 60, 0) == 1) {
      ASSERT_GE(out.sequence, shown) << "tick " << tick;
      shown = out.sequence;
      if (tick > 60)
        worstLag = std::max(worstLag, pushed - shown);
    }
  }
  EXPECT_LE(worstLag, 2u);
}

TEST(TimedFIFO, KeepAtLeastIsLimitedByTheOutputLength) {
  struct Case {
    int outputLength;
    std::vector<uint64_t> left;
  };
  for (const Case& c : {Case{2, {2}}, Case{1, {}}}) {
    TimedFIFO<Record> fifo;
    fifo.initialize(16, 1);
    fifo.push(make(1), 40);
    fifo.push(make(2), 40);
    Record out[2];
    EXPECT_EQ(fifo.readOldestDataAndDropSome(out, c.outputLength, 1.0, 2), c.outputLength);
    EXPECT_EQ(out[0].sequence, 1u);
    EXPECT_EQ(contents(fifo), c.left) << "output length " << c.outputLength;
  }
}

TEST(TimedFIFO, BusyMutexDropsThePushAndDefersTheReadsElapsedTime) {
  TimedFIFO<Record> fifo;
  fifo.initialize(16, 1);
  for (uint64_t s = 0; s < 16; ++s)
    fifo.push(make(s), 40);
  Record out;
  {
    HeldElsewhere hold(fifo.lockForTesting());
    fifo.push(make(99), 40);
    EXPECT_EQ(fifo.readOldestDataAndDropSome(&out, 1, 0.1, 0), 0);
  }
  // 0.2 s at 40 per second (plus 1 %) is 8 records; one read of 0.1 s alone would drop 4.
  EXPECT_EQ(fifo.readOldestDataAndDropSome(&out, 1, 0.1, 0), 1);
  EXPECT_EQ(contents(fifo), range(8, 15));
}

TEST(TimedFIFO, UnusableFifoIgnoresPushAndRead) {
  Record out{};
  TimedFIFO<Record> never; // never initialised
  never.push(make(1), 40);
  EXPECT_EQ(never.readOldestDataAndDropSome(&out, 1, 1.0, 0), 0);

  TimedFIFO<Record> bad;
  bad.initialize(12, 1); // not a power of two
  EXPECT_EQ(bad.capacity(), 0);
  bad.push(make(1), 40);
  EXPECT_EQ(bad.readOldestDataAndDropSome(&out, 1, 1.0, 0), 0);

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // Sanitizer allocators abort on requests this large instead of failing.
  struct Huge {
    char bytes[1 << 20];
  };
  auto* huge = new TimedFIFO<Huge>;
  huge->initialize(1 << 30, 1); // 2^50 bytes cannot be had
  EXPECT_EQ(huge->capacity(), 0);
  huge->push(Huge{}, 40);
  delete huge;
#endif
}

TEST(TimedFIFO, WriterAndReaderThreadsKeepOrderUnderLoad) {
  TimedFIFO<Record> fifo;
  fifo.initialize(16, 1);
  constexpr uint64_t kPushes = 2'000'000;
  std::atomic<bool> done{false};
  std::atomic<uint64_t> readsSoFar{0}, lastPushed{0};
  // The writer also goes on until the reader has read a while: on a loaded
  // machine the reader may get no turn during the first two million.
  std::thread writer([&] {
    uint64_t s = 1;
    for (; s <= kPushes || readsSoFar.load(std::memory_order_relaxed) < 20; ++s)
      fifo.push(make(s), 40000);
    lastPushed = s - 1;
    done = true;
  });

  uint64_t previousFirst = 0, reads = 0, torn = 0, disorder = 0;
  Record out[4];
  while (!done) {
    const int n = fifo.readOldestDataAndDropSome(out, 4, 1e-4, int(reads % 3));
    for (int i = 0; i < n; ++i) {
      torn += out[i].complement != ~out[i].sequence;
      if (i > 0 && out[i].sequence <= out[i - 1].sequence)
        ++disorder;
    }
    if (n > 0) {
      // Reading never removes more than it drops, so the oldest never goes back.
      if (out[0].sequence < previousFirst)
        ++disorder;
      previousFirst = out[0].sequence;
      readsSoFar.store(++reads, std::memory_order_relaxed);
    }
  }
  writer.join();
  EXPECT_EQ(torn, 0u);
  EXPECT_EQ(disorder, 0u);
  EXPECT_GT(reads, 0u);
  // Once the reader is idle, a push lands behind what is left, in order.
  fifo.push(make(lastPushed + 1), 40000);
  const auto left = contents(fifo);
  ASSERT_FALSE(left.empty());
  EXPECT_EQ(left.back(), lastPushed + 1);
  EXPECT_TRUE(std::is_sorted(left.begin(), left.end()));
}

} // namespace
} // namespace quadrel
