#pragma once
// Image resizer: scales an image of 1 to 4 interleaved 8-bit or 16-bit
// channels to a new width and height with a separable filter
// (quadrel/graphics/resize_filters.h).
//
// Summary
//   Each input row is decoded to floats (sRGB through linear light, colour
//   premultiplied by alpha unless the caller says it already is), filtered
//   horizontally, kept in a small ring of rows, filtered vertically and
//   encoded back (alpha divided out, sRGB re-encoded, values clamped and
//   rounded). When the image grows vertically the ring holds input rows
//   after the horizontal pass; otherwise it holds output rows being
//   accumulated. Every resize runs in one block of work memory, sized by
//   stbir__calculate_memory: an ImageResizer keeps that block from one
//   resize to the next and grows it on demand, so resizing between equal
//   sizes again allocates nothing.
//
//   Entry points:
//     stbir_resize_uint8          8-bit, linear, no alpha handling, clamp
//     stbir_resize_uint16         16-bit, linear, no alpha handling, clamp
//     stbir_resize_uint8_srgb     8-bit sRGB, optional alpha channel, clamp
//     stbir_resize_uint16_generic 16-bit, alpha, edge mode, colour space
//   A caller that keeps its own memory fills an stbir__info the way the
//   entry points do, sizes the block with stbir__calculate_memory and runs
//   stbir__resize_allocated.
//
//   Every operation returns 1 when the output was written and 0 when
//   nothing was done: a channel count outside 0 to 4, a filter id that
//   names no kernel (negative, 0 once it reaches stbir__resize_allocated,
//   above 13), a width or height below 1, an alpha channel index not below
//   the channel count, an unknown edge mode, data type or colour space,
//   work memory of 2^31 bytes or more, too little memory or none. The
//   output is untouched then.
//
// Thread safety
//   No mutable global state: separate resizes may run on separate threads.
//   An ImageResizer, like the output image, belongs to one thread at a time.
#include <cstddef>
#include <cstdint>

#include "quadrel/graphics/resize_filters.h"

namespace quadrel {

enum ResizeDataType : int { kResizeUint8 = 0, kResizeUint16 = 1 };
enum ResizeColorSpace : int { kResizeLinear = 0, kResizeSRGB = 1 };
enum ResizeEdge : int { kResizeEdgeClamp = 1, kResizeEdgeReflect = 2, kResizeEdgeWrap = 3, kResizeEdgeZero = 4 };

// Flag bits. Premultiplied: the colour channels already carry alpha, so it
// is neither multiplied in nor divided out. Alpha uses colour space: the
// alpha channel goes through the sRGB conversion like the colour channels.
constexpr uint32_t kResizeAlphaPremultiplied = 1u << 0;
constexpr uint32_t kResizeAlphaUsesColorSpace = 1u << 1;

constexpr int kResizeNoAlpha = -1;
constexpr int kResizeMaxChannels = 4;

// Sample sizes in bytes by data type code; codes 2 and 3 (32-bit integer
// and float samples) are listed but never accepted.
extern const unsigned char stbir__type_size[4];

// A reusable work block for resizes. Starts empty; a resize that needs more
// than the capacity replaces the block with one of exactly the needed size
// (the block never shrinks); destruction frees it. Moved, never copied.
class ImageResizer {
public:
  ImageResizer() noexcept = default;
  ~ImageResizer();
  ImageResizer(ImageResizer&& other) noexcept;
  ImageResizer& operator=(ImageResizer&& other) noexcept;
  ImageResizer(const ImageResizer&) = delete;
  ImageResizer& operator=(const ImageResizer&) = delete;

  void* buffer() const noexcept { return buffer_; }
  uint64_t capacity() const noexcept { return capacity_; }

  // Makes the block hold at least `bytes`. When the allocation fails the
  // previous block and capacity stay and the result is false. [owner]
  bool reserve(uint64_t bytes) noexcept;

private:
  void* buffer_ = nullptr;
  uint64_t capacity_ = 0;
};

// The description of one resize. A fresh one is all zeros and null
// pointers; the entry points fill items 1 to 5 before sizing the memory.
struct stbir__info {
  const void* input_data;
  int input_w;
  int input_h;
  int input_stride_bytes;

  void* output_data;
  int output_w;
  int output_h;
  int output_stride_bytes;

  float s0, t0, s1, t1; // the source region: always the whole image

