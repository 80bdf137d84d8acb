// The JPEG entry of the format table and the decoder's one-shot entry.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "lumbra/format.h"
#include "lumbra/jpeg_decoder.h"

namespace lumbra {

namespace {

// Carries the stream and its handle through the decoder's single context pointer.
struct StreamContext {
  IOStream* io;
  void* handle;
};

// Adapts an IOStream to JpegReadFn by reading `max` one-byte items. It never returns -1; a failure
// shows only as a short count with the end flag set.
int stream_read_jpeg(uint8_t* buffer, int max, bool* end, void* context) {
  auto* ctx = static_cast<StreamContext*>(context);
  const size_t n = ctx->io->read(buffer, 1, static_cast<size_t>(max), ctx->handle);
  // A stream that delivers nothing without reporting its end would be
  // asked again forever: nothing read counts as the end.
  if (end != nullptr)
    *end = ctx->io->eof(ctx->handle) != 0 || (n == 0 && max > 0);
  return static_cast<int>(n);
}

} // namespace

// Outputs are cleared before anything is checked, so a return before the frame header is read
// leaves zeros and NaN behind.
uint8_t* decompress_jpeg_image_from_stream(JpegReadFn fn, void* context, int* width, int* height,
                                           int* actualComponents, float* aspect, float* dpi,
                                           int requested, size_t* length) {
  *width = *height = *actualComponents = 0;
  *aspect = *dpi = std::nanf("");
  *length = 0;
  if (fn == nullptr || (requested != -1 && requested != 1 && requested != 3 && requested != 4))
    return nullptr;

  jpeg_decoder d;
  if (!d.initit(fn, context) || !d.locate_sof_marker() || d.error_code != 0)
    return nullptr;
  *width = d.width;
  *height = d.height;
  *aspect = *dpi = -1.0f;
  *actualComponents = d.frame_comps;
  // -1 becomes the frame's own count, for example 3 for a colour frame, and rowOut and the
  // conversion switch below both use that value.
  if (requested < 0)
    requested = d.frame_comps;
  // Refused before anything of the image's size is allocated, as every
  // reader of the library does.
  if (int64_t(d.width) * d.height > kMaxDecodedPixels)
    return nullptr;

  d.begin_decoding();

  const size_t rowOut = static_cast<size_t>(requested) * d.width;
  auto* pixels = static_cast<uint8_t*>(std::malloc(rowOut * d.height));
  if (pixels == nullptr)
    return nullptr;
  // Colour rows arrive as four bytes per pixel (R, G, B, 255). Any frame that is not
  // three-component takes the grey path, one byte per pixel.
  const bool colour = d.frame_comps == 3;
  for (int y = 0; y < d.height; ++y) {
    const uint8_t* row = nullptr;
    unsigned rowLength = 0;
    if (d.decode(&row, &rowLength) != 0) {
      std::free(pixels);
      return nullptr;
    }
    uint8_t* dst = pixels + rowOut * y;
    const int w = d.width;
    if (!colour) {
      switch (requested) {
      case 1:
        std::memcpy(dst, row, w);
        break;
      case 3:
        for (int x = 0; x < w; ++x, dst += 3)
          dst[0] = dst[1] = dst[2] = row[x];
        break;
      default:
        for (int x = 0; x < w; ++x, dst += 4) {
          dst[0] = dst[1] = dst[2] = row[x];
          dst[3] = 255;
        }
        break;
      }
    } else {
      switch (requested) {
      case 1:
        // Fixed-point luma weights that sum to 65536. Adding 32768 rounds before the shift, so
        // white (255, 255, 255) gives (65536 * 255 + 32768) >> 16 = 255.
        for (int x = 0; x < w; ++x, row += 4)
          dst[x] =
              static_cast<uint8_t>((19595 * row[0] + 38470 * row[1] + 7471 * row[2] + 32768) >> 16);
        break;
      case 3:
        for (int x = 0; x < w; ++x, row += 4, dst += 3) {
          dst[0] = row[0];
          dst[1] = row[1];
          dst[2] = row[2];
        }
        break;
      default:
        // Four components copy the decoder's row unchanged, since its fourth byte is already 255.
        std::memcpy(dst, row, static_cast<size_t>(w) * 4);
        break;
      }
    }
  }
  *aspect = d.aspect;
  *dpi = d.dpi_y;
  *length = rowOut * d.height;
  return pixels;
}

void loadJPEG(Image& image, IOStream* io, void* handle, int, int flags, void*) {
  if (!isValidLoadFlags(flags)) {
    failImage(image, errors::invalidFlags);
    return;
  }
  int requested = -1;
  // Only these three flag pairs choose a count. Any other combination keeps -1, meaning the
  // frame's own count.
  if ((flags & loadGreyscale) && (flags & loadNoAlpha))
    requested = 1;
  else if ((flags & loadRGB) && (flags & loadAlpha))
    requested = 4;
  else if ((flags & loadRGB) && (flags & loadNoAlpha))
    requested = 3;

  StreamContext context{io, handle};
  int width, height, actual;
  float aspect, dpi;
  size_t length;
  uint8_t* pixels = decompress_jpeg_image_from_stream(stream_read_jpeg, &context, &width, &height,
                                                      &actual, &aspect, &dpi, requested, &length);
  if (pixels == nullptr) {
    failImage(image, errors::decodingFailed);
    return;
  }
  // With -1 the count comes from the frame. A frame count other than 1, 3 or 4 frees the pixels
  // and fails the image.
  const int delivered = requested != -1 ? requested : actual;
  PixelType type;
  switch (delivered) {
  case 1:
    type = PixelType::l8;
    break;
  case 3:
    type = PixelType::rgb8;
    break;
  case 4:
    type = PixelType::rgba8;
    break;
  default:
    std::free(pixels);
    failImage(image, errors::invalidComponents);
    return;
  }
  // The image model's "unknown" is -1, not the decoder's NaN.
  if (std::isnan(aspect))
    aspect = -1.0f;
  if (std::isnan(dpi))
    dpi = -1.0f;
  // width * delivered is the packed row stride, equal to rowOut in the decoder.
  finishDecodedImage(image, pixels, type, width, height, width * delivered, aspect, dpi, flags);
}

} // namespace lumbra
