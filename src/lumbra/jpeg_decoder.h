// The JPEG decoder behind Lumbra's JPEG reader: 8-bit Huffman-coded
// baseline (SOF0), extended sequential (SOF1) and progressive (SOF2) frames
// of one (grey) or three (YCbCr) components, luma sampled 1x1, 2x1, 1x2 or
// 2x2 and chroma 1x1.
//
// Summary
//   A `jpeg_decoder` lives on its caller's stack for one decode. `initit`
//   primes it on a read callback, `locate_sof_marker` reads up to the frame
//   header, `begin_decoding` sets up the frame (and, for a progressive frame,
//   entropy-decodes every scan), and each `decode` then hands out one output
//   row: one byte per pixel for grey, R, G, B, 255 for colour.
//   The files: jpeg_markers.cpp (input, bit readers, marker segments,
//   Huffman tables), jpeg_transform.cpp (inverse DCT, DCT-domain chroma
//   upsampling, colour conversion), jpeg_sequential.cpp (frame and scan
//   set-up, sequential scans, row delivery), jpeg_progressive.cpp
//   (progressive scans) and jpeg.cpp (the one-shot entry and the format
//   plug-in).
//
// Failures
//   The first failure is sticky: `fail_decode` records a `JpegError`, stops
//   all further input, and every later step refuses. Every count, selector
//   and offset taken from the file is checked before it indexes anything.
//   End of input is not a failure: an exhausted stream reads as an endless
//   run of EOI markers, which the entropy decoder sees as 1-bits.
//
// Thread safety
//   Reentrant: no global state is written; memory comes from the C heap
//   through the decoder's own arena and is freed when the decoder ends.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lumbra {

enum class JpegError : int32_t {
  none = 0,
  outOfMemory = -224,
  streamRead = -225,
  badSuccessive = -226,
  badSpectral = -227,
  tooManyBlocks = -228,
  badRestartMarker = -229,
  decodeError = -230,
  unsupportedSampling = -231,
  unsupportedColourSpace = -232,
  undefinedHuffmanTable = -234,
  undefinedQuantTable = -235,
  badDqtLength = -237,
  unsupportedMarker = -238,
  notJpeg = -239,
  unexpectedMarker = -240,
  arithmeticCoding = -241,
  badSosComponent = -243,
  badSosLength = -244,
  badDriLength = -245,
  badSegmentLength = -246,
  badSofLength = -247,
  tooManyComponents = -248,
  badWidth = -249,
  badHeight = -250,
  badPrecision = -251,
  badDqtTable = -252,
  badDqtMarker = -253,
  badDhtMarker = -254,
  badDhtIndex = -255,
  badDhtCounts = -256,
};

// Fills `buffer` with up to `max` bytes and returns the count (0 to max), or
// -1 for an error. Sets `*end` once no more bytes will come. A callback that
// returns fewer bytes without setting the end flag is called again.
using JpegReadFn = int (*)(uint8_t* buffer, int max, bool* end, void* context);

// Zigzag position k -> natural (row-major) index.
inline constexpr int32_t g_ZAG[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
};

// The decoded sizes of the largest MCU list a scan may have.
inline constexpr int kMaxBlocksPerMcu = 10;
inline constexpr int kMaxBlocksPerRow = 8192;
inline constexpr int kMaxFrameDimension = 16384;

struct huff_tables {
  int32_t fast_symbol[256];       // symbol, or a tree node (negative)
  int32_t fast_symbol_extra[256]; // symbol | length and extra bits packed, or a node
  uint8_t code_length[256];       // by symbol
  int32_t tree[512];
};

// A progressive coefficient store of one component.
struct coeff_buf {
  int16_t* data;
  int blocks_x, blocks_y;
  int block_len_x, block_len_y;
  int block_bytes;

  int16_t* block(int x, int y) const {
    return data + (static_cast<size_t>(y) * blocks_x + x) * (block_bytes / 2);
  }
};

struct ArenaBlock;

