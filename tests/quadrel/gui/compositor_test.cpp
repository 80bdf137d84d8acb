// The compositor on a scene with everything its lighting reacts to (bumps,
// steep steps, curvature, emission, metal, a skybox): every pixel against a
// plain per-pixel rendition of the lighting formulas, and the bytes of a
// pixel independent of how the area is cut into tiles and of the vector
// width.
#include "quadrel/core/alloc.h"
#include "quadrel/core/helpers.h"
#include "quadrel/gui/boxlist.h"
#include "quadrel/gui/compositor.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <immintrin.h>
#include <vector>

namespace quadrel {
namespace {

// 203 = 3·64 + 11 and 150 = 2·64 + 22, so 64-pixel tiles leave a short last column and row.
constexpr int W = 203, H = 150; // odd: every mip level has a ragged edge

float inverseSqrt(float x) {
  return 1.0f / std::sqrt(x);
}

struct Scene {
  Mipmap<RGBA> diffuse, material;
  Mipmap<L16> depth;

  // The reference samples diffuse levels 1 to 5 and depth levels 1 to 4, so the chains must reach
  // them. Only level 0 of material is read.
  Scene() {
    diffuse.size(5, W, H);
    depth.size(4, W, H);
    depth.levels[0]->size(W, H, 1, 2);
    material.size(0, W, H);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const float fx = float(x), fy = float(y);
        // Rolling hills, a raised plateau with steep walls, a deep pit;
        // every height from 1000 to 59000, within the 16 bits. (The pit
        // once went 4000 below zero, and converting those floats to
        // uint16_t was undefined: x86 wrapped them into spikes.)
        float h = 30000.0f + 9000.0f * std::sin(fx * 0.11f) * std::cos(fy * 0.07f);
        if (x > 120 && x < 170 && y > 30 && y < 90)
          h += 20000.0f;
        if ((x - 60) * (x - 60) + (y - 110) * (y - 110) < 300)
          h -= 20000.0f;
        depth.levels[0]->scanline(y)[x] = L16{uint16_t(h)};
        // Glowing pixels come in 23 × 19 blocks along diagonals: (0, 0) glows, and (23, 0) does
        // not because (1 + 0) % 5 = 1.
        const bool glow = (x / 23 + y / 19) % 5 == 0;
        diffuse.levels[0]->scanline(y)[x] =
            RGBA{uint8_t(40 + x % 200), uint8_t(200 - y % 150), uint8_t((x * y) % 256), uint8_t(glow ? 255 : 0)};
        // Roughness across, metal in bands, specular down.
        material.levels[0]->scanline(y)[x] =
            RGBA{uint8_t(x * 255 / (W - 1)), uint8_t((y / 25) % 2 ? 255 : (x % 3) * 60), uint8_t(y * 255 / (H - 1)), 0};
      }
    const box2i all(0, 0, W, H);
    // The reference reads heights one pixel beyond the image, as in h(x - 1, y) at x = 0, and
    // replicating the borders gives those reads values.
    depth.levels[0]->replicateBordersTouching(all);
    // Each level is generated from the area changed in the level below, starting from the whole
    // image. Diffuse level 1 uses the alpha-coverage box filter and later levels use cubic.
    box2i changed = all;
    for (int level = 1; level < diffuse.numLevels(); ++level)
      changed = diffuse.generateNextLevel(level == 1 ? Quality::boxAlphaCovIntoPremul : Quality::cubic, changed,
                                          level);
    changed = all;
    for (int level = 1; level < depth.numLevels(); ++level) {
      // Depth levels 1 and 2 use the box filter and levels 3 and 4 use cubic. The changed area is
      // carried up through impactOnNextLevel, using the size of the level below.
      const Quality q = level <= 2 ? Quality::box : Quality::cubic;
      const OwnedImage<L16>& below = *depth.levels[size_t(level - 1)];
      changed = Mipmap<L16>::impactOnNextLevel(q, changed, below.w, below.h);
      depth.generateLevel(level, q, changed);
    }
  }
};

OwnedImage<RGBA>* makeSkybox() {
  auto* sky = mallocNew<OwnedImage<RGBA>>();
  sky->size(96, 48);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 96; ++x)
      sky->scanline(y)[x] = RGBA{uint8_t(x * 2), uint8_t(255 - y * 5), uint8_t((x ^ y) * 3), 255};
  return sky;
}

