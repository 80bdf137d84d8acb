#pragma once
// A blitter for tests: keeps every pixel's signed area (0x8000 per pixel)
// and checks the rasterizer's side of the blitter contract on each row.
#include "quadrel/canvas/rasterizer.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace canvas_test {

struct CoverageRecorder {
  int width, height;
  std::vector<int32_t> area; // running sums, row by row
  int calls = 0;
  int contractBreaks = 0; // non-zero deltas in a cell neither marked nor after a marked one
  int outsideRows = 0;

  CoverageRecorder(int w, int h) : width(w), height(h), area(size_t(w) * size_t(h), 0) {}

  quadrel::Blitter blitter() { return quadrel::Blitter{this, &CoverageRecorder::blit}; }

  static void blit(void* self, int32_t* acc, uint64_t* mask, int x0, int x1, int y) {
    auto& r = *static_cast<CoverageRecorder*>(self);
    ++r.calls;
    if (y < 0 || y >= r.height) {
      ++r.outsideRows;
      return;
    }
    auto marked = [&](int cell) { return cell >= 0 && ((mask[cell >> 6] >> (cell & 63)) & 1) != 0; };
    int32_t sum = 0;
    for (int x = x0; x < x1; ++x) {
      if (acc[x] != 0 && !marked(x >> 2) && !marked((x >> 2) - 1))
        ++r.contractBreaks;
      sum += acc[x];
      acc[x] = 0;
      if (x < r.width)
        r.area[size_t(y) * size_t(r.width) + size_t(x)] = sum;
    }
  }

  // Coverage under the non-zero rule, 0 to 1.
  double coverage(int x, int y) const {
    const int32_t v = area[size_t(y) * size_t(width) + size_t(x)];
    const double c = std::abs(double(v)) / 0x8000;
    return c < 1 ? c : 1;
  }
};

// Runs a reference script beside the tests with one argument and returns
// its output; an empty string when it could not run.
inline std::string runReference(const std::string& script, const std::string& argument) {
  const char* source = std::getenv("ZORVANE_SOURCE_DIR");
  const std::string command =
      "/usr/bin/python3 '" + std::string(source ? source : ".") + "/tests/quadrel/canvas/" + script + "' '" + argument + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe)
    return {};
  std::string out;
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
    out.append(buffer, n);
  return pclose(pipe) == 0 ? out : std::string();
}

inline std::string scratchFile(const std::string& name) {
  const char* bin = std::getenv("ZORVANE_BINARY_DIR");
  const std::string dir = std::string(bin ? bin : "/tmp") + "/test-scratch/canvas";
  if (std::system(("mkdir -p '" + dir + "'").c_str()) != 0)
    return "/tmp/" + name;
  return dir + "/" + name;
}

// Lines of numbers.
inline std::vector<std::vector<double>> numberLines(const std::string& text) {
  std::vector<std::vector<double>> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::vector<double> v;
    double d;
    while (words >> d)
      v.push_back(d);
    lines.push_back(std::move(v));
  }
  return lines;
}

} // namespace canvas_test
