/*
 * Implements the byte reader's bounds-checked reads and the 32-bit writers. Every read goes
 * through take, which checks the count against what remains before it moves the cursor. A short
 * range therefore throws FrameworkError and leaves the reader where it was.
 */
#include "quadrel/client/binrange.h"

#include <cstring>

namespace quadrel {

const uint8_t* ByteReader::take(size_t count) {
  // A count equal to remaining_ is allowed and empties the range; one byte more throws.
  if (count > remaining_)
    throw FrameworkError(kEndOfInputMessage);
  const uint8_t* start = cursor_;
  cursor_ += count;
  remaining_ -= count;
  return start;
}

void ByteReader::skip(size_t count) { take(count); }

uint8_t ByteReader::readByte() { return *take(1); }

uint32_t ByteReader::readUint32BE() {
  const uint8_t* b = take(4);
  return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | uint32_t(b[3]);
}

uint32_t ByteReader::readUint32LE() {
  const uint8_t* b = take(4);
  return uint32_t(b[3]) << 24 | uint32_t(b[2]) << 16 | uint32_t(b[1]) << 8 | uint32_t(b[0]);
}

float ByteReader::readFloatBE() {
  const uint32_t bits = readUint32BE();
  float f;
  // memcpy reinterprets the assembled bit pattern as a float, so 0x3F800000 yields 1.0f.
  std::memcpy(&f, &bits, 4);
  return f;
}

float ByteReader::readFloatLE() {
  const uint32_t bits = readUint32LE();
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

void writeUint32BE(Vec<uint8_t>& out, uint32_t value) {
  const uint8_t b[4] = {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8),
                        uint8_t(value)};
  out.appendN(b, 4);
}

void writeUint32LE(Vec<uint8_t>& out, uint32_t value) {
  const uint8_t b[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16),
                        uint8_t(value >> 24)};
  out.appendN(b, 4);
}

} // namespace quadrel
