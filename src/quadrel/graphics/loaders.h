#pragma once
// Loaders that turn encoded images (JPEG, PNG, QOI or Vexa bytes) into owned
// images, decoding through Lumbra and keeping its storage (no pixel copy).
//
// Two families with the same decoding:
//   - `loadImageWithFilledAlpha`, `loadImageSeparateAlpha`,
//     `loadOwnedImageDepth` serve the images stored inside the library. Those
//     always decode, so a failure is a broken build: it ends the process.
//   - `tryLoad...` serve data from outside (files, hosts, scripts): a failure
//     returns null and never ends the process.
// The result is a heap object that the caller destroys with destroyFree.
//
// Thread safety: reentrant, no locks; several images may load at once. [any]
#include "quadrel/graphics/image.h"

#include <cstddef>
#include <cstdint>

namespace quadrel {

// 8-bit RGBA (any decodable colour or grey image) with every alpha set to
// `alpha`.
OwnedImage<RGBA>* loadImageWithFilledAlpha(const void* data, size_t size, uint8_t alpha);
OwnedImage<RGBA>* tryLoadImageWithFilledAlpha(const void* data, size_t size, uint8_t alpha);

// The colour image as 8-bit RGBA whose alpha is the grey image decoded from
// `alphaData`. The two must have the same size.
OwnedImage<RGBA>* loadImageSeparateAlpha(const void* colorData, size_t colorSize,
                                         const void* alphaData, size_t alphaSize);
OwnedImage<RGBA>* tryLoadImageSeparateAlpha(const void* colorData, size_t colorSize,
                                            const void* alphaData, size_t alphaSize);

// A depth map: 16-bit grey, rows top-down and gapless. Alpha is dropped. An
// 8-bit RGB picture becomes floor((r + g + b) * 257 / 3) (black 0, white
// 65535); every other type goes through Lumbra's grey conversion, so a 16-bit
// grey map keeps its values.
OwnedImage<L16>* loadOwnedImageDepth(const void* data, size_t size);
OwnedImage<L16>* tryLoadOwnedImageDepth(const void* data, size_t size);

} // namespace quadrel
