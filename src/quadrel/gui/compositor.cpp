/*
 * Drives the PBR lighting pipeline tile by tile. A MultipassCompositor owns an ordered list of
 * passes and runs the enabled ones on each tile with a thread index. PBRCompositor adds per-thread
 * tile-sized normal, curvature and float accumulator buffers, zeroes the accumulator for each
 * tile, and installs eight passes in a fixed order that its setters depend on. Each pass sizes
 * per-thread scratch in resizeBuffers, checks the tile against it in render, and runs a kernel
 * written once over Lanes<N>, four or eight lanes wide. Most kernels add light into the
 * accumulator; the last converts it to 8-bit output.
 */
#include "quadrel/gui/compositor.h"

#include "quadrel/core/alloc.h"
#include "quadrel/core/helpers.h"
#include "quadrel/core/lanes.h"
#include "quadrel/math/portable.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <type_traits>

namespace quadrel {

namespace {

// A function-local static, initialised once from processorHasAvx2 on first use; every caller
// shares the same flag.
std::atomic<bool>& wideVectorsSetting() {
  static std::atomic<bool> wide{processorHasAvx2()};
  return wide;
}

} // namespace

bool compositorWideVectors() { return wideVectorsSetting().load(std::memory_order_relaxed); }
void setCompositorWideVectors(bool on) {
  // Wide lanes can never be switched on without AVX2; relaxed order suffices because the flag
  // guards no other data.
  wideVectorsSetting().store(on && processorHasAvx2(), std::memory_order_relaxed);
}

void TileScratch::resize(int threads, size_t floatsPerThread) {
  // Blocks start on separate cache lines, so threads never share one.
  floats_ = floatsPerThread;
  // Rounds up to a multiple of 16 floats (64 bytes): 100 floats per thread give a stride of 112.
  stride_ = (floatsPerThread + 15) & ~size_t(15);
  // A thread count of 0 or below leaves no storage, and the memset below is then skipped.
  storage_.resize(stride_ * size_t(threads > 0 ? threads : 0));
  if (storage_.length())
    std::memset(storage_.data(), 0, sizeof(float) * storage_.length());
}

// ------------------------------------------------------------ compositors

MultipassCompositor::MultipassCompositor(CompositorCreationContext* context)
    : pool_(context ? context->threadPool : nullptr) {}

// The compositor owns its passes and frees each one with destroyFree.
MultipassCompositor::~MultipassCompositor() {
  for (CompositorPass* p : passes_)
    destroyFree(p);
}

void MultipassCompositor::addPass(CompositorPass* pass) {
  // Grows to twice the needed length (for example 2 to 6), so appends rarely reallocate.
  if (passes_.length() + 1 > passes_.capacity())
    passes_.reserve(2 * (passes_.length() + 1));
  passes_.append(pass);
}

void MultipassCompositor::resizeBuffers(int width, int height, int areaMaxWidth,
                                        int areaMaxHeight) {
  for (CompositorPass* p : passes_)
    p->resizeBuffers(width, height, areaMaxWidth, areaMaxHeight);
}

// Passes run in the order they were added, and each later pass reads what earlier ones wrote for
// the same tile and thread; disabled passes are skipped.
void MultipassCompositor::runPasses(int threadIndex, box2i area,
                                    const CompositorPassBuffers* buffers) {
  for (CompositorPass* p : passes_)
    if (p->enabled)
      p->render(threadIndex, area, buffers);
}

CompositorPassBuffers MultipassCompositor::makeBuffers(const ImageRef<RGBA>& output,
                                                       const Mipmap<RGBA>& diffuseMap,
                                                       const Mipmap<RGBA>& materialMap,
                                                       const Mipmap<L16>& depthMap) {
  CompositorPassBuffers buffers;
  buffers.outputImage = &output;
  buffers.diffuseMap = &diffuseMap;
  buffers.materialMap = &materialMap;
  buffers.depthMap = &depthMap;
  return buffers;
}

void MultipassCompositor::compositeTile(ImageRef<RGBA> output, std::span<const box2i> tiles,
                                        const Mipmap<RGBA>& diffuseMap,
                                        const Mipmap<RGBA>& materialMap,
                                        const Mipmap<L16>& depthMap, IProfiler*) {
  const CompositorPassBuffers buffers = makeBuffers(output, diffuseMap, materialMap, depthMap);
  // The body receives a tile index and a thread index; passes use the thread index to pick their
  // per-thread buffers and scratch.
  forEachTile(tiles.size(), [&](int tileIndex, int threadIndex) {
    runPasses(threadIndex, tiles[size_t(tileIndex)], &buffers);
  });
}

PBRCompositor::PBRCompositor(CompositorCreationContext* context) : MultipassCompositor(context) {
  // One set of buffers per pool thread, indexed by the thread index the tiles run with; without a
  // pool there is one set.
  const int n = threadPool() ? threadPool()->numThreads() : 1;
  for (int t = 0; t < n; ++t) {
    normalBuffers_.append(mallocNew<OwnedImage<RGBf>>());
    accumBuffers_.append(mallocNew<OwnedImage<RGBAf>>());
    curvatureBuffers_.append(mallocNew<OwnedImage<Lf>>());
  }
  // The order is fixed: normals and curvature come first because the lights read them, and the
  // clamp pass comes last because it converts the summed accumulator. The light and skybox setters
  // below reach passes by position in this order.
  addPass(mallocNew<PassComputeNormal>(n));
  addPass(mallocNew<PassAmbientOcclusion>(n));
  addPass(mallocNew<PassObliqueShadowLight>(n));
  addPass(mallocNew<PassDirectionalLight>(n));
  addPass(mallocNew<PassSpecularLight>(n));
  addPass(mallocNew<PassSkyboxReflections>(n));
  addPass(mallocNew<PassEmissiveContribution>(n));
  addPass(mallocNew<PassClampAndConvertTo8bit>(n));
}

PBRCompositor::~PBRCompositor() {
  for (auto* p : normalBuffers_)
    destroyFree(p);
  for (auto* p : accumBuffers_)
    destroyFree(p);
  for (auto* p : curvatureBuffers_)
    destroyFree(p);
}

void PBRCompositor::resizeBuffers(int width, int height, int areaMaxWidth, int areaMaxHeight) {
  MultipassCompositor::resizeBuffers(width, height, areaMaxWidth, areaMaxHeight);
  // These buffers cover one tile of at most areaMaxWidth x areaMaxHeight, not the editor, and are
  // indexed by tile-relative rows.
  for (size_t t = 0; t < normalBuffers_.length(); ++t) {
    normalBuffers_[t]->size(areaMaxWidth, areaMaxHeight);
    accumBuffers_[t]->size(areaMaxWidth, areaMaxHeight, 0, 0, 16);
    curvatureBuffers_[t]->size(areaMaxWidth, areaMaxHeight);
  }
}

void PBRCompositor::compositeTile(ImageRef<RGBA> output, std::span<const box2i> tiles,
                                  const Mipmap<RGBA>& diffuseMap, const Mipmap<RGBA>& materialMap,
                                  const Mipmap<L16>& depthMap, IProfiler*) {
  CompositorPassBuffers buffers = makeBuffers(output, diffuseMap, materialMap, depthMap);
  buffers.normalBuffers = normalBuffers_.data();
  buffers.accumBuffers = accumBuffers_.data();
  buffers.curvatureBuffers = curvatureBuffers_.data();
  auto one = [&](int tileIndex, int threadIndex) {
    const box2i area = tiles[size_t(tileIndex)];
    const OwnedImage<RGBAf>& accum = *accumBuffers_[size_t(threadIndex)];
    // A tile beyond the buffers sized by resizeBuffers is refused rather
    // than written past them.
    if (area.empty() || area.width() > accum.w || area.height() > accum.h)
      return;
    // Every light pass adds into the accumulator, so the tile's part is zeroed first; its rows are
    // tile-relative, starting at 0.
    for (int y = 0; y < area.height(); ++y)
      std::memset(static_cast<void*>(accum.scanline(y)), 0, sizeof(RGBAf) * size_t(area.width()));
    runPasses(threadIndex, area, &buffers);
  };
  forEachTile(tiles.size(), one);
}

void PBRCompositor::light1Color(vec3f c) {
  // Position 2 is PassObliqueShadowLight only because of the constructor's order; the static_casts
  // in these setters rest on that order.
  static_cast<PassObliqueShadowLight*>(passes()[2])->lightColor = c;
}
void PBRCompositor::light2Dir(vec3f d) {
  static_cast<PassDirectionalLight*>(passes()[3])->lightDirection = d;
}
void PBRCompositor::light2Color(vec3f c) {
  static_cast<PassDirectionalLight*>(passes()[3])->lightColor = c;
}
void PBRCompositor::light3Dir(vec3f d) {
  static_cast<PassSpecularLight*>(passes()[4])->lightDirection = d;
}
void PBRCompositor::light3Color(vec3f c) {
  static_cast<PassSpecularLight*>(passes()[4])->lightColor = c;
}
void PBRCompositor::skyboxAmount(float a) {
  static_cast<PassSkyboxReflections*>(passes()[5])->amount = a;
}
void PBRCompositor::ambientLight(float a) {
  static_cast<PassAmbientOcclusion*>(passes()[1])->ambientLight = a;
}

// ----------------------------------------------------------------- passes
//
// Every kernel below is written once over Lanes<N>. A pass's render calls
// renderLanes, which runs the kernel as renderNarrow (four lanes, SSE2) or
// renderWide (eight lanes, AVX2); both are marked flatten so that the lane
// operations (some of which carry AVX2 themselves) inline into them.

namespace {

template <class Kernel, class... Args>
__attribute__((flatten)) void renderNarrow(Args... args) {
  Kernel::template run<4>(args...);
}

template <class Kernel, class... Args>
__attribute__((target("avx2"), flatten)) void renderWide(Args... args) {
  Kernel::template run<8>(args...);
}

template <class Kernel, class... Args>
void renderLanes(Args... args) {
  // The flag is read on every render, so setCompositorWideVectors applies from the next pass call
  // on.
  if (compositorWideVectors())
    renderWide<Kernel>(args...);
  else
    renderNarrow<Kernel>(args...);
}

// body<Lanes<N>>(i) for i = 0, N, 2N... while N values remain, then
// body<Lanes<1>>(i) for the rest.
template <int N, class Body>
[[gnu::always_inline]] inline void forLanes(int n, Body&& body) {
  // Example: n = 11 with N = 4 runs i = 0 and 4 with Lanes<4>, then 8, 9, 10 with Lanes<1>.
  int i = 0;
  for (; i + N <= n; i += N)
    body.template operator()<Lanes<N>>(i);
  for (; i < n; ++i)
    body.template operator()<Lanes<1>>(i);
}

// The same over RGBA pixels of four floats each: N / 4 pixels per step, then
// single pixels with four lanes.
template <int N, class Body>
[[gnu::always_inline]] inline void forPixels(int n, Body&& body) {
  // Example: N = 8 gives two pixels per step; n = 5 runs i = 0 and 2 with Lanes<8>, then pixel 4
  // with Lanes<4>.
  constexpr int step = N / 4;
  int i = 0;
  for (; i + step <= n; i += step)
    body.template operator()<Lanes<N>>(i);
  for (; i < n; ++i)
    body.template operator()<Lanes<4>>(i);
}

template <class P>
inline const uint16_t* words(const P* p) {
  return reinterpret_cast<const uint16_t*>(p);
}
inline const uint8_t* bytes(const RGBA* p) { return reinterpret_cast<const uint8_t*>(p); }
inline uint8_t* bytes(RGBA* p) { return reinterpret_cast<uint8_t*>(p); }
template <class P>
inline float* floats(P* p) {
  return reinterpret_cast<float*>(p);
}

// accum[i] += diffuse[i] * colour * k[i] for n RGBA pixels (accumulator
// pixels of four floats, colour per channel).
template <int N>
[[gnu::always_inline]] inline void addLitDiffuse(float* accum, const RGBA* diffuse, const float* k, const float (&colour)[4],
                          int n) {
  forPixels<N>(n, [&]<class L>(int i) __attribute__((always_inline)) {
    // k has one value per pixel; it scales all four channels of that pixel together with the
    // per-channel colour.
    const L lit = L::repeat4(colour) * L::spreadQuads(k + i);
    (L::load(accum + 4 * i) + L::fromBytes(bytes(diffuse + i)) * lit).store(accum + 4 * i);
  });
}

// Where the bilinear samples of one mip level at the centres (p + 0.5) of
// the level-0 pixels p0 <= p < p1 fall, as Mipmap::linearSample computes
// them: per pixel the lower and upper index into the level (relative to the
// first one touched) and the weight of the upper. Returns how many level
// indices the span touches.
int sampleSpan(int p0, int p1, int level, int levelSize, int32_t* lo, int32_t* hi, float* t,
               int* first) {
  *first = 0;
  if (p1 <= p0)
    return 0;
  // f = 2^-level maps a level-0 centre to level coordinates: at level 1, pixel 3 gives u = 1.75 -
  // 0.5 = 1.25.
  const float f = std::ldexp(1.0f, -level);
  const float top = float(levelSize) + 4.0f;
  for (int p = p0; p < p1; ++p) {
    float u = (float(p) + 0.5f) * f - 0.5f;
    // Negative u is clamped to 0 and large u to levelSize + 4, which keeps the conversion to int
    // defined; indices past the edge are clamped below.
    u = u > 0 ? u : 0;
    u = u > top ? top : u;
    const int i = int(u);
    t[p - p0] = u - float(i);
    lo[p - p0] = i < levelSize - 1 ? i : levelSize - 1;
    hi[p - p0] = i + 1 < levelSize - 1 ? i + 1 : levelSize - 1;
  }
  // Example at level 1, pixels 0-3, levelSize 10: lo = 0, 0, 0, 1, hi = 1, 1, 1, 2, t = 0, 0.25,
  // 0.75, 0.25. first is 0 and the span touches 3 indices. u never decreases with p, so lo[0] is
  // the smallest index and hi[n-1] the largest.
  const int n = p1 - p0;
  *first = lo[0];
  for (int k = 0; k < n; ++k) {
    lo[k] -= *first;
    hi[k] -= *first;
  }
  return hi[n - 1] + 1;
}

// Level l of a mipmap sampled at the pixel centres of one tile, a tile row
// at a time: every level row the tile touches is first interpolated across,
// to the tile's width, once; a tile row then mixes two of those rows.
// `channels` is 1 (depth, one float per pixel) or 4 (RGBA, four).
struct LevelRows {
  // columnsFirst and rowsFirst are the first level column and row touched; columns and rows count
  // them.
  int columnsFirst = 0, columns = 0, rowsFirst = 0, rows = 0;
  int32_t *left = nullptr, *right = nullptr, *upper = nullptr, *lower = nullptr;
  float *fx = nullptr, *fy = nullptr;
  float* across = nullptr; // rows x (tile width x channels)
  int stride = 0;          // floats per interpolated row

