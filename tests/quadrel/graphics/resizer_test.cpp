// The resizer against Debian's stb_image_resize (filters 1 to 5) and an
// independent double-precision model (filters 6 to 13), on random images of
// every depth, colour space, alpha mode, edge mode and direction of scaling.
#include "quadrel/graphics/resizer.h"
#include "quadrel/core/helpers.h"

#include "resize_model.h"
#include "resize_oracle.h"
#include "support/heap_counter.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <gtest/gtest.h>
#include <string>

namespace quadrel {
namespace {

using resize_test::maxDifference;
using resize_test::ours;
using resize_test::randomImage;
using resize_test::Samples;
using resize_test::Config;

// Sample formats: depth, colour space, alpha channel and flags.
struct Format {
  // Used only to label failure messages.
  const char* name;
  int channels;
  bool sixteen;
  bool srgb;
  // Index of the alpha channel, or -1 for none.
  int alpha;
  uint32_t flags;
};

// Covers 8-bit and 16-bit samples, linear and sRGB, alpha last, alpha first, four channels without
// alpha, premultiplied alpha, and alpha passed through the colour space.
const Format kFormats[] = {
    {"8-bit grey", 1, false, false, -1, 0},
    {"8-bit linear RGB", 3, false, false, -1, 0},
    {"8-bit sRGB grey+alpha", 2, false, true, 1, 0},
    {"8-bit sRGB RGBA", 4, false, true, 3, 0},
    {"8-bit sRGB RGBX, no alpha", 4, false, true, -1, 0},
    {"8-bit sRGB RGBA, alpha first", 4, false, true, 0, 0},
    {"8-bit sRGB RGBA, alpha through sRGB", 4, false, true, 3, kResizeAlphaUsesColorSpace},
    {"8-bit linear RGBA with alpha", 4, false, false, 3, 0},
    {"16-bit depth", 1, true, false, -1, 0},
    {"16-bit linear RGBA", 4, true, false, -1, 0},
    {"16-bit premultiplied RGBA", 4, true, false, 3, kResizeAlphaPremultiplied},
    {"16-bit sRGB RGB+alpha", 4, true, true, 3, 0},
    {"16-bit sRGB grey+alpha", 2, true, true, 1, 0},
};

struct Sizes {
  int inW, inH, outW, outH;
};

// Up and down on each axis, both, neither, and the extremes.
const Sizes kSizes[] = {
    {23, 17, 41, 9}, {23, 17, 9, 41}, {23, 17, 50, 40}, {23, 17, 7, 5}, {23, 17, 23, 17}, {23, 17, 24, 16},
};
// One pixel kept, one pixel enlarged, a 19-pixel row collapsed to one pixel, and a width
// collapsing to 1 while the height grows.
const Sizes kExtremeSizes[] = {{1, 1, 1, 1}, {1, 1, 5, 3}, {19, 1, 1, 1}, {13, 11, 1, 4}};

// All four edge modes: clamp, reflect, wrap and zero.
const int kEdges[] = {kResizeEdgeClamp, kResizeEdgeReflect, kResizeEdgeWrap, kResizeEdgeZero};

std::string describe(const Format& f, const Sizes& s, int filter, int edge) {
  return std::string(f.name) + ", filter " + std::to_string(filter) + ", edge " + std::to_string(edge) + ", " +
         std::to_string(s.inW) + "x" + std::to_string(s.inH) + " -> " + std::to_string(s.outW) + "x" +
         std::to_string(s.outH);
}

Config configFor(const Format& f, int filter, int edge) {
  // The brace order follows Config's fields: filter, channels, sixteen, srgb, alpha, flags, edge.
  return Config{filter, f.channels, f.sixteen, f.srgb, f.alpha, f.flags, edge};
}

// This runs 13 formats × 5 filters × 4 edges × 6 sizes, that is 1560 regular cases, plus 780
// extreme ones. One step of tolerance absorbs rounding differences between the two resizers.
TEST(Resizer, SharedFiltersMatchStbWithinOneStep) {
  // cases doubles as the image seed, so every comparison uses a different picture.
  int cases = 0;
  for (const Format& f : kFormats)
    for (int filter = 1; filter <= 5; ++filter)
      for (int edge : kEdges) {
        for (const Sizes& s : kSizes) {
          const Config setup = configFor(f, filter, edge);
          const Samples in = randomImage(s.inW, s.inH, f.channels, f.sixteen, uint32_t(cases));
          const Samples got = ours(setup, in, s.inW, s.inH, s.outW, s.outH);
          // Regular sizes must be accepted. The extremes below rely on maxDifference's size check
          // instead.
          ASSERT_FALSE(got.empty()) << describe(f, s, filter, edge);
          EXPECT_LE(maxDifference(got, resize_test::stb(setup, in, s.inW, s.inH, s.outW, s.outH)), 1u)
              << describe(f, s, filter, edge);
          ++cases;
        }
        // Margins wider than the image make stb's reflection read outside
        // the row, so the extremes are compared without reflection.
        if (edge == kResizeEdgeReflect)
          continue;
        for (const Sizes& s : kExtremeSizes) {
          const Config setup = configFor(f, filter, edge);
          const Samples in = randomImage(s.inW, s.inH, f.channels, f.sixteen, uint32_t(cases));
          const Samples got = ours(setup, in, s.inW, s.inH, s.outW, s.outH);
          EXPECT_LE(maxDifference(got, resize_test::stb(setup, in, s.inW, s.inH, s.outW, s.outH)), 1u)
              << describe(f, s, filter, edge);
          ++cases;
        }
      }
}

// The model's exact result, rounded.
Samples modelResult(const Config& s, const Samples& in, const Sizes& z) {
  // Only the premultiplied flag has a counterpart in the model's options.
  resize_model::Options o;
  o.filter = s.filter;
  o.channels = s.channels;
  o.alpha = s.alpha;
  o.srgb = s.srgb;
  o.premultiplied = (s.flags & kResizeAlphaPremultiplied) != 0;
  o.edge = s.edge;
  const bool alphaThroughSrgb = (s.flags & kResizeAlphaUsesColorSpace) != 0;
  // Formats with alpha through sRGB have no model equivalent, so reaching here with one is
  // reported as a failure.
  EXPECT_FALSE(alphaThroughSrgb) << "the model keeps alpha linear";
  // The maximum value puts the model's output in the same sample units as the resizer's.
  const auto exact = resize_model::resize(in, z.inW, z.inH, z.outW, z.outH, o, s.sixteen ? 65535.0 : 255.0);
  Samples rounded(exact.size());
  for (size_t i = 0; i < exact.size(); ++i)
    rounded[i] = uint32_t(std::lround(exact[i]));
  return rounded;
}

// Filters 6 to 13 have no stb counterpart, so the model is the reference here. Formats with alpha
// through sRGB are skipped, since the model keeps alpha linear.
TEST(Resizer, OwnFiltersMatchFloat64ModelWithinOneStep) {
  int cases = 0;
  for (const Format& f : kFormats) {
    if (f.flags & kResizeAlphaUsesColorSpace)
      continue;
    for (int filter = 6; filter <= 13; ++filter)
      for (int edge : kEdges) {
        // cases is incremented inside the seed, so regular and extreme sizes never share an image.
        auto check = [&](const Sizes& s) {
          const Config setup = configFor(f, filter, edge);
          Samples in = randomImage(s.inW, s.inH, f.channels, f.sixteen, 1000u + uint32_t(cases++));
          // Colour is divided by the filtered alpha at the end: alphas near 0
          // magnify single-precision rounding without bound, so the model is
          // compared where alpha stays in the upper half (the transparent
          // case has its own test).
          if (f.alpha >= 0)
            for (size_t i = size_t(f.alpha); i < in.size(); i += size_t(f.channels))
              in[i] = (f.sixteen ? 32768u : 128u) | in[i];
          const Samples got = ours(setup, in, s.inW, s.inH, s.outW, s.outH);
          ASSERT_FALSE(got.empty()) << describe(f, s, filter, edge);
          EXPECT_LE(maxDifference(got, modelResult(setup, in, s)), 1u) << describe(f, s, filter, edge);
        };
        for (const Sizes& s : kSizes)
          check(s);
        for (const Sizes& s : kExtremeSizes)
          check(s);
      }
  }
}

// The default filter must match, bit for bit, an explicit Catmull-Rom on the enlarged x axis
// (scale 2) and Mitchell on the shrunk y axis (scale 0.8).
TEST(Resizer, DefaultFilterIsCatmullRomEnlargingAndMitchellOtherwise) {
  // 100 x 50 to 200 x 40: x grows, y shrinks.
  const Samples in = randomImage(100, 50, 3, false, 7);
  // Only filter and channels are set, so this is 8-bit linear with no alpha and clamped edges, and
  // ours takes the plain uint8 entry point.
  const Samples byDefault = ours(Config{0, 3}, in, 100, 50, 200, 40);

  stbir__info info = {};
  info.input_w = 100;
  info.input_h = 50;
  info.output_w = 200;
  info.output_h = 40;
  info.s1 = info.t1 = 1;
  info.horizontal_scale = 2.0f;
  info.vertical_scale = 0.8f;
  info.channels = 3;
  info.horizontal_filter = kResizeFilterCatmullRom;
  info.vertical_filter = kResizeFilterMitchell;
  std::vector<unsigned char> memory(stbir__calculate_memory(&info));
  const auto src = resize_test::narrow<uint8_t>(in);
  std::vector<uint8_t> explicitFilters(200 * 40 * 3);
  // Edge mode is clamp on both axes and the colour space is linear, the same settings ours uses
  // for this Config.
  ASSERT_EQ(stbir__resize_allocated(&info, src.data(), 0, explicitFilters.data(), 0, -1, 0, kResizeUint8,
                                    kResizeEdgeClamp, kResizeEdgeClamp, kResizeLinear, memory.data(), memory.size()),
            1);
  EXPECT_EQ(byDefault, resize_test::widen(explicitFilters));

  std::vector<uint8_t> byStb(200 * 40 * 3);
  ::stbir_resize_uint8(src.data(), 100, 50, 0, byStb.data(), 200, 40, 0, 3);
  EXPECT_LE(maxDifference(byDefault, resize_test::widen(byStb)), 1u);
}

TEST(Resizer, ConstantImagesStayConstantAndEdgesBehaveByMode) {
  // Every filter's weights sum to 1: a constant image stays constant with
  // edges that repeat image pixels; zeros beyond the edge darken the border.
  for (int filter = 1; filter <= 13; ++filter)
    for (const Sizes& s : {Sizes{16, 12, 37, 29}, Sizes{16, 12, 5, 4}}) {
      // A single-channel image where every pixel is 255.
      const Samples white(size_t(s.inW * s.inH), 255);
      for (int edge : kEdges) {
        const Samples got = ours(Config{filter, 1, false, false, -1, 0, edge}, white, s.inW, s.inH, s.outW, s.outH);
        ASSERT_EQ(got.size(), size_t(s.outW * s.outH));
        const uint32_t darkest = *std::min_element(got.begin(), got.end());
        if (edge != kResizeEdgeZero)
          EXPECT_EQ(darkest, 255u) << "filter " << filter << " edge " << edge;
        else if (s.outW < s.inW && filter != kResizeFilterBox)
          EXPECT_LT(got[0], 255u) << "filter " << filter; // the corner reaches past the edge
        else
          EXPECT_EQ(got[size_t((s.outH / 2) * s.outW + s.outW / 2)], 255u) << "filter " << filter;
      }
    }
}

TEST(Resizer, TransparentAreaKeepsItsColourAndStaysTransparent) {
  // The left half is fully transparent green, the right half opaque red:
  // inside the left half every output pixel keeps green and alpha 0.
  const int w = 40, h = 8;
  Samples in(size_t(w * h * 4));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint32_t* p = &in[size_t((y * w + x) * 4)];
      if (x < w / 2) {
        // Fully transparent green on the left, opaque red on the right.
        p[0] = 10, p[1] = 200, p[2] = 30, p[3] = 0;
      } else {
        p[0] = 250, p[1] = 0, p[2] = 0, p[3] = 255;
      }
    }
  for (int filter : {0, 5, 11, 13}) {
    // sRGB with alpha at index 3, from 40×8 down to 23×5, so both axes shrink.
    const Samples got = ours(Config{filter, 4, false, true, 3, 0}, in, w, h, 23, 5);
    ASSERT_EQ(got.size(), size_t(23 * 5 * 4));
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 6; ++x) { // well inside the transparent half
        const uint32_t* p = &got[size_t((y * 23 + x) * 4)];
        // Alpha must stay exactly 0, and the colour must stay within one step of the green.
        EXPECT_EQ(p[3], 0u) << "filter " << filter;
        EXPECT_NEAR(p[0], 10, 1) << "filter " << filter;
        EXPECT_NEAR(p[1], 200, 1) << "filter " << filter;
        EXPECT_NEAR(p[2], 30, 1) << "filter " << filter;
      }
  }
}

