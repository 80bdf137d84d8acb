#pragma once
// UIEQView: the editor's spectral-EQ panel, and the canvas fills of
// axis-aligned bars and diamonds that the editor's raw-layer widgets share.
//
// Summary
//   The view shows the output spectrum the engine sends (192 levels in dB,
//   20 Hz to 20 kHz, linear in frequency) as two filled curves over a
//   logarithmic frequency axis: a peak curve with instant attack and an RMS
//   curve, both released exponentially. Over them sits the three-band EQ:
//   a level line per band, a vertical line at each crossover and five
//   diamond handles. Handles 1 to 3 drag the band gains ("EQ Low", "EQ Mid",
//   "EQ High", -24 to +12 dB, bottom to top), handles 4 and 5 the crossovers
//   ("EQ Cross1", "EQ Cross2", left to right). While "Spectrum" is off the EQ
//   is drawn in its disabled colours, no handle is hovered or dragged, and a
//   click anywhere switches "Spectrum" on.
//
//   A drag that pushes a value onto a bound of its range leaves it there
//   until the pointer comes back past the place where the bound was
//   reached, so that overshooting does not shift the handle under the hand.
//
//   The smoothing runs at most once per `minimumAnimationDelta` and asks for
//   redraws only while something of the curves is visible (above -90 dB):
//   with silent input the view settles and stops marking itself dirty.
//
// Thread safety
//   Input, layout, animation and drawing run under the window's
//   serialisation [event] [timer] [worker], never two at once for one view.
//   setSpectrum is [timer] (the editor's animation step). The
//   IParameterListener methods are [any], the audio thread included: they
//   only mark the view dirty. `timeSinceSpectrum` is the one field two
//   operations change without that serialisation in mind (setSpectrum
//   zeroes it, onAnimate adds to it), so it is atomic.
#include <atomic>
#include <cstdint>

#include "quadrel/canvas/canvas.h"
#include "quadrel/client/params.h"
#include "quadrel/gui/element.h"

namespace zorvane {

// The rectangle from x1 to x2 of thickness t centred on y, as one complete
// filled path in the canvas's current fill colour.
void fillHorizontalLine(quadrel::Canvas& canvas, float x1, float x2, float y, float thickness);
// The rectangle from y1 to y2 of thickness t centred on x.
void fillVerticalLine(quadrel::Canvas& canvas, float x, float y1, float y2, float thickness);
// The diamond with corners r above, right of, below and left of (x, y).
void fillLosange(quadrel::Canvas& canvas, float x, float y, float r);

// Binds `canvas` to the part of `raw` that `rect` covers, translated so that
// drawing uses the coordinates of `raw`, clipped to `rect`.
void bindCanvasToArea(quadrel::Canvas& canvas, quadrel::ImageRef<quadrel::RGBA> raw,
                      const quadrel::box2i& rect);

// Switches `param` on, when it is off, in an edit gesture of its own: what
// using a widget of a switched-off section does first. [event]
void switchOnInOwnGesture(quadrel::BoolParameter& param);

// The parameter listening of the editor's own widgets: a change or a
// gesture on any of their parameters redraws the whole widget; hovers are
// not shown. [any]: it only marks the widget dirty, on whatever thread the
// parameter changes.
class RedrawingListener : public quadrel::IParameterListener {
public:
  explicit RedrawingListener(quadrel::UIElement* widget) : widget_(widget) {}
  void onParameterChanged(quadrel::Parameter*) override { widget_->setDirtyWhole(); }
  void onBeginParameterEdit(quadrel::Parameter*) override { widget_->setDirtyWhole(); }
  void onEndParameterEdit(quadrel::Parameter*) override { widget_->setDirtyWhole(); }
  void onBeginParameterHover(quadrel::Parameter*) override {}
  void onEndParameterHover(quadrel::Parameter*) override {}

private:
  quadrel::UIElement* widget_;
};

class UIEQView final : public quadrel::UIElement, public RedrawingListener {
public:
  static constexpr int spectrumSize = 192;
  static constexpr int numPoints = 5; // handles 1..5; 0 is none

  // Borrows the parameters, which must outlive the view. [ui]
  UIEQView(quadrel::UIContext* context, quadrel::BoolParameter* spectrum,
           quadrel::FloatParameter* low, quadrel::FloatParameter* mid,
           quadrel::FloatParameter* high, quadrel::FloatParameter* cross1,
           quadrel::FloatParameter* cross2);
  ~UIEQView() override; // [ui]

