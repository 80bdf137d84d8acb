// JPEG input: the arena, the input buffer and its two bit readers, the marker
// segments (tables, frame and scan headers, JFIF and EXIF resolution) and
// the Huffman tables with symbol decoding.
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "lumbra/jpeg_decoder.h"

namespace lumbra {

// A chunk of the decoder's arena, allocated as offsetof(data) plus its capacity, so `data` runs
// past the header for `capacity` bytes. Chunks are linked newest first.
struct ArenaBlock {
  ArenaBlock* next;
  size_t used;
  size_t capacity;
  alignas(16) uint8_t data[1];
};

namespace {

// kFrontRoom is the space before the data that stuff_byte pushes back into. kFillSize is the run
// of FF D9 pairs written after each refill.
constexpr int kFrontRoom = 128;
constexpr int kDataSize = 8192;
constexpr int kFillSize = 128;
constexpr size_t kArenaMinCapacity = 32512;

// The byte order is the one the TIFF header names (II little-endian, MM big-endian).
uint16_t load16(const uint8_t* p, bool littleEndian) {
  return littleEndian ? static_cast<uint16_t>(p[0] | (p[1] << 8))
                      : static_cast<uint16_t>((p[0] << 8) | p[1]);
}

uint32_t load32(const uint8_t* p, bool littleEndian) {
  return littleEndian ? (uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) |
                         (uint32_t(p[3]) << 24))
                      : ((uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) |
                         uint32_t(p[3]));
}

} // namespace

// ---------------------------------------------------------------- arena

void* jpeg_decoder::arena_alloc(size_t size, bool zero) {
  // Rounded to 8 rather than 4 so that records holding pointers (the
  // coefficient stores) stay naturally aligned.
  size = (size == 0 ? 1 : size + 7) & ~size_t(7);
  // First fit over the chunks, newest first. Single allocations are never freed; release_arena
  // frees everything at once. Sizes round up to 8, so a request of 13 takes 16.
  for (ArenaBlock* b = arena; b != nullptr; b = b->next) {
    if (b->capacity - b->used >= size) {
      void* p = b->data + b->used;
      b->used += size;
      if (zero)
        std::memset(p, 0, size);
      return p;
    }
  }
  // A new chunk is rounded up to a multiple of 2048 and is never smaller than the minimum. A
  // request of 40000 gets 40960; a request of 100 gets 32512.
  size_t capacity = (size + 2047) & ~size_t(2047);
  if (capacity < kArenaMinCapacity)
    capacity = kArenaMinCapacity;
  auto* b = static_cast<ArenaBlock*>(std::malloc(offsetof(ArenaBlock, data) + capacity));
  if (b == nullptr) {
    fail_decode(JpegError::outOfMemory);
    return nullptr;
  }
  b->next = arena;
  b->used = size;
  b->capacity = capacity;
  arena = b;
  if (zero)
    std::memset(b->data, 0, size);
  return b->data;
}

void jpeg_decoder::release_arena() {
  while (arena != nullptr) {
    ArenaBlock* next = arena->next;
    std::free(arena);
    arena = next;
  }
}

// Returns false so callers can write `return fail_decode(...)`. With read_fn cleared,
// prep_in_buffer treats the stream as ended from then on.
bool jpeg_decoder::fail_decode(JpegError code) {
  if (error_code == 0)
    error_code = static_cast<int>(code);
  read_fn = nullptr;
  return false;
}

// ---------------------------------------------------------------- input

bool jpeg_decoder::prep_in_buffer() {
  in_left = 0;
  in_ptr = in_buf + kFrontRoom;
  if (in_eof)
    return true; // the fill after the last data is already in place
  int total = 0;
  // Short reads are retried until 8192 bytes are in or the callback sets the end flag.
  while (total < kDataSize && !in_eof) {
    if (read_fn == nullptr) {
      in_eof = true;
      break;
    }
    const int n = read_fn(in_ptr + total, kDataSize - total, &in_eof, read_ctx);
    // A count outside [0, room left] is a read failure, and it also ends the input.
    if (n < 0 || n > kDataSize - total) {
      in_eof = true;
      return fail_decode(JpegError::streamRead);
    }
    total += n;
  }
  in_left = total;
  // 64 FF D9 pairs right after the data, so anything that looks ahead of in_left, such as the
  // two-byte peek in get_coded_bits, finds an EOI marker instead of stale bytes.
  for (int i = 0; i < kFillSize; i += 2) {
    in_ptr[total + i] = 0xFF;
    in_ptr[total + i + 1] = 0xD9;
  }
  return true;
}

