/*
 * Converts pixel rows between pixel types through an intermediate row, which is either rgba8 or
 * four floats per pixel (16 bytes). `convertScanlines` handles each row in one of three ways. If
 * the source is already of the intermediate type, it is converted out directly. If the destination
 * is of that type, the source is converted in directly. Otherwise the row goes in through the
 * caller's scratch row and then out again. The four-channel 8- and 16-bit float conversions have
 * SSE2 paths that give the same results as the scalar templates. Pixel types that are not handled
 * leave the destination untouched.
 */
#include "lumbra/convert.h"

#include <emmintrin.h>

#include <cstring>

namespace lumbra {

namespace {

// Float to integer sample: floor(x * M + 0.5), clamped to 0..M so that
// out-of-range and NaN floats never reach an undefined conversion.
template <int M> inline int quantize(float scaled) {
  // The negated test also catches NaN, since every comparison with NaN is false. For non-negative
  // input the cast truncates, which equals floor. Example: to8(0.5) is 0.5 × 255 + 0.5 = 128.0,
  // giving 128; to8(1.2) is 306.5, clamped to 255.
  if (!(scaled >= 0.0f))
    return 0;
  if (scaled >= static_cast<float>(M))
    return M;
  return static_cast<int>(scaled);
}

inline uint8_t to8(float x) {
  return static_cast<uint8_t>(quantize<255>(x * 255.0f + 0.5f));
}
inline uint16_t to16(float x) {
  return static_cast<uint16_t>(quantize<65535>(x * 65535.0f + 0.5f));
}
inline uint8_t grey8(const float* p) {
  // Sums red, green and blue in a fixed order, then scales and divides by 3. Example: pure red (1,
  // 0, 0) gives 255 / 3 + 0.5 = 85.5, which becomes 85.
  return static_cast<uint8_t>(quantize<255>(((p[0] + p[1]) + p[2]) * 255.0f / 3.0f + 0.5f));
}
inline uint16_t grey16(const float* p) {
  return static_cast<uint16_t>(quantize<65535>(((p[0] + p[1]) + p[2]) * 65535.0f / 3.0f + 0.5f));
}
inline float greyF(const float* p) {
  // Not clamped, so float grey can keep values outside [0, 1].
  return ((p[0] + p[1]) + p[2]) / 3.0f;
}

// Uses memcpy so that rows need no alignment for 16-bit or float samples.
template <typename T> inline T load(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <typename T> inline void store(uint8_t* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

// Reads sample `i` of a pixel as a float in [0, 1].
template <typename S> inline float sampleF(const uint8_t* px, int i);
template <> inline float sampleF<uint8_t>(const uint8_t* px, int i) {
  return static_cast<float>(px[i]) / 255.0f;
}
template <> inline float sampleF<uint16_t>(const uint8_t* px, int i) {
  // 16-bit samples are read in the machine's byte order.
  return static_cast<float>(load<uint16_t>(px + 2 * i)) / 65535.0f;
}
template <> inline float sampleF<float>(const uint8_t* px, int i) {
  return load<float>(px + 4 * i);
}

// `S` is the source sample type and `C` its channel count. Each output pixel is four floats: grey
// is copied into red, green and blue, and a missing alpha becomes 1.
template <typename S, int C> void toFloatRow(const uint8_t* src, uint8_t* out, int width) {
  constexpr int stride = C * static_cast<int>(sizeof(S));
  for (int x = 0; x < width; ++x, src += stride, out += 16) {
    float dst[4];
    if constexpr (C == 1) {
      const float l = sampleF<S>(src, 0);
      dst[0] = dst[1] = dst[2] = l;
      dst[3] = 1.0f;
    } else if constexpr (C == 2) {
      const float l = sampleF<S>(src, 0);
      dst[0] = dst[1] = dst[2] = l;
      dst[3] = sampleF<S>(src, 1);
    } else {
      dst[0] = sampleF<S>(src, 0);
      dst[1] = sampleF<S>(src, 1);
      dst[2] = sampleF<S>(src, 2);
      dst[3] = C == 4 ? sampleF<S>(src, 3) : 1.0f;
    }
    std::memcpy(out, dst, sizeof dst);
  }
}

// Only the four 8-bit types are handled, since this is the rgba8-intermediate path; other types
// leave `dst` unwritten.
void toRgba8Row(PixelType t, const uint8_t* src, uint8_t* dst, int width) {
  switch (t) {
  case PixelType::l8:
    for (int x = 0; x < width; ++x, dst += 4) {
      dst[0] = dst[1] = dst[2] = src[x];
      dst[3] = 255;
    }
    break;
  case PixelType::la8:
    for (int x = 0; x < width; ++x, src += 2, dst += 4) {
      dst[0] = dst[1] = dst[2] = src[0];
      dst[3] = src[1];
    }
    break;
  case PixelType::rgb8:
    for (int x = 0; x < width; ++x, src += 3, dst += 4) {
      dst[0] = src[0];
      dst[1] = src[1];
      dst[2] = src[2];
      dst[3] = 255;
    }
    break;
  case PixelType::rgba8:
    std::memcpy(dst, src, static_cast<size_t>(width) * 4);
    break;
  default:
    break;
  }
}

// Grey outputs take the red channel, not an average, unlike `fromFloatRow`.
void fromRgba8Row(const uint8_t* src, PixelType t, uint8_t* dst, int width) {
  switch (t) {
  case PixelType::l8:
    for (int x = 0; x < width; ++x, src += 4)
      dst[x] = src[0];
    break;
  case PixelType::la8:
    for (int x = 0; x < width; ++x, src += 4, dst += 2) {
      dst[0] = src[0];
      dst[1] = src[3];
    }
    break;
  case PixelType::rgb8:
    for (int x = 0; x < width; ++x, src += 4, dst += 3) {
      dst[0] = src[0];
      dst[1] = src[1];
      dst[2] = src[2];
    }
    break;
  case PixelType::rgba8:
    std::memcpy(dst, src, static_cast<size_t>(width) * 4);
    break;
  default:
    break;
  }
}

// An unhandled type returns at the first pixel and writes nothing.
void fromFloatRow(const uint8_t* row, PixelType t, uint8_t* dst, int width) {
  for (int x = 0; x < width; ++x, row += 16) {
    float src[4];
    std::memcpy(src, row, sizeof src);
    switch (t) {
    case PixelType::l8:
      dst[x] = grey8(src);
      break;
    case PixelType::l16:
      store(dst + 2 * x, grey16(src));
      break;
    case PixelType::lf32:
      store(dst + 4 * x, greyF(src));
      break;
    case PixelType::la8:
      dst[2 * x] = grey8(src);
      dst[2 * x + 1] = to8(src[3]);
      break;
    case PixelType::la16:
      store(dst + 4 * x, grey16(src));
      store(dst + 4 * x + 2, to16(src[3]));
      break;
    case PixelType::laf32:
      store(dst + 8 * x, greyF(src));
      store(dst + 8 * x + 4, src[3]);
      break;
    case PixelType::rgb8:
      for (int c = 0; c < 3; ++c)
        dst[3 * x + c] = to8(src[c]);
      break;
    case PixelType::rgb16:
      for (int c = 0; c < 3; ++c)
        store(dst + 6 * x + 2 * c, to16(src[c]));
      break;
    case PixelType::rgbf32:
      // Copies red, green and blue as they are, unclamped, and drops alpha.
      std::memcpy(dst + 12 * x, src, 12);
      break;
    case PixelType::rgba8:
      for (int c = 0; c < 4; ++c)
        dst[4 * x + c] = to8(src[c]);
      break;
    case PixelType::rgba16:
      for (int c = 0; c < 4; ++c)
        store(dst + 8 * x + 2 * c, to16(src[c]));
      break;
    case PixelType::rgbaf32:
      std::memcpy(dst + 16 * x, src, 16);
      break;
    default:
      return;
    }
  }
}

// SSE2 paths for the four-channel rows, four samples (one pixel) at a time.
// They divide (never multiply by a reciprocal) and clamp exactly as the
// scalar code does, so both give the same samples for every input.
void rgba8ToFloat(const uint8_t* src, uint8_t* dst, int width) {
  const __m128 scale = _mm_set1_ps(255.0f);
  const __m128i zero = _mm_setzero_si128();
  for (int x = 0; x < width; ++x, src += 4, dst += 16) {
    int32_t px;
    std::memcpy(&px, src, 4);
    // Widens the four bytes to 16 and then to 32 bits with zeros, e.g. 128 becomes 128.0f, then
    // 128 / 255 ≈ 0.50196, as in `sampleF`.
    __m128i v = _mm_unpacklo_epi8(_mm_cvtsi32_si128(px), zero);
    v = _mm_unpacklo_epi16(v, zero);
    _mm_storeu_ps(reinterpret_cast<float*>(dst), _mm_div_ps(_mm_cvtepi32_ps(v), scale));
  }
}

void rgba16ToFloat(const uint8_t* src, uint8_t* dst, int width) {
  const __m128 scale = _mm_set1_ps(65535.0f);
  const __m128i zero = _mm_setzero_si128();
  for (int x = 0; x < width; ++x, src += 8, dst += 16) {
    const __m128i v =
        _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src)), zero);
    _mm_storeu_ps(reinterpret_cast<float*>(dst), _mm_div_ps(_mm_cvtepi32_ps(v), scale));
  }
}

inline __m128i quantize4(__m128 x, __m128 m) {
  __m128 v = _mm_add_ps(_mm_mul_ps(x, m), _mm_set1_ps(0.5f));
  // The operand order matters: `_mm_max_ps` returns its second operand when the first is NaN.
  v = _mm_max_ps(v, _mm_setzero_ps()); // NaN becomes 0 here
  v = _mm_min_ps(v, m);
  // After clamping to [0, m], truncation equals the scalar floor.
  return _mm_cvttps_epi32(v);
}

void floatToRgba8(const uint8_t* src, uint8_t* dst, int width) {
  const __m128 m = _mm_set1_ps(255.0f);
  for (int x = 0; x < width; ++x, src += 16, dst += 4) {
    const __m128i q = quantize4(_mm_loadu_ps(reinterpret_cast<const float*>(src)), m);
    // Values up to 255 survive the signed 32→16 pack and then the unsigned 16→8 pack. The pixel is
    // in the low 4 bytes.
    const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(q, q), q);
    const int32_t px = _mm_cvtsi128_si32(packed);
    std::memcpy(dst, &px, 4);
  }
}

