/*
 * Implements the lazily created recursive pthread mutex: ensure() builds the object on first use
 * and publishes it with a compare-and-swap, and lock(), tryLock() and nativeHandle() all go
 * through it, while unlock() and destroy() only touch an object that already exists.
 */
#include "quadrel/core/mutex.h"

#include "quadrel/core/alloc.h"
#include "quadrel/core/check.h"

#include <new>

namespace quadrel {

namespace {
// destroy() must pass the same alignment to alignedFree as ensure() gives alignedMalloc.
constexpr size_t kMutexAlignment = 64;
}

UncheckedMutex::~UncheckedMutex() {
  destroy(mutex_.exchange(nullptr, std::memory_order_acq_rel));
}

UncheckedMutex& UncheckedMutex::operator=(UncheckedMutex&& other) noexcept {
  if (this != &other)
    destroy(mutex_.exchange(other.mutex_.exchange(nullptr, std::memory_order_acq_rel),
                            std::memory_order_acq_rel));
  return *this;
}

void UncheckedMutex::destroy(pthread_mutex_t* m) noexcept {
  if (!m)
    return;
  pthread_mutex_destroy(m);
  alignedFree(m, kMutexAlignment);
}

void UncheckedMutex::lazyThreadSafeInitialization() { ensure(); }

pthread_mutex_t* UncheckedMutex::ensure() {
  // Acquire pairs with the publishing compare-and-swap, so a thread that sees the pointer also
  // sees the initialised mutex.
  pthread_mutex_t* m = mutex_.load(std::memory_order_acquire);
  if (m)
    return m;
  void* block = alignedMalloc(sizeof(pthread_mutex_t), kMutexAlignment);
  pthread_mutexattr_t attr;
  if (pthread_mutexattr_init(&attr) != 0 ||
      pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE) != 0)
    fatalError("mutex attributes");
  pthread_mutex_t* fresh = static_cast<pthread_mutex_t*>(block);
  if (pthread_mutex_init(fresh, &attr) != 0)
    fatalError("mutex creation");
  pthread_mutexattr_destroy(&attr);
  pthread_mutex_t* expected = nullptr;
  // On failure `expected` receives the winning thread's pointer, which is returned after the local
  // object is destroyed.
  if (mutex_.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel,
                                     std::memory_order_acquire))
    return fresh;
  destroy(fresh); // another thread published first
  return expected;
}

void UncheckedMutex::lock() {
  if (pthread_mutex_lock(ensure()) != 0)
    fatalError("mutex lock");
}

bool UncheckedMutex::tryLock() { return pthread_mutex_trylock(ensure()) == 0; }

void UncheckedMutex::unlock() {
  // Unlock never creates the object: a missing one means nothing was locked.
  pthread_mutex_t* m = mutex_.load(std::memory_order_acquire);
  if (!m || pthread_mutex_unlock(m) != 0)
    fatalError("mutex unlock");
}

pthread_mutex_t* UncheckedMutex::nativeHandle() { return ensure(); }

} // namespace quadrel
