// libFuzzer target over every reader of the format table: decodes the input
// with one of several flag words, reads every decoded pixel and writes the
// result back as PNG when its type allows.
#include <cstddef>
#include <cstdint>

#include "lumbra/format.h"
#include "lumbra/image.h"
#include "lumbra/io.h"

using namespace lumbra;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int kFlags[] = {
      0,
      0x1A0C00, // the editor's 8-bit RGBA request
      loadRGB | loadAlpha,
      loadGreyscale | loadNoAlpha | load16Bit,
      loadFloat32 | layoutAlign32 | layoutBorder2 | layoutMultiplicity8,
      loadAlpha | load8Bit | layoutVertFlipped,
  };
  const int flags = kFlags[size % (sizeof kFlags / sizeof kFlags[0])];
  Image img;
  if (!img.loadFromMemory(data, size, flags)) {
    if (img.type != PixelType::unknown || img.data != nullptr || img.error == nullptr)
      __builtin_trap();
    return 0;
  }
  const size_t rowBytes = static_cast<size_t>(img.width) * pixelTypeSize(img.type);
  unsigned sum = 0;
  for (int y = 0; y < img.height; ++y)
    for (size_t i = 0; i < rowBytes; ++i)
      sum += img.scanptr(y)[i];
  if (img.width * img.height <= 4096 && !pixelTypeIsFloat(img.type)) {
    MemoryStreamState out;
    out.readOnly = false;
    IOStream io = memoryStream();
    if (!savePNG(img, &io, &out, 0, 0, nullptr) && img.width > 0 && img.height > 0)
      __builtin_trap();
  }
  return static_cast<int>(sum & 0);
}
