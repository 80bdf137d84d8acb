#pragma once
// Pictures of the raw-layer widgets: rescaling a picture supplied by the
// widget's creator to the element's size, and laying it over the raw
// layer by its alpha.
//
// Thread safety: stateless; each call uses only the images and the
// resizer it is given [any].
#include "quadrel/graphics/image.h"
#include "quadrel/graphics/resizer.h"

namespace quadrel {

// Rescales `src` into `dst` (both RGBA, sRGB colour) with the mixed Magic
// Kernel Sharp 2013 filter, weighting colour by the alpha channel
// `alphaChannel` (3) or not (kResizeNoAlpha); a plain row copy when the
// sizes match. A resize that fails (no work memory) leaves `dst`
// transparent black and returns false.
bool rescalePicture(const ImageRef<RGBA>& src, const ImageRef<RGBA>& dst, int alphaChannel,
                    ImageResizer* resizer);

// Over-blends `src` onto `dst` (views of one size): each of the four
// channels becomes floor((s a + d (255 - a)) / 255), a being the source
// pixel's alpha; with `rounded`, (s a + d (255 - a) + 127) / 255.
void overBlend(const ImageRef<RGBA>& dst, const ImageRef<RGBA>& src, bool rounded = false);

} // namespace quadrel
