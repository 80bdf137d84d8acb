#pragma once
// Thread: one POSIX thread running either a plain function with a user
// pointer, or a member function of an object with one integer argument.
// Failure to create or join a thread ends the process.
//
// A Thread may be moved while it runs (its callable record lives on the
// heap); destroying a Thread that was started and not joined joins it.
#include <cstddef>
#include <pthread.h>

namespace quadrel {

class Thread {
public:
  Thread() noexcept = default;
  ~Thread();
  Thread(Thread&& other) noexcept;
  Thread& operator=(Thread&& other) noexcept;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Runs function(user) on a new thread; stackSize 0 is the system default. [any]
  void start(void (*function)(void*), void* user, size_t stackSize = 0);

  // Runs (object->*Method)(argument) on a new thread. [any]
  template <class C, void (C::*Method)(int)>
  void start(C* object, int argument, size_t stackSize = 0) {
    startCallable(nullptr, nullptr, object, argument,
                  [](void* o, int arg) { (static_cast<C*>(o)->*Method)(arg); }, stackSize);
  }

  // Waits for the thread to end. Nothing when it is not running. [any]
  void join();
  bool joinable() const noexcept { return callable_ != nullptr; }

private:
  struct Callable {
    void (*function)(void*);
    void* user;
    void (*method)(void* object, int argument);
    void* object;
    int argument;
  };
  static void* startRoutine(void* record);
  void startCallable(void (*function)(void*), void* user, void* object, int argument,
                     void (*method)(void*, int), size_t stackSize);

  pthread_t handle_{};
  Callable* callable_ = nullptr;
};

} // namespace quadrel
