#pragma once
// The native window as the toolkit sees it, and the event vocabulary shared
// by the window, the element tree and the widgets.
//
// A window calls its IWindowListener on two threads of its own:
//   [event]  input callbacks, onDraw, onResized, and recomputeDirtyAreas /
//            getDirtyRectangle when an expose arrives before any tick;
//   [timer]  onAnimate, then recomputeDirtyAreas and getDirtyRectangle.
// It serialises them with its listener mutex (input, drawing, animation,
// resizing) and its dirty mutex (drawing, resizing, dirty-area queries),
// taken in that order; the process-wide X11 mutex is innermost.
#include "quadrel/graphics/image.h"
#include "quadrel/math/box.h"

#include <cstdint>

namespace quadrel {

enum class MouseButton : int32_t { left = 0, right = 1, middle = 2, x1 = 3, x2 = 4 };

struct MouseState {
  bool leftButtonDown = false;
  bool rightButtonDown = false;
  bool middleButtonDown = false;
  bool x1ButtonDown = false;
  bool x2ButtonDown = false;
  bool ctrlPressed = false;
  bool shiftPressed = false;
  bool altPressed = false;
};

enum class Key : int32_t {
  space = 0,
  upArrow = 1,
  downArrow = 2,
  leftArrow = 3,
  rightArrow = 4,
  digit0 = 5, // to digit9 = 14
  a = 15,     // lowercase a to z: 15 to 40
  A = 41,     // uppercase A to Z: 41 to 66
  backspace = 67,
  enter = 68,
  escape = 69,
  suppr = 70, // delete
  unsupported = 71,
};

// The cursor shape an element asks for. The X11 window sets none; the values
// are carried and reported only.
enum class MouseCursor : int32_t {
  pointer = 0,
  linkSelect = 1,
  hand = 2,
  move = 3,
  horizontalResize = 4,
  verticalResize = 5,
  diagonalResize = 6,
  hidden = 7,
};

// Byte order of the window buffer. The X11 window uses BGRA8 (blue, green,
// red, then 255).
enum class WindowPixelFormat : int32_t { BGRA8 = 0, ARGB8 = 1, RGBA8 = 2 };

enum class WindowUsage : int32_t { host = 0 };

// Window sizes come from the host and the X server (up to 65535 a side); the
// buffers they size are capped here. Larger windows show black beyond it.
constexpr int kMaxWindowBufferDimension = 8192;

// The smallest and largest sizes a window takes, which it publishes to
// whoever embeds or manages it.
struct WindowSizeLimits {
  vec2i minimum{1, 1};
  vec2i maximum{kMaxWindowBufferDimension, kMaxWindowBufferDimension};
};

class IWindow {
public:
  virtual ~IWindow() = default;
  // Waits for the next event of this window and processes it as the event
  // thread does. Not needed while the event thread runs. [ui]
  virtual void waitEventAndDispatch() = 0;
  // The X server reported the window destroyed. [any]
  virtual bool terminated() = 0;
  // Wall-clock milliseconds, wrapping at 2^32. [any]
  virtual uint32_t getTimeMs() = 0;
  // The native window id. [any]
  virtual void* systemHandle() = 0;
  // Asks for a new size, and publishes it as the window's size before the
  // window takes it; the size notification follows. [ui] [event]
  virtual bool requestResize(int width, int height, bool alsoCommitBuffers) = 0;
  // Publishes a size without taking it: the size about to be asked of the
  // host, or, once the host refused it, the size kept. Hosts that lay out
  // around the window read the published size when the request makes them
  // lay out again, so it must say the new size by then. [ui]
  virtual void announceSize(int width, int height) = 0;
};

class IWindowListener {
public:
  virtual ~IWindowListener() = default;
  // Window coordinates throughout. Results: the event was taken.
  virtual bool onMouseClick(int x, int y, MouseButton button, bool isDoubleClick,
                            MouseState mstate) = 0;                                  // [event]
  virtual bool onMouseRelease(int x, int y, MouseButton button, MouseState mstate) = 0; // [event]
  virtual bool onMouseWheel(int x, int y, int wheelDeltaX, int wheelDeltaY,
                            MouseState mstate) = 0;                                  // [event]
  virtual void onMouseMove(int x, int y, int dx, int dy, MouseState mstate) = 0;     // [event]
  virtual bool onKeyDown(Key key) = 0;                                               // [event]
  virtual bool onKeyUp(Key key) = 0;                                                 // [event]
  // Redraws what is dirty into the buffer of the last onResized. [event]
  virtual void onDraw(WindowPixelFormat pf) = 0;
  // The window's new size; returns the buffer the window shows from now on
  // (at most kMaxWindowBufferDimension a side). [ui] [event]
  virtual ImageRef<RGBA> onResized(int width, int height) = 0;
  // [timer] [event]
  virtual void recomputeDirtyAreas() = 0;
  // The window area the next onDraw changes; empty when nothing is dirty.
  // [timer] [event]
  virtual box2i getDirtyRectangle() = 0;
  virtual void onMouseCaptureCancelled() = 0; // [event]
  virtual void onMouseExitedWindow() = 0;     // [event]
  // dt: seconds since the previous tick; time: seconds since the window was
  // made. [timer]
  virtual void onAnimate(double dt, double time) = 0;
  virtual MouseCursor getMouseCursor() = 0; // [event]
};

// The key of an X key symbol; every symbol without a key of its own gives
// Key::unsupported. [any]
Key convertKeyFromX11(unsigned long keySymbol);

// The character a key types, 0 for none; backspace gives 9, delete 127. [any]
uint32_t getCharFromKey(Key key);

} // namespace quadrel