// On a failed refill it returns 0 and sets *failed. Once the data is used up, it alternates FF and
// D9 without end.
uint8_t jpeg_decoder::next_raw_byte(bool* failed) {
  if (in_left == 0) {
    if (!prep_in_buffer()) {
      *failed = true;
      return 0;
    }
    if (in_left == 0) {
      // An exhausted stream reads as an endless run of EOI markers.
      pad_toggle ^= 1;
      // The toggle flips first, so the pad starts with FF.
      return pad_toggle ? 0xFF : 0xD9;
    }
  }
  --in_left;
  return *in_ptr++;
}

void jpeg_decoder::stuff_byte(uint8_t b) {
  // At most six bytes are ever pushed back in a row; the front room holds 128.
  if (in_ptr > in_buf) {
    *--in_ptr = b;
    ++in_left;
  }
}

// Reads one entropy-coded byte. FF 00 gives FF, which removes the stuffing. FF followed by
// anything else pushes both bytes back and returns FF, so each later call meets the same marker
// and keeps returning FF.
uint8_t jpeg_decoder::get_octet() {
  bool failed = false;
  const uint8_t c = next_raw_byte(&failed);
  if (c != 0xFF)
    return c;
  const uint8_t n = next_raw_byte(&failed);
  if (n == 0x00)
    return 0xFF;
  // A marker: leave it in the stream, where it keeps reading as 1-bits
  // until marker parsing consumes it.
  stuff_byte(n);
  stuff_byte(0xFF);
  return 0xFF;
}

// `bit_buf` holds bits_left + 16 valid bits from its top; the next bits are
// the most significant ones.
uint32_t jpeg_decoder::get_bits(int n, bool* failed) {
  if (n <= 0)
    return 0;
  // The result is the top n of the bits_left + 16 valid bits.
  const uint32_t result = bit_buf >> (32 - n);
  const int had = bits_left;
  bits_left -= n;
  // Example: bits_left 3, n 8. The buffer shifts by 3, leaving 16 valid bits on top, and two new
  // bytes fill the low 16. A further shift of 5 finishes the read, and bits_left ends at 11, that
  // is 27 valid bits.
  if (bits_left <= 0) {
    bit_buf <<= had;
    const uint32_t b1 = next_raw_byte(failed);
    const uint32_t b2 = next_raw_byte(failed);
    bit_buf |= (b1 << 8) | b2;
    bit_buf <<= -bits_left;
    bits_left += 16;
  } else {
    bit_buf <<= n;
  }
  return result;
}

bool jpeg_decoder::fix_in_buffer() {
  // Marker parsing leaves whole bytes of look-ahead in the bit buffer; they
  // go back into the input, last first, and the buffer restarts on them.
  if (bits_left == 16)
    stuff_byte(static_cast<uint8_t>(bit_buf));
  if (bits_left >= 8)
    stuff_byte(static_cast<uint8_t>(bit_buf >> 8));
  // The bytes at bits 31..24 and 23..16 are always valid, since at least 16 bits are. They go back
  // last, so the next byte is read first.
  stuff_byte(static_cast<uint8_t>(bit_buf >> 16));
  stuff_byte(static_cast<uint8_t>(bit_buf >> 24));
  // Starting from 16, each get_coded_bits(16) drops its 16 bits and loads two bytes through
  // get_octet. After two calls the buffer holds the next four bytes, with stuffing and markers
  // handled.
  bits_left = 16;
  get_coded_bits(16);
  get_coded_bits(16);
  return error_code == 0;
}