  // Work memory for a tile of at most maxW x maxH at `level`.
  static size_t floatsFor(int maxW, int maxH, int level, int channels) {
    // Tables for left, right and fx (per tile column) and upper, lower and fy (per tile row), two
    // level rows of segment, and rowsMax interpolated rows of maxW x channels floats.
    const size_t rowsMax = size_t(maxH >> level) + 3;
    return 4 * size_t(maxW) + 4 * size_t(maxH) + 2 * (size_t(maxW >> level) + 3) * size_t(channels) +
           rowsMax * size_t(maxW) * size_t(channels);
  }

  // Lays the tables out in `memory` and fills the positions.
  float* place(float* memory, int maxW, int maxH, int level, int channels, box2i area, int levelW,
               int levelH) {
    // int32_t and float are both 4 bytes, so the index tables are carved from the same float
    // block.
    left = reinterpret_cast<int32_t*>(memory);
    right = left + maxW;
    fx = reinterpret_cast<float*>(right + maxW);
    upper = reinterpret_cast<int32_t*>(fx + maxW);
    lower = upper + maxH;
    fy = reinterpret_cast<float*>(lower + maxH);
    segment = fy + maxH;
    across = segment + 2 * ((maxW >> level) + 3) * channels;
    stride = maxW * channels;
    // left, right and upper, lower are rebased to columnsFirst and rowsFirst, so they index
    // `segment` and the rows of `across` directly.
    columns = sampleSpan(area.min.x, area.max.x, level, levelW, left, right, fx, &columnsFirst);
    rows = sampleSpan(area.min.y, area.max.y, level, levelH, upper, lower, fy, &rowsFirst);
    // Returns the end of the largest `across` this tile size can need, so the next level's tables
    // start there whatever this tile used.
    return across + size_t((maxH >> level) + 3) * size_t(stride);
  }