  float horizontal_shift; // in output pixels, always 0
  float vertical_shift;
  float horizontal_scale; // output size / input size
  float vertical_scale;

  int channels;
  int alpha_channel;
  uint32_t flags;
  int type;
  int horizontal_filter;
  int vertical_filter;
  int edge_horizontal;
  int edge_vertical;
  int colorspace;

  stbir__contributors* horizontal_contributors;
  float* horizontal_coefficients;
  stbir__contributors* vertical_contributors;
  float* vertical_coefficients;

  int decode_buffer_pixels;
  float* decode_buffer;
  float* horizontal_buffer;

  int horizontal_coefficient_width;
  int vertical_coefficient_width;
  int horizontal_filter_pixel_width;
  int vertical_filter_pixel_width;
  int horizontal_filter_pixel_margin;
  int vertical_filter_pixel_margin;
  int horizontal_num_contributors;
  int vertical_num_contributors;

  int ring_buffer_length_bytes; // one entry: output width x channels floats
  int ring_buffer_num_entries;
  int ring_buffer_first_scanline;
  int ring_buffer_last_scanline;
  int ring_buffer_begin_index; // -1: the ring is empty
  float* ring_buffer;

  float* encode_buffer;

  int horizontal_contributors_size;
  int horizontal_coefficients_size;
  int vertical_contributors_size;
  int vertical_coefficients_size;
  int decode_buffer_size;
  int horizontal_buffer_size;
  int ring_buffer_size;
  int encode_buffer_size;
};

// 8-bit linear samples, no alpha handling, clamp edges. `filter` 0 picks
// per axis (Catmull-Rom enlarging, Mitchell otherwise). A stride of 0 means
// packed rows. [owner of the resizer]
int stbir_resize_uint8(const uint8_t* input, int inputW, int inputH, int inputStride, uint8_t* output, int outputW,
                       int outputH, int outputStride, int channels, int filter, ImageResizer* resizer);

// The same for 16-bit samples; strides in bytes. [owner of the resizer]
int stbir_resize_uint16(const uint16_t* input, int inputW, int inputH, int inputStride, uint16_t* output,
                        int outputW, int outputH, int outputStride, int channels, int filter,
                        ImageResizer* resizer);

// 8-bit sRGB samples filtered in linear light, clamp edges. With an alpha
// channel (index, or kResizeNoAlpha) and flags 0 the colour is weighted by
// alpha. [owner of the resizer]
int stbir_resize_uint8_srgb(const uint8_t* input, int inputW, int inputH, int inputStride, uint8_t* output,
                            int outputW, int outputH, int outputStride, int channels, int alphaChannel,
                            uint32_t flags, ImageResizer* resizer, int filter);

// 16-bit samples with every choice: the edge mode applies to both axes.
// [owner of the resizer]
int stbir_resize_uint16_generic(const uint16_t* input, int inputW, int inputH, int inputStride, uint16_t* output,
                                int outputW, int outputH, int outputStride, int channels, int alphaChannel,
                                uint32_t flags, int edge, int filter, int colorSpace, ImageResizer* resizer);

// Fills the derived counts and region sizes of a description whose sizes,
// scales, channels and filters are set, and returns the work memory it
// needs in bytes; 0 when the resize cannot be done. [any]
uint32_t stbir__calculate_memory(stbir__info* info);

// Runs a prepared description in the caller's memory. [any]
int stbir__resize_allocated(stbir__info* info, const void* input, int inputStride, void* output, int outputStride,
                            int alphaChannel, uint32_t flags, int type, int edgeHorizontal, int edgeVertical,
                            int colorSpace, void* memory, uint64_t memorySize);

// The sRGB transfer function from linear light, single precision. [any]
float stbir__linear_to_srgb(float f);

// Linear light to an 8-bit sRGB code through the 104-entry table of
// piecewise-linear segments (one per eighth of an octave). [any]
uint8_t stbir__linear_to_srgb_uchar(float f);

// The table itself, and the 256 linear values of the 8-bit sRGB codes
// (rounded to six decimals), both computed once from the sRGB transfer
// function on first use. [any]
const uint32_t* stbir__fp32_to_srgb8_tab4();
const float* stbir__srgb_uchar_to_linear_float();

// Whether the row loops run eight floats at a time (chosen where the
// processor has AVX2; the results are the same bit for bit). Tests may
// turn it off. Process-wide. [any, not during a resize]
bool resizeWideVectors();
void setResizeWideVectors(bool on);

} // namespace quadrel
