#pragma once
// Boundary checks: one line that tests a condition, reports the file and line
// when it fails, and returns a fallback so the caller goes on in a defined
// state instead of crashing.
//
//   QUADREL_CHECK_RETURN(index < count, nullptr);
//   QUADREL_CHECK_RETURN(buffer != nullptr, );        // void function
//   QUADREL_CHECK_ONCE_RETURN(frames <= maxFrames, ); // audio thread
//
// QUADREL_CHECK_RETURN reports every failure and is meant for the UI and
// host-control threads. QUADREL_CHECK_ONCE_RETURN reports only the first
// failure of that call site, with one write of a stack buffer built from
// constant strings: no allocation, no lock, no formatting library. It is the
// only variant allowed on the audio thread.
//
// Both report to standard error. Fatal failures (out of memory, a broken
// thread primitive) go through fatalError instead and end the process.
#include <atomic>

namespace quadrel {

// Writes "quadrel: check failed: <condition> (<file>:<line>)" to standard
// error in one write call. Allocates nothing and takes no lock. [any]
void reportCheckFailure(const char* condition, const char* file, int line) noexcept;

// Reports the message and ends the process. [any]
[[noreturn]] void fatalError(const char* message) noexcept;

} // namespace quadrel

#define QUADREL_CHECK_RETURN(cond, fallback)                                    \
  do {                                                                          \
    if (!(cond)) [[unlikely]] {                                                 \
      ::quadrel::reportCheckFailure(#cond, __FILE__, __LINE__);                 \
      return fallback;                                                          \
    }                                                                           \
  } while (0)

#define QUADREL_CHECK_ONCE_RETURN(cond, fallback)                               \
  do {                                                                          \
    if (!(cond)) [[unlikely]] {                                                 \
      static std::atomic<bool> quadrelCheckReported{false};                     \
      if (!quadrelCheckReported.exchange(true, std::memory_order_relaxed))      \
        ::quadrel::reportCheckFailure(#cond, __FILE__, __LINE__);               \
      return fallback;                                                          \
    }                                                                           \
  } while (0)
