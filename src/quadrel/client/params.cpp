/*
 * Converts parameter values between the host's normalized 0 to 1 range, plain values and text, and
 * carries edits from the editor to the client and to listeners. parseNumberLiteral reads the
 * decimal, hexadecimal and infinite literals behind the integer and float text parsers. A
 * Parameter keeps its listeners in a snapshot that is replaced under a write mutex and freed only
 * once no notification is running, so notifying takes no lock. Host values arrive through
 * setFromHost and are ignored while an edit gesture is open; editor values arrive through the
 * setFromGUI family, which stores the value, queues it for the host when a client is set, and
 * notifies. Subclasses supply the mappings: bool, integer, enum, and float with linear,
 * logarithmic, gain and power curves.
 */
#include "quadrel/client/params.h"

#include "quadrel/client/client.h"
#include "quadrel/core/alloc.h"
#include "quadrel/core/check.h"
#include "quadrel/core/helpers.h"
#include "quadrel/math/portable.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sched.h>

namespace quadrel {

namespace {

// Integer parsing clamps to the int32 range held here as doubles, so the caller's conversion to
// int stays defined.
constexpr double kInt32Min = -2147483648.0;
constexpr double kInt32Max = 2147483647.0;

// Longest text the parsers accept, terminator excluded.
constexpr size_t kMaxParsedText = 127;

bool isBlank(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// Returns the digit's value, or -1 when the character is not a digit of base; for example, 'a' in
// base 10 gives 10, which is not below 10, so the result is -1.
int digitValue(char c, int base) noexcept {
  int d;
  if (c >= '0' && c <= '9')
    d = c - '0';
  else if (c >= 'a' && c <= 'f')
    d = c - 'a' + 10;
  else if (c >= 'A' && c <= 'F')
    d = c - 'A' + 10;
  else
    return -1;
  return d < base ? d : -1;
}

// m * 10^e without an intermediate overflow turning a finite or zero result
// into NaN.
double scaleByPowerOfTen(double m, int e) noexcept {
  if (m == 0.0)
    return m;
  // Callers pass a whole-number mantissa that is at least 1 once it is nonzero, so any exponent
  // above 400 overflows anyway and skips pow.
  if (e >= 0) {
    if (e > 400)
      return HUGE_VAL;
    return m * portable::pow(10.0, double(e));
  }
  double r = m;
  int left = -e;
  // With m = 5 and e = -310, r becomes 5e-300 and then 5e-310, a subnormal; dividing by pow(10,
  // 310) instead, which is infinite, would give 0.
  while (left > 300) { // 1e300 stays finite; divide in steps
    r /= 1e300;
    left -= 300;
    // Once r has underflowed to 0, further division cannot change it.
    if (r == 0.0)
      return r;
  }
  return r / portable::pow(10.0, double(left));
}

// Copies text into a terminated buffer; false when it is too long.
bool copyForParsing(std::string_view text, char (&buffer)[kMaxParsedText + 1]) noexcept {
  // The parser reads until some character stops it, and a string_view need not be terminated, so
  // the text is copied first; text that is too long is refused rather than cut.
  if (text.size() > kMaxParsedText)
    return false;
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = '\0';
  return true;
}

void writeText(char* buffer, size_t size, const char* text) noexcept {
  if (size == 0)
    return;
  // Text longer than the buffer is cut short and still terminated.
  std::snprintf(buffer, size, "%s", text);
}

} // namespace

// Skips blanks, reads an optional sign, then either inf in any case or digits with an optional 0x
// prefix; with allowFloat it also reads a fraction and an exponent marker (e for decimal, p for
// hexadecimal, whose exponent counts powers of two). *end receives the first unread character, and
// text with no digits reads as 0. For example, 1.5e3 builds mantissa 15 with exponent -1, the e3
// raises the exponent to 2, and the result is 15 × 10^2 = 1500.
double parseNumberLiteral(const char* text, const char** end, bool allowFloat) {
  const char* p = text;
  while (isBlank(*p))
    ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') {
    negative = *p == '-';
    ++p;
  }

