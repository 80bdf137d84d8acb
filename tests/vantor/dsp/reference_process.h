#pragma once
// Runs a reference program (scipy, node) shipped beside the tests and
// returns what it printed; the tests compare against programs nobody here
// wrote.
#include "zorvane_programs.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace vantor::test {

inline std::string sourceDir() {
  const char* dir = std::getenv("ZORVANE_SOURCE_DIR");
  return dir ? dir : ".";
}

inline std::string testDataDir() { return sourceDir() + "/tests/vantor/dsp"; }

// Runs `command` through the shell; throws when it fails.
inline std::string runCommand(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe)
    throw std::runtime_error("cannot start: " + command);
  std::string out;
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
    out.append(buffer, n);
  const int status = pclose(pipe);
  if (status != 0)
    throw std::runtime_error("failed (" + std::to_string(status) + "): " + command);
  return out;
}

// Splits text into lines of whitespace-separated tokens.
inline std::vector<std::vector<std::string>> tokenLines(const std::string& text) {
  std::vector<std::vector<std::string>> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::vector<std::string> tokens;
    std::string w;
    while (words >> w)
      tokens.push_back(w);
    if (!tokens.empty())
      lines.push_back(std::move(tokens));
  }
  return lines;
}

} // namespace vantor::test
