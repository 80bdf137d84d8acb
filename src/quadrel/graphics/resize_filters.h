#pragma once
// Resize filters: the table of fourteen filter kernels and their supports,
// the per-axis sizes that follow from a filter and a scale ratio, and the
// contributor lists and coefficients that the resizer multiplies rows with.
//
// Summary
//   The resizer works separably, x first, then y, each axis with its own
//   filter and its own ratio r = output size / input size. An axis with
//   r > 1 upsamples: one contributor per output pixel, naming the input
//   pixels it reads. An axis with r <= 1 downsamples: one contributor per
//   input pixel (margins included), naming the output pixels it feeds.
//   Each contributor owns a fixed-width group of coefficients; entry i of
//   the group belongs to pixel first + i. After set-up the weights of every
//   output pixel sum to 1 and leading and trailing zero weights are trimmed
//   away, so the per-row loops only multiply and add.
//
//   Ids 1 to 5 are the classic box (trapezoid), triangle, cubic B-spline,
//   Catmull-Rom and Mitchell filters; 6 to 9 Lanczos windows of 2, 2.5, 3
//   and 4 lobes; 10 to 13 the Magic Kernel family (2013, a mix of the sharp
//   2013 kernel with it, sharp 2013, sharp 2021). Id 0 has no kernel: it
//   asks for the default, Catmull-Rom on an upsampling axis and Mitchell
//   otherwise, and must be resolved before any of this runs.
//
// Thread safety
//   The table is immutable and every function is pure or writes only the
//   arrays it is given. [any]
#include <cstdint>

namespace quadrel {

enum ResizeFilter : int {
  kResizeFilterDefault = 0,
  kResizeFilterBox = 1, // a unit box with slopes: the trapezoid
  kResizeFilterTriangle = 2,
  kResizeFilterCubicBSpline = 3,
  kResizeFilterCatmullRom = 4,
  kResizeFilterMitchell = 5,
  kResizeFilterLanczos2 = 6,
  kResizeFilterLanczos2_5 = 7,
  kResizeFilterLanczos3 = 8,
  kResizeFilterLanczos4 = 9,
  kResizeFilterMagicKernel2013 = 10,
  kResizeFilterMagicKernelSharp2013Mix = 11,
  kResizeFilterMagicKernelSharp2013 = 12,
  kResizeFilterMagicKernelSharp2021 = 13,
};

constexpr int kResizeFilterCount = 14;

// One table entry. `kernel` is the weight at distance x (in pixels of the
// axis it is evaluated in); every kernel is even. `support` is its
// half-width, which only the trapezoid's makes depend on the scale.
struct stbir__filter_info {
  float (*kernel)(float x, float scale);
  float (*support)(float scale);
};

extern const stbir__filter_info stbir__filter_info_table[kResizeFilterCount];

// An inclusive range of pixel indices; last < first is empty.
struct stbir__contributors {
  int first;
  int last;
};

// Whether `filter` names a table entry with a kernel (ids 1 to 13). Ids 0,
// negative ids and ids past the table are not usable for filtering.
inline bool stbir__filter_has_kernel(int filter) {
  return filter >= 1 && filter < kResizeFilterCount;
}

// The filter an axis uses when the caller asked for `filter`: id 0 becomes
// Catmull-Rom when the axis upsamples (r > 1), else Mitchell (also for
// r = 1 and a ratio that is not a number); other ids stay as they are.
int stbir__resolve_filter(int filter, float scale);

// The named kernels and supports, for tests and for the table.
float stbir__filter_trapezoid(float x, float scale);
float stbir__filter_triangle(float x, float scale);
float stbir__filter_cubic(float x, float scale);
float stbir__filter_catmullrom(float x, float scale);
float stbir__filter_mitchell(float x, float scale);
template <float A> // the window's a: 2, 2.5, 3 or 4
float stbir__filter_lanczos(float x, float scale);
float stbir__filter_mk2013(float x, float scale);
float stbir__filter_mks2013_hs(float x, float scale);
float stbir__filter_mks2013(float x, float scale);
float stbir__filter_mks2021(float x, float scale);

// Derived sizes of one axis with a usable filter (stbir__filter_has_kernel)
// and a finite ratio r > 0:
//   filter pixel width W: upsampling ceil(2 support(1/r)), downsampling
//     ceil(2 support(r) / r);
//   filter pixel margin M = W / 2;
//   coefficient width C: upsampling ceil(2 support(1/r)), downsampling
//     ceil(2 support(r));
//   contributors N: upsampling the output size, downsampling input + 2M.
int stbir__get_filter_pixel_width(int filter, float scale);
int stbir__get_filter_pixel_margin(int filter, float scale);
int stbir__get_coefficient_width(int filter, float scale);
int stbir__get_contributors(float scale, int filter, int inputSize, int outputSize);

// Fills one axis: `contributors` (N entries) and `coefficients` (N x C
// floats, zeroed by the caller). A downsampling axis finishes with
// stbir__normalize_downsample_coefficients. Requires a usable filter and
// sizes of at least 1.
void stbir__calculate_filters(stbir__contributors* contributors, float* coefficients, int filter, float scale,
                              float shift, int inputSize, int outputSize);

// Makes every output pixel's weights of a downsampling axis sum to 1, then
// drops leading zero weights and output pixels outside [0, outputSize).
void stbir__normalize_downsample_coefficients(stbir__contributors* contributors, float* coefficients, int filter,
                                              float scale, int inputSize, int outputSize);

} // namespace quadrel
