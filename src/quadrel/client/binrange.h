#pragma once
// Byte readers for the persistent formats the framework parses (the factory
// preset bank, the host's state chunk), and the error they raise.
//
// A ByteReader consumes a byte range from the front. Every read that would run
// past the end throws FrameworkError with the message
// "Expected a byte, but found end of input"; format checks made by the callers
// throw FrameworkError with their own message. Whoever calls a parser catches
// FrameworkError and turns it into a refusal.
//
// Thread safety: readers are plain values used by one thread. Parsing runs on
// the host's main or UI thread, never on the audio thread, because it throws.
#include "quadrel/core/vec.h"

#include <cstddef>
#include <cstdint>
#include <exception>

namespace quadrel {

// The framework's error: a message with static storage duration. Thrown by
// value and caught by reference; copying it allocates nothing.
class FrameworkError : public std::exception {
public:
  explicit FrameworkError(const char* message) noexcept : message_(message) {}
  const char* message() const noexcept { return message_; }
  const char* what() const noexcept override { return message_; }

private:
  const char* message_;
};

// Message of a read past the end of a byte range.
inline constexpr char kEndOfInputMessage[] = "Expected a byte, but found end of input";

// Builds a 32-bit tag from four characters, the first in the top byte (the
// value a big-endian read of those four bytes yields). [any]
constexpr uint32_t fourCC(char a, char b, char c, char d) noexcept {
  return uint32_t(uint8_t(a)) << 24 | uint32_t(uint8_t(b)) << 16 | uint32_t(uint8_t(c)) << 8 |
         uint32_t(uint8_t(d));
}

class ByteReader {
public:
  ByteReader(const uint8_t* data, size_t size) noexcept : cursor_(data), remaining_(size) {}

  size_t remaining() const noexcept { return remaining_; }

  // Each of these consumes its bytes or throws FrameworkError (end of input)
  // without consuming anything.
  uint8_t readByte();
  uint32_t readUint32BE();
  uint32_t readUint32LE();
  int32_t readInt32BE() { return int32_t(readUint32BE()); }
  int32_t readInt32LE() { return int32_t(readUint32LE()); }
  float readFloatBE(); // an IEEE bit pattern stored big-endian
  float readFloatLE();
  void skip(size_t count);
  // The next `count` bytes, which stay owned by the range.
  const uint8_t* take(size_t count);

private:
  const uint8_t* cursor_;
  size_t remaining_;
};

// Appends the 4 bytes of `value`, most significant first. [any]
void writeUint32BE(Vec<uint8_t>& out, uint32_t value);
// Appends the 4 bytes of `value`, least significant first. [any]
void writeUint32LE(Vec<uint8_t>& out, uint32_t value);

} // namespace quadrel