struct jpeg_decoder {
  ArenaBlock* arena = nullptr;
  int width = 0, height = 0;
  JpegReadFn read_fn = nullptr;
  void* read_ctx = nullptr;
  int progressive = 0;
  uint8_t* huff_counts[8] = {};
  uint8_t* huff_values[8] = {};
  int16_t* quant[4] = {};
  int scan_type = 0;
  int frame_comps = 0;
  int h_samp[4] = {}, v_samp[4] = {}, quant_sel[4] = {}, comp_id[4] = {};
  int h_blocks[4] = {}, v_blocks[4] = {};
  int scan_comps = 0, scan_list[4] = {};
  int dc_sel[4] = {}, ac_sel[4] = {};
  int spectral_start = 0, spectral_end = 0, approx_low = 0, approx_high = 0;
  int mcu_width = 0, mcu_height = 0;
  int blocks_per_mcu = 0;
  int max_blocks_per_row = 0;
  int mcus_per_row = 0, mcus_per_col = 0;
  int mcu_order[kMaxBlocksPerMcu] = {};
  int lines_left = 0, mcu_lines_left = 0;
  int row_bytes = 0, padded_row_bytes = 0, out_bpp = 0;
  huff_tables* huff_tabs[8] = {};
  coeff_buf* dc_coeffs[4] = {};
  coeff_buf* ac_coeffs[4] = {};
  int eob_run = 0;
  int block_row[4] = {};
  uint8_t* in_ptr = nullptr;
  int in_left = 0;
  int pad_toggle = 0;
  bool in_eof = false;
  // 128 bytes of room in front (pushed-back bytes), 8192 data bytes plus
  // 128 bytes of FF D9 fill, 128 bytes of end room.
  uint8_t in_buf[128 + 8192 + 128 + 128] = {};
  int bits_left = 0;
  uint32_t bit_buf = 0;
  int restart_interval = 0, restarts_left = 0, next_restart = 0;
  int max_mcus_per_row = 0, max_blocks_per_mcu = 0;
  int expanded_blocks_per_mcu = 0, expanded_blocks_per_row = 0, expanded_blocks_per_comp = 0;
  bool dct_upsample = false;
  int max_mcus_per_col = 0;
  int last_dc[4] = {};
  int16_t* mcu_coeffs = nullptr;
  int block_max_zag[kMaxBlocksPerMcu] = {};
  uint8_t* sample_buf = nullptr;
  // Colour conversion tables (R, G and B contributions of Cb and Cr).
  int32_t cr_r[256] = {}, cb_b[256] = {}, cr_g[256] = {}, cb_g[256] = {};
  uint8_t* out_row_0 = nullptr;
  uint8_t* out_row_1 = nullptr;
  int error_code = 0;
  bool ready = false;
  // What the file says of its colour space: a JFIF header means YCbCr, an
  // Adobe segment names its transform (0: the components are R, G, B).
  bool saw_jfif = false, saw_adobe = false;
  int adobe_transform = 0;
  float dpi_x = __builtin_nanf(""), dpi_y = __builtin_nanf(""), aspect = __builtin_nanf("");

  jpeg_decoder() = default;
  jpeg_decoder(const jpeg_decoder&) = delete;
  jpeg_decoder& operator=(const jpeg_decoder&) = delete;
  ~jpeg_decoder() { release_arena(); }

  // --- stream, markers and entropy decoding (jpeg_markers.cpp) ---
  bool initit(JpegReadFn fn, void* context);
  bool locate_soi_marker();
  bool locate_sof_marker();
  int process_markers(bool* failed);
  bool read_sof_marker();
  bool read_sos_marker();
  bool read_dht_marker();
  bool read_dqt_marker();
  bool read_dri_marker();
  bool skip_segment();
  bool read_app0_marker();
  bool read_app1_marker();
  bool read_app14_marker();
  // True for a three-component frame whose components are R, G and B
  // rather than Y, Cb and Cr.
  bool frame_is_rgb() const;
  bool check_huff_tables();
  bool make_huff_table(int slot, huff_tables* t);
  bool prep_in_buffer();
  uint8_t next_raw_byte(bool* failed);
  void stuff_byte(uint8_t b);
  uint8_t get_octet();
  uint32_t get_bits(int n, bool* failed);
  uint32_t get_coded_bits(int n);
  bool fix_in_buffer();
  int huff_decode(const huff_tables* t);
  int huff_decode(const huff_tables* t, int& extra);
  // Records the first failure and stops all further input. The arena is
  // kept until the decoder ends so that no step still running on a failed
  // path can touch freed memory.
  bool fail_decode(JpegError code);
  void* arena_alloc(size_t size, bool zero);
  void release_arena();

  // --- transforms (jpeg_transform.cpp) ---
  void build_colour_tables();
  void transform_mcu(int mcu); // idct of every block of one MCU into sample_buf
  void transform_mcu_expand(int mcu);
  void H1V1Convert();
  void H2V1Convert();
  void H1V2Convert();
  void expanded_convert();

