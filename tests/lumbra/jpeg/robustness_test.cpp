// Bad input never crashes: the seed corpus of the fuzz target replayed with
// every truncation and with seeded byte flips, in the normal and the
// sanitizer builds.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "fuzz_one.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Reads each .jpg file in the corpus folder under the source root named by ZORVANE_SOURCE_DIR and
// pairs it with its file name. With the variable unset the list is empty, and the size check in
// the test then fails.
std::vector<std::pair<std::string, Bytes>> corpus() {
  const char* root = std::getenv("ZORVANE_SOURCE_DIR");
  std::vector<std::pair<std::string, Bytes>> files;
  if (root == nullptr)
    return files;
  for (const auto& entry :
       std::filesystem::directory_iterator(std::string(root) + "/tests/lumbra/jpeg/corpus")) {
    if (entry.path().extension() != ".jpg")
      continue;
    std::ifstream in(entry.path(), std::ios::binary);
    files.emplace_back(entry.path().filename().string(),
                       Bytes(std::istreambuf_iterator<char>(in), {}));
  }
  return files;
}

} // namespace

TEST(JpegRobustness, CorpusTruncationsAndByteFlips) {
  const auto files = corpus();
  ASSERT_GE(files.size(), 10u);
  // A fixed seed makes every run mutate the same positions with the same values, so a crash can be
  // reproduced.
  std::mt19937 rng(2024);
  for (const auto& [name, file] : files) {
    SCOPED_TRACE(name);
    // Untouched corpus files must decode. Those whose names mention arithmetic must instead fail
    // without crashing.
    EXPECT_EQ(jpegfuzz::decodeOne(file.data(), file.size()),
              name.find("arithmetic") == std::string::npos);
    // Every prefix is tried, from the empty one up to one byte short of the whole file.
    for (size_t n = 0; n < file.size(); ++n) {
      const Bytes cut(file.begin(), file.begin() + static_cast<long>(n));
      jpegfuzz::decodeOne(cut.data(), cut.size());
    }
    std::uniform_int_distribution<size_t> position(0, file.size() - 1);
    std::uniform_int_distribution<int> value(0, 255), count(1, 4);
    for (int trial = 0; trial < 3000; ++trial) {
      Bytes mutated = file;
      for (int i = count(rng); i > 0; --i) {
        const size_t at = position(rng);
        // Trials rotate through three mutations: a random byte, one flipped bit, or a byte set to
        // 0xFF or 0x00.
        switch (trial % 3) {
        case 0:
          mutated[at] = static_cast<uint8_t>(value(rng));
          break;
        case 1:
          mutated[at] ^= static_cast<uint8_t>(1 << (value(rng) & 7));
          break;
        default:
          mutated[at] = (value(rng) & 1) ? 0xFF : 0x00;
          break;
        }
      }
      // The result is ignored; the only requirement is that decoding returns.
      jpegfuzz::decodeOne(mutated.data(), mutated.size());
    }
  }
}
