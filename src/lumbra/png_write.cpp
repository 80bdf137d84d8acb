// PNG writer: one IHDR, one IDAT holding a zlib stream of the filtered rows,
// IEND. Each row takes the filter whose output has the smallest sum of byte
// magnitudes (read as signed bytes); ties go to the lower filter type.
#include <zlib.h>

#include <array>
#include <cstdlib>
#include <cstring>

#include "lumbra/format.h"

namespace lumbra {

namespace {

// Builds the reflected CRC-32 table for polynomial 0xEDB88320, the CRC that PNG chunks use, so
// that crc32Png can advance one byte per lookup.
constexpr std::array<uint32_t, 256> makeCrcTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k)
      c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}

constexpr std::array<uint32_t, 256> kCrcTable = makeCrcTable();

// Starts from all ones and complements the result, as PNG requires. Callers pass the chunk type
// and data, never the length field.
uint32_t crc32Png(const uint8_t* p, size_t n) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i)
    crc = (crc >> 8) ^ kCrcTable[(crc ^ p[i]) & 0xFF];
  return ~crc;
}

void putBE32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// Indexed by the channel count n: grey 0, grey with alpha 4, RGB 2, RGBA 6. Index 0 is never read,
// because writePngToMemory refuses n < 1.
constexpr int kColourType[5] = {-1, 0, 4, 2, 6};
// Row computations per filter type: on later rows the PNG filters, on the
// first row the same filters with the row above read as zeros.
constexpr int kMapping[5] = {0, 1, 2, 3, 4};
// With zero above, Up (2) becomes None (0) and Average (3) becomes half the left byte (kind 5).
// Paeth (4) becomes Sub, since paeth(left, 0, 0) returns left; kind 6 falls to the default case,
// which subtracts left.
constexpr int kFirstMap[5] = {0, 1, 0, 5, 6};

// For example, a=10, b=20, c=15 gives p=15 and distances 5, 5, 0, so c is returned. On equal
// distances a wins over b, and b wins over c.
int paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc)
    return a;
  return pb <= pc ? b : c;
}

// Filters row y with filter type `filter` into `out` (L bytes), in the
// file's byte order (16-bit samples most significant byte first).
void encodeLine(const uint8_t* pixels, int stride, int width, int y, int n, bool is16, int filter,
                uint8_t* out) {
  const int bpp = n * (is16 ? 2 : 1);
  const int length = width * bpp;
  const uint8_t* z = pixels + static_cast<ptrdiff_t>(y) * stride;
  const uint8_t* u = y > 0 ? z - stride : z; // the first row never reads above
  const int kind = y > 0 ? kMapping[filter] : kFirstMap[filter];
  for (int i = 0; i < length; ++i) {
    const int left = i >= bpp ? z[i - bpp] : 0;
    int v;
    switch (kind) {
    case 0:
      v = z[i];
      break;
    case 1:
      v = z[i] - left;
      break;
    case 2:
      v = z[i] - u[i];
      break;
    case 3:
      v = z[i] - ((left + u[i]) >> 1);
      break;
    case 4:
      // For the first pixel of a row, left and upper-left are zero, and paeth(0, u, 0) yields u.
      // So u[i] is used directly.
      v = z[i] - (i >= bpp ? paeth(left, u[i], u[i - bpp]) : u[i]);
      break;
    case 5:
      v = z[i] - (left >> 1);
      break;
    default:
      v = z[i] - left;
      break;
    }
    // Truncating to a byte gives the modulo-256 difference the filters define: 3 - 10 stores 249.
    out[i] = static_cast<uint8_t>(v);
  }
  // bpp is even here, so each byte's left and above neighbours sit at the same position within
  // their samples. Swapping byte pairs after filtering therefore gives the same bytes as filtering
  // the swapped samples.
  if (is16) {
    for (int i = 0; i + 1 < length; i += 2) {
      const uint8_t t = out[i];
      out[i] = out[i + 1];
      out[i + 1] = t;
    }
  }
}

// Reads each byte as signed and sums the magnitudes, so 0x01 and 0xFF each count 1 and 0x80 counts
// 128.
uint64_t estimate(const uint8_t* row, int length) {
  uint64_t sum = 0;
  for (int i = 0; i < length; ++i)
    sum += row[i] < 128 ? row[i] : 256 - row[i];
  return sum;
}

