#pragma once
// Reference transforms from FFTW's long-double plans, and the error measures
// the FFT tests share.
#include "quadrel/fft/fft.h"

#include <cmath>
#include <cstdint>
#include <fftw3.h>
#include <random>
#include <vector>

namespace quadrel::test {

struct LongComplex {
  long double re, im;
};

// X[k] for k = 0 .. N/2 of real x, unscaled.
inline std::vector<LongComplex> referenceForward(const std::vector<float>& x) {
  const int n = int(x.size());
  long double* in = fftwl_alloc_real(size_t(n));
  fftwl_complex* out = fftwl_alloc_complex(size_t(n / 2 + 1));
  fftwl_plan plan = fftwl_plan_dft_r2c_1d(n, in, out, FFTW_ESTIMATE);
  for (int i = 0; i < n; ++i)
    in[i] = x[size_t(i)];
  fftwl_execute(plan);
  std::vector<LongComplex> result(size_t(n / 2 + 1));
  for (int k = 0; k <= n / 2; ++k)
    result[size_t(k)] = {out[k][0], out[k][1]};
  fftwl_destroy_plan(plan);
  fftwl_free(in);
  fftwl_free(out);
  return result;
}

// The N samples of the Hermitian spectrum `bins` (N/2 + 1 of them), scaled by
// 1/N. FFTW, like RFFT, reads only the real parts of the first and last bins.
inline std::vector<long double> referenceReverse(const std::vector<Complex>& bins, int n) {
  fftwl_complex* in = fftwl_alloc_complex(size_t(n / 2 + 1));
  long double* out = fftwl_alloc_real(size_t(n));
  fftwl_plan plan = fftwl_plan_dft_c2r_1d(n, in, out, FFTW_ESTIMATE);
  for (int k = 0; k <= n / 2; ++k) {
    in[k][0] = bins[size_t(k)].re;
    in[k][1] = bins[size_t(k)].im;
  }
  fftwl_execute(plan);
  std::vector<long double> result(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i)
    result[size_t(i)] = out[i] / n;
  fftwl_destroy_plan(plan);
  fftwl_free(in);
  fftwl_free(out);
  return result;
}

inline double relativeL2(const std::vector<Complex>& got, const std::vector<LongComplex>& want) {
  long double err = 0, norm = 0;
  for (size_t k = 0; k < want.size(); ++k) {
    const long double dr = got[k].re - want[k].re, di = got[k].im - want[k].im;
    err += dr * dr + di * di;
    norm += want[k].re * want[k].re + want[k].im * want[k].im;
  }
  return double(std::sqrt(err / norm));
}

inline double relativeL2(const std::vector<float>& got, const std::vector<long double>& want) {
  long double err = 0, norm = 0;
  for (size_t i = 0; i < want.size(); ++i) {
    const long double d = got[i] - want[i];
    err += d * d;
    norm += want[i] * want[i];
  }
  return double(std::sqrt(err / norm));
}

inline std::vector<float> randomSignal(int n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  std::vector<float> x(static_cast<size_t>(n));
  for (float& v : x)
    v = dist(rng);
  return x;
}

inline std::vector<Complex> randomSpectrum(int n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  std::vector<Complex> bins(size_t(n / 2 + 1));
  for (Complex& c : bins)
    c = {dist(rng), dist(rng)};
  return bins;
}

// Every power of two from 1 to 65536.
inline std::vector<int> allSizes() {
  std::vector<int> sizes;
  for (int n = 1; n <= 65536; n *= 2)
    sizes.push_back(n);
  return sizes;
}

} // namespace quadrel::test
