#pragma once
// TimedFIFO: a fixed-capacity ring of records from one writer thread to one
// reader thread that drops records in proportion to elapsed time.
//
// The writer (the audio thread) pushes records and declares its rate in
// records per second. The reader (the editor's timer) reads the oldest
// records without removing them, then drops as many of the oldest as the
// writer stored in the elapsed time (plus one percent), keeping at least
// `keepAtLeast`. A reader taking one record per tick therefore shows the
// oldest record not yet dropped and never falls further behind than the
// FIFO holds. A full FIFO overwrites its oldest record.
//
// Thread safety: both sides only try the lock, so neither blocks: a busy
// lock makes push drop its record and read return 0 (its elapsed time
// is kept for the next read). initialize() must not run while either side
// does. push never allocates.
#include "quadrel/core/mutex.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <type_traits>

namespace quadrel {

template <class T>
class TimedFIFO {
  static_assert(std::is_trivially_copyable_v<T>, "records are copied bit for bit");

public:
  TimedFIFO() = default;
  ~TimedFIFO() { std::free(storage_); }
  TimedFIFO(const TimedFIFO&) = delete;
  TimedFIFO& operator=(const TimedFIFO&) = delete;

  // Empties the FIFO and sizes it. capacity and divider are powers of two
  // (other values leave a FIFO of capacity 0); only every divider-th push is
  // stored. When the storage cannot be allocated the capacity is 0 and
  // push and read do nothing. May allocate. [ui]
  void initialize(int capacity, int divider) {
    const bool valid = isPowerOfTwoOrZero(capacity) && divider > 0 && isPowerOfTwoOrZero(divider);
    if (!valid)
      capacity = 0, divider = 1;
    void* grown = capacity > 0 ? std::realloc(storage_, size_t(capacity) * sizeof(T)) : nullptr;
    if (!grown) {
      std::free(storage_); // on failure realloc left the old block alone
      capacity = 0;
    }
    storage_ = static_cast<T*>(grown);
    capacity_ = uint32_t(capacity);
    indexMask_ = capacity_ - 1;
    pushMask_ = uint32_t(divider) - 1;
    dropScale_ = 1.0f / float(divider);
    count_ = 0;
    readIndex_ = 0;
    pushCounter_ = 0;
    rate_.store(0.0f);
    elapsedAccumulator_ = 0.0f;
    dropCarry_ = 0.0f;
  }

  // Offers one record; dropped when the reader holds the lock or when the
  // divider skips it. [audio]
  void push(const T& item, float rate) {
    rate_.exchange(rate, std::memory_order_relaxed);
    ScopedTryLock<TryOnlyLock> lock(lock_);
    if (!lock.locked())
      return;
    pushCounter_ += 1; // unsigned: wraps after 2^32 pushes without harm
    if ((pushCounter_ & pushMask_) != 0 || capacity_ == 0)
      return;
    storage_[(readIndex_ + uint32_t(count_)) & indexMask_] = item;
    if (uint32_t(count_) < capacity_)
      count_ += 1;
    else
      readIndex_ += 1; // overwrote the oldest
  }

  // Copies up to outputLength of the oldest records into output, oldest
  // first, then drops the records the writer produced in elapsedSeconds.
  // Returns the number copied; 0 when the writer holds the lock. [timer]
  int readOldestDataAndDropSome(T* output, int outputLength, double elapsedSeconds,
                                int keepAtLeast) {
    elapsedAccumulator_ = float(double(elapsedAccumulator_) + elapsedSeconds * 1.01);
    ScopedTryLock<TryOnlyLock> lock(lock_);
    if (!lock.locked())
      return 0;
    const int n = count_ < outputLength ? count_ : outputLength;
    if (n <= 0)
      return 0;
    const int keep = keepAtLeast < n - 1 ? keepAtLeast : n - 1;
    for (int i = 0; i < n; ++i)
      output[i] = storage_[(readIndex_ + uint32_t(i)) & indexMask_];
    float drop = rate_.load(std::memory_order_relaxed) * elapsedAccumulator_ * dropScale_ + dropCarry_;
    const float most = float(count_ - keep);
    if (drop > most)
      drop = most;
    if (!(drop >= 0.0f)) // also catches a NaN rate
      drop = 0.0f;
    const int dropped = int(drop);
    dropCarry_ = drop - float(dropped);
    elapsedAccumulator_ = 0.0f;
    count_ -= dropped;
    readIndex_ += uint32_t(dropped);
    return n;
  }

  int capacity() const noexcept { return int(capacity_); }

  // Lets a test hold the lock from another thread to show the busy paths.
  TryOnlyLock& lockForTesting() noexcept { return lock_; }

private:
  static bool isPowerOfTwoOrZero(int v) { return v >= 0 && (v & (v - 1)) == 0; }

  T* storage_ = nullptr;
  uint32_t capacity_ = 0;
  int32_t count_ = 0;       // records held                    guarded by lock_
  uint32_t readIndex_ = 0;  // of the oldest; taken by the mask guarded by lock_
  uint32_t pushCounter_ = 0; //                                 guarded by lock_
  std::atomic<float> rate_{0.0f}; // records per second the writer declares
  uint32_t indexMask_ = 0;
  uint32_t pushMask_ = 0;
  float dropScale_ = 1.0f;
  TryOnlyLock lock_; // tried by [audio] push and [timer] read, never waited for
  float elapsedAccumulator_ = 0.0f; // [timer] only; seconds times 1.01
  float dropCarry_ = 0.0f;          // [timer] only; fraction of a record not yet dropped
};

} // namespace quadrel
