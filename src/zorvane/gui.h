#pragma once
// ZorvaneGUI: the effect's editor, as far as the engine needs it.
//
// Summary
//   The engine hands the editor a spectrum record about 40 times a second
//   through sendFeedback, on the audio thread; the editor's timer takes the
//   oldest record from a TimedFIFO (16 records, every push kept) and accepts
//   it only when its stamp is newer than the last one it saw.
//   The editor is a PBRBackgroundGUI root: openUI embeds its X11 window in
//   the host's, at 576 by 414 scaled by one of eleven factors, and shows the
//   embedded panel art lit by the compositor under the grey preset.
//
// Thread safety
//   Construction and the IGraphics operations run on the host's UI thread
//   under the adapter's editor lock. sendFeedback is [audio]: it never
//   blocks or allocates (a busy FIFO drops the record). pollFeedback is the
//   reader's side, [timer] (and tests).
#include <cstdint>

#include "quadrel/client/interfaces.h"
#include "quadrel/core/timed_fifo.h"
#include "quadrel/pbrwidgets/pbrbackground.h"
#include "zorvane/feedback.h"

namespace zorvane {

class ZorvaneClient;

// The background art: diffuse, no emissive picture, material, depth, skybox.
using ZorvaneBackground =
    quadrel::PBRBackgroundGUI<"diffuse.jpg", "", "material.jpg", "depth.vexa", "skybox.jpg">;

class ZorvaneGUI final : public ZorvaneBackground {
public:
  static constexpr int defaultWidth = 576;
  static constexpr int defaultHeight = 414;
  static constexpr int feedbackCapacity = 16;
  static constexpr float feedbackRate = 40.0f;

  explicit ZorvaneGUI(ZorvaneClient& client); // [ui]
  ~ZorvaneGUI() override;                     // [ui]

  // The size rules: the default size at these factors.
  static quadrel::SizeConstraints sizeConstraints();

  // One feedback record a tick. [timer]
  void onAnimate(double dt, double time) override;

  // Stamps the record with the running send count and offers it to the
  // FIFO; the count advances whether or not the record is kept. [audio]
  virtual void sendFeedback(FeedbackData record);

  // The reader's step: takes the oldest record, drops those the writer
  // produced in `elapsedSeconds`, and accepts the record when its stamp is
  // newer than the last accepted one. True when a record with the spectrum
  // on was accepted (lastFeedback() then holds it). [timer]
  bool pollFeedback(double elapsedSeconds);

  const FeedbackData& lastFeedback() const noexcept { return lastFeedback_; }     // [timer]
  int64_t lastFeedbackStamp() const noexcept { return lastFeedbackStamp_; }     // [timer]
  quadrel::TimedFIFO<FeedbackData>& feedbackFIFO() noexcept { return feedbackFIFO_; } // [any]
  ZorvaneClient& client() const noexcept { return client_; }                    // [any]

private:
  ZorvaneClient& client_;
  quadrel::TimedFIFO<FeedbackData> feedbackFIFO_;
  FeedbackData lastFeedback_;
  int64_t feedbackCounter_ = 0;    // [audio] only
  int64_t lastFeedbackStamp_ = -1; // [timer] only
};

} // namespace zorvane
