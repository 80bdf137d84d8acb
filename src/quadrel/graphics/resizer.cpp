/*
 * Resizes 8- or 16-bit images by a separable filter over float rows. stbir__calculate_memory
 * derives every region size from the filters and ratios; stbir__resize_allocated validates the
 * request, zeroes the caller's block, carves it into contributor lists, coefficient groups, the
 * decode buffer, the ring and one row buffer, fills both axes' filters, then runs `Resize`.
 * `Resize` decodes each input row to linear floats (premultiplied unless flagged), filters it
 * horizontally, then either gathers ring rows into each output row (vertical upsampling) or
 * scatters each input row into accumulating output rows held in the ring (downsampling), and
 * encodes finished rows. `ImageResizer` keeps one reusable heap block for the entry points, which
 * all go through `resizeWith`.
 */
#include "quadrel/graphics/resizer.h"

#include "quadrel/core/helpers.h"
#include "quadrel/core/lanes.h"
#include "quadrel/math/portable.h"

#include <atomic>
#include <bit>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <immintrin.h>
#include <utility>

namespace quadrel {

// Bytes per sample, indexed by the type id; stbir__resize_allocated accepts only the 8- and 16-bit
// ids before indexing it.
const unsigned char stbir__type_size[4] = {1, 2, 4, 4};

// ---------------------------------------------------------------------------
// Work block

ImageResizer::~ImageResizer() { std::free(buffer_); }

// The moved-from resizer is left with no block and capacity 0, so its destructor frees nothing and
// a later reserve allocates afresh.
ImageResizer::ImageResizer(ImageResizer&& other) noexcept
    : buffer_(std::exchange(other.buffer_, nullptr)), capacity_(std::exchange(other.capacity_, 0)) {}

// Assigning a resizer to itself must keep its block; without the check the block would be freed
// and then kept as a dangling pointer.
ImageResizer& ImageResizer::operator=(ImageResizer&& other) noexcept {
  if (this != &other) {
    std::free(buffer_);
    buffer_ = std::exchange(other.buffer_, nullptr);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

// Only ever grows the block, and keeps no contents. A request the current capacity covers succeeds
// at once, including 0 on an empty resizer, which leaves buffer_ null; callers check buffer() for
// that case.
bool ImageResizer::reserve(uint64_t bytes) noexcept {
  if (bytes <= capacity_)
    return true;
  // A request wider than size_t (possible where size_t is 32 bits) cannot be passed to malloc and
  // fails here.
  if (bytes > SIZE_MAX)
    return false;
  // A fresh block rather than realloc: the old contents are not needed,
  // and a failure must leave the old block in place.
  void* fresh = std::malloc(size_t(bytes));
  // On failure buffer_ and capacity_ are untouched, so the resizer stays usable at its old size.
  if (!fresh)
    return false;
  std::free(buffer_);
  buffer_ = fresh;
  capacity_ = bytes;
  return true;
}

// ---------------------------------------------------------------------------
// Conversion tables

namespace {

// The sRGB encoding in double precision; only the table construction below uses it.
double srgbFromLinear(double l) {
  return l <= 0.0031308 ? 12.92 * l : 1.055 * portable::pow(l, 1 / 2.4) - 0.055;
}

// The index of a table entry is (bits - kSrgbTableLowestBits) >> 20: exponent steps times eight
// plus the top three mantissa bits. Clamped inputs reach at most (0x3f7fffff - 0x39000000) >> 20 =
// 103, the last of the 104 entries.
constexpr uint32_t kSrgbTableLowestBits = 0x39000000; // 2^-13, the lowest value the table serves
constexpr uint32_t kAlmostOneBits = 0x3f7fffff;       // 1 - 2^-24

struct ConversionTables {
  float srgbToLinear[256]; // linear value of each 8-bit sRGB code, to six decimals
  float byteToFloat[256];  // v / 255 in single precision
  // Linear light to 8-bit sRGB, one entry per eighth of an octave from
  // 2^-13 to 1: the upper 16 bits a bias (in units of 2^-7), the lower 16
  // a slope over the next 8 mantissa bits, so that a code is
  // (bias * 2^9 + slope * t) >> 16.
  uint32_t linearToSrgb8[104];

  // Built once, on first use, through the function-local static in conversionTables().
  ConversionTables() {
    for (int i = 0; i < 256; ++i) {
      // The transfer function in single precision, then six decimals.
      const float s = float(i) / 255.0f;
      // The standard sRGB decoding, evaluated in float before being rounded to six decimals below.
      const float linear = s <= 0.04045f ? s / 12.92f : portable::pow((s + 0.055f) / 1.055f, 2.4f);
      srgbToLinear[i] = float(std::round(double(linear) * 1e6) / 1e6);
      byteToFloat[i] = float(i) / 255.0f;
    }
    // Each segment is the least-squares line through the exact codes plus
    // one half (so that truncation rounds), sampled at the middle of each
    // of the 256 steps of t in the segment.
    constexpr double n = 256, sumT = 255 * 256 / 2.0, sumTT = 255 * 256 * 511 / 6.0;
    // Segment b covers one eighth of octave 2^(-13 + b/8); b % 8 picks which eighth.
    for (int b = 0; b < 104; ++b) {
      const double octave = std::ldexp(1.0, -13 + b / 8);
      double sumY = 0, sumTY = 0;
      for (int t = 0; t < 256; ++t) {
        // Step t moves bits 12 to 19 of the mantissa (4096 units of 2^-23 each); the extra 2048 is
        // half a step, so each sample sits at its step's middle.
        const double v = octave * (1 + (b % 8) / 8.0 + (t * 4096 + 2048) / 8388608.0);
        // The code is scaled by 2^16 to match the >> 16 of the encoders, and the added 0.5 makes
        // that truncation round to nearest.
        const double y = (255 * srgbFromLinear(v) + 0.5) * 65536;
        sumY += y;
        sumTY += t * y;
      }
      // The closed-form least-squares line over the 256 points (t, y): slope = (n Σty - Σt Σy) /
      // (n Σt² - (Σt)²).
      const double slope = (n * sumTY - sumT * sumY) / (n * sumTT - sumT * sumT);
      const double intercept = (sumY - slope * sumT) / n;
      // The intercept is divided by 2^9 so that the encoders' bias << 9 restores it; bias and
      // slope are packed into one 32-bit entry.
      linearToSrgb8[b] = uint32_t(std::lround(intercept / 512)) << 16 | uint32_t(std::lround(slope));
    }
  }
};

// The function-local static is initialised once even when several threads resize at the same time.
const ConversionTables& conversionTables() {
  static const ConversionTables tables;
  return tables;
}

// Clamps to [2^-13, 1 - 2^-24], so zero, negatives and NaN all take the first segment's start and
// values at or above 1 the last segment's end. Example: 0.5 has bits 0x3f000000, giving entry
// (0x06000000 >> 20) = 96 and t = 0, so the code is (bias << 9) >> 16.
inline uint8_t encodeSrgb8(const uint32_t* table, float in) {
  // maxss and minss rather than branches; maxss gives its second operand
  // for NaN, so NaN takes the lowest value too.
  const __m128 lowest = _mm_castsi128_ps(_mm_cvtsi32_si128(int(kSrgbTableLowestBits)));
  const __m128 almostOne = _mm_castsi128_ps(_mm_cvtsi32_si128(int(kAlmostOneBits)));
  in = _mm_cvtss_f32(_mm_min_ss(_mm_max_ss(_mm_set_ss(in), lowest), almostOne));
  // The float's bits serve as the index: exponent and top mantissa bits pick the segment, the next
  // eight bits give t.
  const uint32_t u = std::bit_cast<uint32_t>(in);
  const uint32_t entry = table[(u - kSrgbTableLowestBits) >> 20];
  const uint32_t bias = (entry >> 16) << 9;
  const uint32_t scale = entry & 0xffff;
  const uint32_t t = (u >> 12) & 0xff;
  return uint8_t((bias + scale * t) >> 16);
}

// encodeSrgb8 of four values side by side, packed into four bytes.
inline uint32_t encodeSrgb8Four(const uint32_t* table, const float* in) {
  const __m128i lowestBits = _mm_set1_epi32(int(kSrgbTableLowestBits));
  // maxps gives its second operand for NaN: NaN takes the lowest value.
  const __m128 v = _mm_min_ps(_mm_max_ps(_mm_loadu_ps(in), _mm_castsi128_ps(lowestBits)),
                              _mm_castsi128_ps(_mm_set1_epi32(int(kAlmostOneBits))));
  const __m128i u = _mm_castps_si128(v);
  alignas(16) uint32_t index[4];
  // The four indices go through memory because each table lookup is a separate scalar load.
  _mm_store_si128(reinterpret_cast<__m128i*>(index), _mm_srli_epi32(_mm_sub_epi32(u, lowestBits), 20));
  const __m128i entry = _mm_setr_epi32(int(table[index[0]]), int(table[index[1]]), int(table[index[2]]),
                                       int(table[index[3]]));
  const __m128i low16 = _mm_set1_epi32(0xffff);
  const __m128i bias = _mm_slli_epi32(_mm_srli_epi32(entry, 16), 9);
  const __m128i scale = _mm_and_si128(entry, low16);
  const __m128i t = _mm_and_si128(_mm_srli_epi32(u, 12), _mm_set1_epi32(0xff));
  // scale < 2^12 and t < 2^8: one 16-bit product per 32-bit lane.
  const __m128i codes = _mm_srli_epi32(_mm_add_epi32(bias, _mm_madd_epi16(scale, t)), 16);
  // Codes are at most 255, so the signed and unsigned saturating packs keep them; lane k ends up
  // in byte k, which writes the four channels in order.
  const __m128i words = _mm_packs_epi32(codes, codes);
  return uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(words, words)));
}

// Starts at the processor's AVX2 support; relaxed ordering suffices because the flag orders no
// other data.
std::atomic<bool>& wideVectorsSetting() {
  static std::atomic<bool> wide{processorHasAvx2()};
  return wide;
}

} // namespace

const uint32_t* stbir__fp32_to_srgb8_tab4() { return conversionTables().linearToSrgb8; }
const float* stbir__srgb_uchar_to_linear_float() { return conversionTables().srgbToLinear; }

uint8_t stbir__linear_to_srgb_uchar(float f) { return encodeSrgb8(conversionTables().linearToSrgb8, f); }

// The sRGB encoding in float, with pow written as exp(log(f) * 1/2.4); zero and negative inputs
// take the linear branch.
float stbir__linear_to_srgb(float f) {
  if (f <= 0.0031308f)
    return f * 12.92f;
  return 1.055f * portable::exp(portable::log(f) * 0.41666666f) - 0.055f;
}

bool resizeWideVectors() { return wideVectorsSetting().load(std::memory_order_relaxed); }
// Wide kernels can only be turned on where AVX2 exists. Each `Resize` reads the flag once when
// constructed, so a change applies from the next resize on.
void setResizeWideVectors(bool on) { wideVectorsSetting().store(on && processorHasAvx2(), std::memory_order_relaxed); }

// ---------------------------------------------------------------------------
// Row kernels, each written once over Lanes<N>

namespace {

// Rounds half up by adding 0.5 and truncating: 0.5 gives 0.5 * 255 + 0.5 = 128. Every comparison
// with NaN is false, so NaN takes the 0 branch.
inline float quantizeSample(float v, float maxValue) {
  v = v > 0 ? (v < 1 ? v : 1.0f) : 0.0f; // NaN gives 0
  return float(int32_t(v * maxValue + 0.5f));
}

// out[i] = sum over k (in order, from 0) of rows[k][i] * weights[k].
template <int N>
[[gnu::always_inline]] inline void weightedSumT(float* out, const float* const* rows, const float* weights, int count,
                                                int n) {
  using L = Lanes<N>;
  // Blocks of N values go through the lanes, the remainder through the scalar loop; both add the
  // rows in the same order of k. A count of 0 writes zeros.
  int i = 0;
  for (; i + N <= n; i += N) {
    L acc = L::zero();
    for (int k = 0; k < count; ++k)
      acc += L::load(rows[k] + i) * L::splat(weights[k]);
    acc.store(out + i);
  }
  for (; i < n; ++i) {
    float acc = 0;
    for (int k = 0; k < count; ++k)
      acc += rows[k][i] * weights[k];
    out[i] = acc;
  }
}

// rows[k][i] += in[i] * weights[k] for every k.
template <int N>
[[gnu::always_inline]] inline void scatterT(float* const* rows, const float* weights, int count, const float* in,
                                            int n) {
  using L = Lanes<N>;
  int i = 0;
  // Each lane block of `in` is loaded once and added into every row.
  for (; i + N <= n; i += N) {
    const L x = L::load(in + i);
    for (int k = 0; k < count; ++k)
      (L::load(rows[k] + i) + x * L::splat(weights[k])).store(rows[k] + i);
  }
  for (; i < n; ++i)
    for (int k = 0; k < count; ++k)
      rows[k][i] += in[i] * weights[k];
}

// out[i] = integer part of clamp(in[i], 0, 1) * maxValue + 0.5, NaN giving
// 0, computed in single precision.
template <int N, class T>
[[gnu::always_inline]] inline void quantizeT(T* out, const float* in, int n, float maxValue) {
  using L = Lanes<N>;
  const L zero = L::zero(), one = L::splat(1.0f), scale = L::splat(maxValue), half = L::splat(0.5f);
  int i = 0;
  // Lane results are truncated into `lanes` and then narrowed to T one by one.
  int32_t lanes[N];
  for (; i + N <= n; i += N) {
    (min(max(L::load(in + i), zero), one) * scale + half).truncateTo(lanes);
    for (int k = 0; k < N; ++k)
      out[i + k] = T(lanes[k]);
  }
  for (; i < n; ++i)
    out[i] = T(quantizeSample(in[i], maxValue));
}

// The four-lane kernels use the baseline instruction set; the eight-lane ones carry the avx2
// target attribute and are reached only through kWideKernels.
void weightedSum4(float* out, const float* const* rows, const float* weights, int count, int n) {
  weightedSumT<4>(out, rows, weights, count, n);
}
__attribute__((target("avx2"))) void weightedSum8(float* out, const float* const* rows, const float* weights,
                                                  int count, int n) {
  weightedSumT<8>(out, rows, weights, count, n);
}
void scatter4(float* const* rows, const float* weights, int count, const float* in, int n) {
  scatterT<4>(rows, weights, count, in, n);
}
__attribute__((target("avx2"))) void scatter8(float* const* rows, const float* weights, int count, const float* in,
                                              int n) {
  scatterT<8>(rows, weights, count, in, n);
}
void quantize8x4(uint8_t* out, const float* in, int n) { quantizeT<4>(out, in, n, 255.0f); }
__attribute__((target("avx2"))) void quantize8x8(uint8_t* out, const float* in, int n) {
  quantizeT<8>(out, in, n, 255.0f);
}
void quantize16x4(uint16_t* out, const float* in, int n) { quantizeT<4>(out, in, n, 65535.0f); }
__attribute__((target("avx2"))) void quantize16x8(uint16_t* out, const float* in, int n) {
  quantizeT<8>(out, in, n, 65535.0f);
}

// The row kernels one resize uses, picked once in the `Resize` constructor.
struct RowKernels {
  void (*weightedSum)(float*, const float* const*, const float*, int, int);
  void (*scatter)(float* const*, const float*, int, const float*, int);
  void (*quantize8)(uint8_t*, const float*, int);
  void (*quantize16)(uint16_t*, const float*, int);
};

const RowKernels kNarrowKernels = {weightedSum4, scatter4, quantize8x4, quantize16x4};
// Chosen only while resizeWideVectors() is true, which setResizeWideVectors allows only where AVX2
// is present.
const RowKernels kWideKernels = {weightedSum8, scatter8, quantize8x8, quantize16x8};

// The most rows one output row mixes: a coefficient width is ceil(2 x
// support) with supports of at most 5, and contributor ranges never exceed
// their coefficient width.
constexpr int kMaxVerticalTaps = 16;

// ---------------------------------------------------------------------------
// The pipeline of one resize

bool upsamples(float scale) { return scale > 1; }

// Multiplies in ptrdiff_t so that a large row times stride does not overflow int; negative strides
// also work.
const char* rowOf(const void* base, int row, int stride) {
  return static_cast<const char*>(base) + ptrdiff_t(row) * stride;
}

// One resize over a filled `stbir__info`. The ring state in info_ changes as it runs, so each
// object is run once.
class Resize {
public:
  Resize(stbir__info& info)
      : info_(info), tables_(conversionTables()),
        kernels_(resizeWideVectors() ? kWideKernels : kNarrowKernels) {}