// Both the compositor in Lit and the reference read these values, so both sides light with the
// same numbers. dir2 and dir3 are unit length.
struct Lights {
  vec3f light1{0.3f, 0.28f, 0.25f}, dir2{-0.438040704f, 0.876081407f, 0.201498732f}, light2{0.43f, 0.44f, 0.55f};
  vec3f dir3{0.0f, 0.995037198f, 0.0995037183f}, light3{0.26f, 0.25f, 0.27f};
  float ambient = 0.08125f, skyboxAmount = 0.52f;
};

// The formulas, one pixel at a time, with the library's own samplers.
RGBA referencePixel(const Scene& s, const Mipmap<RGBA>& sky, const Lights& L, int x, int y) {
  auto h = [&](int i, int j) { return float(s.depth.levels[0]->scanline(j)[i].l); };
  const RGBA d = s.diffuse.levels[0]->scanline(y)[x];
  const RGBA m = s.material.levels[0]->scanline(y)[x];
  const float Dr = d.r / 255.0f, Dg = d.g / 255.0f, Db = d.b / 255.0f;
  const float rough = m.r / 255.0f, metal = m.g / 255.0f, spec = m.b / 255.0f;
  // The gradient weights corner differences by c and edge differences by e, and scales both by sc.
  // gy takes the row below minus the row above, and the normal's z stays fixed before normalising.
  const float sc = 0.000214822765f, c = 0.0366069488f, e = 0.118115529f;
  const float gx = c * (h(x + 1, y - 1) + h(x + 1, y + 1) - h(x - 1, y - 1) - h(x - 1, y + 1)) * sc +
                   e * (h(x + 1, y) - h(x - 1, y)) * sc;
  const float gy = c * (h(x - 1, y + 1) + h(x + 1, y + 1) - h(x - 1, y - 1) - h(x + 1, y - 1)) * sc +
                   e * (h(x, y + 1) - h(x, y - 1)) * sc;
  vec3f N(-gx, gy, 0.382658839f);
  N = N * inverseSqrt(dot(N, N));
  // dxx sums second differences along x over three rows, and dyy along y over three columns. A
  // flat or evenly sloped patch gives C = 0.
  float dxx = 0, dyy = 0;
  for (int k = -1; k <= 1; ++k) {
    dxx += h(x - 1, y + k) - 2 * h(x, y + k) + h(x + 1, y + k);
    dyy += h(x + k, y - 1) - 2 * h(x + k, y) + h(x + k, y + 1);
  }
  const float C = (dxx / 256) * (dxx / 256) + (dyy / 256) * (dyy / 256);
  float acc[3] = {0, 0, 0};
  auto add = [&](float r, float g, float b) {
    acc[0] += r;
    acc[1] += g;
    acc[2] += b;
  };
  // Ambient occlusion.
  const float px = x + 0.5f, py = y + 0.5f;
  float mean = 0;
  for (int l = 1; l <= 4; ++l)
    mean += s.depth.linearSample(l, px, py).x;
  // The pixel's height is compared with the mean of depth levels 1–4 at its centre. At or above
  // the mean it gets the full ambient light, and 23040 or more below the mean it gets none.
  const float occ = std::clamp((h(x, y) - mean / 4 + 23040.0f) / 23040.0f, 0.0f, 1.0f) * L.ambient;
  add(Dr * occ, Dg * occ, Db * occ);
  // Oblique light.
  float S = 0;
  // Heights are sampled k rows up, k columns right and left, clamped at the edges. lit(v) is 1
  // while the neighbour is no higher than h + k, and 0 once it stands 15360 above that. Sample k
  // is weighted 0.78^k, and the left side counts 0.7.
  for (int k = 1; k <= 10; ++k) {
    const int up = std::max(y - k, 0);
    const float a = h(std::min(x + k, W - 1), up), b = h(std::max(x - k, 0), up);
    auto lit = [](float v) { return std::clamp(1 + v / 15360, 0.0f, 1.0f); };
    S += std::pow(0.78f, float(k)) * (lit(h(x, y) + k - a) + 0.7f * lit(h(x, y) + k - b));
  }
  S *= 0.181000292f;
  add(Dr * L.light1.x * S, Dg * L.light1.y * S, Db * L.light1.z * S);
  // Directional light.
  const float w = 0.24f - 0.5f * rough;
  const float f = ((0.5f * dot(N, L.dir2) + 0.5f) - w) / (1 - w);
  add(Dr * L.light2.x * f, Dg * L.light2.y * f, Db * L.light2.z * f);
  // Specular light.
  vec3f V(0.5f - float(x) / W, float(y) / H - 0.5f, 1.0f);
  V = V * inverseSqrt(dot(V, V));
  vec3f Hv = V + L.dir3;
  Hv = Hv * inverseSqrt(dot(Hv, Hv));
  // The exponent falls with roughness, from e^5.5 · 2.24 at m.r = 0 to 2.24 at m.r = 255.
  // Curvature C lowers it further, and (ex2 + 1) / (ex + 1) scales the peak down with it.
  // max(0.001, …) keeps pow's base positive.
  const float ex = std::exp(5.5f * (1 - m.r / 255.0f)) * 0.8f * 2.8f;
  const float ex2 = ex / (1 + 4e-05f * ex * C);
  const float k = (1 - rough) * 10 * (1 - 0.5f * metal) * std::pow(std::max(0.001f, dot(Hv, N)), ex2) *
                  ((ex2 + 1) / (ex + 1)) * spec;
  add(L.light3.x * Dr * k, L.light3.y * Dg * k, L.light3.z * Db * k);
  // Skybox reflections.
  const float sW = float(sky.levels[0]->w), sH = float(sky.levels[0]->h);
  // The mip level rises with roughness (255 · 0.0235294122 = 6) and with curvature. R.x = 1 maps
  // to texel centre 0.5 and R.x = -1 to sW - 0.5, so the sky is mirrored horizontally.
  const float level = m.r * 0.0235294122f + 0.5f * std::log2(1 + C * sW * sH * 1e-05f);
  const vec3f R = V - N * (2 * dot(N, V));
  const vec4f sample = sky.linearMipmapSample(level, (0.5f - 0.5f * R.x) * (sW - 1) + 0.5f,
                                              (0.5f * R.y + 0.5f) * (sH - 1) + 0.5f);
  // Skybox samples are in 0..255, so the /255 brings them to the diffuse scale.
  const float refl = metal * L.skyboxAmount / 255;
  add(sample.x * Dr * refl, sample.y * Dg * refl, sample.z * Db * refl);
  // Emission.
  const float g[5] = {0.3f, 0.45f, 0.375f, 0.225f, 0.15f};
  for (int l = 1; l <= 5; ++l) {
    const vec4f e5 = s.diffuse.linearSample(l, px, py) * (g[l - 1] / 255.0f);
    add(e5.x, e5.y, e5.z);
  }
  // Scaling by 255.99 and truncating sends 1.0 to 255, and the clamp absorbs overbright and
  // negative sums.
  auto byte = [](float v) { return uint8_t(std::clamp(v * 255.99f, 0.0f, 255.0f)); };
  return RGBA{byte(acc[0]), byte(acc[1]), byte(acc[2]), 255};
}

