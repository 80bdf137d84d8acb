#include "quadrel/gui/compositor.h"

#include "quadrel/core/alloc.h"
#include "quadrel/gui/lanes.h"

#include <cmath>
#include <cstring>
#include <immintrin.h>

namespace quadrel {

namespace {

// The processor's approximate reciprocal square root (about 12 bits), with
// no refinement step: normals need no more.
inline float approxRsqrt(float x) { return _mm_cvtss_f32(_mm_rsqrt_ss(_mm_set_ss(x))); }

inline vec3f normalized(vec3f v) { return v * approxRsqrt(dot(v, v)); }

template <class P>
inline const P* row(const OwnedImage<P>& image, int y) {
  return image.scanline(y);
}

inline float clamp01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

} // namespace

// ------------------------------------------------------------ compositors

MultipassCompositor::MultipassCompositor(CompositorCreationContext* context)
    : pool_(context ? context->threadPool : nullptr) {}

MultipassCompositor::~MultipassCompositor() {
  for (CompositorPass* p : passes_)
    destroyFree(p);
}

void MultipassCompositor::addPass(CompositorPass* pass) {
  if (passes_.length() + 1 > passes_.capacity())
    passes_.reserve(2 * (passes_.length() + 1));
  passes_.append(pass);
}

void MultipassCompositor::resizeBuffers(int width, int height, int areaMaxWidth,
                                        int areaMaxHeight) {
  for (CompositorPass* p : passes_)
    p->resizeBuffers(width, height, areaMaxWidth, areaMaxHeight);
}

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
  forEachTile(tiles.size(), [&](int tileIndex, int threadIndex) {
    runPasses(threadIndex, tiles[size_t(tileIndex)], &buffers);
  });
}

PBRCompositor::PBRCompositor(CompositorCreationContext* context) : MultipassCompositor(context) {
  const int n = threadPool() ? threadPool()->numThreads() : 1;
  for (int t = 0; t < n; ++t) {
    normalBuffers_.append(mallocNew<OwnedImage<RGBf>>());
    accumBuffers_.append(mallocNew<OwnedImage<RGBAf>>());
    curvatureBuffers_.append(mallocNew<OwnedImage<Lf>>());
  }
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
    for (int y = 0; y < area.height(); ++y)
      std::memset(static_cast<void*>(accum.scanline(y)), 0, sizeof(RGBAf) * size_t(area.width()));
    runPasses(threadIndex, area, &buffers);
  };
  forEachTile(tiles.size(), one);
}