TEST(Resizer, SinglePixelImagesKeepTheirValue) {
  for (int filter = 0; filter <= 13; ++filter) {
    const Samples pixel = {12, 200, 77, 128};
    for (const Sizes& s : {Sizes{1, 1, 1, 1}, Sizes{1, 1, 6, 3}})
      for (bool srgb : {false, true}) {
        // With sRGB, channel 3 is alpha. In linear mode there is no alpha, so all four channels
        // are colour and must come back exact.
        const Samples got = ours(Config{filter, 4, false, srgb, srgb ? 3 : -1, 0}, pixel, 1, 1, s.outW, s.outH);
        ASSERT_EQ(got.size(), size_t(s.outW * s.outH * 4)) << "filter " << filter;
        for (size_t i = 0; i < got.size(); ++i)
          EXPECT_NEAR(double(got[i]), double(pixel[i % 4]), srgb ? 1 : 0) << "filter " << filter;
      }
  }
}

TEST(Resizer, RefusesBadArgumentsAndLeavesTheOutputUntouched) {
  struct Bad {
    const char* why;
    int channels, alpha, filter, inW, inH, outW, outH, edge;
  };
  // Each case breaks one rule. The cases are: channels outside 1 to 4, a filter outside 0 to 13,
  // an alpha index not below channels, a zero or negative size, an edge outside 1 to 4, and a
  // 2^28-pixel width whose working memory would pass 2^31 bytes.
  const Bad cases[] = {
      {"five channels", 5, -1, 5, 8, 8, 4, 4, kResizeEdgeClamp},
      {"negative channels", -1, -1, 5, 8, 8, 4, 4, kResizeEdgeClamp},
      {"filter id 14", 4, -1, 14, 8, 8, 4, 4, kResizeEdgeClamp},
      {"filter id -1", 4, -1, -1, 8, 8, 4, 4, kResizeEdgeClamp},
      {"huge filter id", 4, -1, 1 << 30, 8, 8, 4, 4, kResizeEdgeClamp},
      {"alpha channel 4 of 4", 4, 4, 5, 8, 8, 4, 4, kResizeEdgeClamp},
      {"zero input width", 4, -1, 5, 0, 8, 4, 4, kResizeEdgeClamp},
      {"zero input height", 4, -1, 5, 8, 0, 4, 4, kResizeEdgeClamp},
      {"zero output width", 4, -1, 5, 8, 8, 0, 4, kResizeEdgeClamp},
      {"zero output height", 4, -1, 0, 8, 8, 4, 0, kResizeEdgeClamp},
      {"negative size", 4, -1, 0, -8, 8, 4, 4, kResizeEdgeClamp},
      {"edge mode 0", 4, -1, 5, 8, 8, 4, 4, 0},
      {"edge mode 5", 4, -1, 5, 8, 8, 4, 4, 5},
      {"work memory past 2^31 bytes", 4, -1, 5, 8, 8, 1 << 28, 4, kResizeEdgeClamp},
  };
  std::vector<uint16_t> in(64 * 4, 1000);
  // 0xbeef is a sentinel that reveals any write by a refused call.
  std::vector<uint16_t> out(64 * 4, 0xbeef);
  ImageResizer resizer;
  for (const Bad& c : cases) {
    EXPECT_EQ(stbir_resize_uint16_generic(in.data(), c.inW, c.inH, 0, out.data(), c.outW, c.outH, 0, c.channels,
                                          c.alpha, 0, c.edge, c.filter, kResizeLinear, &resizer),
              0)
        << c.why;
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint16_t v) { return v == 0xbeef; })) << c.why;
  }

  // A prepared description with filter 0 (no kernel) is refused, as is one
  // given too little memory or none.
  stbir__info info = {};
  // Filter 0 in a prepared description has no kernel, so sizing it yields 0 and running it is
  // refused.
  info.input_w = info.input_h = 8;
  info.output_w = info.output_h = 4;
  info.s1 = info.t1 = 1;
  info.horizontal_scale = info.vertical_scale = 0.5f;
  info.channels = 4;
  info.horizontal_filter = kResizeFilterDefault;
  info.vertical_filter = kResizeFilterMitchell;
  std::vector<unsigned char> memory(1 << 16);
  EXPECT_EQ(stbir__calculate_memory(&info), 0u);
  // The arguments after the output are: no alpha, no flags, 16-bit samples, clamp (1) on both
  // axes, colour space 0, and the memory block.
  EXPECT_EQ(stbir__resize_allocated(&info, in.data(), 0, out.data(), 0, -1, 0, kResizeUint16, 1, 1, 0, memory.data(),
                                    memory.size()),
            0);
  info.horizontal_filter = kResizeFilterMitchell;
  const uint32_t need = stbir__calculate_memory(&info);
  ASSERT_GT(need, 0u);
  // One byte less than the exact need is refused.
  EXPECT_EQ(stbir__resize_allocated(&info, in.data(), 0, out.data(), 0, -1, 0, kResizeUint16, 1, 1, 0, memory.data(),
                                    need - 1),
            0);
  EXPECT_EQ(stbir__resize_allocated(&info, in.data(), 0, out.data(), 0, -1, 0, kResizeUint16, 1, 1, 0, nullptr, need),
            0);
  // Data type 2, which the failure message labels as 32-bit samples, is refused even with enough
  // memory.
  EXPECT_EQ(stbir__resize_allocated(&info, in.data(), 0, out.data(), 0, -1, 0, 2, 1, 1, 0, memory.data(), need), 0)
      << "32-bit samples";
  // None of the refused calls may have touched the output.
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint16_t v) { return v == 0xbeef; }));
  EXPECT_EQ(stbir__resize_allocated(&info, in.data(), 0, out.data(), 0, -1, 0, kResizeUint16, 1, 1, 0, memory.data(),
                                    need),
            1);
  // A constant 1000 input with clamped edges stays 1000.
  EXPECT_EQ(out[0], 1000);
}

