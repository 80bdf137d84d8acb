/*
 * Loads knob images and draws knobs from them. loadKnobImage decodes a strip of square frames and
 * chooses the layout from pixel depth: 8-bit pictures use five legacy frames, while others become
 * 16-bit and use three frames (colour, depth, material). It then checks that width equals frames
 * times height and adjusts the pixels in place. UIImageKnob allocates only the buffers its layout
 * needs and resizes the frames to its box on reflow, or lazily when drawing. For each dirty pixel
 * it rotates into texture space by the value angle and blends samples into the diffuse, depth and
 * material maps.
 */
#include "quadrel/pbrwidgets/imageknob.h"

#include "quadrel/core/alloc.h"
#include "quadrel/graphics/draw.h"
#include "quadrel/gui/context.h"
#include "quadrel/math/portable.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quadrel {

namespace {

// Pi over 2 in long double, added to the value angle in double, so the angle is rounded to float
// only once.
constexpr long double kHalfPiL = 1.570796326794896619231321691639751442L;

// Filters of the three frames: colour keeps its edges crisp, height its
// smoothness, material the default.
constexpr int kFrameFilters[3] = {11, 13, 0};
constexpr int kLegacyFrames = 5;
constexpr int kThreeFrames = 3;

// Whole rows of `w` pixels of P from one image to another.
template <class P>
void copyPixels(const uint8_t* src, int64_t srcPitch, uint8_t* dst, int64_t dstPitch, int w, int h) {
  for (int y = 0; y < h; ++y)
    std::memcpy(dst + y * dstPitch, src + y * srcPitch, size_t(w) * sizeof(P));
}

// Narrows a 16-bit channel to a byte with rounding: 65535 gives 255 and 32896 gives 128.
uint8_t toByte(float v16) { return uint8_t(std::min(255, int(v16 / 257.0f + 0.5f))); }

// dst * (255 - a) / 255 + add, saturated: a bicubic sample may overshoot its
// coverage, and a channel must not wrap around to black.
uint8_t over(uint8_t dst, int a, int add) {
  // Example: dst 200, a 128 and add 100 give 200 * 127 / 255 = 99, plus 100, for 199.
  return uint8_t(std::min(255, int(dst) * (255 - a) / 255 + add));
}

// The colour of `d` under a premultiplied sample of coverage a.
void overColor(RGBA& d, int a, const vec4f& p) {
  d.r = over(d.r, a, toByte(p.x));
  d.g = over(d.g, a, toByte(p.y));
  d.b = over(d.b, a, toByte(p.z));
}

} // namespace

// ------------------------------------------------------------- loading

KnobImage* loadKnobImage(const void* bytes, size_t size) {
  // Every failure path below must destroyFree k before returning null.
  KnobImage* k = mallocNew<KnobImage>();
  lumbra::Image& img = k->image;
  // Rows top-down, so that each frame is read with a positive stride.
  if (!img.loadFromMemory(bytes, size,
                          lumbra::loadRGB | lumbra::loadAlpha | lumbra::layoutVertStraight) ||
      img.isError()) {
    destroyFree(k);
    return nullptr;
  }
  if (lumbra::pixelTypeIsFloat(img.type) &&
      !img.convertTo(lumbra::PixelType::rgba16, lumbra::layoutVertStraight)) {
    destroyFree(k);
    return nullptr;
  }
  // 8-bit pictures keep the five-frame layout, while 16-bit ones (including floats converted
  // above) use three frames.
  k->isThreeFrame = lumbra::pixelTypeIs8Bit(img.type) ? 0 : 1;
  const int F = img.height;
  const int frames = k->isThreeFrame ? kThreeFrames : kLegacyFrames;
  // The frames are addressed by the rule width = frames x height: anything
  // else would read beyond the picture.
  if (F < 1 || int64_t(img.width) != int64_t(frames) * F || img.pitch <= 0) {
    destroyFree(k);
    return nullptr;
  }
  for (int y = 0; y < F; ++y) {
    if (k->isThreeFrame) {
      RGBA16* row = reinterpret_cast<RGBA16*>(img.scanptr(y));
      for (int x = 0; x < 3 * F; ++x) {
        const uint32_t a = row[x].a;
        // Premultiplies colour by alpha with rounding; a = 65535 leaves a channel unchanged, and
        // 65535 * 65535 + 32768 still fits in 32 bits.
        row[x].r = uint16_t((row[x].r * a + 32768) / 65535);
        row[x].g = uint16_t((row[x].g * a + 32768) / 65535);
        row[x].b = uint16_t((row[x].b * a + 32768) / 65535);
      }
    } else {
      RGBA* row = reinterpret_cast<RGBA*>(img.scanptr(y));
      for (int x = 0; x < F; ++x) {
        row[F + x].a = row[4 * F + x].r; // emission into the colour frame
        // The material frame is made fully opaque.
        row[3 * F + x].a = 255;
      }
    }
  }
  return k;
}

