#pragma once
// Parameters: every automatable (or editor-only) value of a plug-in.
//
// Hosts, presets and state chunks exchange a parameter as a normalized double
// in [0, 1]; the effect reads its plain value (readValue) without locking; the
// editor's widgets change it inside edit gestures and observe it as
// IParameterListener.
//
// The parameter path
// ------------------
// Every value change takes one of these roads. "Listeners" are called in list
// order, on the thread that caused the change, after the parameter's mutex has
// been released.
//
// 1. Automation from the host [audio] (and the VST3 controller [ui]).
//    a. The adapter calls Client::setParameterFromHost(index, value), which
//       calls Parameter::setFromHost(value).
//    b. A NaN is ignored; anything else is clamped to [0, 1].
//    c. While an edit gesture is open (editCount > 0) the value is dropped:
//       the user's hand wins over the host's automation lane.
//    d. setNormalized stores the plain value by atomic exchange; nothing is
//       locked, so the audio thread may do it.
//    e. Listeners get onParameterChangedByHost. The host is not told: the
//       change came from it. On the audio thread listeners must neither
//       block nor allocate: the editor's bindings only flag the widget, and
//       the editor's timer thread hands it the change (UIContext).
//    f. processAudio sees the new value through readValue on its next chunk.
//
// 2. An editor gesture [event] (or [ui]).
//    a. The widget calls beginParamEdit: editCount += 1, then the client
//       queues the begin for the host (Client::queueBeginEdit), then
//       onBeginParameterEdit.
//    b. Each drag step calls setFromGUINormalized / setFromGUI / toggleFromGUI:
//       the plain value is clamped to [min, max] and stored; then the client
//       queues the normalized value it maps to (queueParamValue), and
//       onParameterChanged runs.
//    The adapter hands what the client queued to the host's component
//    handler or UI functions on the host's UI thread
//    (Client::deliverHostCalls), never on the editor's threads.
//    c. endParamEdit: the client queues the end (queueEndEdit), then
//       onEndParameterEdit, then editCount -= 1. Host values that arrived
//       between a and c were dropped (1c); the host's own echo of the gesture
//       arrives later through road 1 and changes nothing.
//
// 3. State restore and preset change [ui] (VST3 program change also [audio]).
//    a. The adapter restores a state chunk, or PresetBank::selectPreset first
//       captures the present normalized values into the current preset.
//    b. Each stored value goes through setFromHost, exactly as in road 1:
//       a parameter under an open gesture keeps its value, listeners hear of
//       every other.
//
// 4. The editor opens or closes during playback [ui].
//    a. Widgets call addListener / removeListener on the UI thread while the
//       audio thread may be notifying (road 1e). The listener list is an
//       immutable snapshot replaced by pointer, so notification never waits.
//    b. removeListener returns only after every notification that may still
//       use the old snapshot has finished, so the widget may be destroyed
//       right after it. Therefore never add or remove a listener of a
//       parameter from inside that parameter's notification, nor while
//       holding a lock that a listener callback takes.
//
// Locks
// -----
// mutex()        recursive; makes the toggle's read and write one step, and
//                lets widgets read several parameters consistently.
//                [ui] [event] [timer], briefly; never the audio thread: values
//                are atomics that set and get read without it.
// listener lock  serialises addListener/removeListener [ui] [event]; never
//                taken by notification.
#include "quadrel/core/mutex.h"
#include "quadrel/core/string.h"
#include "quadrel/core/vec.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>

