// Pixel-type conversion, row by row, through one intermediate row type:
// rgba8 when source and target are both 8-bit, rgbaf32 otherwise.
// Pure functions on caller-provided rows; no allocation. [any]
#pragma once

#include "lumbra/image.h"

namespace lumbra {

// Converts `height` rows; `intermediateRow` holds `width` pixels of
// `intermediate` (rgba8 or rgbaf32). Pitches are signed byte distances.
bool convertScanlines(PixelType srcType, const uint8_t* src, int srcPitch, PixelType dstType,
                      uint8_t* dst, int dstPitch, int width, int height, PixelType intermediate,
                      uint8_t* intermediateRow);

void convertToIntermediateScanline(PixelType srcType, const uint8_t* src, PixelType intermediate,
                                   uint8_t* dst, int width);

void convertFromIntermediate(PixelType intermediate, const uint8_t* src, PixelType dstType,
                             uint8_t* dst, int width);

} // namespace lumbra
