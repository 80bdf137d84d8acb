#include "quadrel/core/check.h"

#include <cstdlib>
#include <unistd.h>

namespace quadrel {

namespace {

// Appends at most what fits, always leaving room for the final newline.
struct LineBuffer {
  char text[512];
  size_t used = 0;

  void add(const char* s) {
    while (*s && used < sizeof(text) - 1)
      text[used++] = *s++;
  }
  void addInt(int value) {
    char digits[12];
    int n = 0;
    unsigned v = value < 0 ? 0u - unsigned(value) : unsigned(value);
    do {
      digits[n++] = char('0' + v % 10);
      v /= 10;
    } while (v);
    if (value < 0)
      digits[n++] = '-';
    while (n > 0 && used < sizeof(text) - 1)
      text[used++] = digits[--n];
  }
  void emit() {
    text[used++] = '\n';
    // A report that cannot be written is lost; there is nowhere else to tell.
    ssize_t ignored = ::write(STDERR_FILENO, text, used);
    (void)ignored;
  }
};

} // namespace

void reportCheckFailure(const char* condition, const char* file, int line) noexcept {
  LineBuffer b;
  b.add("quadrel: check failed: ");
  b.add(condition);
  b.add(" (");
  b.add(file);
  b.add(":");
  b.addInt(line);
  b.add(")");
  b.emit();
}

void fatalError(const char* message) noexcept {
  LineBuffer b;
  b.add("quadrel: fatal: ");
  b.add(message);
  b.emit();
  std::abort();
}

} // namespace quadrel
