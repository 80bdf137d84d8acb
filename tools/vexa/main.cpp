// vexa-encode: converts a PNG file to a Vexa file.
//
//   vexa-encode [--bits 8|10] [--channels 1-4] [--stored] [--aspect R] [--dpi D]
//               input.png output.vexa
//
// Defaults: 10 bits, the PNG's own channel count, LZ4-packed payload,
// aspect ratio and resolution unknown (-1).
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#include <stb/stb_image.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "vexa/encoder.h"

namespace {

// Prints the synopsis to stderr and returns 2, the status for every rejected command line; main
// returns this value as it is.
int usage() {
  std::fprintf(stderr, "usage: vexa-encode [--bits 8|10] [--channels 1-4] [--stored] [--aspect R] "
                       "[--dpi D] input.png output.vexa\n");
  return 2;
}

} // namespace

int main(int argc, char** argv) {
  vexa::EncodeOptions options;
  int channels = 0;
  std::vector<const char*> files;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // An option that needs a value but comes last falls through to the '-' branch and is refused.
    // atoi reads non-numeric text as 0, which for --channels means the PNG's own count.
    const bool hasValue = i + 1 < argc;
    if (arg == "--bits" && hasValue)
      options.bitDepth = std::atoi(argv[++i]);
    else if (arg == "--channels" && hasValue)
      channels = std::atoi(argv[++i]);
    else if (arg == "--stored")
      options.lz4 = false;
    else if (arg == "--aspect" && hasValue)
      options.pixelAspectRatio = std::strtof(argv[++i], nullptr);
    else if (arg == "--dpi" && hasValue)
      options.dpi = std::strtof(argv[++i], nullptr);
    else if (!arg.empty() && arg[0] == '-')
      return usage();
    else
      files.push_back(argv[i]);
  }
  // File names may come before, between or after the options; exactly two are needed, input first.
  if (files.size() != 2 || (options.bitDepth != 8 && options.bitDepth != 10) || channels < 0 ||
      channels > 4)
    return usage();

  int width = 0, height = 0, stored = 0;
  // With a nonzero `channels`, stbi_load_16 converts the pixels to that many components, while
  // `stored` receives the file's own count either way; that count becomes the channel count when
  // none was asked for.
  stbi_us* pixels = stbi_load_16(files[0], &width, &height, &stored, channels);
  if (pixels == nullptr) {
    std::fprintf(stderr, "vexa-encode: cannot read %s as PNG\n", files[0]);
    return 1;
  }
  if (channels == 0)
    channels = stored;

  // Rescale 16-bit samples to the codec's depth, rounding to nearest.
  const uint32_t maxSample = options.bitDepth == 10 ? 1023 : 255;
  const size_t count = size_t(width) * height * channels;
  std::vector<uint16_t> samples(count);
  // Example at 10 bits: 32768 gives (32768 x 1023 + 32767) / 65535 = 512 and 65535 gives 1023. At
  // 8 bits, 32768 gives 128. The largest product fits easily in 32 bits.
  for (size_t i = 0; i < count; ++i)
    samples[i] = static_cast<uint16_t>((pixels[i] * maxSample + 32767) / 65535);
  stbi_image_free(pixels);

  std::vector<uint8_t> file;
  if (!vexa::encode(samples.data(), width, height, channels, options, &file)) {
    std::fprintf(stderr, "vexa-encode: cannot encode %s\n", files[0]);
    return 1;
  }
  FILE* f = std::fopen(files[1], "wb");
  if (f == nullptr) {
    std::fprintf(stderr, "vexa-encode: cannot write %s\n", files[1]);
    return 1;
  }
  // fclose runs even after a short write, and its result counts too, because buffered bytes may
  // fail only when they are flushed.
  const bool ok = std::fwrite(file.data(), 1, file.size(), f) == file.size();
  if (std::fclose(f) != 0 || !ok) {
    std::fprintf(stderr, "vexa-encode: cannot write %s\n", files[1]);
    return 1;
  }
  return 0;
}