// Builds a compositor on its own pool of the given number of workers, with the same lights as the
// reference and the test skybox. Its output starts zeroed.
class Lit {
public:
  Lit(int workers) : pool_(workers, workers) {
    CompositorCreationContext context;
    context.threadPool = &pool_;
    compositor_ = mallocNew<PBRCompositor>(&context);
    compositor_->light1Color(lights.light1);
    compositor_->light2Dir(lights.dir2);
    compositor_->light2Color(lights.light2);
    compositor_->light3Dir(lights.dir3);
    compositor_->light3Color(lights.light3);
    compositor_->ambientLight(lights.ambient);
    compositor_->skyboxAmount(lights.skyboxAmount);
    // Pass 5 is treated as the skybox reflections pass, and skybox() reads the same chain back for
    // the reference.
    static_cast<PassSkyboxReflections*>(compositor_->passes()[5])->setSkybox(makeSkybox());
    compositor_->resizeBuffers(W, H, 64, 64);
    output.size(W, H);
    // Clearing pitch · H bytes zeroes the row padding too. A pixel that is never composited keeps
    // alpha 0 and fails the alpha check.
    std::memset(static_cast<void*>(output.scanline(0)), 0, size_t(output.pitch) * H);
  }
  ~Lit() { destroyFree(compositor_); }

