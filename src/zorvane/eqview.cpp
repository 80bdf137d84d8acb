/*
 * Draws and edits a three-band equalizer: peak and RMS spectrum curves, three gain handles
 * numbered 1 to 3 and two crossover handles numbered 4 and 5, with 0 meaning no handle. The
 * constructor subscribes the view to six parameters and the destructor unsubscribes it from the
 * same six. Drawing and picking read width_, height_, widthUnit_ and binX_, which only reflow
 * sets, so reflow must run after each size change. setSpectrum stores new dB data and resets its
 * age. onAnimate ages that data, smooths the curves toward it and requests redraws. The mouse
 * handlers pick the nearest handle, open a parameter edit on click, move its normalized value
 * while dragging and close the edit when the drag stops.
 */
#include "zorvane/eqview.h"

#include "quadrel/gui/context.h"
#include "quadrel/math/portable.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zorvane {

using quadrel::box2i;
using quadrel::Click;
using quadrel::ImageRef;
using quadrel::MouseState;
using quadrel::RGBA;
using quadrel::vec2f;

// Fills a rectangle of the given thickness centred on y instead of stroking a line.
void fillHorizontalLine(quadrel::Canvas& canvas, float x1, float x2, float y, float thickness) {
  const float h = thickness / 2;
  canvas.beginPath();
  canvas.moveTo(x1, y - h);
  canvas.lineTo(x2, y - h);
  canvas.lineTo(x2, y + h);
  canvas.lineTo(x1, y + h);
  canvas.fill();
}

// The vertical counterpart of fillHorizontalLine: a filled rectangle centred on x.
void fillVerticalLine(quadrel::Canvas& canvas, float x, float y1, float y2, float thickness) {
  const float h = thickness / 2;
  canvas.beginPath();
  canvas.moveTo(x - h, y1);
  canvas.lineTo(x + h, y1);
  canvas.lineTo(x + h, y2);
  canvas.lineTo(x - h, y2);
  canvas.fill();
}

// A filled diamond whose corners lie r from the centre along both axes. For example, r = 5 at (10,
// 10) spans x 5..15 and y 5..15.
void fillLosange(quadrel::Canvas& canvas, float x, float y, float r) {
  canvas.beginPath();
  canvas.moveTo(x, y - r);
  canvas.lineTo(x + r, y);
  canvas.lineTo(x, y + r);
  canvas.lineTo(x - r, y);
  canvas.fill();
}

// Draws into the cropped part of the image and shifts the origin so callers keep using whole-view
// coordinates. For example, with rect.min = (40, 8), a point drawn at (40, 8) lands on the crop's
// first pixel.
void bindCanvasToArea(quadrel::Canvas& canvas, ImageRef<RGBA> raw, const box2i& rect) {
  canvas.initialize(raw.crop(rect));
  canvas.translate(-float(rect.min.x), -float(rect.min.y));
}

// Makes the parameter true as a complete gesture of its own (begin, set, end). It does nothing
// when the normalized value is already 0.5 or more.
void switchOnInOwnGesture(quadrel::BoolParameter& param) {
  if (param.getNormalized() >= 0.5)
    return;
  param.beginParamEdit();
  param.setFromGUI(true);
  param.endParamEdit();
}

namespace {

// Marks "no bound reached" in crossAtMin_ and crossAtMax_.
constexpr float kInfinity = std::numeric_limits<float>::infinity();
// The ends of the frequency axis and the outer limits used for the band centres.
constexpr float kLowestHz = 20.0f, kHighestHz = 20000.0f;
constexpr float kQuietDb = -110.0f;  // where the curves settle without data
constexpr float kVisibleDb = -90.0f; // the bottom edge of the spectrum

// MIDI note of a frequency; the logarithm in double precision.
float noteOf(float ratioTo440) {
  // A ratio of 1 gives 69, and a ratio of 2 gives 81, twelve notes per doubling.
  return float(12.0 * quadrel::portable::log2(double(ratioTo440)) + 69.0);
}

} // namespace