bool jpeg_decoder::initit(JpegReadFn fn, void* context) {
  release_arena();
  error_code = 0;
  ready = false;
  read_fn = fn;
  read_ctx = context;
  in_eof = false;
  pad_toggle = 0;
  // 64 marks every zigzag position of every block as possibly non-zero.
  for (int& z : block_max_zag)
    z = 64;
  if (!prep_in_buffer())
    return false;
  bool failed = false;
  // Primes the buffer: two 16-bit reads fill all 32 bits with the first four bytes. Their return
  // values are discarded.
  bits_left = 16;
  bit_buf = 0;
  get_bits(16, &failed);
  get_bits(16, &failed);
  return !failed && error_code == 0;
}

// ---------------------------------------------------------------- markers

bool jpeg_decoder::locate_soi_marker() {
  bool failed = false;
  uint32_t last = get_bits(8, &failed);
  uint32_t cur = get_bits(8, &failed);
  if (failed)
    return false;
  // Taken at once only when FF D8 are the first two bytes.
  if (last == 0xFF && cur == 0xD8)
    return true;
  // Otherwise the next 4095 bytes are searched. An EOI first, or no SOI at all, means not a JPEG.
  // An exhausted stream reads as FF D9, so it ends the search.
  for (int left = 4095; left > 0; --left) {
    last = cur;
    cur = get_bits(8, &failed);
    if (failed)
      return false;
    if (last != 0xFF)
      continue;
    if (cur == 0xD8) {
      // Accepted only when a marker follows at once.
      if ((bit_buf >> 24) == 0xFF)
        return true;
      return fail_decode(JpegError::notJpeg);
    }
    if (cur == 0xD9)
      return fail_decode(JpegError::notJpeg);
  }
  return fail_decode(JpegError::notJpeg);
}

bool jpeg_decoder::locate_sof_marker() {
  if (!locate_soi_marker())
    return false;
  bool failed = false;
  const int c = process_markers(&failed);
  if (failed)
    return false;
  // Only Huffman SOF0, SOF1 and SOF2 continue. Any other marker that process_markers hands back
  // fails here, including SOS or EOI before a frame.
  switch (c) {
  case 0xC0:
  case 0xC1:
    return read_sof_marker();
  case 0xC2:
    progressive = 1;
    return read_sof_marker();
  case 0xC9:
    return fail_decode(JpegError::arithmeticCoding);
  default:
    return fail_decode(JpegError::unsupportedMarker);
  }
}

int jpeg_decoder::process_markers(bool* failed) {
  *failed = false;
  for (;;) {
    bool f = false;
    uint32_t c;
    // Skips to an FF, then past any run of FF fill bytes. The marker code is the first byte that
    // is not FF.
    do {
      c = get_bits(8, &f);
    } while (c != 0xFF && !f);
    do {
      c = get_bits(8, &f);
    } while (c == 0xFF && !f);
    if (f || error_code != 0) {
      *failed = true;
      return 0;
    }
    if (c == 0x00)
      continue; // a stuffed byte outside a scan: keep skipping

    bool ok = true;
    // Frame, scan, SOI and EOI markers go back to the caller with their segments unread. Table,
    // restart and APP0/APP1/APP14 segments are read here. TEM, JPG, RST and DAC are errors. Any
    // other segment is skipped by its length.
    switch (c) {
    case 0xC0:
    case 0xC1:
    case 0xC2:
    case 0xC3:
    case 0xC5:
    case 0xC6:
    case 0xC7:
    case 0xC9:
    case 0xCA:
    case 0xCB:
    case 0xCD:
    case 0xCE:
    case 0xCF:
    case 0xD8:
    case 0xD9:
    case 0xDA:
      return static_cast<int>(c);
    case 0xC4:
      ok = read_dht_marker();
      break;
    case 0xDB:
      ok = read_dqt_marker();
      break;
    case 0xDD:
      ok = read_dri_marker();
      break;
    case 0xE0:
      ok = read_app0_marker();
      break;
    case 0xE1:
      ok = read_app1_marker();
      break;
    case 0xEE:
      ok = read_app14_marker();
      break;
    case 0xCC:
      ok = fail_decode(JpegError::arithmeticCoding);
      break;
    case 0x01:
    case 0xC8:
    case 0xD0:
    case 0xD1:
    case 0xD2:
    case 0xD3:
    case 0xD4:
    case 0xD5:
    case 0xD6:
    case 0xD7:
      ok = fail_decode(JpegError::unexpectedMarker);
      break;
    default:
      ok = skip_segment();
      break;
    }
    if (!ok || error_code != 0) {
      *failed = true;
      return 0;
    }
  }
}