  // The vertical ratio decides the loop; the horizontal pass picks its own direction per row.
  void run() {
    if (upsamples(info_.vertical_scale))
      stbir__buffer_loop_upsample();
    else
      stbir__buffer_loop_downsample();
  }

private:
  stbir__info& info_;
  const ConversionTables& tables_;
  const RowKernels& kernels_;

  // Maps an out-of-range index into [0, size). Examples with size 5: clamp maps -2 to 0; reflect
  // maps -2 to 2, 6 to 3 and 10 or more to 0; wrap maps -2 to 3 and -5 to 0.
  int stbir__edge_wrap(int edge, int n, int size) const {
    if (n >= 0 && n < size)
      return n;
    switch (edge) {
    case kResizeEdgeClamp:
      return n < 0 ? 0 : size - 1;
    case kResizeEdgeReflect:
      if (n < 0)
        return -n < size ? -n : size - 1;
      return n < 2 * size ? 2 * size - n - 1 : 0;
    case kResizeEdgeWrap:
      if (n >= 0)
        return n % size;
      return (-n) % size != 0 ? size - (-n) % size : 0;
    default: // zero: any pixel will do, it is overwritten with zeros
      return 0;
    }
  }

  // Points at x = 0 inside a buffer that starts at x = -margin, so negative x indexes the left
  // margin directly.
  float* decodeBuffer() const { return info_.decode_buffer + info_.horizontal_filter_pixel_margin * info_.channels; }