void floatToRgba16(const uint8_t* src, uint8_t* dst, int width) {
  const __m128 m = _mm_set1_ps(65535.0f);
  const __m128i bias = _mm_set1_epi32(32768);
  for (int x = 0; x < width; ++x, src += 16, dst += 8) {
    // Values are 0..65535: shift to signed range for the signed pack.
    __m128i q =
        _mm_sub_epi32(quantize4(_mm_loadu_ps(reinterpret_cast<const float*>(src)), m), bias);
    // After the bias, 65535 becomes 32767 and 0 becomes -32768, both of which fit the signed pack
    // without saturating.
    q = _mm_packs_epi32(q, q);
    // Flipping the sign bit undoes the bias: 0x8000 becomes 0 and 0x7FFF becomes 0xFFFF.
    q = _mm_xor_si128(q, _mm_set1_epi16(static_cast<short>(0x8000)));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), q);
  }
}

} // namespace

void convertToIntermediateScanline(PixelType srcType, const uint8_t* src, PixelType intermediate,
                                   uint8_t* dst, int width) {
  // With an rgba8 intermediate, only 8-bit sources are converted.
  if (intermediate == PixelType::rgba8) {
    toRgba8Row(srcType, src, dst, width);
    return;
  }
  uint8_t* out = dst;
  switch (srcType) {
  case PixelType::l8:
    toFloatRow<uint8_t, 1>(src, out, width);
    break;
  case PixelType::l16:
    toFloatRow<uint16_t, 1>(src, out, width);
    break;
  case PixelType::lf32:
    toFloatRow<float, 1>(src, out, width);
    break;
  case PixelType::la8:
    toFloatRow<uint8_t, 2>(src, out, width);
    break;
  case PixelType::la16:
    toFloatRow<uint16_t, 2>(src, out, width);
    break;
  case PixelType::laf32:
    toFloatRow<float, 2>(src, out, width);
    break;
  case PixelType::rgb8:
    toFloatRow<uint8_t, 3>(src, out, width);
    break;
  case PixelType::rgb16:
    toFloatRow<uint16_t, 3>(src, out, width);
    break;
  case PixelType::rgbf32:
    toFloatRow<float, 3>(src, out, width);
    break;
  case PixelType::rgba8:
    rgba8ToFloat(src, out, width);
    break;
  case PixelType::rgba16:
    rgba16ToFloat(src, out, width);
    break;
  case PixelType::rgbaf32:
    // Already float RGBA, so the row is copied as it is.
    std::memcpy(dst, src, static_cast<size_t>(width) * 16);
    break;
  default:
    break;
  }
}

