/*
 * Tests `UncheckedMutex`, whose native pthread object is created on first `lock`, `tryLock` or
 * `lazyThreadSafeInitialization`. The tests check that it is recursive and excludes other threads
 * until fully unlocked. Racing first uses must all end up with the same native handle. The lock
 * must serialise writers, and a moved mutex must keep its object. `ScopedLock` and `ScopedTryLock`
 * are exercised along the way.
 */
#include "quadrel/core/mutex.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace quadrel {
namespace {

// The probe runs on a fresh thread because the owning thread's own `tryLock` would succeed
// recursively. A successful probe unlocks again, so it leaves the mutex as it found it.
bool tryLockFromOtherThread(UncheckedMutex& m) {
  bool taken = false;
  std::thread t([&] {
    taken = m.tryLock();
    if (taken)
      m.unlock();
  });
  t.join();
  return taken;
}

TEST(UncheckedMutex, FirstLockOrTryLockCreatesTheSystemObject) {
  UncheckedMutex a;
  a.lock();
  a.unlock();
  UncheckedMutex b;
  ASSERT_TRUE(b.tryLock());
  b.unlock();
}

TEST(UncheckedMutex, IsRecursiveAndExcludesOtherThreadsUntilFullyUnlocked) {
  UncheckedMutex m;
  m.lazyThreadSafeInitialization();
  m.lock();
  // The lock is now held twice, so it takes two unlocks before another thread can take it.
  ASSERT_TRUE(m.tryLock());
  EXPECT_FALSE(tryLockFromOtherThread(m));
  m.unlock();
  EXPECT_FALSE(tryLockFromOtherThread(m));
  m.unlock();
  EXPECT_TRUE(tryLockFromOtherThread(m));
}

TEST(UncheckedMutex, RacingInitializationsPublishOneObject) {
  for (int round = 0; round < 200; ++round) {
    UncheckedMutex m;
    std::atomic<int> ready{0};
    std::vector<pthread_mutex_t*> seen(4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&, t] {
        ready.fetch_add(1);
        // The spin holds every thread until all four have started, so the initializations overlap
        // as much as possible.
        while (ready.load() < 4) {
        }
        // Odd threads initialize explicitly and even ones through a lock, so both paths race.
        if (t % 2)
          m.lazyThreadSafeInitialization();
        else
          ScopedLock hold(m);
        seen[size_t(t)] = m.nativeHandle();
      });
    for (auto& t : threads)
      t.join();
    for (int t = 1; t < 4; ++t)
      ASSERT_EQ(seen[size_t(t)], seen[0]) << "round " << round;
  }
}

TEST(UncheckedMutex, SerialisesWritersAndMovesWithItsObject) {
  UncheckedMutex m;
  m.lazyThreadSafeInitialization();
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        ScopedLock hold(m);
        counter += 1;
      }
    });
  for (auto& t : threads)
    t.join();
  // 4 threads × 20000 increments gives 80000 only if no increment was lost.
  EXPECT_EQ(counter, 80000);

  pthread_mutex_t* object = m.nativeHandle();
  UncheckedMutex moved(std::move(m));
  EXPECT_EQ(moved.nativeHandle(), object);
  {
    ScopedTryLock held(moved);
    EXPECT_TRUE(held.locked());
    EXPECT_FALSE(tryLockFromOtherThread(moved));
  }
  // The `ScopedTryLock` released the mutex when its scope ended.
  EXPECT_TRUE(tryLockFromOtherThread(moved));
}

} // namespace
} // namespace quadrel
