#pragma once
// UIRawLayer: a picture laid over the lit editor, stretched to the
// element's box and blended by its own alpha. It never takes input.
//
// The picture belongs to the creator and must outlive the element; it is
// resized (sRGB-correct, colour weighted by alpha, Magic Kernel Sharp 2013)
// at the first draw after each size change, and the copy is kept until the
// next one. A change of the picture's pixels at the same size is not seen.
//
// Thread safety: drawn on the frame's thread [event] [worker]; no lock.
#include "quadrel/gui/element.h"

namespace vantor {

class UIRawLayer : public quadrel::UIElement {
public:
  UIRawLayer(quadrel::UIContext* context, quadrel::OwnedImage<quadrel::RGBA>* source); // [ui]

  bool contains(int x, int y) override { return false; }
  void onDrawRaw(quadrel::ImageRef<quadrel::RGBA> rawMap,
                 std::span<const quadrel::box2i> dirtyRects) override;

  quadrel::OwnedImage<quadrel::RGBA>* sourceImage; // straight alpha, not owned
  quadrel::OwnedImage<quadrel::RGBA> resizedImage; // at the element's size

private:
  void resizeSource(int w, int h);
};

} // namespace vantor