// ------------------------------------------------------------- the knob

UIImageKnob::UIImageKnob(UIContext* context_, KnobImage* image, Parameter* param_)
    : UIKnob(context_, param_), knobImage_(image) {
  // Only the buffers of the image's layout are allocated; drawKnob and reflow branch on the same
  // test, so the other set is not used.
  if (knobImage_->isLegacy()) {
    coverageMipmap_ = mallocNew<Mipmap<L16>>();
    depthMipmap_ = mallocNew<Mipmap<L16>>();
    colorMipmap_ = mallocNew<Mipmap<RGBA>>();
    materialMipmap_ = mallocNew<Mipmap<RGBA>>();
    scratchDepth_ = mallocNew<OwnedImage<L16>>();
  } else {
    textureMipmap_ = mallocNew<Mipmap<RGBA16>>();
  }
}

UIImageKnob::~UIImageKnob() {
  destroyFree(textureMipmap_);
  destroyFree(coverageMipmap_);
  destroyFree(depthMipmap_);
  destroyFree(colorMipmap_);
  destroyFree(materialMipmap_);
  destroyFree(scratchDepth_);
}

void UIImageKnob::reflow() {
  if (knobImage_->isLegacy())
    prepareLegacy(context->globalImageResizer());
  else
    lazyResizeBADAMA16(context->globalImageResizer());
}

void UIImageKnob::lazyResizeBADAMA16(ImageResizer* resizer) {
  if (!textureMipmap_)
    return;
  // Example: a 40 x 40 box with oversampleTexture 2 gives three 80 x 80 frames side by side, in a
  // level 240 x 80.
  const int W = int(float(position.width()) * oversampleTexture + 0.5f);
  const int H = int(float(position.height()) * oversampleTexture + 0.5f);
  // Only a size change resamples. The size is recorded even when it is too small, so a zero box is
  // not retried on every draw.
  if (W == resizedWidth_ && H == resizedHeight_)
    return;
  resizedWidth_ = W;
  resizedHeight_ = H;
  if (W < 1 || H < 1)
    return; // nothing to show; drawing finds no pixel inside the texture
  ++preparations_;
  textureMipmap_->size(1, kThreeFrames * W, H);
  const OwnedImage<RGBA16>& level = *textureMipmap_->levels[0];
  const lumbra::Image& img = knobImage_->image;
  const int F = knobImage_->frameSize();
  ImageResizer temporary;
  for (int k = 0; k < kThreeFrames; ++k) {
    // Frame k starts k * F pixels into row 0, and the picture's pitch steps through its rows.
    const uint8_t* frame = img.scanptr(0) + size_t(k) * size_t(F) * sizeof(RGBA16);
    uint8_t* out = reinterpret_cast<uint8_t*>(level.pixels + size_t(k) * size_t(W));
    // When the frame already has the target size, rows are copied and the filter is skipped.
    if (F == W && F == H)
      copyPixels<RGBA16>(frame, img.pitch, out, level.pitch, W, H);
    else
      stbir_resize_uint16_generic(reinterpret_cast<const uint16_t*>(frame), F, F, img.pitch,
                                  reinterpret_cast<uint16_t*>(out), W, H, level.pitch, 4, 3,
                                  1 /* alpha premultiplied */, 1 /* clamp */, kFrameFilters[k],
                                  0 /* linear */, resizer ? resizer : &temporary);
  }
}

