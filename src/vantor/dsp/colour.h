#pragma once
// The small colour blocks of the wet path: "Rate" (a sample-and-hold at
// random instants, mixed in a little) and "Tube" (a soft saturation), and the
// random generator they share with the engine's output noise.
//
// Thread safety: values and [audio] functions that never allocate, lock or
// throw.
#include <algorithm>
#include <cstdint>

#include "quadrel/core/lanes.h"

namespace vantor {

// A linear congruential step and its value in [0, 1). [any]
inline uint32_t nextRandom(uint32_t x) noexcept { return x * 1664525u + 1013904223u; }
inline float unitRandom(uint32_t x) noexcept { return float(x) * 2.3283100e-10f; }

// "Rate": holds the signal at random instants, on average `step` x the
// sample rate times a second, and adds 0.02 x the held value. Each channel
// keeps its own phase, seed and held value, so that the hold instants do
// not depend on where the host's blocks begin.
struct RateReducer {
  static constexpr int maxChannels = 2;
  float phase[maxChannels] = {1.0f, 1.0f};
  float held[maxChannels] = {0.0f, 0.0f};
  uint32_t seed[maxChannels] = {};
  float step = 1.0f;

  // Phases and seeds as after a reset; the held values stay. [audio] (reset)
  void reset(float sampleRate) noexcept {
    phase[0] = phase[1] = 1.0f;
    step = std::min(1.0f, 2194.0f / sampleRate);
    seed[0] = 0xB105F00Du;
    seed[1] = 0xBAADF00Du;
  }

  // [audio]
  void process(float* x, int frames, int channel) noexcept {
    float p = phase[channel];
    uint32_t s = seed[channel];
    float h = held[channel];
    for (int i = 0; i < frames; ++i) {
      s = nextRandom(s);
      p += 2.0f * step * unitRandom(s);
      while (p >= 1.0f) {
        p -= 1.0f;
        h = x[i];
      }
      x[i] += 0.02f * h;
    }
    seed[channel] = s;
    held[channel] = h;
    phase[channel] = p;
  }
};

// "Tube": y = clamp(drive x, -1, 1) through seven rounds of the cubic
// 1.5 y (1 - y^2 / 3), mixed with the dry signal. [audio]
struct TubeSaturator {
  template <int N>
  [[gnu::always_inline]] static quadrel::Lanes<N> shape(quadrel::Lanes<N> x) {
    using L = quadrel::Lanes<N>;
    // min and max pass a NaN in their second operand on, as std::clamp does.
    L y = min(L::splat(1.0f), max(L::splat(-1.0f), L::splat(0.0794328f) * x));
    for (int k = 0; k < 7; ++k)
      y = L::splat(1.5f) * y * (L::splat(1.0f) - y * L::splat(0.33333334f) * y);
    return L::splat(0.3f) * x + L::splat(0.57557f) * y;
  }

  static void process(float* x, int frames) noexcept {
    int i = 0;
    for (; i + 4 <= frames; i += 4)
      shape(quadrel::Lanes<4>::load(x + i)).store(x + i);
    for (; i < frames; ++i)
      shape(quadrel::Lanes<1>::load(x + i)).store(x + i);
  }
};

} // namespace vantor
