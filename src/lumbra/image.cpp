/*
 * Holds the pixel-type table, load-flag resolution, layout-driven storage allocation, and the
 * Image record's ownership and conversion rules. A load runs loadFromMemory, the format detectors,
 * the plugin's load and then finishDecodedImage. finishDecodedImage hands off to convertTo, which
 * resolves the flags into a pixel type and layout and reallocates only when the current storage
 * falls short. Storage is one C-heap block in allocation, with data pointing at row 0 inside it.
 * The destructor, moves, disownStorage, failImage, loadFromMemory and convertTo all hand over or
 * release that block.
 */
#include "lumbra/image.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#include "lumbra/convert.h"
#include "lumbra/format.h"
#include "lumbra/io.h"

namespace lumbra {

namespace {

struct PixelTypeInfo {
  int8_t channels;
  int8_t sampleSize;
};

// The rows follow the PixelType enum, so index = (channels - 1) * 3 + sample index; for example,
// rgbf32 = 8 = 2 * 3 + 2.
constexpr PixelTypeInfo kTypeInfo[kPixelTypeCount] = {
    {1, 1}, {1, 2}, {1, 4}, // l
    {2, 1}, {2, 2}, {2, 4}, // la
    {3, 1}, {3, 2}, {3, 4}, // rgb
    {4, 1}, {4, 2}, {4, 4}, // rgba
};

bool isKnown(PixelType t) {
  return static_cast<int>(t) >= 0 && static_cast<int>(t) < kPixelTypeCount;
}

// Type with the given channel count (1-4) and sample size (1, 2 or 4).
PixelType makeType(int channels, int sampleSize) {
  // This inverts the table order: makeType(2, 1) is 3, la8.
  const int sampleIndex = sampleSize == 1 ? 0 : (sampleSize == 2 ? 1 : 2);
  return static_cast<PixelType>((channels - 1) * 3 + sampleIndex);
}

} // namespace

int pixelTypeSize(PixelType t) {
  if (!isKnown(t))
    return 0;
  const PixelTypeInfo& info = kTypeInfo[static_cast<int>(t)];
  return info.channels * info.sampleSize;
}

int pixelTypeChannels(PixelType t) {
  return isKnown(t) ? kTypeInfo[static_cast<int>(t)].channels : 0;
}

int pixelTypeSampleSize(PixelType t) {
  return isKnown(t) ? kTypeInfo[static_cast<int>(t)].sampleSize : 0;
}

bool pixelTypeIs8Bit(PixelType t) {
  return pixelTypeSampleSize(t) == 1;
}

bool pixelTypeIsFloat(PixelType t) {
  return pixelTypeSampleSize(t) == 4;
}

bool isValidLoadFlags(int flags) {
  if ((flags & loadGreyscale) && (flags & loadRGB))
    return false;
  if ((flags & loadAlpha) && (flags & loadNoAlpha))
    return false;
  const int samples = flags & (load8Bit | load16Bit | loadFloat32);
  // Subtracting 1 and masking clears the lowest set bit, so the result is zero only for no sample
  // flag or exactly one.
  return (samples & (samples - 1)) == 0; // at most one bit
}

PixelType applyLoadFlags(PixelType t, int flags) {
  if (!isValidLoadFlags(flags) || !isKnown(t))
    return PixelType::unknown;
  int channels = pixelTypeChannels(t);
  int sampleSize = pixelTypeSampleSize(t);
  // Colour flags add or remove 2 channels and alpha flags 1, stepping between l, la, rgb and rgba.
  // For example, rgba16 with loadGreyscale | load8Bit gives 2 channels of 1 byte each, which is
  // la8.
  if (flags & loadGreyscale)
    channels = channels >= 3 ? channels - 2 : channels;
  if (flags & loadRGB)
    channels = channels <= 2 ? channels + 2 : channels;
  if (flags & loadAlpha)
    channels = (channels == 1 || channels == 3) ? channels + 1 : channels;
  if (flags & loadNoAlpha)
    channels = (channels == 2 || channels == 4) ? channels - 1 : channels;
  if (flags & load8Bit)
    sampleSize = 1;
  if (flags & load16Bit)
    sampleSize = 2;
  if (flags & loadFloat32)
    sampleSize = 4;
  return makeType(channels, sampleSize);
}

PixelStorage allocatePixelStorage(uint8_t* existing, PixelType t, int width, int height,
                                  LayoutConstraints constraints, int bonusBytes, bool zeroFill) {
  PixelStorage out;
  if (width < 0 || width > kMaxImageDimension || height < 0 || height > kMaxImageDimension ||
      !isKnown(t) || bonusBytes < 0) {
    out.error = true;
    return out;
  }
  // This unpacks the border in pixels, the row multiple 2^m, the trailing 2^t - 1 pixels and the
  // alignment 2^a bytes.
  const int64_t border = (constraints >> 7) & 3;
  const int64_t multiple = int64_t(1) << (constraints & 3);
  const int64_t trailing = (int64_t(1) << ((constraints >> 2) & 3)) - 1;
  const int64_t align = int64_t(1) << ((constraints >> 4) & 7);
  const int64_t bpp = pixelTypeSize(t);

  // Worked example: width 10, rgb8, multiplicity 4, trailing 1, align 16, border 1. Then rounded =
  // (10+1+3)/4*4 = 12, excess 2, right = max(2, 1) = 2, pitch = (1+10+2)*3 = 39, rounded up to 48.
  const int64_t rounded = (width + border + multiple - 1) / multiple * multiple;
  const int64_t excess = rounded - width;
  const int64_t right = excess > trailing ? excess : trailing;
  int64_t pitch = (border + width + right) * bpp;
  pitch = (pitch + align - 1) / align * align;
  // The align - 1 spare bytes let row 0's start be rounded up below without passing the block's
  // end.
  const int64_t size = pitch * (height + 2 * border) + bonusBytes + align - 1;
  if (size > int64_t(0x800000000) || pitch > 0x7fffffff) {
    out.error = true;
    return out;
  }

  uint8_t* block = nullptr;
  // Size is zero only with align 1, no bonus and an empty pixel area. The existing block is freed
  // and the result has a null block and data but a set pitch.
  if (size == 0) {
    std::free(existing);
  } else {
    block = static_cast<uint8_t*>(std::realloc(existing, static_cast<size_t>(size)));
    // When realloc fails it leaves existing allocated, so the caller still owns it.
    if (block == nullptr) {
      out.error = true;
      return out;
    }
    if (zeroFill)
      std::memset(block, 0, static_cast<size_t>(size));
  }
  out.allocation = block;
  out.pitch = static_cast<int>(pitch);
  if (block == nullptr)
    return out;

  // Row 0 starts past the bonus bytes, the border rows and the border pixels, border * (bpp +
  // pitch) bytes in, and is then rounded up to the alignment.
  uintptr_t start = reinterpret_cast<uintptr_t>(block) +
                    static_cast<uintptr_t>(bonusBytes + border * (bpp + pitch));
  start = (start + static_cast<uintptr_t>(align - 1)) & ~static_cast<uintptr_t>(align - 1);
  uint8_t* data = block + (start - reinterpret_cast<uintptr_t>(block));
  // Bottom-up storage puts data on the last row and negates the pitch, so scanptr(y) still walks
  // rows top to bottom.
  if ((constraints & layoutVertFlipped) && pitch > 0) {
    if (height > 1)
      data += pitch * (height - 1);
    out.pitch = -out.pitch;
  }
  out.data = data;
  return out;
}

Image::~Image() {
  std::free(allocation);
}

Image::Image(Image&& other) noexcept
    : type(other.type), layout(other.layout), data(other.data), allocation(other.allocation),
      width(other.width), height(other.height), pitch(other.pitch), error(other.error),
      pixelAspectRatio(other.pixelAspectRatio), dpi(other.dpi) {
  // Clearing the source's pointers keeps its destructor from freeing the moved block; its width
  // and height stay as they were.
  other.data = nullptr;
  other.allocation = nullptr;
  other.type = PixelType::unknown;
  other.error = errors::noType;
}

Image& Image::operator=(Image&& other) noexcept {
  if (this != &other) {
    // The self-check keeps a self-move from freeing the block it would then keep.
    std::free(allocation);
    type = other.type;
    layout = other.layout;
    data = other.data;
    allocation = other.allocation;
    width = other.width;
    height = other.height;
    pitch = other.pitch;
    error = other.error;
    pixelAspectRatio = other.pixelAspectRatio;
    dpi = other.dpi;
    other.data = nullptr;
    other.allocation = nullptr;
    other.type = PixelType::unknown;
    other.error = errors::noType;
  }
  return *this;
}

uint8_t* Image::disownStorage() {
  uint8_t* block = allocation;
  allocation = nullptr;
  // Width, height and pitch are left unchanged.
  data = nullptr;
  type = PixelType::unknown;
  error = errors::noType;
  return block;
}

void Image::freeStorage() {
  std::free(disownStorage());
}

LayoutConstraints Image::getAdHocLayoutConstraints() const {
  const int bpp = pixelTypeSize(type);
  if (data == nullptr || bpp == 0)
    return 0;
  const int64_t absPitch = pitch < 0 ? -int64_t(pitch) : int64_t(pitch);
  // Excess is counted in whole pixels; width 10, rgb8, pitch 48 gives (48 - 30) / 3 = 6.
  const int64_t excess = (absPitch - int64_t(width) * bpp) / bpp;

  // The multiplicity is the largest of the recorded layout's, the one the excess allows and the
  // one the width divides by. Excess 6 and width 10 give max(4, 2) = 4 when the layout records 1.
  int multiple = 1 << (layout & 3);
  const int fromExcess = excess > 6 ? 8 : excess > 2 ? 4 : excess > 0 ? 2 : 1;
  const int fromWidth = width % 8 == 0 ? 8 : width % 4 == 0 ? 4 : width % 2 == 0 ? 2 : 1;
  if (fromExcess > multiple)
    multiple = fromExcess;
  if (fromWidth > multiple)
    multiple = fromWidth;
  LayoutConstraints result = multiple == 8 ? 3 : multiple == 4 ? 2 : multiple == 2 ? 1 : 0;

  result |= excess >= 7   ? layoutTrailing7
            : excess >= 3 ? layoutTrailing3
            : excess >= 1 ? layoutTrailing1
                          : layoutTrailing0;

  // This counts trailing zero bits, capped at 7 (128 bytes); 48 gives 4 and 0 gives 7.
  auto alignmentOf = [](uint64_t v) {
    int a = 0;
    while (a < 7 && (v & ((uint64_t(1) << (a + 1)) - 1)) == 0)
      ++a;
    return a;
  };
  const int alignData = alignmentOf(reinterpret_cast<uintptr_t>(data));
  const int alignPitch = alignmentOf(static_cast<uint64_t>(absPitch));
  // Both the row start and the pitch must be aligned, so the smaller exponent is reported.
  result |= static_cast<LayoutConstraints>((alignData < alignPitch ? alignData : alignPitch) << 4);

  if (pitch >= 0)
    result |= layoutVertStraight;
  // A pitch of zero counts as both straight and flipped.
  if (pitch <= 0)
    result |= layoutVertFlipped;
  // Rows lie back to back exactly when the pitch is the row's own size.
  if (absPitch == int64_t(width) * bpp)
    result |= layoutGapless;
  // The border cannot be measured from the pitch or the pointer, so the recorded layout's border
  // bits are kept.
  result |= layout & (3 << 7);
  return result;
}

namespace {

// Every flag bit asked for must be present. Each numeric field (multiplicity, trailing, alignment,
// border) must be at least the requested value.
bool meetsConstraints(LayoutConstraints have, LayoutConstraints want) {
  const LayoutConstraints flags = layoutGapless | layoutVertFlipped | layoutVertStraight;
  if ((want & flags & ~have) != 0)
    return false;
  auto field = [](LayoutConstraints c, int shift, int mask) { return (c >> shift) & mask; };
  return field(have, 0, 3) >= field(want, 0, 3) && field(have, 2, 3) >= field(want, 2, 3) &&
         field(have, 4, 7) >= field(want, 4, 7) && field(have, 7, 3) >= field(want, 7, 3);
}

} // namespace

bool Image::convertTo(PixelType target, LayoutConstraints constraints) {
  if (!isKnown(target)) {
    error = errors::unsupportedConversion;
    type = PixelType::unknown;
    return false;
  }
  // Without storage only the type and layout are recorded; nothing is converted.
  if (data == nullptr) {
    type = target;
    layout = constraints;
    return true;
  }
  // Same type and the current storage already satisfies the constraints, so nothing is allocated
  // or copied.
  if (target == type && meetsConstraints(getAdHocLayoutConstraints(), constraints)) {
    layout = constraints;
    return true;
  }
  if (!isKnown(type)) {
    error = errors::unsupportedConversion;
    return false;
  }

  // The bonus bytes reserve one intermediate row at the block's start, passed to convertScanlines
  // as storage.allocation. For example, width 100 from rgb8 to rgb16 uses rgbaf32 (16 bytes), so
  // 1600 bonus bytes.
  const PixelType intermediate =
      (pixelTypeIs8Bit(type) && pixelTypeIs8Bit(target)) ? PixelType::rgba8 : PixelType::rgbaf32;
  const int bonus = target == type ? 0 : width * pixelTypeSize(intermediate);
  const PixelStorage storage =
      allocatePixelStorage(nullptr, target, width, height, constraints, bonus, false);
  // The old block stays owned and untouched, but the type becomes unknown.
  if (storage.error) {
    error = errors::outOfMemory;
    type = PixelType::unknown;
    return false;
  }

  if (target == type) {
    // Same type with unmet constraints: rows are copied through scanptr, so a bottom-up source
    // still lands in row order at the new pitch.
    const size_t rowBytes = static_cast<size_t>(width) * pixelTypeSize(type);
    for (int y = 0; y < height; ++y)
      std::memcpy(storage.data + static_cast<ptrdiff_t>(y) * storage.pitch, scanptr(y), rowBytes);
  } else {
    convertScanlines(type, data, pitch, target, storage.data, storage.pitch, width, height,
                     intermediate, storage.allocation);
  }
  // The old block is freed only after every row has been read out of it.
  std::free(allocation);
  data = storage.data;
  allocation = storage.allocation;
  pitch = storage.pitch;
  type = target;
  layout = constraints;
  error = nullptr;
  return true;
}

ImageFormat Image::identifyFormatFromStream(IOStream* io, void* handle) {
  // The first matching detector in table order wins. This relies on each detector restoring the
  // stream position for the next one.
  for (int i = 0; i < kImageFormatCount; ++i) {
    if (g_plugins[i].detect != nullptr && g_plugins[i].detect(io, handle))
      return static_cast<ImageFormat>(i);
  }
  return ImageFormat::unknown;
}

bool Image::loadFromMemory(const void* bytes, size_t size, int flags) {
  // Every field is reset first, so a failed load leaves no earlier pixels or metadata behind.
  std::free(allocation);
  allocation = nullptr;
  data = nullptr;
  type = PixelType::unknown;
  error = errors::noType;
  width = height = pitch = 0;
  layout = 0;
  pixelAspectRatio = -1.0f;
  dpi = -1.0f;

  MemoryStreamState state;
  state.ownsData = false;
  state.readOnly = true;
  // The stream never writes through this pointer: it is read-only.
  state.data = const_cast<uint8_t*>(static_cast<const uint8_t*>(bytes));
  state.size = bytes == nullptr ? 0 : static_cast<int64_t>(size);
  IOStream io = memoryStream();

  const ImageFormat format = identifyFormatFromStream(&io, &state);
  // The load contract expects a null error on entry. The result is true only when the loader
  // leaves it null.
  error = nullptr;
  if (format == ImageFormat::unknown) {
    failImage(*this, errors::unidentifiedFormat);
  } else {
    const ImageFormatPlugin& plugin = g_plugins[static_cast<int>(format)];
    if (plugin.load == nullptr)
      failImage(*this, errors::unsupportedFormat);
    else
      plugin.load(*this, &io, &state, 0, flags, nullptr);
  }
  return error == nullptr;
}

void failImage(Image& image, const char* message) {
  // Only the storage, type and message change; width, height and pitch keep their values.
  std::free(image.allocation);
  image.allocation = nullptr;
  image.data = nullptr;
  image.error = message;
  image.type = PixelType::unknown;
}

void finishDecodedImage(Image& image, uint8_t* pixels, PixelType decoded, int width, int height,
                        int pitch, float pixelAspectRatio, float dpi, int flags) {
  // Ownership of pixels has passed in, so it is freed here on rejection.
  if (width < 0 || width > kMaxImageDimension || height < 0 || height > kMaxImageDimension) {
    std::free(pixels);
    failImage(image, errors::sizeLimit);
    return;
  }
  image.data = pixels;
  image.allocation = pixels;
  image.width = width;
  image.height = height;
  image.pitch = pitch;
  // Layout 0 records no constraints, so convertTo measures the decoded buffer through
  // getAdHocLayoutConstraints.
  image.layout = 0;
  image.type = decoded;
  image.pixelAspectRatio = pixelAspectRatio;
  image.dpi = dpi;
  image.error = nullptr;
  // The cast keeps the low 16 flag bits as layout constraints. Invalid flags give an unknown
  // target, which convertTo rejects; failImage then frees the decoded block and keeps convertTo's
  // message. With flags 0, rgb8 stays rgb8 with no copy.
  if (!image.convertTo(applyLoadFlags(decoded, flags), static_cast<LayoutConstraints>(flags)))
    failImage(image, image.error);
}

} // namespace lumbra
