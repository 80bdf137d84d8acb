// The core classes' primitives and the start-up of the core module.
#include "wren/core.h"

#include "wren/compiler.h"
#include "wren/gc.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <ctime>
#include <initializer_list>

// The core module's Wren source, pulled in as one string literal; wrenInitializeCore compiles and
// runs it before looking up the classes it declares.
const char* const wrenCoreModuleSource =
#include "wren/core_source.inc"
    ;

// ---------------------------------------------------------------------------
// Primitive conventions: args[0] is the receiver and receives the result.

#define DEF_PRIMITIVE(name) static bool prim_##name(WrenVM* vm, Value* args)
// A primitive returns true once args[0] holds its result; the primitives here return false either
// with vm->fiber->error set, or after changing vm->fiber or pushing a call frame.
#define RETURN_VAL(value)                                                                         \
  do {                                                                                            \
    args[0] = (value);                                                                            \
    return true;                                                                                  \
  } while (0)
#define RETURN_OBJ(obj) RETURN_VAL(OBJ_VAL(obj))
#define RETURN_BOOL(value) RETURN_VAL(BOOL_VAL(value))
#define RETURN_FALSE RETURN_VAL(FALSE_VAL)
#define RETURN_NULL RETURN_VAL(NULL_VAL)
#define RETURN_NUM(value) RETURN_VAL(NUM_VAL(value))
#define RETURN_TRUE RETURN_VAL(TRUE_VAL)
// The shared error exit: the fiber's error is the formatted message.
#define RETURN_ERROR(...)                                                                         \
  do {                                                                                            \
    vm->fiber->error = wrenStringFormat(vm, __VA_ARGS__);                                         \
    return false;                                                                                 \
  } while (0)

// ---------------------------------------------------------------------------
// Argument checks

static bool validateNum(WrenVM* vm, Value arg, const char* argName) {
  // Only the argument's tag is checked; the receiver of each primitive is never checked here,
  // since each primitive is bound on the class whose values it expects.
  if (IS_NUM(arg))
    return true;
  RETURN_ERROR("$ must be a number.", argName);
}

static bool validateIntValue(WrenVM* vm, double value, const char* argName) {
  // NaN fails this test, because NaN never equals itself, but an infinity passes, since trunc
  // leaves it unchanged; infinities are then caught by the bounds test in validateIndexValue.
  if (std::trunc(value) == value)
    return true;
  RETURN_ERROR("$ must be a number.", argName);
}

// Tag check first, then the integer check; each step sets the fiber error itself, so callers just
// return false.
static bool validateInt(WrenVM* vm, Value arg, const char* argName) {
  if (!validateNum(vm, arg, argName))
    return false;
  return validateIntValue(vm, AS_NUM(arg), argName);
}

// The index as an unsigned count, or UINT32_MAX after setting the error.
// Compared as a double first, so no out-of-range conversion happens.
static uint32_t validateIndexValue(WrenVM* vm, uint32_t count, double value, const char* argName) {
  // UINT32_MAX can serve as the error result because a valid index is always below count, and
  // count is itself at most UINT32_MAX.
  if (!validateIntValue(vm, value, argName))
    return UINT32_MAX;
  // Negative indexes count from the end: with count 5, -2 becomes 3 and -6 becomes -1, which the
  // next test rejects.
  if (value < 0)
    value += count;
  if (value >= 0 && value < count)
    return (uint32_t)value;
  // Set directly rather than through RETURN_ERROR, because that macro returns false and this
  // function returns an index.
  vm->fiber->error = wrenStringFormat(vm, "$ out of bounds.", argName);
  return UINT32_MAX;
}

// Combines the tag check with validateIndexValue; the same sentinel is returned on either failure.
static uint32_t validateIndex(WrenVM* vm, Value arg, uint32_t count, const char* argName) {
  if (!validateNum(vm, arg, argName))
    return UINT32_MAX;
  return validateIndexValue(vm, count, AS_NUM(arg), argName);
}

// Only closures pass; any other callable object is rejected.
static bool validateFn(WrenVM* vm, Value arg, const char* argName) {
  if (IS_CLOSURE(arg))
    return true;
  RETURN_ERROR("$ must be a function.", argName);
}

static bool validateString(WrenVM* vm, Value arg, const char* argName) {
  if (IS_STRING(arg))
    return true;
  RETURN_ERROR("$ must be a string.", argName);
}

// Only value types may be map keys: bools, classes, null, numbers, ranges and strings.
static bool validateKey(WrenVM* vm, Value arg) {
  if (IS_BOOL(arg) || IS_CLASS(arg) || IS_NULL(arg) || IS_NUM(arg) || IS_RANGE(arg) || IS_STRING(arg))
    return true;
  RETURN_ERROR("Key must be a value type.");
}

// Start index of the selected elements, or UINT32_MAX after an error.
static uint32_t calculateRange(WrenVM* vm, ObjRange* range, uint32_t* length, int* step) {
  *step = 0;
  // The empty range at the end: 0..-1 of an empty sequence, count...count.
  if (range->from == *length && range->to == (range->isInclusive ? -1.0 : (double)*length)) {
    *length = 0;
    // For example, with a length of 3, both 3..-1 and 3...3 select nothing and give start 0; they
    // are taken here before validateIndexValue, which would reject 3 as out of bounds.
    return 0;
  }
  // The start must be a real element index; negative starts count from the end, as in
  // validateIndexValue.
  uint32_t from = validateIndexValue(vm, *length, range->from, "Range start");
  if (from == UINT32_MAX)
    return UINT32_MAX;
  double value = range->to;
  // The end is checked for being an integer here but is bounds-checked only after the exclusive
  // adjustment below, because an exclusive end may lie one past the last element.
  if (!validateIntValue(vm, value, "Range end"))
    return UINT32_MAX;
  if (value < 0)
    value += *length;
  if (!range->isInclusive) {
    // An exclusive range whose resolved end equals its start, such as 2...2, selects no elements
    // but still reports the start.
    if (value == from) {
      *length = 0;
      return from;
    }
    // An exclusive end steps one element back toward the start: 1...4 ends at 3, and 4...1 ends at
    // 2.
    value += value >= from ? -1 : 1;
  }
  // After the adjustment, the end must name an existing element; for example, 0..5 on length 5
  // fails here.
  if (value < 0 || value >= *length) {
    vm->fiber->error = wrenNewString(vm, "Range end out of bounds.");
    return UINT32_MAX;
  }
  // Worked example on length 5: 3..1 gives from 3 and to 1, a difference of 2, length 3 and step
  // -1, so the elements selected are 3, 2, 1.
  uint32_t to = (uint32_t)value;
  // The subtraction is done in 64 bits so that it cannot wrap when to is larger than from.
  int64_t difference = (int64_t)from - (int64_t)to;
  *length = (uint32_t)(difference < 0 ? -difference : difference) + 1;
  *step = from < to ? 1 : -1;
  return from;
}

// Truncates toward zero to a 64-bit integer and keeps the low 32 bits; NaN
// and values outside the 64-bit range give 0, never an undefined conversion.
static uint32_t numToUint32(double value) {
  // The negated test also rejects NaN, because every comparison with NaN is false.
  if (!(value > -9223372036854775808.0 && value < 9223372036854775808.0))
    return 0;
  // The conversion goes through a signed 64-bit value so negatives wrap: -1 becomes 4294967295,
  // and 4294967301 (that is, 2^32 + 5) becomes 5.
  return (uint32_t)(uint64_t)(int64_t)value;
}

// ---------------------------------------------------------------------------
// Object, Bool, Null

DEF_PRIMITIVE(object_not) {
  (void)vm;
  RETURN_FALSE;
}
DEF_PRIMITIVE(object_eqeq) {
  (void)vm;
  // Equivalence, not identity; the receiver is compared with the single argument.
  RETURN_BOOL(wrenValuesEquivalent(args[0], args[1]));
}
DEF_PRIMITIVE(object_bangeq) {
  (void)vm;
  RETURN_BOOL(!wrenValuesEquivalent(args[0], args[1]));
}
DEF_PRIMITIVE(object_is) {
  // Only a class may be the right operand; any other value sets an error rather than answering
  // false.
  if (!IS_CLASS(args[1]))
    RETURN_ERROR("Right operand must be a class.");
  ObjClass* classObj = wrenGetClass(vm, args[0]);
  ObjClass* baseClass = AS_CLASS(args[1]);
  // Walks the receiver's class and then each superclass in turn, so a match anywhere up the chain
  // answers true, and reaching the top without a match answers false.
  for (; classObj != nullptr; classObj = classObj->superclass)
    if (classObj == baseClass)
      RETURN_TRUE;
  RETURN_FALSE;
}
DEF_PRIMITIVE(object_toString) {
  ObjClass* classObj = wrenGetClass(vm, args[0]);
  // The @ placeholder takes a string Value, here the class's name object.
  RETURN_VAL(wrenStringFormat(vm, "instance of @", OBJ_VAL(classObj->name)));
}
DEF_PRIMITIVE(object_type) { RETURN_OBJ(wrenGetClass(vm, args[0])); }
DEF_PRIMITIVE(object_same) {
  (void)vm;
  // Bound as a static method, so args[0] is the class and the two compared values sit in args[1]
  // and args[2].
  RETURN_BOOL(wrenValuesEquivalent(args[1], args[2]));
}