bool jpeg_decoder::skip_segment() {
  bool failed = false;
  const int length = static_cast<int>(get_bits(16, &failed));
  // The length counts its own two bytes, so 0 or 1 cannot describe a segment.
  if (length < 2)
    return fail_decode(JpegError::badSegmentLength);
  for (int i = 2; i < length && !failed; ++i)
    get_bits(8, &failed);
  return !failed;
}

bool jpeg_decoder::read_dri_marker() {
  bool failed = false;
  // The length must be exactly 4: two bytes of length and two of interval.
  if (get_bits(16, &failed) != 4)
    return fail_decode(JpegError::badDriLength);
  restart_interval = static_cast<int>(get_bits(16, &failed));
  return !failed;
}

bool jpeg_decoder::read_sof_marker() {
  bool failed = false;
  const uint32_t length = get_bits(16, &failed);
  // Only 8-bit samples are accepted. Each dimension must lie in 1..kMaxFrameDimension.
  if (get_bits(8, &failed) != 8)
    return fail_decode(JpegError::badPrecision);
  height = static_cast<int>(get_bits(16, &failed));
  if (height < 1 || height > kMaxFrameDimension)
    return fail_decode(JpegError::badHeight);
  width = static_cast<int>(get_bits(16, &failed));
  if (width < 1 || width > kMaxFrameDimension)
    return fail_decode(JpegError::badWidth);
  frame_comps = static_cast<int>(get_bits(8, &failed));
  if (frame_comps > 4)
    return fail_decode(JpegError::tooManyComponents);
  // The length must match the component count exactly; three components need 8 + 9 = 17.
  if (length != 8 + 3u * static_cast<uint32_t>(frame_comps))
    return fail_decode(JpegError::badSofLength);
  for (int i = 0; i < frame_comps; ++i) {
    comp_id[i] = static_cast<int>(get_bits(8, &failed));
    // One byte holds both sampling factors: the high nibble is horizontal, the low nibble
    // vertical.
    h_samp[i] = static_cast<int>(get_bits(4, &failed));
    v_samp[i] = static_cast<int>(get_bits(4, &failed));
    quant_sel[i] = static_cast<int>(get_bits(8, &failed));
  }
  return !failed && error_code == 0;
}

bool jpeg_decoder::read_dqt_marker() {
  bool failed = false;
  int length = static_cast<int>(get_bits(16, &failed));
  if (length < 2)
    return fail_decode(JpegError::badDqtMarker);
  length -= 2;
  // One segment may carry several tables. Each one is a precision/slot byte plus 64 values of 8 or
  // 16 bits, so 65 or 129 bytes. A length field of 132 leaves 130, which is two 8-bit tables.
  while (length > 0) {
    const uint32_t n = get_bits(8, &failed);
    const int slot = static_cast<int>(n & 15);
    const bool wide = (n >> 4) != 0;
    if (slot > 3)
      return fail_decode(JpegError::badDqtTable);
    const int size = wide ? 129 : 65;
    if (length < size)
      return fail_decode(JpegError::badDqtLength);
    int16_t values[64];
    for (int16_t& v : values)
      v = static_cast<int16_t>(get_bits(wide ? 16 : 8, &failed));
    if (failed || error_code != 0)
      return false;
    // A slot's block is allocated once. Redefining the slot overwrites it in place, so later scans
    // use the newest values.
    if (quant[slot] == nullptr) {
      quant[slot] = static_cast<int16_t*>(arena_alloc(64 * sizeof(int16_t), false));
      if (quant[slot] == nullptr)
        return false;
    }
    std::memcpy(quant[slot], values, sizeof values);
    length -= size;
  }
  return true;
}

