#pragma once
// The compositor: lights the editor's three maps into the 8-bit picture,
// one 64 x 64 tile at a time, on the editor's thread pool.
//
// Summary
//   diffuse   RGBA mipmap, levels 0-5: base colour in RGB, emission in A
//             (level 1 up premultiplied by the emission: emitted light)
//   material  RGBA, level 0: roughness, metalness, specular amount
//   depth     L16 mipmap, levels 0-4: height, larger is nearer; level 0
//             keeps a replicated border so a 3 x 3 neighbourhood is readable
//   Per tile, each enabled pass runs in list order over a float accumulator:
//   normals and curvature, ambient occlusion, oblique shadowed light,
//   directional light, specular light, skybox reflections, emission, then
//   the clamp into the output. Vectors run x right, y up, z to the viewer.
//
//   The passes run four pixels at a time with SSE2, or eight with AVX2 where
//   the processor has it (chosen once; tests force each width), and give
//   the same bytes either way. Each pass keeps the work memory of one tile
//   per pool thread: the lower mip levels are sampled once per tile row of
//   their own, the oblique shadow reads one clamped copy of the depth
//   around the tile.
//
// Thread safety
//   resizeBuffers, the setters and setSkybox run before a frame or on the
//   thread that draws frames [ui] [event]. compositeTile runs the tiles
//   concurrently on the pool [worker]; each worker uses only the buffers of
//   its own thread index, reads maps, skybox and settings without locks and
//   writes only its own tile of the output. Nothing allocates while
//   compositing.
#include "quadrel/core/thread_pool.h"
#include "quadrel/core/vec.h"
#include "quadrel/graphics/image.h"
#include "quadrel/graphics/mipmap.h"
#include "quadrel/gui/profiler.h"
#include "quadrel/math/box.h"
#include "quadrel/math/vector.h"

#include <span>

namespace quadrel {

// [any] Whether the passes run eight lanes (AVX2) rather than four. The
// setting starts on where the processor has AVX2; turning it on elsewhere
// does nothing. Tests switch it between frames to compare the widths.
bool compositorWideVectors();
void setCompositorWideVectors(bool on);

// Float work memory of one tile per pool thread, sized by a pass's
// resizeBuffers and zeroed there; a thread uses only its own block.
class TileScratch {
public:
  void resize(int threads, size_t floatsPerThread); // [ui] [event]
  float* get(int thread) const { return const_cast<float*>(storage_.data()) + size_t(thread) * stride_; }
  size_t floatsPerThread() const { return floats_; }

private:
  Vec<float> storage_;
  size_t stride_ = 0, floats_ = 0;
};

struct CompositorCreationContext {
  ThreadPool* threadPool = nullptr;
};

// What every pass is handed.
struct CompositorPassBuffers {
  const ImageRef<RGBA>* outputImage = nullptr;
  const Mipmap<RGBA>* diffuseMap = nullptr;
  const Mipmap<RGBA>* materialMap = nullptr;
  const Mipmap<L16>* depthMap = nullptr;
  OwnedImage<RGBf>** normalBuffers = nullptr; // one per pool thread
  OwnedImage<RGBAf>** accumBuffers = nullptr;
  OwnedImage<Lf>** curvatureBuffers = nullptr;
};

class ICompositor {
public:
  virtual ~ICompositor() = default;
  // The editor's size and the largest tile. [ui] [event]
  virtual void resizeBuffers(int width, int height, int areaMaxWidth, int areaMaxHeight) = 0;
  // Lights every tile into `output`. [event]
  virtual void compositeTile(ImageRef<RGBA> output, std::span<const box2i> tiles,
                             const Mipmap<RGBA>& diffuseMap, const Mipmap<RGBA>& materialMap,
                             const Mipmap<L16>& depthMap, IProfiler* profiler) = 0;
};

class CompositorPass {
public:
  explicit CompositorPass(int numThreads_) : numThreads(numThreads_) {}
  virtual ~CompositorPass() = default;
  virtual const char* name() = 0;
  virtual void resizeBuffers(int width, int height, int areaMaxWidth, int areaMaxHeight) {}
  // Works on `area` with the buffers of `threadIndex`. [worker]
  virtual void render(int threadIndex, box2i area, const CompositorPassBuffers* buffers) = 0;

