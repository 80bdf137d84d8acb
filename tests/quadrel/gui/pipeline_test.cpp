// The frame pipeline without a window: what a frame redraws, composites and
// copies, resizing, and the lighting of a flat panel against an independent
// numpy model.
#include "test_root.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace quadrel::test {
namespace {

using Pixels = std::vector<uint8_t>;

Pixels copyOf(const OwnedImage<RGBA>& img) {
  Pixels p(size_t(img.w) * size_t(img.h) * 4);
  for (int y = 0; y < img.h; ++y)
    std::memcpy(p.data() + size_t(y) * size_t(img.w) * 4, img.scanline(y), size_t(img.w) * 4);
  return p;
}

// One frame as the window runs it.
void frame(TestRoot& root) {
  root.recomputeDirtyAreas();
  root.doDraw(WindowPixelFormat::BGRA8);
}

void openAt(TestRoot& root, int w, int h) {
  root.openUI(nullptr, nullptr, nullptr, GraphicsBackend(1)); // no window for this backend
  root.doResize(w, h);
  frame(root);
}

TEST(Pipeline, ARawOnlyChangeCompositesNothing) {
  TestRoot root;
  openAt(root, 576, 414);
  const Pixels litBefore = copyOf(root.compositedBuffer);
  root.raw->rawColor = RGBA{0, 250, 0, 255};
  root.raw->setDirtyWhole();
  frame(root);
  EXPECT_TRUE(root.compositeTiles.empty());
  EXPECT_EQ(copyOf(root.compositedBuffer), litBefore);
  // The raw element was redrawn over its area, in the window's byte order.
  const box2i r = root.raw->position;
  const RGBA p = root.finalBuffer.scanline(r.min.y + 3)[r.min.x + 3];
  EXPECT_EQ(p.g, 250);
  EXPECT_EQ(p.b, 0);
}

TEST(Pipeline, ADirtyElementCompositesOnlyTheTilesItTouches) {
  TestRoot root;
  openAt(root, 576, 414);
  const Pixels before = copyOf(root.compositedBuffer);
  root.knob->surface.depth = 60000;
  root.knob->surface.diffuse = RGBA{10, 10, 250, 0};
  root.knob->setDirtyWhole();
  frame(root);
  const box2i grown = root.knob->position.grow(root.updateMargin);
  Vec<box2i> expected;
  tileAreas(&grown, 1, 64, 64, expected);
  ASSERT_EQ(root.compositeTiles.length(), expected.length());
  for (size_t i = 0; i < expected.length(); ++i)
    EXPECT_EQ(root.compositeTiles[i], expected[i]);
  // Nothing outside the grown area changed; inside it did.
  const Pixels after = copyOf(root.compositedBuffer);
  int changedInside = 0;
  for (int y = 0; y < 414; ++y)
    for (int x = 0; x < 576; ++x) {
      const size_t i = (size_t(y) * 576 + size_t(x)) * 4;
      const bool same = std::memcmp(&before[i], &after[i], 4) == 0;
      if (!grown.contains(vec2i(x, y))) {
        ASSERT_TRUE(same) << x << "," << y;
      } else {
        changedInside += !same;
      }
    }
  EXPECT_GT(changedInside, 48 * 48 / 2);
  // A frame with nothing dirty redraws, composites and copies nothing.
  frame(root);
  EXPECT_TRUE(root.compositeTiles.empty());
  EXPECT_TRUE(root.windowRects.empty());
}

TEST(Pipeline, OneWorkerAndThreeWorkersGiveTheSameBytes) {
  Pixels results[2];
  const int workers[2] = {1, 3};
  for (int k = 0; k < 2; ++k) {
    TestRoot root(workers[k]);
    ASSERT_EQ(root.pool().numThreads(), workers[k] == 1 ? 1 : std::min(3, root.pool().numThreads()));
    openAt(root, 1000, 700);
    root.knob->surface.depth = 20000;
    root.knob->setDirtyWhole();
    root.b->setDirty(box2i(3, 3, 30, 30), UILayer::allLayers);
    frame(root);
    results[k].assign(root.windowBuffer, root.windowBuffer + 1000 * 700 * 4);
  }
  EXPECT_TRUE(results[0] == results[1]);
}

template <class P>
bool sameLevels(const Mipmap<P>& a, const Mipmap<P>& b) {
  if (a.numLevels() != b.numLevels())
    return false;
  for (int n = 1; n < a.numLevels(); ++n) {
    const OwnedImage<P>& x = *a.levels[size_t(n)];
    const OwnedImage<P>& y = *b.levels[size_t(n)];
    for (int row = 0; row < x.h; ++row)
      if (std::memcmp(x.scanline(row), y.scanline(row), sizeof(P) * size_t(x.w)) != 0)
        return false;
  }
  return true;
}

// The mip chains a frame regenerates (cut into bands on the pool when the
// area is large, one rectangle at a time) equal chains built in one piece
// from level 0.
TEST(Pipeline, MipChainsAfterFramesEqualChainsBuiltInOnePiece) {
  TestRoot root(3);
  root.knob->surface.diffuse = RGBA{250, 120, 10, 200}; // emissive
  openAt(root, 1152, 828);
  root.knob->surface.depth = 61000;
  root.knob->setDirtyWhole();
  frame(root);
  const int w = root.userSize.x, h = root.userSize.y;
  const box2i all(0, 0, w, h);
  Mipmap<RGBA> diffuse;
  diffuse.size(5, w, h);
  Mipmap<L16> depth;
  depth.size(4, w, h);
  depth.levels[0]->size(w, h, 1, 2);
  for (int y = 0; y < h; ++y) {
    std::memcpy(static_cast<void*>(diffuse.levels[0]->scanline(y)), root.diffuseMap.levels[0]->scanline(y), 4 * size_t(w));
    std::memcpy(static_cast<void*>(depth.levels[0]->scanline(y)), root.depthMap.levels[0]->scanline(y), 2 * size_t(w));
  }
  box2i r = all;
  for (int n = 1; n < diffuse.numLevels(); ++n)
    r = diffuse.generateNextLevel(n == 1 ? Quality::boxAlphaCovIntoPremul : Quality::cubic, r, n);
  depth.levels[0]->replicateBordersTouching(all);
  r = all;
  for (int n = 1; n < depth.numLevels(); ++n) {
    const Quality q = n <= 2 ? Quality::box : Quality::cubic;
    r = Mipmap<L16>::impactOnNextLevel(q, r, depth.levels[size_t(n - 1)]->w, depth.levels[size_t(n - 1)]->h);
    depth.generateLevel(n, q, r);
  }
  EXPECT_TRUE(sameLevels(diffuse, root.diffuseMap));
  EXPECT_TRUE(sameLevels(depth, root.depthMap));
}

// Overlapping elements draw in separate batches, lower zOrder first: the
// top one's pixels win where they overlap.
TEST(Pipeline, OverlapsKeepTheirStackingAndHiddenSubtreesDoNotDraw) {
  TestRoot root;
  openAt(root, 576, 414);
  const vec2i overlap = root.b->position.min + vec2i(2, 2);
  const L16 depthAt = root.depthMap.levels[0]->scanline(overlap.y)[overlap.x];
  EXPECT_EQ(depthAt.l, 45000); // b, added after a, is on top
  root.a->setZOrder(1);
  frame(root);
  EXPECT_EQ(root.depthMap.levels[0]->scanline(overlap.y)[overlap.x].l, 40000);
  const vec2i hidden = root.hiddenChild->position.min + vec2i(1, 1);
  EXPECT_EQ(root.depthMap.levels[0]->scanline(hidden.y)[hidden.x].l, root.panel.depth);
}

struct ResizeCase {
  int w, h;
};

// Every valid size, and windows between and around them: the UI takes the
// largest valid size that fits, is centred, and the first frame leaves no
// pixel of the window buffer undrawn.
TEST(Pipeline, ResizingPicksTheLargestFittingSizeCentresAndDrawsEveryPixel) {
  std::vector<ResizeCase> cases;
  for (float f : {0.75f, 0.875f, 1.0f, 1.125f, 1.25f, 1.375f, 1.5f, 1.625f, 1.75f, 1.825f, 2.0f})
    cases.push_back({int(576 * f + 0.5f), int(414 * f + 0.5f)});
  cases.push_back({1000, 700});
  cases.push_back({300, 200});  // smaller than the smallest: top-left part
  cases.push_back({1400, 500}); // wide
  cases.push_back({20000, 300}); // capped before it sizes memory
  TestRoot root;
  openAt(root, 576, 414);
  for (const ResizeCase& c : cases) {
    const ImageRef<RGBA> buffer = root.doResize(c.w, c.h);
    const int W = buffer.w, H = buffer.h;
    ASSERT_LE(W, kMaxWindowBufferDimension);
    int uw = W, uh = H;
    editorConstraints().getMaxSmallerValidSize(&uw, &uh);
    ASSERT_EQ(root.userSize, vec2i(uw, uh)) << c.w << "x" << c.h;
    const int ox = W >= uw ? (W - uw) / 2 : 0, oy = H >= uh ? (H - uh) / 2 : 0;
    ASSERT_EQ(root.contentBox, box2i(ox, oy, ox + std::min(W, uw), oy + std::min(H, uh)));
    // Memory that nobody drew keeps this pattern.
    std::memset(root.windowBuffer, 0x5A, size_t(W) * size_t(H) * 4);
    frame(root);
    size_t undrawn = 0;
    const uint32_t* p = reinterpret_cast<const uint32_t*>(root.windowBuffer);
    for (size_t i = 0; i < size_t(W) * size_t(H); ++i)
      undrawn += p[i] == 0x5A5A5A5Au;
    EXPECT_EQ(undrawn, 0u) << c.w << "x" << c.h;
    // Margins are opaque black, the UI is the lit panel.
    if (ox > 0) {
      EXPECT_EQ(p[size_t(H / 2) * size_t(W)], 0xFF000000u);
    }
    EXPECT_NE(p[size_t(oy + 2) * size_t(W) + size_t(ox + 2)], 0xFF000000u);
  }
  // 1000 x 700 as the frame pipeline's own example: 936 x 673 at (32, 13).
  root.doResize(1000, 700);
  EXPECT_EQ(root.contentBox, box2i(32, 13, 968, 686));
}

TEST(Pipeline, AScreenshotRequestIsServedByExactlyOneFrame) {
  struct Shooter : TestRoot {
    int shots = 0;
    void onScreenshot(ImageRef<RGBA>, WindowPixelFormat, ImageRef<RGBA>, ImageRef<L16>,
                      ImageRef<RGBA>) override {
      ++shots;
    }
  } root;
  openAt(root, 576, 414);
  root.uiContext->requestUIScreenshot();
  frame(root);
  frame(root);
  EXPECT_EQ(root.shots, 1);
}

// A flat panel of known colour, material, height and lights: every pixel
// against numpy's evaluation of the lighting formulas.
TEST(Pipeline, AFlatPanelIsLitAsTheModelComputes) {
  struct Case {
    RGBA diffuse, material;
    uint16_t depth;
  };
  const Case cases[] = {
      {{180, 120, 60, 0}, {128, 0, 255, 255}, 30000},
      {{250, 250, 250, 0}, {0, 255, 200, 255}, 65535},
      {{30, 90, 200, 0}, {255, 128, 0, 255}, 0},
      {{128, 128, 128, 0}, {60, 30, 128, 255}, 12345},
  };
  const char* dir = std::getenv("ZORVANE_SOURCE_DIR");
  ASSERT_NE(dir, nullptr);
  const std::string model = std::string(dir) + "/tests/quadrel/gui/lighting_model.py";
  int index = 0;
  for (const Case& c : cases) {
    TestRoot root;
    for (TestElement* e : {root.a, root.b, root.raw, root.knob})
      e->setVisibility(false);
    root.panel.diffuse = c.diffuse;
    root.panel.material = c.material;
    root.panel.depth = c.depth;
    auto* pbr = static_cast<PBRCompositor*>(root.compositor);
    pbr->light1Color(vec3f(0.2352f, 0.2352f, 0.2352f));
    pbr->light2Dir(vec3f(-0.438040704f, 0.876081407f, 0.201498732f));
    pbr->light2Color(vec3f(0.43624f, 0.43624f, 0.55104f));
    pbr->light3Dir(vec3f(0.0f, 0.995037138f, 0.0995037183f));
    pbr->light3Color(vec3f(0.168f, 0.168f, 0.168f));
    pbr->ambientLight(0.042f);
    openAt(root, 576, 414);
    const std::string path = ::testing::TempDir() + "flat_panel_" + std::to_string(index++) + ".rgba";
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    const Pixels px = copyOf(root.compositedBuffer);
    std::fwrite(px.data(), 1, px.size(), f);
    std::fclose(f);
    char args[512];
    std::snprintf(args, sizeof args,
                  " %s 576 414 %d %d %d %d %d %d %d"
                  " 0.2352,0.2352,0.2352 -0.438040704,0.876081407,0.201498732"
                  " 0.43624,0.43624,0.55104 0,0.995037138,0.0995037183 0.168,0.168,0.168 0.042",
                  path.c_str(), c.diffuse.r, c.diffuse.g, c.diffuse.b, c.material.r, c.material.g,
                  c.material.b, int(c.depth));
    const std::string command = "/usr/bin/python3 " + model + args;
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::remove(path.c_str());
  }
}

TEST(Pipeline, ClosingDuringADragEndsTheDragAndTheHover) {
  EventLog log;
  TestRoot root(1, &log);
  openAt(root, 576, 414);
  const vec2i p = root.knob->position.min + vec2i(2, 2);
  ASSERT_TRUE(root.mouseClick(p.x, p.y, 0, false, MouseState{}));
  log.take();
  root.closeUI();
  EXPECT_EQ(log.take(), (std::vector<std::string>{"knob stopdrag", "knob exit"}));
  EXPECT_EQ(root.uiContext->dragged, nullptr);
  EXPECT_EQ(root.uiContext->mouseOver, nullptr);
  root.closeUI(); // nothing left to end
  EXPECT_TRUE(log.take().empty());
}

// A refusal the host gave just before the editor closed belongs to that
// opening: the next one starts without it.
TEST(Pipeline, ARefusalDoesNotOutliveItsOpening) {
  TestRoot root(1);
  openAt(root, 576, 414);
  root.onResizeRefused();
  root.closeUI();
  openAt(root, 576, 414);
  EXPECT_FALSE(root.takeResizeRefusal());
  root.closeUI();
}

} // namespace
} // namespace quadrel::test
