#include "zorvane/gui.h"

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
    : GUIGraphics(sizeConstraints(), quadrel::UIFlags::flagPBR | quadrel::UIFlags::flagAnimated |
                                         quadrel::UIFlags::flagDrawAlonePBR),
      client_(client) {
  feedbackFIFO_.initialize(feedbackCapacity, 1);
  setUpdateMargin(25);
  // The grey lighting of the editor at full amount.
  auto* pbr = static_cast<quadrel::PBRCompositor*>(compositor);
  const float k = 1.4f;
  pbr->light1Color(quadrel::vec3f(0.168f * k, 0.168f * k, 0.168f * k));
  pbr->light2Dir(quadrel::vec3f(-0.438040704f, 0.876081407f, 0.201498732f));
  pbr->light2Color(quadrel::vec3f(0.3116f * k, 0.3116f * k, 0.3936f * k));
  pbr->light3Dir(quadrel::vec3f(0.0f, 0.995037138f, 0.0995037183f));
  pbr->light3Color(quadrel::vec3f(0.12f * k, 0.12f * k, 0.12f * k));
  pbr->ambientLight(0.03f * k);
  pbr->skyboxAmount(0.4f * k);
}

ZorvaneGUI::~ZorvaneGUI() { closeUI(); }

void ZorvaneGUI::onDrawPBR(quadrel::ImageRef<quadrel::RGBA> diffuse,
                           quadrel::ImageRef<quadrel::L16> depth,
                           quadrel::ImageRef<quadrel::RGBA> material,
                           std::span<const quadrel::box2i> dirtyRects) {
  const quadrel::RGBA panel{92, 98, 112, 0}, surface{150, 40, 200, 255};
  for (const quadrel::box2i& r : dirtyRects)
    for (int y = r.min.y; y < r.max.y; ++y) {
      quadrel::RGBA* d = diffuse.scanline(y);
      quadrel::L16* z = depth.scanline(y);
      quadrel::RGBA* m = material.scanline(y);
      for (int x = r.min.x; x < r.max.x; ++x) {
        d[x] = panel;
        z[x] = quadrel::L16{20000};
        m[x] = surface;
      }
    }
}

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
