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
// A host that never lets us deliver keeps at most kMaxCalls records; past
// that a drag only updates its last value, and anything else is dropped.
#include "quadrel/core/mutex.h"
#include "quadrel/core/vec.h"

#include <cstdint>

namespace quadrel {

class HostCallQueue {
public:
  static constexpr size_t kMaxCalls = 4096;

  enum class Kind : uint8_t { beginEdit, automate, endEdit, resize };

  struct Call {
    Kind kind;
    int32_t index;  // the parameter; for resize the width
    int32_t height; // resize only
    float value;    // automate only
  };

  HostCallQueue() { mutex_.lazyThreadSafeInitialization(); }
  HostCallQueue(const HostCallQueue&) = delete;
  HostCallQueue& operator=(const HostCallQueue&) = delete;

  // [event] [timer] [ui]; never the audio thread (it may allocate).
  void push(const Call& call);
  // Moves every waiting call into `out` (emptied first), oldest first. [ui]
  void takeAll(Vec<Call>& out);
  // [any]
  bool empty();

private:
  UncheckedMutex mutex_; // [event] [timer] [ui]; held only to copy records
  Vec<Call> calls_;
};

} // namespace quadrel
