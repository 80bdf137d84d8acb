#pragma once
// ThreadPool: a fixed set of worker threads running index-parallel loops.
//
// A task set is `count` calls task(taskIndex, threadIndex): every taskIndex
// in [0, count) runs exactly once; threadIndex is the worker's index in
// [0, numThreads()) and no two calls with the same threadIndex overlap, so a
// task may use per-worker scratch memory. Tasks are handed out in increasing
// index order to whichever worker is free.
//
// Thread safety: one thread submits work [ui] [event] (the editor's renderer
// and compositor); parallelForAsync must be followed by waitForCompletion
// before the next task set. The pool is not for the audio thread: it locks.
// Failure of a thread primitive ends the process.
#include "quadrel/core/mutex.h"
#include "quadrel/core/thread.h"
#include "quadrel/core/vec.h"

#include <cstddef>
#include <cstdint>
#include <pthread.h>
#include <type_traits>

namespace quadrel {

// A non-owning reference to a callable (int taskIndex, int threadIndex).
class ParallelTask {
public:
  ParallelTask() noexcept = default;
  template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, ParallelTask>>>
  ParallelTask(F& f) noexcept // NOLINT: implicit on purpose
      : context_(const_cast<void*>(static_cast<const void*>(&f))),
        run_([](void* c, int i, int t) { (*static_cast<F*>(c))(i, t); }) {}

  void operator()(int taskIndex, int threadIndex) const { run_(context_, taskIndex, threadIndex); }

private:
  void* context_ = nullptr;
  void (*run_)(void*, int, int) = nullptr;
};

class ThreadPool {
public:
  // numThreads 0 means one worker per online processor; a nonzero maxThreads
  // caps the count. stackSize 0 is the system default. [ui]
  explicit ThreadPool(int numThreads = 0, int maxThreads = 0, size_t stackSize = 0);
  virtual ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Runs the task set and returns when every call finished. A count of 1
  // runs task(0, 0) on the calling thread; a count of 0 returns at once.
  // [ui] [event] (the submitting thread)
  virtual void parallelFor(int count, ParallelTask task);
  // Starts the task set without waiting; the callable must outlive it.
  // [ui] [event] (the submitting thread)
  virtual void parallelForAsync(int count, ParallelTask task);
  // Waits for the set started by parallelForAsync; returns at once when none.
  // [ui] [event] (the submitting thread)
  virtual void waitForCompletion();
  // [any]
  virtual int numThreads() const;

  template <class F>
  void parallelFor(int count, F&& task) {
    parallelFor(count, ParallelTask(task));
  }
  // Takes an lvalue only: the callable has to live until waitForCompletion.
  template <class F>
  void parallelForAsync(int count, F& task) {
    parallelForAsync(count, ParallelTask(task));
  }

  // The worker count for the constructor's arguments on a machine with
  // `onlineProcessors` processors.
  static int resolveThreadCount(int numThreads, int maxThreads, int onlineProcessors);

private:
  void workerLoop(int threadIndex);

  Vec<Thread> workers_;
  UncheckedMutex workMutex_;      // guards task_, taskCount_, nextIndex_, stop_  [ui][worker]
  pthread_cond_t* workCondition_; // workers wait here for tasks
  UncheckedMutex doneMutex_;      // guards doneCount_  [ui][worker]
  pthread_cond_t* doneCondition_; // the submitter waits here
  ParallelTask task_;
  int32_t taskCount_ = 0;
  int32_t nextIndex_ = 0;
  int32_t doneCount_ = 0;
  bool stop_ = false;
  int32_t completionPending_ = 0; // submitter only
};

} // namespace quadrel
