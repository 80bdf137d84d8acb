#pragma once
// X11Window: the editor's window, a child of the host's X11 window, drawn
// in software from a buffer its listener owns.
//
// Summary
//   create() makes the window (or nothing: no display, no 24-bit TrueColor
//   visual with 32-bit pixels, or a parent the server refuses) and starts
//   two threads:
//     event thread  polls the shared connection for this window's events,
//                   backing off from 1 ms to 100 ms while idle, turns them
//                   into listener calls and repaints on expose events;
//     timer thread  ticks onAnimate 60 times a second and, when something is
//                   dirty, sends the window an expose event for that area.
//   The window buffer is wrapped in an X image header and uploaded with
//   XPutImage: no copy.
//
// Thread safety
//   create, the destructor, requestResize and announceSize run on the
//   host's UI thread (requestResize also on the event thread, from a dragged
//   widget). Locks, outermost first: listenerMutex [event][timer][ui],
//   dirtyMutex [event][timer][ui], then the process-wide X11 mutex [any],
//   which guards every Xlib call on the one display connection that all
//   windows of the process share. The first window opens the connection, the
//   last closes it.
//
// Size hints (WM_NORMAL_HINTS): the smallest and largest size the editor
// takes, and as base size the window's size, or the size it is about to
// ask the host for. Hosts that embed the window without asking it for a
// size (jalv.gtk3, through suil's X11-in-GTK wrapper) make their own window
// the base size and never smaller than the minimum; without them such a
// host keeps the size the window opened at as the smallest it will follow.
// A resize the host or the server makes is published as it arrives, unless
// a newer size of ours was published since the server made it.
//
// Hosts may destroy their parent window (and with it ours) before closing
// the editor: X errors on our connection are never fatal, they are recorded
// and ignored. Nor is the loss of the connection itself (the server closed
// it): Xlib would end the host's process, and our I/O error handlers keep it
// alive (see connectionLost).
#include "quadrel/core/mutex.h"
#include "quadrel/core/thread.h"
#include "quadrel/window/window.h"

#include <atomic>
#include <cstdint>
#include <pthread.h>

namespace quadrel {

// Sleeps that end early when asked to stop.
class StopSignal {
public:
  StopSignal();
  ~StopSignal();
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;
  // Sleeps `microseconds` or until stop(); false once stopped. [any]
  bool sleepFor(int64_t microseconds);
  void stop();                 // [any]
  bool stopped() const;        // [any]

private:
  UncheckedMutex mutex_;
  pthread_cond_t condition_;
  std::atomic<bool> stop_{false};
};

class X11Window final : public IWindow {
public:
  static constexpr long kEventMask = 0x2807F; // keys, buttons, crossing, motion, expose, structure

  // The window, or null when none can be made. `useXEmbed` announces the
  // XEmbed protocol on it (the VST3 host expects that, LV2 hosts do not).
  // `limits` go into the size hints. Calls listener->onResized before the
  // threads start. [ui]
  static X11Window* create(WindowUsage usage, void* parentWindow, IWindowListener* listener,
                           int width, int height, bool useXEmbed, WindowSizeLimits limits);
  // Stops and joins both threads, then frees the window. [ui]
  ~X11Window() override;

  void waitEventAndDispatch() override;                                 // [ui]
  bool terminated() override;                                           // [any]
  uint32_t getTimeMs() override;                                        // [any]
  void* systemHandle() override;                                        // [any]
  bool requestResize(int width, int height, bool alsoCommitBuffers) override; // [ui] [event]
  void announceSize(int width, int height) override;                    // [ui]

  // Whether a double click is reported for a press this long after the
  // previous one. [any]
  static bool isDoubleClickInterval(int64_t microseconds) { return microseconds < 500001; }

  // The microseconds the event thread sleeps after an empty poll that came
  // after a sleep of `previous`: 1, 3, 7, ... 63 ms, then 100 ms. [any]
  static int64_t nextPollPause(int64_t previous) {
    const int64_t p = 2 * previous + 1000;
    return p > 100000 ? 100000 : p;
  }

  // Number of open windows, and whether the shared connection is open. [any]
  static int liveWindowCount();
  static bool displayConnectionOpen();
  // The X server dropped the shared connection: the windows stop their
  // event threads and report themselves destroyed, no new window can be
  // made until the last of them is closed, and the process lives on. [any]
  static bool connectionLost();

  // Use create(); public only for mallocNew.
  X11Window(IWindowListener* listener, bool useXEmbed, WindowSizeLimits limits);

private:
  bool createNativeWindow(void* parentWindow, int width, int height);
  void sizeNotification(int width, int height);
  // Writes the size hints with this base size. Under the X11 mutex, with the
  // connection live.
  void publishSizeHints(int width, int height);
  // A size the server reports for the window becomes the published one,
  // unless ours is newer than the report. [event]
  void followReportedSize(int width, int height, unsigned long serial);
  void processEvent(void* xevent);
  // Takes and processes one event of this window; false when none waits.
  bool dispatchPendingEvent();
  void eventThread(int);
  void timerThread(int);
  int64_t now() const;

  IWindowListener* listener_;
  int width_ = 0, height_ = 0;
  ImageRef<RGBA> bufferView_;
  bool dirtyAreasComputedOnce_ = false; // under dirtyMutex_
  std::atomic<bool> destroyed_{false};
  int64_t creationTime_ = 0, lastAnimationTime_ = 0, lastPressTime_ = 0;
  Thread eventThread_, timerThread_;
  StopSignal stop_;
  bool useXEmbed_;
  bool firstMotionAfterEnter_ = false;
  int lastMouseX_ = 0, lastMouseY_ = 0;
  UncheckedMutex listenerMutex_; // [event] [timer] [ui]
  UncheckedMutex dirtyMutex_;    // [event] [timer] [ui]
  unsigned long windowId_ = 0;
  int screen_ = 0;
  void* visual_ = nullptr;
  unsigned long colormap_ = 0;
  unsigned long atomXEmbed_ = 0, atomXEmbedInfo_ = 0, atomDeleteWindow_ = 0;
  void* graphicsContext_ = nullptr;
  void* image_ = nullptr; // XImage header over the listener's buffer
  bool displayAcquired_ = false;
  WindowSizeLimits limits_;
  // The published base size, and the serial of the request that published
  // it: a size report the server made before that request is stale. Under
  // the X11 mutex.
  vec2i publishedSize_;
  unsigned long publishedSerial_ = 0;
};

} // namespace quadrel
