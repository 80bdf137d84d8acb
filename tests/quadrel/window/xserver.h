#pragma once
// An X server of the test's own: Xvfb on a free display (it picks one and
// tells it through -displayfd), stopped by its process id. The test process
// gets DISPLAY, so that the windows under test and the X tools it runs
// (xdotool, xprop, import) all meet there. Also the host's parent window
// and a polling wait, for the tests of the window and of the widgets.
// gtest before Xlib: Xlib's macros (None, Bool, Status) break gtest's
// templates when they come first.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <csignal>
#include <dirent.h>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace quadrel::test {

class XServer {
public:
  XServer() {
    int fds[2];
    if (pipe(fds) != 0)
      return;
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      const std::string fd = std::to_string(fds[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1600x1200x24",
             "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    char buffer[32] = {};
    size_t used = 0;
    while (used < sizeof buffer - 1) {
      const ssize_t n = read(fds[0], buffer + used, sizeof buffer - 1 - used);
      if (n <= 0)
        break;
      used += size_t(n);
      if (buffer[used - 1] == '\n')
        break;
    }
    close(fds[0]);
    if (used == 0)
      return;
    display_ = ":" + std::string(buffer, buffer[used - 1] == '\n' ? used - 1 : used);
    setenv("DISPLAY", display_.c_str(), 1);
  }
  ~XServer() {
    if (!display_.empty())
      unsetenv("DISPLAY");
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  bool running() const { return !display_.empty(); }
  const std::string& display() const { return display_; }

private:
  pid_t pid_ = -1;
  std::string display_;
};

// A fixture whose tests share one X server, started for the suite.
class XServerTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { server = new XServer(); }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(server && server->running()) << "Xvfb did not start"; }
  static inline XServer* server = nullptr;
};

// Runs a shell command line (fixed text and numbers only) and returns its
// standard output.
inline std::string run(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p)
    return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, p)) > 0)
    out.append(buffer, n);
  pclose(p);
  return out;
}

// The threads of this process, as the kernel lists them.
inline int threadCount() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d))
      n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

// Polls until the condition holds. The deadline only bounds a hang, so the
// default is generous: a loaded machine, or a sanitizer build, may take many
// times the usual time for a window to map or a frame to land, and a wait
// that is met ends at once.
template <class Pred>
bool waitFor(Pred pred, int milliseconds = 60000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (std::chrono::steady_clock::now() < end) {
    if (pred())
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return pred();
}

// The host's side: its own connection and a parent window with a loud
// background, so that any pixel of ours never drawn would show magenta.
class HostWindow {
public:
  HostWindow(int w = 1200, int h = 900) {
    display = XOpenDisplay(nullptr);
    if (!display)
      return;
    const int screen = DefaultScreen(display);
    window = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, unsigned(w),
                                 unsigned(h), 0, 0, 0xFF00FF);
    XMapWindow(display, window);
    XSync(display, False);
  }
  ~HostWindow() {
    if (display) {
      if (window)
        XDestroyWindow(display, window);
      XCloseDisplay(display);
    }
  }
  void* handle() const { return reinterpret_cast<void*>(uintptr_t(window)); }
  std::vector<Window> children() {
    Window rootReturn, parentReturn, *kids = nullptr;
    unsigned n = 0;
    std::vector<Window> r;
    if (XQueryTree(display, window, &rootReturn, &parentReturn, &kids, &n)) {
      r.assign(kids, kids + n);
      XFree(kids);
    }
    return r;
  }
  // Our window's pixels as the server holds them, BGRA words.
  std::vector<uint32_t> grab(Window w, int width, int height) {
    std::vector<uint32_t> px;
    XImage* img = XGetImage(display, w, 0, 0, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
    if (!img)
      return px;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        px.push_back(uint32_t(XGetPixel(img, x, y)) | 0xFF000000u);
    XDestroyImage(img);
    return px;
  }
  Display* display = nullptr;
  Window window = 0;
};

} // namespace quadrel::test
