/*
 * Shows a parameter's value on a panel that rises during edits. The listener calls can come from
 * any thread, so they only set the atomic flags `editing` and `changed`. onAnimate, on the timer,
 * consumes those flags, refreshes the text held in textBuffer, and moves `visibility` toward shown
 * or hidden at rates set by timeIn and timeOut. onDrawBufferedPBR maps visibility to a rising
 * panel and then a growing plate with text, written into the element's buffers with matching
 * opacity.
 */
#include "quadrel/pbrwidgets/paramhint.h"

#include "quadrel/core/check.h"
#include "quadrel/gui/context.h"

#include <algorithm>
#include <cstring>

namespace quadrel {

namespace {

RGBA mix(RGBA a, RGBA b, float t) {
  // Linear blend per channel, rounded to nearest: x 90, y 245 and t 0.5 give 168.
  const auto m = [t](uint8_t x, uint8_t y) { return uint8_t(float(x) + (float(y) - float(x)) * t + 0.5f); };
  return RGBA{m(a.r, b.r), m(a.g, b.g), m(a.b, b.b), m(a.a, b.a)};
}

} // namespace

UIParamHint::UIParamHint(UIContext* context, Parameter* p, Font* f)
    : UIBufferedElementPBR(context, UIFlags::flagPBR | UIFlags::flagAnimated), param(p),
      timeSinceEdit(holdTime), font(f) {
  // The destructor and onAnimate both test param for null, so a hint built without a parameter
  // does nothing.
  QUADREL_CHECK_RETURN(p != nullptr, );
  context->listen(param, this);
}

UIParamHint::~UIParamHint() {
  if (param)
    context->stopListening(param, this);
}

void UIParamHint::onParameterChanged(Parameter*) { changed.store(true); }

void UIParamHint::onBeginParameterEdit(Parameter*) {
  editing.store(true);
  // Setting changed as well makes the next animation step refresh the text even before the value
  // moves.
  changed.store(true);
}

void UIParamHint::onEndParameterEdit(Parameter*) { editing.store(false); }

std::string_view UIParamHint::paramString() {
  // The value text is bounded to 128 bytes, which leaves the rest of the 256-byte buffer for a
  // space, the label and the terminator.
  param->toDisplayN(textBuffer, 128);
  size_t n = strnlen(textBuffer, 128);
  const char* label = param->label();
  // room counts the bytes left before the final terminator. The space takes one of them, so at
  // most room - 1 label bytes are copied.
  const size_t room = sizeof textBuffer - 1 - n;
  if (room > 0) {
    textBuffer[n++] = ' ';
    const size_t l = std::min(std::strlen(label), room - 1);
    std::memcpy(textBuffer + n, label, l);
    n += l;
  }
  textBuffer[n] = 0;
  return std::string_view(textBuffer, n);
}

void UIParamHint::onAnimate(double dt, double) {
  if (!param)
    return;
  // exchange clears the flag in the same step that reads it, so a change arriving after this line
  // is seen on the next tick rather than lost.
  const bool sawChange = changed.exchange(false);
  bool textChanged = false;
  if (editing.load()) {
    timeSinceEdit = 0;
    if (sawChange) {
      // The old text is copied aside because paramString rewrites textBuffer, the same storage
      // shownText points into.
      char before[sizeof textBuffer];
      const size_t n = shownText.size();
      std::memcpy(before, shownText.data() ? shownText.data() : "", n);
      shownText = paramString();
      // Only a real difference in the text forces a redraw; a change with the same display text
      // does not.
      textChanged = shownText != std::string_view(before, n);
    }
  }
  // While editing, timeSinceEdit is reset on every tick, so the target stays 1 until holdTime
  // seconds after the edit ends.
  const float target = timeSinceEdit < holdTime ? 1.0f : 0.0f;
  float next = visibility;
  // Linear ramps clamped at the target: with timeIn 0.15 and dt 0.05, visibility rises by a third
  // each tick.
  if (next < target)
    next = std::min(target, float(double(next) + dt / timeIn));
  else if (next > target)
    next = std::max(target, float(double(next) - dt / timeOut));
  if (next != visibility || textChanged) {
    visibility = next;
    setDirtyWhole();
  }
  timeSinceEdit += dt;
}

void UIParamHint::onDrawBufferedPBR(ImageRef<RGBA> diffuse, ImageRef<L16> depth,
                                    ImageRef<RGBA> material, ImageRef<L8> diffuseOpacity,
                                    ImageRef<L8> depthOpacity, ImageRef<L8> materialOpacity) {
  const int W = diffuse.w, H = diffuse.h;
  // Visibility from 0 to 0.5 drives f, the panel's rise, and from 0.5 to 1 drives e, the plate's
  // growth and lighting. At 0.75, f is 1 and e is 0.5.
  const float f = std::min(2 * visibility, 1.0f);
  const float e = std::max(0.0f, 2 * visibility - 1);
  // panelTop counts down from H: f 0.5 with H 40 makes the panel cover rows 20 to 40.
  const int panelTop = H - int(f * float(H));

  // The veil over what has not risen yet.
  for (int y = 0; y < panelTop; ++y)
    for (int x = 0; x < W; ++x)
      material(x, y) = mix(material(x, y), hiddenMaterial, hiddenMaterialAlpha);

  // All three opacity buffers follow f, so the whole element, veil included, fades in as the panel
  // rises.
  const uint8_t opacity = uint8_t(int(f * 255 + 0.5f));
  fillBox(diffuseOpacity, box2i(0, 0, W, H), L8{opacity});
  fillBox(depthOpacity, box2i(0, 0, W, H), L8{opacity});
  fillBox(materialOpacity, box2i(0, 0, W, H), L8{opacity});
  if (f <= 0)
    return;

  const box2i panel(0, panelTop, W, H);
  fillBox(depth, panel, L16{0});
  fillBox(diffuse, panel, panelDiffuse);

  // The plate scales from 80% to 100% of the element, centred, and is clipped to the risen panel:
  // W 50 with e 0 gives x 5 to 45.
  const float r = 0.8f + 0.2f * e;
  const float pw = r * float(W), ph = r * float(H);
  const float px = (float(W) - pw) / 2, py = (float(H) - ph) / 2;
  const box2i plate =
      box2i(int(px + 0.5f), int(py + 0.5f), int(px + pw + 0.5f), int(py + ph + 0.5f)).intersection(panel);
  if (plate.empty())
    return;
  fillBox(depth, plate,
          L16{uint16_t(float(plateDepthStart) + (float(plateDepthEnd) - float(plateDepthStart)) * e + 0.5f)});
  fillBox(material, plate, plateMaterial);
  fillBox(diffuse, plate, mix(plateDiffuseStart, plateDiffuseEnd, e));
  if (font && !shownText.empty()) {
    const float size = textSize * r;
    const ImageRef<RGBA> onPlate = diffuse.crop(plate);
    const float cx = float(W) / 2 - float(plate.min.x);
    // The baseline is placed so that the x-height is centred vertically on the element, then moved
    // into the plate crop's coordinates.
    const float baseline = float(H) / 2 + font->getHeightOfx(size) / 2 - float(plate.min.y);
    fillText(onPlate, *font, shownText, size, 0.0f, mix(textColorStart, textColorEnd, e), cx,
             baseline, HorizontalAlignment::center, VerticalAlignment::baseline);
  }
}

} // namespace quadrel
