#pragma once
// Small runtime helpers: the debug log, phase wrapping, whole-file reads and
// the processor's vector width.
#include "quadrel/core/vec.h"

#include <cstdint>

namespace quadrel {

// Formats into a 256-byte stack buffer (longer output is cut to 255
// characters) and writes it with a line feed to standard output. Allocates
// nothing, but writes to a stream: not for the audio thread. [ui] [event] [timer]
void debugLogf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The IEEE remainder of phase by 2 pi (as the float 6.2831855): a value in
// [-pi, pi]. [any]
float normalizePhase(float phase) noexcept;

// Whether the processor runs AVX2: the code paths that use it are chosen at
// run time, so one build runs on any x86-64. Asked once. [any]
bool processorHasAvx2() noexcept;

// Files above this size are refused by readFile.
constexpr int64_t kReadFileMaxBytes = int64_t(1) << 30;

// Reads a whole file. On success the result holds the file's bytes, its
// length is the file size, and a zero byte follows the data inside the
// storage (an empty file gives non-null storage holding only that zero). On
// any failure (unopenable, not seekable such as a pipe, above 1 GiB, a short
// read) the result is empty with no storage. [ui] [event]
Vec<uint8_t> readFile(const char* path);

} // namespace quadrel