void PBRCompositor::light1Color(vec3f c) {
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

void PassComputeNormal::render(int t, box2i area, const CompositorPassBuffers* b) {
  const OwnedImage<L16>& depth = *b->depthMap->levels[0];
  OwnedImage<RGBf>& normals = *b->normalBuffers[t];
  OwnedImage<Lf>& curvature = *b->curvatureBuffers[t];
  constexpr float s = 0.000214822765f; // 1 / 4655
  constexpr float c = 0.0366069488f, e = 0.118115529f;
  for (int y = area.min.y; y < area.max.y; ++y) {
    const L16* up = depth.scanline(y - 1);
    const L16* mid = depth.scanline(y);
    const L16* down = depth.scanline(y + 1);
    RGBf* n = normals.scanline(y - area.min.y);
    Lf* k = curvature.scanline(y - area.min.y);
    for (int x = area.min.x; x < area.max.x; ++x) {
      const int ul = up[x - 1].l, u = up[x].l, ur = up[x + 1].l;
      const int l = mid[x - 1].l, m = mid[x].l, r = mid[x + 1].l;
      const int dl = down[x - 1].l, d = down[x].l, dr = down[x + 1].l;
      const float gx = c * (float(ur) * s + float(dr) * s - float(ul) * s - float(dl) * s) +
                       e * (float(r) * s - float(l) * s);
      const float gy = c * (float(dl) * s + float(dr) * s - float(ul) * s - float(ur) * s) +
                       e * (float(d) * s - float(u) * s);
      const vec3f normal = normalized(vec3f(-gx, gy, 0.382658839f));
      n[x - area.min.x] = RGBf{normal.x, normal.y, normal.z};
      const float dxx = float((ul - 2 * u + ur) + (l - 2 * m + r) + (dl - 2 * d + dr)) / 256.0f;
      const float dyy = float((ul - 2 * l + dl) + (u - 2 * m + d) + (ur - 2 * r + dr)) / 256.0f;
      k[x - area.min.x] = Lf{dxx * dxx + dyy * dyy};
    }
  }
}

void PassAmbientOcclusion::render(int t, box2i area, const CompositorPassBuffers* b) {
  const Mipmap<L16>& depth = *b->depthMap;
  const OwnedImage<L16>& depth0 = *depth.levels[0];
  const OwnedImage<RGBA>& diffuse = *b->diffuseMap->levels[0];
  OwnedImage<RGBAf>& accum = *b->accumBuffers[t];
  for (int y = area.min.y; y < area.max.y; ++y) {
    const L16* h = depth0.scanline(y);
    const RGBA* d = diffuse.scanline(y);
    RGBAf* a = accum.scanline(y - area.min.y);
    for (int x = area.min.x; x < area.max.x; ++x) {
      const float px = float(x) + 0.5f, py = float(y) + 0.5f;
      const float m = 0.25f * (depth.linearSample(1, px, py).x + depth.linearSample(2, px, py).x +
                               depth.linearSample(3, px, py).x + depth.linearSample(4, px, py).x);
      const float occlusion = clamp01((float(h[x].l) - m + 23040.0f) * 4.34027788e-05f);
      const float k = occlusion * ambientLight / 255.0f;
      RGBAf& o = a[x - area.min.x];
      o.r += float(d[x].r) * k;
      o.g += float(d[x].g) * k;
      o.b += float(d[x].b) * k;
      o.a += float(d[x].a) * k;
    }
  }
}

void PassObliqueShadowLight::render(int t, box2i area, const CompositorPassBuffers* b) {
  const OwnedImage<L16>& depth = *b->depthMap->levels[0];
  const OwnedImage<RGBA>& diffuse = *b->diffuseMap->levels[0];
  OwnedImage<RGBAf>& accum = *b->accumBuffers[t];
  static constexpr float weights[10] = {0.78f,        0.6084f,      0.474552006f, 0.370150566f,
                                        0.288717449f, 0.225199595f, 0.175655693f, 0.137011439f,
                                        0.106868923f, 0.0833577588f};
  const int W = depth.w;
  for (int y = area.min.y; y < area.max.y; ++y) {
    const L16* h = depth.scanline(y);
    const RGBA* d = diffuse.scanline(y);
    RGBAf* a = accum.scanline(y - area.min.y);
    const L16* rows[11];
    for (int k = 1; k <= 10; ++k)
      rows[k] = depth.scanline(y - k < 0 ? 0 : y - k);
    for (int x = area.min.x; x < area.max.x; ++x) {
      const int h0 = h[x].l;
      float s = 0.0f;
      for (int k = 1; k <= 10; ++k) {
        const int ak = rows[k][x + k < W - 1 ? x + k : W - 1].l;
        const int bk = rows[k][x - k > 0 ? x - k : 0].l;
        const float litA = clamp01(1.0f + float(h0 + k - ak) / 15360.0f);
        const float litB = clamp01(1.0f + float(h0 + k - bk) / 15360.0f);
        s += weights[k - 1] * (litA + 0.7f * litB);
      }
      const float light = s * 0.181000292f / 255.0f;
      RGBAf& o = a[x - area.min.x];
      o.r += float(d[x].r) * lightColor.x * light;
      o.g += float(d[x].g) * lightColor.y * light;
      o.b += float(d[x].b) * lightColor.z * light;
    }
  }
}

void PassDirectionalLight::render(int t, box2i area, const CompositorPassBuffers* b) {
  const OwnedImage<RGBA>& diffuse = *b->diffuseMap->levels[0];
  const OwnedImage<RGBA>& material = *b->materialMap->levels[0];
  const OwnedImage<RGBf>& normals = *b->normalBuffers[t];
  OwnedImage<RGBAf>& accum = *b->accumBuffers[t];
  for (int y = area.min.y; y < area.max.y; ++y) {
    const RGBA* d = diffuse.scanline(y);
    const RGBA* mat = material.scanline(y);
    const RGBf* n = normals.scanline(y - area.min.y);
    RGBAf* a = accum.scanline(y - area.min.y);
    for (int x = area.min.x; x < area.max.x; ++x) {
      const RGBf& N = n[x - area.min.x];
      const float w = 0.24f - 0.5f * (float(mat[x].r) / 255.0f);
      const float ndl = N.r * lightDirection.x + N.g * lightDirection.y + N.b * lightDirection.z;
      const float f = ((0.5f * ndl + 0.5f) - w) / (1.0f - w) / 255.0f; // not clamped
      RGBAf& o = a[x - area.min.x];
      o.r += float(d[x].r) * lightColor.x * f;
      o.g += float(d[x].g) * lightColor.y * f;
      o.b += float(d[x].b) * lightColor.z * f;
    }
  }
}

PassSpecularLight::PassSpecularLight(int n) : CompositorPass(n) {
  for (int i = 0; i < 256; ++i)
    exponentTable[i] = std::exp(5.5f * (1.0f - float(i) / 255.0f)) * 0.8f * 2.8f;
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
      if (width <= 0)
        *r = Vec<float>();
      else
        r->resize(size_t(width) + lanes::F4::width); // room for a full last group
    }
  }
}