  float* segment = nullptr; // one level row, converted to float
};

// Fills the interpolated rows of a depth level (one channel).
template <int N>
[[gnu::always_inline]] inline void interpolateDepthRows(LevelRows& r, const OwnedImage<L16>& level, int width) {
  for (int j = 0; j < r.rows; ++j) {
    const L16* src = level.scanline(r.rowsFirst + j) + r.columnsFirst;
    // Only the touched columns of the level row are converted, starting at columnsFirst, so the
    // indices in left and right apply unchanged.
    for (int k = 0; k < r.columns; ++k)
      r.segment[k] = float(src[k].l);
    float* out = r.across + size_t(j) * size_t(r.stride);
    // Interpolates across to every tile column: (1 - fx) times the left sample plus fx times the
    // right.
    forLanes<N>(width, [&]<class L>(int i) __attribute__((always_inline)) {
      const L t = L::load(r.fx + i);
      const L a = L::gather(r.segment, r.left + i), b = L::gather(r.segment, r.right + i);
      ((L::splat(1.0f) - t) * a + t * b).store(out + i);
    });
  }
}

// Fills the interpolated rows of an RGBA level, each pixel scaled by
// `weight` per channel.
template <int N>
[[gnu::always_inline]] inline void interpolateColourRows(LevelRows& r, const OwnedImage<RGBA>& level, int width,
                                  const float (&weight)[4]) {
  for (int j = 0; j < r.rows; ++j) {
    const RGBA* src = level.scanline(r.rowsFirst + j) + r.columnsFirst;
    // Converts and scales the touched level pixels: four floats per pixel, each channel times its
    // weight.
    forPixels<N>(r.columns, [&]<class L>(int k) __attribute__((always_inline)) {
      (L::fromBytes(bytes(src + k)) * L::repeat4(weight)).store(r.segment + 4 * k);
    });
    float* out = r.across + size_t(j) * size_t(r.stride);
    forPixels<N>(width, [&]<class L>(int i) __attribute__((always_inline)) {
      const L t = L::spreadQuads(r.fx + i);
      const L a = L::gatherQuads(r.segment, r.left + i), b = L::gatherQuads(r.segment, r.right + i);
      ((L::splat(1.0f) - t) * a + t * b).store(out + 4 * i);
    });
  }
}

// Every level's rows for a tile: levels 1 to count of the mipmap (capped at
// its last), RGBA levels scaled per level by weights[n] (colour only).
// Returns the memory after them.
template <int N, class P>
[[gnu::always_inline]] inline float* prepareLevels(LevelRows* levels, int count, const Mipmap<P>& mip, float* memory, int maxW, int maxH,
                     box2i area, const float* weights) {
  constexpr int channels = std::is_same_v<P, L16> ? 1 : 4;
  for (int n = 0; n < count; ++n) {
    // Levels 1 to count, capped at the last: with 3 levels, entries 0 to 3 use levels 1, 2, 2, 2.
    // With no levels this would index -1, which is why the callers refuse empty mipmaps.
    const int level = n + 1 < mip.numLevels() ? n + 1 : mip.numLevels() - 1;
    const OwnedImage<P>& img = *mip.levels[size_t(level)];
    memory = levels[n].place(memory, maxW, maxH, level, channels, area, img.w, img.h);
    if constexpr (channels == 1) {
      interpolateDepthRows<N>(levels[n], img, area.width());
    } else {
      // The alpha weight is 0, so emission adds nothing to the accumulator's alpha.
      const float weight[4] = {weights[n], weights[n], weights[n], 0.0f};
      interpolateColourRows<N>(levels[n], img, area.width(), weight);
    }
  }
  return memory;
}

// The two interpolated rows of each level that one tile row mixes.
template <int kLevels>
struct RowMix {
  const float* upper[kLevels];
  const float* lower[kLevels];
  float t[kLevels];

  // upper[ty] and lower[ty] are relative to rowsFirst, matching row j of `across` as
  // interpolateDepthRows and interpolateColourRows filled it.
  RowMix(const LevelRows* levels, int ty) {
    for (int n = 0; n < kLevels; ++n) {
      upper[n] = levels[n].across + size_t(levels[n].upper[ty]) * size_t(levels[n].stride);
      lower[n] = levels[n].across + size_t(levels[n].lower[ty]) * size_t(levels[n].stride);
      t[n] = levels[n].fy[ty];
    }
  }

