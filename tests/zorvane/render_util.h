#pragma once
// Small in-process host for the engine tests: creates clients, sets
// parameters by plain value and renders stereo buffers in host blocks.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quadrel/core/alloc.h"
#include "zorvane/main.h"

namespace zorvane::test {

struct Stereo {
  std::vector<float> left, right;
  size_t size() const { return left.size(); }
  std::vector<float>& channel(int c) { return c == 0 ? left : right; }
  const std::vector<float>& channel(int c) const { return c == 0 ? left : right; }
};

using ClientPtr = quadrel::HeapPtr<ZorvaneClient>;

inline ClientPtr makeClient() { return ClientPtr(quadrel::createClient<ZorvaneClient>()); }

// Sets a float or integer parameter to a plain value, a switch to on/off.
inline void setPlain(ZorvaneClient& client, int index, double plain) {
  quadrel::Parameter* p = client.param(index);
  if (auto* f = dynamic_cast<quadrel::FloatParameter*>(p))
    p->setFromHost(f->toNormalized(plain));
  else if (auto* i = dynamic_cast<quadrel::IntegerParameter*>(p))
    p->setFromHost((plain - i->minValue()) / double(i->maxValue() - i->minValue()));
  else
    p->setFromHost(plain != 0.0 ? 1.0 : 0.0);
}

// When ZORVANE_RENDER_DIGESTS names a file, appends "Suite.Test#k digest"
// for the k-th render of the running test: renders_identical.py compares
// these lines before and after a change that must not move a sample.
inline void recordDigest(const Stereo& out) {
  static const char* path = std::getenv("ZORVANE_RENDER_DIGESTS");
  if (!path || !*path)
    return;
  static std::string lastTest;
  static int k = 0;
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string test = info ? std::string(info->test_suite_name()) + "." + info->name() : "outside";
  k = test == lastTest ? k + 1 : 0;
  lastTest = test;
  uint64_t h = 14695981039346656037ull; // 64-bit FNV-1a over both channels' bytes
  for (const std::vector<float>* channel : {&out.left, &out.right}) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(channel->data());
    for (size_t i = 0; i < channel->size() * sizeof(float); ++i)
      h = (h ^ bytes[i]) * 1099511628211ull;
  }
  if (FILE* f = std::fopen(path, "a")) {
    std::fprintf(f, "%s#%d %016llx\n", test.c_str(), k, static_cast<unsigned long long>(h));
    std::fclose(f);
  }
}

// Renders `input` in host blocks of `block` frames (cut into chunks by the
// client). The client must have been reset.
inline Stereo render(ZorvaneClient& client, const Stereo& input, int block = 512) {
  Stereo out;
  out.left.assign(input.size(), 0.0f);
  out.right.assign(input.size(), 0.0f);
  Stereo in = input;
  quadrel::TimeInfo time;
  for (size_t done = 0; done < in.size(); done += size_t(block)) {
    const int n = int(std::min(in.size() - done, size_t(block)));
    float* ins[2] = {in.left.data() + done, in.right.data() + done};
    float* outs[2] = {out.left.data() + done, out.right.data() + done};
    client.processAudioFromHost(ins, outs, n, time);
    time.timeInSamples += n;
  }
  recordDigest(out);
  return out;
}

inline Stereo noise(size_t frames, uint32_t seed, float amplitude = 0.5f) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-amplitude, amplitude);
  Stereo s;
  for (size_t i = 0; i < frames; ++i) {
    s.left.push_back(u(rng));
    s.right.push_back(u(rng));
  }
  return s;
}

inline Stereo sine(size_t frames, double rate, double hz, float amplitude = 0.5f) {
  Stereo s;
  for (size_t i = 0; i < frames; ++i) {
    const float v = amplitude * float(std::sin(2.0 * M_PI * hz * double(i) / rate));
    s.left.push_back(v);
    s.right.push_back(v);
  }
  return s;
}

inline bool bitEqual(const Stereo& a, const Stereo& b) {
  return a.left.size() == b.left.size() &&
         std::memcmp(a.left.data(), b.left.data(), a.left.size() * sizeof(float)) == 0 &&
         std::memcmp(a.right.data(), b.right.data(), a.right.size() * sizeof(float)) == 0;
}

} // namespace zorvane::test
