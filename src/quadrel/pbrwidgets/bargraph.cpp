/*
 * Draws a level meter. setValues normalises values under valueMutex and then raises the atomic
 * changed flag. onAnimate clears that flag on a timer tick and marks the whole element dirty.
 * onDrawPBR then reads each column through getValue, which takes the same lock once per column,
 * and fills one rectangle per LED into the depth, diffuse and material maps, once for each dirty
 * rectangle. bargraphLEDOffAmount decides how far each LED is from lit.
 */
#include "quadrel/pbrwidgets/bargraph.h"

#include "quadrel/core/check.h"
#include "quadrel/graphics/draw.h"

#include <algorithm>

namespace quadrel {

float bargraphLEDOffAmount(float v, int j, int numLEDs) {
  const float L = float(numLEDs);
  // C lies one LED below the value: a threshold at or below C is fully lit, one at or above v is
  // fully off, and thresholds between them get a smoothstep.
  const float C = v - 1 / L;
  // One LED is the bottom one: 0/0 would give no threshold at all.
  const float t = numLEDs > 1 ? 1 - float(j) / (L - 1) : 0.0f;
  if (C >= t)
    return 0;
  if (v <= t)
    return 1;
  // Example: with 5 LEDs and v = 0.6, C = 0.4; LED 2 has t = 0.5, so x = 0.1 / 0.2 = 0.5 and the
  // smoothstep returns 0.5, half off.
  const float x = std::clamp((t - C) / (v - C), 0.0f, 1.0f);
  return x * x * (3 - 2 * x);
}

UIBargraph::UIBargraph(UIContext* context, int bars, std::span<const RGBA> colors, float minV,
                       float maxV)
    : UIElement(context, UIFlags::flagPBR | UIFlags::flagAnimated), numBars(std::max(bars, 0)),
      minValue(minV), maxValue(maxV) {
  QUADREL_CHECK_RETURN(bars > 0 && !colors.empty(), );
  ledColors.appendN(colors.data(), colors.size());
  values.resize(size_t(numBars));
  for (float& v : values)
    v = 0;
  valueMutex.lazyThreadSafeInitialization();
}

void UIBargraph::setValues(std::span<const float> newValues) {
  {
    ScopedLock lock(valueMutex);
    const size_t n = std::min(newValues.size(), values.length());
    for (size_t i = 0; i < n; ++i) {
      // Example: with range [-60, 0], a value of -15 maps to 0.75.
      const float x = (newValues[i] - minValue) / (maxValue - minValue);
      values[i] = x > 0 ? (x < 1 ? x : 1) : 0; // a NaN gives 0
    }
  }
  // This is a release store made after the lock is dropped, paired with onAnimate's acq_rel
  // exchange; several calls between ticks still cause only one redraw.
  changed.store(true, std::memory_order_release);
}

float UIBargraph::getValue(int index) {
  ScopedLock lock(valueMutex);
  return index >= 0 && size_t(index) < values.length() ? values[size_t(index)] : 0.0f;
}

void UIBargraph::onAnimate(double, double) {
  bool expected = true;
  // Testing and clearing in one atomic step means a setValues racing with this tick is either seen
  // now or leaves the flag set for the next tick.
  if (changed.compare_exchange_strong(expected, false, std::memory_order_acq_rel))
    setDirtyWhole();
}

void UIBargraph::onDrawPBR(ImageRef<RGBA> diffuseMap, ImageRef<L16> depthMap,
                           ImageRef<RGBA> materialMap, std::span<const box2i> dirtyRects) {
  const int L = int(ledColors.length());
  if (numBars <= 0 || L <= 0)
    return;
  const float W = float(width()), H = float(height());
  const float m = 0.06f * W;
  const float c = (W - 2 * m) / float(numBars);
  const float l = (H - 2 * m) / float(L);
  const vec2i o = drawOffset();
  for (int i = 0; i < numBars; ++i) {
    const float v = getValue(i);
    const float x1 = (float(i) + 0.15f) * c + m, x2 = x1 + 0.7f * c;
    for (int j = 0; j < L; ++j) {
      const float y1 = (float(j) + 0.1f) * l + m, y2 = y1 + 0.8f * l;
      const float D = bargraphLEDOffAmount(v, j, L);
      // E is the emission, from 0 to 160. lit scales each channel by (E + 255) / 510 with
      // rounding: 255 becomes 208 at E = 160, and an off LED keeps 128.
      const int E = int((1 - D) * 160 + 0.5f);
      const RGBA col = ledColors[size_t(j)];
      const auto lit = [E](uint8_t ch) { return uint8_t((ch * (E + 255) + 255) / 510); };
      const RGBA diffuse{lit(col.r), lit(col.g), lit(col.b), uint8_t(E)};
      // Drawn per dirty rectangle, clipped: an element partly outside the
      // maps gets smaller views than its own rectangle.
      for (const box2i& r : dirtyRects) {
        if (r.empty())
          continue;
        // Element coordinates are shifted into the cropped view by subtracting the draw offset and
        // the rectangle's origin.
        const float dx = -float(o.x + r.min.x), dy = -float(o.y + r.min.y);
        aaFillRectFloat<true>(depthMap.crop(r), x1 + dx, y1 + dy, x2 + dx, y2 + dy, L16{16000}, 1.0f);
        aaFillRectFloat<true>(diffuseMap.crop(r), x1 + dx, y1 + dy, x2 + dx, y2 + dy, diffuse, 1.0f);
        aaFillRectFloat<true>(materialMap.crop(r), x1 + dx, y1 + dy, x2 + dx, y2 + dy,
                              RGBA{0, 128, 255, 255}, 1.0f);
      }
    }
  }
}

} // namespace quadrel
