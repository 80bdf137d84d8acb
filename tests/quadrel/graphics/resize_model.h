#pragma once
// An independent double-precision model of a separable resize, written from
// the definitions of the filters (not from the resizer's code): for every
// output pixel the normalised kernel weights of the input pixels around it,
// edges extended by clamp, reflect, wrap or zeros, sRGB through the exact
// transfer function, colour weighted by alpha (a zero alpha counts as
// 2^-80, which keeps the colour of fully transparent areas).
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

namespace resize_model {

constexpr double kPi = 3.14159265358979323846;

inline double sinc(double t) { return t == 0 ? 1.0 : std::sin(kPi * t) / (kPi * t); }

// The kernels by id, and the half-width beyond which each is zero.
inline double lanczos(double x, double a) { return std::fabs(x) < a ? sinc(x) * sinc(x / a) : 0.0; }

// The quadratic B-spline.
inline double magicKernel(double x) {
  x = std::fabs(x);
  if (x < 0.5)
    return 0.75 - x * x;
  if (x < 1.5)
    return 0.5 * (x - 1.5) * (x - 1.5);
  return 0;
}

// Magic Kernel Sharp 2013: the magic kernel sharpened by [-1/4, 3/2, -1/4].
inline double magicKernelSharp2013(double x) {
  return 1.5 * magicKernel(x) - 0.25 * magicKernel(x - 1) - 0.25 * magicKernel(x + 1);
}

inline double magicKernelSharp2021(double x) {
  x = std::fabs(x);
  const double x2 = x * x;
  if (x < 0.5)
    return 577.0 / 576.0 - 239.0 / 144.0 * x2;
  if (x < 1.5)
    return (140 * x2 - 379 * x + 239) / 144;
  if (x < 2.5)
    return -(24 * x2 - 113 * x + 130) / 144;
  if (x < 3.5)
    return (4 * x2 - 27 * x + 45) / 144;
  if (x < 4.5)
    return -(4 * x2 - 36 * x + 81) / 1152;
  return 0;
}

struct Kernel {
  std::function<double(double)> weight;
  double reach; // zero at and beyond this distance
};

inline Kernel kernelFor(int filter) {
  switch (filter) {
  case 6:
    return {[](double x) { return lanczos(x, 2); }, 2};
  case 7:
    return {[](double x) { return lanczos(x, 2.5); }, 2.5};
  case 8:
    return {[](double x) { return lanczos(x, 3); }, 3};
  case 9:
    return {[](double x) { return lanczos(x, 4); }, 4};
  case 10:
    return {magicKernel, 1.5};
  case 11:
    return {[](double x) { return 0.86 * magicKernelSharp2013(x) + 0.14 * magicKernel(x); }, 2.5};
  case 12:
    return {magicKernelSharp2013, 2.5};
  case 13:
    return {magicKernelSharp2021, 4.5};
  default:
    return {[](double) { return 0.0; }, 0};
  }
}

enum Edge { clamp = 1, reflect = 2, wrap = 3, zero = 4 };

// The source index for n, or -1 for a zero pixel.
inline int edgeIndex(int edge, int n, int size) {
  if (n >= 0 && n < size)
    return n;
  switch (edge) {
  case clamp:
    return n < 0 ? 0 : size - 1;
  case reflect: {
    // Mirror about the edges (edge pixel not repeated), holding at the far
    // edge past one full reflection.
    if (n < 0)
      return -n < size ? -n : size - 1;
    return n < 2 * size ? 2 * size - 1 - n : 0;
  }
  case wrap:
    return ((n % size) + size) % size;
  default:
    return -1;
  }
}

// Weights of one axis: for output pixel i, (input index, weight) pairs.
// Enlarging: the kernel at input-pixel scale around the output centre's
// preimage. Reducing: the kernel stretched by 1/r, in output-pixel units.
inline std::vector<std::vector<std::pair<int, double>>> axisWeights(int filter, int inSize, int outSize) {
  const Kernel k = kernelFor(filter);
  const double r = double(float(outSize) / float(inSize));
  std::vector<std::vector<std::pair<int, double>>> all(static_cast<size_t>(outSize));
  for (int i = 0; i < outSize; ++i) {
    double total = 0;
    auto& w = all[size_t(i)];
    const double reachIn = r > 1 ? k.reach : k.reach / r;
    const double centreIn = (i + 0.5) / r;
    for (int j = int(std::floor(centreIn - reachIn)) - 1; j <= int(std::ceil(centreIn + reachIn)) + 1; ++j) {
      const double x = r > 1 ? centreIn - (j + 0.5) : (j + 0.5) * r - (i + 0.5);
      const double v = k.weight(x);
      if (v != 0) {
        w.push_back({j, v});
        total += v;
      }
    }
    for (auto& p : w)
      p.second /= total;
  }
  return all;
}

inline double srgbToLinear(double s) { return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4); }
inline double linearToSrgb(double l) { return l <= 0.0031308 ? l * 12.92 : 1.055 * std::pow(l, 1 / 2.4) - 0.055; }

