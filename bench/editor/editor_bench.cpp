// The editor as a musician meets it, on an Xvfb of the benchmark's own:
//   - openEditor: from the editor's construction (the host's first request
//     for a UI) to its first frame on the screen; reopenEditor: a later
//     opening of the window of an editor that exists.
//   - editorCPU/<percent of the default size>/<tone>: the share of one core
//     that the editor's threads (event, timer, thread pool) take over 10 s,
//     idle and with the spectrum view animating on a 1 kHz tone that an
//     audio thread of the benchmark plays through the engine in real time.
//     Read from /proc/self/task/*/stat: every thread of the process but the
//     benchmark's own and the audio thread.
// Goals: first frame within 300 ms; idle under 1 % and animating under
// 10 % of one core at 576 x 414.
#include <benchmark/benchmark.h>

#include "quadrel/core/alloc.h"
#include "zorvane/gui.h"
#include "zorvane/main.h"

#include <dirent.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "zorvane_programs.h"

// Xlib last: its macros (Bool, None) break the headers above.
#include "host_parent.h"

namespace {

using namespace quadrel;
using Clock = std::chrono::steady_clock;

// Xvfb on a free display (told through -displayfd), stopped by its id.
class Xvfb {
public:
  Xvfb() {
    int fds[2];
    if (pipe(fds) != 0)
      return;
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      const std::string fd = std::to_string(fds[1]);
      execlp(ZORVANE_PROGRAM_XVFB, ZORVANE_PROGRAM_XVFB, "-displayfd", fd.c_str(), "-screen", "0",
             "1600x1200x24", "-nolisten", "tcp", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    char buffer[32] = {};
    size_t used = 0;
    while (used < sizeof buffer - 1 && (used == 0 || buffer[used - 1] != '\n')) {
      const ssize_t n = read(fds[0], buffer + used, sizeof buffer - 1 - used);
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0)
        break;
      used += size_t(n);
    }
    close(fds[0]);
    if (used > 0) {
      display_ = ":" + std::to_string(std::atoi(buffer));
      setenv("DISPLAY", display_.c_str(), 1);
    }
  }
  ~Xvfb() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool running() const { return !display_.empty(); }

private:
  pid_t pid_ = -1;
  std::string display_;
};

Xvfb* gServer = nullptr;
zorvane::test::HostParent* gHost = nullptr;

bool waitForFirstFrame() {
  const auto end = Clock::now() + std::chrono::seconds(10);
  while (Clock::now() < end) {
    if (gHost->painted())
      return true;
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  return false;
}

IGraphics* openIn(zorvane::ZorvaneClient& client) {
  IGraphics* gui = client.ensureGraphics();
  gui->openUI(gHost->handle(), nullptr, &client, GraphicsBackend::x11);
  return gui;
}

// Times one opening of the editor's window, from `start` to its first
// frame on the screen, and closes it again.
bool timeFirstFrame(benchmark::State& state, zorvane::ZorvaneClient& client, Clock::time_point start) {
  IGraphics* gui = openIn(client);
  if (!waitForFirstFrame()) {
    state.SkipWithError("no first frame on the screen");
    return false;
  }
  state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  gui->closeUI();
  return true;
}

void openEditor(benchmark::State& state) {
  for (auto _ : state) {
    HeapPtr<zorvane::ZorvaneClient> client(createClient<zorvane::ZorvaneClient>());
    if (!timeFirstFrame(state, *client, Clock::now()))
      return;
  }
}
BENCHMARK(openEditor)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

void reopenEditor(benchmark::State& state) {
  HeapPtr<zorvane::ZorvaneClient> client(createClient<zorvane::ZorvaneClient>());
  openIn(*client);
  waitForFirstFrame();
  client->graphics()->closeUI();
  for (auto _ : state)
    if (!timeFirstFrame(state, *client, Clock::now()))
      return;
}
BENCHMARK(reopenEditor)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

// CPU time of this process's threads in clock ticks, leaving out some.
double threadTicks(const std::vector<long>& leaveOut) {
  double ticks = 0;
  DIR* d = opendir("/proc/self/task");
  if (!d)
    return 0;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.')
      continue;
    const long tid = std::atol(e->d_name);
    bool skip = false;
    for (long t : leaveOut)
      skip |= t == tid;
    if (skip)
      continue;
    const std::string path = std::string("/proc/self/task/") + e->d_name + "/stat";
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f)
      continue;
    char line[1024] = {};
    const size_t n = std::fread(line, 1, sizeof line - 1, f);
    std::fclose(f);
    line[n] = 0;
    // Fields after the command name in parentheses: utime is the 14th and
    // stime the 15th field of the line.
    const char* p = std::strrchr(line, ')');
    unsigned long utime = 0, stime = 0;
    if (p && std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) == 2)
      ticks += double(utime + stime);
  }
  closedir(d);
  return ticks;
}

