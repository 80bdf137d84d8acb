/*
 * Replaces the C library's allocation calls and the pthread mutex lock calls with wrappers that
 * bump a thread-local counter and then forward to the real functions. HeapCallCounter records both
 * counters when it is built and reports how much each has grown since. Under an address or thread
 * sanitizer build none of the wrappers are defined, and available() answers false. The counters
 * are per thread, so readings only cover the thread that reads them.
 */
#include "support/heap_counter.h"

#include <cstddef>
#include <dlfcn.h>
#include <pthread.h>

namespace {
// Initial-exec TLS: reading these never allocates, which matters inside malloc.
__attribute__((tls_model("initial-exec"))) thread_local int64_t tHeapCalls = 0;
__attribute__((tls_model("initial-exec"))) thread_local int64_t tLockCalls = 0;
} // namespace

#if defined(ZORVANE_SANITIZE_ADDRESS) || defined(ZORVANE_SANITIZE_THREAD)

namespace zorvane::test {
bool HeapCallCounter::available() { return false; }
} // namespace zorvane::test

#else

extern "C" {
// The wrappers forward to these glibc entry points rather than to malloc and friends, which here
// are the wrappers themselves, so each call is counted once and never recurses.
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
void* __libc_memalign(size_t, size_t);

void* malloc(size_t n) {
  ++tHeapCalls;
  return __libc_malloc(n);
}
void* calloc(size_t n, size_t s) {
  ++tHeapCalls;
  return __libc_calloc(n, s);
}
void* realloc(void* p, size_t n) {
  ++tHeapCalls;
  return __libc_realloc(p, n);
}
// free(nullptr) does nothing, so it is forwarded but not counted.
void free(void* p) {
  if (p)
    ++tHeapCalls;
  __libc_free(p);
}
void* memalign(size_t a, size_t n) {
  ++tHeapCalls;
  return __libc_memalign(a, n);
}
void* aligned_alloc(size_t a, size_t n) {
  ++tHeapCalls;
  return __libc_memalign(a, n);
}
// Failure is reported through the return value and leaves *out untouched.
int posix_memalign(void** out, size_t a, size_t n) {
  ++tHeapCalls;
  void* p = __libc_memalign(a, n);
  if (!p)
    return 12; // ENOMEM
  *out = p;
  return 0;
}

using MutexFn = int (*)(pthread_mutex_t*);
static MutexFn realLock = nullptr;
static MutexFn realTryLock = nullptr;

// Runs before main and looks up the next definitions of the lock functions, skipping this
// executable's own wrappers through RTLD_NEXT.
__attribute__((constructor)) static void resolveMutexFunctions() {
  realLock = reinterpret_cast<MutexFn>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
  realTryLock = reinterpret_cast<MutexFn>(dlsym(RTLD_NEXT, "pthread_mutex_trylock"));
}

int pthread_mutex_lock(pthread_mutex_t* m) {
  ++tLockCalls;
  return realLock(m);
}
int pthread_mutex_trylock(pthread_mutex_t* m) {
  ++tLockCalls;
  return realTryLock(m);
}
} // extern "C"

namespace zorvane::test {
bool HeapCallCounter::available() { return true; }
} // namespace zorvane::test

#endif

namespace zorvane::test {
// Takes a snapshot of the constructing thread's counts; the readers subtract it from the current
// thread's counts.
HeapCallCounter::HeapCallCounter() : heapStart_(tHeapCalls), lockStart_(tLockCalls) {}
HeapCallCounter::~HeapCallCounter() = default;
int64_t HeapCallCounter::heapCalls() const { return tHeapCalls - heapStart_; }
int64_t HeapCallCounter::lockCalls() const { return tLockCalls - lockStart_; }
} // namespace zorvane::test