// Compresses into a zlib stream (header 78 5E, Adler-32 trailer).
uint8_t* deflateZlib(const uint8_t* src, size_t length, size_t* outLength) {
  z_stream zs{};
  if (deflateInit2(&zs, 5, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return nullptr;
  // deflateBound sizes the buffer so that one Z_FINISH call holds the whole stream. Any result
  // other than Z_STREAM_END frees the buffer and returns null.
  const uLong bound = deflateBound(&zs, static_cast<uLong>(length));
  auto* out = static_cast<uint8_t*>(std::malloc(bound));
  if (out == nullptr) {
    deflateEnd(&zs);
    return nullptr;
  }
  zs.next_in = const_cast<Bytef*>(src);
  zs.avail_in = static_cast<uInt>(length);
  zs.next_out = out;
  zs.avail_out = static_cast<uInt>(bound);
  const int result = deflate(&zs, Z_FINISH);
  *outLength = zs.total_out;
  deflateEnd(&zs);
  if (result != Z_STREAM_END) {
    std::free(out);
    return nullptr;
  }
  return out;
}

} // namespace

// Returns a buffer from malloc that the caller frees with std::free, or null for bad arguments, an
// oversized image or any failed allocation or compression. Each row y is read at pixels + y *
// stride.
uint8_t* writePngToMemory(const uint8_t* pixels, int stride, int width, int height, int n,
                          int* outLength, bool is16) {
  if (width <= 0 || height <= 0 || n < 1 || n > 4 || pixels == nullptr)
    return nullptr;
  // Example: width 100, RGBA, 16-bit gives 800 bytes per row. Each row also gets a filter-type
  // byte, so 50 rows need 40050 filtered bytes.
  const int64_t rowLength = int64_t(width) * n * (is16 ? 2 : 1);
  const int64_t filteredSize = (rowLength + 1) * height;
  // Sizes and offsets of the file are 32-bit; keep well inside them.
  if (filteredSize > 0x7fff0000)
    return nullptr;
  const int length = static_cast<int>(rowLength);
  auto* filtered = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(filteredSize)));
  auto* line = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(length)));
  if (filtered == nullptr || line == nullptr) {
    std::free(filtered);
    std::free(line);
    return nullptr;
  }
  for (int y = 0; y < height; ++y) {
    int best = 0;
    uint64_t bestCost = UINT64_MAX;
    for (int f = 0; f < 5; ++f) {
      encodeLine(pixels, stride, width, y, n, is16, f, line);
      const uint64_t cost = estimate(line, length);
      // The strict comparison keeps the earliest filter when costs are equal.
      if (cost < bestCost) {
        bestCost = cost;
        best = f;
      }
    }
    // line still holds the last filter tried (Paeth), so the chosen filter is run again.
    encodeLine(pixels, stride, width, y, n, is16, best, line);
    uint8_t* dst = filtered + static_cast<size_t>(y) * (length + 1);
    dst[0] = static_cast<uint8_t>(best);
    std::memcpy(dst + 1, line, static_cast<size_t>(length));
  }
  std::free(line);

  size_t zlen = 0;
  uint8_t* zdata = deflateZlib(filtered, static_cast<size_t>(filteredSize), &zlen);
  std::free(filtered);
  if (zdata == nullptr)
    return nullptr;
  // The fixed parts total 57 bytes: signature 8, IHDR 25, IDAT's length, type and CRC 12, and IEND
  // 12. This check keeps total inside an int.
  if (zlen > 0x7fff0000u - 57) {
    std::free(zdata);
    return nullptr;
  }
  const size_t total = 57 + zlen;
  auto* file = static_cast<uint8_t*>(std::malloc(total));
  if (file == nullptr) {
    std::free(zdata);
    return nullptr;
  }
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::memcpy(file, kSignature, 8);
  putBE32(file + 8, 13);
  std::memcpy(file + 12, "IHDR", 4);
  putBE32(file + 16, static_cast<uint32_t>(width));
  putBE32(file + 20, static_cast<uint32_t>(height));
  file[24] = is16 ? 16 : 8;
  file[25] = static_cast<uint8_t>(kColourType[n]);
  file[26] = file[27] = file[28] = 0;
  // The CRC covers the type and the data, 4 + 13 = 17 bytes.
  putBE32(file + 29, crc32Png(file + 12, 17));
  putBE32(file + 33, static_cast<uint32_t>(zlen));
  std::memcpy(file + 37, "IDAT", 4);
  std::memcpy(file + 41, zdata, zlen);
  std::free(zdata);
  putBE32(file + 41 + zlen, crc32Png(file + 37, 4 + zlen));
  putBE32(file + 45 + zlen, 0);
  std::memcpy(file + 49 + zlen, "IEND", 4);
  putBE32(file + 53 + zlen, crc32Png(file + 49 + zlen, 4));
  *outLength = static_cast<int>(total);
  return file;
}

// Only page 0 is written, and any pixel type outside the eight listed is refused. It succeeds only
// if the stream takes every byte in one write.
bool savePNG(const Image& image, IOStream* io, void* handle, int page, int, void*) {
  if (page != 0 || image.data == nullptr)
    return false;
  int n = 0;
  bool is16 = false;
  switch (image.type) {
  case PixelType::l8:
    n = 1;
    break;
  case PixelType::l16:
    n = 1, is16 = true;
    break;
  case PixelType::la8:
    n = 2;
    break;
  case PixelType::la16:
    n = 2, is16 = true;
    break;
  case PixelType::rgb8:
    n = 3;
    break;
  case PixelType::rgb16:
    n = 3, is16 = true;
    break;
  case PixelType::rgba8:
    n = 4;
    break;
  case PixelType::rgba16:
    n = 4, is16 = true;
    break;
  default:
    return false;
  }
  int length = 0;
  uint8_t* file =
      writePngToMemory(image.data, image.pitch, image.width, image.height, n, &length, is16);
  if (file == nullptr)
    return false;
  const size_t written = io->write(file, 1, static_cast<size_t>(length), handle);
  std::free(file);
  return written == static_cast<size_t>(length);
}

} // namespace lumbra
