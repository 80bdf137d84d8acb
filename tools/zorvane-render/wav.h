// WAV files as zorvane-render reads and writes them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace render {

struct WavInput {
  double rate = 0.0;
  int channels = 0;
  // One vector per channel of the file, at most two: the tool renders stereo.
  std::vector<float> left, right;
  // The data chunk's size as the header gives it, and the bytes present.
  uint64_t declaredBytes = 0, presentBytes = 0;
};

// Reads PCM 16/24/32-bit or 32-bit float, plain or extensible. Channels past
// the second are counted but not kept. False, with the reason in *error,
// for a file that is not such a WAV file.
bool readWav(const std::vector<uint8_t>& bytes, WavInput* out, std::string* error);

// A stereo 32-bit float WAV file: a format chunk with its (empty) extension
// size and the fact chunk that every format but integer PCM carries, as
// readers such as sox expect.
std::vector<uint8_t> stereoFloatWav(double rate, const std::vector<float>& left, const std::vector<float>& right);

// Interleaved float32 stereo without a header.
std::vector<uint8_t> stereoFloatRaw(const std::vector<float>& left, const std::vector<float>& right);

} // namespace render
