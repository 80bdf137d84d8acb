#pragma once
// String: growable 8-bit text on the C heap, grown like Vec. The text is not
// zero-terminated by itself; cStr() writes a terminator after the last
// character without counting it.
//
// Not synchronised; moved, never copied.
#include "quadrel/core/vec.h"

#include <cstdarg>
#include <cstddef>
#include <string_view>

namespace quadrel {

class String {
public:
  String() noexcept = default;
  explicit String(std::string_view text) { append(text); }

  size_t length() const noexcept { return chars_.length(); }
  bool empty() const noexcept { return chars_.empty(); }
  char* data() noexcept { return chars_.data(); }
  const char* data() const noexcept { return chars_.data(); }
  char operator[](size_t i) const noexcept { return chars_[i]; }
  std::string_view view() const noexcept { return {chars_.data(), chars_.length()}; }

  void append(char c) { chars_.append(c); }
  void append(std::string_view text) { chars_.appendN(text.data(), text.size()); }
  // printf-style; formats straight into the storage.
  void appendf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void vappendf(const char* format, va_list args);

  void clear() noexcept { chars_.clear(); }

  // The text followed by a zero byte (which the length does not count).
  const char* cStr();

  bool operator==(std::string_view other) const noexcept { return view() == other; }

private:
  Vec<char> chars_;
};

} // namespace quadrel