  double value;
  // Each later character is read only when the earlier ones matched, so a terminator ends the test
  // before it can be read past.
  if ((p[0] | 0x20) == 'i' && (p[1] | 0x20) == 'n' && (p[2] | 0x20) == 'f') {
    // A value shown as "-inf" must read back as minus infinity.
    value = HUGE_VAL;
    p += 3;
  } else {
    int base = 10;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
      base = 16;
      p += 2;
    }
    // Up to 19 significant digits are kept exactly in an integer; further
    // integer digits only raise the exponent and further fraction digits are
    // dropped, which keeps the result correctly scaled for any length.
    const uint64_t limit = base == 10 ? 1000000000000000000ull : (uint64_t(1) << 59);
    // Below these limits one more digit still fits in 64 bits: under 10^18, times 10 plus 9 stays
    // under 10^19; under 2^59, times 16 plus 15 stays under 2^63.
    uint64_t mantissa = 0;
    int64_t exponent = 0; // in powers of ten (decimal) or of two (hexadecimal)
    // A digit past the limit is worth one power of ten in decimal but four powers of two in
    // hexadecimal.
    const int digitExponent = base == 10 ? 1 : 4;
    for (int d; (d = digitValue(*p, base)) >= 0; ++p) {
      if (mantissa < limit)
        mantissa = mantissa * uint64_t(base) + uint64_t(d);
      else
        exponent += digitExponent;
    }
    if (allowFloat) {
      if (*p == '.') {
        ++p;
        for (int d; (d = digitValue(*p, base)) >= 0; ++p) {
          if (mantissa < limit) {
            mantissa = mantissa * uint64_t(base) + uint64_t(d);
            exponent -= digitExponent;
          }
        }
      }
      const bool marker = base == 10 ? (*p == 'e' || *p == 'E') : (*p == 'p' || *p == 'P');
      if (marker) {
        ++p;
        bool negativeExponent = false;
        if (*p == '+' || *p == '-') {
          negativeExponent = *p == '-';
          ++p;
        }
        int64_t written = 0;
        // Exponent digits stop accumulating once the written value reaches 100000, so a long run
        // of digits cannot overflow; the clamp below then bounds the sum.
        for (; *p >= '0' && *p <= '9'; ++p)
          if (written < 100000)
            written = written * 10 + (*p - '0');
        exponent += negativeExponent ? -written : written;
      }
    }
    // With a mantissa below 2^64, an exponent this large already gives 0 or infinity, and clamping
    // keeps int(exponent) defined.
    if (exponent > 100000)
      exponent = 100000;
    if (exponent < -100000)
      exponent = -100000;
    // Hexadecimal scales by powers of two: with allowFloat, 0x1p4 gives 1 × 2^4 = 16.
    if (base == 16)
      value = std::ldexp(double(mantissa), int(exponent));
    else
      value = scaleByPowerOfTen(double(mantissa), int(exponent));
  }

  if (negative)
    value = -value;
  // Integer parsing clamps, so -inf or 99999999999 reads as the nearer int32 bound.
  if (!allowFloat) {
    if (value < kInt32Min)
      value = kInt32Min;
    if (value > kInt32Max)
      value = kInt32Max;
  }
  if (end)
    *end = p;
  return value;
}

// ---------------------------------------------------------------- Parameter

Parameter::Parameter(int index, const char* name, const char* label)
    : index_(index), name_(name ? name : ""), label_(label ? label : "") {
  name_.cStr();
  label_.cStr();
  mutex_.lazyThreadSafeInitialization();
}

// The snapshot current at destruction is freed here; each snapshot that was replaced earlier was
// freed by publishListeners.
Parameter::~Parameter() { destroyFree(listeners_.load(std::memory_order_acquire)); }

const char* Parameter::name() const { return name_.data(); }
const char* Parameter::label() const { return label_.data(); }
int Parameter::index() const { return index_; }
bool Parameter::isAutomatable() const { return automatable_; }

Parameter* Parameter::nonAutomatable() {
  automatable_ = false;
  return this;
}

// Copy on write: readers keep using the old snapshot while a new one with the listener appended is
// built, so a listener added twice is notified twice.
void Parameter::addListener(IParameterListener* listener) {
  ScopedLock lock(listenerWriteMutex_);
  ListenerSnapshot* old = listeners_.load(std::memory_order_relaxed);
  ListenerSnapshot* fresh = mallocNew<ListenerSnapshot>();
  if (old)
    fresh->items.appendN(old->items.data(), old->items.length());
  fresh->items.append(listener);
  publishListeners(fresh);
}