TEST(ImageResizer, GrowsToTheExactNeedAndReusesItsBlock) {
  // Mirrors the description ours builds for filter 0 and four channels, so its size is what the
  // resizer should hold.
  auto need = [](int inW, int inH, int outW, int outH) {
    stbir__info info = {};
    info.input_w = inW;
    info.input_h = inH;
    info.output_w = outW;
    info.output_h = outH;
    info.horizontal_scale = float(outW) / float(inW);
    info.vertical_scale = float(outH) / float(inH);
    info.channels = 4;
    info.horizontal_filter = stbir__resolve_filter(0, info.horizontal_scale);
    info.vertical_filter = stbir__resolve_filter(0, info.vertical_scale);
    return uint64_t(stbir__calculate_memory(&info));
  };
  ImageResizer resizer;
  EXPECT_EQ(resizer.buffer(), nullptr);
  EXPECT_EQ(resizer.capacity(), 0u);
  const Samples in = randomImage(64, 48, 4, false, 3);
  ours(Config{0, 4}, in, 64, 48, 90, 70, &resizer);
  // The capacity equals the exact need, with no rounding up.
  EXPECT_EQ(resizer.capacity(), need(64, 48, 90, 70));
  void* block = resizer.buffer();

  // A smaller need keeps both the block and its capacity.
  ours(Config{0, 4}, in, 64, 48, 20, 10, &resizer); // needs less: same block
  EXPECT_EQ(resizer.buffer(), block);
  EXPECT_EQ(resizer.capacity(), need(64, 48, 90, 70));

  // A larger need grows the block to exactly that size.
  ours(Config{0, 4}, in, 64, 48, 200, 150, &resizer); // needs more: exactly that
  EXPECT_EQ(resizer.capacity(), need(64, 48, 200, 150));

  ImageResizer moved(std::move(resizer));
  // The moved-from resizer gives up its block; the new one takes its capacity.
  EXPECT_EQ(resizer.buffer(), nullptr);
  EXPECT_EQ(moved.capacity(), need(64, 48, 200, 150));
}

