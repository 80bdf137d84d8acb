#pragma once
// Short MIDI messages and the priority queue that schedules them by frame.
//
// A MidiQueue keeps messages ordered by absolute frame offset (counted since
// the last clear); messages with equal offsets leave in the order they were
// enqueued. The order rests on a 32-bit insertion stamp compared by wrapping
// difference, so it holds across the counter's wrap as long as fewer than
// 2^31 messages are queued at once.
//
// Thread safety: a queue belongs to one thread at a time (the audio thread for
// the client's queues). It allocates only when it outgrows its storage.
#include "quadrel/core/vec.h"

#include <cstdint>

namespace quadrel {

// One 1-, 2- or 3-byte MIDI message; data bytes a message does not use are 0.
struct MidiMessage {
  int32_t offset = 0; // frames from the start of the current block or chunk
  uint8_t status = 0;
  uint8_t data1 = 0;
  uint8_t data2 = 0;
};

class MidiQueue {
public:
  struct Entry {
    MidiMessage message; // message.offset is unused inside the queue
    int64_t absoluteOffset;
    uint32_t stamp;
  };

  // An empty queue whose first message gets `firstStamp`.
  explicit MidiQueue(uint32_t firstStamp = 0);

  // Empties the queue and sets framesElapsed and the stamp counter to 0,
  // keeping the storage.
  void clear();

  // Schedules the message at framesElapsed + message.offset.
  void enqueue(const MidiMessage& message);

  bool empty() const noexcept { return heap_.length() <= 1; }
  int size() const noexcept { return int(heap_.length()) - 1; }
  // The earliest entry; the queue must not be empty.
  const Entry& minElement() const noexcept { return heap_[1]; }
  // Removes the earliest entry; nothing on an empty queue.
  void popMinElement();

  // Frames consumed since the last clear. Kept in 64 bits so that hours of
  // processing never overflow it.
  int64_t framesElapsed() const noexcept { return framesElapsed_; }
  void advance(int frames) noexcept { framesElapsed_ += frames; }

private:
  // True when a must leave before b.
  static bool earlier(const Entry& a, const Entry& b) noexcept {
    if (a.absoluteOffset != b.absoluteOffset)
      return a.absoluteOffset < b.absoluteOffset;
    return int32_t(a.stamp - b.stamp) < 0;
  }

  Vec<Entry> heap_; // 1-based; element 0 is a sentinel never compared
  int64_t framesElapsed_ = 0;
  uint32_t insertionCounter_;
};

} // namespace quadrel
