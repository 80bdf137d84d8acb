/*
 * Listens to a fixed list of parameters, turns edits made inside gestures and hovers into one line
 * of text, times how long ago each happened, and draws the line in the raw layer while it is
 * recent. Listener calls map a parameter to its index through indexOf, flip per-index editing
 * flags and, under the mutex, format into textBuffer. text and errorText are views into the hint's
 * own buffers. onAnimate advances the timers, decides visibility and counts the error down,
 * marking the raw layer dirty only when what is shown changed. onDrawRaw copies the text out under
 * the mutex before drawing it.
 */
#include "vantor/gui/globalhint.h"

#include "quadrel/gui/context.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>

namespace vantor {

using namespace quadrel;

UIGlobalHint::UIGlobalHint(UIContext* context, std::span<Parameter* const> params, Font* font_)
    : UIElement(context, UIFlags::flagRaw | UIFlags::flagAnimated), font(font_),
      timeSinceChange(std::numeric_limits<double>::infinity()),
      timeSinceHover(std::numeric_limits<double>::infinity()) {
  // The mutex is initialised before any listen call, because listener calls may arrive on other
  // threads as soon as a parameter is registered.
  mutex.lazyThreadSafeInitialization();
  editing.resize(params.size());
  for (size_t i = 0; i < params.size(); ++i) {
    editing[i] = 0;
    parameters.append(params[i]);
    indexOf.set(params[i], int(i));
  }
  // Null and non-automatable entries keep their index but are never listened to, so they never
  // appear.
  for (Parameter* p : parameters)
    if (p && p->isAutomatable())
      context->listen(p, this);
}

UIGlobalHint::~UIGlobalHint() {
  for (Parameter* p : parameters)
    if (p && p->isAutomatable())
      context->stopListening(p, this);
}

int UIGlobalHint::find(Parameter* parameter) {
  const int* i = indexOf.find(parameter);
  return i ? *i : -1;
}

bool UIGlobalHint::isEditing(int index) const {
  // The const_cast is there only because atomic_ref needs a non-const object; the load writes
  // nothing.
  return std::atomic_ref<uint8_t>(const_cast<uint8_t&>(editing[size_t(index)]))
             .load(std::memory_order_acquire) != 0;
}

void UIGlobalHint::setEditing(int index, bool on) {
  std::atomic_ref<uint8_t>(editing[size_t(index)]).exchange(on ? 1 : 0, std::memory_order_acq_rel);
}

namespace {

// Formats into a buffer of kBufferSize whose last byte stays 0; longer
// texts are cut.
std::string_view format(char (&buffer)[UIGlobalHint::kBufferSize], const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(buffer, sizeof buffer, fmt, args);
  va_end(args);
  buffer[sizeof buffer - 1] = 0;
  return std::string_view(buffer);
}

} // namespace

std::string_view UIGlobalHint::computeParamString(int index, int other) {
  Parameter* p = parameters[size_t(index)];
  // valueBuffer is shared with setLastParameterHovered; both write it under the mutex.
  p->toDisplayN(valueBuffer, sizeof valueBuffer);
  valueBuffer[sizeof valueBuffer - 1] = 0;
  // The other parameter is shown only while it is still under edit; once its gesture ends, the
  // line names one parameter again.
  if (other < 0 || !isEditing(other))
    return format(textBuffer, "%s = %s%s", p->name(), valueBuffer, p->label());
  Parameter* q = parameters[size_t(other)];
  q->toDisplayN(otherValueBuffer, sizeof otherValueBuffer);
  otherValueBuffer[sizeof otherValueBuffer - 1] = 0;
  return format(textBuffer, "%s = %s%s   %s = %s%s", p->name(), valueBuffer, p->label(),
                q->name(), otherValueBuffer, q->label());
}

void UIGlobalHint::setLastParameterHovered(int index) {
  ScopedLock lock(mutex);
  textChanged = true;
  timeSinceHover = 0;
  lastHovered = index;
  Parameter* p = parameters[size_t(index)];
  p->toDisplayN(valueBuffer, sizeof valueBuffer);
  valueBuffer[sizeof valueBuffer - 1] = 0;
  text = format(textBuffer, "%s = %s%s", p->name(), valueBuffer, p->label());
}

void UIGlobalHint::setLastParameterChanged(int index) {
  ScopedLock lock(mutex);
  textChanged = true;
  timeSinceChange = 0;
  int other;
  // Example: X (0) is dragged and then Y (1), so last is 1 and previous is 0. The next X change
  // swaps them to last 0 and previous 1 and shows X, then Y. Further X changes reuse
  // previousChanged, so the pair keeps its order.
  if (index == lastChanged) {
    other = previousChanged;
  } else {
    other = lastChanged;
    previousChanged = lastChanged;
    lastChanged = index;
  }
  text = computeParamString(index, other);
}

void UIGlobalHint::onParameterChanged(Parameter* parameter) {
  const int i = find(parameter);
  // Changes outside an edit gesture fail isEditing and leave the hint as it is.
  if (i >= 0 && showDragged && isEditing(i))
    setLastParameterChanged(i);
}

void UIGlobalHint::onBeginParameterEdit(Parameter* parameter) {
  const int i = find(parameter);
  // With showDragged off, no flag is ever set, so onParameterChanged stays silent as well.
  if (i >= 0 && showDragged)
    setEditing(i, true);
}

void UIGlobalHint::onEndParameterEdit(Parameter* parameter) {
  const int i = find(parameter);
  if (i >= 0 && showDragged)
    setEditing(i, false);
}

void UIGlobalHint::onBeginParameterHover(Parameter* parameter) {
  const int i = find(parameter);
  if (i >= 0 && showHovered)
    setLastParameterHovered(i);
}

void UIGlobalHint::onEndParameterHover(Parameter*) {}

void UIGlobalHint::displayErrorMessage(const char* message, int durationMs) {
  {
    ScopedLock lock(mutex);
    // The message is cut at kBufferSize - 1 bytes, so the terminator still fits in errorBuffer.
    const size_t n = message ? strnlen(message, kBufferSize - 1) : 0;
    if (n)
      std::memcpy(errorBuffer, message, n);
    errorBuffer[n] = 0;
    errorText = std::string_view(errorBuffer, n);
  }
  // Example: 1500 ms is stored as 1.5 seconds for onAnimate to count down.
  errorTimeLeft.store(durationMs * 0.001, std::memory_order_release);
  errorShown.store(durationMs > 0, std::memory_order_release);
  setDirtyWhole(UILayer::rawOnly);
}

void UIGlobalHint::onAnimate(double dt, double) {
  bool changed, visibilityChanged = false, errorExpired = false;
  {
    ScopedLock lock(mutex);
    changed = textChanged;
    textChanged = false;
    // The text is visible while either timer is below holdDuration; with 4.0, a hover 3.9 seconds
    // ago still shows.
    const bool visible = holdDuration > timeSinceChange || holdDuration > timeSinceHover;
    if (visible != shown) {
      shown = visible;
      visibilityChanged = true;
    }
    const double errorLeft = errorTimeLeft.load(std::memory_order_acquire);
    // The countdown runs only while time is left. The tick that reaches 0 clears errorShown and
    // marks the layer dirty once, so the message is erased.
    if (float(errorLeft) > 0.0f) {
      const double left = errorLeft - dt > 0.0 ? errorLeft - dt : 0.0;
      errorTimeLeft.store(left, std::memory_order_release);
      errorShown.store(left > 0.0, std::memory_order_release);
      errorExpired = left <= 0.0;
    }
    timeSinceChange += dt;
    timeSinceHover += dt;
  }
  if (errorExpired || changed || visibilityChanged)
    setDirtyWhole(UILayer::rawOnly);
}

std::string_view UIGlobalHint::shownText() {
  ScopedLock lock(mutex);
  // An error being shown takes the place of the hint.
  if (errorShown.load(std::memory_order_acquire))
    return errorText;
  return shown ? text : std::string_view();
}

void UIGlobalHint::onDrawRaw(ImageRef<RGBA> rawMap, std::span<const box2i> dirtyRects) {
  const bool error = errorShown.load(std::memory_order_acquire);
  if (!shown && !error)
    return;
  // Listener calls may rewrite the text on another thread: draw a copy.
  char copy[kBufferSize];
  size_t n;
  {
    ScopedLock lock(mutex);
    const std::string_view t = error ? errorText : text;
    // The copy is capped at kBufferSize - 1 bytes, the size of the local buffer.
    n = t.size() < sizeof copy ? t.size() : sizeof copy - 1;
    std::memcpy(copy, t.data(), n);
  }
  // A hint with no font, or with empty text, draws nothing after the copy.
  if (!font || n == 0)
    return;
  const float cx = float(width()) * 0.5f + textOffsetX;
  const float cy = float(height()) * 0.5f + textOffsetY;
  const float ox = float(drawOffset().x), oy = float(drawOffset().y);
  const RGBA color = error ? textColorError : textColor;
  for (const box2i& r : dirtyRects) {
    if (r.empty())
      continue;
    // The origin is shifted into each dirty rect's own coordinates (the centre minus the draw
    // offset minus the rect's corner), so the line lands in the same place whichever rect is
    // drawn.
    fillText(rawMap.crop(r), *font, std::string_view(copy, n), textSizePx, letterSpacingPx, color,
             cx - ox - float(r.min.x), cy - oy - float(r.min.y), HorizontalAlignment::center,
             VerticalAlignment::baseline);
  }
}

} // namespace vantor
