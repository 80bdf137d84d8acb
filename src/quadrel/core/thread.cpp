/*
 * Implements Thread by storing the function or member-function call and its arguments in a heap
 * record that the Thread owns, handing that record to pthread_create, and freeing it only after
 * joining. A non-null callable_ marks a thread that was started and not yet joined. Starting,
 * move-assigning and destroying all join first, so a Thread never holds two records. A move passes
 * the record pointer on and nulls the source, so only one owner joins.
 */
#include "quadrel/core/thread.h"

#include "quadrel/core/alloc.h"
#include "quadrel/core/check.h"

#include <utility>

namespace quadrel {

Thread::~Thread() { join(); }

Thread::Thread(Thread&& other) noexcept
    : handle_(other.handle_), callable_(std::exchange(other.callable_, nullptr)) {}

Thread& Thread::operator=(Thread&& other) noexcept {
  if (this != &other) {
    join();
    handle_ = other.handle_;
    callable_ = std::exchange(other.callable_, nullptr);
  }
  return *this;
}

void* Thread::startRoutine(void* record) {
  // The record stays valid for the whole run because join frees it only after pthread_join
  // returns; a null function selects the member-function form.
  const Callable& c = *static_cast<const Callable*>(record);
  if (c.function)
    c.function(c.user);
  else
    c.method(c.object, c.argument);
  return nullptr;
}

void Thread::start(void (*function)(void*), void* user, size_t stackSize) {
  startCallable(function, user, nullptr, 0, nullptr, stackSize);
}

void Thread::startCallable(void (*function)(void*), void* user, void* object, int argument,
                           void (*method)(void*, int), size_t stackSize) {
  join();
  // The record lives on the heap rather than inside the Thread, so moving the Thread while it runs
  // does not change the address the new thread reads.
  callable_ = mallocNew<Callable>(Callable{function, user, method, object, argument});
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0)
    fatalError("thread attributes");
  if (stackSize != 0 && pthread_attr_setstacksize(&attr, stackSize) != 0)
    fatalError("thread stack size");
  if (pthread_create(&handle_, &attr, &startRoutine, callable_) != 0)
    fatalError("thread creation");
  pthread_attr_destroy(&attr);
}

void Thread::join() {
  if (!callable_)
    return;
  if (pthread_join(handle_, nullptr) != 0)
    fatalError("thread join");
  // Freed only after the thread has ended, since startRoutine reads it until then.
  destroyFree(callable_);
  callable_ = nullptr;
}

} // namespace quadrel
