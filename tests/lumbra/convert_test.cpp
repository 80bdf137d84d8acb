// Pixel-type conversion: all 144 pairs against a plain model of the
// rounding rules, the listed edge values, and lossless round trips.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "lumbra/convert.h"
#include "lumbra/image.h"

using namespace lumbra;

namespace {

// One pixel as its channels' raw values (integers, or floats for f32 types).
struct Pixel {
  // Up to four raw channel values. rowImage writes only as many as the type has channels, so the
  // fourth value matters only for four-channel types.
  double s[4];
};

// Source pixels of each type: extremes, midpoints and odd values.
std::vector<Pixel> sourcePixels(PixelType t) {
  const int size = pixelTypeSampleSize(t);
  // m is the largest raw value of an integer sample (255 or 65535); the float branch returns
  // before m is used.
  const double m = size == 1 ? 255 : (size == 2 ? 65535 : 1);
  // Every float source lies within [0, 1], so the model never has to clamp; out-of-range floats
  // and NaN are checked in EdgeValues instead.
  if (size == 4)
    return {{{0, 0, 0, 0}},
            {{1, 1, 1, 1}},
            {{0.5, 0.25, 0.75, 0.1}},
            {{0.3, 0.9, 0.01, 0.6}},
            {{1.0f / 3, 0.2f, 0.8f, 0.999f}}};
  // m / 2 + 0.5 is exactly 128 for 8-bit sources and 32768 for 16-bit ones.
  return {{{0, 0, 0, 0}},
          {{m, m, m, m}},
          {{1, 2, 3, m - 1}},
          {{m / 2 + 0.5, 100, m - 7, 77}},
          {{m, 0, 0, 128}}};
}

// Stores one sample in host byte order. memcpy lets the 2- and 4-byte stores ignore alignment, and
// the casts truncate, which is harmless because every integer source value here is whole.
void writeSample(uint8_t* p, int size, double v) {
  if (size == 1) {
    *p = static_cast<uint8_t>(v);
  } else if (size == 2) {
    const uint16_t s = static_cast<uint16_t>(v);
    std::memcpy(p, &s, 2);
  } else {
    const float f = static_cast<float>(v);
    std::memcpy(p, &f, 4);
  }
}

double readSample(const uint8_t* p, int size) {
  if (size == 1)
    return *p;
  if (size == 2) {
    uint16_t s;
    std::memcpy(&s, p, 2);
    return s;
  }
  float f;
  std::memcpy(&f, p, 4);
  return f;
}

// The model: through rgba8 between 8-bit types, else through float RGBA
// with floor(x * M + 0.5) and a three-way average for grey.
std::vector<double> model(PixelType from, const Pixel& px, PixelType to) {
  // Conversions from 8-bit to 8-bit are modelled through integer RGBA with no rounding. Grey
  // sources copy their one value into red, green and blue. Alpha comes from channel 1 or 3, or is
  // 255. A grey target keeps red rather than averaging.
  const int cin = pixelTypeChannels(from), cout = pixelTypeChannels(to);
  if (pixelTypeIs8Bit(from) && pixelTypeIs8Bit(to)) {
    double rgba[4];
    if (cin <= 2)
      rgba[0] = rgba[1] = rgba[2] = px.s[0];
    else
      for (int c = 0; c < 3; ++c)
        rgba[c] = px.s[c];
    rgba[3] = cin == 2 ? px.s[1] : (cin == 4 ? px.s[3] : 255);
    switch (cout) {
    case 1:
      return {rgba[0]};
    case 2:
      return {rgba[0], rgba[3]};
    case 3:
      return {rgba[0], rgba[1], rgba[2]};
    default:
      return {rgba[0], rgba[1], rgba[2], rgba[3]};
    }
  }
  // min is the divisor, 255 or 65535, that brings an integer sample into [0, 1]; float samples
  // pass through unchanged.
  const int sin = pixelTypeSampleSize(from);
  const float min = sin == 1 ? 255.0f : 65535.0f;
  auto norm = [&](double v) {
    return sin == 4 ? static_cast<float>(v) : static_cast<float>(v) / min;
  };
  float f[4];
  if (cin <= 2)
    f[0] = f[1] = f[2] = norm(px.s[0]);
  else
    for (int c = 0; c < 3; ++c)
      f[c] = norm(px.s[c]);
  f[3] = cin == 2 ? norm(px.s[1]) : (cin == 4 ? norm(px.s[3]) : 1.0f);

  const int sout = pixelTypeSampleSize(to);
  const float m = sout == 1 ? 255.0f : 65535.0f;
  // Rounds half up: 0.5 converted to an 8-bit sample gives floor(127.5 + 0.5) = 128, the value
  // EdgeValues expects from rgbaf32.
  auto quant = [&](float x) -> double { return sout == 4 ? x : std::floor(x * m + 0.5f); };
  // Grey is the float mean of red, green and blue: rgb16 (65535, 0, 0) gives floor(255 / 3 + 0.5)
  // = 85.
  auto grey = [&]() -> double {
    return sout == 4 ? ((f[0] + f[1]) + f[2]) / 3.0f
                     : std::floor(((f[0] + f[1]) + f[2]) * m / 3.0f + 0.5f);
  };
  switch (cout) {
  case 1:
    return {grey()};
  case 2:
    return {grey(), quant(f[3])};
  case 3:
    return {quant(f[0]), quant(f[1]), quant(f[2])};
  default:
    return {quant(f[0]), quant(f[1]), quant(f[2]), quant(f[3])};
  }
}

// A one-row image holding `pixels` of type `t`.
Image rowImage(PixelType t, const std::vector<Pixel>& pixels) {
  // Samples are packed bpp bytes per pixel, with channel c at c * size, from the start of the only
  // row, so the pitch is never needed.
  const int bpp = pixelTypeSize(t), size = pixelTypeSampleSize(t), n = pixelTypeChannels(t);
  const int w = static_cast<int>(pixels.size());
  PixelStorage s = allocatePixelStorage(nullptr, t, w, 1, 0xC00, 0, true);
  Image img;
  img.type = t;
  img.width = w;
  img.height = 1;
  img.data = s.data;
  img.allocation = s.allocation;
  img.pitch = s.pitch;
  img.error = nullptr;
  for (int x = 0; x < w; ++x)
    for (int c = 0; c < n; ++c)
      writeSample(img.data + x * bpp + c * size, size, pixels[x].s[c]);
  return img;
}

} // namespace