namespace quadrel {

class Client;
class Parameter;

// Observer of one or more parameters, implemented by the editor's widgets.
// Each call names the parameter concerned and runs on the thread that caused
// the change or gesture, possibly the audio thread: implementations must not
// block, and must not add or remove listeners of the calling parameter.
class IParameterListener {
public:
  virtual ~IParameterListener() = default;
  virtual void onParameterChanged(Parameter* parameter) = 0;     // [any]
  virtual void onBeginParameterEdit(Parameter* parameter) = 0;   // [event] [ui]
  virtual void onEndParameterEdit(Parameter* parameter) = 0;     // [event] [ui]
  virtual void onBeginParameterHover(Parameter* parameter) = 0;  // [event] [ui]
  virtual void onEndParameterHover(Parameter* parameter) = 0;    // [event] [ui]
  // A change that came from the host (automation, state, preset), on the
  // host's thread, the audio thread included. By default the same as any
  // other change; a listener that may block or allocate there overrides it.
  // [any]
  virtual void onParameterChangedByHost(Parameter* parameter) { onParameterChanged(parameter); }
};

// Reads a number the way parameters parse typed text, independently of the
// locale: leading blanks (space, tab, line feed, form feed, carriage return),
// one optional sign, then "inf" in any case, or a decimal or "0x"/"0X"
// hexadecimal mantissa (empty reads as 0). With allowFloat a fraction and an
// exponent follow (e/E for decimal, p/P binary for hexadecimal); without it
// the result is limited to the int32 range. Reading stops at the first
// character that does not fit; *end (when given) points there. Never fails.
// [any]
double parseNumberLiteral(const char* text, const char** end, bool allowFloat);

class Parameter {
public:
  virtual ~Parameter();
  Parameter(const Parameter&) = delete;
  Parameter& operator=(const Parameter&) = delete;

  // Starts notifying `listener` of every later change, gesture and hover.
  // May allocate. [ui] [event]
  virtual void addListener(IParameterListener* listener);
  // Stops notifying `listener` (the last listener takes its place in the
  // list); nothing when absent. Returns once no notification can still reach
  // it. [ui] [event]
  virtual void removeListener(IParameterListener* listener);

  virtual const char* name() const;  // zero-terminated [any]
  virtual const char* label() const; // zero-terminated, may be empty [any]
  virtual int index() const;         // [any]
  virtual bool isAutomatable() const; // [any]
  // Marks the parameter as not automatable; returns it for chaining at
  // construction. [ui]
  virtual Parameter* nonAutomatable();

  // Road 1 of the header. [audio] [ui]
  virtual void setFromHost(double normalized);
  // The normalized value. [any]
  virtual double getForHost() const;
  // The display text of the current value, as toStringN. [any]
  virtual void toDisplayN(char* buffer, size_t size) const;

  // Road 2 of the header. [event] [ui]
  virtual void beginParamEdit();
  virtual void endParamEdit();
  // Tell the listeners that the pointer enters or leaves a control of this
  // parameter; the host is not involved. [event] [ui]
  virtual void beginParamHover();
  virtual void endParamHover();

  // The current value in [0, 1]; never locks. [any]
  virtual double getNormalized() const = 0;
  // The default value in [0, 1]. [any]
  virtual double getNormalizedDefault() const = 0;
  // The text the value `normalized` would display; cut to `size` bytes and
  // terminated (nothing is written for size 0). [any]
  virtual void stringFromNormalizedValue(double normalized, char* buffer,
                                         size_t size) const = 0;
  // Parses text as typed by a user or sent by a host. False (with NaN in
  // *normalized) when the text is not accepted. [any]
  virtual bool normalizedValueFromString(std::string_view text, double* normalized) const = 0;
  // [any]
  virtual bool isDiscrete() const = 0;
  // Stores the value `normalized` maps to; never locks; no listener is
  // told. [any]
  virtual void setNormalized(double normalized) = 0;
  // The display text of the current value. [any]
  virtual void toStringN(char* buffer, size_t size) const = 0;

  // The owning client; null until the client has taken the parameter. [any]
  Client* client() const noexcept { return client_; }
  // The parameter's recursive mutex (see the header). [any]
  UncheckedMutex& mutex() const noexcept { return mutex_; }
  // Number of open edit gestures. [any]
  int editCount() const noexcept { return editCount_.load(std::memory_order_acquire); }

protected:
  Parameter(int index, const char* name, const char* label);

