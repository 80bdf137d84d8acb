#include "quadrel/core/fpu.h"

#include <cfenv>
#include <gtest/gtest.h>
#include <type_traits>

namespace quadrel {
namespace {

// Read back with instructions of the test's own, not through the guard's code.
uint32_t readMXCSR() {
  uint32_t v;
  __asm__ volatile("stmxcsr %0" : "=m"(v));
  return v;
}
void writeMXCSR(uint32_t v) { __asm__ volatile("ldmxcsr %0" : : "m"(v)); }
uint16_t readX87() {
  uint16_t v;
  __asm__ volatile("fnstcw %0" : "=m"(v));
  return v;
}
void writeX87(uint16_t v) { __asm__ volatile("fldcw %0" : : "m"(v)); }

template <class T>
concept HeapAllocatable = requires { new T; };
static_assert(!HeapAllocatable<FloatingPointGuard>);
static_assert(!std::is_copy_constructible_v<FloatingPointGuard>);
static_assert(!std::is_move_constructible_v<FloatingPointGuard>);

float denormalProduct() {
  volatile float a = 1e-30f, b = 1e-10f; // 1e-40 is below the normal range
  return a * b;
}
float denormalInput() {
  volatile float d = 1e-40f, one = 1.0f;
  return d * one;
}

TEST(FloatingPointGuard, LoadsGuardWordsAndRestoresTheCallersOnes) {
  // Non-default caller state, so that a missing restore shows.
  const uint32_t callerMXCSR = 0x1F80 | (1u << 13); // round down
  const uint16_t callerX87 = 0x027F;                // 53-bit precision
  const uint32_t originalMXCSR = readMXCSR();
  const uint16_t originalX87 = readX87();
  writeMXCSR(callerMXCSR);
  writeX87(callerX87);

  EXPECT_NE(denormalProduct(), 0.0f);
  const uint32_t beforeGuard = readMXCSR(); // the product above set sticky flags
  {
    FloatingPointGuard guard;
    EXPECT_EQ(readMXCSR(), 0x9FFFu);
    EXPECT_EQ(readX87(), 0x37F);
    fenv_t env;
    ASSERT_EQ(fegetenv(&env), 0);
    EXPECT_EQ(env.__mxcsr, 0x9FFFu);
    EXPECT_EQ(env.__control_word & 0xFFFF, 0x37Fu);
    EXPECT_EQ(denormalProduct(), 0.0f); // flush to zero
    EXPECT_EQ(denormalInput(), 0.0f);   // denormals are zero
    {
      FloatingPointGuard nested;
      EXPECT_EQ(readMXCSR(), 0x9FFFu);
    }
    EXPECT_EQ(readMXCSR(), 0x9FFFu);
    EXPECT_EQ(getFPUControlState(), 0x37F);
  }
  const uint32_t afterMXCSR = readMXCSR();
  const uint16_t afterX87 = readX87();
  EXPECT_NE(denormalProduct(), 0.0f);

  writeMXCSR(originalMXCSR);
  writeX87(originalX87);
  EXPECT_EQ(afterMXCSR, beforeGuard);
  EXPECT_EQ(afterMXCSR & ~0x3Fu, callerMXCSR);
  EXPECT_EQ(afterX87, callerX87);
}

TEST(FloatingPointGuard, ControlStateSetterLoadsTheX87Word) {
  const uint16_t original = getFPUControlState();
  setFPUControlState(0x027F);
  EXPECT_EQ(readX87(), 0x027F);
  setFPUControlState(original);
  EXPECT_EQ(readX87(), original);
}

} // namespace
} // namespace quadrel