  // Converts `pixels` pixels of one row from their samples to floats.
  void decodePixels(const void* source, float* out, int pixels) const {
    const int channels = info_.channels;
    const int alpha = info_.alpha_channel;
    const int samples = pixels * channels;
    // Unless alpha is flagged to use the colour space, it is decoded as a plain linear value even
    // in sRGB images.
    const bool separateAlpha = !(info_.flags & kResizeAlphaUsesColorSpace);
    if (info_.type == kResizeUint8) {
      const uint8_t* in = static_cast<const uint8_t*>(source);
      if (info_.colorspace == kResizeLinear) {
        for (int i = 0; i < samples; ++i)
          out[i] = tables_.byteToFloat[in[i]];
        return;
      }
      // Every sample goes through the sRGB table first; the alpha samples are then overwritten
      // when alpha is separate.
      for (int i = 0; i < samples; ++i)
        out[i] = tables_.srgbToLinear[in[i]];
      if (!separateAlpha)
        return;
      if (channels == 4 && alpha == 3) {
        for (int p = 0; p < pixels; ++p)
          out[p * 4 + 3] = float(in[p * 4 + 3]) * 0.003921568f;
      } else {
        for (int p = 0; p < pixels; ++p)
          out[p * channels + alpha] = tables_.byteToFloat[in[p * channels + alpha]];
      }
      return;
    }
    const uint16_t* in = static_cast<const uint16_t*>(source);
    if (info_.colorspace == kResizeLinear) {
      if (channels == 4 && info_.edge_horizontal == kResizeEdgeClamp && info_.edge_vertical == kResizeEdgeClamp) {
        for (int i = 0; i < samples; ++i)
          out[i] = float(in[i]) * 1.5259022e-05f;
      } else {
        for (int i = 0; i < samples; ++i)
          out[i] = float(in[i]) / 65535.0f;
      }
      return;
    }
    // 16-bit sRGB has no table: each sample is decoded with pow.
    for (int i = 0; i < samples; ++i) {
      const float f = float(in[i]) / 65535.0f;
      out[i] = f <= 0.04045f ? f / 12.92f : portable::pow((f + 0.055f) / 1.055f, 2.4f);
    }
    if (separateAlpha)
      for (int p = 0; p < pixels; ++p)
        out[p * channels + alpha] = float(in[p * channels + alpha]) / 65535.0f;
  }