namespace {

// powerBuffers[x] = d^e' = exp(e' ln d), four pixels at a time and the rest
// one by one, with the same polynomials.
template <class V>
void specularPower(float* power, const float* exponent, int x0, int x1) {
  int x = x0;
  for (; x + V::width <= x1; x += V::width) {
    const V d = V::load(power + x);
    lanes::fastExp(V::load(exponent + x) * lanes::fastLog(d)).store(power + x);
  }
  for (; x < x1; ++x) {
    const lanes::F1 d = lanes::F1::load(power + x);
    lanes::fastExp(lanes::F1::load(exponent + x) * lanes::fastLog(d)).store(power + x);
  }
}

} // namespace

void PassSpecularLight::render(int t, box2i area, const CompositorPassBuffers* b) {
  const OwnedImage<RGBA>& diffuse = *b->diffuseMap->levels[0];
  const OwnedImage<RGBA>& material = *b->materialMap->levels[0];
  const OwnedImage<RGBf>& normals = *b->normalBuffers[t];
  const OwnedImage<Lf>& curvature = *b->curvatureBuffers[t];
  OwnedImage<RGBAf>& accum = *b->accumBuffers[t];
  float* power = powerBuffers_[size_t(t)].data();
  float* exponent = exponentBuffers_[size_t(t)].data();
  float* normalization = normalizationBuffers_[size_t(t)].data();
  if (!power || size_t(area.max.x) > powerBuffers_[size_t(t)].length())
    return; // not sized for this editor
  const float invW = 1.0f / float(diffuse.w), invH = 1.0f / float(diffuse.h);
  for (int y = area.min.y; y < area.max.y; ++y) {
    const RGBA* d = diffuse.scanline(y);
    const RGBA* mat = material.scanline(y);
    const RGBf* n = normals.scanline(y - area.min.y);
    const Lf* curv = curvature.scanline(y - area.min.y);
    RGBAf* a = accum.scanline(y - area.min.y);
    for (int x = area.min.x; x < area.max.x; ++x) {
      const RGBf& N = n[x - area.min.x];
      const vec3f V = normalized(vec3f(0.5f - float(x) * invW, float(y) * invH - 0.5f, 1.0f));
      const vec3f H = normalized(V + lightDirection);
      const float dp = H.x * N.r + H.y * N.g + H.z * N.b;
      const float e = exponentTable[mat[x].r];
      const float e2 = e / (1.0f + 4e-05f * e * curv[x - area.min.x].l);
      power[x] = dp > 0.001f ? dp : 0.001f;
      exponent[x] = e2;
      normalization[x] = (e2 + 1.0f) / (e + 1.0f);
    }
    specularPower<lanes::F4>(power, exponent, area.min.x, area.max.x);
    for (int x = area.min.x; x < area.max.x; ++x) {
      const float rough = float(mat[x].r) / 255.0f, metal = float(mat[x].g) / 255.0f;
      const float spec = float(mat[x].b) / 255.0f;
      const float k = (1.0f - rough) * 10.0f * (1.0f - 0.5f * metal) * power[x] *
                      normalization[x] * spec / 255.0f;
      RGBAf& o = a[x - area.min.x];
      o.r += lightColor.x * float(d[x].r) * k;
      o.g += lightColor.y * float(d[x].g) * k;
      o.b += lightColor.z * float(d[x].b) * k;
    }
  }
}

PassSkyboxReflections::~PassSkyboxReflections() { destroyFree(skybox); }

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