bool jpeg_decoder::read_dht_marker() {
  bool failed = false;
  int length = static_cast<int>(get_bits(16, &failed));
  if (length < 2)
    return fail_decode(JpegError::badDhtMarker);
  length -= 2;
  // Each table is a class/slot byte, 16 counts of codes by length, then `total` symbols. All of it
  // must fit in the bytes left.
  while (length > 0) {
    const uint32_t index = get_bits(8, &failed);
    uint8_t counts[17];
    counts[0] = 0;
    int total = 0;
    for (int i = 1; i <= 16; ++i) {
      counts[i] = static_cast<uint8_t>(get_bits(8, &failed));
      total += counts[i];
    }
    if (total > 255)
      return fail_decode(JpegError::badDhtCounts);
    if (length < 17 + total)
      return fail_decode(JpegError::badDhtMarker);
    // Zeroed so that the unused entries past `total` read as 0 in the 256-byte copy.
    uint8_t values[256] = {};
    for (int i = 0; i < total; ++i)
      values[i] = static_cast<uint8_t>(get_bits(8, &failed));
    // DC tables take slots 0-3 and AC tables take 4-7. Index 0x11 (AC table 1) gives 1 + 4 = 5. A
    // table number from 4 to 15 can reach 8 or more and is refused.
    const int slot = static_cast<int>((index & 15) + 4 * ((index >> 4) & 1));
    if (slot >= 8)
      return fail_decode(JpegError::badDhtIndex);
    if (failed || error_code != 0)
      return false;
    if (huff_counts[slot] == nullptr) {
      huff_counts[slot] = static_cast<uint8_t*>(arena_alloc(17, false));
      huff_values[slot] = static_cast<uint8_t*>(arena_alloc(256, false));
      if (huff_counts[slot] == nullptr || huff_values[slot] == nullptr)
        return false;
    }
    std::memcpy(huff_counts[slot], counts, 17);
    std::memcpy(huff_values[slot], values, 256);
    length -= 17 + total;
  }
  return true;
}

bool jpeg_decoder::read_sos_marker() {
  bool failed = false;
  const uint32_t length = get_bits(16, &failed);
  const int n = static_cast<int>(get_bits(8, &failed));
  // The length must be 6 + 2n; three components need 12.
  if (n < 1 || n > 4 || length != 2u * static_cast<uint32_t>(n) + 6)
    return fail_decode(JpegError::badSosLength);
  scan_comps = n;
  for (int i = 0; i < n; ++i) {
    const int id = static_cast<int>(get_bits(8, &failed));
    const uint32_t tables = get_bits(8, &failed);
    int c = 0;
    // Scan components are found by their frame identifier, and scan_list keeps the frame index.
    while (c < frame_comps && comp_id[c] != id)
      ++c;
    if (c >= frame_comps)
      return fail_decode(JpegError::badSosComponent);
    scan_list[i] = c;
    // The DC selector is the high nibble (0-15), and the AC selector is the low nibble shifted to
    // 4-19. check_huff_tables refuses any selector above 7.
    dc_sel[c] = static_cast<int>(tables >> 4);
    ac_sel[c] = static_cast<int>(tables & 15) + 4;
  }
  spectral_start = static_cast<int>(get_bits(8, &failed));
  spectral_end = static_cast<int>(get_bits(8, &failed));
  approx_high = static_cast<int>(get_bits(4, &failed));
  approx_low = static_cast<int>(get_bits(4, &failed));
  // A sequential scan always covers the whole band 0..63, whatever its header says.
  if (!progressive) {
    spectral_start = 0;
    spectral_end = 63;
  }
  return !failed && error_code == 0;
}