void UIImageKnob::prepareLegacy(ImageResizer* resizer) {
  const int w = position.width(), h = position.height();
  if (w < 1 || h < 1)
    return;
  const lumbra::Image& img = knobImage_->image;
  const int F = knobImage_->frameSize();
  const bool same = F == w && F == h;
  coverageMipmap_->size(1, w, h);
  depthMipmap_->size(1, w, h);
  colorMipmap_->size(1, w, h);
  materialMipmap_->size(1, w, h);
  // The scratch image is the source frame's size, because it holds one channel before resizing.
  scratchDepth_->size(F, F);
  ImageResizer temporary;
  if (!resizer)
    resizer = &temporary;
  auto frame = [&](int k, int y) { return reinterpret_cast<const RGBA*>(img.scanptr(y)) + k * F; };
  // One 16-bit channel from the scratch image into a mipmap's level 0.
  auto fillL16 = [&](Mipmap<L16>& m, int filter) {
    const OwnedImage<L16>& dst = *m.levels[0];
    const OwnedImage<L16>& src = *scratchDepth_;
    if (same)
      copyPixels<L16>(reinterpret_cast<const uint8_t*>(src.pixels), src.pitch,
                      reinterpret_cast<uint8_t*>(dst.pixels), dst.pitch, w, h);
    else
      stbir_resize_uint16(&src.pixels->l, F, F, src.pitch, &dst.pixels->l, w, h, dst.pitch, 1,
                          filter, resizer);
  };
  auto fillRGBA = [&](Mipmap<RGBA>& m, int k) {
    const OwnedImage<RGBA>& dst = *m.levels[0];
    const uint8_t* src = reinterpret_cast<const uint8_t*>(frame(k, 0));
    if (same)
      copyPixels<RGBA>(src, img.pitch, reinterpret_cast<uint8_t*>(dst.pixels), dst.pitch, w, h);
    else
      stbir_resize_uint8(src, F, F, img.pitch, &dst.pixels->r, w, h, dst.pitch, 4, 11, resizer);
  };
  for (int y = 0; y < F; ++y)
    for (int x = 0; x < F; ++x)
      scratchDepth_->scanline(y)[x].l = uint16_t(frame(0, y)[x].r * 257);
  // fillL16 reads the scratch image, so coverage must be copied out before the scratch is refilled
  // with depth.
  fillL16(*coverageMipmap_, 0);
  for (int y = 0; y < F; ++y)
    for (int x = 0; x < F; ++x) {
      const RGBA p = frame(2, y)[x];
      // Depth is the rounded mean of frame 2's RGB, widened, so white gives 65535.
      scratchDepth_->scanline(y)[x].l = uint16_t(int((p.r + p.g + p.b) * 257 / 3.0f + 0.5f));
    }
  fillL16(*depthMipmap_, 13);
  fillRGBA(*colorMipmap_, 1);
  fillRGBA(*materialMipmap_, 3);
}

// ------------------------------------------------------------- drawing

uint8_t UIImageKnob::emissionByte() const {
  // Dragging takes precedence over hovering.
  if (context->dragged == this)
    return emissiveDragged;
  if (context->mouseOver == this)
    return emissiveHovered;
  return emissive;
}

template <class F>
void UIImageKnob::forEachTexturedPixel(std::span<const box2i> dirtyRects, int W, int H, float scale,
                                       F f) {
  const Geometry g = geometry();
  // The value's style angle: the texture's "up" points at the value.
  const float theta = float(double(getValueAngle()) + double(kHalfPiL));
  const float c = portable::cos(theta), s = portable::sin(theta);
  const float halfW = float(W) / 2.0f, halfH = float(H) / 2.0f;
  for (const box2i& r : dirtyRects)
    for (int y = r.min.y; y < r.max.y; ++y) {
      const float dy = float(y) - g.cy;
      for (int x = r.min.x; x < r.max.x; ++x) {
        const float dx = float(x) - g.cx;
        const float u = (c * dx + s * dy) * scale + halfW;
        const float v = (c * dy - s * dx) * scale + halfH;
        // The sample point must lie at least half a texel inside the W x H frame. With u inside
        // the first frame, u + W and u + 2W fall on the same spot of the depth and material
        // frames.
        if (u >= 0.5f && u < float(W) - 0.5f && v >= 0.5f && v < float(H) - 0.5f)
          f(x, y, u, v);
      }
    }
}

void UIImageKnob::drawKnob(ImageRef<RGBA> diffuseMap, ImageRef<L16> depthMap,
                           ImageRef<RGBA> materialMap, std::span<const box2i> dirtyRects) {
  if (knobImage_->isLegacy())
    drawLegacy(diffuseMap, depthMap, materialMap, dirtyRects);
  else
    drawThreeFrame(diffuseMap, depthMap, materialMap, dirtyRects);
}