  // The sum over the levels of their samples at `offset` floats in.
  template <class L>
  [[gnu::always_inline]] L sum(int offset) const {
    L s = L::zero();
    for (int n = 0; n < kLevels; ++n) {
      const L w = L::splat(t[n]);
      // Vertical interpolation between the two rows by fy, summed over the levels; offset is in
      // floats, so colour callers pass 4 * pixel.
      s += (L::splat(1.0f) - w) * L::load(upper[n] + offset) + w * L::load(lower[n] + offset);
    }
    return s;
  }
};

// ---- 1. normals and curvature

struct NormalKernel {
  template <int N>
  [[gnu::always_inline]] static void run(const OwnedImage<L16>* depth, OwnedImage<RGBf>* normals, OwnedImage<Lf>* curvature,
                  box2i area) {
    const int w = area.width();
    for (int y = area.min.y; y < area.max.y; ++y) {
      // Reads one row above and below and one column either side of the tile, so rows y - 1, y + 1
      // and columns min.x - 1, max.x must be readable in the depth map.
      const uint16_t* up = words(depth->scanline(y - 1) + area.min.x);
      const uint16_t* mid = words(depth->scanline(y) + area.min.x);
      const uint16_t* down = words(depth->scanline(y + 1) + area.min.x);
      float* n = floats(normals->scanline(y - area.min.y));
      float* k = floats(curvature->scanline(y - area.min.y));
      forLanes<N>(w, [&]<class L>(int i) __attribute__((always_inline)) {
        const L ul = L::fromWords(up + i - 1), u = L::fromWords(up + i), ur = L::fromWords(up + i + 1);
        const L l = L::fromWords(mid + i - 1), m = L::fromWords(mid + i), r = L::fromWords(mid + i + 1);
        const L dl = L::fromWords(down + i - 1), d = L::fromWords(down + i),
                dr = L::fromWords(down + i + 1);
        // Sums of raw heights are exact in float; the scale 1/4655 comes last.
        const L c = L::splat(0.0366069488f), e = L::splat(0.118115529f), s = L::splat(0.000214822765f);
        // A 3x3 gradient with corner weight c and edge weight e, scaled by s at the end.
        const L gx = (c * ((ur + dr) - (ul + dl)) + e * (r - l)) * s;
        const L gy = (c * ((dl + dr) - (ul + ur)) + e * (d - u)) * s;
        const L nz = L::splat(0.382658839f);
        // Normalises (-gx, gy, nz): on a flat area gx = gy = 0 and the normal is (0, 0, 1).
        const L inv = L::splat(1.0f) / L::sqrt(gx * gx + gy * gy + nz * nz);
        L::storeInterleaved3(n + 3 * i, -gx * inv, gy * inv, nz * inv);
        const L two = L::splat(2.0f), scale = L::splat(1.0f / 256.0f);
        // Second differences summed over the three rows (dxx) and three columns (dyy); the stored
        // curvature is dxx^2 + dyy^2, 0 on a flat or evenly sloped area.
        const L dxx = ((ul + ur - two * u) + (l + r - two * m) + (dl + dr - two * d)) * scale;
        const L dyy = ((ul + dl - two * l) + (u + d - two * m) + (ur + dr - two * r)) * scale;
        (dxx * dxx + dyy * dyy).store(k + i);
      });
    }
  }
};

// ---- 2. ambient occlusion

constexpr int kOcclusionLevels = 4;

struct OcclusionKernel {
  template <int N>
  [[gnu::always_inline]] static void run(const Mipmap<L16>* depth, const OwnedImage<RGBA>* diffuse, OwnedImage<RGBAf>* accum,
                  float* scratch, int maxW, int maxH, box2i area, float ambient) {
    const int w = area.width();
    LevelRows levels[kOcclusionLevels];
    // The occlusion row, areaMaxWidth floats, comes right after the four levels' tables, as
    // resizeBuffers sized it.
    float* occlusion = prepareLevels<N>(levels, kOcclusionLevels, *depth, scratch, maxW, maxH, area, nullptr);
    const float colour[4] = {ambient / 255.0f, ambient / 255.0f, ambient / 255.0f, ambient / 255.0f};
    for (int y = area.min.y; y < area.max.y; ++y) {
      const int ty = y - area.min.y;
      const RowMix<kOcclusionLevels> mix(levels, ty);
      const uint16_t* h = words(depth->levels[0]->scanline(y) + area.min.x);
      forLanes<N>(w, [&]<class L>(int i) __attribute__((always_inline)) {
        // The mean of levels 1 to 4 sampled at this pixel.
        const L mean = mix.template sum<L>(i) * L::splat(0.25f);
        // 4.34027788e-05 is about 1 / 23040, so v is about 1 + (h - mean) / 23040: a pixel at the
        // mean gets 1, one 23040 below it gets 0, and the clamp bounds the rest.
        const L v = (L::fromWords(h + i) - mean + L::splat(23040.0f)) * L::splat(4.34027788e-05f);
        min(max(v, L::zero()), L::splat(1.0f)).store(occlusion + i);
      });
      // The ambient colour includes alpha, though the clamp pass later sets alpha to 255.
      addLitDiffuse<N>(floats(accum->scanline(ty)), diffuse->scanline(y) + area.min.x, occlusion, colour,
                       w);
    }
  }
};

// ---- 3. oblique shadowed light

constexpr int kShadowReach = 10;

struct ShadowKernel {
  template <int N>
  [[gnu::always_inline]] static void run(const OwnedImage<L16>* depth, const OwnedImage<RGBA>* diffuse, OwnedImage<RGBAf>* accum,
                  float* window, box2i area, vec3f lightColor) {
    // W is the depth map width, used to clamp the columns the window reads.
    const int w = area.width(), W = depth->w;
    // The heights the tile's reads reach, clamped to the image as the light
    // reads them: rows y - 10 .. y, columns x - 10 .. x + 10.
    const int stride = w + 2 * kShadowReach;
    for (int r = 0; r < area.height() + kShadowReach; ++r) {
      const int y = area.min.y - kShadowReach + r;
      // Rows above the map repeat row 0; no bottom clamp is needed because only the tile's own
      // rows and the 10 rows above it are read.
      const L16* src = depth->scanline(y > 0 ? y : 0);
      float* out = window + size_t(r) * size_t(stride);
      const int x0 = area.min.x - kShadowReach;
      // Example: area.min.x = 3 gives x0 = -7, so window columns 0-6 repeat pixel 0; with W = 100,
      // area.min.x = 95, w = 5, inside1 = 15 and columns 15-24 repeat pixel 99.
      const int inside0 = x0 < 0 ? -x0 : 0, inside1 = W - x0 < stride ? W - x0 : stride;
      for (int c = 0; c < inside0; ++c)
        out[c] = float(src[0].l);
      const uint16_t* row = words(src + x0 + inside0);
      forLanes<N>(inside1 - inside0, [&]<class L>(int i) __attribute__((always_inline)) { L::fromWords(row + i).store(out + inside0 + i); });
      for (int c = inside1; c < stride; ++c)
        out[c] = float(src[W - 1].l);
    }
    // lit(v) = clamp(1 + v / 15360, 0, 1) = clamp(15360 + v, 0, 15360) / 15360:
    // the division and the normalisation of the weights fold into them.
    static constexpr float weights[kShadowReach] = {0.78f,        0.6084f,      0.474552006f, 0.370150566f,
                                                   0.288717449f, 0.225199595f, 0.175655693f, 0.137011439f,
                                                   0.106868923f, 0.0833577588f};
    float right[kShadowReach], left[kShadowReach];
    for (int k = 0; k < kShadowReach; ++k) {
      // The per-distance weights with the 1/15360 of lit(v) folded in; the left side carries a
      // further factor 0.7.
      right[k] = weights[k] * (0.181000292f / 15360.0f);
      left[k] = weights[k] * (0.7f * 0.181000292f / 15360.0f);
    }
    const float colour[4] = {lightColor.x / 255.0f, lightColor.y / 255.0f, lightColor.z / 255.0f, 0.0f};
    // The light row, areaMaxWidth floats, follows the largest window.
    float* light = window + size_t(area.height() + kShadowReach) * size_t(stride);
    for (int y = area.min.y; y < area.max.y; ++y) {
      const int ty = y - area.min.y;
      const float* here = window + size_t(ty + kShadowReach) * size_t(stride) + kShadowReach;
      forLanes<N>(w, [&]<class L>(int i) __attribute__((always_inline)) {
        // h0 = h + 15360, so for distance k the term a = clamp(15360 + h + k - h', 0, 15360)
        // reaches 0 only when the neighbour h' k rows up is at least 15360 + k higher.
        const L h0 = L::load(here + i) + L::splat(15360.0f);
        const L full = L::splat(15360.0f), none = L::zero();
        L s = L::zero();
        for (int k = 1; k <= kShadowReach; ++k) {
          const float* row = here - size_t(k) * size_t(stride) + i;
          const L t = h0 + L::splat(float(k));
          // Reads k rows up, k columns to the right (a) and to the left (b); the window's
          // 10-column margins keep both in bounds.
          const L a = min(max(t - L::load(row + k), none), full);
          const L b = min(max(t - L::load(row - k), none), full);
          // On a flat surface every a and b is 15360, so s is 1.7 * 0.181000292 times the sum of
          // the weights.
          s = s + L::splat(right[k - 1]) * a + L::splat(left[k - 1]) * b;
        }
        s.store(light + i);
      });
      addLitDiffuse<N>(floats(accum->scanline(ty)), diffuse->scanline(y) + area.min.x, light, colour, w);
    }
  }
};

// What the lights read of one tile: level 0 of the diffuse and material
// maps, the tile's normals and curvature, and its accumulator.
struct Surface {
  const OwnedImage<RGBA>* diffuse;
  const OwnedImage<RGBA>* material;
  const OwnedImage<RGBf>* normals;
  const OwnedImage<Lf>* curvature;
  OwnedImage<RGBAf>* accum;
  box2i area;
  float invW, invH; // of the editor, for the view vector