// JFIF: the pixel densities and their unit.
bool jpeg_decoder::read_app0_marker() {
  bool failed = false;
  const int length = static_cast<int>(get_bits(16, &failed));
  if (length <= 6)
    return fail_decode(JpegError::badSegmentLength);
  uint8_t id[5];
  for (uint8_t& b : id)
    b = static_cast<uint8_t>(get_bits(8, &failed));
  int skip = length - 7;
  // The comparison takes five bytes, so the identifier must be JFIF followed by its NUL.
  if (std::memcmp(id, "JFIF", 5) == 0)
    saw_jfif = true;
  // Version (2), units (1) and two densities (2 + 2) after the length and identifier need at least
  // 2 + 5 + 7 = 14 bytes.
  if (std::memcmp(id, "JFIF", 5) == 0 && length >= 14) {
    get_bits(16, &failed); // version
    const uint32_t units = get_bits(8, &failed);
    const uint32_t x = get_bits(16, &failed);
    const uint32_t y = get_bits(16, &failed);
    skip = length - 14;
    // A zero density describes no resolution at all; it must not turn
    // into an infinite or NaN aspect ratio.
    if (x != 0 && y != 0) {
      aspect = static_cast<float>(double(x) / double(y));
      if (units == 1) {
        dpi_x = static_cast<float>(x);
        dpi_y = static_cast<float>(y);
      } else if (units == 2) {
        // Dots per centimetre times 2.54 gives dots per inch: 72 becomes 182.88.
        dpi_x = static_cast<float>(x) * 100.0f / 39.37008f;
        dpi_y = static_cast<float>(y) * 100.0f / 39.37008f;
      } else if (units == 0) {
        // Units 0 give only a pixel aspect, and the resolution is recorded as unknown (-1). Other
        // unit codes leave the DPI untouched.
        dpi_x = dpi_y = -1.0f;
      }
    }
  }
  for (int i = 0; i < skip && !failed; ++i)
    get_bits(8, &failed);
  return !failed && error_code == 0;
}

namespace {

// The TIFF structure of an EXIF payload; every read is checked against
// `size`, and the IFD chain is followed at most kMaxIfds links without
// revisiting an IFD.
bool parseExifResolution(const uint8_t* tiff, size_t size, float* dpiX, float* dpiY,
                         float* aspect) {
  constexpr int kMaxIfds = 32;
  // The 8-byte header is the byte order, 42, and the offset of the first IFD.
  if (size < 8)
    return false;
  bool le;
  if (tiff[0] == 0x49 && tiff[1] == 0x49)
    le = true;
  else if (tiff[0] == 0x4D && tiff[1] == 0x4D)
    le = false;
  else
    return false;
  if (load16(tiff + 2, le) != 42)
    return false;
  uint32_t offset = load32(tiff + 4, le);
  // TIFF defaults: 72 per inch, unit 2.
  double xres = 72.0, yres = 72.0;
  int unit = 2;
  if (offset == 0) {
    *dpiX = *dpiY = 72.0f;
    *aspect = 1.0f;
    return true;
  }
  uint32_t visited[kMaxIfds];
  int ifds = 0;
  while (offset != 0) {
    for (int i = 0; i < ifds; ++i)
      if (visited[i] == offset)
        return false; // the chain loops
    if (ifds == kMaxIfds)
      return false;
    visited[ifds++] = offset;
    // Each IFD needs its 2-byte count inside the payload before anything else is read.
    if (offset > size || size - offset < 2)
      return false;
    const uint32_t entries = load16(tiff + offset, le);
    // Count, 12-byte entries and the 4-byte next offset, summed in 64 bits so a huge count cannot
    // wrap. An IFD at 8 with 3 entries ends at 8 + 2 + 36 + 4 = 50.
    const uint64_t end = uint64_t(offset) + 2 + 12 * uint64_t(entries) + 4;
    if (end > size)
      return false;
    const uint8_t* e = tiff + offset + 2;
    for (uint32_t i = 0; i < entries; ++i, e += 12) {
      const uint16_t tag = load16(e, le);
      // Tags 282 and 283 are the X and Y resolution, rationals stored at an offset from the TIFF
      // start. Tag 296 is the resolution unit. A later IFD overwrites values found earlier.
      if (tag == 282 || tag == 283) {
        const uint32_t at = load32(e + 8, le);
        if (at > size || size - at < 8)
          return false;
        const uint32_t num = load32(tiff + at, le);
        const uint32_t den = load32(tiff + at + 4, le);
        // A zero rational gives no resolution, not an infinite one.
        if (num != 0 && den != 0)
          (tag == 282 ? xres : yres) = double(num) / double(den);
      } else if (tag == 296) {
        unit = load16(e + 8, le);
      }
    }
    // After the loop, `e` points at the next-IFD offset.
    offset = load32(e, le);
  }
  // Unit 2 is inches and unit 3 is centimetres. Any other unit writes no output but still
  // succeeds.
  if (unit == 2) {
    *dpiX = static_cast<float>(xres);
    *dpiY = static_cast<float>(yres);
    *aspect = static_cast<float>(xres / yres);
  } else if (unit == 3) {
    *dpiX = static_cast<float>(xres * 100.0) / 39.37008f;
    *dpiY = static_cast<float>(yres * 100.0) / 39.37008f;
    *aspect = static_cast<float>(xres / yres);
  }
  return true;
}

} // namespace