  void composite(const Vec<box2i>& tiles) {
    compositor_->compositeTile(output.toRef(), std::span<const box2i>(tiles.data(), tiles.length()),
                               scene.diffuse, scene.material, scene.depth, nullptr);
  }
  const Mipmap<RGBA>& skybox() { return *static_cast<PassSkyboxReflections*>(compositor_->passes()[5])->skybox; }

  Scene scene;
  Lights lights;
  OwnedImage<RGBA> output;

private:
  ThreadPool pool_;
  PBRCompositor* compositor_;
};

// For 203 × 150 this gives four columns by three rows: the last column is 11 wide and the last row
// 22 tall.
Vec<box2i> gridTiles() {
  Vec<box2i> tiles;
  const box2i all(0, 0, W, H);
  tileAreas(&all, 1, 64, 64, tiles);
  return tiles;
}

// Rows are packed without pitch padding, so comparisons see pixel bytes only.
std::vector<uint8_t> bytesOf(const OwnedImage<RGBA>& img) {
  std::vector<uint8_t> b;
  for (int y = 0; y < img.h; ++y)
    b.insert(b.end(), reinterpret_cast<const uint8_t*>(img.scanline(y)),
             reinterpret_cast<const uint8_t*>(img.scanline(y) + img.w));
  return b;
}

TEST(Compositor, EveryPixelIsLitAsThePerPixelFormulasSay) {
  Lit lit(3);
  lit.composite(gridTiles());
  int worst = 0, over1 = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const RGBA want = referencePixel(lit.scene, lit.skybox(), lit.lights, x, y);
      const RGBA got = lit.output.scanline(y)[x];
      ASSERT_EQ(got.a, 255);
      // A channel may differ from the float reference by at most one. over1 counts the pixels
      // beyond that, and worst is recorded as a test property.
      const int diff = std::max({std::abs(got.r - want.r), std::abs(got.g - want.g), std::abs(got.b - want.b)});
      worst = std::max(worst, diff);
      over1 += diff > 1;
    }
  RecordProperty("worst", worst);
  EXPECT_LE(worst, 1);
  EXPECT_EQ(over1, 0);
}

// A pixel's bytes depend on the maps only: not on the tile it falls in,
// the tile's size or place, nor on how many lanes the passes ran.
TEST(Compositor, TilesAndVectorWidthsDoNotChangeAByte) {
  // The wide-vector setting is global, so it is saved here and restored at the end. The reference
  // runs narrow on a single worker.
  const bool wideBefore = compositorWideVectors();
  setCompositorWideVectors(false);
  Lit reference(1);
  reference.composite(gridTiles());
  const std::vector<uint8_t> want = bytesOf(reference.output);

  // Ragged tiles: widths that leave every remainder of four and eight, a
  // one-pixel column at the right edge, single rows at top and bottom, and
  // empty tiles that must composite nothing.
  Vec<box2i> ragged;
  // Tile heights are 1 + 7k mod 23 and widths are 1 + (13j + 5k) mod 64, each cut to what remains.
  // Row 0 is one pixel tall, with widths 1, 14, 27, 40, 53, 2, 15, 28 and a last tile cut to 23.
  for (int y = 0, k = 0; y < H; ++k) {
    const int th = std::min(1 + (k * 7) % 23, H - y);
    for (int x = 0, j = 0; x < W; ++j) {
      const int tw = std::min(1 + (j * 13 + k * 5) % 64, W - x);
      ragged.append(box2i(x, y, x + tw, y + th));
      x += tw;
    }
    y += th;
  }
  // Zero width here, and zero height in the next box.
  ragged.append(box2i(5, 5, 5, 40));
  ragged.append(box2i(7, 9, 60, 9));
  for (bool wide : {false, true}) {
    // The wide pass runs only on processors with AVX2.
    if (wide && !processorHasAvx2())
      continue;
    setCompositorWideVectors(wide);
    for (int workers : {1, 3}) {
      Lit lit(workers);
      lit.composite(ragged);
      EXPECT_TRUE(bytesOf(lit.output) == want) << "wide " << wide << " workers " << workers;
      // Compositing the grid over the ragged result must give the same bytes, so a second
      // composite leaves no trace of the first.
      lit.composite(gridTiles());
      EXPECT_TRUE(bytesOf(lit.output) == want) << "wide " << wide << " workers " << workers;
    }
  }
  setCompositorWideVectors(wideBefore);
}

} // namespace
} // namespace quadrel
