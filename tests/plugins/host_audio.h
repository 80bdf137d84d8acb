#pragma once
// A host's audio for the test drivers that load the built plug-ins: a
// thread that calls one block at a time at the pace of a sound card, and a
// sine to feed it.
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <thread>

namespace zorvane::test {

class HostAudio {
public:
  // Calls `block` every `frames` / `rate` seconds until destroyed.
  HostAudio(int frames, double rate, std::function<void()> block)
      : period_(int64_t(frames * 1e6 / rate)), block_(std::move(block)), thread_([this] { run(); }) {}
  ~HostAudio() {
    stop_ = true;
    thread_.join();
  }
  HostAudio(const HostAudio&) = delete;
  HostAudio& operator=(const HostAudio&) = delete;

private:
  void run() {
    auto next = std::chrono::steady_clock::now();
    while (!stop_) {
      block_();
      next += std::chrono::microseconds(period_);
      std::this_thread::sleep_until(next);
    }
  }
  int64_t period_;
  std::function<void()> block_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// `n` samples of a sine of `hz` at -12 dBFS, going on from `phase`.
inline void sine(float* out, int n, double hz, double rate, double& phase) {
  for (int i = 0; i < n; ++i) {
    out[i] = float(0.25 * std::sin(phase));
    phase = std::fmod(phase + 2 * M_PI * hz / rate, 2 * M_PI);
  }
}

} // namespace zorvane::test