  // Decodes input row n (edge-wrapped) into the decode buffer, which covers
  // x from -margin to input width + margin - 1.
  void stbir__decode_scanline(int n) {
    const int channels = info_.channels;
    const int margin = info_.horizontal_filter_pixel_margin;
    const int width = info_.input_w;
    float* decode = decodeBuffer();
    // With zero edges, a row above or below the image is all zeros, margins included, and skips
    // the premultiply.
    if (info_.edge_vertical == kResizeEdgeZero && (n < 0 || n >= info_.input_h)) {
      std::memset(info_.decode_buffer, 0, size_t(width + 2 * margin) * size_t(channels) * sizeof(float));
      return;
    }
    const char* row = rowOf(info_.input_data, stbir__edge_wrap(info_.edge_vertical, n, info_.input_h),
                            info_.input_stride_bytes);
    const size_t pixelBytes = size_t(channels) * stbir__type_size[info_.type];
    // The row's own pixels are decoded in one run; the margin pixels one by one through the
    // horizontal edge rule.
    decodePixels(row, decode, width);
    for (int x = -margin; x < 0; ++x)
      decodePixels(row + size_t(stbir__edge_wrap(info_.edge_horizontal, x, width)) * pixelBytes,
                   decode + x * channels, 1);
    for (int x = width; x < width + margin; ++x)
      decodePixels(row + size_t(stbir__edge_wrap(info_.edge_horizontal, x, width)) * pixelBytes,
                   decode + x * channels, 1);

    // Colours are premultiplied by alpha so that filtering weights them by coverage; margins are
    // premultiplied too, as the filter reads them.
    if (!(info_.flags & kResizeAlphaPremultiplied)) {
      // 2^-80 keeps the colour of fully transparent pixels alive through
      // the filter; dividing by alpha restores it and the integer encoders
      // drop the bias again.
      const int alpha = info_.alpha_channel;
      for (int x = -margin; x < width + margin; ++x) {
        float* p = decode + x * channels;
        const float a = p[alpha] + 8.271806e-25f;
        p[alpha] = a;
        for (int c = 0; c < channels; ++c)
          if (c != alpha)
            p[c] *= a;
      }
    }
    // Zero edges blank both margins after the premultiply, so margin pixels are exactly zero,
    // alpha included.
    if (info_.edge_horizontal == kResizeEdgeZero) {
      std::memset(info_.decode_buffer, 0, size_t(margin) * size_t(channels) * sizeof(float));
      std::memset(decode + width * channels, 0, size_t(margin) * size_t(channels) * sizeof(float));
    }
  }

  // Gathers: output pixel x is the weighted sum of decoded pixels first to last of its
  // contributor, which may reach into the margins down to -margin. An empty range gives a zero
  // pixel.
  template <int C>
  void horizontalUpsample(float* out) const {
    const float* decode = decodeBuffer();
    const stbir__contributors* contributors = info_.horizontal_contributors;
    const int width = info_.horizontal_coefficient_width;
    for (int x = 0; x < info_.output_w; ++x) {
      const int first = contributors[x].first, last = contributors[x].last;
      const float* weights = info_.horizontal_coefficients + size_t(x) * size_t(width);
      if constexpr (C == 4) {
        Lanes<4> acc = Lanes<4>::zero();
        for (int k = first; k <= last; ++k)
          acc += Lanes<4>::load(decode + k * 4) * Lanes<4>::splat(weights[k - first]);
        acc.store(out + x * 4);
      } else {
        float acc[C] = {};
        for (int k = first; k <= last; ++k)
          for (int c = 0; c < C; ++c)
            acc[c] += decode[k * C + c] * weights[k - first];
        for (int c = 0; c < C; ++c)
          out[x * C + c] = acc[c];
      }
    }
  }