  // invW and invH come from the diffuse map's level 0, the editor's size; the per-thread buffers
  // come from this tile's thread.
  Surface(const CompositorPassBuffers* b, int thread, box2i tile)
      : diffuse(b->diffuseMap->levels[0]), material(b->materialMap->levels[0]), normals(b->normalBuffers[thread]),
        curvature(b->curvatureBuffers[thread]), accum(b->accumBuffers[thread]), area(tile),
        invW(1.0f / float(diffuse->w)), invH(1.0f / float(diffuse->h)) {}

  // Row y of the editor, from the tile's first column.
  struct Row {
    const RGBA* diffuse;
    const RGBA* material;
    const float* normals;
    const float* curvature;
    float* accum;
    float viewY; // y of the unnormalised view vector: y / H - 0.5
  };
  // Editor maps are offset to the tile's first column; the per-thread buffers use tile-relative
  // rows.
  Row row(int y) const {
    const int ty = y - area.min.y;
    return Row{diffuse->scanline(y) + area.min.x, material->scanline(y) + area.min.x,
               floats(normals->scanline(ty)), floats(curvature->scanline(ty)), floats(accum->scanline(ty)),
               float(y) * invH - 0.5f};
  }
};

// ---- 4. directional light

struct DirectionalKernel {
  template <int N>
  [[gnu::always_inline]] static void run(Surface s, float* factor, vec3f direction, vec3f lightColor) {
    const int w = s.area.width();
    const float colour[4] = {lightColor.x / 255.0f, lightColor.y / 255.0f, lightColor.z / 255.0f, 0.0f};
    for (int y = s.area.min.y; y < s.area.max.y; ++y) {
      const Surface::Row r = s.row(y);
      forLanes<N>(w, [&]<class L>(int i) __attribute__((always_inline)) {
        L nx, ny, nz;
        L::loadInterleaved3(r.normals + 3 * i, nx, ny, nz);
        const L rough = L::channel(r.material + i, 0) * L::splat(1.0f / 255.0f);
        // Roughness from the material's first channel widens the wrap: 0.24 at roughness 0, -0.26
        // at 255.
        const L wrap = L::splat(0.24f) - L::splat(0.5f) * rough;
        // At roughness 0, ndl = 1 gives (1 - 0.24) / 0.76 = 1 and ndl = -1 gives -0.24 / 0.76,
        // about -0.32.
        const L ndl = nx * L::splat(direction.x) + ny * L::splat(direction.y) + nz * L::splat(direction.z);
        // Not clamped: a surface facing away subtracts light.
        ((L::splat(0.5f) * ndl + L::splat(0.5f) - wrap) / (L::splat(1.0f) - wrap)).store(factor + i);
      });
      addLitDiffuse<N>(r.accum, r.diffuse, factor, colour, w);
    }
  }
};

// The view vector of pixel column x on a row: (0.5 - x / W, y / H - 0.5, 1)
// normalised.
template <class L>
[[gnu::always_inline]] inline void viewVector(int x, float invW, float vy, L& vx, L& vyOut, L& vz) {
  // Lane j handles column x + j, so each lane gets its own horizontal view component.
  const L x0 = L::splat(0.5f) - (L::iota() + L::splat(float(x))) * L::splat(invW);
  const L y0 = L::splat(vy);
  const L inv = L::splat(1.0f) / L::sqrt(x0 * x0 + y0 * y0 + L::splat(1.0f));
  vx = x0 * inv;
  vyOut = y0 * inv;
  vz = inv;
}

// ---- 5. specular light

struct SpecularKernel {
  template <int N>
  [[gnu::always_inline]] static void run(Surface s, float* power, float* exponent, float* normalization, const float* exponentTable,
                  vec3f direction, vec3f lightColor) {
    // power, exponent and normalization are editor-width rows indexed by absolute column x0 + i,
    // which is why render checks area.max.x.
    const int w = s.area.width(), x0 = s.area.min.x;
    const float colour[4] = {lightColor.x / 255.0f, lightColor.y / 255.0f, lightColor.z / 255.0f, 0.0f};
    for (int y = s.area.min.y; y < s.area.max.y; ++y) {
      const Surface::Row r = s.row(y);
      // Sweep 1: the base of the power, its exponent and the normalisation.
      forLanes<N>(w, [&]<class L>(int i) __attribute__((always_inline)) {
        L vx, vyl, vz;
        viewVector<L>(x0 + i, s.invW, r.viewY, vx, vyl, vz);
        // The half vector between view and light direction, normalised below.
        const L hx = vx + L::splat(direction.x), hy = vyl + L::splat(direction.y),
                hz = vz + L::splat(direction.z);
        const L inv = L::splat(1.0f) / L::sqrt(hx * hx + hy * hy + hz * hz);
        L nx, ny, nz;
        L::loadInterleaved3(r.normals + 3 * i, nx, ny, nz);
        const L d = (hx * inv) * nx + (hy * inv) * ny + (hz * inv) * nz;
        // The floor of 0.001 keeps fastLog in sweep 2 away from 0 and negative input.
        max(d, L::splat(0.001f)).store(power + x0 + i);
        // The exponent is looked up by roughness byte: about 548 at 0 down to 2.24 at 255.
        const L e = L::gather(exponentTable, L::channelInt(r.material + i, 0));
        // Curvature lowers the exponent: at curvature 0, e2 = e and the normalisation is 1.
        const L e2 = e / (L::splat(1.0f) + L::splat(4e-05f) * e * L::load(r.curvature + i));
        e2.store(exponent + x0 + i);
        ((e2 + L::splat(1.0f)) / (e + L::splat(1.0f))).store(normalization + x0 + i);
      });
      // Sweep 2: d^e' = exp(e' ln d).
      forLanes<N>(w, [&]<class L>(int i) __attribute__((always_inline)) {
        const L d = L::load(power + x0 + i);
        // Computes d^e2 as exp(e2 ln d) with the fast approximations, in place in `power`.
        fastExp(L::load(exponent + x0 + i) * fastLog(d)).store(power + x0 + i);
      });
      // Sweep 3: the highlight's strength, then the light.
      forLanes<N>(w, [&]<class L>(int i) __attribute__((always_inline)) {
        const L one = L::splat(1.0f), byte = L::splat(1.0f / 255.0f);
        const L rough = L::channel(r.material + i, 0) * byte, metal = L::channel(r.material + i, 1) * byte;
        const L spec = L::channel(r.material + i, 2) * byte;
        // Smooth, non-metallic, specular material gives the strongest highlight: rough 0, metal 0,
        // spec 255 give 10 * d^e2 * normalisation.
        const L k = (one - rough) * L::splat(10.0f) * (one - L::splat(0.5f) * metal) *
                    L::load(power + x0 + i) * L::load(normalization + x0 + i) * spec;
        k.store(power + x0 + i);
      });
      // The highlight strength is the per-pixel k, so the highlight is tinted by the diffuse
      // colour as well as the light colour.
      addLitDiffuse<N>(r.accum, r.diffuse, power + x0, colour, w);
    }
  }
};

// ---- 6. skybox reflections

// Mipmap::linearMipmapSample of an RGBA mipmap on lanes: each lane its own
// level, position and texels.
struct SkyboxSampler {
  static constexpr int kMaxLevels = 16;
  int count;
  float countF;
  int32_t width, height;           // of level 0; level k measures width >> k
  const uint8_t* rows[kMaxLevels]; // pixel (0, 0) of each level
  int32_t pitch[kMaxLevels];       // bytes from one row to the next

