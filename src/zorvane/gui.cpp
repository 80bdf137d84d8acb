/*
 * Builds and runs the plugin editor: it creates every widget bound to the client's parameters,
 * gives the script-visible ones their ids, and hands layout and styling to a layout script run by
 * the script host. After each script reflow, a few widgets are placed again in code, scaled from
 * the default width. Each animation step checks the scripts for changes and passes the newest
 * engine feedback record to the EQ view. Parameter listeners are held back while the tree is
 * built, and teardown runs in a fixed order: window, listeners, script host, widgets, then the
 * font and pictures they borrow.
 */
#include "zorvane/gui.h"

#include "embedded/knobLargeVexa.h"
#include "embedded/knobSmallVexa.h"
#include "embedded/latoSemibold.h"
#include "embedded/logoPng.h"
#include "embedded/pluginWren.h"
#include "embedded/rawlayerVexa.h"
#include "lumbra/image.h"
#include "quadrel/core/alloc.h"
#include "quadrel/core/check.h"
#include "vantor/gui/lighting.h"
#include "zorvane/main.h"
#include "zorvane/script_exports.h"

#include <cmath>

#ifndef ZORVANE_HOMEPAGE
#error "ZORVANE_HOMEPAGE is a build setting"
#endif

namespace zorvane {

using namespace quadrel;
using vantor::UIClickableValue;

namespace {

// The discrete window sizes, as multiples of the default size; sizeConstraints takes the count
// from the array itself, so adding an entry needs no other change.
const float kRatios[] = {0.75f, 0.875f, 1.0f, 1.125f, 1.25f, 1.375f,
                         1.5f,  1.625f, 1.75f, 1.825f, 2.0f}; // 1.825, not 1.875

// Turns each field of ZORVANE_SCRIPT_WIDGET_FIELDS into its name as a string, so entry i names the
// widget at index i of the array the constructor builds from the same list.
#define ZORVANE_WIDGET_ID_(unused, field) #field,
const char* const kScriptWidgetIds[] = {
    QUADREL_SCRIPT_FOR_EACH_(ZORVANE_WIDGET_ID_, _, ZORVANE_SCRIPT_WIDGET_FIELDS)};
#undef ZORVANE_WIDGET_ID_
// Keeps the name table and numScriptWidgets in step: a field added to the list without changing
// the count fails to compile.
static_assert(sizeof kScriptWidgetIds / sizeof kScriptWidgetIds[0] ==
              size_t(ZorvaneGUI::numScriptWidgets));

// The pictures are the library's own data: one that does not decode is a
// broken build.
OwnedImage<RGBA>* decodeEmbeddedRGBA(const uint8_t* bytes, size_t size, const char* what) {
  // A failed decode and a decode to any pixel type other than rgba8 both end in fatalError, so
  // adoptDecodedImage only ever receives rgba8 data.
  lumbra::Image image;
  if (!image.loadFromMemory(bytes, size,
                            lumbra::load8Bit | lumbra::loadRGB | lumbra::loadAlpha |
                                lumbra::layoutVertStraight | lumbra::layoutGapless) ||
      image.type != lumbra::PixelType::rgba8)
    fatalError(what);
  return adoptDecodedImage<RGBA>(image);
}

// A null result from loadKnobImage means the embedded texture is unusable and is fatal, so the
// widgets never get a null knob image.
KnobImage* loadEmbeddedKnob(const uint8_t* bytes, size_t size, const char* what) {
  KnobImage* knob = loadKnobImage(bytes, size);
  if (!knob)
    fatalError(what);
  return knob;
}

// The dots that set a value with one click, in creation order.
struct Clickable {
  // A pointer to member, so the same table both creates the dot in buildWidgets and finds it again
  // in placeInCode through this->*field.
  UIClickableValue* ZorvaneGUI::*field;
  int param;
  float value;
  // The code's layout, in default-size units (left, top, right, bottom),
  // and the dot's radius; none for the three dots the script places.
  bool placedInCode;
  // Scaled edge by edge with scaledBox at each placement; unused when placedInCode is false.
  float box[4];
  float radius;
};

// Radii in default-size units, multiplied by the width scale in placeInCode.
constexpr float kBigDot = 2.9f, kMidDot = 2.4f, kSmallDot = 2.0f, kFormantDot = 4.0f;

// clang-format off
const Clickable kClickables[] = {
    {&ZorvaneGUI::_link0, paramStereoLink, 0, false, {}, kMidDot},
    {&ZorvaneGUI::_link100, paramStereoLink, 100, false, {}, kMidDot},
    {&ZorvaneGUI::_formant0, paramFormant, 0, false, {}, kFormantDot},
    {&ZorvaneGUI::_pitch0, paramPitch, 0, true, {143, 45, 155, 57}, kBigDot},
    {&ZorvaneGUI::_pitch12, paramPitch, 12, true, {238, 110, 250, 122}, kBigDot},
    {&ZorvaneGUI::_pitchm12, paramPitch, -12, true, {48, 110, 60, 122}, kBigDot},
    {&ZorvaneGUI::_pitch24, paramPitch, 24, true, {212, 222, 224, 234}, kBigDot},
    {&ZorvaneGUI::_pitchm24, paramPitch, -24, true, {74, 222, 86, 234}, kBigDot},
    {&ZorvaneGUI::_pitch19, paramPitch, 19, true, {233, 178, 243, 188}, kMidDot},
    {&ZorvaneGUI::_pitchm19, paramPitch, -19, true, {55, 178, 65, 188}, kMidDot},
    {&ZorvaneGUI::_pitch10, paramPitch, 10, true, {217, 101, 227, 111}, kSmallDot},
    {&ZorvaneGUI::_pitchm10, paramPitch, -10, true, {71, 101, 81, 111}, kSmallDot},
    {&ZorvaneGUI::_pitch7, paramPitch, 7, true, {205, 76, 215, 86}, kMidDot},
    {&ZorvaneGUI::_pitchm7, paramPitch, -7, true, {83, 76, 93, 86}, kMidDot},
    {&ZorvaneGUI::_pitch3, paramPitch, 3, true, {170, 65, 180, 75}, kSmallDot},
    {&ZorvaneGUI::_pitchm3, paramPitch, -3, true, {118, 65, 128, 75}, kSmallDot},
    {&ZorvaneGUI::_pitch4, paramPitch, 4, true, {178, 68, 188, 78}, kSmallDot},
    {&ZorvaneGUI::_pitchm4, paramPitch, -4, true, {110, 68, 120, 78}, kSmallDot},
    {&ZorvaneGUI::_pitch5, paramPitch, 5, true, {186, 72, 196, 82}, kSmallDot},
    {&ZorvaneGUI::_pitchm5, paramPitch, -5, true, {102, 72, 112, 82}, kSmallDot},
    {&ZorvaneGUI::_pitch17, paramPitch, 17, true, {230, 159, 240, 169}, kSmallDot},
    {&ZorvaneGUI::_pitchm17, paramPitch, -17, true, {58, 159, 68, 169}, kSmallDot},
};
// clang-format on

// Layout units to pixels: each coordinate on its own, in single precision,
// halves away from zero.
int scaled(float units, float s) { return int(std::round(units * s)); }

// Each edge is rounded on its own, so a box's pixel size can differ from its scaled size: at s =
// 1.125, the box 143..155 becomes 161..174, which is 13 pixels wide rather than 13.5.
box2i scaledBox(float left, float top, float right, float bottom, float s) {
  return box2i(scaled(left, s), scaled(top, s), scaled(right, s), scaled(bottom, s));
}

} // namespace

// The default size is one of the allowed sizes, because kRatios contains 1.0.
SizeConstraints ZorvaneGUI::sizeConstraints() {
  return SizeConstraints::discrete(defaultWidth, defaultHeight, kRatios,
                                   int(sizeof kRatios / sizeof kRatios[0]));
}

std::span<const char* const> ZorvaneGUI::scriptWidgetIds() { return kScriptWidgetIds; }

// The parameters come from the client, which must outlive the editor because every widget borrows
// them.
ZorvaneGUI::ZorvaneGUI(ZorvaneClient& client, const char* layoutScript)
    : ZorvaneBackground(sizeConstraints(),
                        UIFlags::flagPBR | UIFlags::flagAnimated | UIFlags::flagDrawAlonePBR),
      client_(client) {
  // The host may automate from its audio thread all along: no widget
  // hears of its parameters before the whole tree stands.
  uiContext->holdListeners();
  vantor::vantorLightingInitializeCompositorGrey(static_cast<PBRCompositor*>(compositor), 1.0f);
  setUpdateMargin(25);
  font_ = mallocNew<Font>(embedded::latoSemibold, embedded::latoSemibold_size);
  knobImageSmall_ = loadEmbeddedKnob(embedded::knobSmallVexa, embedded::knobSmallVexa_size,
                                     "editor: the small knob texture does not decode");
  knobImageLarge_ = loadEmbeddedKnob(embedded::knobLargeVexa, embedded::knobLargeVexa_size,
                                     "editor: the large knob texture does not decode");
  buildWidgets();
  // Built after buildWidgets so that the fields are set. Its order is that of kScriptWidgetIds,
  // and null entries get no id.
  UIElement* const widgets[] = {ZORVANE_SCRIPT_WIDGET_FIELDS};
  for (int i = 0; i < numScriptWidgets; ++i)
    if (widgets[i])
      widgets[i]->setId(kScriptWidgetIds[i]);
  // The ids are already in place when the script's createUI runs. A null layoutScript falls back
  // to the embedded script.
  startScriptHost(layoutScript ? layoutScript
                               : reinterpret_cast<const char*>(embedded::pluginWren));
  feedbackFIFO_.initialize(feedbackCapacity, 1);

  // The widgets start hearing their parameters only now, after the tree and the script layout are
  // complete.
  uiContext->startHeldListeners();
  // Automation while the bindings waited changed no widget's state: the
  // conditional widgets read their conditions again. Everything else reads
  // its parameter when it draws, and the first frame draws everything.
  for (auto* knob : {_knobRotate, _knobDiffusion})
    knob->recomputeCondition();
  for (auto* s : {_switchGame, _switchRate, _switchTube})
    s->recomputeCondition();
}

// The order of addChild calls is the order of children. f and b cast without any check, so each
// index passed to them must name a parameter of that type.
void ZorvaneGUI::buildWidgets() {
  UIContext* c = uiContext;
  auto p = [&](int i) { return client_.param(i); };
  auto f = [&](int i) { return static_cast<FloatParameter*>(client_.param(i)); };
  auto b = [&](int i) { return static_cast<BoolParameter*>(client_.param(i)); };
  auto add = [&](auto* widget) {
    addChild(widget);
    return widget;
  };

  _resizer = add(mallocNew<UIWindowResizer>(c));
  _switchEnabled = add(mallocNew<UIOnOffSwitch>(c, p(paramEnabled)));
  _switchEnabled2 = add(mallocNew<UIOnOffSwitch>(c, p(paramEnabled)));
  _switchOutput = add(mallocNew<UIOnOffSwitch>(c, p(paramEnabled)));
  _switchGame = add(mallocNew<UICondSwitch>(c, p(paramGame)));
  _switchRate = add(mallocNew<UICondSwitch>(c, p(paramRate)));
  _switchTube = add(mallocNew<UICondSwitch>(c, p(paramTube)));
  // These switches depend on paramEnabled being 1, in addition to their own parameter.
  for (UICondSwitch* s : {_switchGame, _switchRate, _switchTube})
    s->addCondition(p(paramEnabled), 1);

  _knobPitch = add(mallocNew<UIImageKnob>(c, knobImageLarge_, p(paramPitch)));
  _knobFormant = add(mallocNew<UIImageKnob>(c, knobImageSmall_, p(paramFormant)));
  _knobTransient = add(mallocNew<UIImageKnob>(c, knobImageSmall_, p(paramTonalBoost)));
  _knobStereoLink = add(mallocNew<UIImageKnob>(c, knobImageSmall_, p(paramStereoLink)));
  _knobLRShift = add(mallocNew<UIKnob>(c, p(paramLRShift)));
  _knobRotate = add(mallocNew<UICondKnob>(c, p(paramDelayPan)));
  _knobRotate->addCondition(p(paramDelay), 1);
  _knobDiffusion = add(mallocNew<UICondKnob>(c, p(paramDiffusion)));
  _knobDiffusion->addCondition(p(paramDelay), 1);

  _sliderDryWet = add(mallocNew<vantor::UIRawSlider>(c, p(paramWet), nullptr));
  _sliderOutGain = add(mallocNew<vantor::UIRawSlider>(c, p(paramOutGain), nullptr));

  // The second parameter is the section switch; with enableSectionOnUse set, using a radio while
  // that switch is off turns it on.
  _pushOverlap = add(mallocNew<UIPushRadio>(c, p(paramTimeDiv), b(paramEnabled)));
  _pushDetails = add(mallocNew<UIPushRadio>(c, p(paramQuality), b(paramEnabled)));
  for (UIPushRadio* radio : {_pushOverlap, _pushDetails}) {
    radio->hoverEmissive = 80;
    radio->selectedEmissive = 180;
    radio->selectedEmissiveSectionOff = 80;
    radio->pressDepth = -20000;
    radio->animRate = 30.0;
    radio->enableSectionOnUse = true;
  }

  // The hint widget gets every parameter of the client, in the client's order.
  const Vec<Parameter*>& params = client_.params();
  _globalHint = add(mallocNew<vantor::UIGlobalHint>(
      c, std::span<Parameter* const>(params.data(), params.length()), font_));
  _globalHint->showHovered = true;

  // The EQ view borrows these six parameters; it also receives spectra from onAnimate through
  // _eqView.
  _eqView = add(mallocNew<UIEQView>(c, b(paramSpectrum), f(paramEQLow), f(paramEQMid),
                                    f(paramEQHigh), f(paramEQCross1), f(paramEQCross2)));
  _xyController =
      add(mallocNew<vantor::UIXYController>(c, f(paramTime), f(paramFeedback), b(paramDelay)));
  _switchDelay = add(mallocNew<UIOnOffSwitch>(c, p(paramDelay)));
  _switchDisplay = add(mallocNew<UIOnOffSwitch>(c, p(paramSpectrum)));
  _pingpongControl = add(mallocNew<UIPingPongPictoControl>(c, b(paramPingPong), b(paramDelay)));

  // Creates one dot per table entry, in table order, each setting its parameter to the entry's
  // value on click.
  for (const Clickable& k : kClickables)
    this->*k.field = add(mallocNew<UIClickableValue>(c, p(k.param), k.value));

  _tapTempo = add(mallocNew<UITapTempo>(c, f(paramTime), b(paramDelay)));

  // Owned by the editor and freed in the destructor after the raw layer that displays it.
  rawLayerImage_ = decodeEmbeddedRGBA(embedded::rawlayerVexa, embedded::rawlayerVexa_size,
                                      "editor: the overlay picture does not decode");
  _rawLayer = add(mallocNew<vantor::UIRawLayer>(c, rawLayerImage_));
  // The colour correction layer at z order 7 sits above the raw layer at 6.
  _rawLayer->setZOrder(6);

  _logo = add(mallocNew<UILogo>(c, decodeEmbeddedRGBA(embedded::logoPng, embedded::logoPng_size,
                                                      "editor: the logo does not decode")));
  // Cleared before appending, so the address is exactly the build setting.
  _logo->linkAddress.clear();
  _logo->linkAddress.append(ZORVANE_HOMEPAGE);

  _colorCorrection = add(mallocNew<UIColorCorrection>(c));
  const float grade[3][4] = {// lift, gamma, gain, contrast
                             {-0.08f, 0.97f, 1.21f, 0.65f},
                             {0.02f, 0.97f, 1.07f, 0.53f},
                             {0.02f, 1.01f, 1.06f, 0.16f}};
  _colorCorrection->setLiftGammaGainContrastRGB(grade);
  _colorCorrection->setZOrder(7);
}

// Slot 0 of the context's user pointers holds the script host; scriptHost reads it back and the
// destructor clears it.
void ZorvaneGUI::startScriptHost(const char* layoutScript) {
  uiContext->setUserPointer(0, mallocNew<WrenSupport>(uiContext));
  WrenSupport* host = scriptHost();
  host->addModuleSource("plugin", layoutScript);
  host->registerScriptExports<ZorvaneGUI>();
  host->reloadScriptsThatChanged();
  // A script error is reported by the host; the editor goes on with the
  // widgets' own styles for whatever the script did not reach.
  host->callPluginMethod("createUI");
}

// The widgets are freed before the font and pictures because they use them without owning them.
ZorvaneGUI::~ZorvaneGUI() {
  // The window's threads use everything below: they go first.
  closeUI();
  // No notification from the host's threads may reach a widget from here on.
  uiContext->stopAllListeners();
  // The slot is cleared before the host is freed, so scriptHost returns null from then on.
  if (WrenSupport* host = scriptHost()) {
    uiContext->setUserPointer(0, nullptr);
    destroyFree(host);
  }
  // The widgets hold the font and the pictures without owning them.
  for (UIElement* child : children)
    destroyFree(child);
  children.clear();
  destroyFree(font_);
  destroyFree(rawLayerImage_);
  destroyFree(knobImageSmall_);
  destroyFree(knobImageLarge_);
}

WrenSupport* ZorvaneGUI::scriptHost() const {
  return static_cast<WrenSupport*>(uiContext->getUserPointer(0));
}

// The script lays out first; placeInCode then overrides the positions of the widgets it handles,
// so for those widgets the code placement wins.
void ZorvaneGUI::reflow() {
  if (WrenSupport* host = scriptHost()) {
    host->reloadScriptsThatChanged();
    host->callPluginMethod("reflow");
  }
  placeInCode(position.width(), position.height());
}

void ZorvaneGUI::placeInCode(int width, int height) {
  // The scale comes from the width only; the height is used just for the full-window layers.
  const float s = float(width) / float(defaultWidth);

  _pushOverlap->setPosition(scaledBox(469, 31, 543, 45, s));
  // Five buttons in the radio's own box, each 14 units wide and spaced 15 apart: at s = 1, button
  // 2 spans 30 to 44.
  box2i overlap[5];
  for (int i = 0; i < 5; ++i)
    overlap[i] = scaledBox(float(15 * i), 0, float(15 * i + 14), 14, s);
  _pushOverlap->setButtonsPositions(overlap);

  // "Quality" from its lowest value up: the first button is the lowest.
  _pushDetails->setPosition(scaledBox(514, 199, 543, 311, s));
  // The lowest value comes first but sits at the bottom (38 to 56), and the highest is at the top
  // (0 to 18).
  const box2i details[3] = {scaledBox(0, 38, 29, 56, s), scaledBox(0, 19, 29, 37, s),
                            scaledBox(0, 0, 29, 18, s)};
  _pushDetails->setButtonsPositions(details);

  for (const Clickable& k : kClickables) {
    UIClickableValue* dot = this->*k.field;
    // Dots the script places keep the script's position but still get their radius scaled here.
    if (k.placedInCode)
      dot->setPosition(scaledBox(k.box[0], k.box[1], k.box[2], k.box[3], s));
    dot->pointRadius = k.radius * s;
  }

  _rawLayer->setPosition(box2i(0, 0, width, height));
  _colorCorrection->setPosition(box2i(0, 0, width, height));
}

// Time is added up across frames, and the scripts are checked at most about every 0.2 seconds
// rather than on every frame.
void ZorvaneGUI::onAnimate(double dt, double) {
  if (WrenSupport* host = scriptHost()) {
    host->timeSinceScriptCheck += dt;
    if (host->timeSinceScriptCheck > 0.2) {
      host->timeSinceScriptCheck = 0;
      if (host->reloadScriptsThatChanged()) {
        host->reloadScriptsThatChanged();
        host->callPluginMethod("reflow");
      }
    }
  }
  // The view receives a spectrum only when pollFeedback reports a new record with "Spectrum" on.
  if (pollFeedback(dt))
    _eqView->setSpectrum(lastFeedback_.sampleRate, lastFeedback_.spectrumDB);
}

// The stamp is set here whatever the engine wrote, so stamps run 0, 1, 2 in send order.
void ZorvaneGUI::sendFeedback(FeedbackData record) {
  record.stamp = feedbackCounter_;
  feedbackCounter_ += 1;
  feedbackFIFO_.push(record, feedbackRate);
}

// At most one record is read per call, into lastFeedback_. A missing record, or one whose stamp is
// no newer than the last seen, returns false. A new record with "Spectrum" off still advances the
// last stamp but does not feed the view.
bool ZorvaneGUI::pollFeedback(double elapsedSeconds) {
  const int n = feedbackFIFO_.readOldestDataAndDropSome(&lastFeedback_, 1, elapsedSeconds, 0);
  if (n == 0 || lastFeedback_.stamp <= lastFeedbackStamp_)
    return false;
  lastFeedbackStamp_ = lastFeedback_.stamp;
  return lastFeedback_.spectrumOn != 0;
}

} // namespace zorvane
