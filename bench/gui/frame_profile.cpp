// A fixed number of frames of the test root, for instruction-counting
// profilers (valgrind --tool=callgrind, perf stat), whose figures stay stable
// on a loaded machine where wall time does not.
//
//   gui_frame_profile full W H WORKERS FRAMES [sky]
//                                               every frame redraws everything
//                                               (sky: a metallic panel under a
//                                               skybox, as the editor has)
//   gui_frame_profile knob WORKERS FRAMES       one knob-sized element changes
//   gui_frame_profile idle SECONDS              an open editor on an Xvfb of its
//                                               own, nothing dirty: the CPU each
//                                               thread spends, from /proc (stat
//                                               counts whole clock ticks, schedstat
//                                               nanoseconds)
#include "metal_scene.h"
#include "test_root.h"
#include "xserver.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <map>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

using quadrel::test::TestRoot;

void frame(TestRoot& root) {
  root.recomputeDirtyAreas();
  root.doDraw(quadrel::WindowPixelFormat::BGRA8);
}

int usage() {
  std::fprintf(stderr,
               "usage: gui_frame_profile full W H WORKERS FRAMES [sky] | knob WORKERS FRAMES | idle SECONDS\n");
  return 2;
}

struct ThreadTime {
  long ticks = 0;       // user and system time, clock ticks (stat)
  long long ns = 0;     // time on a processor, nanoseconds (schedstat)
};

// The CPU time of every thread of this process.
std::map<int, ThreadTime> threadTimes() {
  std::map<int, ThreadTime> times;
  DIR* dir = opendir("/proc/self/task");
  if (!dir)
    return times;
  while (dirent* e = readdir(dir)) {
    const int tid = std::atoi(e->d_name);
    if (tid <= 0)
      continue;
    const std::string task = "/proc/self/task/" + std::string(e->d_name);
    char line[1024] = {};
    if (FILE* f = std::fopen((task + "/stat").c_str(), "r")) {
      line[std::fread(line, 1, sizeof line - 1, f)] = 0;
      std::fclose(f);
      // Fields after the parenthesised name: utime and stime are 14 and 15.
      const char* p = std::strrchr(line, ')');
      long utime = 0, stime = 0;
      if (p && std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %ld %ld", &utime, &stime) == 2)
        times[tid].ticks = utime + stime;
    }
    if (FILE* f = std::fopen((task + "/schedstat").c_str(), "r")) {
      long long ns = 0;
      if (std::fscanf(f, "%lld", &ns) == 1)
        times[tid].ns = ns;
      std::fclose(f);
    }
  }
  closedir(dir);
  return times;
}

int idle(int seconds) {
  quadrel::test::XServer server;
  if (!server.running()) {
    std::fprintf(stderr, "Xvfb did not start\n");
    return 1;
  }
  TestRoot root;
  if (!root.openUI(nullptr, nullptr, nullptr, quadrel::GraphicsBackend::x11)) {
    std::fprintf(stderr, "no window\n");
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::seconds(2)); // first frame, back-off
  const auto before = threadTimes();
  const auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const auto after = threadTimes();
  root.closeUI();
  const double tick = 1.0 / double(sysconf(_SC_CLK_TCK));
  long ticks = 0;
  long long ns = 0;
  for (const auto& [tid, t] : after) {
    const auto b = before.find(tid);
    const ThreadTime was = b == before.end() ? ThreadTime{} : b->second;
    ticks += t.ticks - was.ticks;
    ns += t.ns - was.ns;
    std::printf("thread %d: %.3f %% of a core (stat %.2f %%)\n", tid, 100.0 * double(t.ns - was.ns) * 1e-9 / wall,
                100.0 * double(t.ticks - was.ticks) * tick / wall);
  }
  std::printf("idle editor: %.3f %% of a core over %.1f s (stat: %.2f %%)\n", 100.0 * double(ns) * 1e-9 / wall,
              wall, 100.0 * double(ticks) * tick / wall);
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 2)
    return usage();
  if (std::strcmp(argv[1], "idle") == 0)
    return argc == 3 && std::atoi(argv[2]) > 0 ? idle(std::atoi(argv[2])) : usage();
  const bool full = std::strcmp(argv[1], "full") == 0;
  const bool sky = full && argc == 7 && std::strcmp(argv[6], "sky") == 0;
  if (full ? (argc != 6 && !sky) : (std::strcmp(argv[1], "knob") != 0 || argc != 4))
    return usage();
  const int w = full ? std::atoi(argv[2]) : 576, h = full ? std::atoi(argv[3]) : 414;
  const int workers = std::atoi(argv[full ? 4 : 2]), frames = std::atoi(argv[full ? 5 : 3]);
  if (w < 1 || h < 1 || w > 4096 || h > 4096 || frames < 0)
    return usage();
  TestRoot root(workers);
  if (sky)
    quadrel::test::makeMetallicUnderSky(root);
  root.openUI(nullptr, nullptr, nullptr, quadrel::GraphicsBackend(1));
  root.doResize(w, h);
  frame(root);
  for (int i = 0; i < frames; ++i) {
    if (full)
      root.setDirtyWhole(quadrel::UILayer::allLayers);
    else
      root.knob->setDirtyWhole();
    frame(root);
  }
  std::printf("%d %s frames at %dx%d on %d workers\n", frames, full ? "full" : "knob", w, h,
              root.pool().numThreads());
  return 0;
}
