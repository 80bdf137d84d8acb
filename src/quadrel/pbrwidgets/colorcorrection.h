#pragma once
// UIColorCorrection: grades the finished picture. Every pixel of its box
// gets its red, green and blue channels remapped through three 256-entry
// tables built from lift, gamma, gain and contrast; alpha is kept.
//
// It draws in the raw layer and never takes input (contains is false). Put
// above every other raw element (the editor gives it the highest zOrder),
// it runs last on each dirty rectangle: the frame restores the lit pixels
// there first, so each pixel is graded once per frame, never twice.
//
// Thread safety: the setters run while the editor is built [ui]; drawing
// on the frame's thread [event] [worker]. No lock of its own.
#include "quadrel/gui/element.h"

#include <cstdint>

namespace quadrel {

class UIColorCorrection : public UIElement {
public:
  explicit UIColorCorrection(UIContext* context); // identity tables [ui]
  ~UIColorCorrection() override;

  bool contains(int x, int y) override { return false; }
  void onDrawRaw(ImageRef<RGBA> rawMap, std::span<const box2i> dirtyRects) override;

  // The same values for red, green and blue.
  virtual void setLiftGammaGainContrast(float lift, float gamma, float gain, float contrast);
  // Per channel, contrast 0.
  virtual void setLiftGammaGainRGB(float rLift, float rGamma, float rGain, float gLift,
                                   float gGamma, float gGain, float bLift, float bGamma,
                                   float bGain);
  // Builds the tables, then marks the element dirty.
  virtual void setLiftGammaGainContrastRGB(float rLift, float rGamma, float rGain, float rContrast,
                                           float gLift, float gGamma, float gGain, float gContrast,
                                           float bLift, float bGamma, float bGain,
                                           float bContrast);
  // Rows red, green, blue; columns lift, gamma, gain, contrast.
  virtual void setLiftGammaGainContrastRGB(const float (&matrix)[3][4]);

  uint8_t* tableR; // 256 entries each, in one 32-byte aligned block of 768
  uint8_t* tableG;
  uint8_t* tableB;
};

} // namespace quadrel
