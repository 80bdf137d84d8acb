/*
 * Tests `ThreadPool`. `resolveThreadCount` is checked on a table of cases, and the counts real
 * pools report are checked too. A single task must run inline, and zero tasks must return at once.
 * Over many random task counts, synchronous and asynchronous, each index must run exactly once on
 * a worker, with thread indices in range and never shared at the same time. Destroying the pool
 * must finish queued asynchronous work.
 */
#include "quadrel/core/thread_pool.h"

#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <thread>
#include <unistd.h>

namespace quadrel {
namespace {

TEST(ThreadPool, WorkerCountFollowsProcessorsAndCap) {
  struct Case {
    int numThreads, maxThreads, processors, expected;
  };
  // A thread count of 0 means the processor count, a cap of 0 means no cap, and the result is
  // never below 1. For example, {0, 3, 2} gives min(2, 3) = 2, {5, 3, 8} caps 5 to 3, and {0, 0,
  // 0} gives 1.
  const Case cases[] = {{0, 3, 8, 3}, {0, 3, 2, 2}, {0, 0, 8, 8}, {5, 0, 8, 5},
                        {5, 3, 8, 3}, {2, 3, 8, 2}, {0, 0, 0, 1}};
  for (const Case& c : cases)
    EXPECT_EQ(ThreadPool::resolveThreadCount(c.numThreads, c.maxThreads, c.processors), c.expected)
        << c.numThreads << " " << c.maxThreads << " " << c.processors;

  const int online = int(sysconf(_SC_NPROCESSORS_ONLN));
  // The pool's own count must follow the online processor count capped at 3.
  EXPECT_EQ(ThreadPool(0, 3).numThreads(), online < 3 ? online : 3);
  EXPECT_EQ(ThreadPool(4, 0).numThreads(), 4);
}

TEST(ThreadPool, SingleTaskRunsInlineAndZeroTasksReturnAtOnce) {
  ThreadPool pool(3, 0);
  std::thread::id ranOn;
  int taskIndex = -1, threadIndex = -1;
  // A single task runs on the calling thread with task index 0 and thread index 0.
  pool.parallelFor(1, [&](int i, int t) {
    ranOn = std::this_thread::get_id();
    taskIndex = i;
    threadIndex = t;
  });
  EXPECT_EQ(ranOn, std::this_thread::get_id());
  EXPECT_EQ(taskIndex, 0);
  EXPECT_EQ(threadIndex, 0);

  int calls = 0;
  auto never = [&](int, int) { ++calls; };
  pool.parallelFor(0, never);
  // Queuing zero tasks and then waiting twice must both return without running anything.
  pool.parallelForAsync(0, never);
  pool.waitForCompletion();
  pool.waitForCompletion(); // nothing pending
  EXPECT_EQ(calls, 0);
}

// Over many task sets of random sizes: every index runs exactly once, on a
// worker (never the caller), and no two tasks share a thread index at once.
// The per-worker scratch is written without atomics, so TSan reports any
// overlap as well.
TEST(ThreadPool, EveryIndexRunsOnceAndThreadIndicesNeverOverlap) {
  ThreadPool pool(3, 0);
  const int workers = pool.numThreads();
  std::unique_ptr<std::atomic<bool>[]> busy(new std::atomic<bool>[size_t(workers)]);
  for (int t = 0; t < workers; ++t)
    busy[size_t(t)] = false;
  std::vector<long> scratch(size_t(workers), 0);
  std::atomic<int> overlaps{0}, badThreadIndex{0}, onCaller{0};
  const auto caller = std::this_thread::get_id();
  std::mt19937 rng(5);

  for (int round = 0; round < 2000; ++round) {
    // Round 0 is forced to 5 tasks. The other rounds use 0 to 39, which includes the inline
    // single-task case.
    const int count = round == 0 ? 5 : int(rng() % 40);
    std::vector<std::atomic<int>> ran(static_cast<size_t>(count));
    auto task = [&](int i, int t) {
      if (t < 0 || t >= workers) {
        badThreadIndex.fetch_add(1);
        return;
      }
      // `exchange` returns true if another task already holds this thread index.
      if (busy[size_t(t)].exchange(true))
        overlaps.fetch_add(1);
      // A single task is exempt because it runs inline on the caller by design.
      if (count > 1 && std::this_thread::get_id() == caller)
        onCaller.fetch_add(1);
      // This is a plain, non-atomic write, so two tasks sharing a thread index would race here.
      scratch[size_t(t)] += i;
      ran[size_t(i)].fetch_add(1);
      busy[size_t(t)].store(false);
    };
    // Odd rounds use `parallelFor`, and even rounds use `parallelForAsync` followed by
    // `waitForCompletion`.
    if (round % 2)
      pool.parallelFor(count, task);
    else {
      pool.parallelForAsync(count, task);
      pool.waitForCompletion();
    }
    for (int i = 0; i < count; ++i)
      ASSERT_EQ(ran[size_t(i)].load(), 1) << "round " << round << " index " << i;
  }
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(badThreadIndex.load(), 0);
  EXPECT_EQ(onCaller.load(), 0);
}

TEST(ThreadPool, DestructionFinishesTasksAlreadyStarted) {
  for (int round = 0; round < 50; ++round) {
    std::atomic<int> ran{0};
    auto task = [&](int, int) { ran.fetch_add(1); };
    {
      ThreadPool pool(4, 0);
      // In odd rounds 100 tasks are queued with no wait. In even rounds the pool is destroyed
      // idle, and no task may run.
      if (round % 2)
        pool.parallelForAsync(100, task); // no wait: the destructor drains it
    }
    EXPECT_EQ(ran.load(), round % 2 ? 100 : 0);
  }
}

} // namespace
} // namespace quadrel
