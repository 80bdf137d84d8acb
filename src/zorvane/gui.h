#pragma once
// ZorvaneGUI: the effect's editor.
//
// Summary
//   A PBRBackgroundGUI root (the lit panel art, 576 by 414 scaled by one of
//   eleven factors) with fifty widgets, all but the colour grade bound to
//   the effect's parameters and named by id after their fields here. The
//   embedded "plugin" script styles them once (Plugin.createUI) and places
//   most of them at every layout (Plugin.reflow); reflow below then places
//   the rest in code: the push radios and their buttons, the pitch dots,
//   every dot's size, the raw overlay and the colour grade.
//   The engine hands the editor a spectrum record about 40 times a second
//   through sendFeedback; the window's timer takes the oldest record from a
//   TimedFIFO (16 records, every push kept), accepts it only when its stamp
//   is newer than the last one it saw, and shows it in the EQ view.
//
// Life cycle
//   1. The client constructs the editor on the host's UI thread while the
//      host may be automating from its audio thread. The widgets' parameter
//      bindings are held back until the tree is built, named and styled;
//      then they all start at once (UIContext's parameter listeners).
//   2. openUI gives the root its size, which runs reflow; the window's
//      event and timer threads run from then until closeUI. Opening twice
//      returns the same window, closing twice does nothing.
//   3. The destructor (the client's, with the editor open or not) closes
//      the window first, so that no window thread outlives anything below;
//      then it stops every parameter binding, so that no notification
//      reaches a widget being destroyed; then it tears down the script
//      host, the widgets, the font and the images, in that order.
//
// Thread safety
//   Construction, destruction and the IGraphics operations run on the
//   host's UI thread under the adapter's editor lock [ui]. reflow runs
//   where the root is resized ([ui] inside openUI, [event] after a window
//   resize), onAnimate on the timer thread [timer], both under the window's
//   listener lock once a window exists. sendFeedback is [audio]: it never
//   blocks or allocates (a busy FIFO drops the record).
#include <cstdint>
#include <span>

#include "quadrel/client/interfaces.h"
#include "quadrel/core/timed_fifo.h"
#include "quadrel/flatwidgets/windowresizer.h"
#include "quadrel/graphics/font.h"
#include "quadrel/pbrwidgets/colorcorrection.h"
#include "quadrel/pbrwidgets/imageknob.h"
#include "quadrel/pbrwidgets/knob.h"
#include "quadrel/pbrwidgets/logo.h"
#include "quadrel/pbrwidgets/onoffswitch.h"
#include "quadrel/pbrwidgets/pbrbackground.h"
#include "quadrel/wren/wrensupport.h"
#include "vantor/gui/clickablevalue.h"
#include "vantor/gui/condknob.h"
#include "vantor/gui/condswitch.h"
#include "vantor/gui/globalhint.h"
#include "vantor/gui/pushradio.h"
#include "vantor/gui/rawlayer.h"
#include "vantor/gui/rawslider.h"
#include "vantor/gui/xycontroller.h"
#include "zorvane/eqview.h"
#include "zorvane/feedback.h"
#include "zorvane/pingpongcontrol.h"
#include "zorvane/taptempo.h"

namespace zorvane {

class ZorvaneClient;

// The background art: diffuse, no emissive picture, material, depth, skybox.
using ZorvaneBackground =
    quadrel::PBRBackgroundGUI<"diffuse.jpg", "", "material.jpg", "depth.vexa", "skybox.jpg">;

// The widget fields that scripts see, in declaration order. Each widget's
// id is its field's name.
#define ZORVANE_SCRIPT_WIDGET_FIELDS                                                               \
  _resizer, _knobLRShift, _knobRotate, _knobDiffusion, _knobPitch, _knobFormant, _knobTransient,   \
      _knobStereoLink, _sliderDryWet, _sliderOutGain, _globalHint, _switchEnabled,                 \
      _switchEnabled2, _switchOutput, _switchRate, _switchGame, _switchTube, _switchDelay,         \
      _switchDisplay, _pushOverlap, _pushDetails, _link0, _link100, _formant0, _pitch0, _pitch12,  \
      _pitchm12, _pitch24, _pitchm24, _pitch19, _pitchm19, _pitch10, _pitchm10, _pitch7, _pitchm7, \
      _pitch3, _pitchm3, _pitch4, _pitchm4, _pitch5, _pitchm5, _pitch17, _pitchm17, _eqView,       \
      _xyController, _rawLayer, _pingpongControl, _tapTempo, _logo

class ZorvaneGUI final : public ZorvaneBackground {
public:
  static constexpr int defaultWidth = 576;
  static constexpr int defaultHeight = 414;
  static constexpr int feedbackCapacity = 16;
  static constexpr float feedbackRate = 40.0f;
  static constexpr int numScriptWidgets = 49;

  // `layoutScript`: the text of the module "plugin"; null for the embedded
  // one (tools and tests try others). [ui]
  explicit ZorvaneGUI(ZorvaneClient& client, const char* layoutScript = nullptr);
  ~ZorvaneGUI() override;                     // [ui]