TEST(ImageResizer, ResizingAgainAllocatesNothing) {
  ZORVANE_REQUIRE_HEAP_COUNTER();
  const auto in = resize_test::narrow<uint8_t>(randomImage(64, 48, 4, false, 5));
  std::vector<uint8_t> out(50 * 30 * 4);
  ImageResizer resizer;
  // The widest filter at the smallest size needs the most memory.
  ASSERT_EQ(stbir_resize_uint8_srgb(in.data(), 64, 48, 0, out.data(), 40, 20, 0, 4, 3, 0, &resizer, 13), 1);
  // Counts heap calls from this point on. Both later resizes fit in the block the first one sized,
  // so none may allocate.
  zorvane::test::HeapCallCounter counter;
  ASSERT_EQ(stbir_resize_uint8_srgb(in.data(), 64, 48, 0, out.data(), 50, 30, 0, 4, 3, 0, &resizer, 11), 1);
  ASSERT_EQ(stbir_resize_uint8_srgb(in.data(), 64, 48, 0, out.data(), 40, 20, 0, 4, 3, 0, &resizer, 11), 1);
  EXPECT_EQ(counter.heapCalls(), 0);
}

TEST(Resizer, BothVectorWidthsGiveTheSameBits) {
  if (!processorHasAvx2())
    GTEST_SKIP() << "no AVX2 on this processor";
  // The global width setting is saved here and restored at the end. Only EXPECT is used in
  // between, so the restore is always reached.
  const bool before = resizeWideVectors();
  for (const Format& f : kFormats)
    for (const Sizes& s : {Sizes{37, 29, 81, 61}, Sizes{37, 29, 13, 11}}) {
      const Samples in = randomImage(s.inW, s.inH, f.channels, f.sixteen, 11);
      // The default filter with clamped edges, so only the vector width differs between the two
      // runs.
      const Config setup = configFor(f, 0, kResizeEdgeClamp);
      setResizeWideVectors(false);
      const Samples narrow = ours(setup, in, s.inW, s.inH, s.outW, s.outH);
      setResizeWideVectors(true);
      EXPECT_EQ(narrow, ours(setup, in, s.inW, s.inH, s.outW, s.outH)) << f.name;
    }
  setResizeWideVectors(before);
}

