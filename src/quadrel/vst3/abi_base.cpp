/*
 * Converts between 8-bit text and the interface's 16-bit strings and fixed fields, one byte per
 * unit, with no character decoding.
 */
#include "quadrel/vst3/abi_base.h"

namespace quadrel::vst3 {

void widenInto(char16* dest, size_t capacity, const char* text, size_t length) noexcept {
  size_t i = 0;
  if (text)
    for (; i < capacity && i < length && text[i] != 0; ++i)
      dest[i] = static_cast<char16>(static_cast<unsigned char>(text[i]));
  // Zero-fills the tail of the string, so a null text leaves the whole string zero.
  for (; i < capacity; ++i)
    dest[i] = 0;
}

void widenInto(char16* dest, size_t capacity, const char* text) noexcept {
  widenInto(dest, capacity, text, text ? std::strlen(text) : 0);
}

size_t narrowInto(char* dest, size_t capacity, const char16* text, size_t maxUnits) noexcept {
  if (capacity == 0)
    return 0;
  size_t n = 0;
  if (text)
    for (; n + 1 < capacity && n < maxUnits && text[n] != 0; ++n)
      dest[n] = static_cast<char>(text[n] & 0xFF);
  dest[n] = 0;
  return n;
}

void copyIntoField(char* dest, size_t capacity, const char* text) noexcept {
  size_t i = 0;
  if (text)
    for (; i < capacity && text[i] != 0; ++i)
      dest[i] = text[i];
  for (; i < capacity; ++i)
    dest[i] = 0;
}

size_t length16(const char16* text, size_t maxUnits) noexcept {
  size_t n = 0;
  while (text && n < maxUnits && text[n] != 0)
    ++n;
  return n;
}

} // namespace quadrel::vst3
