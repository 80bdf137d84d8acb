#include "quadrel/window/x11window.h"

#include "quadrel/core/alloc.h"
#include "quadrel/core/check.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cerrno>
#include <ctime>
#include <sys/time.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace quadrel {

// ------------------------------------------------------------ StopSignal

StopSignal::StopSignal() {
  mutex_.lazyThreadSafeInitialization();
  pthread_condattr_t attr;
  if (pthread_condattr_init(&attr) != 0 || pthread_condattr_setclock(&attr, CLOCK_MONOTONIC) != 0 ||
      pthread_cond_init(&condition_, &attr) != 0)
    fatalError("condition variable");
  pthread_condattr_destroy(&attr);
}

StopSignal::~StopSignal() { pthread_cond_destroy(&condition_); }

bool StopSignal::sleepFor(int64_t microseconds) {
  timespec deadline;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += time_t(microseconds / 1000000);
  deadline.tv_nsec += long(microseconds % 1000000) * 1000;
  if (deadline.tv_nsec >= 1000000000) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000;
  }
  ScopedLock lock(mutex_);
  while (!stop_.load(std::memory_order_acquire)) {
    const int r = pthread_cond_timedwait(&condition_, mutex_.nativeHandle(), &deadline);
    if (r == ETIMEDOUT)
      break;
    if (r != 0 && r != EINTR)
      fatalError("condition wait");
  }
  return !stop_.load(std::memory_order_acquire);
}

void StopSignal::stop() {
  ScopedLock lock(mutex_);
  stop_.store(true, std::memory_order_release);
  pthread_cond_broadcast(&condition_);
}

bool StopSignal::stopped() const { return stop_.load(std::memory_order_acquire); }

// ------------------------------------------------ the shared connection

