#pragma once
// Counts heap and mutex calls made by the calling thread while a counter is
// alive. Tests use it to show that a real-time path neither allocates nor
// locks. The counting works by interposing the C library's allocation and
// pthread mutex functions in the test executable, which sanitizers also do,
// so under a sanitizer build `available()` is false and tests skip.
#include <cstdint>

namespace zorvane::test {

class HeapCallCounter {
public:
  HeapCallCounter();
  ~HeapCallCounter();
  HeapCallCounter(const HeapCallCounter&) = delete;
  HeapCallCounter& operator=(const HeapCallCounter&) = delete;

  // Heap calls (malloc, calloc, realloc, free of a non-null pointer, aligned
  // variants, operator new/delete through them) since construction.
  int64_t heapCalls() const;
  // pthread_mutex_lock / pthread_mutex_trylock calls since construction.
  int64_t lockCalls() const;

  static bool available();

private:
  int64_t heapStart_;
  int64_t lockStart_;
};

} // namespace zorvane::test

// Skips the current test when counting is not possible in this build.
#define ZORVANE_REQUIRE_HEAP_COUNTER()                                          \
  do {                                                                          \
    if (!::zorvane::test::HeapCallCounter::available())                         \
      GTEST_SKIP() << "heap counting is unavailable in sanitizer builds";       \
  } while (0)
