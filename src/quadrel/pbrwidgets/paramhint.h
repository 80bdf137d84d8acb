#pragma once
// UIParamHint: a panel that rises out of the surface while its parameter
// is edited and shows the value, drawn into the PBR maps through private
// buffers.
//
// Summary
//   Hidden until an edit gesture begins; it then rises in `timeIn` seconds
//   (the first half of the visibility raises a dark panel from the bottom,
//   the second grows and lights a plate on it), shows the value and unit
//   while the edit lasts and for `holdTime` seconds after, and falls in
//   `timeOut` seconds. The text follows the changes made during an edit
//   (host automation alone neither shows the hint nor changes its text).
//   A new hint starts hidden.
//
// Thread safety
//   The listener operations are [any] (the audio thread during automation):
//   they only set the atomic `editing` and `changed`. The animation [timer]
//   turns them into text and visibility; drawing [event] [worker].
#include "quadrel/client/params.h"
#include "quadrel/graphics/font.h"
#include "quadrel/gui/bufferedelement.h"

#include <atomic>
#include <string_view>

namespace quadrel {

class UIParamHint : public UIBufferedElementPBR, public IParameterListener {
public:
  // Listens to `param` until destroyed; `font` is borrowed. Both must
  // outlive the hint. [ui]
  UIParamHint(UIContext* context, Parameter* param, Font* font);
  ~UIParamHint() override; // [ui]

  // ---- style
  double timeIn = 0.15;   // seconds to rise
  double timeOut = 0.3;   // seconds to fall
  double holdTime = 0.85; // seconds shown after the last edit
  float textSize = 9.5f;  // at full scale
  RGBA panelDiffuse{90, 90, 90, 0};
  RGBA textColorStart{90, 90, 90, 0}, textColorEnd{42, 42, 42, 0};
  RGBA plateDiffuseStart{90, 90, 90, 0}, plateDiffuseEnd{245, 245, 245, 30};
  RGBA plateMaterial{0, 255, 192, 255};
  RGBA hiddenMaterial{155, 240, 69, 255}; // laid over the part not yet risen
  float hiddenMaterialAlpha = 0.05f;
  uint16_t plateDepthStart = 0, plateDepthEnd = 50000;

  void onAnimate(double dt, double time) override;
  void onDrawBufferedPBR(ImageRef<RGBA> diffuse, ImageRef<L16> depth, ImageRef<RGBA> material,
                         ImageRef<L8> diffuseOpacity, ImageRef<L8> depthOpacity,
                         ImageRef<L8> materialOpacity) override;

  // The value's display text, a space and the unit, in `textBuffer`. [timer]
  virtual std::string_view paramString();

  void onParameterChanged(Parameter* p) override;     // [any]
  void onBeginParameterEdit(Parameter* p) override;   // [any]
  void onEndParameterEdit(Parameter* p) override;     // [any]
  void onBeginParameterHover(Parameter* p) override {}
  void onEndParameterHover(Parameter* p) override {}

  Parameter* param;
  std::atomic<bool> editing{false}, changed{false};
  float visibility = 0; // 0 hidden, 1 fully shown [timer]
  // Seconds since an edit was last seen. Starts past the hold time: a new
  // hint has nothing to show. [timer]
  double timeSinceEdit;
  std::string_view shownText; // in textBuffer [timer]
  Font* font;
  char textBuffer[256] = {};
};

} // namespace quadrel
