#pragma once
// Holding off a host's thread cancellation for the length of one call.
//
// Some hosts end their audio thread with pthread_cancel: libjack cancels its
// process thread asynchronously when a client closes, so the cancellation
// may land on any instruction of a block. glibc then unwinds the thread with
// the system's unwinder, which hands every frame that has cleanups
// (destructors) to that frame's personality routine. Ours is the one linked
// statically into the plug-in, and it asks its own copy of the unwinder to
// set registers that copy never prepared: it aborts, and the host dies with
// us. A block cut half-way would also leave locks, buffers and the
// floating-point guard's registers as they were at that instruction.
//
// So an entry a host may call on its audio thread is a frame without
// cleanups that holds the cancellation, calls the real work (a function
// that must not be inlined into it: that one may have cleanups), and gives
// the host its setting back:
//
//   void run(Handle h, uint32_t frames) {          // no destructors here
//     const HeldCancellation held = holdCancellation();
//     runBlock(h, frames);                          // [[gnu::noinline]]
//     releaseCancellation(held);
//   }
//
// A cancellation that arrives meanwhile waits; releaseCancellation lets it
// act, in the entry's own frame, where unwinding finds nothing of ours to
// run. One that arrives before the hold acts there too, before the block.
//
// The type is made deferred before the state is disabled: glibc's
// cancellation signal (2.36) checks only the type, so a disabled state alone
// still lets an asynchronous cancellation in. On the way out the state comes
// back first, while the type is still deferred, so that only the last step
// can act. Both calls only exchange a word of the thread's own: no lock, no
// allocation, no system call.
//
// Neither helper is noexcept, and an entry must not be either: a noexcept
// frame carries a table entry of its own, and the statically linked
// personality routine would be asked to read it. [audio]
#include <pthread.h>

namespace quadrel {

struct HeldCancellation {
  int type;
  int state;
};

[[gnu::always_inline]] inline HeldCancellation holdCancellation() {
  HeldCancellation held;
  pthread_setcanceltype(PTHREAD_CANCEL_DEFERRED, &held.type);
  pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &held.state);
  return held;
}

[[gnu::always_inline]] inline void releaseCancellation(HeldCancellation held) {
  pthread_setcancelstate(held.state, nullptr);
  pthread_setcanceltype(held.type, nullptr);
}

} // namespace quadrel