// Only the first match is removed, so a listener added twice needs two calls; a listener that is
// not present leaves the snapshot as it is.
void Parameter::removeListener(IParameterListener* listener) {
  ScopedLock lock(listenerWriteMutex_);
  ListenerSnapshot* old = listeners_.load(std::memory_order_relaxed);
  if (!old)
    return;
  for (size_t i = 0; i < old->items.length(); ++i) {
    if (old->items[i] != listener)
      continue;
    ListenerSnapshot* fresh = mallocNew<ListenerSnapshot>();
    fresh->items.appendN(old->items.data(), old->items.length());
    fresh->items.removeSwap(i);
    publishListeners(fresh);
    return;
  }
}

void Parameter::publishListeners(ListenerSnapshot* fresh) {
  // Sequentially consistent on both sides: a notification that loaded the
  // old snapshot has already raised the in-flight count when we read it.
  ListenerSnapshot* old = listeners_.exchange(fresh, std::memory_order_seq_cst);
  // The wait covers every notification under way, including ones that already read the fresh
  // snapshot, so it returns only once none can still be reading the old one; freeing any earlier
  // would let a notification walk freed items.
  while (notificationsInFlight_.load(std::memory_order_seq_cst) != 0)
    sched_yield();
  destroyFree(old);
}

void Parameter::notifyListeners(void (IParameterListener::*method)(Parameter*)) {
  notificationsInFlight_.fetch_add(1, std::memory_order_seq_cst);
  ListenerSnapshot* snapshot = listeners_.load(std::memory_order_seq_cst);
  if (snapshot)
    for (IParameterListener* listener : snapshot->items)
      (listener->*method)(this);
  // The count falls only after every listener call, with release order, so a writer that sees it
  // reach 0 may free the snapshot this call read.
  notificationsInFlight_.fetch_sub(1, std::memory_order_release);
}

// Host values are clamped to 0..1 and NaN is ignored; while the editor holds a gesture (editCount_
// above 0) they are dropped, so playback does not overwrite the value the user is dragging.
void Parameter::setFromHost(double normalized) {
  if (std::isnan(normalized))
    return;
  if (normalized < 0.0)
    normalized = 0.0;
  if (normalized > 1.0)
    normalized = 1.0;
  if (editCount_.load(std::memory_order_acquire) > 0)
    return;
  setNormalized(normalized);
  // Listeners are told after the store, so they read the new value.
  notifyListeners(&IParameterListener::onParameterChangedByHost);
}

double Parameter::getForHost() const { return getNormalized(); }

void Parameter::toDisplayN(char* buffer, size_t size) const { toStringN(buffer, size); }

// The count rises before the begin is queued, so any host value arriving from then on is already
// ignored; it is a count because gestures can nest, and host values are taken again only after the
// last end.
void Parameter::beginParamEdit() {
  editCount_.fetch_add(1, std::memory_order_acq_rel);
  if (client_)
    client_->queueBeginEdit(index_);
  notifyListeners(&IParameterListener::onBeginParameterEdit);
}

void Parameter::endParamEdit() {
  if (client_)
    client_->queueEndEdit(index_);
  notifyListeners(&IParameterListener::onEndParameterEdit);
  // The count is lowered last, so host values stay ignored until the end is queued and the
  // listeners have heard it.
  editCount_.fetch_sub(1, std::memory_order_acq_rel);
}

void Parameter::beginParamHover() { notifyListeners(&IParameterListener::onBeginParameterHover); }

void Parameter::endParamHover() { notifyListeners(&IParameterListener::onEndParameterHover); }

// The value is queued as a float, so the host receives it at single precision while the parameter
// keeps its own stored value.
void Parameter::reportChangeFromGUI(double normalized) {
  if (client_)
    client_->queueParamValue(index_, float(normalized));
  notifyListeners(&IParameterListener::onParameterChanged);
}

// ------------------------------------------------------------ BoolParameter

BoolParameter::BoolParameter(int index, const char* name, const char* label, bool defaultValue)
    : Parameter(index, name, label), value_(defaultValue), default_(defaultValue) {}

double BoolParameter::getNormalized() const { return readValue() ? 1.0 : 0.0; }

double BoolParameter::getNormalizedDefault() const { return default_ ? 1.0 : 0.0; }

void BoolParameter::setNormalized(double normalized) {
  value_.exchange(normalized >= 0.5, std::memory_order_release); // NaN gives false
}

