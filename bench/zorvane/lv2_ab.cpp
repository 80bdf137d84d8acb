// Two builds of the LV2 plug-in in one process, on the same input, block by
// block in turns: each library is loaded from its own bundle, one instance
// each, at Pitch +7 and blocks of 128 frames, and the thread's CPU time is
// taken around every stretch of blocks that one of them runs. The stretches
// alternate every `--stretch` seconds of audio, so whatever else the machine
// does falls on both alike, and the ratio of the two totals says what a
// change did to the engine's cost without lv2file's own work or the files.
//
//   zorvane_lv2_ab A/libzorvane.so B/libzorvane.so INPUT.raw [--rate HZ] [--stretch S] [--rounds N]
//
// INPUT is stereo float32, interleaved; it is played `rounds` times (default
// 3). Prints the CPU seconds of each and B / A, per round and in total.
#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "lv2_host.h"

namespace {

constexpr int kParams = 25;
constexpr int kBlock = 128;

double threadSeconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + 1e-9 * double(ts.tv_nsec);
}

const LV2_Descriptor* stereoDescriptor(const char* library) {
  void* handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    std::fprintf(stderr, "cannot load %s: %s\n", library, dlerror());
    std::exit(1);
  }
  auto entry = reinterpret_cast<LV2_Descriptor_Function>(dlsym(handle, "lv2_descriptor"));
  for (uint32_t i = 0; entry; ++i) {
    const LV2_Descriptor* d = entry(i);
    if (!d)
      break;
    if (std::string(d->URI).ends_with("#stereo"))
      return d;
  }
  std::fprintf(stderr, "%s has no stereo plug-in\n", library);
  std::exit(1);
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s A.so B.so INPUT.raw [--rate HZ] [--stretch S] [--rounds N]\n", argv[0]);
    return 2;
  }
  double rate = 48000.0, stretchSeconds = 1.0;
  int rounds = 3;
  for (int i = 4; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--rate"))
      rate = std::atof(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--stretch"))
      stretchSeconds = std::atof(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--rounds"))
      rounds = std::atoi(argv[i + 1]);
  }
  std::vector<float> input;
  if (FILE* f = std::fopen(argv[3], "rb")) {
    float buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, sizeof(float), 4096, f)) > 0)
      input.insert(input.end(), buffer, buffer + n);
    std::fclose(f);
  }
  const size_t frames = input.size() / 2;
  if (frames < size_t(kBlock)) {
    std::fprintf(stderr, "%s: too short or unreadable\n", argv[3]);
    return 1;
  }

  quadrel::test::HostFeatures features(kBlock);
  std::vector<std::unique_ptr<quadrel::test::Instance>> instances;
  std::vector<std::unique_ptr<quadrel::test::SequenceBuilder>> events;
  for (int which = 0; which < 2; ++which) {
    const LV2_Descriptor* d = stereoDescriptor(argv[1 + which]);
    auto instance = std::make_unique<quadrel::test::Instance>(d, rate, features.get(), kParams, 2, 2, kBlock);
    if (!instance->handle) {
      std::fprintf(stderr, "%s made no instance at %g Hz\n", argv[1 + which], rate);
      return 1;
    }
    // The defaults of the manifest (the factory preset "Default") but Pitch +7.
    static constexpr float kDefaults[kParams] = {1.0f, 0.5f, 0.5f, 0.5f, 0.5f, 0.25f, 1.0f, 0.5f, 0.5f,
                                                 1.0f, 0.0f, 0.0f, 0.0f, 0.666667f, 0.666667f, 0.666667f,
                                                 0.333333f, 0.666667f, 0.0f, 0.5f, 0.505049f, 0.0f, 0.5f,
                                                 0.0f, 1.0f};
    std::copy(std::begin(kDefaults), std::end(kDefaults), instance->params.begin());
    instance->params[1] = float((7.0 + 24.0) / 48.0);
    events.push_back(std::make_unique<quadrel::test::SequenceBuilder>(features.urids));
    instance->connectEvents(events.back()->get());
    d->activate(instance->handle);
    instances.push_back(std::move(instance));
  }

  const size_t stretch = std::max<size_t>(kBlock, size_t(stretchSeconds * rate) / kBlock * kBlock);
  double total[2] = {0.0, 0.0};
  for (int round = 0; round < rounds; ++round) {
    double spent[2] = {0.0, 0.0};
    for (size_t start = 0; start + kBlock <= frames; start += stretch) {
      const size_t end = std::min(frames / kBlock * kBlock, start + stretch);
      // Each takes the stretch in turn, first as often as second.
      for (int turn = 0; turn < 2; ++turn) {
        const int which = (turn + int(start / stretch) + round) % 2;
        quadrel::test::Instance& in = *instances[size_t(which)];
        const double before = threadSeconds();
        for (size_t at = start; at < end; at += kBlock) {
          for (int i = 0; i < kBlock; ++i) {
            in.inputs[0][size_t(i)] = input[2 * (at + size_t(i))];
            in.inputs[1][size_t(i)] = input[2 * (at + size_t(i)) + 1];
          }
          in.run(kBlock);
        }
        spent[which] += threadSeconds() - before;
      }
    }
    std::printf("round %d: A %.3f s, B %.3f s, B / A %.4f\n", round, spent[0], spent[1], spent[1] / spent[0]);
    total[0] += spent[0];
    total[1] += spent[1];
  }
  std::printf("total: A %.3f s, B %.3f s, B / A %.4f\n", total[0], total[1], total[1] / total[0]);
  for (auto& instance : instances)
    instance->descriptor->deactivate(instance->handle);
  return 0;
}