// Bool values negate themselves; every other Object answers false to !, and null answers true.
DEF_PRIMITIVE(bool_not) {
  (void)vm;
  RETURN_BOOL(!AS_BOOL(args[0]));
}
DEF_PRIMITIVE(bool_toString) { RETURN_VAL(wrenNewString(vm, AS_BOOL(args[0]) ? "true" : "false")); }

DEF_PRIMITIVE(null_not) {
  (void)vm;
  RETURN_TRUE;
}
DEF_PRIMITIVE(null_toString) { RETURN_VAL(wrenNewString(vm, "null")); }

// ---------------------------------------------------------------------------
// Num

#define DEF_NUM_CONSTANT(name, value)                                                             \
  DEF_PRIMITIVE(num_##name) {                                                                     \
    (void)vm;                                                                                     \
    RETURN_NUM(value);                                                                            \
  }
// Each constant is a getter that ignores its receiver and returns the fixed number.
DEF_NUM_CONSTANT(infinity, INFINITY)
DEF_NUM_CONSTANT(pi, 3.14159265358979323846264338327950288)
DEF_NUM_CONSTANT(tau, 6.28318530717958647692528676655900577)
DEF_NUM_CONSTANT(largest, DBL_MAX)
DEF_NUM_CONSTANT(smallest, DBL_MIN)
DEF_NUM_CONSTANT(maxSafeInteger, 9007199254740991.0)
DEF_NUM_CONSTANT(minSafeInteger, -9007199254740991.0)
DEF_PRIMITIVE(num_nan) {
  (void)vm;
  RETURN_VAL((Value)0x7ff8000000000000);
}

// The receiver is a number because these are bound on Num; only the right operand is validated, so
// 1 + "a" sets an error.
#define DEF_NUM_INFIX(name, op, kind)                                                             \
  DEF_PRIMITIVE(num_##name) {                                                                     \
    if (!validateNum(vm, args[1], "Right operand"))                                               \
      return false;                                                                               \
    RETURN_##kind(AS_NUM(args[0]) op AS_NUM(args[1]));                                            \
  }
DEF_NUM_INFIX(minus, -, NUM)
DEF_NUM_INFIX(plus, +, NUM)
DEF_NUM_INFIX(multiply, *, NUM)
DEF_NUM_INFIX(divide, /, NUM)
DEF_NUM_INFIX(lt, <, BOOL)
DEF_NUM_INFIX(gt, >, BOOL)
DEF_NUM_INFIX(lte, <=, BOOL)
DEF_NUM_INFIX(gte, >=, BOOL)

#define DEF_NUM_BITWISE(name, op)                                                                 \
  DEF_PRIMITIVE(num_bitwise##name) {                                                              \
    if (!validateNum(vm, args[1], "Right operand"))                                               \
      return false;                                                                               \
    uint32_t left = numToUint32(AS_NUM(args[0]));                                                 \
    uint32_t right = numToUint32(AS_NUM(args[1]));                                                \
    RETURN_NUM((double)(uint32_t)(op));                                                           \
  }
DEF_NUM_BITWISE(And, left & right)
DEF_NUM_BITWISE(Or, left | right)
DEF_NUM_BITWISE(Xor, left ^ right)
DEF_NUM_BITWISE(LeftShift, left << (right & 31))
DEF_NUM_BITWISE(RightShift, left >> (right & 31))

DEF_PRIMITIVE(num_mod) {
  if (!validateNum(vm, args[1], "Right operand"))
    return false;
  // fmod gives the result the sign of the dividend: -7 % 3 is -1, and 7 % -3 is 1.
  RETURN_NUM(std::fmod(AS_NUM(args[0]), AS_NUM(args[1])));
}
DEF_PRIMITIVE(num_eqeq) {
  (void)vm;
  // A non-number on the right is simply unequal rather than an error, unlike the arithmetic
  // operators.
  if (!IS_NUM(args[1]))
    RETURN_FALSE;
  RETURN_BOOL(AS_NUM(args[0]) == AS_NUM(args[1]));
}
DEF_PRIMITIVE(num_bangeq) {
  (void)vm;
  if (!IS_NUM(args[1]))
    RETURN_TRUE;
  RETURN_BOOL(AS_NUM(args[0]) != AS_NUM(args[1]));
}
DEF_PRIMITIVE(num_dotDot) {
  if (!validateNum(vm, args[1], "Right hand side of range"))
    return false;
  // The only difference from ... is the inclusive flag passed as the last argument.
  RETURN_VAL(wrenNewRangeObject(vm, AS_NUM(args[0]), AS_NUM(args[1]), true));
}
DEF_PRIMITIVE(num_dotDotDot) {
  if (!validateNum(vm, args[1], "Right hand side of range"))
    return false;
  RETURN_VAL(wrenNewRangeObject(vm, AS_NUM(args[0]), AS_NUM(args[1]), false));
}
DEF_PRIMITIVE(num_atan2) {
  if (!validateNum(vm, args[1], "x value"))
    return false;
  RETURN_NUM(std::atan2(AS_NUM(args[0]), AS_NUM(args[1])));
}
DEF_PRIMITIVE(num_min) {
  if (!validateNum(vm, args[1], "Other value"))
    return false;
  double a = AS_NUM(args[0]);
  double b = AS_NUM(args[1]);
  // When the two values are equal, a is returned, so -0 and 0 yield the receiver's zero.
  RETURN_NUM(a <= b ? a : b);
}
DEF_PRIMITIVE(num_max) {
  if (!validateNum(vm, args[1], "Other value"))
    return false;
  double a = AS_NUM(args[0]);
  double b = AS_NUM(args[1]);
  RETURN_NUM(a > b ? a : b);
}
// Example: 5.clamp(1, 3) is 3, 0.clamp(1, 3) is 1, and 2.clamp(1, 3) stays 2; min is tested first,
// so if min is above max the result is min.
DEF_PRIMITIVE(num_clamp) {
  if (!validateNum(vm, args[1], "Min value"))
    return false;
  if (!validateNum(vm, args[2], "Max value"))
    return false;
  double value = AS_NUM(args[0]);
  double min = AS_NUM(args[1]);
  double max = AS_NUM(args[2]);
  RETURN_NUM(value < min ? min : (max < value ? max : value));
}
DEF_PRIMITIVE(num_pow) {
  if (!validateNum(vm, args[1], "Power value"))
    return false;
  RETURN_NUM(std::pow(AS_NUM(args[0]), AS_NUM(args[1])));
}

// fn is pasted as text before the parenthesized operand, so the bare - in the negate entry expands
// to a unary minus.
#define DEF_NUM_FN(name, fn)                                                                      \
  DEF_PRIMITIVE(num_##name) {                                                                     \
    (void)vm;                                                                                     \
    RETURN_NUM(fn(AS_NUM(args[0])));                                                              \
  }
DEF_NUM_FN(abs, std::fabs)
DEF_NUM_FN(acos, std::acos)
DEF_NUM_FN(asin, std::asin)
DEF_NUM_FN(atan, std::atan)
DEF_NUM_FN(cbrt, std::cbrt)
DEF_NUM_FN(ceil, std::ceil)
DEF_NUM_FN(cos, std::cos)
DEF_NUM_FN(floor, std::floor)
DEF_NUM_FN(round, std::round)
DEF_NUM_FN(sin, std::sin)
DEF_NUM_FN(sqrt, std::sqrt)
DEF_NUM_FN(tan, std::tan)
DEF_NUM_FN(log, std::log)
DEF_NUM_FN(log2, std::log2)
DEF_NUM_FN(exp, std::exp)
DEF_NUM_FN(negate, -)

