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

// The engine's one width choice: whether the DSP kernels that come in a
// four- and an eight-lane form (the FFT passes, the spectral analysis, the
// codec, the shifter's per-bin passes) run eight lanes. On where the
// processor has AVX2; tests turn it off to run the four-lane forms on any
// machine, and every width gives the same bits. Objects take it when they
// are initialized, free kernels on every call. [any]
bool dspWideVectors() noexcept;
void setDspWideVectors(bool on) noexcept;

// ln 10 / 20: exp(dB x kDecibelToLog) is the gain of a level in decibels,
// and a logarithm of a gain times kLogToDecibel is the level. (In single
// precision the engine takes float(kDecibelToLog).)
constexpr double kDecibelToLog = 0.11512925464970228;
constexpr double kLogToDecibel = 8.685889638065037; // 20 / ln 10

// Files above this size are refused by readFile.
constexpr int64_t kReadFileMaxBytes = int64_t(1) << 30;

// Reads a whole file. On success the result holds the file's bytes, its
// length is the file size, and a zero byte follows the data inside the
// storage (an empty file gives non-null storage holding only that zero). On
// any failure (unopenable, not seekable such as a pipe, above 1 GiB, a short
// read) the result is empty with no storage. [ui] [event]
Vec<uint8_t> readFile(const char* path);

} // namespace quadrel