// EXIF: the resolution tags of the TIFF structure inside.
bool jpeg_decoder::read_app1_marker() {
  bool failed = false;
  const int length = static_cast<int>(get_bits(16, &failed));
  if (length < 2)
    return fail_decode(JpegError::badSegmentLength);
  // The whole payload is copied, so the TIFF parser can check each offset against its size. A
  // length of 2 gives an empty payload.
  const size_t size = static_cast<size_t>(length - 2);
  auto* payload = static_cast<uint8_t*>(std::malloc(size + 1));
  if (payload == nullptr)
    return fail_decode(JpegError::outOfMemory);
  for (size_t i = 0; i < size; ++i)
    payload[i] = static_cast<uint8_t>(get_bits(8, &failed));
  bool ok = !failed && error_code == 0;
  // Only an Exif payload is parsed, and a malformed one fails the whole decode. Any other APP1
  // content is read and dropped.
  if (ok && size >= 6 && std::memcmp(payload, "Exif\0\0", 6) == 0) {
    if (!parseExifResolution(payload + 6, size - 6, &dpi_x, &dpi_y, &aspect))
      ok = fail_decode(JpegError::decodeError);
  }
  std::free(payload);
  return ok;
}

// Adobe: "Adobe", version, two flag words, then the colour transform.
bool jpeg_decoder::read_app14_marker() {
  bool failed = false;
  const int length = static_cast<int>(get_bits(16, &failed));
  if (length < 2)
    return fail_decode(JpegError::badSegmentLength);
  uint8_t payload[12];
  int read = 0;
  // Keeps at most 12 bytes: "Adobe" (5), version (2), two flag words (4), then the transform at
  // index 11. The rest is skipped, and a shorter segment is ignored.
  for (; read < length - 2 && read < 12 && !failed; ++read)
    payload[read] = static_cast<uint8_t>(get_bits(8, &failed));
  for (int i = read; i < length - 2 && !failed; ++i)
    get_bits(8, &failed);
  if (!failed && read == 12 && std::memcmp(payload, "Adobe", 5) == 0) {
    saw_adobe = true;
    adobe_transform = payload[11];
  }
  return !failed && error_code == 0;
}

bool jpeg_decoder::frame_is_rgb() const {
  // A JFIF header means YCbCr, whatever follows. Next comes the Adobe transform (0 means RGB), and
  // last the component identifiers 'R', 'G', 'B'.
  if (frame_comps != 3 || saw_jfif)
    return false;
  if (saw_adobe)
    return adobe_transform == 0;
  return comp_id[0] == 'R' && comp_id[1] == 'G' && comp_id[2] == 'B';
}

// ---------------------------------------------------------------- Huffman

bool jpeg_decoder::check_huff_tables() {
  // Only the tables this scan uses must exist: DC when the band starts at 0, AC when it goes past
  // 0.
  for (int i = 0; i < scan_comps; ++i) {
    const int c = scan_list[i];
    if (spectral_start == 0) {
      const int slot = dc_sel[c];
      if (slot > 7 || huff_counts[slot] == nullptr)
        return fail_decode(JpegError::undefinedHuffmanTable);
      // A DC symbol is the bit count of a difference: above 15 it
      // names no category (and would read more bits than exist).
      const uint8_t* counts = huff_counts[slot];
      int total = 0;
      for (int l = 1; l <= 16; ++l)
        total += counts[l];
      for (int s = 0; s < total; ++s)
        if (huff_values[slot][s] > 15)
          return fail_decode(JpegError::decodeError);
    }
    if (spectral_end > 0) {
      const int slot = ac_sel[c];
      if (slot > 7 || huff_counts[slot] == nullptr)
        return fail_decode(JpegError::undefinedHuffmanTable);
    }
  }
  // Every defined slot is rebuilt before each scan, so a table redefined between scans takes
  // effect.
  for (int slot = 0; slot < 8; ++slot) {
    if (huff_counts[slot] == nullptr)
      continue;
    if (huff_tabs[slot] == nullptr) {
      huff_tabs[slot] = static_cast<huff_tables*>(arena_alloc(sizeof(huff_tables), false));
      if (huff_tabs[slot] == nullptr)
        return false;
    }
    if (!make_huff_table(slot, huff_tabs[slot]))
      return fail_decode(JpegError::decodeError);
  }
  return true;
}