DEF_PRIMITIVE(num_bitwiseNot) {
  (void)vm;
  // The operand is first reduced to 32 unsigned bits, so ~5 gives 4294967290, not -6.
  RETURN_NUM((double)(uint32_t)~numToUint32(AS_NUM(args[0])));
}
DEF_PRIMITIVE(num_fraction) {
  (void)vm;
  double integral;
  // modf returns the fractional part with the operand's sign: 3.75 gives 0.75 and -3.75 gives
  // -0.75.
  RETURN_NUM(std::modf(AS_NUM(args[0]), &integral));
}
DEF_PRIMITIVE(num_truncate) {
  (void)vm;
  double integral;
  // The integral part is taken toward zero, so -3.75 truncates to -3.
  std::modf(AS_NUM(args[0]), &integral);
  RETURN_NUM(integral);
}
DEF_PRIMITIVE(num_isInfinity) {
  (void)vm;
  RETURN_BOOL(std::isinf(AS_NUM(args[0])));
}
DEF_PRIMITIVE(num_isNan) {
  (void)vm;
  RETURN_BOOL(std::isnan(AS_NUM(args[0])));
}
DEF_PRIMITIVE(num_isInteger) {
  (void)vm;
  double value = AS_NUM(args[0]);
  // Excluded explicitly because trunc leaves an infinity unchanged, which would otherwise count it
  // as an integer.
  if (std::isnan(value) || std::isinf(value))
    RETURN_FALSE;
  RETURN_BOOL(std::trunc(value) == value);
}
DEF_PRIMITIVE(num_sign) {
  (void)vm;
  double value = AS_NUM(args[0]);
  // NaN fails both comparisons and so has sign 0.
  RETURN_NUM(value > 0 ? 1 : (value < 0 ? -1 : 0));
}
DEF_PRIMITIVE(num_toString) { RETURN_VAL(wrenNumToString(vm, AS_NUM(args[0]))); }

// ---------------------------------------------------------------------------
// String

uint32_t wrenStringSearch(const ObjString* haystack, const ObjString* needle, uint32_t start) {
  // An empty needle matches at the start index, even when that index is at or past the end of the
  // haystack.
  if (needle->length == 0)
    return start;
  // Widened to 64 bits so start plus the needle length cannot wrap past UINT32_MAX.
  if ((uint64_t)start + needle->length > haystack->length)
    return UINT32_MAX;
  if (start >= haystack->length)
    return UINT32_MAX;
  // Skip table over byte values: when the window's last byte does not lead to a match, the window
  // moves by that byte's entry.
  uint32_t shift[256];
  uint32_t needleEnd = needle->length - 1;
  for (uint32_t i = 0; i < 256; i++)
    shift[i] = needle->length;
  // The needle's last byte is left out, so each entry holds the distance from that byte's last
  // occurrence to the end; for "abc", a is 2, b is 1 and every other byte stays 3.
  for (uint32_t i = 0; i < needleEnd; i++)
    shift[(uint8_t)needle->value[i]] = needleEnd - i;
  uint32_t index = start;
  // index names the window's first byte; the loop stops once the window would run past the
  // haystack's end.
  while (index <= haystack->length - needle->length) {
    uint8_t last = (uint8_t)haystack->value[index + needleEnd];
    // The cheap last-byte check comes first; memcmp then compares the remaining needleEnd bytes.
    if ((uint8_t)needle->value[needleEnd] == last &&
        std::memcmp(haystack->value + index, needle->value, needleEnd) == 0)
      return index;
    // The shift is chosen by the haystack byte under the needle's last position, not by where a
    // mismatch occurred.
    index += shift[last];
  }
  return UINT32_MAX;
}

// The value must be an integer from 0 to 0x10ffff, inclusive at both ends.
DEF_PRIMITIVE(string_fromCodePoint) {
  if (!validateInt(vm, args[1], "Code point"))
    return false;
  double codePoint = AS_NUM(args[1]);
  if (codePoint < 0)
    RETURN_ERROR("Code point cannot be negative.");
  if (codePoint > 0x10ffff)
    RETURN_ERROR("Code point cannot be greater than 0x10ffff.");
  RETURN_VAL(wrenStringFromCodePoint(vm, (int)codePoint));
}
// A single raw byte from 0 to 0xff; no UTF-8 encoding is applied.
DEF_PRIMITIVE(string_fromByte) {
  if (!validateInt(vm, args[1], "Byte"))
    return false;
  double byte = AS_NUM(args[1]);
  if (byte < 0)
    RETURN_ERROR("Byte cannot be negative.");
  if (byte > 0xff)
    RETURN_ERROR("Byte cannot be greater than 0xff.");
  RETURN_VAL(wrenStringFromByte(vm, (uint8_t)byte));
}
// Returns the raw byte as a number; negative indexes count from the end.
DEF_PRIMITIVE(string_byteAt) {
  ObjString* string = AS_STRING(args[0]);
  uint32_t index = validateIndex(vm, args[1], string->length, "Index");
  if (index == UINT32_MAX)
    return false;
  RETURN_NUM((uint8_t)string->value[index]);
}
DEF_PRIMITIVE(string_byteCount) {
  (void)vm;
  RETURN_NUM(AS_STRING(args[0])->length);
}
DEF_PRIMITIVE(string_codePointAt) {
  ObjString* string = AS_STRING(args[0]);
  uint32_t index = validateIndex(vm, args[1], string->length, "Index");
  if (index == UINT32_MAX)
    return false;
  const uint8_t* bytes = (const uint8_t*)string->value;
  // An index landing on a UTF-8 continuation byte (10xxxxxx) is not the start of a code point, so
  // -1 is returned instead of a decode.
  if ((bytes[index] & 0xc0) == 0x80)
    RETURN_NUM(-1);
  // The decoder is given only the bytes from index to the end of the string.
  RETURN_NUM(wrenUtf8Decode(bytes + index, string->length - index));
}
DEF_PRIMITIVE(string_contains) {
  if (!validateString(vm, args[1], "Argument"))
    return false;
  RETURN_BOOL(wrenStringSearch(AS_STRING(args[0]), AS_STRING(args[1]), 0) != UINT32_MAX);
}
DEF_PRIMITIVE(string_endsWith) {
  if (!validateString(vm, args[1], "Argument"))
    return false;
  ObjString* string = AS_STRING(args[0]);
  ObjString* search = AS_STRING(args[1]);
  // A search string longer than the receiver cannot match; an empty search string reaches memcmp
  // with length 0 and answers true.
  if (search->length > string->length)
    RETURN_FALSE;
  RETURN_BOOL(std::memcmp(string->value + string->length - search->length, search->value,
                          search->length) == 0);
}
DEF_PRIMITIVE(string_indexOf1) {
  if (!validateString(vm, args[1], "Argument"))
    return false;
  uint32_t index = wrenStringSearch(AS_STRING(args[0]), AS_STRING(args[1]), 0);
  // A missing needle maps to -1, so callers never see the internal UINT32_MAX sentinel.
  RETURN_NUM(index == UINT32_MAX ? -1 : (double)index);
}
DEF_PRIMITIVE(string_indexOf2) {
  if (!validateString(vm, args[1], "Argument"))
    return false;
  ObjString* string = AS_STRING(args[0]);
  // The start must be a valid index, so it cannot equal the length; negative starts count from the
  // end.
  uint32_t start = validateIndex(vm, args[2], string->length, "Start");
  if (start == UINT32_MAX)
    return false;
  uint32_t index = wrenStringSearch(string, AS_STRING(args[1]), start);
  RETURN_NUM(index == UINT32_MAX ? -1 : (double)index);
}
DEF_PRIMITIVE(string_iterate) {
  ObjString* string = AS_STRING(args[0]);
  // A null iterator starts iteration: an empty string ends at once, and any other starts at byte
  // 0.
  if (IS_NULL(args[1])) {
    if (string->length == 0)
      RETURN_FALSE;
    RETURN_NUM(0);
  }
  if (!validateInt(vm, args[1], "Iterator"))
    return false;
  double value = AS_NUM(args[1]);
  // An out-of-range iterator ends iteration quietly rather than raising an error.
  if (value < 0 || value >= string->length)
    RETURN_FALSE;
  uint32_t index = (uint32_t)value;
  // Moves past every continuation byte, so each iterator value is the byte index of a code point's
  // first byte; for the bytes C3 A9 21, the iterator goes 0, then 2, then iteration ends.
  do {
    index++;
    if (index >= string->length)
      RETURN_FALSE;
  } while ((string->value[index] & 0xc0) == 0x80);
  RETURN_NUM(index);
}
DEF_PRIMITIVE(string_iterateByte) {
  ObjString* string = AS_STRING(args[0]);
  if (IS_NULL(args[1])) {
    if (string->length == 0)
      RETURN_FALSE;
    RETURN_NUM(0);
  }
  if (!validateInt(vm, args[1], "Iterator"))
    return false;
  double value = AS_NUM(args[1]);
  // Steps one byte at a time, with no regard for UTF-8, and ends once the next index would be the
  // length.
  if (value < 0 || value + 1 >= string->length)
    RETURN_FALSE;
  RETURN_NUM(value + 1);
}
DEF_PRIMITIVE(string_iteratorValue) {
  ObjString* string = AS_STRING(args[0]);
  // The iterator is a byte index; the value returned is the code point starting there.
  uint32_t index = validateIndex(vm, args[1], string->length, "Iterator");
  if (index == UINT32_MAX)
    return false;
  RETURN_VAL(wrenStringCodePointAt(vm, string, index));
}
DEF_PRIMITIVE(string_dollar) {
  if (vm->config.dollarOperatorCallback == nullptr)
    RETURN_NULL;
  // The callback receives the receiver's slot and writes its result there; its bool is returned as
  // the primitive's own success flag.
  return vm->config.dollarOperatorCallback(vm, &args[0]);
}
DEF_PRIMITIVE(string_plus) {
  if (!validateString(vm, args[1], "Right operand"))
    return false;
  // The result is a new string joining the two; both @ placeholders take string Values.
  RETURN_VAL(wrenStringFormat(vm, "@@", args[0], args[1]));
}
DEF_PRIMITIVE(string_subscript) {
  ObjString* string = AS_STRING(args[0]);
  // A number selects one code point starting at that byte index; a range selects a run of bytes.
  if (IS_NUM(args[1])) {
    uint32_t index = validateIndex(vm, args[1], string->length, "Subscript");
    if (index == UINT32_MAX)
      return false;
    RETURN_VAL(wrenStringCodePointAt(vm, string, index));
  }
  if (!IS_RANGE(args[1]))
    RETURN_ERROR("Subscript must be a number or a range.");
  int step;
  uint32_t count = string->length;
  // count enters as the string's byte length and leaves as the number of selected bytes.
  uint32_t start = calculateRange(vm, AS_RANGE(args[1]), &count, &step);
  if (start == UINT32_MAX)
    return false;
  // For example, on "hello" the range 3..1 gives start 3, count 3 and step -1, which yields "lel".
  RETURN_VAL(wrenNewStringFromRange(vm, string, (int)start, count, step));
}
DEF_PRIMITIVE(string_toString) {
  (void)vm;
  RETURN_VAL(args[0]);
}

