/*
 * Parses a RIFF/WAVE byte buffer into float sample vectors, and serializes stereo float samples
 * either as a WAV file or as bare interleaved bytes. readWav walks the chunks, taking the format
 * fields from each fmt chunk and the location of the first data chunk. It then converts the first
 * one or two channels of each whole frame through sampleAt. Both writers share putSamples, which
 * emits left and right interleaved as little-endian 32-bit words.
 */
#include "wav.h"

#include <algorithm>
#include <cstring>

namespace render {

namespace {

constexpr uint16_t kFormatPCM = 1, kFormatFloat = 3, kFormatExtensible = 0xFFFE;

uint32_t le32(const uint8_t* p) {
  // Assembles the value byte by byte, so the result does not depend on host byte order.
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

void put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    out.push_back(uint8_t(v >> (8 * i)));
}
void putTag(std::vector<uint8_t>& out, const char* tag) {
  for (int i = 0; i < 4; ++i)
    out.push_back(uint8_t(tag[i]));
}

// Reads right[i] for every index of left, so right must hold at least left.size() values.
void putSamples(std::vector<uint8_t>& out, const std::vector<float>& left, const std::vector<float>& right) {
  for (size_t i = 0; i < left.size(); ++i)
    for (float v : {left[i], right[i]}) {
      uint32_t word;
      std::memcpy(&word, &v, 4);
      put32(out, word);
    }
}

float sampleAt(const uint8_t* p, int format, int bits) {
  if (format == kFormatFloat) {
    const uint32_t word = le32(p);
    float v;
    std::memcpy(&v, &word, 4);
    return v;
  }
  if (bits == 16)
    return float(int16_t(le16(p))) / 32768.0f;
  if (bits == 24)
    return float(int32_t((uint32_t(p[0]) << 8) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 24)) >> 8) /
           8388608.0f;
  return float(double(int32_t(le32(p))) / 2147483648.0);
}

} // namespace

bool readWav(const std::vector<uint8_t>& b, WavInput* out, std::string* error) {
  if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WAVE", 4) != 0) {
    *error = "not a WAV file";
    return false;
  }
  int format = 0, channels = 0, bits = 0;
  double rate = 0.0;
  const uint8_t* data = nullptr;
  uint64_t declared = 0, present = 0;
  size_t pos = 12;
  while (pos + 8 <= b.size()) {
    const uint32_t size = le32(b.data() + pos + 4);
    const uint8_t* body = b.data() + pos + 8;
    // Clamping to the bytes left lets a truncated data chunk still load, with presentBytes smaller
    // than declaredBytes.
    const size_t available = std::min<size_t>(size, b.size() - pos - 8);
    if (std::memcmp(b.data() + pos, "fmt ", 4) == 0 && available >= 16) {
      format = le16(body);
      channels = le16(body + 2);
      rate = le32(body + 4);
      bits = le16(body + 14);
      if (format == kFormatExtensible && available >= 26)
        format = le16(body + 24); // the sub-format GUID begins with the plain tag
    } else if (std::memcmp(b.data() + pos, "data", 4) == 0 && !data) {
      data = body;
      declared = size;
      present = available;
    }
    // Chunk bodies are padded to an even length, so an odd size skips one extra byte. The loop
    // ends once fewer than 8 header bytes remain.
    pos += 8 + size_t(size) + (size & 1);
  }
  if (!data || channels < 1 || rate <= 0) {
    *error = "a WAV file without format or data";
    return false;
  }
  if (!((format == kFormatPCM && (bits == 16 || bits == 24 || bits == 32)) || (format == kFormatFloat && bits == 32))) {
    *error = "a WAV sample format other than 16/24/32-bit PCM or 32-bit float";
    return false;
  }
  const size_t bytesPerSample = size_t(bits / 8);
  // Only whole frames count. For example, 10 present bytes of 16-bit stereo (4 bytes per frame)
  // give 2 frames, and the last 2 bytes are dropped.
  const size_t frames = present / (bytesPerSample * size_t(channels));
  out->rate = rate;
  out->channels = channels;
  out->declaredBytes = declared;
  out->presentBytes = present;
  out->left.resize(frames);
  out->right.resize(channels > 1 ? frames : 0);
  for (size_t i = 0; i < frames; ++i) {
    const uint8_t* frame = data + i * size_t(channels) * bytesPerSample;
    out->left[i] = sampleAt(frame, format, bits);
    if (channels > 1)
      out->right[i] = sampleAt(frame + bytesPerSample, format, bits);
  }
  return true;
}

std::vector<uint8_t> stereoFloatRaw(const std::vector<float>& left, const std::vector<float>& right) {
  std::vector<uint8_t> out;
  out.reserve(left.size() * 8);
  putSamples(out, left, right);
  return out;
}

std::vector<uint8_t> stereoFloatWav(double rate, const std::vector<float>& left, const std::vector<float>& right) {
  constexpr uint16_t channels = 2, bytesPerFrame = 8;
  const uint32_t dataBytes = uint32_t(left.size() * bytesPerFrame);
  std::vector<uint8_t> out;
  out.reserve(58 + size_t(dataBytes));
  putTag(out, "RIFF");
  // The RIFF size counts everything after its own field: the 4-byte WAVE tag plus the three chunks
  // with their 8-byte headers. That makes the whole file 58 + dataBytes bytes, matching the
  // reserve above.
  put32(out, 4 + (8 + 18) + (8 + 4) + (8 + dataBytes));
  putTag(out, "WAVE");
  putTag(out, "fmt ");
  put32(out, 18);
  put16(out, kFormatFloat);
  put16(out, channels);
  put32(out, uint32_t(rate));
  // The byte rate is frames per second times 8. For example, 48000 Hz gives 384000.
  put32(out, uint32_t(rate) * bytesPerFrame);
  put16(out, bytesPerFrame);
  put16(out, 32);
  put16(out, 0); // no extension
  putTag(out, "fact");
  put32(out, 4);
  put32(out, uint32_t(left.size())); // frames
  putTag(out, "data");
  put32(out, dataBytes);
  putSamples(out, left, right);
  return out;
}

} // namespace render
