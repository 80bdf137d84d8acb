#pragma once
// Elements that draw into private buffers of their own size and blend them
// into the shared maps through opacity images.
//
// Summary
//   A buffered element redraws its buffers only when it was marked dirty
//   (or resized); otherwise every frame that touches it blends the buffers
//   it already has. That suits widgets whose drawing overlaps itself
//   (a handle over a groove, text over a plate): they paint in any order
//   into the buffers and say per pixel, through the opacity images, how
//   much of each layer covers what lies below.
//
//   Before each redraw the opacities are cleared to 0 and the buffers take
//   neutral values: diffuse (128, 128, 128, 0), depth 15000, material
//   (128, 255, 128, 255) for the PBR kind; (0, 0, 0, 255) for the raw kind.
//   A pixel of opacity o moves each channel toward the buffer by o / 255
//   (8-bit: (src * o + dst * (255 - o) + 127) / 255; depth with O = 257 o:
//   (O * src + (65535 - O) * dst + 32768) >> 16); opacity 0 leaves it alone.
//
// Thread safety
//   As UIElement: the buffers belong to the window's threads [event]
//   [worker]; setDirty and setDirtyWhole stay [any] (the redraw flag is
//   atomic).
#include "quadrel/gui/element.h"

#include <atomic>

namespace quadrel {

class UIBufferedElementPBR : public UIElement {
public:
  UIBufferedElementPBR(UIContext* context, uint32_t flags) : UIElement(context, flags) {}

  void setDirtyWhole(UILayer layer = UILayer::guessFromFlags) override; // [any]
  void setDirty(box2i rect, UILayer layer = UILayer::guessFromFlags) override; // [any]
  void onDrawPBR(ImageRef<RGBA> diffuseMap, ImageRef<L16> depthMap, ImageRef<RGBA> materialMap,
                 std::span<const box2i> dirtyRects) override;

  // Paints the whole element into the buffers (views of its full size).
  // [event] [worker]
  virtual void onDrawBufferedPBR(ImageRef<RGBA> diffuse, ImageRef<L16> depth,
                                 ImageRef<RGBA> material, ImageRef<L8> diffuseOpacity,
                                 ImageRef<L8> depthOpacity, ImageRef<L8> materialOpacity) = 0;

  OwnedImage<RGBA> diffuseBuf;
  OwnedImage<L16> depthBuf;
  OwnedImage<RGBA> materialBuf;
  OwnedImage<L8> diffuseOpacityBuf, depthOpacityBuf, materialOpacityBuf;
  std::atomic<bool> mustBeRedrawn{true};
};

class UIBufferedElementRaw : public UIElement {
public:
  UIBufferedElementRaw(UIContext* context, uint32_t flags) : UIElement(context, flags) {}

  void setDirtyWhole(UILayer layer = UILayer::guessFromFlags) override; // [any]
  void setDirty(box2i rect, UILayer layer = UILayer::guessFromFlags) override; // [any]
  void onDrawRaw(ImageRef<RGBA> rawMap, std::span<const box2i> dirtyRects) override;

  // Paints the whole element into the colour buffer and its opacity.
  // [event] [worker]
  virtual void onDrawBufferedRaw(ImageRef<RGBA> raw, ImageRef<L8> opacity) = 0;

  OwnedImage<RGBA> rawBuf;
  OwnedImage<L8> opacityBuf;
  std::atomic<bool> mustBeRedrawn{true};
};

// Stores `value` in every pixel of `box` clipped to the image. [any]
template <class P>
void fillBox(ImageRef<P> image, box2i box, P value) {
  const box2i r = box.intersection(box2i(0, 0, image.w, image.h));
  if (r.empty())
    return;
  for (int y = r.min.y; y < r.max.y; ++y) {
    P* row = image.scanline(y);
    for (int x = r.min.x; x < r.max.x; ++x)
      row[x] = value;
  }
}

// The buffered elements' blend of one 8-bit channel and of one depth value
// at opacity o (0 to 255). [any]
inline uint8_t blendOpacity8(uint32_t src, uint32_t dst, uint32_t o) {
  return uint8_t((src * o + dst * (255 - o) + 127) / 255);
}
inline uint16_t blendOpacity16(uint32_t src, uint32_t dst, uint32_t o) {
  const uint32_t O = o * 257;
  return uint16_t((uint64_t(O) * src + uint64_t(65535 - O) * dst + 32768) >> 16);
}

} // namespace quadrel
