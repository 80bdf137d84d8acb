// The pixel side of the JPEG decoder: the integer inverse DCT with its
// zero-skipping passes, 4:2:0 chroma upsampling in the DCT domain, and the
// YCbCr to RGB converters that replicate chroma for 4:2:2 and 4:4:0.
//
// The transform's sums are formed in unsigned 32-bit arithmetic: they wrap
// exactly where signed 32-bit sums would, but hostile coefficients (16-bit
// quantisation tables) can overflow them, and a wrapped sum must only give a
// wrong pixel, never undefined behaviour.
#include <cstring>

#include "lumbra/jpeg_decoder.h"

namespace lumbra {

namespace {

// For k = 1..64, B(k) = the first k zigzag positions.
struct IdctTables {
  uint8_t row[512];  // (k-1)*8 + r: 1 + last column of B(k) in row r, 0 when none
  uint8_t col[64];   // k-1: 1 + last row of B(k)
  uint8_t maxRc[64]; // k-1: (rows << 4) | columns of the bounding box of B(k)
};

constexpr IdctTables makeIdctTables() {
  IdctTables t{};
  int rowCols[8] = {};
  int rows = 0, cols = 0;
  for (int k = 1; k <= 64; ++k) {
    const int n = g_ZAG[k - 1];
    const int r = n / 8, c = n % 8;
    if (c + 1 > rowCols[r])
      rowCols[r] = c + 1;
    if (r + 1 > rows)
      rows = r + 1;
    if (c + 1 > cols)
      cols = c + 1;
    for (int i = 0; i < 8; ++i)
      t.row[(k - 1) * 8 + i] = static_cast<uint8_t>(rowCols[i]);
    t.col[k - 1] = static_cast<uint8_t>(rows);
    t.maxRc[k - 1] = static_cast<uint8_t>((rows << 4) | cols);
  }
  return t;
}

constexpr IdctTables kTables = makeIdctTables();

inline uint8_t clamp8(int32_t v) {
  return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// The 1-D inverse DCT on eight inputs, constants with 13 fractional bits.
// T is uint32_t or a vector of them (one column per lane); inputs passed as
// literal zeros fold away when inlined.
template <typename T> inline void kernel(T x0, T x1, T x2, T x3, T x4, T x5, T x6, T x7, T* y) {
  const T z1 = (x2 + x6) * 4433u;
  const T t2 = z1 - x6 * 15137u;
  const T t3 = z1 + x2 * 6270u;
  const T t0 = (x0 + x4) << 13;
  const T t1 = (x0 - x4) << 13;
  const T t10 = t0 + t3, t13 = t0 - t3, t11 = t1 + t2, t12 = t1 - t2;

  const T b1 = x7 + x1, b2 = x5 + x3, b3 = x7 + x3, b4 = x5 + x1;
  const T b5 = (b3 + b4) * 9633u;
  const T c1 = b1 * (0u - 7373u);
  const T c2 = b2 * (0u - 20995u);
  const T c3 = b5 - b3 * 16069u;
  const T c4 = b5 - b4 * 3196u;
  const T d0 = x7 * 2446u + c1 + c3;
  const T d1 = x5 * 16819u + c2 + c4;
  const T d2 = x3 * 25172u + c2 + c3;
  const T d3 = x1 * 12299u + c1 + c4;

  y[0] = t10 + d3;
  y[7] = t10 - d3;
  y[1] = t11 + d2;
  y[6] = t11 - d2;
  y[2] = t12 + d1;
  y[5] = t12 - d1;
  y[3] = t13 + d0;
  y[4] = t13 - d0;
}

// Four columns at once: SSE2 is part of every x86-64.
typedef uint32_t U32x4 __attribute__((vector_size(16)));
typedef int32_t I32x4 __attribute__((vector_size(16)));

inline uint32_t widen(int32_t v) {
  return static_cast<uint32_t>(v);
}

// Row pass on a row whose first N coefficients may be non-zero.
template <int N> inline void rowPass(const int16_t* c, int32_t* t) {
  if constexpr (N == 0) {
    for (int i = 0; i < 8; ++i)
      t[i] = 0;
  } else if constexpr (N == 1) {
    for (int i = 0; i < 8; ++i)
      t[i] = c[0] * 4;
  } else {
    auto x = [c](int i) { return i < N ? widen(c[i]) : 0u; };
    uint32_t y[8];
    kernel(x(0), x(1), x(2), x(3), x(4), x(5), x(6), x(7), y);
    for (int i = 0; i < 8; ++i)
      t[i] = static_cast<int32_t>(y[i] + 1024u) >> 11;
  }
}

// Row pass on four rows at once (one per lane) whose first N coefficients
// may be non-zero; each lane gives exactly what rowPass<N> gives its row.
template <int N> inline void rowPass4(const int16_t* c, int32_t* t) {
  auto x = [c](int i) {
    U32x4 v = {0, 0, 0, 0};
    if (i < N)
      v = U32x4{widen(c[i]), widen(c[8 + i]), widen(c[16 + i]), widen(c[24 + i])};
    return v;
  };
  U32x4 y[8];
  kernel(x(0), x(1), x(2), x(3), x(4), x(5), x(6), x(7), y);
  for (int i = 0; i < 8; ++i) {
    const I32x4 v = reinterpret_cast<I32x4>(y[i] + 1024u) >> 11;
    for (int lane = 0; lane < 4; ++lane)
      t[lane * 8 + i] = v[lane];
  }
}

// Column pass over all eight columns (four per vector), reading the first
// M rows of `t`; the constant folds the level shift of 128 into the
// rounding of the descale.
template <int M> inline void colPass(const int32_t* t, uint8_t* dst) {
  for (int half = 0; half < 8; half += 4) {
    if constexpr (M == 1) {
      for (int col = half; col < half + 4; ++col) {
        const uint8_t v = clamp8((t[col] + 4112) >> 5);
        for (int i = 0; i < 8; ++i)
          dst[i * 8 + col] = v;
      }
    } else {
      auto x = [t, half](int i) {
        U32x4 v = {0, 0, 0, 0};
        if (i < M)
          std::memcpy(&v, t + i * 8 + half, sizeof v);
        return v;
      };
      U32x4 y[8];
      kernel(x(0), x(1), x(2), x(3), x(4), x(5), x(6), x(7), y);
      for (int i = 0; i < 8; ++i) {
        I32x4 v = reinterpret_cast<I32x4>(y[i] + 0x2020000u) >> 18;
        v = v < 0 ? 0 : v;
        v = v > 255 ? 255 : v;
        for (int lane = 0; lane < 4; ++lane)
          dst[i * 8 + half + lane] = static_cast<uint8_t>(v[lane]);
      }
    }
  }
}

void rowPassN(int n, const int16_t* c, int32_t* t) {
  switch (n) {
  case 0:
    rowPass<0>(c, t);
    break;
  case 1:
    rowPass<1>(c, t);
    break;
  case 2:
    rowPass<2>(c, t);
    break;
  case 3:
    rowPass<3>(c, t);
    break;
  case 4:
    rowPass<4>(c, t);
    break;
  case 5:
    rowPass<5>(c, t);
    break;
  case 6:
    rowPass<6>(c, t);
    break;
  case 7:
    rowPass<7>(c, t);
    break;
  default:
    rowPass<8>(c, t);
    break;
  }
}

void rowPass4N(int n, const int16_t* c, int32_t* t) {
  switch (n) {
  case 2:
    rowPass4<2>(c, t);
    break;
  case 3:
    rowPass4<3>(c, t);
    break;
  case 4:
    rowPass4<4>(c, t);
    break;
  case 5:
    rowPass4<5>(c, t);
    break;
  case 6:
    rowPass4<6>(c, t);
    break;
  case 7:
    rowPass4<7>(c, t);
    break;
  default:
    rowPass4<8>(c, t);
    break;
  }
}

void colPassM(int m, const int32_t* t, uint8_t* dst) {
  switch (m) {
  case 1:
    colPass<1>(t, dst);
    break;
  case 2:
    colPass<2>(t, dst);
    break;
  case 3:
    colPass<3>(t, dst);
    break;
  case 4:
    colPass<4>(t, dst);
    break;
  case 5:
    colPass<5>(t, dst);
    break;
  case 6:
    colPass<6>(t, dst);
    break;
  case 7:
    colPass<7>(t, dst);
    break;
  default:
    colPass<8>(t, dst);
    break;
  }
}

} // namespace

void idct(const int16_t* coefficients, uint8_t* dst, int maxZag) {
  if (maxZag <= 1) {
    std::memset(dst, clamp8(((coefficients[0] + 4) >> 3) + 128), 64);
    return;
  }
  if (maxZag > 64)
    maxZag = 64;
  const uint8_t* rowTable = kTables.row + (maxZag - 1) * 8;
  const int rows = kTables.col[maxZag - 1];
  int32_t t[64];
  for (int r = 0; r < rows; r += 4) {
    // Four rows share a pass when the widest of them needs the full
    // transform anyway; narrow rows are cheaper one by one.
    int widest = 0;
    for (int i = r; i < r + 4 && i < rows; ++i)
      widest = rowTable[i] > widest ? rowTable[i] : widest;
    if (widest >= 2 && r + 4 <= rows) {
      rowPass4N(widest, coefficients + r * 8, t + r * 8);
    } else {
      for (int i = r; i < r + 4 && i < rows; ++i)
        rowPassN(rowTable[i], coefficients + i * 8, t + i * 8);
    }
  }
  colPassM(rows, t, dst);
}

void idct_4x4(const int16_t* coefficients, uint8_t* dst) {
  int32_t t[32];
  for (int r = 0; r < 4; ++r)
    rowPass<4>(coefficients + r * 8, t + r * 8);
  colPass<4>(t, dst);
}

// ---------------------------------------------------------------- 4:2:0 chroma

namespace {

inline int32_t D(int32_t s) {
  return (s + 512) >> 10;
}

// The two 4-output maps of eight coefficients x[0], x[s], ..., x[7s] that
// give the low 4 coefficients of each half of the 2x upsampled signal: the
// left (or top) half is E + O, the right (or bottom) half E - O. Inputs at
// index n and beyond are zero.
template <int n> inline void mapE(const int32_t* x, int s, int32_t* out) {
  auto v = [x, s](int i) { return i < n ? x[i * s] : 0; };
  out[0] = v(0);
  out[1] = D(426 * v(1) + 810 * v(3) - 360 * v(5) + 284 * v(7));
  out[2] = v(4);
  out[3] = D(23 * v(1) - 99 * v(3) + 502 * v(5) + 887 * v(7));
}

template <int n> inline void mapO(const int32_t* x, int s, int32_t* out) {
  auto v = [x, s](int i) { return i < n ? x[i * s] : 0; };
  out[0] = D(928 * v(1) - 325 * v(3) + 218 * v(5) - 184 * v(7));
  out[1] = v(2);
  out[2] = D(-75 * v(1) + 526 * v(3) + 787 * v(5) - 383 * v(7));
  out[3] = v(6);
}

// P (E across, E down), Q (E, O), R (O, E) and S (O, O) of a block whose
// coefficients outside its top-left rows x cols are zero, then the four
// 4x4 coefficient blocks of its 16x16 area, each through idct_4x4.
template <int rows, int cols> void upsampleBlock(const int16_t* src, uint8_t* dst) {
  int32_t x[8][8];
  for (int v = 0; v < rows; ++v)
    for (int h = 0; h < 8; ++h)
      x[v][h] = h < cols ? src[v * 8 + h] : 0;
  // Horizontal maps of each coefficient row: hE[v][i], hO[v][i].
  int32_t hE[8][4], hO[8][4];
  for (int v = 0; v < rows; ++v) {
    mapE<cols>(x[v], 1, hE[v]);
    mapO<cols>(x[v], 1, hO[v]);
  }
  // Vertical maps of each of the four horizontal outputs.
  int32_t P[4][4], Q[4][4], R[4][4], S[4][4];
  for (int i = 0; i < 4; ++i) {
    int32_t colE[8], colO[8], out[4];
    for (int v = 0; v < rows; ++v) {
      colE[v] = hE[v][i];
      colO[v] = hO[v][i];
    }
    mapE<rows>(colE, 1, out);
    for (int j = 0; j < 4; ++j)
      P[j][i] = out[j];
    mapO<rows>(colE, 1, out);
    for (int j = 0; j < 4; ++j)
      Q[j][i] = out[j];
    mapE<rows>(colO, 1, out);
    for (int j = 0; j < 4; ++j)
      R[j][i] = out[j];
    mapO<rows>(colO, 1, out);
    for (int j = 0; j < 4; ++j)
      S[j][i] = out[j];
  }
  int16_t blocks[4][64] = {};
  for (int j = 0; j < 4; ++j) {
    for (int i = 0; i < 4; ++i) {
      const int32_t a = P[j][i] + Q[j][i], b = P[j][i] - Q[j][i];
      const int32_t c = R[j][i] + S[j][i], d = R[j][i] - S[j][i];
      blocks[0][j * 8 + i] = static_cast<int16_t>(a + c); // top-left
      blocks[1][j * 8 + i] = static_cast<int16_t>(a - c); // top-right
      blocks[2][j * 8 + i] = static_cast<int16_t>(b + d); // bottom-left
      blocks[3][j * 8 + i] = static_cast<int16_t>(b - d); // bottom-right
    }
  }
  for (int q = 0; q < 4; ++q)
    idct_4x4(blocks[q], dst + q * 64);
}

void upsampleChroma(const int16_t* src, int maxZag, uint8_t* dst) {
  switch (kTables.maxRc[maxZag > 1 ? (maxZag > 64 ? 63 : maxZag - 1) : 0]) {
  case 0x11:
    upsampleBlock<1, 1>(src, dst);
    break;
  case 0x12:
    upsampleBlock<1, 2>(src, dst);
    break;
  case 0x22:
    upsampleBlock<2, 2>(src, dst);
    break;
  case 0x32:
    upsampleBlock<3, 2>(src, dst);
    break;
  case 0x33:
    upsampleBlock<3, 3>(src, dst);
    break;
  case 0x34:
    upsampleBlock<3, 4>(src, dst);
    break;
  case 0x44:
    upsampleBlock<4, 4>(src, dst);
    break;
  case 0x54:
    upsampleBlock<5, 4>(src, dst);
    break;
  case 0x55:
    upsampleBlock<5, 5>(src, dst);
    break;
  case 0x56:
    upsampleBlock<5, 6>(src, dst);
    break;
  case 0x66:
    upsampleBlock<6, 6>(src, dst);
    break;
  case 0x76:
    upsampleBlock<7, 6>(src, dst);
    break;
  case 0x77:
    upsampleBlock<7, 7>(src, dst);
    break;
  case 0x78:
    upsampleBlock<7, 8>(src, dst);
    break;
  default:
    upsampleBlock<8, 8>(src, dst);
    break;
  }
}

} // namespace

void jpeg_decoder::transform_mcu(int mcu) {
  uint8_t* dst = sample_buf + static_cast<size_t>(mcu) * blocks_per_mcu * 64;
  for (int b = 0; b < blocks_per_mcu; ++b)
    idct(mcu_coeffs + b * 64, dst + b * 64, block_max_zag[b]);
}

void jpeg_decoder::transform_mcu_expand(int mcu) {
  uint8_t* dst = sample_buf + static_cast<size_t>(mcu) * expanded_blocks_per_mcu * 64;
  for (int b = 0; b < 4; ++b)
    idct(mcu_coeffs + b * 64, dst + b * 64, block_max_zag[b]);
  upsampleChroma(mcu_coeffs + 4 * 64, block_max_zag[4], dst + 4 * 64);
  upsampleChroma(mcu_coeffs + 5 * 64, block_max_zag[5], dst + 8 * 64);
}

// ---------------------------------------------------------------- colour

void jpeg_decoder::build_colour_tables() {
  for (int i = 0; i < 256; ++i) {
    const int k = i - 128;
    cr_r[i] = (91881 * k + 32768) >> 16;
    cb_b[i] = (116130 * k + 32768) >> 16;
    cr_g[i] = -46802 * k;
    cb_g[i] = -22554 * k + 32768;
  }
}

namespace {

inline void putPixel(const jpeg_decoder& d, int y, int cb, int cr, uint8_t* out) {
  out[0] = clamp8(y + d.cr_r[cr]);
  out[1] = clamp8(y + ((d.cb_g[cb] + d.cr_g[cr]) >> 16));
  out[2] = clamp8(y + d.cb_b[cb]);
  out[3] = 255;
}

} // namespace

void jpeg_decoder::H1V1Convert() {
  const int r = mcu_height - mcu_lines_left;
  uint8_t* out = out_row_0;
  for (int m = 0; m < max_mcus_per_row; ++m) {
    const uint8_t* y = sample_buf + m * 192 + r * 8;
    const uint8_t* cb = y + 64;
    const uint8_t* cr = y + 128;
    for (int j = 0; j < 8; ++j, out += 4)
      putPixel(*this, y[j], cb[j], cr[j], out);
  }
}

void jpeg_decoder::H2V1Convert() {
  const int r = mcu_height - mcu_lines_left;
  uint8_t* out = out_row_0;
  for (int m = 0; m < max_mcus_per_row; ++m) {
    const uint8_t* mcu = sample_buf + m * 256;
    const uint8_t* cb = mcu + 128 + r * 8;
    const uint8_t* cr = mcu + 192 + r * 8;
    for (int j = 0; j < 8; ++j, out += 8) {
      const uint8_t* y = j < 4 ? mcu + r * 8 + 2 * j : mcu + 64 + r * 8 + 2 * j - 8;
      putPixel(*this, y[0], cb[j], cr[j], out);
      putPixel(*this, y[1], cb[j], cr[j], out + 4);
    }
  }
}

void jpeg_decoder::H1V2Convert() {
  const int r = mcu_height - mcu_lines_left;
  uint8_t* out0 = out_row_0;
  uint8_t* out1 = out_row_1;
  for (int m = 0; m < max_mcus_per_row; ++m) {
    const uint8_t* mcu = sample_buf + m * 256;
    const uint8_t* y = r < 8 ? mcu + r * 8 : mcu + 64 + (r - 8) * 8;
    const uint8_t* cb = mcu + 128 + (r / 2) * 8;
    const uint8_t* cr = mcu + 192 + (r / 2) * 8;
    for (int j = 0; j < 8; ++j, out0 += 4, out1 += 4) {
      putPixel(*this, y[j], cb[j], cr[j], out0);
      putPixel(*this, y[j + 8], cb[j], cr[j], out1);
    }
  }
}

void jpeg_decoder::expanded_convert() {
  const int r = mcu_height - mcu_lines_left;
  const int row = (r & 7) * 8;
  const int firstBlock = (r / 8) * 2;
  uint8_t* out = out_row_0;
  for (int m = 0; m < max_mcus_per_row; ++m) {
    const uint8_t* mcu = sample_buf + static_cast<size_t>(m) * expanded_blocks_per_mcu * 64;
    for (int half = 0; half < 2; ++half) {
      const uint8_t* y = mcu + (firstBlock + half) * 64 + row;
      const uint8_t* cb = y + 4 * 64;
      const uint8_t* cr = y + 8 * 64;
      for (int j = 0; j < 8; ++j, out += 4)
        putPixel(*this, y[j], cb[j], cr[j], out);
    }
  }
}

} // namespace lumbra