  // --- frame and scan set-up, sequential decoding, rows (jpeg_sequential.cpp) ---
  bool init_frame();
  bool init_scan(bool* failed);
  bool calc_mcu_block_order();
  bool decode_next_row();
  bool process_restart();
  // 0: a row was delivered, 1: every row was delivered before, -1: failure.
  int decode(const uint8_t** row, unsigned* length);
  // After `locate_sof_marker`: frame set-up, then every scan of a
  // progressive frame or the first scan of a sequential one. Sets `ready`
  // whatever happened; a failure makes the first `decode` return -1.
  void begin_decoding();

  // --- progressive decoding (jpeg_progressive.cpp) ---
  bool init_progressive();
  coeff_buf* coeff_buf_open(int blocks_x, int blocks_y, int block_len_x, int block_len_y,
                            bool* failed);
  using BlockDecoder = bool (*)(jpeg_decoder& d, int component, int block_x, int block_y);
  bool decode_scan(BlockDecoder decodeBlock);
  void load_next_row();
};

// ---- the entropy decoder's hot path, inline for the scan loops ----

// As get_bits, over entropy-coded data (stuffed bytes removed, markers kept
// in the stream). `n` may reach bits_left + 16.
inline uint32_t jpeg_decoder::get_coded_bits(int n) {
  if (n <= 0)
    return 0;
  const uint32_t result = bit_buf >> (32 - n);
  const int had = bits_left;
  bits_left -= n;
  if (bits_left <= 0) {
    bit_buf <<= had;
    uint32_t b1, b2;
    if (in_left >= 2 && in_ptr[0] != 0xFF && in_ptr[1] != 0xFF) {
      b1 = in_ptr[0];
      b2 = in_ptr[1];
      in_ptr += 2;
      in_left -= 2;
    } else {
      b1 = get_octet();
      b2 = get_octet();
    }
    bit_buf |= (b1 << 8) | b2;
    bit_buf <<= -bits_left;
    bits_left += 16;
  } else {
    bit_buf <<= n;
  }
  return result;
}

// Follows the tree of codes longer than 8 bits from `node`, with bits 23,
// 22, ... of the bit buffer; returns the symbol and the number of steps.
inline int huff_walk_tree(const huff_tables* t, int node, uint32_t bitBuf, int* steps) {
  int bit = 23;
  do {
    node = t->tree[-(node + static_cast<int>((bitBuf >> bit) & 1))];
    --bit;
  } while (node < 0 && bit >= 16);
  *steps = 23 - bit;
  return node < 0 ? 0 : node;
}

inline int jpeg_decoder::huff_decode(const huff_tables* t) {
  int s = t->fast_symbol[bit_buf >> 24];
  if (s < 0) {
    int steps;
    s = huff_walk_tree(t, s, bit_buf, &steps);
    get_coded_bits(8 + steps);
  } else {
    get_coded_bits(t->code_length[s]);
  }
  return s;
}

inline int jpeg_decoder::huff_decode(const huff_tables* t, int& extra) {
  const int entry = t->fast_symbol_extra[bit_buf >> 24];
  if (entry < 0) {
    int steps;
    const int s = huff_walk_tree(t, entry, bit_buf, &steps);
    get_coded_bits(8 + steps);
    extra = static_cast<int>(get_coded_bits(s & 15));
    return s;
  }
  if (entry & 0x8000) {
    get_coded_bits((entry >> 8) & 31);
    extra = entry >> 16;
    return entry & 0xFF;
  }
  const int len = (entry >> 8) & 31;
  const int e = entry & 15;
  if (len + e <= bits_left + 16) {
    extra = static_cast<int>(get_coded_bits(len + e) & ((1u << e) - 1));
  } else {
    get_coded_bits(len);
    extra = static_cast<int>(get_coded_bits(e));
  }
  return entry & 0xFF;
}

// [any] The integer inverse DCT: 64 dequantised coefficients in natural order, of
// which zigzag positions `maxZag` and above are zero, to 8x8 samples.
void idct(const int16_t* coefficients, uint8_t* dst, int maxZag);
// The same for a block whose coefficients outside its top-left 4x4 are zero.
void idct_4x4(const int16_t* coefficients, uint8_t* dst);

// [any] The one-shot entry: decodes the whole image as 8-bit samples with
// `requested` components per pixel (1, 3 or 4; -1 for the frame's own 1 or
// 3). Returns a malloc'ed block of height rows of width x components bytes,
// top-down and packed (the caller frees it), or null. Aspect and DPI are
// NaN when the file gives no resolution.
uint8_t* decompress_jpeg_image_from_stream(JpegReadFn fn, void* context, int* width, int* height,
                                           int* actualComponents, float* aspect, float* dpi,
                                           int requested, size_t* length);

} // namespace lumbra