  // Calls `method` on every listener of the current snapshot. Never blocks,
  // never allocates. [any]
  void notifyListeners(void (IParameterListener::*method)(Parameter*));
  // The end of every editor change: the host's paramAutomate, then the
  // listeners' onParameterChanged. [event] [ui]
  void reportChangeFromGUI(double normalized);

private:
  friend class Client;
  void attachToClient(Client* client) noexcept { client_ = client; }

  struct ListenerSnapshot {
    Vec<IParameterListener*> items;
  };
  void publishListeners(ListenerSnapshot* fresh);

  Client* client_ = nullptr;
  int index_;
  String name_;
  String label_;
  bool automatable_ = true;
  std::atomic<ListenerSnapshot*> listeners_{nullptr};
  std::atomic<int> notificationsInFlight_{0};
  UncheckedMutex listenerWriteMutex_; // [ui] [event]
  std::atomic<int32_t> editCount_{0};
  mutable UncheckedMutex mutex_; // [any], briefly
};

class BoolParameter : public Parameter {
public:
  BoolParameter(int index, const char* name, const char* label, bool defaultValue);

  double getNormalized() const override;
  double getNormalizedDefault() const override;
  void stringFromNormalizedValue(double normalized, char* buffer, size_t size) const override;
  bool normalizedValueFromString(std::string_view text, double* normalized) const override;
  bool isDiscrete() const override { return true; }
  void setNormalized(double normalized) override;
  void toStringN(char* buffer, size_t size) const override;

  // Inverts the value and reports it (road 2b); the widget frames it with
  // beginParamEdit/endParamEdit. [event] [ui]
  void toggleFromGUI();
  // Stores `value` and reports it (road 2b). [event] [ui]
  void setFromGUI(bool value);

  // The value without locking. [any]
  bool readValue() const noexcept { return value_.load(std::memory_order_relaxed); }
  bool defaultValue() const noexcept { return default_; }

private:
  std::atomic<bool> value_;
  bool default_;
};

class IntegerParameter : public Parameter {
public:
  // A maximum below the minimum is raised to it.
  IntegerParameter(int index, const char* name, const char* label, int minValue, int maxValue,
                   int defaultValue);

  double getNormalized() const override;
  double getNormalizedDefault() const override;
  void stringFromNormalizedValue(double normalized, char* buffer, size_t size) const override;
  bool normalizedValueFromString(std::string_view text, double* normalized) const override;
  bool isDiscrete() const override { return true; }
  // Rounds half away from zero and clamps; a NaN changes nothing.
  void setNormalized(double normalized) override;
  void toStringN(char* buffer, size_t size) const override;

  // Road 2b from a normalized position; a NaN changes nothing. [event] [ui]
  void setFromGUINormalized(double normalized);
  // Road 2b from a plain value, clamped to [min, max]. [event] [ui]
  void setFromGUI(int value);

  int readValue() const noexcept { return value_.load(std::memory_order_relaxed); } // [any]
  int minValue() const noexcept { return min_; }
  int maxValue() const noexcept { return max_; }
  int defaultValue() const noexcept { return default_; }

protected:
  // The integer `normalized` selects: min + (max - min) * normalized rounded
  // half away from zero, clamped; false for NaN. [any]
  bool integerFromNormalized(double normalized, int* out) const noexcept;
  // (value - min) / (max - min) clamped to [0, 1]; 0 when min == max. [any]
  double normalizedFromInteger(int value) const noexcept;
  void storeAndReport(int value);

private:
  std::atomic<int32_t> value_;
  int32_t min_;
  int32_t max_;
  int32_t default_;
};

class EnumParameter : public IntegerParameter {
public:
  // Values 0 .. count - 1, shown as the given strings (copied); at least one.
  EnumParameter(int index, const char* name, const char* label, const char* const* strings,
                int count, int defaultIndex);
  EnumParameter(int index, const char* name, const char* label,
                std::initializer_list<const char*> strings, int defaultIndex);

