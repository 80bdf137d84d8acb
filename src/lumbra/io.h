// Lumbra's I/O callback set and its implementation over a byte array.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lumbra {

// Five callbacks over an opaque handle. All [any]; a stream is used by one
// thread at a time.
struct IOStream {
  // Reads up to `count` whole items of `size` bytes; returns the items read.
  size_t (*read)(void* buffer, size_t size, size_t count, void* handle);
  // Writes `count` items of `size` bytes; returns the items written.
  size_t (*write)(const void* buffer, size_t size, size_t count, void* handle);
  // origin 0: from the start, 1: from the current position, 2: from the end.
  // Returns 0 on success.
  int (*seek)(void* handle, int64_t offset, int origin);
  // The position, or -1.
  int64_t (*tell)(void* handle);
  // Non-zero at the end of the data.
  int (*eof)(void* handle);
};

// Handle of the memory stream. A read-only stream never changes `data`; a
// writable one grows its own block (taking a copy first when it does not own
// the bytes it was given).
struct MemoryStreamState {
  bool ownsData = false;
  bool readOnly = true;
  uint8_t* data = nullptr;
  int64_t size = 0;
  int64_t cursor = 0;
  int64_t capacity = 0;

  MemoryStreamState() = default;
  MemoryStreamState(const MemoryStreamState&) = delete;
  MemoryStreamState& operator=(const MemoryStreamState&) = delete;
  ~MemoryStreamState();
};

size_t mread(void* buffer, size_t size, size_t count, void* handle);
size_t mwrite(const void* buffer, size_t size, size_t count, void* handle);
int mseek(void* handle, int64_t offset, int origin);
int64_t mtell(void* handle);
int meof(void* handle);

// [any] The callback set of the memory stream.
IOStream memoryStream();

} // namespace lumbra
