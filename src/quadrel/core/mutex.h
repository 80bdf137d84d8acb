#pragma once
// UncheckedMutex: the recursive mutex every lock of the system is built on.
//
// Its POSIX object lives in a 64-byte-aligned heap block that is created on
// first use: by lazyThreadSafeInitialization(), or by lock()/tryLock() when
// nobody created it yet. Two threads racing to create it publish with a
// compare-and-swap; the loser destroys its own object. Owners that share the
// mutex with the audio thread create it in their constructor, so the audio
// thread never allocates here.
//
// Recursive: the holder may lock again and must unlock as often. A failing
// lock or unlock ends the process; a busy tryLock() is not an error.
//
// Moving transfers the system object; copying is not allowed.
#include <atomic>
#include <pthread.h>

namespace quadrel {

class UncheckedMutex {
public:
  UncheckedMutex() noexcept = default;
  ~UncheckedMutex();

  UncheckedMutex(UncheckedMutex&& other) noexcept
      : mutex_(other.mutex_.exchange(nullptr, std::memory_order_acq_rel)) {}
  UncheckedMutex& operator=(UncheckedMutex&& other) noexcept;
  UncheckedMutex(const UncheckedMutex&) = delete;
  UncheckedMutex& operator=(const UncheckedMutex&) = delete;

  // Creates the system object unless it exists. May allocate. [any]
  void lazyThreadSafeInitialization();

  // Blocks until held. [any]
  void lock();
  // True when taken; never blocks. [any]
  bool tryLock();
  // [any] (the holding thread)
  void unlock();

  // The system object, created when missing; for condition-variable waits.
  pthread_mutex_t* nativeHandle();

private:
  pthread_mutex_t* ensure();
  static void destroy(pthread_mutex_t* m) noexcept;

  std::atomic<pthread_mutex_t*> mutex_{nullptr};
};

// Holds a mutex for the lifetime of a scope.
class ScopedLock {
public:
  explicit ScopedLock(UncheckedMutex& m) : m_(m) { m_.lock(); }
  ~ScopedLock() { m_.unlock(); }
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;

private:
  UncheckedMutex& m_;
};

// A lock that is only ever tried, never waited for: one atomic flag. Where
// both sides give up when it is taken (the audio thread's feedback FIFO), a
// system mutex would add nothing but the chance of a system call on the
// audio thread.
class TryOnlyLock {
public:
  // True when taken. [any]
  bool tryLock() noexcept { return !taken_.exchange(true, std::memory_order_acquire); }
  // [any] (the holding thread)
  void unlock() noexcept { taken_.store(false, std::memory_order_release); }

private:
  std::atomic<bool> taken_{false};
};

// Tries a lock once and, when it was taken, releases it with the scope.
template <class Lock = UncheckedMutex>
class ScopedTryLock {
public:
  explicit ScopedTryLock(Lock& m) : m_(m), locked_(m.tryLock()) {}
  ~ScopedTryLock() {
    if (locked_)
      m_.unlock();
  }
  ScopedTryLock(const ScopedTryLock&) = delete;
  ScopedTryLock& operator=(const ScopedTryLock&) = delete;

  bool locked() const noexcept { return locked_; }

private:
  Lock& m_;
  bool locked_;
};

} // namespace quadrel
