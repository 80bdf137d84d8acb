// The PBR background: when it decodes, what it copies into the maps, and
// the skybox it gives the compositor.
#include "../gui/test_root.h"

#include "quadrel/graphics/loaders.h"
#include "quadrel/pbrwidgets/pbrbackground.h"
#include "vantor/gui/lighting.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace quadrel::test {
namespace {

using Background =
    PBRBackgroundGUI<"diffuse.jpg", "", "material.jpg", "depth.vexa", "skybox.jpg">;

class Root : public Background {
public:
  Root()
      : Background(editorConstraints(),
                   UIFlags::flagPBR | UIFlags::flagAnimated | UIFlags::flagDrawAlonePBR, 2) {
    vantor::vantorLightingInitializeCompositorGrey(static_cast<PBRCompositor*>(compositor), 1.0f);
  }
  void frame() {
    recomputeDirtyAreas();
    doDraw(WindowPixelFormat::RGBA8);
  }
  void openAt(int w, int h) {
    openUI(nullptr, nullptr, nullptr, GraphicsBackend(1)); // no window
    doResize(w, h);
    frame();
  }
};

template <class P>
bool sameRows(const OwnedImage<P>& a, const OwnedImage<P>& b) {
  if (a.w != b.w || a.h != b.h)
    return false;
  for (int y = 0; y < a.h; ++y)
    if (std::memcmp(a.scanline(y), b.scanline(y), sizeof(P) * size_t(a.w)) != 0)
      return false;
  return true;
}

TEST(PBRBackground, DecodesOnlyWhenTheSizeChanges) {
  Root root;
  ASSERT_EQ(root.reloadCount, 0) << "nothing decoded before the first draw";
  // The skybox is the compositor's from the start.
  PassSkyboxReflections* sky = nullptr;
  for (CompositorPass* p : static_cast<MultipassCompositor*>(root.compositor)->passes())
    if (auto* s = dynamic_cast<PassSkyboxReflections*>(p))
      sky = s;
  ASSERT_TRUE(sky && sky->skybox);
  EXPECT_EQ(sky->skybox->levels[0]->w, 1066);
  EXPECT_EQ(sky->skybox->levels[0]->h, 600);

  root.openAt(576, 414);
  EXPECT_EQ(root.reloadCount, 1);
  EXPECT_EQ(root.resizedDiffuse.w, 576);
  EXPECT_EQ(root.resizedDepth.h, 414);
  EXPECT_EQ(root.decodedDiffuse, nullptr) << "the full-size decodes are freed";
  root.setDirtyWhole(UILayer::allLayers);
  root.frame();
  EXPECT_EQ(root.reloadCount, 1) << "a redraw at the same size decodes nothing";

  // At the art's own size the rows are the decoded ones, untouched.
  root.doResize(1152, 828);
  root.frame();
  EXPECT_EQ(root.reloadCount, 2);
  const EmbeddedFile diffuse = findEmbeddedFile("diffuse.jpg");
  const EmbeddedFile depth = findEmbeddedFile("depth.vexa");
  OwnedImage<RGBA>* d = loadImageWithFilledAlpha(diffuse.bytes, diffuse.size, 0);
  OwnedImage<L16>* z = loadOwnedImageDepth(depth.bytes, depth.size);
  EXPECT_TRUE(sameRows(*d, root.resizedDiffuse));
  EXPECT_TRUE(sameRows(*z, root.resizedDepth));
  EXPECT_TRUE(sameRows(*root.diffuseMap.levels[0], root.resizedDiffuse))
      << "the whole window's dirty area copies the background";

  // Half that size is close to the average of each 2 x 2 block (the filter
  // sharpens a little); the emission is 0 everywhere.
  root.doResize(576, 414);
  root.frame();
  EXPECT_EQ(root.reloadCount, 3);
  double error = 0;
  int emissive = 0;
  for (int y = 0; y < 414; ++y)
    for (int x = 0; x < 576; ++x) {
      const RGBA s = root.resizedDiffuse.scanline(y)[x];
      const RGBA* a = d->scanline(2 * y) + 2 * x;
      const RGBA* b = d->scanline(2 * y + 1) + 2 * x;
      const double mean = (a[0].g + a[1].g + b[0].g + b[1].g) / 4.0;
      error += std::abs(double(s.g) - mean);
      emissive += s.a != 0;
    }
  EXPECT_LT(error / (576 * 414), 4.0);
  EXPECT_EQ(emissive, 0);
  destroyFree(d);
  destroyFree(z);

  // A dirty rectangle of zero height copies nothing.
  OwnedImage<RGBA> dm, mm;
  OwnedImage<L16> zm;
  dm.size(576, 414);
  mm.size(576, 414);
  zm.size(576, 414);
  std::memset(dm.buffer, 7, size_t(dm.pitch) * 414);
  const box2i flat(10, 20, 300, 20);
  root.onDrawPBR(dm.toRef(), zm.toRef(), mm.toRef(), std::span<const box2i>(&flat, 1));
  EXPECT_EQ(dm.scanline(20)[10], (RGBA{7, 7, 7, 7}));
  EXPECT_EQ(root.reloadCount, 3);
}

} // namespace
} // namespace quadrel::test
