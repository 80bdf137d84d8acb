// Test helpers: a synthetic source picture, the Debian cjpeg/djpeg tools run
// on it through a private temporary folder, a segment walker for editing
// JPEG files, and pixel comparisons.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lumbra/image.h"

namespace jpegtest {

using Bytes = std::vector<uint8_t>;

struct Picture {
  int width = 0, height = 0, channels = 0;
  Bytes pixels; // packed rows, top-down
};

// A photograph-like picture: gradients, sinusoids of several frequencies,
// hard-edged shapes, thin lines and mild noise, different in each channel.
// `channels` 1 or 3.
Picture syntheticPicture(int width, int height, int channels, uint32_t seed = 1);

// cjpeg over the picture with the given arguments (quoted by the caller).
Bytes cjpeg(const Picture& source, const std::string& args);
// djpeg of a JPEG file to PNM with the given arguments.
Picture djpeg(const Bytes& jpeg, const std::string& args);

// jpegtran of a JPEG file: its coefficients rewritten losslessly, as a
// sequential file unless the arguments ask otherwise.
Bytes jpegtran(const Bytes& jpeg, const std::string& args);

// A file of this content in the test's private folder; returns its path.
std::string tempFile(const std::string& contents);

// Loads with Lumbra's format table; fails the current test on error.
Picture lumbraDecode(const Bytes& jpeg, int flags = 0);

struct Difference {
  int maxAbs = 0;
  double equalFraction = 0; // samples exactly equal
  double psnr = 0;          // dB; infinity when equal
};
Difference compare(const Picture& a, const Picture& b);

// One marker segment of a JPEG file: `offset` of its FF, `length` bytes in
// all (marker included; for SOS the entropy-coded data up to the next
// marker is included too).
struct Segment {
  uint8_t marker;
  size_t offset;
  size_t length;
};
std::vector<Segment> segments(const Bytes& jpeg);
// The first segment with this marker; fails the test when there is none.
Segment findSegment(const Bytes& jpeg, uint8_t marker);
// Inserts a whole segment (marker, length and payload) after SOI.
Bytes insertAfterSoi(const Bytes& jpeg, uint8_t marker, const Bytes& payload);

// The decoder's error code for a file after the steps of the one-shot
// entry (set-up, every row); 0 when the file decodes.
int decoderError(const Bytes& jpeg);

} // namespace jpegtest