void BoolParameter::stringFromNormalizedValue(double normalized, char* buffer,
                                              size_t size) const {
  writeText(buffer, size, normalized >= 0.5 ? "yes" : "no");
}

// Only the exact words yes and no, as written by stringFromNormalizedValue, are accepted; anything
// else stores NaN and returns false.
bool BoolParameter::normalizedValueFromString(std::string_view text, double* normalized) const {
  if (text == "yes") {
    *normalized = 1.0;
    return true;
  }
  if (text == "no") {
    *normalized = 0.0;
    return true;
  }
  *normalized = NAN;
  return false;
}

void BoolParameter::toStringN(char* buffer, size_t size) const {
  writeText(buffer, size, readValue() ? "yes" : "no");
}

// The read and the flip happen under the parameter's mutex, so two toggles at once flip twice
// instead of both writing the same value; the report runs after the lock is released.
void BoolParameter::toggleFromGUI() {
  bool value;
  {
    ScopedLock lock(mutex());
    value = !readValue();
    value_.exchange(value, std::memory_order_release);
  }
  reportChangeFromGUI(value ? 1.0 : 0.0);
}

void BoolParameter::setFromGUI(bool value) {
  value_.exchange(value, std::memory_order_release);
  reportChangeFromGUI(value ? 1.0 : 0.0);
}

// --------------------------------------------------------- IntegerParameter

IntegerParameter::IntegerParameter(int index, const char* name, const char* label, int minValue,
                                   int maxValue, int defaultValue)
    : Parameter(index, name, label), min_(minValue), max_(maxValue < minValue ? minValue : maxValue) {
  // The default is clamped into a range that the initializer list has already narrowed to min_
  // alone when maxValue is below minValue.
  if (defaultValue < min_)
    defaultValue = min_;
  if (defaultValue > max_)
    defaultValue = max_;
  default_ = defaultValue;
  value_.store(defaultValue, std::memory_order_relaxed);
}

bool IntegerParameter::integerFromNormalized(double normalized, int* out) const noexcept {
  // Clamped in double before converting, so no out-of-range double ever
  // becomes an int; rounding half away from zero then matches rounding first.
  double x = double(min_) + (double(max_) - double(min_)) * normalized;
  // With min 0 and max 10, normalized 0.25 gives 2.5, which rounds to 3; with min -10 and max 0,
  // 0.75 gives -2.5, which rounds to -3.
  if (std::isnan(x))
    return false;
  if (x < double(min_))
    x = double(min_);
  if (x > double(max_))
    x = double(max_);
  *out = int(x >= 0.0 ? std::trunc(x + 0.5) : std::trunc(x - 0.5));
  return true;
}

double IntegerParameter::normalizedFromInteger(int value) const noexcept {
  // A single-valued range would divide 0 by 0, so it maps to 0 instead.
  if (max_ == min_)
    return 0.0;
  const double n = (double(value) - double(min_)) / (double(max_) - double(min_));
  return n < 0.0 ? 0.0 : (n > 1.0 ? 1.0 : n);
}

double IntegerParameter::getNormalized() const { return normalizedFromInteger(readValue()); }

double IntegerParameter::getNormalizedDefault() const { return normalizedFromInteger(default_); }

void IntegerParameter::setNormalized(double normalized) {
  int v;
  // A NaN normalized value leaves the stored integer unchanged.
  if (!integerFromNormalized(normalized, &v))
    return;
  value_.exchange(v, std::memory_order_release);
}

void IntegerParameter::stringFromNormalizedValue(double normalized, char* buffer,
                                                 size_t size) const {
  int v;
  // A NaN input is shown as the minimum.
  if (!integerFromNormalized(normalized, &v))
    v = min_;
  if (size)
    std::snprintf(buffer, size, "%d", v);
}

bool IntegerParameter::normalizedValueFromString(std::string_view text,
                                                 double* normalized) const {
  char copy[kMaxParsedText + 1];
  if (!copyForParsing(text, copy)) {
    *normalized = NAN;
    return false;
  }
  // Parsing is integer-only, so 7.9 reads as 7 and the rest is ignored, and numbers outside
  // min_..max_ map to the nearer end; with min -10 and max 10, 5 gives 15 / 20 = 0.75.
  const double v = parseNumberLiteral(copy, nullptr, false); // within int32
  *normalized = normalizedFromInteger(int(v));
  return true;
}