// Each pair converts a fresh row in place with convertTo. Float targets are compared within the
// four-ULP tolerance of EXPECT_FLOAT_EQ and integer targets exactly, and the message names the
// pair, pixel and channel.
TEST(Conversion, EveryPairFollowsTheRoundingRules) {
  for (int a = 0; a < kPixelTypeCount; ++a) {
    for (int b = 0; b < kPixelTypeCount; ++b) {
      const PixelType from = static_cast<PixelType>(a), to = static_cast<PixelType>(b);
      const std::vector<Pixel> pixels = sourcePixels(from);
      Image img = rowImage(from, pixels);
      ASSERT_TRUE(img.convertTo(to, 0));
      ASSERT_EQ(img.type, to);
      const int bpp = pixelTypeSize(to), size = pixelTypeSampleSize(to);
      for (size_t x = 0; x < pixels.size(); ++x) {
        const std::vector<double> want = model(from, pixels[x], to);
        for (size_t c = 0; c < want.size(); ++c) {
          const double got = readSample(img.data + x * bpp + c * size, size);
          if (size == 4)
            EXPECT_FLOAT_EQ(got, want[c]) << a << "->" << b << " px " << x << " c " << c;
          else
            EXPECT_EQ(got, want[c]) << a << "->" << b << " px " << x << " c " << c;
        }
      }
    }
  }
}