// The engine in real time on a thread of its own, as a host's audio thread.
class Audio {
public:
  Audio(zorvane::ZorvaneClient& client, bool tone) : client_(client), tone_(tone) {
    client_.resetFromHost(48000, 256, 2, 2);
    thread_ = std::thread([this] { run(); });
    while (tid_ == 0)
      std::this_thread::yield();
  }
  ~Audio() {
    stop_ = true;
    thread_.join();
  }
  long tid() const { return tid_; }

private:
  void run() {
    tid_ = long(syscall(SYS_gettid));
    std::vector<float> inL(256), inR(256), outL(256), outR(256);
    double phase = 0;
    auto next = Clock::now();
    TimeInfo time{};
    while (!stop_) {
      for (int i = 0; i < 256; ++i) {
        inL[size_t(i)] = tone_ ? float(0.25 * std::sin(phase)) : 0.0f;
        inR[size_t(i)] = inL[size_t(i)];
        phase = std::fmod(phase + 2 * M_PI * 1000 / 48000, 2 * M_PI);
      }
      float* ins[2] = {inL.data(), inR.data()};
      float* outs[2] = {outL.data(), outR.data()};
      client_.processAudioFromHost(ins, outs, 256, time);
      time.timeInSamples += 256;
      next += std::chrono::microseconds(5333);
      std::this_thread::sleep_until(next);
    }
  }
  zorvane::ZorvaneClient& client_;
  bool tone_;
  std::atomic<bool> stop_{false};
  std::atomic<long> tid_{0};
  std::thread thread_;
};

void editorCPU(benchmark::State& state) {
  const float scale = float(state.range(0)) / 100.0f;
  const bool tone = state.range(1) != 0;
  HeapPtr<zorvane::ZorvaneClient> client(createClient<zorvane::ZorvaneClient>());
  IGraphics* gui = openIn(*client);
  waitForFirstFrame();
  const int w = int(std::lround(576 * scale)), h = int(std::lround(414 * scale));
  gui->nativeWindowResize(w, h);
  Audio audio(*client, tone);
  std::this_thread::sleep_for(std::chrono::seconds(2)); // past the first frames at this size
  const std::vector<long> leaveOut{long(syscall(SYS_gettid)), audio.tid()};
  const double ticksPerSecond = double(sysconf(_SC_CLK_TCK));
  double percent = 0;
  for (auto _ : state) {
    const double before = threadTicks(leaveOut);
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(10));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    percent = 100.0 * (threadTicks(leaveOut) - before) / ticksPerSecond / seconds;
    state.SetIterationTime(seconds);
  }
  state.counters["core_percent"] = percent;
  state.counters["width"] = w;
  state.counters["height"] = h;
  gui->closeUI();
}
BENCHMARK(editorCPU)
    ->ArgNames({"size_percent", "tone"})
    ->Args({100, 0})
    ->Args({100, 1})
    ->Args({200, 0})
    ->Args({200, 1})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Xvfb server;
  if (!server.running()) {
    std::fprintf(stderr, "Xvfb did not start\n");
    return 1;
  }
  zorvane::test::HostParent host(1300, 950);
  if (!host.display) {
    std::fprintf(stderr, "no connection to the X server\n");
    return 1;
  }
  gServer = &server;
  gHost = &host;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