  // ---- script-visible style, in the order scripts see it
  quadrel::RGBA colorSpectrumPeaks{171, 75, 95, 128};
  quadrel::RGBA colorSpectrumRMS{171, 75, 95, 255};
  float rmsDecayTime = 0.3f;           // seconds
  float peakDecayTime = 0.3f;          // seconds
  float dataValidity = 0.6f;           // seconds a spectrum counts as new data
  float minimumAnimationDelta = 0.02f; // seconds between smoothing steps
  quadrel::RGBA colorEQPoint{255, 255, 255, 255};
  quadrel::RGBA colorEQPointHovered{255, 0, 255, 255};
  quadrel::RGBA colorEQPointDragged{255, 255, 0, 255};
  quadrel::RGBA colorEQPointDisabled{128, 128, 128, 255};
  quadrel::RGBA colorEQLine{255, 255, 255, 255};
  quadrel::RGBA colorEQLineHovered{255, 0, 255, 255};
  quadrel::RGBA colorEQLineDragged{255, 255, 0, 255};
  quadrel::RGBA colorEQLineDisabled{128, 128, 128, 255};
  float eqLineWidth = 0.01f;   // fraction of the view height
  float eqPointRadius = 0.05f; // handle half-diagonal, fraction of the height
  float sensivity = 1.0f;
  quadrel::RGBA disabledAreaColor{255, 255, 255, 80};

  // ---- the editor's animation step hands over a new spectrum [timer]
  void setSpectrum(float sampleRate, const float* spectrumDb);

  // ---- mappings in view coordinates, for the current size [any]
  float frequencyToX(float hz) const;
  float gainToY(float db) const { return height_ - (db + 24.0f) * height_ / 36.0f; }
  float levelToY(float db) const { return height_ - (db + 90.0f) * height_ / 110.0f; }
  // Handle n (1 to 5) for the current parameter values. [event] [worker]
  quadrel::vec2f pointPosition(int n) const;

  // ---- state, for tests [event] [timer]
  int hoveredPoint() const noexcept { return hoveredPoint_; }
  int draggedPoint() const noexcept { return draggedPoint_; }
  float peakCurve(int k) const noexcept { return peakCurve_[k]; }
  float rmsCurve(int k) const noexcept { return rmsCurve_[k]; }
  float timeSinceSpectrum() const noexcept {
    return timeSinceSpectrum_.load(std::memory_order_relaxed);
  }

  // ---- UIElement
  void reflow() override;
  quadrel::Click onMouseClick(int x, int y, int button, bool isDoubleClick,
                              quadrel::MouseState mstate) override;
  void onMouseMove(int x, int y, int dx, int dy, quadrel::MouseState mstate) override;
  void onBeginDrag() override;
  void onMouseDrag(int x, int y, int dx, int dy, quadrel::MouseState mstate) override;
  void onStopDrag() override;
  void onMouseEnter() override;
  void onMouseExit() override;
  void onDrawRaw(quadrel::ImageRef<quadrel::RGBA> rawMap,
                 std::span<const quadrel::box2i> dirtyRects) override;
  void onAnimate(double dt, double time) override;

private:
  struct Points {
    quadrel::vec2f cross[2]; // handles 4, 5
    quadrel::vec2f gain[3];  // handles 1, 2, 3
    quadrel::vec2f operator[](int n) const { return n <= 3 ? gain[n - 1] : cross[n - 4]; }
  };

  bool spectrumOn() const;
  quadrel::FloatParameter* pointParam(int n) const;
  // One smoothing step over `dt` seconds; true when a redraw is due.
  bool rateLimiteAnimation(double dt, bool newData);
  Points computePointPositions(const float crossovers[2], const float gains[3]) const;
  // The handle nearest the pointer within the pick radius, from the cached
  // values; 0 when none (or when "Spectrum" is off).
  int pickPoint() const;
  // Refreshes the cached values, picks, and moves the hover (telling the
  // parameters) when it changed; true then.
  bool updateHoveredPoint();
  void drawCurve(const float* curve);

  quadrel::BoolParameter* spectrumParam_;
  int hoveredPoint_ = 0;
  int draggedPoint_ = 0; // picked by the last click
  int editedPoint_ = 0;  // its edit is open during the drag
  float gainValues_[3] = {0, 0, 0};
  float crossoverValues_[2] = {200, 2000};
  float width_ = 0, height_ = 0, widthUnit_ = 0;
  float sampleRate_;
  quadrel::Canvas canvas_;
  double animationTime_ = 0;
  bool wasIdle_ = true;
  float spectrumIn_[spectrumSize];
  float binX_[spectrumSize] = {};
  float peakCurve_[spectrumSize];
  float rmsCurve_[spectrumSize];
  float crossAtMin_, crossAtMax_;
  std::atomic<float> timeSinceSpectrum_{1000.0f};
  quadrel::FloatParameter* gainParams_[3];
  quadrel::FloatParameter* crossoverParams_[2];
  int lastMouseX_ = 1000, lastMouseY_ = 1000;
  float noteMax_, noteMin_;
};

} // namespace zorvane