  // Scatters: contributor j is decoded pixel j - margin and adds its value times each weight into
  // the output pixels it feeds.
  template <int C>
  void horizontalDownsample(float* out) const {
    const float* decode = decodeBuffer();
    const stbir__contributors* contributors = info_.horizontal_contributors;
    const int width = info_.horizontal_coefficient_width;
    const int margin = info_.horizontal_filter_pixel_margin;
    // One contributor per decoded pixel, margins included, as stbir__get_contributors counts for a
    // downsampling axis.
    const int count = info_.input_w + 2 * margin;
    // Output pixels below `fresh` hold a sum; the first contribution to any
    // other one is stored rather than added, which spares zeroing the row
    // first (0 + x is x), and pixels no contributor reaches are zeroed.
    int fresh = 0;
    for (int j = 0; j < count; ++j) {
      const int first = contributors[j].first, last = contributors[j].last;
      if (last < first)
        continue;
      // Output pixels that no earlier contributor reached and this one skips are zeroed here, as
      // nothing will store into them.
      if (first > fresh) {
        std::memset(out + fresh * C, 0, size_t(first - fresh) * C * sizeof(float));
        fresh = first;
      }
      const float* weights = info_.horizontal_coefficients + size_t(j) * size_t(width);
      const float* in = decode + (j - margin) * C;
      // Example: with fresh = 4 and a range of 3 to 5, pixel 3 is added to, pixels 4 and 5 are
      // stored, and fresh becomes 6.
      const int added = last < fresh ? last + 1 : fresh; // [first, added) add, [added, last] store
      if constexpr (C == 4) {
        const Lanes<4> pixel = Lanes<4>::load(in);
        int k = first;
        for (; k < added; ++k)
          (Lanes<4>::load(out + k * 4) + pixel * Lanes<4>::splat(weights[k - first])).store(out + k * 4);
        for (; k <= last; ++k)
          (pixel * Lanes<4>::splat(weights[k - first])).store(out + k * 4);
      } else {
        int k = first;
        for (; k < added; ++k)
          for (int c = 0; c < C; ++c)
            out[k * C + c] += in[c] * weights[k - first];
        for (; k <= last; ++k)
          for (int c = 0; c < C; ++c)
            out[k * C + c] = in[c] * weights[k - first];
      }
      if (last + 1 > fresh)
        fresh = last + 1;
    }
    // Pixels past the last contributor's range are zeroed, so the whole row is written.
    if (fresh < info_.output_w)
      std::memset(out + fresh * C, 0, size_t(info_.output_w - fresh) * C * sizeof(float));
  }

  // The horizontal pass of the decoded row into `out`: every value of the
  // row is written.
  void resampleHorizontal(float* out) const {
    const bool up = upsamples(info_.horizontal_scale);
    // Channel counts 1 to 3 get their own instantiation; every other count takes the four-channel
    // one.
    switch (info_.channels) {
    case 1:
      return up ? horizontalUpsample<1>(out) : horizontalDownsample<1>(out);
    case 2:
      return up ? horizontalUpsample<2>(out) : horizontalDownsample<2>(out);
    case 3:
      return up ? horizontalUpsample<3>(out) : horizontalDownsample<3>(out);
    default:
      return up ? horizontalUpsample<4>(out) : horizontalDownsample<4>(out);
    }
  }

  int rowFloats() const { return info_.output_w * info_.channels; }

  float* ringEntry(int index) const { return info_.ring_buffer + size_t(index) * size_t(rowFloats()); }

  // Scanline s lives at (begin + s - first) % entries. Example: 5 entries, begin 3, first scanline
  // 10: scanline 12 is at entry 0.
  float* ringScanline(int scanline) const {
    return ringEntry((info_.ring_buffer_begin_index + (scanline - info_.ring_buffer_first_scanline)) %
                     info_.ring_buffer_num_entries);
  }

  // Appends scanline n as the ring's last. Callers append the first scanline of an empty ring or
  // last + 1, so the ring always holds one consecutive run.
  float* addEmptyRingEntry(int n) {
    info_.ring_buffer_last_scanline = n;
    int index;
    // A negative begin index marks the empty ring; the first entry starts at slot 0.
    if (info_.ring_buffer_begin_index < 0) {
      index = info_.ring_buffer_begin_index = 0;
      info_.ring_buffer_first_scanline = n;
    } else {
      index = (info_.ring_buffer_begin_index + (info_.ring_buffer_last_scanline - info_.ring_buffer_first_scanline)) %
              info_.ring_buffer_num_entries;
    }
    float* entry = ringEntry(index);
    // Output rows accumulate in the ring; input rows are written whole by
    // the horizontal pass.
    if (!upsamples(info_.vertical_scale))
      std::memset(entry, 0, size_t(rowFloats()) * sizeof(float));
    return entry;
  }

  // Drops the first scanline of the ring; false when that emptied it.
  bool popRing() {
    // Removing the only scanline resets to the empty state set up by stbir__resize_allocated.
    if (info_.ring_buffer_first_scanline == info_.ring_buffer_last_scanline) {
      info_.ring_buffer_begin_index = -1;
      info_.ring_buffer_first_scanline = 0;
      info_.ring_buffer_last_scanline = 0;
      return false;
    }
    ++info_.ring_buffer_first_scanline;
    info_.ring_buffer_begin_index = (info_.ring_buffer_begin_index + 1) % info_.ring_buffer_num_entries;
    return true;
  }

  void stbir__decode_and_resample_upsample(int n) {
    stbir__decode_scanline(n);
    resampleHorizontal(addEmptyRingEntry(n));
  }

  // With four channels all four go through the table at once and the linear channel is then
  // rewritten; -1 means no channel is linear.
  template <int C>
  void encodeSrgb8Row(uint8_t* out, const float* row, int pixels, int linearChannel) const {
    const uint32_t* table = tables_.linearToSrgb8;
    for (int x = 0; x < pixels; ++x) {
      if constexpr (C == 4) {
        const uint32_t codes = encodeSrgb8Four(table, row + x * 4);
        std::memcpy(out + x * 4, &codes, 4);
      } else {
        for (int c = 0; c < C; ++c)
          out[x * C + c] = encodeSrgb8(table, row[x * C + c]);
      }
      if (linearChannel >= 0)
        out[x * C + linearChannel] = uint8_t(quantizeSample(row[x * C + linearChannel], 255.0f));
    }
  }

