/*
 * Cuts a vertical filmstrip into frames, rescales them lazily and over-blends them
 * (FilmstripFrames), while the slider and knob turn pointer input into parameter changes and pick
 * the frame to draw. A size change, seen by reflow or by the size check before each draw, clears
 * the per-frame cache, and each draw rescales only the frame the current value shows before
 * blending it over the dirty rectangles. Every handler and the destructor check `param`, so a
 * control built with a null parameter does nothing, and a null or too-short strip leaves the
 * frames invalid, so nothing is drawn.
 */
#include "quadrel/flatwidgets/filmstrip.h"

#include "quadrel/core/check.h"
#include "quadrel/flatwidgets/picture.h"
#include "quadrel/gui/context.h"
#include "quadrel/gui/paramedit.h"

#include <algorithm>
#include <cmath>

namespace quadrel {

// ---- FilmstripFrames

FilmstripFrames::FilmstripFrames(const OwnedImage<RGBA>* strip, int n, int alpha)
    : filmstrip(nullptr), alphaChannel(alpha) {
  // On failure `filmstrip` stays null, so valid() is false and the other methods return early; n
  // >= 1 and h >= n keep sourceFrameHeight at least 1.
  QUADREL_CHECK_RETURN(strip != nullptr && n >= 1 && strip->h >= n, );
  filmstrip = strip;
  numFrames = n;
  // Rows left over by the division are never shown: a 130-row strip of 4 frames gives 32-row
  // frames and drops the last 2 rows.
  sourceFrameHeight = strip->h / n;
  frameCached.resize(size_t(n));
  for (uint8_t& c : frameCached)
    c = 0;
}

int FilmstripFrames::frameFor(double normalized) const {
  // lround rounds half away from zero, so 4 frames at 0.5 give lround(1.5) = 2. The clamp keeps
  // values outside 0..1 on the end frames, and the max keeps the bound at 0 when an invalid strip
  // has no frames.
  const long frame = std::lround(double(numFrames - 1) * normalized);
  return int(std::clamp(frame, 0L, long(std::max(numFrames - 1, 0))));
}

void FilmstripFrames::resize(int w, int h) {
  // An unchanged size keeps every rescaled frame. This runs before each draw, so only a real size
  // change costs rescales.
  if (!valid() || (resizedStrip.w == w && resizedStrip.h == h * numFrames))
    return;
  resizedStrip.size(w, h * numFrames);
  for (uint8_t& c : frameCached)
    c = 0;
}

void FilmstripFrames::cacheImage(int frame) {
  if (!valid() || frame < 0 || frame >= numFrames || frameCached[size_t(frame)])
    return;
  // Equals the h of the last resize, because the strip is sized to h * numFrames.
  const int H = resizedStrip.h / numFrames;
  const ImageRef<RGBA> source =
      filmstrip->toRef().crop(box2i::rectangle(0, frame * sourceFrameHeight, filmstrip->w, sourceFrameHeight));
  const ImageRef<RGBA> target = resizedStrip.toRef().crop(box2i::rectangle(0, frame * H, resizedStrip.w, H));
  rescalePicture(source, target, alphaChannel, &resizer);
  frameCached[size_t(frame)] = 1;
}

void FilmstripFrames::draw(ImageRef<RGBA> rawMap, std::span<const box2i> dirtyRects, vec2i offset,
                           int frameTop) {
  // Crops one frame's rows starting at frameTop. The dirty rectangles are in raw-map coordinates,
  // and translating them by the offset gives the same place in the element, and so in the frame.
  const ImageRef<RGBA> frame = resizedStrip.toRef().crop(
      box2i::rectangle(0, frameTop, resizedStrip.w, resizedStrip.h / std::max(numFrames, 1)));
  for (const box2i& r : dirtyRects)
    if (!r.empty())
      overBlend(rawMap.crop(r), frame.crop(r.translate(offset)));
}

// ---- UIFilmstripControl

UIFilmstripControl::UIFilmstripControl(UIContext* context, Parameter* p,
                                       const OwnedImage<RGBA>* filmstrip, int numFrames,
                                       int alphaChannel, float sensivity)
    : UIElement(context, UIFlags::flagRaw), param(p), frames(filmstrip, numFrames, alphaChannel),
      sensivity_(sensivity) {
  // With a null parameter the control never listens, and the destructor and the handlers skip it.
  QUADREL_CHECK_RETURN(p != nullptr, );
  context->listen(param, this);
}

UIFilmstripControl::~UIFilmstripControl() {
  if (param)
    context->stopListening(param, this);
}

void UIFilmstripControl::reflow() { frames.resize(width(), height()); }

void UIFilmstripControl::onBeginDrag() {
  if (param)
    param->beginParamEdit();
  setDirtyWhole();
}

void UIFilmstripControl::onStopDrag() {
  if (param)
    param->endParamEdit();
  setDirtyWhole();
}

void UIFilmstripControl::onMouseEnter() {
  if (param)
    param->beginParamHover();
}

void UIFilmstripControl::onMouseExit() {
  if (param)
    param->endParamHover();
}

// ---- UIFilmstripSlider

UIFilmstripSlider::UIFilmstripSlider(UIContext* context, FloatParameter* p,
                                     const OwnedImage<RGBA>* filmstrip, int numFrames, bool horiz)
    : UIFilmstripControl(context, p, filmstrip, numFrames, 3, 1.0f), horizontal(horiz) {}

Click UIFilmstripSlider::onMouseClick(int, int, int, bool isDoubleClick, MouseState mstate) {
  if (!param)
    return Click::unhandled;
  if (mstate.altPressed || isDoubleClick)
    setDefaultInOwnGesture(*param);
  return Click::startDrag;
}

void UIFilmstripSlider::onMouseDrag(int x, int y, int dx, int dy, MouseState mstate) {
  if (disabled || !param)
    return;
  // The horizontal axis is negated so that a rightward move counts like an upward vertical one;
  // both are scaled to a fraction of the element's length.
  const float displacement = horizontal ? -float(dx) / float(width()) : float(dy) / float(height());
  const float coordinate = horizontal ? -float(x) : float(y);
  const double cur = param->getNormalized();
  double next;
  if (!drag.step(cur, displacement, coordinate, mstate, param->getNormalizedDefault(), sensivity(),
                 next))
    return;
  // An equal value sends no automation, but the element is still redrawn.
  if (next != cur)
    setNormalizedFromGUI(*param, next);
  setDirtyWhole();
}

void UIFilmstripSlider::onDrawRaw(ImageRef<RGBA> rawMap, std::span<const box2i> dirtyRects) {
  if (!param || !frames.valid())
    return;
  // Sizing here as well as in reflow makes frame * height() the first row of the frame in
  // resizedStrip.
  frames.resize(width(), height());
  const int frame = frames.frameFor(param->getNormalized());
  cacheImage(frame);
  frames.draw(rawMap, dirtyRects, drawOffset(), frame * height());
}

// ---- UIFilmstripKnob

UIFilmstripKnob::UIFilmstripKnob(UIContext* context, FloatParameter* p,
                                 const OwnedImage<RGBA>* filmstrip, int numFrames)
    : UIFilmstripControl(context, p, filmstrip, numFrames, kResizeNoAlpha, 0.5f) {}

UIFilmstripKnob::UIFilmstripKnob(UIContext* context, IntegerParameter* p,
                                 const OwnedImage<RGBA>* filmstrip, int numFrames)
    : UIFilmstripControl(context, p, filmstrip, numFrames, kResizeNoAlpha, 0.5f) {}

float UIFilmstripKnob::distance(float a, float b, float c, float d) {
  return std::sqrt((b - a) * (b - a) + (d - c) * (d - c));
}

Click UIFilmstripKnob::onMouseClick(int x, int y, int, bool isDoubleClick, MouseState mstate) {
  if (!param)
    return Click::unhandled;
  // The disc inscribed in the largest centred square; its centre is the
  // middle of the square's first and last pixel.
  const float side = float(std::min(width(), height()));
  // Example: a 40 x 30 knob has side 30 and centre (19.5, 14.5). A click at (0, 0) lies about 24.3
  // from the centre, beyond the radius 15, so it passes through.
  const float cx = float(width() - 1) / 2, cy = float(height() - 1) / 2;
  if (distance(cx, float(x), cy, float(y)) > side / 2)
    return Click::unhandled;
  if (mstate.altPressed || isDoubleClick)
    setDefaultInOwnGesture(*param);
  // The drag starts from the value as it is now, after any reset to the default.
  dragValue = float(param->getNormalized());
  return Click::startDrag;
}

void UIFilmstripKnob::onStopDrag() {
  UIFilmstripControl::onStopDrag();
  // Drops the crosspoints this drag recorded, so the next drag starts without them.
  clearCrosspoints();
}

void UIFilmstripKnob::onMouseDrag(int, int y, int, int dy, MouseState mstate) {
  if (disabled || !param)
    return;
  double next;
  // Steps from the float copy rather than from the parameter, so for an integer parameter small
  // moves add up until they cross a step; an unchanged result sends nothing.
  if (!drag.step(dragValue, float(dy) / float(height()), float(y), mstate,
                 param->getNormalizedDefault(), sensivity(), next) ||
      next == double(dragValue))
    return;
  setNormalizedFromGUI(*param, next);
  dragValue = float(next);
}

void UIFilmstripKnob::setCurrentImage() {
  // Same rounding and clamping as frameFor; the row offset uses the rescaled frame height.
  currentFrame = std::max(0, int(std::lround(double(frames.numFrames - 1) * param->getNormalized())));
  currentFrame = std::min(currentFrame, frames.numFrames - 1);
  frameTop = currentFrame * (frames.resizedStrip.h / frames.numFrames);
  cacheImage(currentFrame);
}

void UIFilmstripKnob::onDrawRaw(ImageRef<RGBA> rawMap, std::span<const box2i> dirtyRects) {
  if (!param || !frames.valid())
    return;
  frames.resize(width(), height());
  setCurrentImage();
  frames.draw(rawMap, dirtyRects, drawOffset(), frameTop);
}

} // namespace quadrel