  int numThreads;
  bool enabled = true;
};

class MultipassCompositor : public ICompositor {
public:
  explicit MultipassCompositor(CompositorCreationContext* context);
  ~MultipassCompositor() override; // destroys every pass
  virtual void addPass(CompositorPass* pass); // takes ownership [ui]
  void resizeBuffers(int width, int height, int areaMaxWidth, int areaMaxHeight) override;
  // Runs every enabled pass on every tile, without buffers of its own.
  void compositeTile(ImageRef<RGBA> output, std::span<const box2i> tiles,
                     const Mipmap<RGBA>& diffuseMap, const Mipmap<RGBA>& materialMap,
                     const Mipmap<L16>& depthMap, IProfiler* profiler) override;
  virtual ThreadPool* threadPool() { return pool_; }
  Vec<CompositorPass*>& passes() { return passes_; }

protected:
  void runPasses(int threadIndex, box2i area, const CompositorPassBuffers* buffers);
  // The record without per-thread buffers.
  static CompositorPassBuffers makeBuffers(const ImageRef<RGBA>& output,
                                           const Mipmap<RGBA>& diffuseMap,
                                           const Mipmap<RGBA>& materialMap,
                                           const Mipmap<L16>& depthMap);
  // work(tileIndex, threadIndex) for every tile, on the pool when there is one.
  template <class Work>
  void forEachTile(size_t count, Work work) {
    if (pool_)
      pool_->parallelFor(int(count), work);
    else
      for (size_t i = 0; i < count; ++i)
        work(int(i), 0);
  }

private:
  ThreadPool* pool_;
  Vec<CompositorPass*> passes_;
};

class PassSkyboxReflections;

class PBRCompositor : public MultipassCompositor {
public:
  explicit PBRCompositor(CompositorCreationContext* context);
  ~PBRCompositor() override;
  void resizeBuffers(int width, int height, int areaMaxWidth, int areaMaxHeight) override;
  void compositeTile(ImageRef<RGBA> output, std::span<const box2i> tiles,
                     const Mipmap<RGBA>& diffuseMap, const Mipmap<RGBA>& materialMap,
                     const Mipmap<L16>& depthMap, IProfiler* profiler) override;
  // Lights; directions are unit vectors, stored as they are. [ui]
  virtual void light1Color(vec3f color); // oblique shadowed light
  virtual void light2Dir(vec3f direction);
  virtual void light2Color(vec3f color);
  virtual void light3Dir(vec3f direction); // specular
  virtual void light3Color(vec3f color);
  virtual void skyboxAmount(float amount);
  virtual void ambientLight(float amount);

private:
  Vec<OwnedImage<RGBf>*> normalBuffers_;
  Vec<OwnedImage<RGBAf>*> accumBuffers_;
  Vec<OwnedImage<Lf>*> curvatureBuffers_;
};

// ---- the eight passes of PBRCompositor, in list order

class PassComputeNormal final : public CompositorPass {
public:
  using CompositorPass::CompositorPass;
  const char* name() override { return "PassComputeNormal"; }
  void render(int threadIndex, box2i area, const CompositorPassBuffers* b) override;
};

class PassAmbientOcclusion final : public CompositorPass {
public:
  using CompositorPass::CompositorPass;
  const char* name() override { return "PassAmbientOcclusion"; }
  void resizeBuffers(int width, int height, int areaMaxWidth, int areaMaxHeight) override;
  void render(int threadIndex, box2i area, const CompositorPassBuffers* b) override;
  float ambientLight = 0.08125f;

private:
  TileScratch scratch_;
  int areaMaxWidth_ = 0, areaMaxHeight_ = 0;
};

class PassObliqueShadowLight final : public CompositorPass {
public:
  using CompositorPass::CompositorPass;
  const char* name() override { return "PassObliqueShadowLight"; }
  void resizeBuffers(int width, int height, int areaMaxWidth, int areaMaxHeight) override;
  void render(int threadIndex, box2i area, const CompositorPassBuffers* b) override;
  vec3f lightColor{0.325f, 0.325f, 0.325f};

private:
  TileScratch scratch_;
  int areaMaxWidth_ = 0, areaMaxHeight_ = 0;
};

class PassDirectionalLight final : public CompositorPass {
public:
  using CompositorPass::CompositorPass;
  const char* name() override { return "PassDirectionalLight"; }
  void resizeBuffers(int width, int height, int areaMaxWidth, int areaMaxHeight) override;
  void render(int threadIndex, box2i area, const CompositorPassBuffers* b) override;
  vec3f lightDirection{0.0f, 0.995037198f, 0.0995037183f};
  vec3f lightColor{0.481f, 0.481f, 0.481f};

private:
  TileScratch scratch_;
};

class PassSpecularLight final : public CompositorPass {
public:
  explicit PassSpecularLight(int numThreads);
  ~PassSpecularLight() override;
  const char* name() override { return "PassSpecularLight"; }
  void resizeBuffers(int width, int height, int areaMaxWidth, int areaMaxHeight) override;
  void render(int threadIndex, box2i area, const CompositorPassBuffers* b) override;
  vec3f lightDirection{0.0f, 0.995037198f, 0.0995037183f};
  vec3f lightColor{0.26f, 0.26f, 0.26f};
  float exponentTable[256];

private:
  // Per thread: rows of the editor's width.
  Vec<Vec<float>> powerBuffers_, exponentBuffers_, normalizationBuffers_;
};

class PassSkyboxReflections final : public CompositorPass {
public:
  using CompositorPass::CompositorPass;
  ~PassSkyboxReflections() override;
  const char* name() override { return "PassSkyboxReflections"; }
  void resizeBuffers(int width, int height, int areaMaxWidth, int areaMaxHeight) override;
  void render(int threadIndex, box2i area, const CompositorPassBuffers* b) override;
  // Takes ownership of the image (made with mallocNew) and builds up to 12
  // levels from it. [ui]
  virtual void setSkybox(OwnedImage<RGBA>* image);
  float amount = 0.52f;
  Mipmap<RGBA>* skybox = nullptr;

private:
  TileScratch scratch_;
};

class PassEmissiveContribution final : public CompositorPass {
public:
  using CompositorPass::CompositorPass;
  const char* name() override { return "PassEmissiveContribution"; }
  void resizeBuffers(int width, int height, int areaMaxWidth, int areaMaxHeight) override;
  void render(int threadIndex, box2i area, const CompositorPassBuffers* b) override;

private:
  TileScratch scratch_;
  int areaMaxWidth_ = 0, areaMaxHeight_ = 0;
};

class PassClampAndConvertTo8bit final : public CompositorPass {
public:
  using CompositorPass::CompositorPass;
  const char* name() override { return "PassClampAndConvertTo8bit"; }
  void render(int threadIndex, box2i area, const CompositorPassBuffers* b) override;
};

} // namespace quadrel
