/*
 * Serves the five IOStream callbacks over one MemoryStreamState passed as the opaque handle. Reads
 * copy whole items from the cursor, and writes copy at the cursor, growing a heap block the state
 * owns. Seek moves the cursor only within [0, size]. Tell and eof report the cursor. All five
 * callbacks share the handle's cursor and size, so each call sees where the previous one stopped.
 */
#include "lumbra/io.h"

#include <cstdlib>
#include <cstring>

namespace lumbra {

MemoryStreamState::~MemoryStreamState() {
  if (ownsData)
    std::free(data);
}

size_t mread(void* buffer, size_t size, size_t count, void* handle) {
  auto* s = static_cast<MemoryStreamState*>(handle);
  if (size == 0 || count == 0)
    return 0;
  const uint64_t available = static_cast<uint64_t>(s->size - s->cursor);
  // Only whole items are read. With 10 bytes left and size 4, count drops to 2, 8 bytes are
  // copied, and the cursor stops 2 bytes short of the end.
  if (count > available / size)
    count = static_cast<size_t>(available / size);
  const size_t bytes = count * size;
  if (bytes != 0)
    std::memcpy(buffer, s->data + s->cursor, bytes);
  s->cursor += static_cast<int64_t>(bytes);
  return count;
}

size_t mwrite(const void* buffer, size_t size, size_t count, void* handle) {
  auto* s = static_cast<MemoryStreamState*>(handle);
  if (s->readOnly || size == 0 || count == 0)
    return 0;
  // Keeps count * size under INT64_MAX / 2, so the product fits in int64_t.
  if (count > static_cast<size_t>(INT64_MAX / 2) / size)
    return 0;
  const int64_t bytes = static_cast<int64_t>(count * size);
  const int64_t end = s->cursor + bytes;
  // Bytes that were handed in are replaced by an owned copy on the first write, even when they
  // would have room.
  if (end > s->capacity || !s->ownsData) {
    // Doubling plus one also grows an empty block. Capacity 100 with end 150 becomes 201; capacity
    // 0 with end 10 becomes 1, then 10.
    int64_t capacity = s->capacity * 2 + 1;
    if (capacity < end)
      capacity = end;
    uint8_t* block;
    if (s->ownsData) {
      block = static_cast<uint8_t*>(std::realloc(s->data, static_cast<size_t>(capacity)));
    } else {
      // The bytes we were given are not ours to grow: continue on a copy.
      block = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(capacity)));
      if (block != nullptr && s->size > 0)
        std::memcpy(block, s->data, static_cast<size_t>(s->size));
    }
    // The state is left as it was, and no item counts as written.
    if (block == nullptr)
      return 0;
    s->data = block;
    s->capacity = capacity;
    s->ownsData = true;
  }
  std::memcpy(s->data + s->cursor, buffer, static_cast<size_t>(bytes));
  s->cursor = end;
  if (end > s->size)
    s->size = end;
  return count;
}

int mseek(void* handle, int64_t offset, int origin) {
  auto* s = static_cast<MemoryStreamState*>(handle);
  int64_t base;
  switch (origin) {
  case 0:
    base = 0;
    break;
  case 1:
    base = s->cursor;
    break;
  case 2:
    base = s->size;
    break;
  default:
    return -1;
  }
  // Both operands are within [-2^63, 2^63) and the size is far smaller;
  // reject before adding so that the sum cannot overflow.
  if ((offset > 0 && offset > s->size - base) || (offset < 0 && offset < -base))
    return -1;
  s->cursor = base + offset;
  return 0;
}

int64_t mtell(void* handle) {
  auto* s = static_cast<MemoryStreamState*>(handle);
  return s->cursor <= 0x7ffffffe ? s->cursor : -1;
}

int meof(void* handle) {
  auto* s = static_cast<MemoryStreamState*>(handle);
  return s->cursor >= s->size ? 1 : 0;
}

IOStream memoryStream() {
  return IOStream{mread, mwrite, mseek, mtell, meof};
}

} // namespace lumbra
