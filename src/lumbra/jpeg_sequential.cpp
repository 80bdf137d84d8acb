// JPEG frame and scan set-up, sequential (baseline and extended) scans with
// restart intervals, and the delivery of output rows.
#include <cstring>

#include "lumbra/jpeg_decoder.h"

namespace lumbra {

namespace {

// EXTEND: a value v of s bits below 2^(s-1) is negative.
inline int extend(int v, int s) {
  // For s = 4 and v = 3 this gives 3 + 1 - 16 = -12.
  return v < ((1 << s) >> 1) ? v + 1 - (1 << s) : v;
}

// Only the low 16 bits of v survive the conversion.
inline int16_t keep16(uint32_t v) {
  return static_cast<int16_t>(v);
}

} // namespace

// Accepts greyscale 1x1, or three components with 1x1 chroma and luma 1x1, 2x1, 1x2 or 2x2.
// scan_type picks the converter decode uses. Pixels are 1 byte for grey and 4 for colour. An MCU
// covers 8h x 8v pixels, so width 100 with mcu_width 16 gives 7 MCUs per row. padded_row_bytes
// rounds the width up to a multiple of 16: width 17 becomes 32.
bool jpeg_decoder::init_frame() {
  if (frame_comps == 1) {
    if (h_samp[0] != 1 || v_samp[0] != 1)
      return fail_decode(JpegError::unsupportedSampling);
    scan_type = 0;
    max_blocks_per_mcu = 1;
    mcu_width = mcu_height = 8;
    out_bpp = 1;
  } else if (frame_comps == 3) {
    // Only YCbCr is converted; R, G and B taken for it would come out as
    // wrong colours in every pixel.
    if (frame_is_rgb())
      return fail_decode(JpegError::unsupportedColourSpace);
    if (h_samp[1] != 1 || v_samp[1] != 1 || h_samp[2] != 1 || v_samp[2] != 1)
      return fail_decode(JpegError::unsupportedSampling);
    const int h = h_samp[0], v = v_samp[0];
    if (h == 1 && v == 1) {
      scan_type = 1;
      max_blocks_per_mcu = 3;
      mcu_width = mcu_height = 8;
    } else if (h == 2 && v == 1) {
      scan_type = 2;
      max_blocks_per_mcu = 4;
      mcu_width = 16;
      mcu_height = 8;
    } else if (h == 1 && v == 2) {
      scan_type = 3;
      max_blocks_per_mcu = 4;
      mcu_width = 8;
      mcu_height = 16;
    } else if (h == 2 && v == 2) {
      scan_type = 4;
      max_blocks_per_mcu = 6;
      mcu_width = mcu_height = 16;
    } else {
      return fail_decode(JpegError::unsupportedSampling);
    }
    out_bpp = 4;
  } else {
    return fail_decode(JpegError::unsupportedColourSpace);
  }

  max_mcus_per_row = (width + mcu_width - 1) / mcu_width;
  max_mcus_per_col = (height + mcu_height - 1) / mcu_height;
  padded_row_bytes = ((width + 15) & 0xFFF0) * out_bpp;
  row_bytes = width * out_bpp;

  out_row_0 = static_cast<uint8_t*>(arena_alloc(padded_row_bytes, true));
  if (out_row_0 == nullptr)
    return false;
  // Luma with v = 2 converts two output rows at a time, so a second row buffer is needed.
  if (scan_type == 3 || scan_type == 4) {
    out_row_1 = static_cast<uint8_t*>(arena_alloc(padded_row_bytes, true));
    if (out_row_1 == nullptr)
      return false;
  }

  max_blocks_per_row = max_mcus_per_row * max_blocks_per_mcu;
  if (max_blocks_per_row > kMaxBlocksPerRow)
    return fail_decode(JpegError::tooManyBlocks);

  mcu_coeffs = static_cast<int16_t*>(arena_alloc(max_blocks_per_mcu * 64 * sizeof(int16_t), true));
  if (mcu_coeffs == nullptr)
    return false;
  // Starting at 64 makes decode_next_row clear the whole of each block the first time it is used.
  for (int b = 0; b < max_blocks_per_mcu; ++b)
    block_max_zag[b] = 64;

  expanded_blocks_per_comp = h_samp[0] * v_samp[0];
  expanded_blocks_per_mcu = expanded_blocks_per_comp * frame_comps;
  expanded_blocks_per_row = expanded_blocks_per_mcu * max_mcus_per_row;
  // Only 2x2 luma with three components gives 4 x 3 = 12 expanded blocks. In that case both chroma
  // blocks are upsampled into four blocks each, and sample_buf is sized for that.
  dct_upsample = expanded_blocks_per_mcu == 12;

  const size_t sampleBlocks = dct_upsample ? expanded_blocks_per_row : max_blocks_per_row;
  sample_buf = static_cast<uint8_t*>(arena_alloc(sampleBlocks * 64, true));
  if (sample_buf == nullptr)
    return false;

  lines_left = height;
  mcu_lines_left = 0;
  build_colour_tables();
  return true;
}

// A component's block counts come from the image size scaled by its sampling factor against the
// largest one, rounded up, then to 8-pixel blocks. Width 100 with h = 1 and hmax = 2 gives 50
// pixels, which is 7 blocks. A single-component scan uses that grid with one block per MCU. An
// interleaved scan counts MCUs of 8*hmax pixels, so width 100 gives 7.
bool jpeg_decoder::calc_mcu_block_order() {
  int hmax = 1, vmax = 1;
  for (int c = 0; c < frame_comps; ++c) {
    if (h_samp[c] > hmax)
      hmax = h_samp[c];
    if (v_samp[c] > vmax)
      vmax = v_samp[c];
  }
  for (int c = 0; c < frame_comps; ++c) {
    h_blocks[c] = ((width * h_samp[c] + hmax - 1) / hmax + 7) / 8;
    v_blocks[c] = ((height * v_samp[c] + vmax - 1) / vmax + 7) / 8;
  }
  // The MCU list, the coefficient buffer and the block positions are sized
  // for each frame component at most once per MCU.
  for (int i = 0; i < scan_comps; ++i)
    for (int j = i + 1; j < scan_comps; ++j)
      if (scan_list[i] == scan_list[j])
        return fail_decode(JpegError::decodeError);
  if (scan_comps == 1) {
    const int c = scan_list[0];
    mcus_per_row = h_blocks[c];
    mcus_per_col = v_blocks[c];
    blocks_per_mcu = 1;
    mcu_order[0] = c;
    return true;
  }
  mcus_per_row = ((width + 7) / 8 + hmax - 1) / hmax;
  mcus_per_col = ((height + 7) / 8 + vmax - 1) / vmax;
  blocks_per_mcu = 0;
  for (int i = 0; i < scan_comps; ++i) {
    const int c = scan_list[i];
    const int n = h_samp[c] * v_samp[c];
    // Bounds mcu_order and mcu_coeffs by both the frame's and the fixed per-MCU block limits.
    if (blocks_per_mcu + n > max_blocks_per_mcu || blocks_per_mcu + n > kMaxBlocksPerMcu)
      return fail_decode(JpegError::decodeError);
    for (int b = 0; b < n; ++b)
      mcu_order[blocks_per_mcu++] = c;
  }
  return true;
}

// Reads markers up to the first one that process_markers returns. EOI (0xD9) is the only way to
// return false with *failed left false. Anything but SOS (0xDA), or any failed header, layout or
// table check, fails. unexpectedMarker is recorded only when no more specific error is set. Each
// scan resets the DC predictors, the EOB run and the restart count.
bool jpeg_decoder::init_scan(bool* failed) {
  *failed = false;
  bool f = false;
  const int marker = process_markers(&f);
  if (f) {
    *failed = true;
    return false;
  }
  if (marker == 0xD9)
    return false;
  if (marker != 0xDA || !read_sos_marker() || !calc_mcu_block_order() || !check_huff_tables()) {
    if (error_code == 0)
      fail_decode(JpegError::unexpectedMarker);
    *failed = true;
    return false;
  }
  for (int i = 0; i < scan_comps; ++i) {
    const int slot = quant_sel[scan_list[i]];
    if (slot > 3 || quant[slot] == nullptr) {
      fail_decode(JpegError::undefinedQuantTable);
      *failed = true;
      return false;
    }
  }
  for (int& dc : last_dc)
    dc = 0;
  eob_run = 0;
  if (restart_interval != 0) {
    restarts_left = restart_interval;
    next_restart = 0;
  }
  if (!fix_in_buffer()) {
    *failed = true;
    return false;
  }
  return true;
}

// Finds a 0xFF byte, skips any further 0xFF fill bytes, then expects RSTn with n = next_restart,
// cycling 0..7. Both loops share one budget. The byte reader's failed flag is checked only after
// the loops, which the budget bounds anyway. A match resets the predictors, the EOB run and the
// counter, then primes the bit reader again.
bool jpeg_decoder::process_restart() {
  // Up to 1536 bytes in all may be skipped looking for the marker.
  int budget = 1536;
  bool failed = false;
  uint8_t c = 0;
  for (;;) {
    if (budget-- == 0)
      return fail_decode(JpegError::badRestartMarker);
    c = next_raw_byte(&failed);
    if (c == 0xFF)
      break;
  }
  for (;;) {
    if (budget-- == 0)
      return fail_decode(JpegError::badRestartMarker);
    c = next_raw_byte(&failed);
    if (c != 0xFF)
      break;
  }
  if (failed || c != 0xD0 + next_restart)
    return fail_decode(JpegError::badRestartMarker);
  for (int& dc : last_dc)
    dc = 0;
  eob_run = 0;
  restarts_left = restart_interval;
  next_restart = (next_restart + 1) & 7;
  bits_left = 16;
  get_coded_bits(16);
  get_coded_bits(16);
  return error_code == 0;
}

// Baseline decoding straight into mcu_coeffs, dequantising as it goes, with q indexed by zigzag
// position. The invariant is that a block's zigzag positions at or beyond block_max_zag[b] are
// already zero. Skipped zeros are therefore written only below prev. For example prev = 10 with
// the block ending at k = 4 clears positions 4..9 afterwards.
bool jpeg_decoder::decode_next_row() {
  for (int mcu = 0; mcu < mcus_per_row; ++mcu) {
    if (restart_interval != 0 && restarts_left == 0 && !process_restart())
      return false;
    for (int b = 0; b < blocks_per_mcu; ++b) {
      const int c = mcu_order[b];
      const int16_t* q = quant[quant_sel[c]];
      int16_t* p = mcu_coeffs + b * 64;
      const int prev = block_max_zag[b];

      int extra;
      const int s = huff_decode(huff_tabs[dc_sel[c]], extra);
      // Unsigned: a hostile stream may push the predictor anywhere;
      // only its low 16 bits reach the coefficient.
      last_dc[c] = static_cast<int>(static_cast<uint32_t>(last_dc[c]) +
                                    static_cast<uint32_t>(extend(extra, s & 15)));
      p[0] = keep16(static_cast<uint32_t>(last_dc[c]) * static_cast<uint32_t>(q[0]));

      const huff_tables* ac = huff_tabs[ac_sel[c]];
      int k = 1;
      while (k < 64) {
        const int sym = huff_decode(ac, extra);
        const int r = sym >> 4, z = sym & 15;
        if (z != 0) {
          if (r != 0) {
            if (k + r > 63)
              return fail_decode(JpegError::decodeError);
            // When k is already at or past prev, n is zero or negative and nothing is cleared.
            const int n = r < prev - k ? r : prev - k;
            for (int i = 0; i < n; ++i)
              p[g_ZAG[k + i]] = 0;
            k += r;
          }
          p[g_ZAG[k]] = static_cast<int16_t>(extend(extra, z) * q[k]);
          ++k;
        } else if (r == 15) {
          // A ZRL needs 16 positions, so k above 48 would pass 63.
          if (k > 48)
            return fail_decode(JpegError::decodeError);
          const int n = 16 < prev - k ? 16 : prev - k;
          for (int i = 0; i < n; ++i)
            p[g_ZAG[k + i]] = 0;
          k += 16;
        } else {
          break;
        }
      }
      for (int i = k; i < prev; ++i)
        p[g_ZAG[i]] = 0;
      block_max_zag[b] = k;
    }
    if (dct_upsample)
      transform_mcu_expand(mcu);
    else
      transform_mcu(mcu);
    // This is decremented even without restarts, but it is only read when restart_interval is
    // non-zero.
    --restarts_left;
  }
  return error_code == 0;
}

void jpeg_decoder::begin_decoding() {
  if (init_frame()) {
    if (progressive) {
      init_progressive();
    } else {
      bool failed = false;
      if (!init_scan(&failed)) {
        // EOI before any scan is a failure too.
        fail_decode(JpegError::unexpectedMarker);
      } else {
        // Rows are assembled from the first scan only: it must carry
        // every component, in frame order, interleaved.
        bool inOrder = scan_comps == frame_comps;
        for (int i = 0; i < scan_comps && inOrder; ++i)
          inOrder = scan_list[i] == i;
        if (!inOrder)
          fail_decode(JpegError::decodeError);
      }
    }
  }
  // ready is set even after a failure; decode checks error_code first.
  ready = true;
}

// Returns -1 on error or before begin_decoding, 1 once every line is out, and 0 with one row. A
// new MCU row is decoded whenever mcu_lines_left reaches 0. r is the line within that MCU row.
// *length is row_bytes, not the padded size.
int jpeg_decoder::decode(const uint8_t** row, unsigned* length) {
  if (error_code != 0 || !ready)
    return -1;
  if (lines_left == 0)
    return 1;
  if (mcu_lines_left == 0) {
    if (progressive) {
      load_next_row();
    } else if (!decode_next_row()) {
      return -1;
    }
    // This is the last MCU row of a sequential image.
    if (!progressive && lines_left <= mcu_height) {
      // The markers after the scan are read once and otherwise ignored.
      bool failed = false;
      bits_left = 16;
      get_bits(16, &failed);
      get_bits(16, &failed);
      process_markers(&failed);
      if (failed)
        return -1;
    }
    if (error_code != 0)
      return -1;
    mcu_lines_left = mcu_height;
  }
  const int r = mcu_height - mcu_lines_left;
  const uint8_t* out = out_row_0;
  if (dct_upsample) {
    expanded_convert();
  } else {
    switch (scan_type) {
    // Greyscale copies line r, 8 bytes, from each MCU's single block.
    case 0:
      for (int m = 0; m < max_mcus_per_row; ++m)
        std::memcpy(out_row_0 + m * 8, sample_buf + m * 64 + r * 8, 8);
      break;
    case 1:
      H1V1Convert();
      break;
    case 2:
      H2V1Convert();
      break;
    // Only scan_type 3 reaches this, because 2x2 colour takes the expanded path. At even
    // mcu_lines_left both lines are converted and the first is returned; the next call returns
    // out_row_1. With mcu_height 16: 16 converts, and 15 returns row 1.
    default:
      if ((mcu_lines_left & 1) == 0)
        H1V2Convert();
      else
        out = out_row_1;
      break;
    }
  }
  *row = out;
  *length = static_cast<unsigned>(row_bytes);
  --mcu_lines_left;
  --lines_left;
  return 0;
}

} // namespace lumbra