// ---------------------------------------------------------------------------
// List

DEF_PRIMITIVE(list_filled) {
  // The size must be a non-negative integer; the fill value in args[2] may be anything.
  if (!validateInt(vm, args[1], "Size"))
    return false;
  if (AS_NUM(args[1]) < 0)
    RETURN_ERROR("Size cannot be negative.");
  uint32_t size = numToUint32(AS_NUM(args[1]));
  // Element counts are signed 32-bit: a larger list cannot be held.
  if (size > (uint32_t)INT32_MAX)
    RETURN_ERROR("Size cannot be greater than 2147483647.");
  // Every slot holds the same value, so a filled list of lists shares one inner list.
  ObjList* list = wrenNewList(vm, size);
  for (uint32_t i = 0; i < size; i++)
    list->elements.data[i] = args[2];
  RETURN_OBJ(list);
}
DEF_PRIMITIVE(list_new) { RETURN_OBJ(wrenNewList(vm, 0)); }
// Same split as for strings: a number gives one element, and a range gives a new list.
DEF_PRIMITIVE(list_subscript) {
  ObjList* list = AS_LIST(args[0]);
  if (IS_NUM(args[1])) {
    uint32_t index = validateIndex(vm, args[1], (uint32_t)list->elements.count, "Subscript");
    if (index == UINT32_MAX)
      return false;
    RETURN_VAL(list->elements.data[index]);
  }
  if (!IS_RANGE(args[1]))
    RETURN_ERROR("Subscript must be a number or a range.");
  int step;
  uint32_t count = (uint32_t)list->elements.count;
  uint32_t start = calculateRange(vm, AS_RANGE(args[1]), &count, &step);
  if (start == UINT32_MAX)
    return false;
  ObjList* result = wrenNewList(vm, count);
  for (uint32_t i = 0; i < count; i++)
    result->elements.data[i] = list->elements.data[start + (int64_t)i * step];
  RETURN_OBJ(result);
}
// Only existing slots can be assigned; the list never grows here.
DEF_PRIMITIVE(list_subscriptSetter) {
  ObjList* list = AS_LIST(args[0]);
  uint32_t index = validateIndex(vm, args[1], (uint32_t)list->elements.count, "Subscript");
  if (index == UINT32_MAX)
    return false;
  list->elements.data[index] = args[2];
  RETURN_VAL(args[2]);
}
// add returns the element it added, while addCore_ below returns the list itself.
DEF_PRIMITIVE(list_add) {
  wrenBufferWrite(vm, &AS_LIST(args[0])->elements, args[1]);
  RETURN_VAL(args[1]);
}
DEF_PRIMITIVE(list_addCore) {
  wrenBufferWrite(vm, &AS_LIST(args[0])->elements, args[1]);
  RETURN_VAL(args[0]);
}
// Afterwards the list is empty; null is returned.
DEF_PRIMITIVE(list_clear) {
  wrenBufferClear(vm, &AS_LIST(args[0])->elements);
  RETURN_NULL;
}
DEF_PRIMITIVE(list_count) {
  (void)vm;
  RETURN_NUM(AS_LIST(args[0])->elements.count);
}
DEF_PRIMITIVE(list_insert) {
  ObjList* list = AS_LIST(args[0]);
  if (!validateInt(vm, args[1], "Index"))
    return false;
  double value = AS_NUM(args[1]);
  double count = list->elements.count;
  // Negative indexes are offset by count + 1, so -1 appends: with count 3, -1 becomes 3 and -4
  // becomes 0.
  if (value < 0)
    value += count + 1;
  // Unlike other indexes, count itself is allowed here, meaning the end of the list.
  if (!(value >= 0 && value <= count))
    RETURN_ERROR("$ out of bounds.", "Index");
  wrenListInsert(vm, list, args[2], (uint32_t)value);
  RETURN_VAL(args[2]);
}
DEF_PRIMITIVE(list_iterate) {
  ObjList* list = AS_LIST(args[0]);
  if (IS_NULL(args[1])) {
    if (list->elements.count == 0)
      RETURN_FALSE;
    RETURN_NUM(0);
  }
  if (!validateInt(vm, args[1], "Iterator"))
    return false;
  double index = AS_NUM(args[1]);
  // The iterator is the element index; iteration ends once it reaches the last index, count - 1.
  if (index < 0 || index >= list->elements.count - 1)
    RETURN_FALSE;
  RETURN_NUM(index + 1);
}
DEF_PRIMITIVE(list_iteratorValue) {
  ObjList* list = AS_LIST(args[0]);
  uint32_t index = validateIndex(vm, args[1], (uint32_t)list->elements.count, "Iterator");
  if (index == UINT32_MAX)
    return false;
  RETURN_VAL(list->elements.data[index]);
}
// Returns the removed element; later elements shift down by one.
DEF_PRIMITIVE(list_removeAt) {
  ObjList* list = AS_LIST(args[0]);
  uint32_t index = validateIndex(vm, args[1], (uint32_t)list->elements.count, "Index");
  if (index == UINT32_MAX)
    return false;
  RETURN_VAL(wrenListRemoveAt(vm, list, index));
}
DEF_PRIMITIVE(list_remove) {
  ObjList* list = AS_LIST(args[0]);
  int index = wrenListIndexOf(vm, list, args[1]);
  // A value that is not in the list is not an error; null is returned instead.
  if (index == -1)
    RETURN_NULL;
  RETURN_VAL(wrenListRemoveAt(vm, list, (uint32_t)index));
}
// -1 when the value is not found, as reported by wrenListIndexOf.
DEF_PRIMITIVE(list_indexOf) { RETURN_NUM(wrenListIndexOf(vm, AS_LIST(args[0]), args[1])); }
DEF_PRIMITIVE(list_swap) {
  ObjList* list = AS_LIST(args[0]);
  uint32_t indexA = validateIndex(vm, args[1], (uint32_t)list->elements.count, "Index 0");
  if (indexA == UINT32_MAX)
    return false;
  uint32_t indexB = validateIndex(vm, args[2], (uint32_t)list->elements.count, "Index 1");
  if (indexB == UINT32_MAX)
    return false;
  // Both indexes are validated before either slot is written, so a failed swap leaves the list
  // unchanged.
  Value a = list->elements.data[indexA];
  list->elements.data[indexA] = list->elements.data[indexB];
  list->elements.data[indexB] = a;
  RETURN_NULL;
}