  // Only the first 16 levels are used, so kMaxLevels bounds rows and pitch.
  explicit SkyboxSampler(const Mipmap<RGBA>* m)
      : count(m->numLevels() < kMaxLevels ? m->numLevels() : kMaxLevels), countF(float(count)),
        width(m->levels[0]->w), height(m->levels[0]->h) {
    for (int k = 0; k < count; ++k) {
      rows[k] = bytes(m->levels[size_t(k)]->scanline(0));
      pitch[k] = int32_t(m->levels[size_t(k)]->pitch);
    }
  }

  // Bilinear samples of the levels `level` (below count) at level-0
  // positions (x, y): red, green and blue, 0-255.
  template <class L>
  [[gnu::always_inline]] void bilinear(typename L::I level, L x, L y, L (&rgb)[3]) const {
    using I = typename L::I;
    // Builds 2^-level from float exponent bits: level 3 gives (127 - 3) << 23, which is 0.125.
    const L scale = L::fromBits((I::splat(127) - level) << 23); // 2^-level
    const I w = I::splat(width) >> level, h = I::splat(height) >> level;
    // Positions: NaN and below 0 count as 0; the top keeps the conversion
    // to int defined.
    const L four = L::splat(4.0f);
    // Example: level 2 of a 512-wide map is 128 wide; x = 100 gives u = 24.5, texels 24 and 25, fx
    // = 0.5.
    const L u = min(max(x * scale - L::splat(0.5f), L::zero()), L::fromInt(w) + four);
    const L v = min(max(y * scale - L::splat(0.5f), L::zero()), L::fromInt(h) + four);
    const I iu = u.truncate(), iv = v.truncate();
    const L fx = u - L::fromInt(iu), fy = v - L::fromInt(iv);
    const I lastX = w - 1, lastY = h - 1;
    // Shifting left by 2 turns column indices into byte offsets of 4-byte pixels; rows use each
    // level's own pitch.
    const I x0 = min(iu, lastX) << 2, x1 = min(iu + 1, lastX) << 2;
    const I p = I::gather(pitch, level);
    const I y0 = min(iv, lastY) * p, y1 = min(iv + 1, lastY) * p;
    const I offsets[4] = {y0 + x0, y0 + x1, y1 + x0, y1 + x1};
    int32_t words[4][L::kCount];
    // Each lane may use a different level, so the four texels are fetched lane by lane with
    // memcpy.
    for (int i = 0; i < L::kCount; ++i) {
      const uint8_t* base = rows[level.v[i]];
      for (int t = 0; t < 4; ++t)
        std::memcpy(&words[t][i], base + offsets[t].v[i], 4);
    }
    I texel[4];
    for (int t = 0; t < 4; ++t)
      std::memcpy(&texel[t].v, words[t], sizeof(words[t]));
    const L one = L::splat(1.0f);
    for (int c = 0; c < 3; ++c) {
      // Byte c of the little-endian pixel word is channel c: red, green, blue.
      auto channel = [&](const I& word) __attribute__((always_inline)) { return L::fromInt((word >> (8 * c)) & 0xFF); };
      const L top = (one - fx) * channel(texel[0]) + fx * channel(texel[1]);
      const L bottom = (one - fx) * channel(texel[2]) + fx * channel(texel[3]);
      rgb[c] = (one - fy) * top + fy * bottom;
    }
  }