  // Encodes one row of floats (changed in place) into the output type.
  void stbir__encode_scanline(int pixels, void* output, float* row) const {
    // Undoes the premultiply of stbir__decode_scanline. The small alpha bias stays, but 2^-80
    // times 65535 plus 0.5 still truncates to the same integer.
    const int channels = info_.channels;
    const int alpha = info_.alpha_channel;
    const uint32_t flags = info_.flags;
    if (!(flags & kResizeAlphaPremultiplied)) {
      for (int x = 0; x < pixels; ++x) {
        float* p = row + x * channels;
        const float a = p[alpha];
        const float inverse = 1.0f / a; // divided first, so that a select can pick it
        // A zero alpha gives zero colour instead of an infinite or NaN one.
        const float reciprocal = a != 0 ? inverse : 0.0f;
        for (int c = 0; c < channels; ++c)
          if (c != alpha)
            p[c] *= reciprocal;
      }
    }
    const int samples = pixels * channels;
    const bool separateAlpha = !(flags & kResizeAlphaUsesColorSpace);
    if (info_.type == kResizeUint8) {
      uint8_t* out = static_cast<uint8_t*>(output);
      // Linear 8-bit output quantises every sample, alpha included, with one kernel call.
      if (info_.colorspace == kResizeLinear)
        return kernels_.quantize8(out, row, samples);
      // Colour through the table; alpha, unless it uses the colour space
      // too, as a linear value.
      const int linearChannel = separateAlpha ? alpha : -1;
      switch (channels) {
      case 1:
        return encodeSrgb8Row<1>(out, row, pixels, linearChannel);
      case 2:
        return encodeSrgb8Row<2>(out, row, pixels, linearChannel);
      case 3:
        return encodeSrgb8Row<3>(out, row, pixels, linearChannel);
      default:
        return encodeSrgb8Row<4>(out, row, pixels, linearChannel);
      }
    }
    uint16_t* out = static_cast<uint16_t*>(output);
    if (info_.colorspace == kResizeLinear)
      return kernels_.quantize16(out, row, samples);
    // Clamped to [0, 1], encoded exactly with stbir__linear_to_srgb and rounded half up to 16
    // bits.
    for (int i = 0; i < samples; ++i) {
      const float v = row[i] > 0 ? (row[i] < 1 ? row[i] : 1.0f) : 0.0f;
      out[i] = uint16_t(int32_t(stbir__linear_to_srgb(v) * 65535.0f + 0.5f));
    }
    if (separateAlpha)
      for (int x = 0; x < pixels; ++x)
        out[x * channels + alpha] = uint16_t(quantizeSample(row[x * channels + alpha], 65535.0f));
  }

  // The output rows are writable; rowOf only returns a const pointer because it serves input rows
  // too.
  void encodeOutputRow(int y, float* row) {
    stbir__encode_scanline(info_.output_w,
                           const_cast<char*>(rowOf(info_.output_data, y, info_.output_stride_bytes)), row);
  }

  // Output row y mixes ring scanlines c.first to c.last; stbir__buffer_loop_upsample has decoded
  // all of them. An empty range passes count 0 and writes a zero row.
  void stbir__resample_vertical_upsample(int y) {
    const stbir__contributors& c = info_.vertical_contributors[y];
    const float* weights = info_.vertical_coefficients + size_t(y) * size_t(info_.vertical_coefficient_width);
    const float* rows[kMaxVerticalTaps];
    const int count = c.last - c.first + 1;
    for (int k = 0; k < count; ++k)
      rows[k] = ringScanline(c.first + k);
    kernels_.weightedSum(info_.encode_buffer, rows, weights, count > 0 ? count : 0, rowFloats());
    encodeOutputRow(y, info_.encode_buffer);
  }

  // Input row y, which may lie in the margins, owns contributor y + margin; its horizontally
  // filtered row is added into every output row it feeds.
  void stbir__resample_vertical_downsample(int y) {
    const int j = y + info_.vertical_filter_pixel_margin;
    const stbir__contributors& c = info_.vertical_contributors[j];
    const float* weights = info_.vertical_coefficients + size_t(j) * size_t(info_.vertical_coefficient_width);
    float* rows[kMaxVerticalTaps];
    const int count = c.last - c.first + 1;
    for (int k = 0; k < count; ++k)
      rows[k] = ringScanline(c.first + k);
    kernels_.scatter(rows, weights, count > 0 ? count : 0, info_.horizontal_buffer, rowFloats());
  }

  // The input rows an output row reads, before trimming.
  void inputRange(int y, float radius, int& first, int& last) const {
    const float scale = info_.vertical_scale, shift = info_.vertical_shift;
    const float center = float(y) + 0.5f;
    first = int(std::floor(double((center - radius + shift) / scale) + 0.5));
    last = int(std::floor(double((center + radius + shift) / scale) - 0.5));
  }

  // The output rows an input row feeds, before trimming.
  void outputRange(int y, float radius, int& first, int& last) const {
    const float scale = info_.vertical_scale, shift = info_.vertical_shift;
    const float center = float(y) + 0.5f;
    first = int(std::floor(double((center - radius) * scale - shift) + 0.5));
    last = int(std::floor(double((center + radius) * scale - shift) - 0.5));
  }

  // For each output row: drop ring rows before its first input row, start the ring there if it
  // emptied, decode rows up to its last, then blend. Example: the ring holds 3 to 6 and the next
  // row needs 5 to 8; 3 and 4 are dropped, 7 and 8 decoded.
  void stbir__buffer_loop_upsample() {
    const float scale = info_.vertical_scale;
    const float radius = stbir__filter_info_table[info_.vertical_filter].support(1 / scale) * scale;
    for (int y = 0; y < info_.output_h; ++y) {
      int first, last;
      inputRange(y, radius, first, last);
      if (info_.ring_buffer_begin_index >= 0)
        while (first > info_.ring_buffer_first_scanline && popRing()) {
        }
      if (info_.ring_buffer_begin_index < 0)
        stbir__decode_and_resample_upsample(first);
      while (last > info_.ring_buffer_last_scanline)
        stbir__decode_and_resample_upsample(info_.ring_buffer_last_scanline + 1);
      stbir__resample_vertical_upsample(y);
    }
  }

  // Encodes and drops the ring's scanlines before `firstNeeded`.
  void flushRing(int firstNeeded) {
    if (info_.ring_buffer_begin_index < 0)
      return;
    while (firstNeeded > info_.ring_buffer_first_scanline) {
      const int scanline = info_.ring_buffer_first_scanline;
      // Rows outside the image may sit in the ring because the ranges are untrimmed; they are
      // dropped without being encoded.
      if (scanline >= 0 && scanline < info_.output_h)
        encodeOutputRow(scanline, ringEntry(info_.ring_buffer_begin_index));
      if (!popRing())
        break;
    }
  }

