/*
 * Tests a set of core helpers one by one: phase wrapping, capped one-line logging to stdout, the
 * check macros that print to stderr and return a fallback, the report-once check that must not
 * touch the heap or take a lock, and `readFile`. `ReadFileTest` makes a fresh temporary directory
 * in `SetUp` for each test and deletes it in `TearDown`. Its `write` helper fills named files in
 * that directory before `readFile` reads them back.
 */
#include "quadrel/core/check.h"
#include "quadrel/core/helpers.h"

#include "support/heap_counter.h"

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace quadrel {
namespace {

TEST(NormalizePhase, WrapsIntoMinusPiToPi) {
  // Each pair is an input and its wrapped value. For example, 7 - 2π = 0.7168147 and 100 - 16·2π =
  // -0.5309649, both within the tolerance of 2e-5.
  const float cases[][2] = {{7.0f, 0.7168145f}, {3.5f, -2.7831855f}, {0.0f, 0.0f},
                            {-7.0f, -0.7168145f}, {100.0f, -0.5309677f}};
  for (const auto& c : cases)
    EXPECT_NEAR(normalizePhase(c[0]), c[1], 2e-5f) << c[0];
  // The sweep checks only the range. The bound 3.1415927 is π rounded to float, so a result of
  // exactly ±π passes.
  for (float p = -50.0f; p < 50.0f; p += 0.37f)
    ASSERT_LE(std::fabs(normalizePhase(p)), 3.1415927f) << p;
}

TEST(DebugLogf, WritesOneLineCutTo255Characters) {
  testing::internal::CaptureStdout();
  debugLogf("value %d", 42);
  // The 300-character argument must come out as its first 255 characters followed by the added
  // newline.
  debugLogf("%s", std::string(300, 'x').c_str());
  // A newline is appended even when the message already ends in one, so the expected text ends
  // with two newlines.
  debugLogf("ends in newline\n");
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "value 42\n" + std::string(255, 'x') + "\nends in newline\n\n");
}

int checkedIndex(int i) {
  QUADREL_CHECK_RETURN(i >= 0 && i < 4, -1);
  return i;
}
int onceCheckedIndex(int i) {
  QUADREL_CHECK_ONCE_RETURN(i < 4, -1);
  return i;
}
void voidCheck(bool ok, int* reached) {
  // The empty second argument is the fallback form for a function returning void: the macro
  // returns before the increment.
  QUADREL_CHECK_RETURN(ok, );
  *reached += 1;
}

TEST(CheckMacros, ReportFileAndLineAndReturnTheFallback) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(checkedIndex(2), 2);
  EXPECT_EQ(checkedIndex(7), -1);
  EXPECT_EQ(checkedIndex(-1), -1);
  int reached = 0;
  voidCheck(false, &reached);
  voidCheck(true, &reached);
  EXPECT_EQ(reached, 1);
  const std::string out = testing::internal::GetCapturedStderr();
  EXPECT_NE(out.find("i >= 0 && i < 4"), std::string::npos) << out;
  // `__LINE__ - 23` must land on the `QUADREL_CHECK_RETURN` line in `checkedIndex` (151 - 23 =
  // 128). Adding or removing lines between the two breaks this check.
  EXPECT_NE(out.find("helpers_test.cpp:" + std::to_string(__LINE__ - 23)), std::string::npos) << out;
  size_t lines = 0;
  for (char c : out)
    lines += c == '\n';
  // Three checks fail (index 7, index -1 and `voidCheck(false)`), and each failure writes exactly
  // one line. Passing checks write nothing.
  EXPECT_EQ(lines, 3u);
}