// flagRaw and flagAnimated route drawing to onDrawRaw and timing to onAnimate. sampleRate_ stays
// NaN until setSpectrum runs.
UIEQView::UIEQView(quadrel::UIContext* context, quadrel::BoolParameter* spectrum,
                   quadrel::FloatParameter* low, quadrel::FloatParameter* mid,
                   quadrel::FloatParameter* high, quadrel::FloatParameter* cross1,
                   quadrel::FloatParameter* cross2)
    : UIElement(context, quadrel::UIFlags::flagRaw | quadrel::UIFlags::flagAnimated),
      RedrawingListener(this), spectrumParam_(spectrum),
      sampleRate_(std::numeric_limits<float>::quiet_NaN()), crossAtMin_(kInfinity),
      crossAtMax_(-kInfinity), gainParams_{low, mid, high}, crossoverParams_{cross1, cross2} {
  // These starting levels lie below kVisibleDb, so nothing shows until data arrives.
  std::fill_n(spectrumIn_, spectrumSize, -140.0f);
  std::fill_n(peakCurve_, spectrumSize, -150.0f);
  std::fill_n(rmsCurve_, spectrumSize, -150.0f);
  context->listen(spectrum, this);
  context->listen(cross1, this);
  context->listen(cross2, this);
  context->listen(low, this);
  context->listen(mid, this);
  context->listen(high, this);
  // The ratios 20000/440 and 20/440 as single-precision constants.
  noteMax_ = noteOf(45.454544f);
  noteMin_ = noteOf(0.045454547f);
}

// Unsubscribes from the six parameters listened to in the constructor.
UIEQView::~UIEQView() {
  for (quadrel::FloatParameter* p : gainParams_)
    context->stopListening(p, this);
  for (quadrel::FloatParameter* p : crossoverParams_)
    context->stopListening(p, this);
  context->stopListening(spectrumParam_, this);
}

// spectrumDb must hold at least spectrumSize values. Resetting the age makes the data count as new
// for dataValidity seconds.
void UIEQView::setSpectrum(float sampleRate, const float* spectrumDb) {
  sampleRate_ = sampleRate;
  std::copy_n(spectrumDb, spectrumSize, spectrumIn_);
  timeSinceSpectrum_.exchange(0.0f);
}

// Maps notes linearly between noteMin_ (20 Hz, x = 0) and noteMax_ (20000 Hz, x = width_) and
// clamps frequencies outside that range to the edges. For example, 632 Hz, the geometric midpoint,
// lands near width_ / 2.
float UIEQView::frequencyToX(float hz) const {
  // Below 1e-6 Hz (and NaN) counts as 1 Hz.
  const float note = noteOf(hz >= 1e-6f ? hz / 440.0f : 1.0f / 440.0f);
  const float n = std::min(noteMax_, std::max(noteMin_, note));
  return (n - noteMin_) * width_ / (noteMax_ - noteMin_);
}

// Crossovers may arrive in either order. Both crossover handles sit at half height. For example,
// crossovers of 200 and 2000 give band centres of about 63, 632 and 6325 Hz.
UIEQView::Points UIEQView::computePointPositions(const float crossovers[2],
                                                 const float gains[3]) const {
  Points p;
  for (int i = 0; i < 2; ++i)
    p.cross[i] = vec2f(frequencyToX(crossovers[i]), height_ / 2);
  // The gain handles stand at the geometric centres of their bands.
  const float lo = std::min(crossovers[0], crossovers[1]);
  const float hi = std::max(crossovers[0], crossovers[1]);
  const float centres[3] = {std::sqrt(kLowestHz * lo), std::sqrt(lo * hi),
                            std::sqrt(hi * kHighestHz)};
  for (int i = 0; i < 3; ++i)
    p.gain[i] = vec2f(frequencyToX(centres[i]), gainToY(gains[i]));
  return p;
}

// Reads the live parameter values; n is a handle number as elsewhere.
vec2f UIEQView::pointPosition(int n) const {
  const float gains[3] = {float(gainParams_[0]->readValue()), float(gainParams_[1]->readValue()),
                          float(gainParams_[2]->readValue())};
  const float crossovers[2] = {float(crossoverParams_[0]->readValue()),
                               float(crossoverParams_[1]->readValue())};
  return computePointPositions(crossovers, gains)[n];
}

