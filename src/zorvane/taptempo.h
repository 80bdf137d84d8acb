#pragma once
// UITapTempo: sets the delay time ("Time") from the rhythm of the user's
// clicks.
//
// Summary
//   Each click is a tap. The intervals between the taps of a series are
//   averaged with weights that halve for each older interval (the newest 1,
//   then 0.5, 0.25, ...; at most the 20 newest count), and the mean in
//   milliseconds is written to "Time", clamped to its range. A pause of
//   1.51 s ends a series; its first tap sets 200 ms. Clicking while "Delay"
//   is off switches the section on first, in a gesture of its own.
//
//   Taps are timed by the animation clock of the last timer tick, so a
//   tap's time has the resolution of one tick. The button draws a frame and
//   a bar that grows from the left edge to full width during the 1.51 s
//   after the last tap; it redraws every tick only while the bar grows.
//
//   The button's clock starts 1.01 s into a pause, so taps before the first
//   full pause after its creation only restart the bar. A clock that runs
//   backwards (the editor window was closed and opened again, restarting
//   its clock) ends the series instead of timing an interval against the
//   old clock.
//
// Thread safety
//   Input, animation and drawing run under the window's serialisation
//   [event] [timer] [worker]. The IParameterListener methods are [any]:
//   they only mark the button dirty.
#include "quadrel/canvas/canvas.h"
#include "quadrel/client/params.h"
#include "quadrel/gui/element.h"
#include "zorvane/eqview.h"

namespace zorvane {

class UITapTempo final : public quadrel::UIElement, public RedrawingListener {
public:
  static constexpr int maxIntervals = 20;
  static constexpr double seriesPause = 1.51; // seconds that end a series
  static constexpr double firstTapMs = 200;

  // Borrows the parameters, which must outlive the button. [ui]
  UITapTempo(quadrel::UIContext* context, quadrel::FloatParameter* time,
             quadrel::BoolParameter* section);
  ~UITapTempo() override; // [ui]

  // ---- script-visible style, in the order scripts see it
  quadrel::RGBA linesColor{255, 255, 255, 255};
  quadrel::RGBA linesColorDragged{255, 255, 255, 255};
  quadrel::RGBA color{255, 255, 255, 64};
  quadrel::RGBA colorDragged{255, 255, 255, 255};
  quadrel::RGBA colorDisabled{255, 255, 255, 255};
  quadrel::RGBA colorHovered{255, 255, 255, 255};
  float borderWidth = 0.1f; // fraction of the button height

  // One tap at the clock of the last tick. [event]
  void click();

  // Seconds since the last tap, held at 1.51. [event] [timer]
  double timeSinceTap() const noexcept { return timeSinceTap_; }

  // ---- UIElement
  quadrel::Click onMouseClick(int x, int y, int button, bool isDoubleClick,
                              quadrel::MouseState mstate) override;
  void onBeginDrag() override { setDirtyWhole(); }
  void onStopDrag() override { setDirtyWhole(); }
  void onMouseEnter() override { setDirtyWhole(); }
  void onMouseExit() override { setDirtyWhole(); }
  void onDrawRaw(quadrel::ImageRef<quadrel::RGBA> rawMap,
                 std::span<const quadrel::box2i> dirtyRects) override;
  void onAnimate(double dt, double time) override;

private:
  double intervals_[maxIntervals]; // seconds, by tap count modulo 20
  bool tapping_ = false;           // a series has started since creation
  quadrel::Canvas canvas_;
  quadrel::FloatParameter* timeParam_;
  quadrel::BoolParameter* sectionParam_;
  double currentTime_ = 0; // the clock of the last tick
  double lastTapTime_ = 0;
  double timeSinceTap_ = 1.01;
  int tapCount_ = 1;
};

} // namespace zorvane
