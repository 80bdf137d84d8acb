#pragma once
// The host's side of an embedded editor, without a test framework: a
// parent window on a connection of the host's own (magenta, so that any
// pixel the editor never paints shows), its one child (the editor's
// window), and whether that child shows a painted frame. Used by the
// teardown cycles and the editor benchmark.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdint>

namespace zorvane::test {

struct HostParent {
  explicit HostParent(unsigned width = 800, unsigned height = 600) {
    display = XOpenDisplay(nullptr);
    if (!display)
      return;
    window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, width, height, 0, 0, 0xFF00FF);
    XMapWindow(display, window);
    XSync(display, False);
  }
  ~HostParent() {
    if (display) {
      XDestroyWindow(display, window);
      XCloseDisplay(display);
    }
  }
  HostParent(const HostParent&) = delete;
  HostParent& operator=(const HostParent&) = delete;

  // The parent's only child, or 0.
  Window child() {
    Window r, p, *kids = nullptr;
    unsigned n = 0;
    Window c = 0;
    if (XQueryTree(display, window, &r, &p, &kids, &n) && kids) {
      if (n == 1)
        c = kids[0];
      XFree(kids);
    }
    return c;
  }
  // The child's middle pixel is neither black (its empty buffer) nor the
  // parent's magenta: a frame has reached the screen.
  bool painted() {
    const Window c = child();
    XWindowAttributes a;
    if (!c || !XGetWindowAttributes(display, c, &a) || a.map_state != IsViewable)
      return false;
    XImage* img = XGetImage(display, c, a.width / 2, a.height / 2, 1, 1, AllPlanes, ZPixmap);
    if (!img)
      return false;
    const unsigned long v = XGetPixel(img, 0, 0) & 0xFFFFFF;
    XDestroyImage(img);
    return v != 0 && v != 0xFF00FF;
  }
  void* handle() const { return reinterpret_cast<void*>(uintptr_t(window)); }

  Display* display = nullptr;
  Window window = 0;
};

} // namespace zorvane::test
