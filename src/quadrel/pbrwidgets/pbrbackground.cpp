/*
 * Builds an editor root from embedded pictures. The constructor looks up each named file, ending
 * the process when one is missing, and decodes the skybox for the compositor. On a draw at a new
 * size, reload decodes the diffuse, material and depth pictures, resizes each into an editor-sized
 * copy, frees the decodes and counts the reload. Every draw copies rows of those copies into the
 * three maps. The decode step and the resize step each run as three independent items, on the
 * thread pool when there is one.
 */
#include "quadrel/pbrwidgets/pbrbackground.h"

#include "lumbra/image.h"
#include "quadrel/core/alloc.h"
#include "quadrel/core/check.h"
#include "quadrel/graphics/loaders.h"
#include "quadrel/graphics/resizer.h"

#include <cstring>

namespace quadrel {

namespace {

// 8-bit RGBA, rows top-down and gapless.
constexpr int kLoadRGBA8 = lumbra::load8Bit | lumbra::loadRGB | lumbra::loadAlpha |
                           lumbra::layoutVertStraight | lumbra::layoutGapless;

// A missing name is a build problem, so it ends the process instead of returning an empty file.
EmbeddedFile needFile(const char* name) {
  const EmbeddedFile f = findEmbeddedFile(name);
  if (!f.found())
    fatalError("an embedded background picture is missing");
  return f;
}

// A picture that does not decode also ends the process; the result comes from adoptDecodedImage
// applied to the decoded image.
OwnedImage<RGBA>* decodeRGBA8(const void* bytes, size_t size) {
  lumbra::Image image;
  if (!image.loadFromMemory(bytes, size, kLoadRGBA8))
    fatalError("an embedded background picture does not decode");
  return adoptDecodedImage<RGBA>(image);
}

template <class P>
void copyAllRows(const OwnedImage<P>& from, OwnedImage<P>& to) {
  for (int y = 0; y < to.h; ++y)
    std::memcpy(static_cast<void*>(to.scanline(y)), from.scanline(y), sizeof(P) * size_t(to.w));
}

} // namespace

PBRBackground::PBRBackground(SizeConstraints sizeConstraints, uint32_t flags, const char* diffuse,
                             const char* emissive, const char* material, const char* depth,
                             const char* skybox, int maxWorkers)
    : GUIGraphics(sizeConstraints, flags, maxWorkers), diffuseFile_(needFile(diffuse)),
      emissiveFile_(emissive && emissive[0] ? needFile(emissive) : EmbeddedFile{}),
      materialFile_(needFile(material)), depthFile_(needFile(depth)) {
  // Member initialisers run first, so every map file has already been found before the skybox is
  // loaded.
  const EmbeddedFile sky = needFile(skybox);
  loadSkybox(sky.bytes, sky.size);
}

PBRBackground::~PBRBackground() { freeBackgroundImages(); }

void PBRBackground::loadSkybox(const void* bytes, size_t size) {
  // Only a MultipassCompositor has passes to search; with any other compositor the skybox is never
  // decoded.
  auto* multipass = dynamic_cast<MultipassCompositor*>(compositor);
  if (!multipass)
    return;
  // Each skybox pass gets its own decode, so two passes mean two decodes of the same bytes.
  for (CompositorPass* pass : multipass->passes())
    if (auto* sky = dynamic_cast<PassSkyboxReflections*>(pass))
      sky->setSkybox(decodeRGBA8(bytes, size));
}

void PBRBackground::loadBackgroundImages(EmbeddedFile diffuse, EmbeddedFile emissive,
                                         EmbeddedFile material, EmbeddedFile depth,
                                         ThreadPool* pool) {
  // Each item writes a different member, so the three items share no state and can run at once.
  auto loadOneImage = [&](int item, int /*threadIndex*/) {
    switch (item) {
    case 0:
      // The diffuse item is built in one of two ways, chosen by whether an emissive file was
      // found.
      decodedDiffuse = emissive.found()
                           ? loadImageSeparateAlpha(diffuse.bytes, diffuse.size, emissive.bytes,
                                                    emissive.size)
                           : loadImageWithFilledAlpha(diffuse.bytes, diffuse.size, 0);
      break;
    case 1:
      decodedMaterial = decodeRGBA8(material.bytes, material.size);
      break;
    default:
      decodedDepth = loadOwnedImageDepth(depth.bytes, depth.size);
      break;
    }
  };
  if (pool) {
    pool->parallelFor(3, loadOneImage);
  } else {
    for (int i = 0; i < 3; ++i)
      loadOneImage(i, 0);
  }
}

// Pointers are reset after freeing so that no pointer to a freed image remains.
void PBRBackground::freeBackgroundImages() {
  destroyFree(decodedDiffuse);
  destroyFree(decodedDepth);
  destroyFree(decodedMaterial);
  decodedDiffuse = nullptr;
  decodedDepth = nullptr;
  decodedMaterial = nullptr;
}

// Items 0, 1 and 2 are diffuse, material and depth, the same numbering as the decode items. Each
// item has its own local resizer, so parallel items share none.
void PBRBackground::resizeOneImage(int item) {
  ImageResizer work; // one per item, freed when it ends
  if (item == 2) {
    const OwnedImage<L16>& from = *decodedDepth;
    // Same size: rows are copied and no filter runs.
    if (from.w == resizedDepth.w && from.h == resizedDepth.h)
      return copyAllRows(from, resizedDepth);
    stbir_resize_uint16(&from.pixels->l, from.w, from.h, from.pitch, &resizedDepth.pixels->l,
                        resizedDepth.w, resizedDepth.h, resizedDepth.pitch, 1, 13, &work);
    return;
  }
  // Depth, the only single 16-bit channel, is handled above. The two RGBA maps differ only in
  // source, target and the filter number passed.
  const OwnedImage<RGBA>& from = item == 0 ? *decodedDiffuse : *decodedMaterial;
  OwnedImage<RGBA>& to = item == 0 ? resizedDiffuse : resizedMaterial;
  if (from.w == to.w && from.h == to.h)
    return copyAllRows(from, to);
  stbir_resize_uint8(&from.pixels->r, from.w, from.h, from.pitch, &to.pixels->r, to.w, to.h,
                     to.pitch, 4, item == 0 ? 11 : 0, &work);
}

// The root draws alone (a batch of one runs on the drawing thread itself),
// so the pool is free for the decodes and resizes here.
void PBRBackground::reload(int width, int height) {
  loadBackgroundImages(diffuseFile_, emissiveFile_, materialFile_, depthFile_, threadPool);
  // The targets are sized before the resize items run, so each item only writes into storage it
  // already has.
  resizedDiffuse.size(width, height);
  resizedMaterial.size(width, height);
  resizedDepth.size(width, height);
  auto resizeItem = [this](int item, int /*threadIndex*/) { resizeOneImage(item); };
  if (threadPool) {
    threadPool->parallelFor(3, resizeItem);
  } else {
    for (int i = 0; i < 3; ++i)
      resizeItem(i, 0);
  }
  // Only the three editor-sized copies survive a reload.
  freeBackgroundImages();
  reloadCount += 1;
}

void PBRBackground::onDrawPBR(ImageRef<RGBA> diffuseMap, ImageRef<L16> depthMap,
                              ImageRef<RGBA> materialMap, std::span<const box2i> dirtyRects) {
  const int w = width(), h = height();
  if (w <= 0 || h <= 0)
    return;
  // A size change triggers a full reload. That includes the first draw, while the copies are still
  // empty.
  if (resizedDiffuse.w != w || resizedDiffuse.h != h)
    reload(w, h);
  // Rectangles with no area are skipped. The others copy the same columns from each copy into its
  // map, row by row.
  for (const box2i& r : dirtyRects) {
    if (r.height() <= 0 || r.width() <= 0)
      continue;
    const size_t n = size_t(r.width());
    for (int y = r.min.y; y < r.max.y; ++y) {
      std::memcpy(static_cast<void*>(diffuseMap.scanline(y) + r.min.x),
                  resizedDiffuse.scanline(y) + r.min.x, n * sizeof(RGBA));
      std::memcpy(static_cast<void*>(depthMap.scanline(y) + r.min.x),
                  resizedDepth.scanline(y) + r.min.x, n * sizeof(L16));
      std::memcpy(static_cast<void*>(materialMap.scanline(y) + r.min.x),
                  resizedMaterial.scanline(y) + r.min.x, n * sizeof(RGBA));
    }
  }
}

} // namespace quadrel