bool UIEQView::spectrumOn() const {
  return spectrumParam_->getNormalized() >= 0.5;
}

// Callers pass 1 to 5: 1..3 select the low, mid and high gains, and 4 and 5 select the two
// crossovers.
quadrel::FloatParameter* UIEQView::pointParam(int n) const {
  return n <= 3 ? gainParams_[n - 1] : crossoverParams_[n - 4];
}

// widthUnit_ is the unit of the pick radius.
void UIEQView::reflow() {
  width_ = float(position.width());
  height_ = float(position.height());
  widthUnit_ = width_ / 256;
  binX_[0] = 0;
  // Bins are spaced linearly from 20 Hz: k = 1 gives about 124.6 Hz and k = 191 gives 20000 Hz.
  // Bin 0 is pinned to the left edge.
  for (int k = 1; k < spectrumSize; ++k)
    binX_[k] = frequencyToX(float(k) / 191.0f * 19980.0f + kLowestHz);
}

// ------------------------------------------------------------- animation

void UIEQView::onAnimate(double dt, double) {
  // Frame times add up until they exceed minimumAnimationDelta. The curves then advance once by
  // the whole sum, and a NaN sum also returns early here.
  timeSinceSpectrum_.fetch_add(float(dt));
  animationTime_ += dt;
  if (!(animationTime_ > minimumAnimationDelta))
    return;
  const bool newData = timeSinceSpectrum_.load() < dataValidity;
  if (rateLimiteAnimation(animationTime_, newData))
    setDirtyWhole();
  animationTime_ = 0;
}

// One-pole smoothing with coefficient exp(-s / decay time). For example, when s equals the decay
// time the coefficient is about 0.37, so a curve covers about 63 % of the distance in one step.
// Without new data, both curves settle toward kQuietDb.
bool UIEQView::rateLimiteAnimation(double dt, bool newData) {
  const double s = std::max(dt, 0.0001);
  const double aR = quadrel::portable::exp(-s / rmsDecayTime);
  const double aP = quadrel::portable::exp(-s / peakDecayTime);
  bool active = false;
  for (int k = 0; k < spectrumSize; ++k) {
    if (newData) {
      const double in = spectrumIn_[k];
      rmsCurve_[k] = float((1 - aR) * in + aR * rmsCurve_[k]);
      // Instant attack, exponential release toward the input.
      peakCurve_[k] = float(std::max(in, (1 - aP) * in + aP * peakCurve_[k]));
    } else {
      rmsCurve_[k] = float(aR * rmsCurve_[k] + (1 - aR) * kQuietDb);
      peakCurve_[k] = float(aP * peakCurve_[k] + (1 - aP) * kQuietDb);
    }
    // The view stays active while any peak bin shows above the bottom edge.
    active |= peakCurve_[k] > kVisibleDb;
  }
  // One more redraw after the last visible bin went under.
  const bool redraw = active || !wasIdle_;
  wasIdle_ = !active;
  return redraw;
}

// --------------------------------------------------------------- drawing

void UIEQView::drawCurve(const float* curve) {
  // 107 vertices: every bin up to 21, then every second one, where the
  // logarithmic axis packs them close.
  canvas_.beginPath();
  // Starting at the bottom-left and ending at the bottom-right closes the shape, so the fill
  // covers the area under the curve.
  canvas_.moveTo(0, height_);
  for (int k = 0; k <= 21; ++k)
    canvas_.lineTo(binX_[k], levelToY(curve[k]));
  for (int k = 23; k < spectrumSize; k += 2)
    canvas_.lineTo(binX_[k], levelToY(curve[k]));
  canvas_.lineTo(width_, height_);
  canvas_.fill();
}

