#pragma once
// The record the engine sends to the editor about 40 times a second: the
// output spectrum at 192 frequencies spaced linearly from 20 Hz to 20 kHz,
// in dB with a floor of -140.
//
// The engine fills every field except `stamp`; the editor's sendFeedback
// stamps each record with its running send count (0, 1, 2, ...) and the
// reader accepts only stamps greater than the last one it saw, starting
// from -1. The stamp is therefore signed: an unsigned last-seen value of
// -1 would be the largest number and reject every record.
#include <cstdint>
#include <type_traits>

namespace zorvane {

struct FeedbackData {
  static constexpr int spectrumSize = 192;
  static constexpr float spectrumFloorDB = -140.0f;
  static constexpr float spectrumLowHz = 20.0f;
  static constexpr float spectrumHighHz = 20000.0f;

  float sampleRate = 0.0f;
  int32_t numChannels = 0;
  int64_t stamp = 0;
  uint8_t spectrumOn = 0; // non-zero while "Spectrum" is on
  float spectrumDB[spectrumSize] = {};
};

static_assert(std::is_trivially_copyable_v<FeedbackData>, "records cross threads by value");

} // namespace zorvane