  void stringFromNormalizedValue(double normalized, char* buffer, size_t size) const override;
  // Exactly one of the strings (same bytes, same length); none: false.
  bool normalizedValueFromString(std::string_view text, double* normalized) const override;
  void toStringN(char* buffer, size_t size) const override;

  int numStrings() const noexcept { return int(strings_.length()); }
  const char* string(int i) const noexcept { return strings_[size_t(i)].data(); }

private:
  Vec<String> strings_; // each zero-terminated inside its storage
};

// A continuous parameter. Subclasses supply the mapping (toNormalized and
// fromNormalized) and nothing else.
class FloatParameter : public Parameter {
public:
  double getNormalized() const override;
  double getNormalizedDefault() const override;
  void stringFromNormalizedValue(double normalized, char* buffer, size_t size) const override;
  // Any text is a number (see parseNumberLiteral); false only for texts of
  // 128 bytes or more.
  bool normalizedValueFromString(std::string_view text, double* normalized) const override;
  bool isDiscrete() const override { return false; }
  // Stores fromNormalized(normalized) as it comes, without clamping.
  void setNormalized(double normalized) override;
  void toStringN(char* buffer, size_t size) const override;

  // Plain value to [0, 1]. [any]
  virtual double toNormalized(double value) const = 0;
  // [0, 1] to the plain value. [any]
  virtual double fromNormalized(double normalized) const = 0;

  // Digits shown after the point (0 to 9; 2 when never set). Call before the
  // parameter is shared. [ui]
  void setDecimals(int digits);

  // Road 2b from a normalized position; the plain value is clamped to
  // [min, max]; a NaN changes nothing. [event] [ui]
  void setFromGUINormalized(double normalized);
  // Road 2b from a plain value, clamped to [min, max]. [event] [ui]
  void setFromGUI(double value);

  double readValue() const noexcept { return value_.load(std::memory_order_relaxed); } // [any]
  double minValue() const noexcept { return min_; }
  double maxValue() const noexcept { return max_; }
  double defaultValue() const noexcept { return default_; }

protected:
  FloatParameter(int index, const char* name, const char* label, double minValue,
                 double maxValue, double defaultValue);
  // [0, 1], with NaN taken as 0.
  static double clamp01(double x) noexcept { return x >= 1.0 ? 1.0 : (x > 0.0 ? x : 0.0); }

private:
  void storeAndReport(double value);

  std::atomic<double> value_;
  double min_;
  double max_;
  double default_;
  char format_[6] = {'%', '2', '.', '2', 'f', '\0'};
};

class LinearFloatParameter : public FloatParameter {
public:
  LinearFloatParameter(int index, const char* name, const char* label, double minValue,
                       double maxValue, double defaultValue);
  double toNormalized(double value) const override;
  double fromNormalized(double normalized) const override;
};

// Equal ratios per equal step; needs 0 < min.
class LogFloatParameter : public FloatParameter {
public:
  LogFloatParameter(int index, const char* name, const char* label, double minValue,
                    double maxValue, double defaultValue);
  double toNormalized(double value) const override;
  double fromNormalized(double normalized) const override; // not clamped
};

// Decibels, with normalized 0 at minus infinity and 1 at max:
// normalized = (amplitude(value) / amplitude(max)) ^ (1 / shape).
class GainParameter : public FloatParameter {
public:
  GainParameter(int index, const char* name, const char* label, double minDecibels,
                double maxDecibels, double defaultDecibels, double shape = 2.0);
  double toNormalized(double value) const override;
  double fromNormalized(double normalized) const override; // not clamped
  double shape() const noexcept { return shape_; }

private:
  double shape_;
};

// min + (max - min) * normalized ^ shape.
class PowFloatParameter : public FloatParameter {
public:
  PowFloatParameter(int index, const char* name, const char* label, double minValue,
                    double maxValue, double defaultValue, double shape);
  double toNormalized(double value) const override;
  double fromNormalized(double normalized) const override;
  double shape() const noexcept { return shape_; }

private:
  double shape_;
};

} // namespace quadrel
