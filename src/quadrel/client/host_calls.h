#pragma once
// HostCallQueue: what the editor tells the host, waiting for the host's UI
// thread.
//
// Hosts take edit gestures, values and resize requests on their UI thread
// (VST3's component handler and plug frame; LV2's touch, port-write and
// resize functions), but the editor makes them on its window's event
// thread. Calling the host from there let a host's teardown, which holds
// its own locks while it waits for our threads, wait for a thread that was
// waiting for those locks. So the editor only queues them here, and the
// adapter delivers them from the host's UI thread (Client::deliverHostCalls):
// from a run-loop timer or the UI's idle call, and, for hosts that offer
// neither, from the host's other UI calls.
//
// Every gesture and value reaches the host, in order; a new resize request
// replaces a waiting one (a drag wants its newest size, not its history).
//
// A host that does not take them for a long while (no run loop, a UI thread
// busy for seconds, an LV2 host that calls neither idle nor port_event)
// finds the queue bounded without losing what the calls mean. When it
// reaches its capacity the queue is compacted:
//   1. of the values a parameter took inside one gesture (or between two),
//      only the last is kept; every gesture stays;
//   2. only when that leaves the queue more than half full (a great many
//      gestures waiting): a gesture's end followed later by a begin on the
//      same parameter are both removed, so two gestures on one parameter
//      become one that ends at the later one's value, and 1 runs again.
//      Each begin takes the latest end not yet taken, so gestures that nest
//      (a widget may begin one inside another's) join as well.
// Begins and ends therefore stay balanced, and every gesture, however late,
// still reaches the host with its last value. After step 2 a parameter's
// calls left are its begins followed by its ends, with at most one value
// before, between and after them: five for gestures that do not nest (a
// value, a begin, a value, an end, a value), 4 d + 1 for gestures nested d
// deep. A resize request that finds the queue full even so is refused, and
// the editor shows the refusal at once instead of waiting for an answer
// that never comes.
#include "quadrel/core/mutex.h"
#include "quadrel/core/vec.h"

#include <cstdint>

namespace quadrel {

class HostCallQueue {
public:
  static constexpr size_t kCapacity = 4096;

  enum class Kind : uint8_t { beginEdit, automate, endEdit, resize };

  struct Call {
    Kind kind;
    int32_t param = 0;  // beginEdit, automate, endEdit
    float value = 0.0f; // automate
    int32_t width = 0;  // resize
    int32_t height = 0; // resize
  };

  // `capacity` (at least 1) is the length at which the queue compacts
  // itself and refuses new resize requests. [ui]
  explicit HostCallQueue(size_t capacity = kCapacity);
  HostCallQueue(const HostCallQueue&) = delete;
  HostCallQueue& operator=(const HostCallQueue&) = delete;

  // [event] [ui]; never the audio thread (they may allocate).
  void beginEdit(int param);
  void automate(int param, float value);
  void endEdit(int param);
  // Replaces a waiting resize request, or queues one; false when the queue
  // is full.
  bool resize(int width, int height);

  // Moves every waiting call to the end of `out`, oldest first. [ui]
  void takeAll(Vec<Call>& out);
  // Forgets the waiting resize request, if any. [ui]
  void dropResizes();
  // [any]
  bool empty();

private:
  // Under mutex_.
  void append(const Call& call);
  void compact();
  void markScratch();
  void markJoinedGestures();
  void markEarlierValues();
  void removeMarked();

  UncheckedMutex mutex_; // [event] [timer] [ui]; held only to copy and compact records
  Vec<Call> calls_;
  size_t capacity_;
  size_t compactAt_; // capacity_, or twice what a compaction could not remove
  // Compaction scratch, one entry per call or per parameter.
  Vec<uint8_t> dropped_;
  Vec<int32_t> openEnd_;     // per parameter: its latest end not yet joined
  Vec<int32_t> earlierEnd_;  // per end: the one not yet joined before it
  Vec<uint8_t> valueKept_;
};

} // namespace quadrel
