// The filter table and the per-axis contributors and coefficients: kernels
// against stb_image_resize's (ids 1 to 5) and against their mathematical
// definitions (6 to 13), and the weights of whole axes against stb's.
#include "quadrel/graphics/resize_filters.h"

#include "resize_model.h"
#include "resize_oracle.h"

#include <cmath>
#include <gtest/gtest.h>
#include <random>
#include <vector>

namespace quadrel {
namespace {

float kernel(int filter, float x, float scale = 1) { return stbir__filter_info_table[filter].kernel(x, scale); }

TEST(ResizeFilters, KernelValuesAtZero) {
  const struct {
    int filter;
    double value;
  } cases[] = {
      {1, 1.0},        {2, 1.0},    {3, 2.0 / 3},     {4, 1.0},     {5, 8.0 / 9}, {6, 1.0},
      {7, 1.0},        {8, 1.0},    {9, 1.0},         {10, 0.75},   {11, 1.01875}, {12, 1.0625},
      {13, 577.0 / 576},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(kernel(c.filter, 0.0f), c.value, 1e-6) << "filter " << c.filter;
    EXPECT_NEAR(kernel(c.filter, 1e-39f), c.value, 1e-6) << "filter " << c.filter << " at a subnormal distance";
  }
  EXPECT_EQ(stbir__filter_info_table[0].kernel, nullptr);
  EXPECT_FALSE(stbir__filter_has_kernel(0));
  EXPECT_FALSE(stbir__filter_has_kernel(14));
  EXPECT_FALSE(stbir__filter_has_kernel(-1));
}

TEST(ResizeFilters, SharedKernelsEqualStbs) {
  for (int filter = 1; filter <= 5; ++filter)
    for (float scale : {1.0f, 0.5f, 0.3f})
      for (float x = -3; x <= 3; x += 0.0625f) {
        EXPECT_EQ(kernel(filter, x, scale), ::stbir__filter_info_table[filter].kernel(x, scale))
            << "filter " << filter << " x " << x;
        EXPECT_EQ(stbir__filter_info_table[filter].support(scale), ::stbir__filter_info_table[filter].support(scale));
      }
}

TEST(ResizeFilters, OwnKernelsFollowTheirDefinitions) {
  for (int filter = 6; filter <= 13; ++filter) {
    const resize_model::Kernel exact = resize_model::kernelFor(filter);
    for (double x = -6; x <= 6; x += 1.0 / 64 + 1e-4) {
      const double want = exact.weight(x);
      EXPECT_NEAR(kernel(filter, float(x)), want, 2e-6 * (1 + std::fabs(want))) << "filter " << filter << " x " << x;
    }
    // Zero from the end of the kernel to the support and beyond.
    const float support = stbir__filter_info_table[filter].support(1);
    EXPECT_GE(support, exact.reach) << "filter " << filter;
    for (float x = float(exact.reach); x <= support + 1; x += 0.25f)
      EXPECT_EQ(kernel(filter, x), 0.0f) << "filter " << filter << " x " << x;
  }
  // Catmull-Rom and the Lanczos windows vanish at every non-zero integer;
  // Mitchell does not.
  for (int filter : {4, 6, 7, 8, 9})
    for (int k = 1; k <= 5; ++k)
      EXPECT_NEAR(kernel(filter, float(k)), 0.0, 2e-7) << "filter " << filter << " at " << k;
  EXPECT_NEAR(kernel(5, 1.0f), 1.0 / 18, 1e-7);
}

TEST(ResizeFilters, SupportsAndDerivedSizes) {
  const float supports[] = {0, 0, 1, 2, 2, 2, 2, 3, 3, 4, 3, 3, 3, 5};
  for (int filter = 2; filter < kResizeFilterCount; ++filter)
    EXPECT_EQ(stbir__filter_info_table[filter].support(0.3f), supports[filter]) << filter;
  EXPECT_EQ(stbir__filter_info_table[1].support(0.5f), 0.75f); // the trapezoid widens with its slope

  // Lanczos 2.5 has support 3: six coefficients when enlarging, five of
  // which can be non-zero.
  EXPECT_EQ(stbir__get_coefficient_width(7, 2.0f), 6);
  // Eight pixels to one with filter 13: a margin of ceil(2 x 5 / 0.125) / 2.
  EXPECT_EQ(stbir__get_filter_pixel_width(13, 0.125f), 80);
  EXPECT_EQ(stbir__get_filter_pixel_margin(13, 0.125f), 40);
  EXPECT_EQ(stbir__get_contributors(0.125f, 13, 8, 1), 88);
  EXPECT_EQ(stbir__get_contributors(4.0f, 13, 1, 4), 4);

  EXPECT_EQ(stbir__resolve_filter(0, 2.0f), kResizeFilterCatmullRom);
  EXPECT_EQ(stbir__resolve_filter(0, 1.0f), kResizeFilterMitchell);
  EXPECT_EQ(stbir__resolve_filter(0, 0.5f), kResizeFilterMitchell);
  EXPECT_EQ(stbir__resolve_filter(0, std::nanf("")), kResizeFilterMitchell);
  EXPECT_EQ(stbir__resolve_filter(11, 2.0f), 11);
}

// One axis as the resizer computes it.
struct Axis {
  std::vector<stbir__contributors> contributors;
  std::vector<float> coefficients;
  int width;

