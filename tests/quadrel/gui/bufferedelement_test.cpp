// Buffered elements: their buffers are painted only when marked dirty or
// resized, and blended into the maps by the opacity images, also when the
// element lies partly outside the maps.
#include "quadrel/gui/bufferedelement.h"

#include "quadrel/core/thread_pool.h"
#include "quadrel/gui/context.h"

#include <gtest/gtest.h>

namespace quadrel::test {
namespace {

// A context without an editor around it: elements alone need none of what
// an editor's root answers.
class LooseContext final : public UIContext {
public:
  LooseContext() : UIContext(nullptr) {}
  vec2i getDefaultUISizeInPixels() override { return vec2i(0, 0); }
  vec2i getUISizeInPixelsUser() override { return vec2i(0, 0); }
  vec2i getUISizeInPixelsLogical() override { return vec2i(0, 0); }
  vec2i getUISizeInPixelsPhysical() override { return vec2i(0, 0); }
  bool requestUIResize(int, int) override { return false; }
  bool takeResizeRefusal() override { return false; }
  void requestUIScreenshot() override {}
  void getUINearestValidSize(int*, int*) override {}
  bool isUIResizable() override { return false; }
  ThreadPool& globalThreadPool() override {
    static ThreadPool pool(1, 1);
    return pool;
  }
};

// Every buffer pixel says where it is; opacities rise across the element.
RGBA paint(int x, int y) { return RGBA{uint8_t(x * 9), uint8_t(y * 9), uint8_t(x + y), uint8_t(255 - x)}; }
uint8_t opacityAt(int x, int y) { return uint8_t(x * 255 / 19 * (y % 3 != 0)); } // rows 0, 3, .. stay clear

class Painter final : public UIBufferedElementPBR {
public:
  explicit Painter(UIContext* c) : UIBufferedElementPBR(c, UIFlags::flagPBR) {}
  void onDrawBufferedPBR(ImageRef<RGBA> d, ImageRef<L16> z, ImageRef<RGBA> m, ImageRef<L8> dO,
                         ImageRef<L8> zO, ImageRef<L8> mO) override {
    ++paints;
    for (int y = 0; y < d.h; ++y)
      for (int x = 0; x < d.w; ++x) {
        d(x, y) = paint(x, y);
        m(x, y) = paint(y, x);
        z(x, y) = L16{uint16_t(1000 * x + 7 * y)};
        dO(x, y) = mO(x, y) = zO(x, y) = L8{opacityAt(x, y)};
      }
  }
  int paints = 0;
};

class RawPainter final : public UIBufferedElementRaw {
public:
  explicit RawPainter(UIContext* c) : UIBufferedElementRaw(c, UIFlags::flagRaw) {}
  void onDrawBufferedRaw(ImageRef<RGBA> raw, ImageRef<L8> o) override {
    ++paints;
    for (int y = 0; y < raw.h; ++y)
      for (int x = 0; x < raw.w; ++x) {
        raw(x, y) = paint(x, y);
        o(x, y) = L8{opacityAt(x, y)};
      }
  }
  int paints = 0;
};

RGBA under(int x, int y) { return RGBA{uint8_t(200 - x), uint8_t(3 * y), 77, uint8_t(x ^ y)}; }
uint16_t depthUnder(int x, int y) { return uint16_t(60000 - 100 * x - y); }

// o / 255 of the way to the buffer, rounded: 8-bit channels to nearest, depth
// through O = 257 o in sixteenths of a bit.
uint8_t mix8(int s, int d, int o) { return uint8_t((s * o + d * (255 - o) + 127) / 255); }
uint16_t mix16(uint32_t s, uint32_t d, uint32_t o) {
  const uint64_t O = o * 257;
  return uint16_t((O * s + (65535 - O) * d + 32768) >> 16);
}

TEST(BufferedElements, BlendWhereverTheyLie) {
  const box2i places[] = {box2i::rectangle(10, 8, 20, 12), box2i::rectangle(-6, -4, 20, 12),
                          box2i::rectangle(40, 25, 20, 12)}; // the maps are 50 x 30
  for (const box2i& place : places) {
    SCOPED_TRACE(testing::Message() << place.min.x << "," << place.min.y);
    LooseContext context;
    Painter e(&context);
    RawPainter r(&context);
    e.setPosition(place);
    r.setPosition(place);
    OwnedImage<RGBA> diffuse, material, raw;
    OwnedImage<L16> depth;
    for (auto* img : {&diffuse, &material, &raw})
      img->size(50, 30);
    depth.size(50, 30);
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 50; ++x) {
        diffuse.scanline(y)[x] = material.scanline(y)[x] = raw.scanline(y)[x] = under(x, y);
        depth.scanline(y)[x] = L16{depthUnder(x, y)};
      }
    const box2i area(0, 0, 50, 30);
    e.renderPBR(diffuse.toRef(), depth.toRef(), material.toRef(), std::span<const box2i>(&area, 1));
    r.renderRaw(raw.toRef(), std::span<const box2i>(&area, 1));
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 50; ++x) {
        const int ex = x - place.min.x, ey = y - place.min.y;
        const bool inside = place.contains(vec2i(x, y));
        const int o = inside ? opacityAt(ex, ey) : 0;
        const RGBA s = inside ? paint(ex, ey) : RGBA{}, sm = inside ? paint(ey, ex) : RGBA{};
        const RGBA d = under(x, y);
        const RGBA want{mix8(s.r, d.r, o), mix8(s.g, d.g, o), mix8(s.b, d.b, o), mix8(s.a, d.a, o)};
        const RGBA wantM{mix8(sm.r, d.r, o), mix8(sm.g, d.g, o), mix8(sm.b, d.b, o), mix8(sm.a, d.a, o)};
        ASSERT_EQ(diffuse.scanline(y)[x], want) << x << "," << y;
        ASSERT_EQ(raw.scanline(y)[x], want) << x << "," << y;
        ASSERT_EQ(material.scanline(y)[x], wantM) << x << "," << y;
        ASSERT_EQ(depth.scanline(y)[x].l,
                  o ? mix16(uint32_t(1000 * ex + 7 * ey), depthUnder(x, y), uint32_t(o)) : depthUnder(x, y))
            << x << "," << y;
      }
    EXPECT_EQ(e.paints, 1);
    EXPECT_EQ(r.paints, 1);
  }
}

