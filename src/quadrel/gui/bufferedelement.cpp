/*
 * Draws buffered elements in two steps. Marking them dirty also raises an atomic redraw flag. At
 * draw time the private buffers are first resized to the element if needed. If the flag was set,
 * the opacities are cleared, neutral values are filled and the subclass repaints everything. Last,
 * the buffers are blended into the shared maps over the dirty rectangles only. Any thread may set
 * the flag, and the drawing thread consumes it with an exchange, so a mark that arrives after the
 * exchange stays set for the next frame.
 */
#include "quadrel/gui/bufferedelement.h"

namespace quadrel {

namespace {

template <class P>
void fillImage(const OwnedImage<P>& img, P value) {
  fillBox(img.toRef(), box2i(0, 0, img.w, img.h), value);
}

// Blends the colour buffer `src` into `dst` where `opacity` is not 0, over
// the dirty rectangles; `o` is where the views of `dst` begin in the
// element (the buffers always cover the whole element).
void blendRGBA(ImageRef<RGBA> dst, const OwnedImage<RGBA>& src, const OwnedImage<L8>& opacity,
               vec2i o, std::span<const box2i> rects) {
  for (const box2i& r : rects) {
    if (r.empty())
      continue;
    for (int y = r.min.y; y < r.max.y; ++y) {
      RGBA* d = dst.scanline(y);
      // Dirty rectangles are in dst coordinates; the buffer pixel behind dst (x, y) is (x + o.x, y
      // + o.y), so s and a are shifted by o and then share the index x.
      const RGBA* s = src.scanline(y + o.y) + o.x;
      const L8* a = opacity.scanline(y + o.y) + o.x;
      for (int x = r.min.x; x < r.max.x; ++x) {
        const uint32_t op = a[x].l;
        // Opacity 0 leaves the map as is; 255 copies the buffer, and 128 takes src 255 over dst 0
        // to (32640 + 127) / 255 = 128.
        if (op == 0)
          continue;
        d[x].r = blendOpacity8(s[x].r, d[x].r, op);
        d[x].g = blendOpacity8(s[x].g, d[x].g, op);
        d[x].b = blendOpacity8(s[x].b, d[x].b, op);
        d[x].a = blendOpacity8(s[x].a, d[x].a, op);
      }
    }
  }
}

} // namespace

void UIBufferedElementPBR::setDirtyWhole(UILayer layer) {
  // The base call queues the rectangle before the flag is raised; the release store pairs with the
  // acq_rel exchange in onDrawPBR.
  UIElement::setDirtyWhole(layer);
  mustBeRedrawn.store(true, std::memory_order_release);
}

void UIBufferedElementPBR::setDirty(box2i rect, UILayer layer) {
  UIElement::setDirty(rect, layer);
  mustBeRedrawn.store(true, std::memory_order_release);
}

void UIBufferedElementPBR::onDrawPBR(ImageRef<RGBA> diffuseMap, ImageRef<L16> depthMap,
                                     ImageRef<RGBA> materialMap,
                                     std::span<const box2i> dirtyRects) {
  const int w = width(), h = height();
  // After a size change the buffers are repainted in full; relaxed is enough because the exchange
  // below runs on this same thread.
  if (diffuseBuf.w != w || diffuseBuf.h != h) {
    mustBeRedrawn.store(true, std::memory_order_relaxed);
    diffuseBuf.size(w, h);
    depthBuf.size(w, h);
    materialBuf.size(w, h);
    diffuseOpacityBuf.size(w, h);
    depthOpacityBuf.size(w, h);
    materialOpacityBuf.size(w, h);
  }
  // exchange reads and clears the flag in one step, so a setDirty from another thread after this
  // point is not lost: it raises the flag again for the next frame.
  if (mustBeRedrawn.exchange(false, std::memory_order_acq_rel)) {
    fillImage(diffuseOpacityBuf, L8{0});
    fillImage(depthOpacityBuf, L8{0});
    fillImage(materialOpacityBuf, L8{0});
    fillImage(diffuseBuf, RGBA{128, 128, 128, 0});
    fillImage(depthBuf, L16{15000});
    fillImage(materialBuf, RGBA{128, 255, 128, 255});
    onDrawBufferedPBR(diffuseBuf.toRef(), depthBuf.toRef(), materialBuf.toRef(),
                      diffuseOpacityBuf.toRef(), depthOpacityBuf.toRef(),
                      materialOpacityBuf.toRef());
  }
  const vec2i o = drawOffset();
  blendRGBA(diffuseMap, diffuseBuf, diffuseOpacityBuf, o, dirtyRects);
  blendRGBA(materialMap, materialBuf, materialOpacityBuf, o, dirtyRects);
  // Depth is 16-bit, so it is blended here with blendOpacity16 rather than the 8-bit helper, with
  // the same offset mapping.
  for (const box2i& r : dirtyRects) {
    if (r.empty())
      continue;
    for (int y = r.min.y; y < r.max.y; ++y) {
      L16* d = depthMap.scanline(y);
      const L16* s = depthBuf.scanline(y + o.y) + o.x;
      const L8* a = depthOpacityBuf.scanline(y + o.y) + o.x;
      for (int x = r.min.x; x < r.max.x; ++x)
        if (a[x].l != 0)
          d[x].l = blendOpacity16(s[x].l, d[x].l, a[x].l);
    }
  }
}

void UIBufferedElementRaw::setDirtyWhole(UILayer layer) {
  UIElement::setDirtyWhole(layer);
  mustBeRedrawn.store(true, std::memory_order_release);
}

void UIBufferedElementRaw::setDirty(box2i rect, UILayer layer) {
  UIElement::setDirty(rect, layer);
  mustBeRedrawn.store(true, std::memory_order_release);
}

void UIBufferedElementRaw::onDrawRaw(ImageRef<RGBA> rawMap, std::span<const box2i> dirtyRects) {
  const int w = width(), h = height();
  if (rawBuf.w != w || rawBuf.h != h) {
    mustBeRedrawn.store(true, std::memory_order_relaxed);
    rawBuf.size(w, h);
    opacityBuf.size(w, h);
  }
  // Same order as the PBR kind: fill the neutral values, repaint, then blend the single colour
  // map.
  if (mustBeRedrawn.exchange(false, std::memory_order_acq_rel)) {
    fillImage(opacityBuf, L8{0});
    fillImage(rawBuf, RGBA{0, 0, 0, 255});
    onDrawBufferedRaw(rawBuf.toRef(), opacityBuf.toRef());
  }
  blendRGBA(rawMap, rawBuf, opacityBuf, drawOffset(), dirtyRects);
}

} // namespace quadrel