// ---------------------------------------------------------------------------
// Map

DEF_PRIMITIVE(map_new) { RETURN_OBJ(wrenNewEmptyMap(vm)); }
DEF_PRIMITIVE(map_subscript) {
  if (!validateKey(vm, args[1]))
    return false;
  Value value = wrenMapLookup(AS_MAP(args[0]), args[1]);
  // A missing key and a key stored with the value null both read as null; containsKey tells them
  // apart.
  if (IS_UNDEFINED(value))
    RETURN_NULL;
  RETURN_VAL(value);
}
// Inserting an existing key replaces its value; the assigned value is returned.
DEF_PRIMITIVE(map_subscriptSetter) {
  if (!validateKey(vm, args[1]))
    return false;
  wrenMapInsert(vm, AS_MAP(args[0]), args[1], args[2]);
  RETURN_VAL(args[2]);
}
// Returns the map rather than the value, so calls can be chained.
DEF_PRIMITIVE(map_addCore) {
  if (!validateKey(vm, args[1]))
    return false;
  wrenMapInsert(vm, AS_MAP(args[0]), args[1], args[2]);
  RETURN_VAL(args[0]);
}
DEF_PRIMITIVE(map_clear) {
  wrenMapClear(vm, AS_MAP(args[0]));
  RETURN_NULL;
}
DEF_PRIMITIVE(map_containsKey) {
  if (!validateKey(vm, args[1]))
    return false;
  RETURN_BOOL(!IS_UNDEFINED(wrenMapLookup(AS_MAP(args[0]), args[1])));
}
DEF_PRIMITIVE(map_count) {
  (void)vm;
  RETURN_NUM(AS_MAP(args[0])->count);
}
// Key validation happens before any lookup; the result is whatever wrenMapRemoveKey returns.
DEF_PRIMITIVE(map_remove) {
  if (!validateKey(vm, args[1]))
    return false;
  RETURN_VAL(wrenMapRemoveKey(vm, AS_MAP(args[0]), args[1]));
}
// The iterator is a slot index into the entry array, not a count of entries seen.
DEF_PRIMITIVE(map_iterate) {
  ObjMap* map = AS_MAP(args[0]);
  // An empty map ends iteration even when a stale iterator is passed.
  if (map->count == 0)
    RETURN_FALSE;
  uint32_t index = 0;
  if (!IS_NULL(args[1])) {
    if (!validateInt(vm, args[1], "Iterator"))
      return false;
    double value = AS_NUM(args[1]);
    // An iterator outside the slot array ends iteration quietly.
    if (value < 0 || value >= map->capacity)
      RETURN_FALSE;
    // Resumes the scan at the slot after the current one.
    index = (uint32_t)value + 1;
  }
  // Slots whose key is undefined are empty and are skipped, so each live entry is visited once, in
  // slot order.
  for (; index < map->capacity; index++)
    if (!IS_UNDEFINED(map->entries[index].key))
      RETURN_NUM(index);
  RETURN_FALSE;
}
// Shared by the key and value accessors: it validates the iterator against the capacity and
// rejects a slot that holds no entry.
static MapEntry* mapIteratorEntry(WrenVM* vm, Value* args) {
  ObjMap* map = AS_MAP(args[0]);
  uint32_t index = validateIndex(vm, args[1], map->capacity, "Iterator");
  if (index == UINT32_MAX)
    return nullptr;
  MapEntry* entry = &map->entries[index];
  if (IS_UNDEFINED(entry->key)) {
    vm->fiber->error = wrenNewString(vm, "Invalid map iterator.");
    return nullptr;
  }
  return entry;
}
DEF_PRIMITIVE(map_keyIteratorValue) {
  MapEntry* entry = mapIteratorEntry(vm, args);
  if (entry == nullptr)
    return false;
  RETURN_VAL(entry->key);
}
DEF_PRIMITIVE(map_valueIteratorValue) {
  MapEntry* entry = mapIteratorEntry(vm, args);
  if (entry == nullptr)
    return false;
  RETURN_VAL(entry->value);
}

// ---------------------------------------------------------------------------
// Range

DEF_PRIMITIVE(range_from) {
  (void)vm;
  RETURN_NUM(AS_RANGE(args[0])->from);
}
DEF_PRIMITIVE(range_to) {
  (void)vm;
  RETURN_NUM(AS_RANGE(args[0])->to);
}
DEF_PRIMITIVE(range_isInclusive) {
  (void)vm;
  RETURN_BOOL(AS_RANGE(args[0])->isInclusive);
}
// fmin and fmax give the lower and upper bound whatever the range's direction.
DEF_PRIMITIVE(range_min) {
  (void)vm;
  ObjRange* range = AS_RANGE(args[0]);
  RETURN_NUM(std::fmin(range->from, range->to));
}
DEF_PRIMITIVE(range_max) {
  (void)vm;
  ObjRange* range = AS_RANGE(args[0]);
  RETURN_NUM(std::fmax(range->from, range->to));
}
DEF_PRIMITIVE(range_iterate) {
  ObjRange* range = AS_RANGE(args[0]);
  // An exclusive range with equal ends, such as 3...3, is empty.
  if (range->from == range->to && !range->isInclusive)
    RETURN_FALSE;
  // The first value is always from, even for an exclusive range such as 1...3.
  if (IS_NULL(args[1]))
    RETURN_NUM(range->from);
  if (!validateNum(vm, args[1], "Iterator"))
    return false;
  double iterator = AS_NUM(args[1]);
  // The direction comes from the ends: 1..3 counts 1, 2, 3, and 3..1 counts 3, 2, 1; steps are
  // always of size 1, so 1..2.5 gives 1 and 2.
  if (range->from < range->to) {
    iterator++;
    if (iterator > range->to)
      RETURN_FALSE;
  } else {
    iterator--;
    if (iterator < range->to)
      RETURN_FALSE;
  }
  // An exclusive range stops just before reaching to: 1...3 yields 1 and 2.
  if (!range->isInclusive && iterator == range->to)
    RETURN_FALSE;
  RETURN_NUM(iterator);
}
DEF_PRIMITIVE(range_iteratorValue) {
  (void)vm;
  // The iterator already is the current number, so it is returned unchanged.
  RETURN_VAL(args[1]);
}
DEF_PRIMITIVE(range_toString) {
  ObjRange* range = AS_RANGE(args[0]);
  Value from = wrenNumToString(vm, range->from);
  // The first string is rooted so the allocation of the second cannot collect it; both stay rooted
  // until the final format is done.
  wrenPushTempRoot(vm, AS_OBJ(from));
  Value to = wrenNumToString(vm, range->to);
  wrenPushTempRoot(vm, AS_OBJ(to));
  // $ takes a C string, chosen here as ".." for inclusive and "..." for exclusive ranges.
  Value result = wrenStringFormat(vm, "@$@", from, range->isInclusive ? ".." : "...", to);
  wrenPopTempRoot(vm);
  wrenPopTempRoot(vm);
  RETURN_VAL(result);
}

// ---------------------------------------------------------------------------
// Fn

DEF_PRIMITIVE(fn_new) {
  // Fn.new only checks that its argument is a closure and returns that same closure.
  if (!validateFn(vm, args[1], "Argument"))
    return false;
  RETURN_VAL(args[1]);
}
DEF_PRIMITIVE(fn_arity) {
  (void)vm;
  RETURN_NUM(AS_CLOSURE(args[0])->fn->arity);
}
DEF_PRIMITIVE(fn_toString) { RETURN_VAL(wrenNewString(vm, "<fn>")); }