TEST(ResizeSrgb, DecodeTableIsTheTransferFunctionToSixDecimals) {
  const float* table = stbir__srgb_uchar_to_linear_float();
  for (int i = 0; i < 256; ++i) {
    // Within 1e-6 of the exact transfer function, and within 1.01e-6 of stb's table.
    EXPECT_NEAR(table[i], resize_model::srgbToLinear(i / 255.0), 1e-6) << i;
    EXPECT_NEAR(table[i], ::stbir__srgb_uchar_to_linear_float[i], 1.01e-6) << i; // stb's printed table
  }
  EXPECT_EQ(table[0], 0.0f);
  EXPECT_EQ(table[1], 0.000304f);
  EXPECT_EQ(table[167], 0.386430f);
  EXPECT_EQ(table[255], 1.0f);
}

TEST(ResizeSrgb, EncoderRoundTripsEveryCodeAndStaysNearTheTransferFunction) {
  const float* table = stbir__srgb_uchar_to_linear_float();
  for (int i = 0; i < 256; ++i)
    EXPECT_EQ(stbir__linear_to_srgb_uchar(table[i]), i);
  // Every 4096th float in [0, 1] and the two ends: within 0.6 of a step of
  // the exact code, which is the segments' documented accuracy.
  double worst = 0;
  // This walks float bit patterns from 0 to 0x3f800000 (1.0f) in steps of 4096, giving 260097
  // samples. They crowd near zero because the step is uniform in bits, not in value.
  for (uint32_t u = 0; u <= 0x3f800000u; u += 4096) {
    const float v = std::bit_cast<float>(u);
    const double exact = 255 * resize_model::linearToSrgb(v);
    worst = std::max(worst, std::fabs(stbir__linear_to_srgb_uchar(v) - exact));
  }
  EXPECT_LT(worst, 0.6);
  // Negatives and NaN encode to 0, and anything above 1 encodes to 255.
  EXPECT_EQ(stbir__linear_to_srgb_uchar(-1.0f), 0);
  EXPECT_EQ(stbir__linear_to_srgb_uchar(2.0f), 255);
  EXPECT_EQ(stbir__linear_to_srgb_uchar(std::nanf("")), 0);
  // The segments are those of stb's published table.
  const uint32_t* segments = stbir__fp32_to_srgb8_tab4();
  EXPECT_EQ(segments[0], 0x0073000du);
  EXPECT_EQ(segments[103], 0x7c330723u);
  // All 104 segment words must equal stb's table entry for entry.
  for (int i = 0; i < 104; ++i)
    EXPECT_EQ(segments[i], ::fp32_to_srgb8_tab4[i]) << i;
}

TEST(ResizeSrgb, SixteenBitEncoderFollowsTheTransferFunction) {
  // Steps of 1/4099 across [0, 1], with an absolute tolerance of 2e-6 plus a relative one of 1e-6.
  for (double l = 0; l <= 1.0; l += 1.0 / 4099) {
    const double exact = resize_model::linearToSrgb(l);
    EXPECT_NEAR(stbir__linear_to_srgb(float(l)), exact, 2e-6 + 1e-6 * exact) << l;
  }
}

} // namespace
} // namespace quadrel
