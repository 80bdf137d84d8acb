#include "zorvane/gui.h"

#include "vantor/gui/lighting.h"

namespace zorvane {

namespace {

const float kRatios[] = {0.75f, 0.875f, 1.0f, 1.125f, 1.25f, 1.375f,
                         1.5f,  1.625f, 1.75f, 1.825f, 2.0f}; // 1.825, not 1.875

} // namespace

quadrel::SizeConstraints ZorvaneGUI::sizeConstraints() {
  return quadrel::SizeConstraints::discrete(defaultWidth, defaultHeight, kRatios,
                                            int(sizeof kRatios / sizeof kRatios[0]));
}

ZorvaneGUI::ZorvaneGUI(ZorvaneClient& client)
    : ZorvaneBackground(sizeConstraints(), quadrel::UIFlags::flagPBR |
                                               quadrel::UIFlags::flagAnimated |
                                               quadrel::UIFlags::flagDrawAlonePBR),
      client_(client) {
  vantor::vantorLightingInitializeCompositorGrey(
      static_cast<quadrel::PBRCompositor*>(compositor), 1.0f);
  setUpdateMargin(25);
  feedbackFIFO_.initialize(feedbackCapacity, 1);
}

ZorvaneGUI::~ZorvaneGUI() { closeUI(); }

void ZorvaneGUI::onAnimate(double dt, double) { pollFeedback(dt); }

void ZorvaneGUI::sendFeedback(FeedbackData record) {
  record.stamp = feedbackCounter_;
  feedbackCounter_ += 1;
  feedbackFIFO_.push(record, feedbackRate);
}

bool ZorvaneGUI::pollFeedback(double elapsedSeconds) {
  const int n = feedbackFIFO_.readOldestDataAndDropSome(&lastFeedback_, 1, elapsedSeconds, 0);
  if (n == 0 || lastFeedback_.stamp <= lastFeedbackStamp_)
    return false;
  lastFeedbackStamp_ = lastFeedback_.stamp;
  return lastFeedback_.spectrumOn != 0;
}

} // namespace zorvane
