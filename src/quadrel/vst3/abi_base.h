#pragma once
// Our own description of the VST3 binary interface as a Linux x86-64 host
// sees it: integer types, result codes, interface identifiers, the root
// interface FUnknown and the UTF-16 string helpers.
//
// Every interface is a C++ class with pure virtual methods only and no
// virtual destructor, so that g++ lays out its table exactly as the host
// expects: the object starts with one pointer to a table of function
// pointers, in declaration order, inherited methods first. Records use the
// compiler's natural alignment, as the published headers do on Linux. The
// layout test in tests/quadrel/vst3 checks all of it against those headers.
//
// Nothing here allocates, locks or keeps state; every function is [any].
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace quadrel::vst3 {

using int8 = int8_t;
using uint8 = uint8_t;
using int16 = int16_t;
using uint16 = uint16_t;
using int32 = int32_t;
using uint32 = uint32_t;
using int64 = int64_t;
using uint64 = uint64_t;
using TBool = uint8_t;
using char8 = char;
using char16 = char16_t;
using TChar = char16_t;
using String128 = TChar[128];
using FIDString = const char8*;
using tresult = int32_t;

// Result codes as the published interfaces define them on Linux.
enum : tresult {
  kNoInterface = -1,
  kResultOk = 0,
  kResultTrue = 0,
  kResultFalse = 1,
  kInvalidArgument = 2,
  kNotImplemented = 3,
  kInternalError = 4,
  kNotInitialized = 5,
  kOutOfMemory = 6,
};

// A 16-byte class or interface identifier. On Linux the four 32-bit words of
// an identifier are stored most significant byte first, word after word.
struct Uid {
  char bytes[16];

  static constexpr Uid fromWords(uint32 w0, uint32 w1, uint32 w2, uint32 w3) {
    Uid u{};
    const uint32 words[4] = {w0, w1, w2, w3};
    for (int i = 0; i < 4; ++i)
      for (int b = 0; b < 4; ++b)
        u.bytes[i * 4 + b] = static_cast<char>((words[i] >> (24 - 8 * b)) & 0xFF);
    return u;
  }

  // Compares with the 16 bytes a host passes (never null-terminated).
  bool matches(const char* other) const noexcept {
    return other != nullptr && std::memcmp(bytes, other, 16) == 0;
  }
};

// The root of every interface: reference counting and interface queries.
// `iid` points to 16 bytes.
class FUnknown {
public:
  static constexpr Uid iid = Uid::fromWords(0x00000000, 0x00000000, 0xC0000000, 0x00000046);

  virtual tresult queryInterface(const char* iid, void** obj) = 0;
  virtual uint32 addRef() = 0;
  virtual uint32 release() = 0;

protected:
  ~FUnknown() = default;
};

// Copies ASCII-range bytes into a 16-bit string of `capacity` units, one byte
// to one unit (zero-extended, no decoding). Copying stops at the first zero
// byte or after `length` bytes; the rest of the string is zero-filled. A text
// that fills the string leaves no terminator.
void widenInto(char16* dest, size_t capacity, const char* text, size_t length) noexcept;

// As above for a zero-terminated text.
void widenInto(char16* dest, size_t capacity, const char* text) noexcept;

// Copies the low byte of every unit of `text` into `dest` (capacity bytes,
// terminator included), stopping at the first zero unit or after `maxUnits`
// units. Always terminates when capacity > 0. Returns the length written.
size_t narrowInto(char* dest, size_t capacity, const char16* text, size_t maxUnits) noexcept;

// Copies bytes into a fixed 8-bit field of `capacity` bytes: up to the text's
// terminator or the field's size, the rest zero-filled. A text that fills the
// field leaves no terminator.
void copyIntoField(char* dest, size_t capacity, const char* text) noexcept;

// Length of a 16-bit string, at most maxUnits.
size_t length16(const char16* text, size_t maxUnits) noexcept;

} // namespace quadrel::vst3