void IntegerParameter::toStringN(char* buffer, size_t size) const {
  if (size)
    std::snprintf(buffer, size, "%d", readValue());
}

void IntegerParameter::storeAndReport(int value) {
  value_.exchange(value, std::memory_order_release);
  reportChangeFromGUI(normalizedFromInteger(value));
}

void IntegerParameter::setFromGUINormalized(double normalized) {
  int v;
  if (integerFromNormalized(normalized, &v))
    storeAndReport(v);
}

void IntegerParameter::setFromGUI(int value) {
  storeAndReport(value < min_ ? min_ : (value > max_ ? max_ : value));
}

// ------------------------------------------------------------ EnumParameter

EnumParameter::EnumParameter(int index, const char* name, const char* label,
                             const char* const* strings, int count, int defaultIndex)
    : IntegerParameter(index, name, label, 0, count > 0 ? count - 1 : 0, defaultIndex) {
  // When the check fails strings_ stays empty, so every index is shown as an empty string and no
  // text parses.
  QUADREL_CHECK_RETURN(count > 0 && strings, );
  for (int i = 0; i < count; ++i) {
    // A null entry becomes an empty name, so each following string keeps its index.
    String s(strings[i] ? strings[i] : "");
    s.cStr();
    strings_.append(std::move(s));
  }
}

EnumParameter::EnumParameter(int index, const char* name, const char* label,
                             std::initializer_list<const char*> strings, int defaultIndex)
    : EnumParameter(index, name, label, strings.begin(), int(strings.size()), defaultIndex) {}

void EnumParameter::stringFromNormalizedValue(double normalized, char* buffer,
                                              size_t size) const {
  int i;
  // With three strings, normalized 0.5 maps to 1.0 and so to index 1; NaN shows index 0.
  if (!integerFromNormalized(normalized, &i))
    i = 0;
  writeText(buffer, size, size_t(i) < strings_.length() ? string(i) : "");
}

bool EnumParameter::normalizedValueFromString(std::string_view text, double* normalized) const {
  for (size_t i = 0; i < strings_.length(); ++i) {
    // The match is exact and case-sensitive; index i maps to i / (count - 1), or to 0 when there
    // is a single entry.
    if (strings_[i].view() == text) {
      *normalized = normalizedFromInteger(int(i));
      return true;
    }
  }
  *normalized = NAN;
  return false;
}

void EnumParameter::toStringN(char* buffer, size_t size) const {
  const int i = readValue();
  writeText(buffer, size, size_t(i) < strings_.length() ? string(i) : "");
}

// ----------------------------------------------------------- FloatParameter

FloatParameter::FloatParameter(int index, const char* name, const char* label, double minValue,
                               double maxValue, double defaultValue)
    : Parameter(index, name, label), value_(defaultValue), min_(minValue), max_(maxValue),
      default_(defaultValue) {}

void FloatParameter::setDecimals(int digits) {
  // The count is written as the single character '0' + digits, so only 0 to 9 are taken; any other
  // value leaves the format unchanged.
  QUADREL_CHECK_RETURN(digits >= 0 && digits <= 9, );
  format_[3] = char('0' + digits);
}

double FloatParameter::getNormalized() const { return toNormalized(readValue()); }

double FloatParameter::getNormalizedDefault() const { return toNormalized(default_); }

void FloatParameter::setNormalized(double normalized) {
  value_.exchange(fromNormalized(normalized), std::memory_order_release);
}

void FloatParameter::stringFromNormalizedValue(double normalized, char* buffer,
                                               size_t size) const {
  if (size)
    std::snprintf(buffer, size, format_, fromNormalized(normalized));
}

// The text is read in plain units and mapped to normalized; any text that fits the buffer is
// accepted, and text with no number reads as 0 before mapping.
bool FloatParameter::normalizedValueFromString(std::string_view text, double* normalized) const {
  char copy[kMaxParsedText + 1];
  if (!copyForParsing(text, copy)) {
    *normalized = NAN;
    return false;
  }
  *normalized = toNormalized(parseNumberLiteral(copy, nullptr, true));
  return true;
}

void FloatParameter::toStringN(char* buffer, size_t size) const {
  if (size)
    std::snprintf(buffer, size, format_, readValue());
}

