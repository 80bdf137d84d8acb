#include "quadrel/core/string.h"

#include <cstdio>

namespace quadrel {

void String::appendf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vappendf(format, args);
  va_end(args);
}

void String::vappendf(const char* format, va_list args) {
  va_list measure;
  va_copy(measure, args);
  const int needed = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (needed <= 0)
    return;
  const size_t start = chars_.length();
  // One more for the terminator vsnprintf writes; it is not kept in the length.
  chars_.resize(start + size_t(needed) + 1);
  std::vsnprintf(chars_.data() + start, size_t(needed) + 1, format, args);
  chars_.resize(start + size_t(needed));
}

const char* String::cStr() {
  chars_.append('\0');
  chars_.popBack();
  return chars_.data();
}

} // namespace quadrel
