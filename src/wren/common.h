#pragma once
// Build settings shared by every file of the virtual machine.
//
// Two assertion levels, both compiled out of release builds (NDEBUG):
//   WREN_API_CHECK(cond, msg)  an embedder broke the contract of wren.h
//                              (wrong slot, missing foreign call in progress)
//   WREN_ASSERT(cond, msg)     an internal invariant of the machine
// A failed check prints the message with file and line and aborts.
//
// Allocation marks: every internal call that may allocate through the tracked
// allocator, and so may run the collector, is declared with WREN_ALLOCATES.
// The mark is only a reading aid; a value held across such a call must be
// reachable (a stack slot, a temporary root, a field of a reachable object).
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#define WREN_ALLOCATES

#ifdef NDEBUG
#define WREN_ASSERT(cond, msg) ((void)0)
#define WREN_API_CHECK(cond, msg) ((void)0)
#else
#define WREN_ASSERT(cond, msg)                                                                    \
  do {                                                                                            \
    if (!(cond)) {                                                                                \
      std::fprintf(stderr, "wren: internal invariant failed: %s (%s:%d)\n", msg, __FILE__,       \
                   __LINE__);                                                                     \
      std::abort();                                                                               \
    }                                                                                             \
  } while (0)
#define WREN_API_CHECK(cond, msg)                                                                 \
  do {                                                                                            \
    if (!(cond)) {                                                                                \
      std::fprintf(stderr, "wren: embedding interface misused: %s (%s:%d)\n", msg, __FILE__,     \
                   __LINE__);                                                                     \
      std::abort();                                                                               \
    }                                                                                             \
  } while (0)
#endif

// Limits of the compiler and the object model.
#define WREN_MAX_MODULE_VARS 65536
#define WREN_MAX_PARAMETERS 16
#define WREN_MAX_METHOD_NAME 64
#define WREN_MAX_METHOD_SIGNATURE (WREN_MAX_METHOD_NAME + (WREN_MAX_PARAMETERS * 2) + 6)
#define WREN_MAX_VARIABLE_NAME 64
#define WREN_MAX_FIELDS 255
#define WREN_MAX_LOCALS 256
#define WREN_MAX_UPVALUES 256
#define WREN_MAX_CONSTANTS (1 << 16)
#define WREN_MAX_JUMP (1 << 16)
#define WREN_MAX_INTERPOLATION_NESTING 8
#define WREN_ERROR_MESSAGE_SIZE (80 + WREN_MAX_VARIABLE_NAME + 15)
#define WREN_MAX_TEMP_ROOTS 8
// How deeply expressions, statements and nested functions may nest in one
// compilation before it is refused: keeps the recursive-descent compiler far
// from the end of a thread's native stack.
#define WREN_MAX_NESTING 256