  // Trilinear: levels truncate(level) and the next, mixed by the fraction
  // (a level past the last is the last).
  template <class L>
  [[gnu::always_inline]] void sample(L level, L x, L y, L (&rgb)[3]) const {
    using I = typename L::I;
    // Example: level 3.25 mixes levels 3 and 4 by 0.75 and 0.25; any level from count - 1 up uses
    // the last level for both samples.
    level = min(max(level, L::zero()), L::splat(countF)); // NaN counts as 0
    const I k = level.truncate();
    const L t = level - L::fromInt(k);
    const I last = I::splat(count - 1);
    L lower[3], upper[3];
    bilinear<L>(min(k, last), x, y, lower);
    bilinear<L>(min(k + 1, last), x, y, upper);
    for (int c = 0; c < 3; ++c)
      rgb[c] = upper[c] * t + lower[c] * (L::splat(1.0f) - t);
  }
};

struct SkyboxKernel {
  template <int N>
  [[gnu::always_inline]] static void run(Surface s, const Mipmap<RGBA>* skybox, float* scratch, float amount) {
    const int w = s.area.width(), x0 = s.area.min.x;
    const SkyboxSampler sampler(skybox);
    const float sW = float(skybox->levels[0]->w), sH = float(skybox->levels[0]->h);
    float* samples = scratch; // four floats per pixel: the reflected colour times metal
    const float colour[4] = {1.0f, 1.0f, 1.0f, 0.0f};
    for (int y = s.area.min.y; y < s.area.max.y; ++y) {
      const Surface::Row r = s.row(y);
      forLanes<N>(w, [&]<class L>(int i) __attribute__((always_inline)) {
        // metal * amount / 255 with both colours still 0-255.
        const L k = L::channel(r.material + i, 1) * L::splat(amount / (255.0f * 255.0f * 255.0f));
        bool metal = false;
        for (int lane = 0; lane < L::kCount; ++lane)
          metal |= k.v[lane] != 0;
        L rgb[3] = {L::zero(), L::zero(), L::zero()};
        // Pixels without metal reflect nothing: they need no sample.
        if (metal) {
          // fastlog2(v): (biased exponent - 128) + the mantissa in [1, 2).
          const L arg = L::splat(1.0f) + L::load(r.curvature + i) * L::splat(sW * sH * 1e-05f);
          // Example: v = 1 has biased exponent 127 and mantissa 1, giving 0; v = 4 gives 129 - 128
          // + 1 = 2.
          const auto bits = arg.bits();
          const L mantissa = L::fromBits((bits & 0x007FFFFF) | 0x3F800000);
          const L log2 = L::fromInt(((bits >> 23) & 0xFF) - 128) + mantissa;
          // Roughness 255 adds 6 levels of blur, and curvature adds half its log2 term.
          const L level = L::channel(r.material + i, 0) * L::splat(0.0235294122f) + L::splat(0.5f) * log2;
          L vx, vyl, vz;
          viewVector<L>(x0 + i, s.invW, r.viewY, vx, vyl, vz);
          L nx, ny, nz;
          L::loadInterleaved3(r.normals + 3 * i, nx, ny, nz);
          const L twice = L::splat(2.0f) * (nx * vx + ny * vyl + nz * vz);
          // The view vector reflected about the normal: r = v - 2 (n . v) n.
          const L rx = vx - nx * twice, ry = vyl - ny * twice;
          // Maps rx = -1 to u = sW - 0.5 and rx = 1 to 0.5; v maps ry the same way but without
          // flipping it.
          const L u = (L::splat(0.5f) - L::splat(0.5f) * rx) * L::splat(sW - 1.0f) + L::splat(0.5f);
          const L v = (L::splat(0.5f) * ry + L::splat(0.5f)) * L::splat(sH - 1.0f) + L::splat(0.5f);
          sampler.sample<L>(level, u, v, rgb);
          for (int c = 0; c < 3; ++c)
            rgb[c] = rgb[c] * k;
        }
        // Lanes are written out as four floats per pixel with alpha 0, so the pixel loop below can
        // read them four channels at a time.
        for (int lane = 0; lane < L::kCount; ++lane) {
          float* q = samples + 4 * (i + lane);
          q[0] = rgb[0].v[lane];
          q[1] = rgb[1].v[lane];
          q[2] = rgb[2].v[lane];
          q[3] = 0.0f;
        }
      });
      forPixels<N>(w, [&]<class L>(int i) __attribute__((always_inline)) {
        // Adds diffuse times the sampled reflection; the zero alpha of the colour and of the
        // samples leaves accumulator alpha unchanged.
        const L lit = L::repeat4(colour) * L::load(samples + 4 * i);
        (L::load(r.accum + 4 * i) + L::fromBytes(bytes(r.diffuse + i)) * lit).store(r.accum + 4 * i);
      });
    }
  }
};

// ---- 7. emission

constexpr int kEmissionLevels = 5;

struct EmissionKernel {
  template <int N>
  [[gnu::always_inline]] static void run(const Mipmap<RGBA>* diffuse, OwnedImage<RGBAf>* accum, float* scratch, int maxW, int maxH,
                  box2i area) {
    static constexpr float g[kEmissionLevels] = {0.00117646996f, 0.00176470994f, 0.00147059001f,
                                                 0.000882350025f, 0.000588229974f};
    const int w = area.width();
    LevelRows levels[kEmissionLevels];
    // Levels 1 to 5 of the diffuse mipmap, each scaled by its g in red, green and blue.
    prepareLevels<N>(levels, kEmissionLevels, *diffuse, scratch, maxW, maxH, area, g);
    for (int y = area.min.y; y < area.max.y; ++y) {
      const int ty = y - area.min.y;
      const RowMix<kEmissionLevels> mix(levels, ty);
      float* a = floats(accum->scanline(ty));
      forPixels<N>(w, [&]<class L>(int i) __attribute__((always_inline)) {
        // The five levels' samples summed, then added to the accumulator as glow.
        const L sum = mix.template sum<L>(4 * i);
        (L::load(a + 4 * i) + sum).store(a + 4 * i);
      });
    }
  }
};

// ---- 8. clamp and convert

struct ClampKernel {
  template <int N>
  [[gnu::always_inline]] static void run(const ImageRef<RGBA>* out, const OwnedImage<RGBAf>* accum, box2i area) {
    const int w = area.width();
    const float scale[4] = {255.99f, 255.99f, 255.99f, 0.0f};
    const float alphaLane[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    for (int y = area.min.y; y < area.max.y; ++y) {
      const float* a = floats(accum->scanline(y - area.min.y));
      uint8_t* o = bytes(out->scanline(y) + area.min.x);
      forPixels<N>(w, [&]<class L>(int i) __attribute__((always_inline)) {
        // max first: negative values and NaN give 0.
        const L v = min(max(L::load(a + 4 * i) * L::repeat4(scale), L::zero()), L::splat(255.0f));
        // An accumulator value of 1.0 maps to 255.99 and is clamped to 255; the select puts 255 in
        // every alpha lane whatever was accumulated.
        L::select(L::zero() < L::repeat4(alphaLane), L::splat(255.0f), v).storeBytes(o + 4 * i);
      });
    }
  }
};

} // namespace

void PassComputeNormal::render(int t, box2i area, const CompositorPassBuffers* b) {
  renderLanes<NormalKernel>(b->depthMap->levels[0], b->normalBuffers[t], b->curvatureBuffers[t], area);
}

void PassAmbientOcclusion::resizeBuffers(int, int, int areaMaxWidth, int areaMaxHeight) {
  areaMaxWidth_ = areaMaxWidth;
  areaMaxHeight_ = areaMaxHeight;
  // The first areaMaxWidth floats are the occlusion row, placed after the tables of levels 1 to 4,
  // each one channel.
  size_t floats = size_t(areaMaxWidth);
  for (int n = 0; n < kOcclusionLevels; ++n)
    floats += LevelRows::floatsFor(areaMaxWidth, areaMaxHeight, n + 1, 1);
  scratch_.resize(numThreads, floats);
}

void PassAmbientOcclusion::render(int t, box2i area, const CompositorPassBuffers* b) {
  // Refuses tiles larger than the scratch was laid out for, and depth mipmaps with no levels,
  // which prepareLevels could not index.
  if (area.width() > areaMaxWidth_ || area.height() > areaMaxHeight_ || b->depthMap->numLevels() == 0)
    return;
  renderLanes<OcclusionKernel>(b->depthMap, b->diffuseMap->levels[0], b->accumBuffers[t], scratch_.get(t),
                               areaMaxWidth_, areaMaxHeight_, area, ambientLight);
}

void PassObliqueShadowLight::resizeBuffers(int, int, int areaMaxWidth, int areaMaxHeight) {
  areaMaxWidth_ = areaMaxWidth;
  areaMaxHeight_ = areaMaxHeight;
  // The window of (w + 20) x (h + 10) heights for the largest tile, then one row of light.
  scratch_.resize(numThreads, size_t(areaMaxWidth + 2 * kShadowReach) * size_t(areaMaxHeight + kShadowReach) +
                                  size_t(areaMaxWidth));
}

void PassObliqueShadowLight::render(int t, box2i area, const CompositorPassBuffers* b) {
  if (area.width() > areaMaxWidth_ || area.height() > areaMaxHeight_)
    return;
  renderLanes<ShadowKernel>(b->depthMap->levels[0], b->diffuseMap->levels[0], b->accumBuffers[t],
                            scratch_.get(t), area, lightColor);
}

void PassDirectionalLight::resizeBuffers(int, int, int areaMaxWidth, int) {
  scratch_.resize(numThreads, size_t(areaMaxWidth));
}

void PassDirectionalLight::render(int t, box2i area, const CompositorPassBuffers* b) {
  // The scratch holds one factor per tile column, so a wider tile is refused.
  if (size_t(area.width()) > scratch_.floatsPerThread())
    return;
  renderLanes<DirectionalKernel>(Surface(b, t, area), scratch_.get(t), lightDirection, lightColor);
}

PassSpecularLight::PassSpecularLight(int n) : CompositorPass(n) {
  // Roughness byte i maps to exp(5.5 * (1 - i / 255)) * 2.24: about 548 at i = 0 and 2.24 at i =
  // 255.
  for (int i = 0; i < 256; ++i)
    exponentTable[i] = portable::exp(5.5f * (1.0f - float(i) / 255.0f)) * 0.8f * 2.8f;
  powerBuffers_.resize(size_t(n));
  exponentBuffers_.resize(size_t(n));
  normalizationBuffers_.resize(size_t(n));
}

PassSpecularLight::~PassSpecularLight() = default;

void PassSpecularLight::resizeBuffers(int width, int, int, int) {
  for (int t = 0; t < numThreads; ++t) {
    Vec<float>* rows[3] = {&powerBuffers_[size_t(t)], &exponentBuffers_[size_t(t)],
                           &normalizationBuffers_[size_t(t)]};
    for (Vec<float>* r : rows) {
      // A width of 0 or below leaves empty rows with null data, which render sees and refuses.
      if (width <= 0)
        *r = Vec<float>();
      else
        r->resize(size_t(width));
    }
  }
}

void PassSpecularLight::render(int t, box2i area, const CompositorPassBuffers* b) {
  float* power = powerBuffers_[size_t(t)].data();
  // These rows are indexed by absolute editor column, so the tile's right edge must lie within
  // them.
  if (!power || size_t(area.max.x) > powerBuffers_[size_t(t)].length())
    return; // not sized for this editor
  renderLanes<SpecularKernel>(Surface(b, t, area), power, exponentBuffers_[size_t(t)].data(),
                              normalizationBuffers_[size_t(t)].data(), exponentTable, lightDirection, lightColor);
}

PassSkyboxReflections::~PassSkyboxReflections() { destroyFree(skybox); }

// Takes ownership of `image`: its pixels are copied into level 0 and it is then freed; a null
// image leaves no skybox, and render then skips the pass.
void PassSkyboxReflections::setSkybox(OwnedImage<RGBA>* image) {
  destroyFree(skybox);
  skybox = nullptr;
  if (!image)
    return;
  skybox = mallocNew<Mipmap<RGBA>>();
  skybox->size(11, image->w, image->h);
  OwnedImage<RGBA>& level0 = *skybox->levels[0];
  for (int y = 0; y < image->h; ++y)
    std::memcpy(static_cast<void*>(level0.scanline(y)), image->scanline(y),
                sizeof(RGBA) * size_t(image->w));
  destroyFree(image);
  box2i changed(0, 0, level0.w, level0.h);
  for (int n = 1; n < skybox->numLevels(); ++n)
    changed = skybox->generateNextLevel(n <= 2 ? Quality::box : Quality::cubic, changed, n);
}

void PassSkyboxReflections::resizeBuffers(int, int, int areaMaxWidth, int) {
  // Four floats per tile column for the reflected colour.
  scratch_.resize(numThreads, 4 * size_t(areaMaxWidth));
}

void PassSkyboxReflections::render(int t, box2i area, const CompositorPassBuffers* b) {
  if (!skybox || skybox->numLevels() == 0 || 4 * size_t(area.width()) > scratch_.floatsPerThread())
    return;
  renderLanes<SkyboxKernel>(Surface(b, t, area), static_cast<const Mipmap<RGBA>*>(skybox), scratch_.get(t),
                            amount);
}

void PassEmissiveContribution::resizeBuffers(int, int, int areaMaxWidth, int areaMaxHeight) {
  areaMaxWidth_ = areaMaxWidth;
  areaMaxHeight_ = areaMaxHeight;
  size_t floats = 0;
  for (int n = 0; n < kEmissionLevels; ++n)
    floats += LevelRows::floatsFor(areaMaxWidth, areaMaxHeight, n + 1, 4);
  // Five colour levels of four channels each; the occlusion row is not needed here.
  scratch_.resize(numThreads, floats);
}

void PassEmissiveContribution::render(int t, box2i area, const CompositorPassBuffers* b) {
  // Refuses oversized tiles and diffuse mipmaps with no levels, which prepareLevels could not
  // index.
  if (area.width() > areaMaxWidth_ || area.height() > areaMaxHeight_ || b->diffuseMap->numLevels() == 0)
    return;
  renderLanes<EmissionKernel>(b->diffuseMap, b->accumBuffers[t], scratch_.get(t), areaMaxWidth_, areaMaxHeight_,
                              area);
}

void PassClampAndConvertTo8bit::render(int t, box2i area, const CompositorPassBuffers* b) {
  renderLanes<ClampKernel>(b->outputImage, static_cast<const OwnedImage<RGBAf>*>(b->accumBuffers[t]), area);
}

} // namespace quadrel