struct Options {
  int filter;
  int channels;
  int alpha = -1; // index, or -1
  bool srgb = false;
  bool premultiplied = false;
  int edge = clamp;
};

// Resizes samples of `maxValue` (255 or 65535) and returns the exact
// results before rounding, in sample units.
inline std::vector<double> resize(const std::vector<uint32_t>& in, int inW, int inH, int outW, int outH,
                                  const Options& o, double maxValue) {
  const int ch = o.channels;
  // Decode and weight by alpha.
  std::vector<double> img(in.size());
  for (size_t p = 0; p < in.size() / size_t(ch); ++p) {
    double a = 1;
    if (o.alpha >= 0)
      a = in[p * size_t(ch) + size_t(o.alpha)] / maxValue;
    const bool weight = o.alpha >= 0 && !o.premultiplied;
    if (weight)
      a += std::ldexp(1.0, -80);
    for (int c = 0; c < ch; ++c) {
      double v = in[p * size_t(ch) + size_t(c)] / maxValue;
      if (c == o.alpha) {
        img[p * size_t(ch) + size_t(c)] = weight ? a : v;
        continue;
      }
      if (o.srgb)
        v = srgbToLinear(v);
      img[p * size_t(ch) + size_t(c)] = weight ? v * a : v;
    }
  }
  const auto wx = axisWeights(o.filter, inW, outW);
  const auto wy = axisWeights(o.filter, inH, outH);
  std::vector<double> rows(size_t(outW) * size_t(inH) * size_t(ch), 0.0);
  for (int y = 0; y < inH; ++y)
    for (int x = 0; x < outW; ++x)
      for (const auto& [j, w] : wx[size_t(x)]) {
        const int sx = edgeIndex(o.edge, j, inW);
        if (sx < 0)
          continue;
        for (int c = 0; c < ch; ++c)
          rows[(size_t(y) * size_t(outW) + size_t(x)) * size_t(ch) + size_t(c)] +=
              w * img[(size_t(y) * size_t(inW) + size_t(sx)) * size_t(ch) + size_t(c)];
      }
  std::vector<double> out(size_t(outW) * size_t(outH) * size_t(ch), 0.0);
  for (int y = 0; y < outH; ++y)
    for (const auto& [j, w] : wy[size_t(y)]) {
      const int sy = edgeIndex(o.edge, j, inH);
      if (sy < 0)
        continue;
      for (int i = 0; i < outW * ch; ++i)
        out[size_t(y) * size_t(outW * ch) + size_t(i)] += w * rows[size_t(sy) * size_t(outW * ch) + size_t(i)];
    }
  // Divide alpha out, clamp and encode.
  for (size_t p = 0; p < out.size() / size_t(ch); ++p) {
    double* px = &out[p * size_t(ch)];
    const double a = o.alpha >= 0 ? px[o.alpha] : 1;
    for (int c = 0; c < ch; ++c) {
      double v = px[c];
      if (c != o.alpha && o.alpha >= 0 && !o.premultiplied)
        v = a != 0 ? v / a : 0;
      v = std::fmin(std::fmax(v, 0.0), 1.0);
      if (c != o.alpha && o.srgb)
        v = linearToSrgb(v);
      px[c] = v * maxValue;
    }
  }
  return out;
}

} // namespace resize_model