namespace {

// Guards every Xlib call and the connection's lifetime. [any]
UncheckedMutex& x11Mutex() {
  static UncheckedMutex mutex;
  return mutex;
}

Display* gDisplay = nullptr; // under x11Mutex()
int gWindowCount = 0;        // under x11Mutex()
std::atomic<Display*> gErrorDisplay{nullptr}; // read by the error handlers on any thread
std::atomic<int> gLastErrorCode{0};
XErrorHandler gPreviousHandler = nullptr;
XIOErrorHandler gPreviousIOHandler = nullptr;
// The server dropped our connection: nothing more can be drawn or read on
// it, and the windows wind down until the last one closes it.
std::atomic<bool> gConnectionLost{false};

// The shared connection, or null once the server dropped it: after that no
// Xlib call may touch it (Xlib's own locks are left in a state where the
// next request can wait forever). Under x11Mutex(), so that a loss seen by
// one call stops every later one.
Display* liveDisplay() { return gConnectionLost.load(std::memory_order_acquire) ? nullptr : gDisplay; }

// Errors on our own connection (a window the host destroyed with its
// parent, a parent id that does not exist) are recorded, never fatal; those
// of the host's connections go to the handler that was there before.
int onXError(Display* display, XErrorEvent* error) {
  if (display == gErrorDisplay.load(std::memory_order_acquire)) {
    gLastErrorCode.store(error->error_code ? error->error_code : -1, std::memory_order_release);
    return 0;
  }
  return gPreviousHandler ? gPreviousHandler(display, error) : 0;
}

// A lost connection (the server closed it, or went away) is fatal only to
// our windows, never to the host: Xlib's default handlers end the process,
// and so do those of toolkits a host may use. Ours take the loss of our own
// connection and hand every other one on.
int onXIOError(Display* display) {
  if (display == gErrorDisplay.load(std::memory_order_acquire)) {
    gConnectionLost.store(true, std::memory_order_release);
    return 0;
  }
  return gPreviousIOHandler ? gPreviousIOHandler(display) : 0;
}

// Called after the handler above for our connection only; returning leaves
// the display marked as broken.
void onXIOErrorExit(Display*, void*) { gConnectionLost.store(true, std::memory_order_release); }

// What a dropped connection leaves behind that Xlib can no longer free (its
// Display record, the windows' GC records), a few kilobytes per lost
// connection: left on purpose, and so marked for the leak checker.
void abandonLostConnectionRecord(void* record) {
#if defined(__SANITIZE_ADDRESS__)
  __lsan_ignore_object(record);
#else
  (void)record;
#endif
}

// Opens the connection for the first window. Under x11Mutex().
Display* acquireDisplay() {
  if (gWindowCount == 0) {
    gDisplay = XOpenDisplay(nullptr);
    if (!gDisplay)
      return nullptr;
    gConnectionLost.store(false, std::memory_order_release);
    gErrorDisplay.store(gDisplay, std::memory_order_release);
    gPreviousHandler = XSetErrorHandler(&onXError);
    gPreviousIOHandler = XSetIOErrorHandler(&onXIOError);
    XSetIOErrorExitHandler(gDisplay, &onXIOErrorExit, nullptr);
  } else if (gConnectionLost.load(std::memory_order_acquire)) {
    // The open windows still hold the dead connection; a new one waits
    // until they are closed.
    return nullptr;
  }
  gWindowCount += 1;
  return gDisplay;
}

// Closes the connection with the last window. Under x11Mutex().
void releaseDisplay() {
  gWindowCount -= 1;
  if (gWindowCount > 0)
    return;
  if (Display* d = liveDisplay())
    XSync(d, False); // errors still in flight reach our handler
  // Give back the previous handlers unless someone replaced ours meanwhile.
  XErrorHandler current = XSetErrorHandler(gPreviousHandler);
  if (current != &onXError)
    XSetErrorHandler(current);
  gPreviousHandler = nullptr;
  XIOErrorHandler currentIO = XSetIOErrorHandler(gPreviousIOHandler);
  if (currentIO != &onXIOError)
    XSetIOErrorHandler(currentIO);
  gPreviousIOHandler = nullptr;
  if (liveDisplay()) {
    XCloseDisplay(gDisplay);
  } else {
    // A dropped connection cannot be closed: Xlib waits forever on the lock
    // its error path left taken. Its socket is let go; the Display record
    // stays behind.
    close(ConnectionNumber(gDisplay));
    abandonLostConnectionRecord(gDisplay);
  }
  gErrorDisplay.store(nullptr, std::memory_order_release);
  gDisplay = nullptr;
}

// A 24-bit TrueColor visual whose pixels are 32-bit words with red, green
// and blue in bytes 2, 1, 0: the layout the window buffer is drawn in.
bool findVisual(Display* display, int screen, XVisualInfo* out) {
  if (!XMatchVisualInfo(display, screen, 24, TrueColor, out))
    return false;
  if (out->red_mask != 0xFF0000 || out->green_mask != 0xFF00 || out->blue_mask != 0xFF)
    return false;
  int count = 0;
  XPixmapFormatValues* formats = XListPixmapFormats(display, &count);
  bool ok = false;
  for (int i = 0; i < count; ++i)
    if (formats[i].depth == 24)
      ok = formats[i].bits_per_pixel == 32;
  if (formats)
    XFree(formats);
  return ok && ImageByteOrder(display) == LSBFirst;
}

MouseState mouseStateFromMask(unsigned int state) {
  MouseState m;
  m.leftButtonDown = (state & Button1Mask) != 0;
  m.rightButtonDown = (state & Button3Mask) != 0;
  m.middleButtonDown = (state & Button2Mask) != 0;
  m.ctrlPressed = (state & ControlMask) != 0;
  m.shiftPressed = (state & ShiftMask) != 0;
  m.altPressed = (state & Mod1Mask) != 0;
  return m;
}

MouseButton buttonFromX11(unsigned int button) {
  switch (button) {
  case 2:
    return MouseButton::middle;
  case 3:
    return MouseButton::right;
  default:
    return MouseButton::left; // 1, and the extra buttons 6 and above
  }
}

int clampDimension(int v) {
  return v < 0 ? 0 : (v > kMaxWindowBufferDimension ? kMaxWindowBufferDimension : v);
}

} // namespace