// Clamping here bounds every value from the editor, including ones from mappings such as the log
// and gain curves, whose fromNormalized does not clamp.
void FloatParameter::storeAndReport(double value) {
  if (value < min_)
    value = min_;
  if (value > max_)
    value = max_;
  value_.exchange(value, std::memory_order_release);
  reportChangeFromGUI(toNormalized(value));
}

void FloatParameter::setFromGUINormalized(double normalized) {
  if (std::isnan(normalized))
    return;
  const double v = fromNormalized(normalized);
  if (std::isnan(v))
    return;
  storeAndReport(v);
}

void FloatParameter::setFromGUI(double value) {
  if (!std::isnan(value))
    storeAndReport(value);
}

// ----------------------------------------------------------------- mappings

LinearFloatParameter::LinearFloatParameter(int index, const char* name, const char* label,
                                           double minValue, double maxValue, double defaultValue)
    : FloatParameter(index, name, label, minValue, maxValue, defaultValue) {}

double LinearFloatParameter::toNormalized(double value) const {
  // With min -1 and max 1, value 0 gives 1 / 2 = 0.5; values outside the range clamp to 0 or 1.
  return clamp01((value - minValue()) / (maxValue() - minValue()));
}

double LinearFloatParameter::fromNormalized(double normalized) const {
  double v = minValue() + (maxValue() - minValue()) * normalized;
  if (v < minValue())
    v = minValue();
  if (v > maxValue())
    v = maxValue();
  return v;
}

LogFloatParameter::LogFloatParameter(int index, const char* name, const char* label,
                                     double minValue, double maxValue, double defaultValue)
    : FloatParameter(index, name, label, minValue, maxValue, defaultValue) {
  // The log mapping divides by the minimum and takes logs of ratios, so it needs a minimum above
  // 0.
  QUADREL_CHECK_RETURN(minValue > 0.0, );
}

double LogFloatParameter::toNormalized(double value) const {
  // With min 10 and max 1000, value 100 gives log 10 / log 100 = 0.5, and fromNormalized(0.5)
  // gives back 10 × 100^0.5 = 100.
  return clamp01(portable::log(value / minValue()) / portable::log(maxValue() / minValue()));
}

// Not clamped: a value beyond 1 maps beyond the maximum.
double LogFloatParameter::fromNormalized(double normalized) const {
  if (normalized == 1.0) // the maximum itself, which min * (max / min) may miss by an ulp
    return maxValue();
  return minValue() * portable::pow(maxValue() / minValue(), normalized);
}

GainParameter::GainParameter(int index, const char* name, const char* label, double minDecibels,
                             double maxDecibels, double defaultDecibels, double shape)
    : FloatParameter(index, name, label, minDecibels, maxDecibels, defaultDecibels),
      shape_(shape) {}

double GainParameter::toNormalized(double value) const {
  // The ratio is 1 at maxValue, so the maximum maps to 1; the mapping uses only maxValue and
  // shape_, and minValue bounds values only through storeAndReport.
  const double ratio =
      portable::exp(value * kDecibelToLog) / portable::exp(maxValue() * kDecibelToLog);
  return clamp01(portable::pow(ratio, 1.0 / shape_));
}

double GainParameter::fromNormalized(double normalized) const {
  // Works as the inverse of toNormalized: it raises normalized to shape_, where toNormalized takes
  // the 1 / shape_ power.
  return portable::log(portable::exp(maxValue() * kDecibelToLog) *
                       portable::pow(normalized, shape_)) *
         kLogToDecibel;
}

PowFloatParameter::PowFloatParameter(int index, const char* name, const char* label,
                                     double minValue, double maxValue, double defaultValue,
                                     double shape)
    : FloatParameter(index, name, label, minValue, maxValue, defaultValue), shape_(shape) {}

double PowFloatParameter::toNormalized(double value) const {
  // With min 0, max 100 and shape 2, value 25 gives 0.25^(1/2) = 0.5, and fromNormalized(0.5)
  // gives back 100 × 0.5^2 = 25.
  return portable::pow(clamp01((value - minValue()) / (maxValue() - minValue())), 1.0 / shape_);
}

double PowFloatParameter::fromNormalized(double normalized) const {
  double v = minValue() + (maxValue() - minValue()) * portable::pow(normalized, shape_);
  if (v < minValue())
    v = minValue();
  if (v > maxValue())
    v = maxValue();
  return v;
}

} // namespace quadrel