  void stbir__buffer_loop_downsample() {
    const float scale = info_.vertical_scale;
    const float radius = stbir__filter_info_table[info_.vertical_filter].support(scale) / scale;
    const int margin = info_.vertical_filter_pixel_margin;
    // Margin rows are included: their edge-wrapped values contribute to the output rows near the
    // edges.
    for (int y = -margin; y < info_.input_h + margin; ++y) {
      int first, last;
      outputRange(y, radius, first, last);
      // Rows that feed no output row are skipped without being decoded.
      if (last < 0 || first >= info_.output_h)
        continue;
      flushRing(first);
      stbir__decode_scanline(y);
      resampleHorizontal(info_.horizontal_buffer);
      if (info_.ring_buffer_begin_index < 0)
        addEmptyRingEntry(first);
      while (last > info_.ring_buffer_last_scanline)
        addEmptyRingEntry(info_.ring_buffer_last_scanline + 1);
      stbir__resample_vertical_downsample(y);
    }
    // Encodes every output row still in the ring once all input rows are in.
    flushRing(info_.output_h);
  }
};

// The sizes and filters that every later step relies on.
bool describesResize(const stbir__info& info) {
  // Zero channels pass; stbir__resize_allocated then writes nothing but still reports success.
  return info.input_w >= 1 && info.input_h >= 1 && info.output_w >= 1 && info.output_h >= 1 &&
         stbir__filter_has_kernel(info.horizontal_filter) && stbir__filter_has_kernel(info.vertical_filter) &&
         info.channels >= 0 && info.channels <= kResizeMaxChannels && std::isfinite(info.horizontal_scale) &&
         std::isfinite(info.vertical_scale) && info.horizontal_scale > 0 && info.vertical_scale > 0;
}

} // namespace

// Returns the bytes the block needs and records each region's size in info, or 0 for an invalid
// description or a total above INT_MAX. The sizes are summed in 64 bits so the check sees the true
// total.
uint32_t stbir__calculate_memory(stbir__info* info) {
  if (!describesResize(*info))
    return 0;
  const int64_t channels = info->channels;
  const int hFilter = info->horizontal_filter, vFilter = info->vertical_filter;
  const float hScale = info->horizontal_scale, vScale = info->vertical_scale;
  const int64_t margin = stbir__get_filter_pixel_margin(hFilter, hScale);
  const int64_t filterHeight = stbir__get_filter_pixel_width(vFilter, vScale);
  const int64_t hContributors = stbir__get_contributors(hScale, hFilter, info->input_w, info->output_w);
  const int64_t vContributors = stbir__get_contributors(vScale, vFilter, info->input_h, info->output_h);
  // The ring holds one row more than the vertical filter's pixel width.
  const int64_t entries = filterHeight + 1;
  // Example: 1000 output pixels of 4 channels make 16000 bytes per row.
  const int64_t row = int64_t(info->output_w) * channels * int64_t(sizeof(float));

  int64_t sizes[8] = {
      hContributors * int64_t(sizeof(stbir__contributors)),
      hContributors * stbir__get_coefficient_width(hFilter, hScale) * int64_t(sizeof(float)),
      vContributors * int64_t(sizeof(stbir__contributors)),
      vContributors * stbir__get_coefficient_width(vFilter, vScale) * int64_t(sizeof(float)),
      (int64_t(info->input_w) + 2 * margin) * channels * int64_t(sizeof(float)),
      row,           // horizontal buffer
      entries * row, // ring
      row,           // encode buffer
  };
  // Exactly one of the horizontal buffer and the encode buffer is used per resize.
  if (upsamples(vScale))
    sizes[5] = 0; // rows go straight into the ring
  else
    sizes[7] = 0; // output rows accumulate in the ring
  int64_t total = 0;
  for (int64_t s : sizes)
    total += s;
  // The region sizes are 32-bit counts.
  if (total > INT_MAX)
    return 0;

  info->horizontal_num_contributors = int(hContributors);
  info->vertical_num_contributors = int(vContributors);
  info->ring_buffer_num_entries = int(entries);
  info->horizontal_contributors_size = int(sizes[0]);
  info->horizontal_coefficients_size = int(sizes[1]);
  info->vertical_contributors_size = int(sizes[2]);
  info->vertical_coefficients_size = int(sizes[3]);
  info->decode_buffer_size = int(sizes[4]);
  info->horizontal_buffer_size = int(sizes[5]);
  info->ring_buffer_size = int(sizes[6]);
  info->encode_buffer_size = int(sizes[7]);
  return uint32_t(total);
}

int stbir__resize_allocated(stbir__info* info, const void* input, int inputStride, void* output, int outputStride,
                            int alphaChannel, uint32_t flags, int type, int edgeHorizontal, int edgeVertical,
                            int colorSpace, void* memory, uint64_t memorySize) {
  // Filter ids are checked before anything reads the table.
  const uint32_t needed = stbir__calculate_memory(info);
  // Repeats the size check, so a block too small for this description is refused before anything
  // is written.
  if (needed == 0 || !memory || memorySize < needed || alphaChannel >= info->channels || !input || !output)
    return 0;
  if ((type != kResizeUint8 && type != kResizeUint16) || (colorSpace != kResizeLinear && colorSpace != kResizeSRGB))
    return 0;
  if (edgeHorizontal < kResizeEdgeClamp || edgeHorizontal > kResizeEdgeZero || edgeVertical < kResizeEdgeClamp ||
      edgeVertical > kResizeEdgeZero)
    return 0;
  const int sampleBytes = stbir__type_size[type];
  // A stride of 0 means tightly packed rows.
  if (inputStride == 0)
    inputStride = info->channels * info->input_w * sampleBytes;
  if (outputStride == 0)
    outputStride = info->channels * info->output_w * sampleBytes;
  // Without an alpha channel both flags are set, so neither the decoder's premultiply nor the
  // encoder's divide indexes a channel.
  if (alphaChannel < 0)
    flags |= kResizeAlphaUsesColorSpace | kResizeAlphaPremultiplied;

  // Zeroing also gives the coefficient groups the zeros stbir__calculate_filters requires of its
  // caller.
  std::memset(memory, 0, needed);
  info->input_data = input;
  info->input_stride_bytes = inputStride;
  info->output_data = output;
  info->output_stride_bytes = outputStride;
  info->alpha_channel = alphaChannel;
  info->flags = flags;
  info->type = type;
  info->edge_horizontal = edgeHorizontal;
  info->edge_vertical = edgeVertical;
  info->colorspace = colorSpace;

  info->horizontal_coefficient_width = stbir__get_coefficient_width(info->horizontal_filter, info->horizontal_scale);
  info->vertical_coefficient_width = stbir__get_coefficient_width(info->vertical_filter, info->vertical_scale);
  info->horizontal_filter_pixel_width = stbir__get_filter_pixel_width(info->horizontal_filter, info->horizontal_scale);
  info->vertical_filter_pixel_width = stbir__get_filter_pixel_width(info->vertical_filter, info->vertical_scale);
  // Margins are half the pixel widths, as stbir__get_filter_pixel_margin computes them.
  info->horizontal_filter_pixel_margin = info->horizontal_filter_pixel_width / 2;
  info->vertical_filter_pixel_margin = info->vertical_filter_pixel_width / 2;
  info->ring_buffer_length_bytes = info->output_w * info->channels * int(sizeof(float));
  info->decode_buffer_pixels = info->input_w + 2 * info->horizontal_filter_pixel_margin;

  // Regions are carved in the order of the size table; every size is a multiple of 4 bytes, so the
  // float regions stay as aligned as the block.
  char* next = static_cast<char*>(memory);
  auto carve = [&next](int bytes) {
    char* p = next;
    next += bytes;
    return p;
  };
  info->horizontal_contributors = reinterpret_cast<stbir__contributors*>(carve(info->horizontal_contributors_size));
  info->horizontal_coefficients = reinterpret_cast<float*>(carve(info->horizontal_coefficients_size));
  info->vertical_contributors = reinterpret_cast<stbir__contributors*>(carve(info->vertical_contributors_size));
  info->vertical_coefficients = reinterpret_cast<float*>(carve(info->vertical_coefficients_size));
  info->decode_buffer = reinterpret_cast<float*>(carve(info->decode_buffer_size));
  if (upsamples(info->vertical_scale)) {
    info->horizontal_buffer = nullptr;
    info->ring_buffer = reinterpret_cast<float*>(carve(info->ring_buffer_size));
    info->encode_buffer = reinterpret_cast<float*>(carve(info->encode_buffer_size));
  } else {
    info->horizontal_buffer = reinterpret_cast<float*>(carve(info->horizontal_buffer_size));
    info->ring_buffer = reinterpret_cast<float*>(carve(info->ring_buffer_size));
    info->encode_buffer = nullptr;
  }
  // The ring starts empty; both buffer loops test the negative begin index.
  info->ring_buffer_begin_index = -1;
  info->ring_buffer_first_scanline = 0;
  info->ring_buffer_last_scanline = 0;

  stbir__calculate_filters(info->horizontal_contributors, info->horizontal_coefficients, info->horizontal_filter,
                           info->horizontal_scale, info->horizontal_shift, info->input_w, info->output_w);
  stbir__calculate_filters(info->vertical_contributors, info->vertical_coefficients, info->vertical_filter,
                           info->vertical_scale, info->vertical_shift, info->input_h, info->output_h);
  // Filters are built even with zero channels; only the row work is skipped.
  if (info->channels > 0)
    Resize(*info).run();
  return 1;
}

namespace {

// The shared sequence of the entry points.
int resizeWith(ImageResizer* resizer, const void* input, int inputW, int inputH, int inputStride, void* output,
               int outputW, int outputH, int outputStride, int channels, int alphaChannel, uint32_t flags, int type,
               int edge, int filter, int colorSpace) {
  if (!resizer)
    return 0;
  // Zero-initialised, so fields not set here, such as the shifts, start at 0.
  stbir__info info = {};
  info.input_w = inputW;
  info.input_h = inputH;
  info.output_w = outputW;
  info.output_h = outputH;
  info.s0 = 0;
  info.t0 = 0;
  info.s1 = 1;
  info.t1 = 1;
  // A zero input size gives an infinite or NaN ratio, which stbir__calculate_memory rejects, so
  // the call returns 0.
  info.horizontal_scale = float(outputW) / float(inputW);
  info.vertical_scale = float(outputH) / float(inputH);
  info.channels = channels;
  // The default filter is resolved per axis: doubling the width and halving the height uses
  // Catmull-Rom across and Mitchell down.
  info.horizontal_filter = stbir__resolve_filter(filter, info.horizontal_scale);
  info.vertical_filter = stbir__resolve_filter(filter, info.vertical_scale);
  const uint32_t needed = stbir__calculate_memory(&info);
  // An invalid description needs 0 bytes, which reserve always grants, so a fresh resizer's null
  // block ends the call here.
  if (!resizer->reserve(needed) || !resizer->buffer())
    return 0;
  // Both axes use the same edge mode.
  return stbir__resize_allocated(&info, input, inputStride, output, outputStride, alphaChannel, flags, type, edge,
                                 edge, colorSpace, resizer->buffer(), needed);
}

} // namespace

// 8-bit linear samples with no alpha channel and clamped edges.
int stbir_resize_uint8(const uint8_t* input, int inputW, int inputH, int inputStride, uint8_t* output, int outputW,
                       int outputH, int outputStride, int channels, int filter, ImageResizer* resizer) {
  return resizeWith(resizer, input, inputW, inputH, inputStride, output, outputW, outputH, outputStride, channels,
                    kResizeNoAlpha, 0, kResizeUint8, kResizeEdgeClamp, filter, kResizeLinear);
}

int stbir_resize_uint16(const uint16_t* input, int inputW, int inputH, int inputStride, uint16_t* output,
                        int outputW, int outputH, int outputStride, int channels, int filter,
                        ImageResizer* resizer) {
  return resizeWith(resizer, input, inputW, inputH, inputStride, output, outputW, outputH, outputStride, channels,
                    kResizeNoAlpha, 0, kResizeUint16, kResizeEdgeClamp, filter, kResizeLinear);
}

// 8-bit sRGB with an optional alpha channel and flags.
int stbir_resize_uint8_srgb(const uint8_t* input, int inputW, int inputH, int inputStride, uint8_t* output,
                            int outputW, int outputH, int outputStride, int channels, int alphaChannel,
                            uint32_t flags, ImageResizer* resizer, int filter) {
  return resizeWith(resizer, input, inputW, inputH, inputStride, output, outputW, outputH, outputStride, channels,
                    alphaChannel, flags, kResizeUint8, kResizeEdgeClamp, filter, kResizeSRGB);
}

// 16-bit with every option: alpha channel, flags, edge mode, filter and colour space.
int stbir_resize_uint16_generic(const uint16_t* input, int inputW, int inputH, int inputStride, uint16_t* output,
                                int outputW, int outputH, int outputStride, int channels, int alphaChannel,
                                uint32_t flags, int edge, int filter, int colorSpace, ImageResizer* resizer) {
  return resizeWith(resizer, input, inputW, inputH, inputStride, output, outputW, outputH, outputStride, channels,
                    alphaChannel, flags, kResizeUint16, edge, filter, colorSpace);
}

} // namespace quadrel