// Calls the receiver closure. The interpreter has checked that enough
// arguments were passed; extra ones are dropped here, since the function's
// locals take the slots right after its parameters.
static bool callFn(WrenVM* vm, Value* args, int numArgs) {
  // extra is how many arguments were passed beyond the closure's arity; for example, call(_,_) on
  // a function of one parameter gives numArgs 3 and extra 1.
  ObjClosure* closure = AS_CLOSURE(args[0]);
  int extra = numArgs - 1 - closure->fn->arity;
  if (extra > 0) {
    // The surplus arguments are popped off the fiber's stack, so only the receiver and the
    // declared parameters remain.
    vm->fiber->stackTop -= extra;
    numArgs -= extra;
  }
  // A frame for the closure is pushed; false is returned with no error set, so no value is written
  // to args[0].
  wrenCallFunction(vm, vm->fiber, closure, numArgs);
  return false;
}

// numArgs counts the arguments without the receiver; callFn adds one for the receiver slot.
#define DEF_FN_CALL(numArgs)                                                                      \
  DEF_PRIMITIVE(fn_call##numArgs) { return callFn(vm, args, numArgs + 1); }
DEF_FN_CALL(0)
DEF_FN_CALL(1)
DEF_FN_CALL(2)
DEF_FN_CALL(3)
DEF_FN_CALL(4)
DEF_FN_CALL(5)
DEF_FN_CALL(6)
DEF_FN_CALL(7)
DEF_FN_CALL(8)
DEF_FN_CALL(9)
DEF_FN_CALL(10)
DEF_FN_CALL(11)
DEF_FN_CALL(12)
DEF_FN_CALL(13)
DEF_FN_CALL(14)
DEF_FN_CALL(15)
DEF_FN_CALL(16)

// ---------------------------------------------------------------------------
// Fiber

DEF_PRIMITIVE(fiber_new) {
  if (!validateFn(vm, args[1], "Argument"))
    return false;
  ObjClosure* closure = AS_CLOSURE(args[1]);
  // Call and transfer pass at most one value into a fiber, so a function taking more parameters
  // could never be started correctly.
  if (closure->fn->arity > 1)
    RETURN_ERROR("Function cannot take more than one parameter.");
  RETURN_OBJ(wrenNewFiber(vm, closure));
}
DEF_PRIMITIVE(fiber_abort) {
  // Any non-null value becomes the fiber's error; returning true for null lets the call finish
  // normally with the receiver as its result.
  vm->fiber->error = args[1];
  // A null error is no abort.
  return IS_NULL(args[1]);
}
// The fiber running now, which is the one executing this primitive.
DEF_PRIMITIVE(fiber_current) { RETURN_OBJ(vm->fiber); }
DEF_PRIMITIVE(fiber_suspend) {
  (void)args;
  // Ends the interpreter run with success; the fiber stays as it is.
  vm->fiber = nullptr;
  // Clearing the API stack as well leaves no slots reachable for a host call.
  vm->apiStack = nullptr;
  return false;
}

static void yieldToCaller(WrenVM* vm, Value* args, bool hasValue) {
  ObjFiber* current = vm->fiber;
  ObjFiber* caller = current->caller;
  // Unlinking the caller lets this fiber be called again later.
  current->caller = nullptr;
  // A fiber that yields is marked as an ordinary fiber again, which drops any FIBER_TRY state it
  // had.
  current->state = FIBER_OTHER;
  // A caller that has finished meanwhile cannot be resumed.
  if (caller != nullptr && caller->numFrames == 0)
    caller = nullptr;
  // With no caller left, vm->fiber becomes null, which ends the interpreter run.
  vm->fiber = caller;
  if (caller != nullptr) {
    // The caller's top slot holds the result of its pending call or try, so the yielded value (or
    // null) lands there.
    caller->stackTop[-1] = hasValue ? args[1] : NULL_VAL;
    // The yielded argument is popped, so the receiver's slot becomes the top of this fiber's
    // stack, ready to receive the value it is resumed with.
    if (hasValue)
      current->stackTop--;
  }
}
// Both yield primitives return false without setting an error, because control passes to the
// caller fiber.
DEF_PRIMITIVE(fiber_yield) {
  yieldToCaller(vm, args, false);
  return false;
}
DEF_PRIMITIVE(fiber_yield1) {
  yieldToCaller(vm, args, true);
  return false;
}

// Shared by call, try and transfer: it validates the target, links the caller for calls, hands
// over the value and switches vm->fiber; each failure sets the error on the current fiber.
static bool runFiber(WrenVM* vm, ObjFiber* fiber, Value* args, bool isCall, bool hasValue,
                     const char* verb) {
  // An aborted fiber cannot be resumed; verb fills the message, as in "Cannot transfer to an
  // aborted fiber.".
  if (wrenHasError(fiber))
    RETURN_ERROR("Cannot $ an aborted fiber.", verb);
  // Only calls set a caller link, so only calls need these checks against re-entry.
  if (isCall) {
    if (fiber->caller != nullptr)
      RETURN_ERROR("Fiber has already been called.");
    if (fiber->state == FIBER_ROOT)
      RETURN_ERROR("Cannot call root fiber.");
    // A fiber that is running or waiting in the current call chain: a caller
    // link back to it would make a cycle.
    for (ObjFiber* link = vm->fiber; link != nullptr; link = link->caller)
      if (link == fiber)
        RETURN_ERROR("Fiber has already been called.");
  }
  // A fiber with no frames has run to completion.
  if (fiber->numFrames == 0)
    RETURN_ERROR("Cannot $ a finished fiber.", verb);
  // The link is set only after every check has passed, so a failed call leaves the target
  // unchanged.
  if (isCall)
    fiber->caller = vm->fiber;
  // The passed value is popped from the current fiber, leaving its receiver slot on top to take
  // the result once control comes back.
  if (hasValue)
    vm->fiber->stackTop--;
  Value value = hasValue ? args[1] : NULL_VAL;
  FiberFrame* frame = &fiber->frames[0];
  // A fiber that has not started yet and whose function takes a parameter receives the value as
  // that parameter, pushed as a new slot.
  if (fiber->numFrames == 1 && frame->ip == frame->closure->fn->code.data &&
      frame->closure->fn->arity == 1) {
    *fiber->stackTop++ = value;
  } else {
    // Otherwise the value overwrites the top slot, which for a suspended fiber is the result slot
    // of the call that suspended it.
    fiber->stackTop[-1] = value;
  }
  // Returning false with vm->fiber changed makes the interpreter continue in the target fiber.
  vm->fiber = fiber;
  return false;
}

DEF_PRIMITIVE(fiber_call) { return runFiber(vm, AS_FIBER(args[0]), args, true, false, "call"); }
DEF_PRIMITIVE(fiber_call1) { return runFiber(vm, AS_FIBER(args[0]), args, true, true, "call"); }
// The FIBER_TRY mark goes on the fiber now running, which is the target when runFiber succeeded;
// when it failed, the current fiber holds the error and is left unmarked.
DEF_PRIMITIVE(fiber_try) {
  runFiber(vm, AS_FIBER(args[0]), args, true, false, "try");
  if (!wrenHasError(vm->fiber))
    vm->fiber->state = FIBER_TRY;
  return false;
}
DEF_PRIMITIVE(fiber_try1) {
  runFiber(vm, AS_FIBER(args[0]), args, true, true, "try");
  if (!wrenHasError(vm->fiber))
    vm->fiber->state = FIBER_TRY;
  return false;
}
// A transfer sets no caller link, so the target cannot yield back to this fiber.
DEF_PRIMITIVE(fiber_transfer) {
  return runFiber(vm, AS_FIBER(args[0]), args, false, false, "transfer to");
}
DEF_PRIMITIVE(fiber_transfer1) {
  return runFiber(vm, AS_FIBER(args[0]), args, false, true, "transfer to");
}
DEF_PRIMITIVE(fiber_transferError) {
  runFiber(vm, AS_FIBER(args[0]), args, false, true, "transfer to");
  // The error is set on vm->fiber after the switch, so when the switch succeeds, the target fiber
  // resumes with the error set.
  vm->fiber->error = args[1];
  return false;
}
DEF_PRIMITIVE(fiber_error) {
  (void)vm;
  RETURN_VAL(AS_FIBER(args[0])->error);
}
DEF_PRIMITIVE(fiber_isDone) {
  (void)vm;
  RETURN_BOOL(wrenFiberIsDone(AS_FIBER(args[0])));
}

// ---------------------------------------------------------------------------
// System

DEF_PRIMITIVE(system_clock) {
  (void)vm;
  RETURN_NUM((double)std::clock() / 1000000.0);
}
// Forces a full collection; null is returned.
DEF_PRIMITIVE(system_gc) {
  wrenCollectGarbage(vm);
  RETURN_NULL;
}
// Writes through the host's write callback when one is configured, and otherwise drops the text;
// the string is returned either way.
DEF_PRIMITIVE(system_writeString) {
  if (!validateString(vm, args[1], "Argument"))
    return false;
  if (vm->config.writeCallback != nullptr)
    vm->config.writeCallback(vm, AS_CSTRING(args[1]));
  RETURN_VAL(args[1]);
}
DEF_PRIMITIVE(system_isDebugBuild) {
  (void)vm;
  RETURN_FALSE;
}

// ---------------------------------------------------------------------------
// Start-up

static ObjClass* defineClass(WrenVM* vm, ObjModule* module, const char* name) {
  // The class name is interned nowhere; a plain string object is created for it.
  ObjString* nameString = AS_STRING(wrenNewString(vm, name));
  // The name is rooted because creating the class and defining the variable may allocate and
  // trigger a collection.
  wrenPushTempRoot(vm, &nameString->obj);
  ObjClass* classObj = wrenNewBareClass(vm, 0, nameString);
  // The class is also bound as a variable of the module under the same name, so the core source
  // can refer to it.
  wrenDefineVariable(vm, module, name, std::strlen(name), OBJ_VAL(classObj), nullptr);
  wrenPopTempRoot(vm);
  return classObj;
}

// Signatures use the compiler's form, with _ for each parameter, as in "==(_)" or "[_]=(_)".
static void bindPrimitive(WrenVM* vm, ObjClass* classObj, const char* signature, Primitive primitive,
                          MethodType type = METHOD_PRIMITIVE) {
  // Interning gives the same symbol that compiled code uses for the same signature, so calls from
  // Wren reach the primitive.
  int symbol = wrenSymbolTableIntern(vm, &vm->methodNames, signature, std::strlen(signature));
  Method method;
  method.type = type;
  method.as.primitive = primitive;
  // Binding replaces any method the core source already gave the class under that symbol.
  wrenBindMethod(vm, classObj, symbol, method);
}

// One signature-to-primitive pair for the table-driven bindings below.
struct PrimitiveEntry {
  const char* signature;
  Primitive primitive;
};

// Each entry is bound as METHOD_PRIMITIVE, the default type of bindPrimitive.
static void bindPrimitives(WrenVM* vm, ObjClass* classObj, std::initializer_list<PrimitiveEntry> entries) {
  for (const PrimitiveEntry& entry : entries)
    bindPrimitive(vm, classObj, entry.signature, entry.primitive);
}

// The class must have been declared by the core source already run; the assertion fires if the
// name is missing or is not bound to a class.
static ObjClass* coreClass(WrenVM* vm, ObjModule* module, const char* name) {
  Value value = wrenFindModuleVariable(vm, module, name);
  WREN_ASSERT(IS_CLASS(value), "core class missing");
  return AS_CLASS(value);
}

// The order matters: Object and Class are built by hand first, the core source is then run to
// declare the remaining classes, and only after that are primitives bound onto them.
void wrenInitializeCore(WrenVM* vm) {
  ObjModule* coreModule = wrenNewModuleObject(vm, nullptr);
  wrenPushTempRoot(vm, &coreModule->obj);
  // The core module is stored in the module map under the key null.
  wrenMapInsert(vm, vm->modules, NULL_VAL, OBJ_VAL(coreModule));
  wrenPopTempRoot(vm);

  // Object is defined before any other class, so that Class and the metaclass below can inherit
  // from it.
  vm->objectClass = defineClass(vm, coreModule, "Object");
  bindPrimitive(vm, vm->objectClass, "!", prim_object_not);
  bindPrimitive(vm, vm->objectClass, "==(_)", prim_object_eqeq);
  bindPrimitive(vm, vm->objectClass, "!=(_)", prim_object_bangeq);
  bindPrimitive(vm, vm->objectClass, "is(_)", prim_object_is);
  bindPrimitive(vm, vm->objectClass, "toString", prim_object_toString);
  bindPrimitive(vm, vm->objectClass, "type", prim_object_type);
  bindPrimitive(vm, vm->objectClass, "same(_,_)", prim_object_same);

  // Class inherits Object's methods, including the primitives bound just above.
  vm->classClass = defineClass(vm, coreModule, "Class");
  wrenInheritSuperclass(vm, vm->classClass, vm->objectClass);

  // Object's metaclass holds the static methods of Object, such as same(_,_).
  ObjClass* objectMetaclass = defineClass(vm, coreModule, "Object metaclass");
  // These links close the loop: Object's class is its metaclass, the metaclass's class is Class,
  // and Class is an instance of itself.
  vm->objectClass->obj.classObj = objectMetaclass;
  objectMetaclass->obj.classObj = vm->classClass;
  vm->classClass->obj.classObj = vm->classClass;
  wrenInheritSuperclass(vm, objectMetaclass, vm->classClass);
  bindPrimitive(vm, objectMetaclass, "same(_,_)", prim_object_same);

  // A compile error leaves closure null and skips the run; the coreClass calls below would then
  // find no classes.
  ObjClosure* closure = compileInModule(vm, NULL_VAL, wrenCoreModuleSource, false, true);
  if (closure != nullptr) {
    wrenPushTempRoot(vm, &closure->obj);
    ObjFiber* fiber = wrenNewFiber(vm, closure);
    wrenPopTempRoot(vm);
    // Runs the core module's top-level code to completion, which declares Bool, Fiber, Fn and the
    // other core classes.
    runInterpreter(vm, fiber);
    // Nothing may be left running once start-up is done.
    vm->fiber = nullptr;
  }

  // Bool is declared in the core source; only its primitives are added here.
  vm->boolClass = coreClass(vm, coreModule, "Bool");
  bindPrimitive(vm, vm->boolClass, "toString", prim_bool_toString);
  bindPrimitive(vm, vm->boolClass, "!", prim_bool_not);

  vm->fiberClass = coreClass(vm, coreModule, "Fiber");
  // Static methods live on the class's metaclass, reached through obj.classObj.
  ObjClass* fiberStatic = vm->fiberClass->obj.classObj;
  bindPrimitives(vm, fiberStatic, {
      {"new(_)", prim_fiber_new},
      {"abort(_)", prim_fiber_abort},
      {"current", prim_fiber_current},
      {"suspend()", prim_fiber_suspend},
      {"yield()", prim_fiber_yield},
      {"yield(_)", prim_fiber_yield1},
  });
  // Instance methods that run other fibers all go through runFiber.
  bindPrimitives(vm, vm->fiberClass, {
      {"call()", prim_fiber_call},
      {"call(_)", prim_fiber_call1},
      {"error", prim_fiber_error},
      {"isDone", prim_fiber_isDone},
      {"transfer()", prim_fiber_transfer},
      {"transfer(_)", prim_fiber_transfer1},
      {"transferError(_)", prim_fiber_transferError},
      {"try()", prim_fiber_try},
      {"try(_)", prim_fiber_try1},
  });

  // Fn.new is static and is bound on the metaclass; arity and the call methods below are instance
  // methods.
  vm->fnClass = coreClass(vm, coreModule, "Fn");
  bindPrimitive(vm, vm->fnClass->obj.classObj, "new(_)", prim_fn_new);
  bindPrimitive(vm, vm->fnClass, "arity", prim_fn_arity);
  // Entry n handles n arguments; the signature built for it in the loop must have the same count.
  static const Primitive calls[] = {
      prim_fn_call0,  prim_fn_call1,  prim_fn_call2,  prim_fn_call3,  prim_fn_call4,  prim_fn_call5,
      prim_fn_call6,  prim_fn_call7,  prim_fn_call8,  prim_fn_call9,  prim_fn_call10, prim_fn_call11,
      prim_fn_call12, prim_fn_call13, prim_fn_call14, prim_fn_call15, prim_fn_call16,
  };
  // Builds "call()", "call(_)", "call(_,_)" and so on; for n = 16, the text with its terminator
  // takes 38 bytes.
  for (int n = 0; n <= WREN_MAX_PARAMETERS; n++) {
    char signature[48] = "call(";
    int length = 5;
    for (int i = 0; i < n; i++) {
      if (i > 0)
        signature[length++] = ',';
      signature[length++] = '_';
    }
    signature[length++] = ')';
    signature[length] = '\0';
    // The call methods are bound as METHOD_FUNCTION_CALL rather than as plain primitives.
    bindPrimitive(vm, vm->fnClass, signature, calls[n], METHOD_FUNCTION_CALL);
  }
  bindPrimitive(vm, vm->fnClass, "toString", prim_fn_toString);

  vm->nullClass = coreClass(vm, coreModule, "Null");
  bindPrimitive(vm, vm->nullClass, "!", prim_null_not);
  bindPrimitive(vm, vm->nullClass, "toString", prim_null_toString);

  vm->numClass = coreClass(vm, coreModule, "Num");
  // Num's constants are static getters on its metaclass.
  ObjClass* numStatic = vm->numClass->obj.classObj;
  bindPrimitives(vm, numStatic, {
      {"infinity", prim_num_infinity},
      {"nan", prim_num_nan},
      {"pi", prim_num_pi},
      {"tau", prim_num_tau},
      {"largest", prim_num_largest},
      {"smallest", prim_num_smallest},
      {"maxSafeInteger", prim_num_maxSafeInteger},
      {"minSafeInteger", prim_num_minSafeInteger},
  });
  // Binding these operators first also interns their signatures, which the fast-op lookup below
  // depends on.
  ObjClass* num = vm->numClass;
  bindPrimitives(vm, num, {
      {"-(_)", prim_num_minus},
      {"+(_)", prim_num_plus},
      {"*(_)", prim_num_multiply},
      {"/(_)", prim_num_divide},
      {"<(_)", prim_num_lt},
      {">(_)", prim_num_gt},
      {"<=(_)", prim_num_lte},
      {">=(_)", prim_num_gte},
      {"&(_)", prim_num_bitwiseAnd},
      {"|(_)", prim_num_bitwiseOr},
      {"^(_)", prim_num_bitwiseXor},
      {"<<(_)", prim_num_bitwiseLeftShift},
      {">>(_)", prim_num_bitwiseRightShift},
      {"%(_)", prim_num_mod},
      {"==(_)", prim_num_eqeq},
      {"!=(_)", prim_num_bangeq},
      {"..(_)", prim_num_dotDot},
      {"...(_)", prim_num_dotDotDot},
      {"atan2(_)", prim_num_atan2},
      {"min(_)", prim_num_min},
      {"max(_)", prim_num_max},
      {"clamp(_,_)", prim_num_clamp},
      {"pow(_)", prim_num_pow},
      {"abs", prim_num_abs},
      {"acos", prim_num_acos},
      {"asin", prim_num_asin},
      {"atan", prim_num_atan},
      {"cbrt", prim_num_cbrt},
      {"ceil", prim_num_ceil},
      {"cos", prim_num_cos},
      {"floor", prim_num_floor},
      {"round", prim_num_round},
      {"sin", prim_num_sin},
      {"sqrt", prim_num_sqrt},
      {"tan", prim_num_tan},
      {"log", prim_num_log},
      {"log2", prim_num_log2},
      {"exp", prim_num_exp},
      {"-", prim_num_negate},
      {"~", prim_num_bitwiseNot},
      {"fraction", prim_num_fraction},
      {"truncate", prim_num_truncate},
      {"isInfinity", prim_num_isInfinity},
      {"isNan", prim_num_isNan},
      {"isInteger", prim_num_isInteger},
      {"sign", prim_num_sign},
      {"toString", prim_num_toString},
  });

  // Each of the ten operator signatures is paired with its fast numeric operation.
  const struct {
    const char* signature;
    FastNumOp op;
  } fastOps[] = {{"+(_)", FAST_ADD}, {"-(_)", FAST_SUB}, {"*(_)", FAST_MUL}, {"/(_)", FAST_DIV},
                 {"<(_)", FAST_LT},  {">(_)", FAST_GT},  {"<=(_)", FAST_LTE}, {">=(_)", FAST_GTE},
                 {"==(_)", FAST_EQ}, {"!=(_)", FAST_NEQ}};
  for (const auto& fast : fastOps) {
    // Lookup does not intern a signature, so this loop must follow the Num bindings above, which
    // interned all ten of them.
    int symbol = wrenSymbolTableLookup(&vm->methodNames, fast.signature, std::strlen(fast.signature));
    // Only symbols below WREN_FAST_NUM_SYMBOLS fit the fastNumOp table; a signature outside that
    // range simply gets no fast path.
    if (symbol >= 0 && symbol < WREN_FAST_NUM_SYMBOLS)
      vm->fastNumOp[symbol] = fast.op;
  }

  vm->stringClass = coreClass(vm, coreModule, "String");
  // fromCodePoint and fromByte are static, so they go on the metaclass.
  ObjClass* stringStatic = vm->stringClass->obj.classObj;
  bindPrimitive(vm, stringStatic, "fromCodePoint(_)", prim_string_fromCodePoint);
  bindPrimitive(vm, stringStatic, "fromByte(_)", prim_string_fromByte);
  ObjClass* string = vm->stringClass;
  bindPrimitives(vm, string, {
      {"+(_)", prim_string_plus},
      {"[_]", prim_string_subscript},
      {"byteAt_(_)", prim_string_byteAt},
      {"byteCount_", prim_string_byteCount},
      {"codePointAt_(_)", prim_string_codePointAt},
      {"contains(_)", prim_string_contains},
      {"endsWith(_)", prim_string_endsWith},
      {"indexOf(_)", prim_string_indexOf1},
      {"indexOf(_,_)", prim_string_indexOf2},
      {"iterate(_)", prim_string_iterate},
      {"iterateByte_(_)", prim_string_iterateByte},
      {"iteratorValue(_)", prim_string_iteratorValue},
      {"$", prim_string_dollar},
      {"toString", prim_string_toString},
  });

  // filled and new are static constructors on the metaclass; the rest are instance methods.
  vm->listClass = coreClass(vm, coreModule, "List");
  bindPrimitive(vm, vm->listClass->obj.classObj, "filled(_,_)", prim_list_filled);
  bindPrimitive(vm, vm->listClass->obj.classObj, "new()", prim_list_new);
  ObjClass* list = vm->listClass;
  bindPrimitives(vm, list, {
      {"[_]", prim_list_subscript},
      {"[_]=(_)", prim_list_subscriptSetter},
      {"add(_)", prim_list_add},
      {"addCore_(_)", prim_list_addCore},
      {"clear()", prim_list_clear},
      {"count", prim_list_count},
      {"insert(_,_)", prim_list_insert},
      {"iterate(_)", prim_list_iterate},
      {"iteratorValue(_)", prim_list_iteratorValue},
      {"removeAt(_)", prim_list_removeAt},
      {"remove(_)", prim_list_remove},
      {"indexOf(_)", prim_list_indexOf},
      {"swap(_,_)", prim_list_swap},
  });

  // Like List, Map gets a static new() and a set of instance methods.
  vm->mapClass = coreClass(vm, coreModule, "Map");
  bindPrimitive(vm, vm->mapClass->obj.classObj, "new()", prim_map_new);
  ObjClass* map = vm->mapClass;
  bindPrimitives(vm, map, {
      {"[_]", prim_map_subscript},
      {"[_]=(_)", prim_map_subscriptSetter},
      {"addCore_(_,_)", prim_map_addCore},
      {"clear()", prim_map_clear},
      {"containsKey(_)", prim_map_containsKey},
      {"count", prim_map_count},
      {"remove(_)", prim_map_remove},
      {"iterate(_)", prim_map_iterate},
      {"keyIteratorValue_(_)", prim_map_keyIteratorValue},
      {"valueIteratorValue_(_)", prim_map_valueIteratorValue},
  });

  // Range has no static primitives; ranges come from Num's .. and ... operators.
  vm->rangeClass = coreClass(vm, coreModule, "Range");
  ObjClass* range = vm->rangeClass;
  bindPrimitives(vm, range, {
      {"from", prim_range_from},
      {"to", prim_range_to},
      {"min", prim_range_min},
      {"max", prim_range_max},
      {"isInclusive", prim_range_isInclusive},
      {"iterate(_)", prim_range_iterate},
      {"iteratorValue(_)", prim_range_iteratorValue},
      {"toString", prim_range_toString},
  });

  // System exposes only static methods, so they are all bound on its metaclass.
  ObjClass* systemStatic = coreClass(vm, coreModule, "System")->obj.classObj;
  bindPrimitives(vm, systemStatic, {
      {"clock", prim_system_clock},
      {"gc()", prim_system_gc},
      {"writeString_(_)", prim_system_writeString},
      {"isDebugBuild", prim_system_isDebugBuild},
  });

  // Strings made before the String class existed.
  for (Obj* obj = vm->first; obj != nullptr; obj = obj->next)
    if (obj->type == OBJ_STRING)
      obj->classObj = vm->stringClass;
}