// The buffers are painted again only after a dirty mark or a new size.
TEST(BufferedElements, PaintOnlyWhenDirtyOrResized) {
  LooseContext context;
  Painter e(&context);
  e.setPosition(box2i::rectangle(0, 0, 20, 12));
  OwnedImage<RGBA> diffuse, material;
  OwnedImage<L16> depth;
  diffuse.size(40, 40);
  material.size(40, 40);
  depth.size(40, 40);
  const box2i area(0, 0, 40, 40);
  auto draw = [&] {
    e.renderPBR(diffuse.toRef(), depth.toRef(), material.toRef(), std::span<const box2i>(&area, 1));
  };
  draw();
  draw();
  EXPECT_EQ(e.paints, 1);
  e.setDirty(box2i(0, 0, 2, 2));
  draw();
  EXPECT_EQ(e.paints, 2);
  e.setPosition(box2i::rectangle(0, 0, 20, 12)); // the same place: nothing
  draw();
  EXPECT_EQ(e.paints, 2);
  e.mustBeRedrawn = false;
  e.setPosition(box2i::rectangle(5, 5, 21, 12)); // a new size
  e.mustBeRedrawn = false;                       // even without the mark setPosition made
  draw();
  EXPECT_EQ(e.paints, 3);
  EXPECT_EQ(e.diffuseBuf.w, 21);
}

} // namespace
} // namespace quadrel::test
