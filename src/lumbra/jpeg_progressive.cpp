// Progressive JPEG: every scan is entropy-decoded up front into per-component
// coefficient stores (spectral selection and successive approximation); the
// rows are then assembled from the finished coefficients.
#include <cstring>

#include "lumbra/jpeg_decoder.h"

namespace lumbra {

namespace {

// Maps an s-bit magnitude code to its signed value: codes below 2^(s-1) are negative. For s = 3, v
// = 2 gives 2 + 1 - 8 = -5 and v = 5 stays 5. For s = 0 the threshold is 0, so v comes back
// unchanged.
inline int extend(int v, int s) {
  return v < ((1 << s) >> 1) ? v + 1 - (1 << s) : v;
}

// v << shift kept in 16 bits, defined for negative v.
inline int16_t shifted16(int v, int shift) {
  // The shift is done on uint32_t because left-shifting a negative int is undefined. The cast back
  // keeps the low 16 bits, so v = -3 and shift = 1 give 0xFFFFFFFA, which becomes -6.
  return static_cast<int16_t>(static_cast<uint32_t>(v) << shift);
}

// Each block decoder calls this before it touches store->block, because decode_scan derives the
// block coordinates from MCU counters, not from the store's size.
bool inStore(const coeff_buf* store, int x, int y) {
  return x >= 0 && y >= 0 && x < store->blocks_x && y < store->blocks_y;
}

// First DC pass. A size category comes from the component's DC Huffman table, then that many raw
// bits give the difference. The predictor last_dc[c] is summed in unsigned arithmetic so that
// wrapping is defined. The stored value is the predictor shifted up by the point transform
// approx_low.
bool decode_block_dc_first(jpeg_decoder& d, int c, int x, int y) {
  const coeff_buf* store = d.dc_coeffs[c];
  if (!inStore(store, x, y))
    return d.fail_decode(JpegError::decodeError);
  const int s = d.huff_decode(d.huff_tabs[d.dc_sel[c]]);
  const int diff = s != 0 ? extend(static_cast<int>(d.get_coded_bits(s)), s) : 0;
  d.last_dc[c] =
      static_cast<int>(static_cast<uint32_t>(d.last_dc[c]) + static_cast<uint32_t>(diff));
  store->block(x, y)[0] = shifted16(d.last_dc[c], d.approx_low);
  return true;
}

// A DC refinement reads no Huffman code: one raw bit per block, ORed in at bit approx_low.
bool decode_block_dc_refine(jpeg_decoder& d, int c, int x, int y) {
  const coeff_buf* store = d.dc_coeffs[c];
  if (!inStore(store, x, y))
    return d.fail_decode(JpegError::decodeError);
  if (d.get_coded_bits(1)) {
    int16_t* p = store->block(x, y);
    p[0] = static_cast<int16_t>(p[0] | (1 << d.approx_low));
  }
  return true;
}

// First AC pass over one component's band spectral_start..spectral_end. While eob_run is non-zero
// the block is empty: it is counted off without reading bits or touching the store. In each symbol
// the high nibble r is a zero run and the low nibble z is a size. z = 0 with r = 15 skips 16
// positions (15 here plus the loop's ++k). Any other z = 0 ends this block and starts a run of 2^r
// - 1 further empty blocks plus r extra bits. For example r = 2 with bits 01 skips 4 blocks.
bool decode_block_ac_first(jpeg_decoder& d, int c, int x, int y) {
  if (d.eob_run != 0) {
    --d.eob_run;
    return true;
  }
  const coeff_buf* store = d.ac_coeffs[c];
  if (!inStore(store, x, y))
    return d.fail_decode(JpegError::decodeError);
  int16_t* p = store->block(x, y);
  const huff_tables* table = d.huff_tabs[d.ac_sel[c]];
  for (int k = d.spectral_start; k <= d.spectral_end; ++k) {
    const int s = d.huff_decode(table);
    const int r = s >> 4, z = s & 15;
    if (z != 0) {
      // Keeps k within 0..63 before it indexes g_ZAG, which turns a zigzag index into a position
      // in the block.
      k += r;
      if (k > 63)
        return d.fail_decode(JpegError::decodeError);
      const int v = extend(static_cast<int>(d.get_coded_bits(z)), z);
      p[g_ZAG[k]] = shifted16(v, d.approx_low);
    } else if (r == 15) {
      k += 15;
      if (k > 63)
        return d.fail_decode(JpegError::decodeError);
    } else {
      d.eob_run = (1 << r) - 1;
      if (r != 0)
        d.eob_run += static_cast<int>(d.get_coded_bits(r));
      break;
    }
  }
  return true;
}

// AC refinement. A newly significant coefficient must have size 1, and its sign bit picks +p1 or
// -p1. Every already non-zero coefficient that is passed reads one correction bit through correct.
// That bit moves the coefficient away from zero by p1, but only when bit approx_low is still
// clear.
bool decode_block_ac_refine(jpeg_decoder& d, int c, int x, int y) {
  const coeff_buf* store = d.ac_coeffs[c];
  if (!inStore(store, x, y))
    return d.fail_decode(JpegError::decodeError);
  int16_t* p = store->block(x, y);
  const int p1 = 1 << d.approx_low;
  const int m1 = -p1;
  const int end = d.spectral_end;
  // A non-zero coefficient already known gets one correction bit.
  auto correct = [&](int16_t& v) {
    if (d.get_coded_bits(1) && (v & p1) == 0)
      v = static_cast<int16_t>(v >= 0 ? v + p1 : v + m1);
  };
  int k = d.spectral_start;
  if (d.eob_run == 0) {
    const huff_tables* table = d.huff_tabs[d.ac_sel[c]];
    for (; k <= end; ++k) {
      const int s = d.huff_decode(table);
      int r = s >> 4;
      const int z = s & 15;
      int value = 0;
      if (z != 0) {
        if (z != 1)
          return d.fail_decode(JpegError::decodeError);
        value = d.get_coded_bits(1) ? p1 : m1;
      } else if (r != 15) {
        // Unlike the first pass, the run here includes the current block, because the tail loop
        // below still has to correct this block's remaining coefficients. For example r = 0 gives
        // eob_run = 1, and the run is used up by this block alone.
        d.eob_run = 1 << r;
        if (r != 0)
          d.eob_run += static_cast<int>(d.get_coded_bits(r));
        break;
      }
      // Skip r zero coefficients, correcting the non-zero ones passed.
      for (; k <= end; ++k) {
        int16_t& v = p[g_ZAG[k & 63]];
        if (v != 0) {
          correct(v);
        } else if (--r < 0) {
          break;
        }
      }
      if (value != 0 && k < 64)
        p[g_ZAG[k]] = static_cast<int16_t>(value);
    }
  }
  // This serves both a run that was already open on entry and one just started. The rest of the
  // band only gets correction bits, and then this block is taken off the run.
  if (d.eob_run > 0) {
    for (; k <= end; ++k) {
      int16_t& v = p[g_ZAG[k & 63]];
      if (v != 0)
        correct(v);
    }
    --d.eob_run;
  }
  return true;
}

} // namespace

// Takes both the header and the coefficient array from the arena. block_bytes counts two bytes per
// int16_t, so a DC store (1x1) uses 2 bytes per block and an AC store (8x8) uses 128. The first
// operand is cast to size_t so the product is formed in size_t. On either allocation failure
// *failed is set, but it is never cleared here.
coeff_buf* jpeg_decoder::coeff_buf_open(int blocks_x, int blocks_y, int block_len_x,
                                        int block_len_y, bool* failed) {
  auto* b = static_cast<coeff_buf*>(arena_alloc(sizeof(coeff_buf), false));
  if (b == nullptr) {
    *failed = true;
    return nullptr;
  }
  b->blocks_x = blocks_x;
  b->blocks_y = blocks_y;
  b->block_len_x = block_len_x;
  b->block_len_y = block_len_y;
  b->block_bytes = block_len_x * block_len_y * 2;
  const size_t bytes = static_cast<size_t>(blocks_x) * blocks_y * b->block_bytes;
  b->data = static_cast<int16_t*>(arena_alloc(bytes, true));
  if (b->data == nullptr) {
    *failed = true;
    return nullptr;
  }
  return b;
}

// Walks the MCUs in raster order, with col[c] and row[c] as each component's block coordinates. In
// a non-interleaved scan every MCU is one block. In an interleaved scan a component's h x v blocks
// are visited with xo and yo, and col then advances by h. For h = v = 2 that is (col,row),
// (col+1,row), (col,row+1), (col+1,row+1), then col += 2. This needs mcu_order to list each
// component's blocks contiguously. restarts_left is checked before each MCU and decremented after
// it.
bool jpeg_decoder::decode_scan(BlockDecoder decodeBlock) {
  int row[4] = {};
  for (int my = 0; my < mcus_per_col; ++my) {
    int col[4] = {};
    for (int mx = 0; mx < mcus_per_row; ++mx) {
      if (restart_interval != 0 && restarts_left == 0 && !process_restart())
        return false;
      int xo = 0, yo = 0;
      for (int b = 0; b < blocks_per_mcu; ++b) {
        const int c = mcu_order[b];
        if (!decodeBlock(*this, c, col[c] + xo, row[c] + yo))
          return false;
        if (scan_comps == 1) {
          ++col[c];
        } else if (++xo == h_samp[c]) {
          xo = 0;
          if (++yo == v_samp[c]) {
            yo = 0;
            col[c] += h_samp[c];
          }
        }
      }
      --restarts_left;
    }
    if (scan_comps == 1)
      ++row[scan_list[0]];
    else
      for (int i = 0; i < scan_comps; ++i)
        row[scan_list[i]] += v_samp[scan_list[i]];
  }
  // Errors recorded in error_code by calls that still returned true also fail the scan.
  return error_code == 0;
}

// Both stores of a component are sized alike, from the maximum MCU grid times its sampling
// factors. Scans are then decoded until init_scan returns false without a failure, which happens
// at EOI. A DC scan must have Ss = Se = 0, and an AC scan must name one component. Ah must be 0 or
// Al + 1. Ah = 0 picks the first-pass decoder and any other Ah the refinement decoder.
bool jpeg_decoder::init_progressive() {
  bool failed = false;
  for (int c = 0; c < frame_comps; ++c) {
    dc_coeffs[c] =
        coeff_buf_open(h_samp[c] * max_mcus_per_row, v_samp[c] * max_mcus_per_col, 1, 1, &failed);
    if (failed)
      return false;
    ac_coeffs[c] =
        coeff_buf_open(h_samp[c] * max_mcus_per_row, v_samp[c] * max_mcus_per_col, 8, 8, &failed);
    if (failed)
      return false;
  }
  for (;;) {
    if (!init_scan(&failed)) {
      if (failed || error_code != 0)
        return false;
      break; // EOI
    }
    const bool dcScan = spectral_start == 0;
    if (spectral_start > spectral_end || spectral_end > 63 || (dcScan && spectral_end != 0) ||
        (!dcScan && scan_comps > 1))
      return fail_decode(JpegError::badSpectral);
    if (approx_high != 0 && approx_low != approx_high - 1)
      return fail_decode(JpegError::badSuccessive);
    BlockDecoder decoder;
    if (dcScan)
      decoder = approx_high == 0 ? decode_block_dc_first : decode_block_dc_refine;
    else
      decoder = approx_high == 0 ? decode_block_ac_first : decode_block_ac_refine;
    if (!decode_scan(decoder))
      return false;
    // Restarts the bit reader before the markers of the next scan are read.
    bits_left = 16;
    get_bits(16, &failed);
    get_bits(16, &failed);
    if (failed)
      return false;
  }
  // Rows dequantise every component, including any that no scan named.
  for (int c = 0; c < frame_comps; ++c)
    if (quant_sel[c] > 3 || quant[quant_sel[c]] == nullptr)
      return fail_decode(JpegError::undefinedQuantTable);
  // Setting the scan to every component in frame order makes calc_mcu_block_order produce the
  // interleaved layout that load_next_row walks.
  scan_comps = frame_comps;
  for (int c = 0; c < frame_comps; ++c)
    scan_list[c] = c;
  return calc_mcu_block_order();
}

// Rebuilds one MCU row from the finished stores. Each block takes its AC store block with the DC
// value written over slot 0. Blocks past the stores' edge become zeros. k finds the last non-zero
// zigzag position, so that block_max_zag lets the transform skip the rest: a block with only DC
// gives 1. The quantisation table is indexed by zigzag position i. Block positions advance exactly
// as in decode_scan.
void jpeg_decoder::load_next_row() {
  int col[4] = {};
  for (int mcu = 0; mcu < mcus_per_row; ++mcu) {
    int xo = 0, yo = 0;
    for (int b = 0; b < blocks_per_mcu; ++b) {
      const int c = mcu_order[b];
      const int x = col[c] + xo, y = block_row[c] + yo;
      int16_t* p = mcu_coeffs + b * 64;
      const coeff_buf* dc = dc_coeffs[c];
      // Checking only the DC store is enough, because init_progressive gives the AC store the same
      // block counts.
      if (x < dc->blocks_x && y < dc->blocks_y) {
        std::memcpy(p, ac_coeffs[c]->block(x, y), 64 * sizeof(int16_t));
        p[0] = dc->block(x, y)[0];
      } else {
        std::memset(p, 0, 64 * sizeof(int16_t));
      }
      int k = 63;
      while (k > 0 && p[g_ZAG[k]] == 0)
        --k;
      block_max_zag[b] = k + 1;
      const int16_t* q = quant[quant_sel[c]];
      for (int i = k; i >= 0; --i) {
        int16_t& v = p[g_ZAG[i]];
        if (v != 0)
          v = static_cast<int16_t>(v * q[i]);
      }
      if (frame_comps == 1) {
        ++col[c];
      } else if (++xo == h_samp[c]) {
        xo = 0;
        if (++yo == v_samp[c]) {
          yo = 0;
          col[c] += h_samp[c];
        }
      }
    }
    if (dct_upsample)
      transform_mcu_expand(mcu);
    else
      transform_mcu(mcu);
  }
  if (frame_comps == 1)
    ++block_row[0];
  else
    for (int c = 0; c < frame_comps; ++c)
      block_row[c] += v_samp[c];
}

} // namespace lumbra
