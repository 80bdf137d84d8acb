#pragma once
// UIImageKnob: a UIKnob whose body is a pre-rendered texture, turned by the
// value's angle about the knob's centre, instead of the computed disc and
// LEDs. The trail, the input, the hysteresis and the animation are the
// knob's.
//
// Knob textures (KnobImage, decoded once by loadKnobImage and shared by
// every knob that shows them) hold square frames of side F side by side:
//   three-frame, 16-bit RGBA, 3F x F: colour (RGB, coverage in A); height
//     in G (coverage in A); material (roughness, metalness, specular in
//     RGB, coverage in A). Loading premultiplies each frame by its own A,
//     so drawing is an over-composition of the knob on what lies beneath.
//   legacy, 8-bit RGBA, 5F x F: coverage in R; colour in RGB; height as the
//     mean of R, G and B; material in RGB; emission in R. Loading copies
//     the emission into the colour frame's A.
//
// Preparation: the texture is resized to the element's box times
// `oversampleTexture` (a non-square element gets an elliptic knob) when
// the layout gives the knob a new size (reflow), or at the next drawing;
// in between every frame only samples it.
//
// Thread safety: as UIKnob. reflow uses the context's shared resizer (one
// layout thread at a time); drawing, which runs on a pool worker beside
// other elements, uses a temporary one. The KnobImage is only read after
// loading, by any number of knobs at once.
#include "lumbra/image.h"
#include "quadrel/graphics/mipmap.h"
#include "quadrel/graphics/resizer.h"
#include "quadrel/pbrwidgets/knob.h"

#include <cstddef>

namespace quadrel {

class KnobImage {
public:
  KnobImage() = default;
  virtual ~KnobImage() = default;
  KnobImage(const KnobImage&) = delete;
  KnobImage& operator=(const KnobImage&) = delete;

  virtual bool isLegacy() { return isThreeFrame == 0; } // [any]
  int frameSize() const { return image.height; }        // F [any]

  int32_t isThreeFrame = 1; // 1 three-frame, 0 legacy
  lumbra::Image image;      // owned, rows top-down
};

// Decodes a knob texture from memory: a new KnobImage (free with
// destroyFree), or null when the bytes do not decode or the picture is not
// exactly three (16-bit or float samples) or five (8-bit samples) square
// frames wide. Float samples are converted to 16 bits. [ui]
KnobImage* loadKnobImage(const void* bytes, size_t size);

class UIImageKnob : public UIKnob {
public:
  // `image` stays the caller's and must outlive the knob. [ui]
  UIImageKnob(UIContext* context, KnobImage* image, Parameter* param);
  ~UIImageKnob() override; // [ui]

  // ---- style, read and written by scripts by these names (of UIKnob's,
  // the trail, its angles, knobRadius and animationTimeConstant apply).
  bool drawToDiffuse = true;
  bool drawToDepth = true;
  bool drawToMaterial = true;
  uint8_t emissive = 0;        // emission of the covered pixels at rest
  uint8_t emissiveHovered = 0; // while the pointer is over the knob
  uint8_t emissiveDragged = 0; // while dragged
  float oversampleTexture = 1.0f;
  int32_t diffuseInterpolation = 0; // 0 bilinear, else bicubic
  int32_t depthInterpolation = 0;
  int32_t materialInterpolation = 0;

  void reflow() override; // [ui] [event]
  void drawKnob(ImageRef<RGBA> diffuseMap, ImageRef<L16> depthMap, ImageRef<RGBA> materialMap,
                std::span<const box2i> dirtyRects) override;

  // Prepares the three-frame texture for the element's size unless it
  // already is; `resizer` may be null (a temporary one is used). [event] [worker]
  virtual void lazyResizeBADAMA16(ImageResizer* resizer);

  // The size the three-frame texture was last prepared at (-1 before),
  // and how many times it was. [event]
  vec2i preparedTextureSize() const { return vec2i(resizedWidth_, resizedHeight_); }
  int texturePreparations() const { return preparations_; }

private:
  uint8_t emissionByte() const;
  // Calls f(x, y, u, v) for every pixel of the dirty rectangles whose place
  // (u, v) in a W x H texture, turned by the value about the knob's centre
  // and scaled by `scale` texels a pixel, lies inside it.
  template <class F>
  void forEachTexturedPixel(std::span<const box2i> dirtyRects, int W, int H, float scale, F f);
  void prepareLegacy(ImageResizer* resizer);
  void drawThreeFrame(ImageRef<RGBA> diffuseMap, ImageRef<L16> depthMap,
                      ImageRef<RGBA> materialMap, std::span<const box2i> dirtyRects);
  void drawLegacy(ImageRef<RGBA> diffuseMap, ImageRef<L16> depthMap, ImageRef<RGBA> materialMap,
                  std::span<const box2i> dirtyRects);

  KnobImage* knobImage_;
  // Three-frame layout.
  Mipmap<RGBA16>* textureMipmap_ = nullptr;
  int resizedWidth_ = -1, resizedHeight_ = -1;
  int preparations_ = 0;
  // Legacy layout.
  Mipmap<L16>* coverageMipmap_ = nullptr;
  Mipmap<L16>* depthMipmap_ = nullptr;
  Mipmap<RGBA>* colorMipmap_ = nullptr;
  Mipmap<RGBA>* materialMipmap_ = nullptr;
  OwnedImage<L16>* scratchDepth_ = nullptr;
};

} // namespace quadrel
