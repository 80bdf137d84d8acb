// Helpers for tests that exchange files with outside tools (ImageMagick,
// pngcheck, qoiconv). The tools are required: a missing one fails the test.
#pragma once

#include <gtest/gtest.h>

#include "zorvane_programs.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace lumbra_test {

// A fresh scratch directory for one test program under the build tree.
inline std::string scratchDir(const std::string& name) {
  const char* bin = std::getenv("ZORVANE_BINARY_DIR");
  const std::string dir = std::string(bin != nullptr ? bin : "/tmp") + "/test-scratch/" + name;
  const std::string cmd = "rm -rf '" + dir + "' && mkdir -p '" + dir + "'";
  if (std::system(cmd.c_str()) != 0)
    ADD_FAILURE() << "cannot create " << dir;
  return dir;
}

// Runs a shell command; a non-zero exit fails the calling test.
inline bool run(const std::string& cmd) {
  const int rc = std::system((cmd + " 2>&1").c_str());
  EXPECT_EQ(rc, 0) << cmd;
  return rc == 0;
}

inline std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  EXPECT_TRUE(f.good()) << path;
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  EXPECT_TRUE(f.good()) << path;
}

// ImageMagick's view of a file as 16-bit RGBA samples, machine order.
inline std::vector<uint16_t> magickRgba16(const std::string& path) {
  const std::string raw = path + ".rgba16";
  run(ZORVANE_PROGRAM_CONVERT " '" + path + "' -depth 16 -endian LSB rgba:'" + raw + "'");
  const std::vector<uint8_t> bytes = readFile(raw);
  std::vector<uint16_t> v(bytes.size() / 2);
  for (size_t i = 0; i < v.size(); ++i)
    v[i] = static_cast<uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  return v;
}

} // namespace lumbra_test
