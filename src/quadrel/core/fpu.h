#pragma once
// FloatingPointGuard: put around every call a host makes into an adapter.
//
// On entry it saves the SSE control/status register and the x87 control
// word, then sets the SSE register to 0x9FFF (flush-to-zero and
// denormals-are-zero, round to nearest, all exceptions masked, sticky flags
// set) and the x87 word to 0x37F (all exceptions masked, 64-bit precision,
// round to nearest). On exit it restores both. Both registers are per-thread
// state, so the guard only affects the thread that holds it.
//
// Scoped only: it cannot be copied, moved or allocated on the heap. [any]
#include <cstddef>
#include <cstdint>
#include <xmmintrin.h>

namespace quadrel {

// The x87 control word. [any]
inline uint16_t getFPUControlState() noexcept {
  uint16_t word;
  __asm__ volatile("fnstcw %0" : "=m"(word));
  return word;
}

// Clears pending x87 exceptions, then loads the control word. [any]
inline void setFPUControlState(uint16_t word) noexcept {
  __asm__ volatile("fnclex\n\tfldcw %0" : : "m"(word) : "memory");
}

class FloatingPointGuard {
public:
  static constexpr uint32_t kGuardMXCSR = 0x9FFF;
  static constexpr uint16_t kGuardX87 = 0x37F;

  FloatingPointGuard() noexcept : savedMXCSR_(_mm_getcsr()), savedX87_(getFPUControlState()) {
    _mm_setcsr(kGuardMXCSR);
    setFPUControlState(kGuardX87);
  }
  ~FloatingPointGuard() {
    _mm_setcsr(savedMXCSR_);
    setFPUControlState(savedX87_);
  }

  FloatingPointGuard(const FloatingPointGuard&) = delete;
  FloatingPointGuard& operator=(const FloatingPointGuard&) = delete;
  static void* operator new(std::size_t) = delete;
  static void* operator new[](std::size_t) = delete;

private:
  uint32_t savedMXCSR_;
  uint16_t savedX87_;
};

} // namespace quadrel
