/*
 * Runs index-parallel task sets on a fixed set of worker threads. The submitter publishes the
 * task, its count and the next index under workMutex_ and wakes workers. Each worker claims one
 * index under that mutex, runs the task unlocked, then counts the call under doneMutex_ and
 * signals doneCondition_. waitForCompletion sleeps until the done count reaches the task count.
 * Shutdown sets stop_ and broadcasts, and workers exit only once no index is left.
 */
#include "quadrel/core/thread_pool.h"

#include "quadrel/core/alloc.h"
#include "quadrel/core/check.h"

#include <new>
#include <unistd.h>

namespace quadrel {

namespace {

constexpr size_t kConditionAlignment = 64;

pthread_cond_t* createCondition() {
  auto* c = static_cast<pthread_cond_t*>(alignedMalloc(sizeof(pthread_cond_t), kConditionAlignment));
  if (pthread_cond_init(c, nullptr) != 0)
    fatalError("condition creation");
  return c;
}

void destroyCondition(pthread_cond_t* c) {
  pthread_cond_destroy(c);
  alignedFree(c, kConditionAlignment);
}

void check(int result, const char* what) {
  if (result != 0)
    fatalError(what);
}

} // namespace

// For example, numThreads 0, maxThreads 4 and 8 processors give 4, while an onlineProcessors of 0
// or -1 gives 1.
int ThreadPool::resolveThreadCount(int numThreads, int maxThreads, int onlineProcessors) {
  int n = numThreads > 0 ? numThreads : onlineProcessors;
  if (maxThreads > 0 && maxThreads < n)
    n = maxThreads;
  return n > 0 ? n : 1; // with no worker a task set would never finish
}

ThreadPool::ThreadPool(int numThreads, int maxThreads, size_t stackSize) {
  workMutex_.lazyThreadSafeInitialization();
  workCondition_ = createCondition();
  doneMutex_.lazyThreadSafeInitialization();
  doneCondition_ = createCondition();

  const int count = resolveThreadCount(numThreads, maxThreads, int(sysconf(_SC_NPROCESSORS_ONLN)));
  workers_.resize(size_t(count));
  for (int i = 0; i < count; ++i)
    workers_[size_t(i)].start<ThreadPool, &ThreadPool::workerLoop>(this, i, stackSize);
}

ThreadPool::~ThreadPool() {
  if (!workers_.empty()) {
    workMutex_.lock();
    stop_ = true;
    workMutex_.unlock();
    check(pthread_cond_broadcast(workCondition_), "condition broadcast");
    for (Thread& t : workers_)
      t.join(); // workers finish the tasks already handed out first
    workers_.clear();
  }
  destroyCondition(workCondition_);
  destroyCondition(doneCondition_);
}

int ThreadPool::numThreads() const { return int(workers_.length()); }

void ThreadPool::parallelFor(int count, ParallelTask task) {
  // A single task runs on the caller with threadIndex 0, skipping the locks and wakeups.
  if (count == 1) {
    task(0, 0);
    return;
  }
  parallelForAsync(count, task);
  waitForCompletion();
}

void ThreadPool::parallelForAsync(int count, ParallelTask task) {
  if (count <= 0)
    return;
  {
    ScopedLock hold(doneMutex_);
    // Reset before the new task is published, so no call of the new set is counted and then lost.
    doneCount_ = 0;
  }
  {
    ScopedLock hold(workMutex_);
    task_ = task;
    taskCount_ = count;
    nextIndex_ = 0;
  }
  // Waking only count workers is enough, because a worker that finishes takes further indices
  // before it waits again.
  if (count < numThreads()) {
    for (int i = 0; i < count; ++i)
      check(pthread_cond_signal(workCondition_), "condition signal");
  } else {
    check(pthread_cond_broadcast(workCondition_), "condition broadcast");
  }
  completionPending_ = 1;
}

void ThreadPool::waitForCompletion() {
  if (!completionPending_)
    return;
  {
    ScopedLock hold(doneMutex_);
    // The loop rechecks after every wakeup, since each worker signals per finished call and waits
    // can wake spuriously.
    while (doneCount_ < taskCount_)
      check(pthread_cond_wait(doneCondition_, doneMutex_.nativeHandle()), "condition wait");
  }
  completionPending_ = 0;
}

void ThreadPool::workerLoop(int threadIndex) {
  for (;;) {
    workMutex_.lock();
    int32_t i;
    for (;;) {
      i = nextIndex_;
      if (i < taskCount_)
        break;
      // stop_ is checked only when no index is left, so a stopping pool still drains the set in
      // progress.
      if (stop_) {
        workMutex_.unlock();
        return;
      }
      check(pthread_cond_wait(workCondition_, workMutex_.nativeHandle()), "condition wait");
    }
    nextIndex_ = i + 1;
    // Copied under the lock so the call runs without holding workMutex_, and other workers can
    // claim indices meanwhile.
    const ParallelTask task = task_;
    workMutex_.unlock();

    task(i, threadIndex);

    {
      ScopedLock hold(doneMutex_);
      doneCount_ += 1;
    }
    check(pthread_cond_signal(doneCondition_), "condition signal");
  }
}

} // namespace quadrel
