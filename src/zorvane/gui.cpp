#include "zorvane/gui.h"

namespace zorvane {

ZorvaneGUI::ZorvaneGUI(ZorvaneClient& client) : client_(client) {
  feedbackFIFO_.initialize(feedbackCapacity, 1);
}

ZorvaneGUI::~ZorvaneGUI() = default;

void* ZorvaneGUI::openUI(void*, void*, quadrel::IClient* client, quadrel::GraphicsBackend) {
  hostClient_ = client;
  return nullptr;
}

void ZorvaneGUI::closeUI() { hostClient_ = nullptr; }

void ZorvaneGUI::getGUISize(int* width, int* height) {
  *width = defaultWidth;
  *height = defaultHeight;
}

bool ZorvaneGUI::isResizeable() { return false; }

void ZorvaneGUI::getMaxSmallerValidSize(int* width, int* height) {
  *width = defaultWidth;
  *height = defaultHeight;
}

void ZorvaneGUI::getNearestValidSize(int* width, int* height) {
  *width = defaultWidth;
  *height = defaultHeight;
}

bool ZorvaneGUI::nativeWindowResize(int width, int height) {
  return width == defaultWidth && height == defaultHeight;
}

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