namespace {

// (biased exponent - 128) + the mantissa as a number in [1, 2).
inline float fastlog2(float v) {
  int32_t i;
  std::memcpy(&i, &v, 4);
  const int32_t exponent = (i >> 23) & 0xFF;
  const int32_t mantissaBits = (i & 0x007FFFFF) | 0x3F800000;
  float mantissa;
  std::memcpy(&mantissa, &mantissaBits, 4);
  return float(exponent - 128) + mantissa;
}

} // namespace

void PassSkyboxReflections::render(int t, box2i area, const CompositorPassBuffers* b) {
  if (!skybox || skybox->numLevels() == 0)
    return;
  const OwnedImage<RGBA>& diffuse = *b->diffuseMap->levels[0];
  const OwnedImage<RGBA>& material = *b->materialMap->levels[0];
  const OwnedImage<RGBf>& normals = *b->normalBuffers[t];
  const OwnedImage<Lf>& curvature = *b->curvatureBuffers[t];
  OwnedImage<RGBAf>& accum = *b->accumBuffers[t];
  const float sW = float(skybox->levels[0]->w), sH = float(skybox->levels[0]->h);
  const float invW = 1.0f / float(diffuse.w), invH = 1.0f / float(diffuse.h);
  for (int y = area.min.y; y < area.max.y; ++y) {
    const RGBA* d = diffuse.scanline(y);
    const RGBA* mat = material.scanline(y);
    const RGBf* n = normals.scanline(y - area.min.y);
    const Lf* curv = curvature.scanline(y - area.min.y);
    RGBAf* a = accum.scanline(y - area.min.y);
    for (int x = area.min.x; x < area.max.x; ++x) {
      const float metal = float(mat[x].g) / 255.0f;
      const RGBf& Nc = n[x - area.min.x];
      const vec3f N(Nc.r, Nc.g, Nc.b);
      const float level = float(mat[x].r) * 0.0235294122f +
                          0.5f * fastlog2(1.0f + curv[x - area.min.x].l * (sW * sH) * 1e-05f);
      const vec3f V = normalized(vec3f(0.5f - float(x) * invW, float(y) * invH - 0.5f, 1.0f));
      const vec3f R = V - N * (2.0f * dot(N, V));
      const float u = (0.5f - 0.5f * R.x) * (sW - 1.0f) + 0.5f;
      const float v = (0.5f * R.y + 0.5f) * (sH - 1.0f) + 0.5f;
      const vec4f s = skybox->linearMipmapSample(level, u, v);
      const float k = metal * amount / (255.0f * 255.0f);
      RGBAf& o = a[x - area.min.x];
      o.r += s.x * float(d[x].r) * k;
      o.g += s.y * float(d[x].g) * k;
      o.b += s.z * float(d[x].b) * k;
    }
  }
}

void PassEmissiveContribution::render(int t, box2i area, const CompositorPassBuffers* b) {
  const Mipmap<RGBA>& diffuse = *b->diffuseMap;
  OwnedImage<RGBAf>& accum = *b->accumBuffers[t];
  static constexpr float g[5] = {0.00117646996f, 0.00176470994f, 0.00147059001f, 0.000882350025f,
                                 0.000588229974f};
  for (int y = area.min.y; y < area.max.y; ++y) {
    RGBAf* a = accum.scanline(y - area.min.y);
    for (int x = area.min.x; x < area.max.x; ++x) {
      const float px = float(x) + 0.5f, py = float(y) + 0.5f;
      vec4f sum;
      for (int L = 1; L <= 5; ++L)
        sum = sum + diffuse.linearSample(L, px, py) * g[L - 1];
      RGBAf& o = a[x - area.min.x];
      o.r += sum.x;
      o.g += sum.y;
      o.b += sum.z;
    }
  }
}

void PassClampAndConvertTo8bit::render(int t, box2i area, const CompositorPassBuffers* b) {
  const ImageRef<RGBA>& out = *b->outputImage;
  const OwnedImage<RGBAf>& accum = *b->accumBuffers[t];
  auto channel = [](float v) -> uint8_t {
    const float s = v * 255.99f;
    if (!(s > 0.0f)) // negative and NaN
      return 0;
    return s >= 255.0f ? 255 : uint8_t(s);
  };
  for (int y = area.min.y; y < area.max.y; ++y) {
    const RGBAf* a = accum.scanline(y - area.min.y);
    RGBA* o = out.scanline(y);
    for (int x = area.min.x; x < area.max.x; ++x) {
      const RGBAf& v = a[x - area.min.x];
      o[x] = RGBA{channel(v.r), channel(v.g), channel(v.b), 255};
    }
  }
}

} // namespace quadrel