// Builds the 8-bit look-up tables and the tree of longer codes from the
// canonical code. False for an over-subscribed code space, which would
// otherwise index past the tables.
bool jpeg_decoder::make_huff_table(int slot, huff_tables* t) {
  const uint8_t* counts = huff_counts[slot];
  const uint8_t* values = huff_values[slot];
  std::memset(t, 0, sizeof *t);
  int nextFree = -1;
  uint32_t code = 0;
  int p = 0;
  // Canonical order: codes of one length are consecutive, and moving to the next length doubles
  // the code. Counts of 0, 2 and 1 for lengths 1-3 give 00, 01, then 100.
  for (int len = 1; len <= 16; ++len, code <<= 1) {
    for (int j = 0; j < counts[len]; ++j, ++code) {
      // A code reaching 2^len means the length has more codes than it can hold.
      if (code >= (1u << len))
        return false;
      const int sym = values[p++];
      t->code_length[sym] = static_cast<uint8_t>(len);
      if (len <= 8) {
        // A short code fills 2^(8 - len) fast entries. The 3-bit code 100 fills entries 128..159.
        const uint32_t base = code << (8 - len);
        const int e = sym & 15;
        for (uint32_t x = 0; x < (1u << (8 - len)); ++x) {
          const uint32_t idx = base + x;
          t->fast_symbol[idx] = sym;
          // When the code plus its extra bits (the symbol's low nibble) fit in 8 bits, the extra
          // value is pre-cut, flagged 0x8000, and the total length stored. With len 3 and e 2,
          // entry 0b10011xxx holds extra 0b11 = 3.
          if (e > 0 && len + e <= 8) {
            const uint32_t extra = (idx >> (8 - len - e)) & ((1u << e) - 1);
            t->fast_symbol_extra[idx] =
                sym | 0x8000 | ((len + e) << 8) | static_cast<int32_t>(extra << 16);
          } else {
            // Otherwise only the code length is stored, and huff_decode reads the extra bits
            // afterwards.
            t->fast_symbol_extra[idx] = sym | (len << 8);
          }
        }
        continue;
      }
      // A longer code is reached through its first 8 bits. That fast entry becomes a negative node
      // whose two children are tree[-node] (bit 0) and tree[-node - 1] (bit 1).
      const uint32_t prefix = code >> (len - 8);
      int node = t->fast_symbol[prefix];
      if (node >= 0) {
        // Nodes are handed out as -1, -3, ..., -511, using tree pairs (1, 0) through (511, 510).
        // Past that the tree is full.
        if (nextFree < -511)
          return false;
        node = nextFree;
        nextFree -= 2;
        t->fast_symbol[prefix] = node;
        // The extra-bits table points to the same node, so both decoders fall through to the tree.
        t->fast_symbol_extra[prefix] = node;
      }
      // Walks the bits after the first 8, creating inner nodes as needed, and places the symbol at
      // the last bit.
      for (int bit = len - 9; bit >= 0; --bit) {
        const int b = static_cast<int>((code >> bit) & 1);
        int32_t& branch = t->tree[-(node + b)];
        if (bit == 0) {
          branch = sym;
          break;
        }
        if (branch == 0) {
          if (nextFree < -511)
            return false;
          branch = nextFree;
          nextFree -= 2;
        } else if (branch > 0) {
          return false; // passes through a leaf: not a prefix code
        }
        node = branch;
      }
    }
  }
  return true;
}

} // namespace lumbra