// Each dirty rectangle gets a complete redraw through its own cropped canvas. The layers are
// peaks, then RMS, then band lines and handles, then the veil on top.
void UIEQView::onDrawRaw(ImageRef<RGBA> rawMap, std::span<const box2i> dirtyRects) {
  const bool on = spectrumOn();
  const bool veil = !on && context->mouseOver == this;
  const float gains[3] = {float(gainParams_[0]->readValue()), float(gainParams_[1]->readValue()),
                          float(gainParams_[2]->readValue())};
  const float crossovers[2] = {float(crossoverParams_[0]->readValue()),
                               float(crossoverParams_[1]->readValue())};
  const Points pts = computePointPositions(crossovers, gains);

  struct Pair {
    RGBA line, point;
  };
  // While the view is on and nothing is dragged, only the hovered handle is highlighted. During a
  // drag, only the dragged handle gets the dragged colours. When the view is off, the other
  // handles use the disabled colours.
  auto colours = [&](int n) -> Pair {
    if (on && draggedPoint_ == 0)
      return hoveredPoint_ == n ? Pair{colorEQLineHovered, colorEQPointHovered}
                                : Pair{colorEQLine, colorEQPoint};
    if (draggedPoint_ == n)
      return {colorEQLineDragged, colorEQPointDragged};
    return on ? Pair{colorEQLine, colorEQPoint} : Pair{colorEQLineDisabled, colorEQPointDisabled};
  };

  // Line width and handle radius scale with the view's height.
  const float lw = eqLineWidth * height_, r = eqPointRadius * height_;
  const float cL = std::min(pts.cross[0].x, pts.cross[1].x);
  const float cH = std::max(pts.cross[0].x, pts.cross[1].x);
  // Each band line stops half a line width short of each crossover line. A band is left without a
  // line when its crossovers are closer than lw.
  const float segments[3][2] = {
      {0, cL - lw / 2}, {cL + lw / 2, cH - lw / 2}, {cH + lw / 2, width_}};

  for (const box2i& rect : dirtyRects) {
    bindCanvasToArea(canvas_, rawMap, rect);
    canvas_.fillStyle(colorSpectrumPeaks);
    drawCurve(peakCurve_);
    canvas_.fillStyle(colorSpectrumRMS);
    drawCurve(rmsCurve_);

    for (int band = 0; band < 3; ++band) {
      const Pair c = colours(band + 1);
      const vec2f p = pts.gain[band];
      if (segments[band][1] > segments[band][0]) {
        canvas_.fillStyle(c.line);
        fillHorizontalLine(canvas_, segments[band][0], segments[band][1], p.y, lw);
      }
      canvas_.fillStyle(c.point);
      fillLosange(canvas_, p.x, p.y, r);
    }
    for (int i = 0; i < 2; ++i) {
      const Pair c = colours(4 + i);
      const float x = pts.cross[i].x;
      canvas_.fillStyle(c.line);
      fillVerticalLine(canvas_, x, 0, height_ - 1, lw);
      canvas_.fillStyle(c.point);
      fillLosange(canvas_, x, height_ / 2, r);
    }
    if (veil) {
      canvas_.fillStyle(disabledAreaColor);
      canvas_.beginPath();
      canvas_.rect(0, 0, width_, height_);
      canvas_.fill();
    }
  }
}

// ----------------------------------------------------------------- input

int UIEQView::pickPoint() const {
  if (!spectrumOn())
    return 0;
  // Uses the values cached by updateHoveredPoint, so that refresh must come first.
  const Points p = computePointPositions(crossoverValues_, gainValues_);
  // The pick radius is 40 / 256 of the width, and only strictly closer handles win.
  float best = 40 * widthUnit_;
  int found = 0;
  for (int n = 1; n <= numPoints; ++n) {
    const float d =
        quadrel::portable::hypot(float(lastMouseX_) - p[n].x, float(lastMouseY_) - p[n].y);
    if (d < best) { // on a tie the lower-numbered handle keeps it
      found = n;
      best = d;
    }
  }
  return found;
}

// Refreshes the cached values and returns true only when the hovered handle changed.
bool UIEQView::updateHoveredPoint() {
  for (int i = 0; i < 3; ++i)
    gainValues_[i] = float(gainParams_[i]->readValue());
  for (int i = 0; i < 2; ++i)
    crossoverValues_[i] = float(crossoverParams_[i]->readValue());
  const int found = pickPoint();
  if (found == hoveredPoint_)
    return false;
  // The parameters' other listeners (the global hint) follow the hover.
  if (hoveredPoint_ != 0)
    pointParam(hoveredPoint_)->endParamHover();
  hoveredPoint_ = found;
  if (found != 0)
    pointParam(found)->beginParamHover();
  return true;
}