void convertFromIntermediate(PixelType intermediate, const uint8_t* src, PixelType dstType,
                             uint8_t* dst, int width) {
  // With a float intermediate, rgba8 and rgba16 destinations take the SSE2 paths; every other
  // type, rgbaf32 included, goes through `fromFloatRow`.
  if (intermediate == PixelType::rgba8)
    fromRgba8Row(src, dstType, dst, width);
  else if (dstType == PixelType::rgba8)
    floatToRgba8(src, dst, width);
  else if (dstType == PixelType::rgba16)
    floatToRgba16(src, dst, width);
  else
    fromFloatRow(src, dstType, dst, width);
}

// `intermediateRow` must hold `width` pixels of the intermediate type; it is used only when
// neither end is of that type. The function always returns true.
bool convertScanlines(PixelType srcType, const uint8_t* src, int srcPitch, PixelType dstType,
                      uint8_t* dst, int dstPitch, int width, int height, PixelType intermediate,
                      uint8_t* intermediateRow) {
  for (int y = 0; y < height; ++y) {
    // The row offset is computed in ptrdiff_t, so large `y * pitch` does not overflow int.
    const uint8_t* s = src + static_cast<ptrdiff_t>(y) * srcPitch;
    uint8_t* d = dst + static_cast<ptrdiff_t>(y) * dstPitch;
    // This case is checked first, so when source, destination and intermediate are all rgba8, the
    // row is a single memcpy.
    if (srcType == intermediate) {
      convertFromIntermediate(intermediate, s, dstType, d, width);
    } else if (dstType == intermediate) {
      convertToIntermediateScanline(srcType, s, intermediate, d, width);
    } else {
      convertToIntermediateScanline(srcType, s, intermediate, intermediateRow, width);
      convertFromIntermediate(intermediate, intermediateRow, dstType, d, width);
    }
  }
  return true;
}

} // namespace lumbra