void UIImageKnob::drawThreeFrame(ImageRef<RGBA> diffuseMap, ImageRef<L16> depthMap,
                                 ImageRef<RGBA> materialMap, std::span<const box2i> dirtyRects) {
  // With a null resizer, a local ImageResizer is used; the call does nothing unless the box or
  // oversampling changed.
  lazyResizeBADAMA16(nullptr);
  const int W = resizedWidth_, H = resizedHeight_;
  if (W < 1 || H < 1)
    return;
  const uint8_t emission = emissionByte();
  const Mipmap<RGBA16>& tex = *textureMipmap_;
  auto sample = [&](int interpolation, float u, float v) {
    return interpolation ? tex.cubicSample(0, u, v) : tex.linearSample(0, u, v);
  };
  forEachTexturedPixel(dirtyRects, W, H, oversampleTexture, [&](int x, int y, float u, float v) {
    if (drawToDiffuse) {
      const vec4f p = sample(diffuseInterpolation, u, v);
      if (p.w > 0) {
        // The sample's 16-bit alpha is scaled to a coverage byte.
        const int a = int(p.w / 257.0f + 0.5f);
        RGBA& d = diffuseMap(x, y);
        overColor(d, a, p);
        // Diffuse alpha carries emission, added in proportion to coverage: a = 255 with emission
        // 128 sets alpha to 128.
        d.a = over(d.a, a, a * emission / 255);
      }
    }
    if (drawToMaterial) {
      // The third frame holds the material.
      const vec4f p = sample(materialInterpolation, u + 2.0f * float(W), v);
      if (p.w > 0) {
        const int a = int(p.w / 257.0f + 0.5f);
        RGBA& m = materialMap(x, y);
        overColor(m, a, p);
        m.a = over(m.a, a, 0);
      }
    }
    if (drawToDepth) {
      const vec4f p = sample(depthInterpolation, u + float(W), v);
      if (p.w > 0) {
        L16& d = depthMap(x, y);
        // The depth frame's green channel, premultiplied at load, is added over the existing
        // depth, which is weighted down by the sample's alpha.
        const float z = float(d.l) * (1.0f - p.w * 1.525902e-05f) + p.y;
        d.l = uint16_t(int(std::min(65535.0f, z) + 0.5f));
      }
    }
  });
}

void UIImageKnob::drawLegacy(ImageRef<RGBA> diffuseMap, ImageRef<L16> depthMap,
                             ImageRef<RGBA> materialMap, std::span<const box2i> dirtyRects) {
  const int W = position.width(), H = position.height();
  if (W < 1 || H < 1 || coverageMipmap_->numLevels() == 0 ||
      coverageMipmap_->levels[0]->w != W || coverageMipmap_->levels[0]->h != H)
    prepareLegacy(nullptr);
  if (coverageMipmap_->numLevels() == 0)
    return;
  const int emission = emissionByte();
  auto rgba = [](vec4f p, int extraAlpha) {
    // Emission is added to the colour alpha and saturated at 255.
    return RGBA{uint8_t(int(p.x + 0.5f)), uint8_t(int(p.y + 0.5f)), uint8_t(int(p.z + 0.5f)),
                uint8_t(std::min(255, int(p.w + 0.5f) + extraAlpha))};
  };
  forEachTexturedPixel(dirtyRects, W, H, 1.0f, [&](int x, int y, float u, float v) {
    const float coverage = coverageMipmap_->linearSample(0, u, v).x;
    if (!(coverage > 0))
      return;
    const uint32_t a = uint32_t(int(coverage / 257.0f + 0.5f));
    diffuseMap(x, y) = blendColor(diffuseMap(x, y), rgba(colorMipmap_->linearSample(0, u, v), emission), a);
    materialMap(x, y) = blendColor(materialMap(x, y), rgba(materialMipmap_->linearSample(0, u, v), 0), a);
    // k is coverage as a fraction of 65535, and depth is interpolated from the map's value toward
    // the depth frame's value.
    const float k = coverage / 65535.0f;
    L16& d = depthMap(x, y);
    const float z = (1.0f - k) * float(d.l) + depthMipmap_->linearSample(0, u, v).x * k;
    d.l = uint16_t(int(std::min(65535.0f, z) + 0.5f));
  });
}

} // namespace quadrel