  // The size rules: the default size at these factors.
  static quadrel::SizeConstraints sizeConstraints();
  // The ids of the script-visible widgets, in declaration order.
  static std::span<const char* const> scriptWidgetIds();

  // The script's layout, then the code's. [ui] [event]
  void reflow() override;
  // The script check, then one feedback record a tick. [timer]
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
  // The script host (user pointer 0 of the context), or null. [ui] [event] [timer]
  quadrel::WrenSupport* scriptHost() const;
  // The raw overlay's picture, shown by _rawLayer. [any]
  const quadrel::OwnedImage<quadrel::RGBA>* rawLayerImage() const noexcept { return rawLayerImage_; }

  // ---- the widgets, owned by the element tree [ui] [event]
  quadrel::UIWindowResizer* _resizer = nullptr;
  quadrel::UIKnob* _knobLRShift = nullptr;
  quadrel::UICondKnob* _knobRotate = nullptr;
  quadrel::UICondKnob* _knobDiffusion = nullptr;
  quadrel::UIImageKnob* _knobPitch = nullptr;
  quadrel::UIImageKnob* _knobFormant = nullptr;
  quadrel::UIImageKnob* _knobTransient = nullptr;
  quadrel::UIImageKnob* _knobStereoLink = nullptr;
  vantor::UIRawSlider* _sliderDryWet = nullptr;
  vantor::UIRawSlider* _sliderOutGain = nullptr;
  vantor::UIGlobalHint* _globalHint = nullptr;
  quadrel::UIOnOffSwitch* _switchEnabled = nullptr;
  quadrel::UIOnOffSwitch* _switchEnabled2 = nullptr;
  quadrel::UIOnOffSwitch* _switchOutput = nullptr;
  quadrel::UICondSwitch* _switchRate = nullptr;
  quadrel::UICondSwitch* _switchGame = nullptr;
  quadrel::UICondSwitch* _switchTube = nullptr;
  quadrel::UIOnOffSwitch* _switchDelay = nullptr;
  quadrel::UIOnOffSwitch* _switchDisplay = nullptr;
  quadrel::UIPushRadio* _pushOverlap = nullptr;
  quadrel::UIPushRadio* _pushDetails = nullptr;
  vantor::UIClickableValue* _link0 = nullptr;
  vantor::UIClickableValue* _link100 = nullptr;
  vantor::UIClickableValue* _formant0 = nullptr;
  vantor::UIClickableValue* _pitch0 = nullptr;
  vantor::UIClickableValue* _pitch12 = nullptr;
  vantor::UIClickableValue* _pitchm12 = nullptr;
  vantor::UIClickableValue* _pitch24 = nullptr;
  vantor::UIClickableValue* _pitchm24 = nullptr;
  vantor::UIClickableValue* _pitch19 = nullptr;
  vantor::UIClickableValue* _pitchm19 = nullptr;
  vantor::UIClickableValue* _pitch10 = nullptr;
  vantor::UIClickableValue* _pitchm10 = nullptr;
  vantor::UIClickableValue* _pitch7 = nullptr;
  vantor::UIClickableValue* _pitchm7 = nullptr;
  vantor::UIClickableValue* _pitch3 = nullptr;
  vantor::UIClickableValue* _pitchm3 = nullptr;
  vantor::UIClickableValue* _pitch4 = nullptr;
  vantor::UIClickableValue* _pitchm4 = nullptr;
  vantor::UIClickableValue* _pitch5 = nullptr;
  vantor::UIClickableValue* _pitchm5 = nullptr;
  vantor::UIClickableValue* _pitch17 = nullptr;
  vantor::UIClickableValue* _pitchm17 = nullptr;
  UIEQView* _eqView = nullptr;
  vantor::UIXYController* _xyController = nullptr;
  vantor::UIRawLayer* _rawLayer = nullptr;
  UIPingPongPictoControl* _pingpongControl = nullptr;
  UITapTempo* _tapTempo = nullptr;
  quadrel::UILogo* _logo = nullptr;
  // The colour grade over everything; not scripted, no id.
  quadrel::UIColorCorrection* _colorCorrection = nullptr;

private:
  void buildWidgets();
  void startScriptHost(const char* layoutScript);
  // Places the push radios, the dots, the raw overlay and the colour
  // grade for the editor's size. [ui] [event]
  void placeInCode(int width, int height);

  ZorvaneClient& client_;
  quadrel::Font* font_ = nullptr;
  quadrel::OwnedImage<quadrel::RGBA>* rawLayerImage_ = nullptr;
  quadrel::KnobImage* knobImageSmall_ = nullptr;
  quadrel::KnobImage* knobImageLarge_ = nullptr;
  quadrel::TimedFIFO<FeedbackData> feedbackFIFO_;
  FeedbackData lastFeedback_;
  int64_t feedbackCounter_ = 0;    // [audio] only
  int64_t lastFeedbackStamp_ = -1; // [timer] only
};

} // namespace zorvane

QUADREL_SCRIPT_WIDGETS(zorvane::ZorvaneGUI, ZORVANE_SCRIPT_WIDGET_FIELDS)
