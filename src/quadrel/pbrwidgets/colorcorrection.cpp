/*
 * Colour grading by lookup. The three channel tables share one aligned 768-byte block and start as
 * identity. Every setter ends in the twelve-argument setLiftGammaGainContrastRGB, which rebuilds
 * all three tables and marks the element dirty. onDrawRaw then remaps red, green and blue of each
 * pixel in the dirty rectangles through the tables and leaves alpha untouched.
 */
#include "quadrel/pbrwidgets/colorcorrection.h"

#include "quadrel/core/alloc.h"
#include "quadrel/math/portable.h"

#include <cmath>

namespace quadrel {

namespace {

// Three tables of 256 bytes each; tableG and tableB point into this block, so only tableR is
// freed.
constexpr size_t kTableBlock = 768;
constexpr size_t kTableAlignment = 32;

void buildTable(uint8_t* table, float lift, float gamma, float gain, float contrast) {
  const float invGamma = 1.0f / gamma;
  for (int i = 0; i < 256; ++i) {
    const float x = float(i) / 255.0f;
    // Lift raises the dark end while white stays put: x = 0 gives lift * gain and x = 1 gives
    // gain.
    float v = ((1.0f - x) * lift + x) * gain;
    // Clamped first, so the power below never sees a negative base or a value above 1.
    v = v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
    v = float(portable::pow(double(v), double(invGamma)));
    // A NaN (from a NaN setting) is taken as black rather than kept.
    v = v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
    // s is a smoothstep of v, and contrast blends linearly from v at 0 to s at 1. Example: v =
    // 0.25 gives s = 0.15625, which at contrast 1 becomes byte 40.
    const float s = v <= 0.0f ? 0.0f : (v >= 1.0f ? 1.0f : v * v * (3.0f - 2.0f * v));
    const float out = v * (1.0f - contrast) + s * contrast;
    const float scaled = out * 255.0f + 0.5f;
    // The added 0.5 and the truncation round to nearest, and the bounds stop a contrast outside
    // [0, 1] from wrapping the byte.
    table[i] = uint8_t(scaled > 0.0f ? (scaled < 255.0f ? int(scaled) : 255) : 0);
  }
}

} // namespace

UIColorCorrection::UIColorCorrection(UIContext* context) : UIElement(context, UIFlags::flagRaw) {
  tableR = static_cast<uint8_t*>(alignedMalloc(kTableBlock, kTableAlignment));
  tableG = tableR + 256;
  tableB = tableR + 512;
  for (int i = 0; i < 256; ++i)
    tableR[i] = tableG[i] = tableB[i] = uint8_t(i);
}

// Frees the whole block through tableR, with the same alignment it was allocated with.
UIColorCorrection::~UIColorCorrection() { alignedFree(tableR, kTableAlignment); }

void UIColorCorrection::setLiftGammaGainContrast(float lift, float gamma, float gain,
                                                 float contrast) {
  setLiftGammaGainContrastRGB(lift, gamma, gain, contrast, lift, gamma, gain, contrast, lift,
                              gamma, gain, contrast);
}

void UIColorCorrection::setLiftGammaGainRGB(float rLift, float rGamma, float rGain, float gLift,
                                            float gGamma, float gGain, float bLift, float bGamma,
                                            float bGain) {
  setLiftGammaGainContrastRGB(rLift, rGamma, rGain, 0.0f, gLift, gGamma, gGain, 0.0f, bLift,
                              bGamma, bGain, 0.0f);
}

void UIColorCorrection::setLiftGammaGainContrastRGB(float rLift, float rGamma, float rGain,
                                                    float rContrast, float gLift, float gGamma,
                                                    float gGain, float gContrast, float bLift,
                                                    float bGamma, float bGain, float bContrast) {
  buildTable(tableR, rLift, rGamma, rGain, rContrast);
  buildTable(tableG, gLift, gGamma, gGain, gContrast);
  buildTable(tableB, bLift, bGamma, bGain, bContrast);
  setDirtyWhole();
}

void UIColorCorrection::setLiftGammaGainContrastRGB(const float (&m)[3][4]) {
  setLiftGammaGainContrastRGB(m[0][0], m[0][1], m[0][2], m[0][3], m[1][0], m[1][1], m[1][2],
                              m[1][3], m[2][0], m[2][1], m[2][2], m[2][3]);
}

void UIColorCorrection::onDrawRaw(ImageRef<RGBA> rawMap, std::span<const box2i> dirtyRects) {
  for (const box2i& r : dirtyRects) {
    // Empty or inverted rectangles are skipped; no clipping is done, so the others must lie inside
    // rawMap.
    if (r.width() <= 0 || r.height() <= 0)
      continue;
    for (int y = r.min.y; y < r.max.y; ++y) {
      RGBA* row = rawMap.scanline(y);
      for (int x = r.min.x; x < r.max.x; ++x) {
        RGBA& p = row[x];
        p.r = tableR[p.r];
        p.g = tableG[p.g];
        p.b = tableB[p.b];
      }
    }
  }
}

} // namespace quadrel