void UIEQView::onMouseEnter() {
  setDirtyWhole();
}

void UIEQView::onMouseMove(int x, int y, int, int, MouseState) {
  lastMouseX_ = x;
  lastMouseY_ = y;
  if (updateHoveredPoint())
    setDirtyWhole();
}

void UIEQView::onMouseExit() {
  // Parks the remembered pointer at (1000, 1000) so the pick normally finds no handle and the
  // hover ends.
  lastMouseX_ = lastMouseY_ = 1000;
  updateHoveredPoint();
  // Always: the veil of a switched-off view follows the pointer out.
  setDirtyWhole();
}

Click UIEQView::onMouseClick(int x, int y, int, bool isDoubleClick, MouseState mstate) {
  lastMouseX_ = x;
  lastMouseY_ = y;
  if (updateHoveredPoint())
    setDirtyWhole();
  // A click on a switched-off view only turns the spectrum on and starts no drag.
  if (!spectrumOn()) {
    switchOnInOwnGesture(*spectrumParam_);
    return Click::handled;
  }
  if (draggedPoint_ != 0)
    return Click::unhandled;
  const int n = pickPoint();
  if (n == 0)
    return Click::unhandled;
  // The edit opens here, but editedPoint_ is set only once the toolkit calls onBeginDrag.
  draggedPoint_ = n;
  quadrel::FloatParameter* p = pointParam(n);
  p->beginParamEdit();
  // Alt or a double click resets the parameter to its default.
  if (mstate.altPressed || isDoubleClick)
    p->setFromGUINormalized(p->getNormalizedDefault());
  return Click::startDrag;
}

void UIEQView::onBeginDrag() {
  editedPoint_ = draggedPoint_;
}

void UIEQView::onMouseDrag(int x, int y, int dx, int dy, MouseState mstate) {
  lastMouseX_ = x;
  lastMouseY_ = y;
  updateHoveredPoint();
  if (editedPoint_ == 0)
    return;
  quadrel::FloatParameter* p = pointParam(editedPoint_);
  // Up raises a gain, right raises a crossover; a full height or width
  // sweeps the whole range at sensitivity 1.
  const bool gain = editedPoint_ <= 3;
  // Screen y grows downward, so subtracting dy / height raises a gain when the pointer moves up.
  // For example, with height 200, dy = -20, no Shift and sensivity 1, the value rises by 0.1.
  const float delta = gain ? float(dy) : -float(dx);
  const float size = gain ? height_ : width_;
  const float coordinate = gain ? float(y) : -float(x);
  const double cur = p->getNormalized();
  const double fine = mstate.shiftPressed ? 0.1 : 1.0;
  const double wanted =
      mstate.altPressed ? p->getNormalizedDefault() : cur - double(delta / size) * fine * sensivity;

  // A value pushed onto a bound stays there until the pointer comes back
  // past the coordinate where it got there.
  if (coordinate > crossAtMin_ || coordinate < crossAtMax_)
    return;
  if (cur > 0 && wanted <= 0)
    crossAtMin_ = coordinate;
  if (cur < 1 && wanted >= 1)
    crossAtMax_ = coordinate;
  // Leaving a bound clears its stored coordinate.
  const double t = std::clamp(wanted, 0.0, 1.0);
  if (t > 0)
    crossAtMin_ = kInfinity;
  if (t < 1)
    crossAtMax_ = -kInfinity;
  // The parameter is written only when the value actually changes.
  if (t != cur)
    p->setFromGUINormalized(t);
  setDirtyWhole();
}

// Closes the edit opened on click and clears both handles and both bounds for the next drag.
void UIEQView::onStopDrag() {
  if (editedPoint_ != 0)
    pointParam(editedPoint_)->endParamEdit();
  draggedPoint_ = editedPoint_ = 0;
  crossAtMin_ = kInfinity;
  crossAtMax_ = -kInfinity;
}

} // namespace zorvane