  Axis(int filter, int in, int out) {
    const float scale = float(out) / float(in);
    width = stbir__get_coefficient_width(filter, scale);
    contributors.resize(size_t(stbir__get_contributors(scale, filter, in, out)));
    // Slack past the end: stb's own trimming may read a group further.
    coefficients.assign(contributors.size() * size_t(width) + 64, 0.0f);
    stbir__calculate_filters(contributors.data(), coefficients.data(), filter, scale, 0, in, out);
  }
  float weight(size_t n, int pixel) const {
    return coefficients[n * size_t(width) + size_t(pixel - contributors[n].first)];
  }
};

// The weight sums of every output pixel.
std::vector<double> outputSums(const Axis& a, int in, int out) {
  std::vector<double> sums(size_t(out), 0.0);
  const bool up = out > in;
  for (size_t n = 0; n < a.contributors.size(); ++n)
    for (int k = a.contributors[n].first; k <= a.contributors[n].last; ++k)
      sums[up ? n : size_t(k)] += a.weight(n, k);
  return sums;
}

TEST(ResizeFilters, EveryOutputPixelsWeightsSumToOne) {
  const int sizes[][2] = {{17, 50}, {50, 17}, {1, 4}, {4, 1}, {8, 1}, {30, 30}, {100, 99}, {99, 100}, {7, 1000}};
  for (int filter = 1; filter < kResizeFilterCount; ++filter)
    for (const auto& s : sizes) {
      const Axis a(filter, s[0], s[1]);
      const std::vector<double> sums = outputSums(a, s[0], s[1]);
      for (size_t i = 0; i < sums.size(); ++i)
        EXPECT_NEAR(sums[i], 1.0, 2e-6) << "filter " << filter << ", " << s[0] << " -> " << s[1] << ", pixel " << i;
    }
}

TEST(ResizeFilters, ContributorsAndWeightsEqualStbsForSharedFilters) {
  std::mt19937 rng(42);
  for (int trial = 0; trial < 300; ++trial) {
    const int filter = 1 + trial % 5;
    const int in = 1 + int(rng() % 300), out = 1 + int(rng() % 300);
    const Axis ours(filter, in, out);
    std::vector<::stbir__contributors> theirContributors(ours.contributors.size());
    std::vector<float> theirs(ours.coefficients.size() + 4096, 0.0f);
    ::stbir__calculate_filters(theirContributors.data(), theirs.data(), stbir_filter(filter), float(out) / float(in), 0,
                               in, out);
    for (size_t n = 0; n < ours.contributors.size(); ++n) {
      const auto& c = ours.contributors[n];
      const auto& t = theirContributors[n];
      if (c.last < c.first) { // stb walks past the group's end on an empty one
        EXPECT_LT(t.n1, t.n0) << in << " -> " << out << " filter " << filter << " contributor " << n;
        continue;
      }
      ASSERT_EQ(c.first, t.n0) << in << " -> " << out << " filter " << filter << " contributor " << n;
      ASSERT_EQ(c.last, t.n1) << in << " -> " << out << " filter " << filter << " contributor " << n;
      for (int i = 0; i <= c.last - c.first; ++i)
        ASSERT_EQ(ours.coefficients[n * size_t(ours.width) + size_t(i)], theirs[n * size_t(ours.width) + size_t(i)])
            << in << " -> " << out << " filter " << filter << " contributor " << n;
    }
  }
}

TEST(ResizeFilters, EdgeCasesOfSingleAxes) {
  // One pixel enlarged to four with Catmull-Rom: the ranges reach outside
  // the input on both sides, and the edge mode supplies those pixels.
  const Axis one(4, 1, 4);
  EXPECT_LT(one.contributors[0].first, 0);
  EXPECT_GT(one.contributors[3].last, 0);

  // Eight pixels to one with filter 13: 88 contributors, each feeding
  // pixel 0 alone or nothing.
  const Axis eight(13, 8, 1);
  ASSERT_EQ(eight.contributors.size(), 88u);
  int feeding = 0;
  for (const auto& c : eight.contributors) {
    EXPECT_TRUE(c.last < c.first || (c.first == 0 && c.last == 0)) << c.first << ".." << c.last;
    feeding += c.first == 0 && c.last == 0;
  }
  EXPECT_GE(feeding, 8);

  // Equal sizes take the reducing path: Mitchell mixes three pixels with
  // weights 1/18, 8/9, 1/18; Catmull-Rom takes each pixel alone.
  const Axis mitchell(5, 10, 10);
  const std::vector<double> expected = {1.0 / 18, 8.0 / 9, 1.0 / 18};
  for (int i = 1; i < 9; ++i)
    for (int k = 0; k < 3; ++k) {
      const size_t n = size_t(i - 1 + k + stbir__get_filter_pixel_margin(5, 1.0f));
      EXPECT_NEAR(mitchell.weight(n, i), expected[size_t(2 - k)], 1e-6) << "pixel " << i;
    }
  const Axis catmullRom(4, 10, 10);
  for (const auto& c : catmullRom.contributors)
    EXPECT_LE(c.last - c.first, 0);
  for (size_t n = 0; n < catmullRom.contributors.size(); ++n) {
    if (catmullRom.contributors[n].first == catmullRom.contributors[n].last) {
      EXPECT_EQ(catmullRom.weight(n, catmullRom.contributors[n].first), 1.0f);
    }
  }
}

} // namespace
} // namespace quadrel