TEST(Conversion, EdgeValues) {
  struct Case {
    PixelType from;
    std::vector<Pixel> in;
    PixelType to;
    std::vector<double> out;
  };
  const float nan = std::nanf("");
  const Case cases[] = {
      // 8-bit to 8-bit grey keeps red, it does not average.
      {PixelType::rgb8, {{{200, 10, 10, 0}}}, PixelType::l8, {200}},
      // Through floats the three channels are averaged.
      {PixelType::rgb16, {{{65535, 0, 0, 0}}}, PixelType::l8, {85}},
      {PixelType::l8, {{{255, 0, 0, 0}}, {{1, 0, 0, 0}}}, PixelType::l16, {65535, 257}},
      {PixelType::rgbaf32, {{{0.5, 0.5, 0.5, 1}}}, PixelType::rgba8, {128, 128, 128, 255}},
      // Floats outside [0, 1] and NaN are clamped.
      {PixelType::rgbaf32, {{{1.5, -0.25, nan, 2}}}, PixelType::rgba16, {65535, 0, 0, 65535}},
      {PixelType::lf32, {{{-3, 0, 0, 0}}, {{7, 0, 0, 0}}}, PixelType::l8, {0, 255}},
  };
  // The expected values are read as one flat run of samples. This works because each case is
  // either a single pixel or has a one-channel target.
  for (const Case& c : cases) {
    Image img = rowImage(c.from, c.in);
    ASSERT_TRUE(img.convertTo(c.to, 0));
    const int size = pixelTypeSampleSize(c.to);
    for (size_t i = 0; i < c.out.size(); ++i)
      EXPECT_EQ(readSample(img.data + i * size, size), c.out[i])
          << int(c.from) << "->" << int(c.to);
  }

  // la8 -> rgba16: alpha a becomes a * 257 for every a.
  std::vector<Pixel> alphas;
  for (int a = 0; a < 256; ++a)
    alphas.push_back({{double(255 - a), double(a), 0, 0}});
  Image la = rowImage(PixelType::la8, alphas);
  ASSERT_TRUE(la.convertTo(PixelType::rgba16, 0));
  // The grey value 255 - a only varies the colour. Alpha of pixel a sits at byte 6 of its 8-byte
  // rgba16 pixel, so 128, for example, must become 32896.
  for (int a = 0; a < 256; ++a)
    ASSERT_EQ(readSample(la.data + 8 * a + 6, 2), a * 257);
}

TEST(Conversion, WideningAndBackIsLossless) {
  std::vector<Pixel> all16;
  for (int v = 0; v < 65536; ++v)
    all16.push_back({{double(v), 0, 0, 0}});
  Image img = rowImage(PixelType::l16, all16);
  // Each 16-bit v goes to v / 65535 and comes back through floor(x * 65535 + 0.5); all 65536
  // values must return unchanged.
  ASSERT_TRUE(img.convertTo(PixelType::rgbaf32, 0));
  ASSERT_TRUE(img.convertTo(PixelType::l16, 0));
  for (int v = 0; v < 65536; ++v)
    ASSERT_EQ(readSample(img.data + 2 * v, 2), v);

  // The same through the four-channel rows, with alpha and colour apart.
  std::vector<Pixel> all16rgba;
  // Alpha carries v while the colours carry other patterns, so a swapped or mixed-up channel would
  // show.
  for (int v = 0; v < 65536; ++v)
    all16rgba.push_back({{double(v), double(65535 - v), double(v ^ 0x5A5A), double(v)}});
  Image rgba16 = rowImage(PixelType::rgba16, all16rgba);
  ASSERT_TRUE(rgba16.convertTo(PixelType::rgbaf32, 0));
  ASSERT_TRUE(rgba16.convertTo(PixelType::rgba16, 0));
  for (int v = 0; v < 65536; ++v)
    for (int c = 0; c < 4; ++c)
      ASSERT_EQ(readSample(rgba16.data + 8 * v + 2 * c, 2), all16rgba[v].s[c]);

  // Every 8-bit value survives a trip through 16-bit and float samples.
  for (PixelType via : {PixelType::rgba16, PixelType::rgbaf32, PixelType::rgb16}) {
    std::vector<Pixel> all8;
    for (int v = 0; v < 256; ++v)
      all8.push_back({{double(v), double(v ^ 0x55), double(255 - v), double(v)}});
    Image rgba = rowImage(PixelType::rgba8, all8);
    ASSERT_TRUE(rgba.convertTo(via, 0));
    ASSERT_TRUE(rgba.convertTo(PixelType::rgba8, 0));
    for (int v = 0; v < 256; ++v)
      for (int c = 0; c < 4; ++c)
        ASSERT_EQ(rgba.data[4 * v + c], c == 3 && via == PixelType::rgb16 ? 255 : all8[v].s[c]);
  }
}
