/*
 * Turns clicks into a delay time. onAnimate keeps currentTime_ and timeSinceTap_ current on each
 * tick. click reads them to either open a series or fold the new interval into a mean with halving
 * weights, then writes the result through one begin, set and end edit of the time parameter. The
 * constructor listens to both parameters, and the destructor removes those same two registrations.
 * onDrawRaw turns timeSinceTap_ into the width of the bar.
 */
#include "zorvane/taptempo.h"

#include "quadrel/gui/context.h"

#include <algorithm>

namespace zorvane {

using quadrel::box2i;
using quadrel::Click;
using quadrel::ImageRef;
using quadrel::RGBA;

UITapTempo::UITapTempo(quadrel::UIContext* context, quadrel::FloatParameter* time,
                       quadrel::BoolParameter* section)
    : UIElement(context, quadrel::UIFlags::flagRaw | quadrel::UIFlags::flagAnimated),
      RedrawingListener(this), timeParam_(time), sectionParam_(section) {
  std::fill_n(intervals_, maxIntervals, firstTapMs / 1000);
  context->listen(time, this);
  context->listen(section, this);
}

UITapTempo::~UITapTempo() {
  context->stopListening(timeParam_, this);
  context->stopListening(sectionParam_, this);
}

void UITapTempo::onAnimate(double dt, double time) {
  if (time < currentTime_)
    timeSinceTap_ = seriesPause; // a new clock: the old taps cannot be timed against it
  currentTime_ = time;
  timeSinceTap_ += dt;
  // After a full pause the value is pinned at seriesPause and no redraw is requested, so an idle
  // button stops repainting; the >= test in click then opens a new series.
  if (timeSinceTap_ > seriesPause) {
    timeSinceTap_ = seriesPause;
    return;
  }
  setDirtyWhole();
}

void UITapTempo::click() {
  double tempoMs = firstTapMs;
  if (timeSinceTap_ >= seriesPause) {
    lastTapTime_ = currentTime_;
    tapCount_ = 1;
    tapping_ = true;
    std::fill_n(intervals_, maxIntervals, firstTapMs / 1000);
    timeSinceTap_ = 0;
  } else {
    tapCount_ += 1;
    timeSinceTap_ = 0;
    // Until the first series has begun, tapping_ is false: the tap only restarts the bar and
    // writes nothing to the parameter.
    if (!tapping_)
      return;
    const double interval = currentTime_ - lastTapTime_;
    lastTapTime_ = currentTime_;
    intervals_[tapCount_ % maxIntervals] = interval;
    // The newest interval weighs 1, each older one half the next.
    const int n = std::min(tapCount_ - 1, maxIntervals);
    double sum = 0, weights = 0, w = 1;
    for (int j = 0; j < n; ++j, w *= 0.5) {
      sum += w * intervals_[(tapCount_ - j) % maxIntervals];
      weights += w;
    }
    // Taps at 0, 0.5 and 0.9 s store 0.5 in slot 2 and 0.4 in slot 3, so tempoMs = 1000 * (0.4 +
    // 0.5 * 0.5) / 1.5, about 433.
    tempoMs = 1000 * sum / weights;
  }
  timeParam_->beginParamEdit();
  timeParam_->setFromGUI(tempoMs);
  timeParam_->endParamEdit();
}

Click UITapTempo::onMouseClick(int, int, int, bool, quadrel::MouseState) {
  switchOnInOwnGesture(*sectionParam_);
  click();
  return Click::startDrag;
}

void UITapTempo::onDrawRaw(ImageRef<RGBA> rawMap, std::span<const box2i> dirtyRects) {
  const float W = float(position.width()), H = float(position.height());
  const float b = borderWidth * H;
  const bool dragged = context->dragged == this;
  const bool sectionOn = sectionParam_->getNormalized() >= 0.5;
  const RGBA bar = dragged                      ? colorDragged
                   : context->mouseOver == this ? colorHovered
                   : sectionOn                  ? color
                                                : colorDisabled;
  // For example, 0.755 s after a tap, a 100-pixel-wide button shows a 50-pixel bar.
  const float barWidth = float(timeSinceTap_ / seriesPause) * W;
  for (const box2i& rect : dirtyRects) {
    bindCanvasToArea(canvas_, rawMap, rect);
    canvas_.fillStyle(dragged ? linesColorDragged : linesColor);
    fillHorizontalLine(canvas_, 0, W, b / 2, b);
    fillHorizontalLine(canvas_, 0, W, H - b / 2, b);
    fillVerticalLine(canvas_, b / 2, 0, H, b);
    fillVerticalLine(canvas_, W - b / 2, 0, H, b);
    canvas_.fillStyle(bar);
    canvas_.beginPath();
    canvas_.rect(0, 0, barWidth, H);
    canvas_.fill();
  }
}

} // namespace zorvane