TEST(CheckMacros, ReportOnceVariantReportsOnceWithoutHeapOrLocks) {
  ZORVANE_REQUIRE_HEAP_COUNTER();
  testing::internal::CaptureStderr();
  int64_t heap = 0, locks = 0;
  {
    // Only the calls made while `counter` is alive are counted, so capturing stderr and reading
    // the result stay outside it.
    zorvane::test::HeapCallCounter counter;
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(onceCheckedIndex(9), -1);
    heap = counter.heapCalls();
    locks = counter.lockCalls();
  }
  const std::string out = testing::internal::GetCapturedStderr();
  EXPECT_EQ(heap, 0);
  EXPECT_EQ(locks, 0);
  // The first and last occurrences coincide only if the condition text was printed once across the
  // three failing calls.
  EXPECT_EQ(out.find("i < 4"), out.rfind("i < 4")) << out;
  EXPECT_NE(out.find("i < 4"), std::string::npos) << out;
}

class ReadFileTest : public testing::Test {
protected:
  void SetUp() override {
    // `mkdtemp` overwrites the X's in place, so `pattern` then holds the created directory's name.
    char pattern[] = "/tmp/quadrel_readfile_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  std::string path(const char* name) const { return dir_ + "/" + name; }
  void write(const char* name, const std::string& bytes) {
    FILE* f = std::fopen(path(name).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    std::fclose(f);
  }
  std::string dir_;
};

TEST_F(ReadFileTest, ReadsWholeFilesWithATerminatorAfterTheData) {
  std::string bytes;
  // `char(i * 31)` wraps modulo 256. Because 31 is odd, a zero byte appears at every multiple of
  // 256, such as i = 256.
  for (int i = 0; i < 5000; ++i)
    bytes.push_back(char(i * 31)); // includes zero bytes
  write("data.bin", bytes);
  Vec<uint8_t> got = readFile(path("data.bin").c_str());
  ASSERT_EQ(got.length(), bytes.size());
  EXPECT_EQ(std::memcmp(got.data(), bytes.data(), bytes.size()), 0);
  // Reading one past the length requires `readFile` to allocate length + 1 bytes and zero the last
  // one. Under ASan, an allocation of exactly the length would fault here.
  EXPECT_EQ(got.data()[bytes.size()], 0); // inside the storage (ASan checks)

  write("empty", "");
  Vec<uint8_t> empty = readFile(path("empty").c_str());
  EXPECT_EQ(empty.length(), 0u);
  // An empty file still yields non-null storage holding only the terminator. The failure cases
  // below return null data instead.
  ASSERT_NE(empty.data(), nullptr);
  EXPECT_EQ(empty.data()[0], 0);
}

TEST_F(ReadFileTest, FailsCleanlyOnMissingDirectoryOversizedAndPipe) {
  Vec<uint8_t> missing = readFile(path("missing").c_str());
  EXPECT_EQ(missing.length(), 0u);
  EXPECT_EQ(missing.data(), nullptr);

  Vec<uint8_t> directory = readFile(dir_.c_str());
  EXPECT_EQ(directory.data(), nullptr);

  // A sparse file one byte over the limit is refused before any allocation.
  const int fd = open(path("big").c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  // `ftruncate` sets the size without writing data, so the file reports `kReadFileMaxBytes + 1`
  // bytes without using that much disk.
  ASSERT_EQ(ftruncate(fd, kReadFileMaxBytes + 1), 0);
  close(fd);
  EXPECT_EQ(readFile(path("big").c_str()).data(), nullptr);

  // A pipe has no size: seeking fails and the read must not use it.
  std::signal(SIGPIPE, SIG_IGN); // the writer may outlive the reader's open
  const std::string fifo = path("pipe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Opening a FIFO blocks until both a reader and a writer have opened it. The writer therefore
  // runs on its own thread while `readFile` opens the read end.
  std::thread writer([&] {
    const int w = open(fifo.c_str(), O_WRONLY);
    if (w >= 0) {
      ssize_t ignored = ::write(w, "hello", 5);
      (void)ignored;
      close(w);
    }
  });
  // Even though the writer may deliver "hello", the result must be empty with null data.
  Vec<uint8_t> piped = readFile(fifo.c_str());
  writer.join();
  EXPECT_EQ(piped.length(), 0u);
  EXPECT_EQ(piped.data(), nullptr);
}

} // namespace
} // namespace quadrel
