#pragma once
// UIGlobalHint: one line of text in the raw layer naming the parameter the
// user edits or hovers, with its value and unit ("Pitch = 7.00 st"); while
// two parameters are edited at once (the XY pad) it shows both, the one
// changed last first. The text appears on the tick after a change or hover
// and disappears holdDuration seconds after the later of the two. An error
// message can take its place for a given time.
//
// Only changes made inside an edit gesture are shown: host automation and
// presets leave the hint alone.
//
// Thread safety
//   The listener operations run on whatever thread touches a parameter
//   [any]: the text, its indexes and timers are written under the hint's
//   mutex, `editing` and the error state with atomics. onAnimate [timer] and
//   onDrawRaw [event] [worker] run under the window's listener lock; drawing
//   copies the text under the hint's mutex and allocates nothing.
#include "quadrel/client/params.h"
#include "quadrel/core/map.h"
#include "quadrel/core/mutex.h"
#include "quadrel/core/vec.h"
#include "quadrel/graphics/font.h"
#include "quadrel/gui/element.h"

#include <atomic>
#include <span>
#include <string_view>

namespace vantor {

class UIGlobalHint : public quadrel::UIElement, public quadrel::IParameterListener {
public:
  static constexpr int kBufferSize = 256;

  // Listens to every automatable parameter of the list. [ui]
  UIGlobalHint(quadrel::UIContext* context, std::span<quadrel::Parameter* const> parameters,
               quadrel::Font* font);
  ~UIGlobalHint() override;

  void onDrawRaw(quadrel::ImageRef<quadrel::RGBA> rawMap,
                 std::span<const quadrel::box2i> dirtyRects) override;
  void onAnimate(double dt, double time) override;

  // Shows `text` (its first 256 bytes) in the error colour for `durationMs`;
  // 0 stores it without showing it. [any]
  virtual void displayErrorMessage(const char* text, int durationMs);
  virtual void setLastParameterHovered(int index); // [any]
  virtual void setLastParameterChanged(int index); // [any]

  void onParameterChanged(quadrel::Parameter* parameter) override;
  void onBeginParameterEdit(quadrel::Parameter* parameter) override;
  void onEndParameterEdit(quadrel::Parameter* parameter) override;
  void onBeginParameterHover(quadrel::Parameter* parameter) override;
  void onEndParameterHover(quadrel::Parameter* parameter) override;

  // The text of parameter `index`, with `other` beside it while that one is
  // under edit too. Under the hint's mutex.
  std::string_view computeParamString(int index, int other);

  // What is on screen now, for tests: empty when nothing is shown. [timer]
  std::string_view shownText();

  // ---- script properties
  double holdDuration = 4.0;
  float textSizePx = 15;
  float textOffsetX = 0;
  float textOffsetY = 0;
  float letterSpacingPx = 0;
  quadrel::RGBA textColor{200, 200, 210, 200};
  quadrel::RGBA textColorError{200, 100, 100, 200};
  bool showDragged = true;
  bool showHovered = false;

  // ---- state
  quadrel::Vec<uint8_t> editing; // one flag per parameter, read and written atomically
  quadrel::UncheckedMutex mutex;  // [any] the text, its indexes and timers
  quadrel::Font* font;            // not owned
  quadrel::Vec<quadrel::Parameter*> parameters;
  quadrel::Map<quadrel::Parameter*, int> indexOf; // fixed after construction
  bool textChanged = false;
  int previousChanged = -1;
  int lastChanged = -1;
  int lastHovered = -1;
  std::string_view text;
  std::string_view errorText;
  char textBuffer[kBufferSize] = {};
  char valueBuffer[kBufferSize] = {};
  char otherValueBuffer[kBufferSize] = {};
  double timeSinceChange;
  double timeSinceHover;
  bool shown = false; // [timer] [event] under the window's lock
  std::atomic<bool> errorShown{false};
  char errorBuffer[kBufferSize] = {};
  std::atomic<double> errorTimeLeft{0.0};

private:
  int find(quadrel::Parameter* parameter);
  bool isEditing(int index) const;
  void setEditing(int index, bool on);
};

} // namespace vantor
