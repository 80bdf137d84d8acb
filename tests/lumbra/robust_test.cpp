// Damaged input never crashes a reader: every seed file, truncated at every
// offset and with random bytes changed, decodes or fails cleanly.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "lumbra/image.h"
#include "test_files.h"

using namespace lumbra;

namespace {

// Lists the corpus under ZORVANE_SOURCE_DIR, or under the current directory if that is unset;
// sorting fixes the order, since directory iteration order is unspecified, so the seeded random
// test draws the same changes for the same files on every run.
std::vector<std::string> seedFiles() {
  const char* src = std::getenv("ZORVANE_SOURCE_DIR");
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(std::string(src != nullptr ? src : ".") +
                                                           "/tests/lumbra/fuzz/corpus"))
    files.push_back(e.path().string());
  std::sort(files.begin(), files.end());
  return files;
}

// Four flag words; the random-change test uses kFlags[round % 4], so each gets every fourth round.
constexpr int kFlags[] = {0, 0x1A0C00, loadGreyscale | loadNoAlpha | load16Bit,
                          loadFloat32 | layoutBorder1};

// Decodes with the given flag words and checks the outcome is consistent.
void decode(const std::vector<uint8_t>& bytes, size_t size, std::initializer_list<int> flagWords,
            const std::string& what) {
  for (int flags : flagWords) {
    Image img;
    // A successful load must leave a known type and no error; summing every byte of every row
    // touches the whole buffer the image claims to hold, and the sum is discarded.
    if (img.loadFromMemory(bytes.data(), size, flags)) {
      ASSERT_NE(img.type, PixelType::unknown) << what;
      ASSERT_EQ(img.error, nullptr) << what;
      unsigned sum = 0;
      for (int y = 0; y < img.height; ++y)
        for (int i = 0; i < img.width * pixelTypeSize(img.type); ++i)
          sum += img.scanptr(y)[i];
      (void)sum;
    } else {
      // A failed load must leave no partial image: unknown type, null data and an error set.
      ASSERT_EQ(img.type, PixelType::unknown) << what;
      ASSERT_EQ(img.data, nullptr) << what;
      ASSERT_NE(img.error, nullptr) << what;
    }
  }
}

} // namespace

TEST(DamagedInput, SeedsDecodeAndTruncationsFailCleanly) {
  const auto files = seedFiles();
  // Guards against a missing or misplaced corpus, which would let both tests pass without decoding
  // anything.
  ASSERT_GE(files.size(), 20u);
  for (const std::string& f : files) {
    const std::vector<uint8_t> bytes = lumbra_test::readFile(f);
    Image whole;
    EXPECT_TRUE(whole.loadFromMemory(bytes.data(), bytes.size(), 0)) << f << ": " << whole.error;
    // Cuts run from 0 to size - 1, so every prefix is strictly shorter than the file; each is
    // tried with all four flag words.
    for (size_t cut = 0; cut < bytes.size(); ++cut)
      decode(bytes, cut, {kFlags[0], kFlags[1], kFlags[2], kFlags[3]},
             f + " cut at " + std::to_string(cut));
  }
}

TEST(DamagedInput, RandomByteChangesNeverCrash) {
  // A fixed seed makes any failing round reproducible from the file name and round number in the
  // message.
  std::mt19937 rng(20240601);
  for (const std::string& f : seedFiles()) {
    const std::vector<uint8_t> original = lumbra_test::readFile(f);
    for (int round = 0; round < 300; ++round) {
      std::vector<uint8_t> bytes = original;
      // One to four changes per round.
      const int changes = 1 + static_cast<int>(rng() % 4);
      for (int i = 0; i < changes; ++i) {
        // Headers matter most: half of the changes land in the first 40 bytes.
        const size_t at =
            (rng() & 1) ? rng() % std::min<size_t>(40, bytes.size()) : rng() % bytes.size();
        // Half the changes flip a single bit; the rest overwrite the byte with a random value.
        if (rng() & 1)
          bytes[at] ^= static_cast<uint8_t>(1u << (rng() % 8));
        else
          bytes[at] = static_cast<uint8_t>(rng());
      }
      decode(bytes, bytes.size(), {kFlags[round % 4]}, f + " round " + std::to_string(round));
    }
  }
}
