#include "quadrel/core/helpers.h"

#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <sys/types.h>

namespace quadrel {

void debugLogf(const char* format, ...) {
  char line[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof(line), format, args);
  va_end(args);
  std::puts(line);
}

float normalizePhase(float phase) noexcept { return std::remainder(phase, 6.2831855f); }

bool processorHasAvx2() noexcept {
  static const bool has = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
  return has;
}

namespace {
// 0 until first asked: constant-initialized, so that no guard runs on the
// audio thread.
std::atomic<int> dspLanes{0};
} // namespace

bool dspWideVectors() noexcept {
  int lanes = dspLanes.load(std::memory_order_relaxed);
  if (lanes == 0) {
    lanes = processorHasAvx2() ? 8 : 4;
    int expected = 0;
    dspLanes.compare_exchange_strong(expected, lanes, std::memory_order_relaxed);
    lanes = dspLanes.load(std::memory_order_relaxed);
  }
  return lanes == 8;
}

void setDspWideVectors(bool on) noexcept {
  dspLanes.store(on && processorHasAvx2() ? 8 : 4, std::memory_order_relaxed);
}

Vec<uint8_t> readFile(const char* path) {
  Vec<uint8_t> result;
  FILE* f = std::fopen(path, "rb");
  if (!f)
    return result;
  // A stream that cannot seek (a pipe) has no size: ftello yields -1.
  off_t size = -1;
  if (fseeko(f, 0, SEEK_END) == 0)
    size = ftello(f);
  if (size < 0 || size > kReadFileMaxBytes || fseeko(f, 0, SEEK_SET) != 0) {
    std::fclose(f);
    return result;
  }
  if (!result.tryReserve(size_t(size) + 1)) {
    std::fclose(f);
    return result;
  }
  size_t done = 0;
  while (done < size_t(size)) {
    const size_t got = std::fread(result.data() + done, 1, size_t(size) - done, f);
    if (got == 0)
      break;
    done += got;
  }
  std::fclose(f);
  if (done != size_t(size))
    return Vec<uint8_t>(); // a read that stopped early; the buffer goes with `result`
  result.resize(size_t(size));
  result.data()[size] = 0;
  return result;
}

} // namespace quadrel