int X11Window::liveWindowCount() {
  ScopedLock lock(x11Mutex());
  return gWindowCount;
}

bool X11Window::displayConnectionOpen() {
  ScopedLock lock(x11Mutex());
  return gDisplay != nullptr;
}

bool X11Window::connectionLost() { return gConnectionLost.load(std::memory_order_acquire); }

// ------------------------------------------------------------- X11Window

X11Window::X11Window(IWindowListener* listener, bool useXEmbed, WindowSizeLimits limits)
    : listener_(listener), useXEmbed_(useXEmbed), limits_(limits) {
  listenerMutex_.lazyThreadSafeInitialization();
  dirtyMutex_.lazyThreadSafeInitialization();
}

X11Window* X11Window::create(WindowUsage, void* parentWindow, IWindowListener* listener,
                             int width, int height, bool useXEmbed, WindowSizeLimits limits) {
  QUADREL_CHECK_RETURN(listener != nullptr, nullptr);
  X11Window* w = mallocNew<X11Window>(listener, useXEmbed, limits);
  if (!w->createNativeWindow(parentWindow, width, height)) {
    destroyFree(w);
    return nullptr;
  }
  w->creationTime_ = w->lastAnimationTime_ = w->now();
  // A press right after opening is no double click.
  w->lastPressTime_ = w->creationTime_ - 1000000;
  w->timerThread_.start<X11Window, &X11Window::timerThread>(w, 0);
  w->eventThread_.start<X11Window, &X11Window::eventThread>(w, 0);
  return w;
}

bool X11Window::createNativeWindow(void* parentWindow, int width, int height) {
  {
    ScopedLock lock(x11Mutex());
    Display* display = acquireDisplay();
    if (!display)
      return false;
    displayAcquired_ = true;
    screen_ = DefaultScreen(display);
    XVisualInfo vinfo;
    if (!findVisual(display, screen_, &vinfo))
      return false;
    visual_ = vinfo.visual;
    XkbSetDetectableAutoRepeat(display, True, nullptr);

    const Window parent =
        parentWindow ? Window(reinterpret_cast<uintptr_t>(parentWindow)) : RootWindow(display, screen_);
    XSync(display, False);
    gLastErrorCode.store(0, std::memory_order_release);
    colormap_ = XCreateColormap(display, parent, vinfo.visual, AllocNone);
    XSetWindowAttributes attributes{};
    attributes.border_pixel = BlackPixel(display, screen_);
    attributes.event_mask = kEventMask;
    attributes.colormap = colormap_;
    const int w = width > 0 ? width : 1, h = height > 0 ? height : 1;
    windowId_ = XCreateWindow(display, parent, 0, 0, unsigned(w), unsigned(h), 0, 24, InputOutput,
                              vinfo.visual, CWBorderPixel | CWEventMask | CWColormap, &attributes);
    XSync(display, False);
    if (gLastErrorCode.load(std::memory_order_acquire) != 0) {
      // The parent does not exist (or the server refused the window).
      XDestroyWindow(display, windowId_);
      XFreeColormap(display, colormap_);
      XSync(display, False);
      windowId_ = 0;
      colormap_ = 0;
      return false;
    }
  }

  // Outside the X11 mutex: the listener's and dirty mutexes come first.
  sizeNotification(width, height);

  ScopedLock lock(x11Mutex());
  if (!liveDisplay())
    return false;
  atomDeleteWindow_ = XInternAtom(gDisplay, "WM_DELETE_WINDOW", False);
  Atom protocols[1] = {Atom(atomDeleteWindow_)};
  XSetWMProtocols(gDisplay, windowId_, protocols, 1);
  if (useXEmbed_) {
    atomXEmbed_ = XInternAtom(gDisplay, "_XEMBED", False);
    atomXEmbedInfo_ = XInternAtom(gDisplay, "_XEMBED_INFO", False);
    const long info[2] = {0, 1}; // version 0, XEMBED_MAPPED
    XChangeProperty(gDisplay, windowId_, atomXEmbedInfo_, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(info), 2);
    if (parentWindow)
      XReparentWindow(gDisplay, windowId_, Window(reinterpret_cast<uintptr_t>(parentWindow)), 0, 0);
  }
  publishSizeHints(width > 0 ? width : 1, height > 0 ? height : 1);
  XMapRaised(gDisplay, windowId_);
  XSelectInput(gDisplay, windowId_, kEventMask);
  graphicsContext_ = XCreateGC(gDisplay, windowId_, 0, nullptr);
  // The host lays out around the window, reading its size hints on its own
  // connection, as soon as we return: they must have reached the server.
  XSync(gDisplay, False);
  return true;
}

X11Window::~X11Window() {
  stop_.stop();
  eventThread_.join();
  timerThread_.join();

  ScopedLock lock(x11Mutex());
  if (!displayAcquired_)
    return;
  if (image_) {
    static_cast<XImage*>(image_)->data = nullptr; // the pixels are the listener's
    XFree(image_);
    image_ = nullptr;
  }
  if (liveDisplay() && windowId_) {
    if (graphicsContext_)
      XFreeGC(gDisplay, static_cast<GC>(graphicsContext_));
    // Errors for a window already gone with its parent are ignored.
    XDestroyWindow(gDisplay, windowId_);
    XFreeColormap(gDisplay, colormap_);
    XSync(gDisplay, False);
    XEvent e;
    while (XCheckWindowEvent(gDisplay, windowId_, kEventMask, &e)) {
    }
  } else if (graphicsContext_) {
    abandonLostConnectionRecord(graphicsContext_);
  }
  releaseDisplay();
}

int64_t X11Window::now() const {
  timespec t;
  if (clock_gettime(CLOCK_MONOTONIC, &t) == 0)
    return int64_t(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
  timeval tv;
  gettimeofday(&tv, nullptr);
  return int64_t(tv.tv_sec) * 1000000 + tv.tv_usec;
}

bool X11Window::terminated() { return destroyed_.load(std::memory_order_acquire); }

uint32_t X11Window::getTimeMs() {
  timeval tv;
  gettimeofday(&tv, nullptr);
  return uint32_t(uint64_t(tv.tv_sec) * 1000 + uint64_t(tv.tv_usec) / 1000);
}

void* X11Window::systemHandle() { return reinterpret_cast<void*>(uintptr_t(windowId_)); }

bool X11Window::requestResize(int width, int height, bool) {
  if (width <= 0 || height <= 0)
    return false;
  ScopedLock lock(x11Mutex());
  Display* d = liveDisplay();
  if (!d)
    return false;
  publishSizeHints(width, height);
  XResizeWindow(d, windowId_, unsigned(width), unsigned(height));
  XFlush(d);
  return true;
}

void X11Window::announceSize(int width, int height) {
  if (width <= 0 || height <= 0)
    return;
  ScopedLock lock(x11Mutex());
  if (!liveDisplay())
    return;
  publishSizeHints(width, height);
  // The host reads the hints on its own connection as soon as we return:
  // they must have reached the server by then.
  XSync(gDisplay, False);
}

void X11Window::publishSizeHints(int width, int height) {
  XSizeHints hints{};
  hints.flags = PMinSize | PMaxSize | PBaseSize;
  hints.min_width = limits_.minimum.x;
  hints.min_height = limits_.minimum.y;
  hints.max_width = limits_.maximum.x;
  hints.max_height = limits_.maximum.y;
  hints.base_width = width;
  hints.base_height = height;
  publishedSerial_ = NextRequest(gDisplay);
  XSetWMNormalHints(gDisplay, windowId_, &hints);
  publishedSize_ = vec2i(width, height);
}

void X11Window::followReportedSize(int width, int height, unsigned long serial) {
  ScopedLock lock(x11Mutex());
  // Serials grow by one a request; the difference is read as signed so that
  // the count may wrap.
  const bool stale = long(serial - publishedSerial_) < 0;
  if (stale || vec2i(width, height) == publishedSize_ || !liveDisplay())
    return;
  publishSizeHints(width, height);
  XFlush(gDisplay);
}

void X11Window::sizeNotification(int width, int height) {
  if (width == width_ && height == height_)
    return;
  width_ = width;
  height_ = height;
  {
    ScopedLock listenerLock(listenerMutex_);
    ScopedLock dirtyLock(dirtyMutex_);
    bufferView_ = listener_->onResized(clampDimension(width), clampDimension(height));
  }
  ScopedLock lock(x11Mutex());
  if (image_) {
    static_cast<XImage*>(image_)->data = nullptr;
    XFree(image_);
    image_ = nullptr;
  }
  if (bufferView_.w > 0 && bufferView_.h > 0 && bufferView_.pixels)
    image_ = XCreateImage(gDisplay, static_cast<Visual*>(visual_), 24, ZPixmap, 0,
                          reinterpret_cast<char*>(bufferView_.pixels), unsigned(bufferView_.w),
                          unsigned(bufferView_.h), 32, int(bufferView_.pitch));
}

void X11Window::processEvent(void* xevent) {
  XEvent& e = *static_cast<XEvent*>(xevent);
  switch (e.type) {
  case KeyPress:
  case KeyRelease: {
    KeySym symbol = 0;
    {
      ScopedLock lock(x11Mutex());
      if (!liveDisplay())
        break;
      XLookupString(&e.xkey, nullptr, 0, &symbol, nullptr);
    }
    ScopedLock lock(listenerMutex_);
    const Key key = convertKeyFromX11(symbol);
    if (e.type == KeyPress)
      listener_->onKeyDown(key);
    else
      listener_->onKeyUp(key);
    break;
  }
  case ButtonPress: {
    const int64_t t = now();
    const int64_t sincePrevious = t - lastPressTime_;
    lastPressTime_ = t; // wheel steps count too
    lastMouseX_ = e.xbutton.x;
    lastMouseY_ = e.xbutton.y;
    const MouseState state = mouseStateFromMask(e.xbutton.state);
    ScopedLock lock(listenerMutex_);
    if (e.xbutton.button == 4 || e.xbutton.button == 5)
      listener_->onMouseWheel(e.xbutton.x, e.xbutton.y, 0, e.xbutton.button == 4 ? 1 : -1, state);
    else
      listener_->onMouseClick(e.xbutton.x, e.xbutton.y, buttonFromX11(e.xbutton.button),
                              isDoubleClickInterval(sincePrevious), state);
    break;
  }
  case ButtonRelease: {
    lastMouseX_ = e.xbutton.x;
    lastMouseY_ = e.xbutton.y;
    if (e.xbutton.button == 4 || e.xbutton.button == 5)
      break;
    ScopedLock lock(listenerMutex_);
    listener_->onMouseRelease(e.xbutton.x, e.xbutton.y, buttonFromX11(e.xbutton.button),
                              mouseStateFromMask(e.xbutton.state));
    break;
  }
  case MotionNotify: {
    if (firstMotionAfterEnter_) {
      lastMouseX_ = e.xmotion.x;
      lastMouseY_ = e.xmotion.y;
      firstMotionAfterEnter_ = false;
    }
    {
      ScopedLock lock(listenerMutex_);
      listener_->onMouseMove(e.xmotion.x, e.xmotion.y, e.xmotion.x - lastMouseX_,
                             e.xmotion.y - lastMouseY_, mouseStateFromMask(e.xmotion.state));
    }
    lastMouseX_ = e.xmotion.x;
    lastMouseY_ = e.xmotion.y;
    break;
  }
  case EnterNotify:
    firstMotionAfterEnter_ = true;
    break;
  case LeaveNotify: {
    ScopedLock lock(listenerMutex_);
    listener_->onMouseExitedWindow();
    break;
  }
  case Expose: {
    {
      ScopedLock lock(dirtyMutex_);
      if (!dirtyAreasComputedOnce_) {
        listener_->recomputeDirtyAreas();
        dirtyAreasComputedOnce_ = true;
      }
    }
    {
      ScopedLock listenerLock(listenerMutex_);
      ScopedLock dirtyLock(dirtyMutex_);
      listener_->onDraw(WindowPixelFormat::BGRA8);
    }
    // Only the part the buffer holds: a window beyond the buffer's cap
    // stays as the server cleared it.
    const box2i area = box2i::rectangle(e.xexpose.x, e.xexpose.y, e.xexpose.width, e.xexpose.height)
                           .intersection(box2i(0, 0, bufferView_.w, bufferView_.h));
    ScopedLock lock(x11Mutex());
    if (image_ && !area.empty() && liveDisplay())
      XPutImage(gDisplay, windowId_, static_cast<GC>(graphicsContext_), static_cast<XImage*>(image_),
                area.min.x, area.min.y, area.min.x, area.min.y, unsigned(area.width()),
                unsigned(area.height()));
    break;
  }
  case DestroyNotify:
    if (e.xdestroywindow.window == windowId_)
      destroyed_.store(true, std::memory_order_release);
    break;
  case ConfigureNotify:
    if (e.xconfigure.window == windowId_) {
      followReportedSize(e.xconfigure.width, e.xconfigure.height, e.xconfigure.serial);
      sizeNotification(e.xconfigure.width, e.xconfigure.height);
    }
    break;
  default:
    break;
  }
}

bool X11Window::dispatchPendingEvent() {
  XEvent e;
  bool got;
  {
    ScopedLock lock(x11Mutex());
    got = liveDisplay() && XCheckWindowEvent(gDisplay, windowId_, kEventMask, &e);
  }
  if (got)
    processEvent(&e);
  return got;
}

void X11Window::eventThread(int) {
  int64_t pause = 0;
  while (!stop_.stopped()) {
    if (connectionLost()) {
      // Nothing will come any more; the window is as good as destroyed.
      destroyed_.store(true, std::memory_order_release);
      return;
    }
    if (dispatchPendingEvent()) {
      pause = 0;
      continue;
    }
    pause = nextPollPause(pause);
    stop_.sleepFor(pause);
  }
}

void X11Window::waitEventAndDispatch() {
  // Polls, so that other windows keep the shared connection meanwhile.
  while (!connectionLost() && !dispatchPendingEvent())
    if (!stop_.sleepFor(1000))
      return;
}

void X11Window::timerThread(int) {
  while (!stop_.stopped()) {
    const int64_t t = now();
    const double dt = double(t - lastAnimationTime_) * 1e-6;
    const double time = double(t - creationTime_) * 1e-6;
    lastAnimationTime_ = t;
    {
      ScopedLock lock(listenerMutex_);
      listener_->onAnimate(dt, time);
    }
    box2i dirty;
    {
      ScopedLock lock(dirtyMutex_);
      listener_->recomputeDirtyAreas();
      dirtyAreasComputedOnce_ = true;
      dirty = listener_->getDirtyRectangle();
    }
    if (!dirty.empty()) {
      ScopedLock lock(x11Mutex());
      if (liveDisplay()) {
        XEvent e{};
        e.type = Expose;
        e.xexpose.display = gDisplay;
        e.xexpose.window = windowId_;
        e.xexpose.x = dirty.min.x;
        e.xexpose.y = dirty.min.y;
        e.xexpose.width = dirty.width();
        e.xexpose.height = dirty.height();
        XSendEvent(gDisplay, windowId_, False, ExposureMask, &e);
        XFlush(gDisplay);
      }
    }
    stop_.sleepFor(16667);
  }
}

} // namespace quadrel
