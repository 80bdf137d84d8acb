/*
 * Implements the host functions behind the "ui" script module: class-level size queries on the UI
 * context, and per-element methods that move, show, reorder, look up and read or write the
 * registered properties of a wrapped UIElement. A script Element is a foreign object holding one
 * UIElement pointer. element_allocate sets that pointer to null and findIdAndBecomeThat_ replaces
 * it in place. Each property accessor goes through findProperty, which checks the class and
 * property indices against the host's registry and asks the class record where the element's
 * fields start. The store helpers then write only on change and mark the element dirty.
 * wrenUIBindForeignMethod maps a class name and signature to these functions through a table.
 */
#include "quadrel/wren/uimodule.h"

#include "embedded/wren_ui_module.h"
#include "quadrel/wren/numbers.h"
#include "quadrel/wren/wrensupport.h"

#include <cmath>
#include <cstring>

namespace quadrel {

const char* uiModuleSource() {
  return reinterpret_cast<const char*>(zorvane::embedded::wren_ui_module);
}

namespace {

// The user data is the WrenSupport that startWrenVM stored in the machine's configuration. Every
// foreign call reaches its host through it.
WrenSupport& host(WrenVM* vm) {
  return *static_cast<WrenSupport*>(wrenGetUserData(vm));
}

bool isNumber(WrenVM* vm, int slot) {
  return wrenReadSlotType(vm, slot) == WREN_TYPE_NUM;
}

// The element the receiver wraps, or null.
UIElement* receiverElement(WrenVM* vm) {
  if (wrenReadSlotType(vm, 0) != WREN_TYPE_FOREIGN)
    return nullptr;
  UIElement* element;
  // The foreign bytes hold exactly one pointer, written by element_allocate, findIdAndBecomeThat_
  // or the `$` operator. The pointer is copied out rather than read through a cast.
  std::memcpy(&element, wrenReadSlotForeign(vm, 0), sizeof element);
  return element;
}

// A number that truncates to an index below `count`.
bool readIndex(WrenVM* vm, int slot, size_t count, size_t* index) {
  if (!isNumber(vm, slot))
    return false;
  const double v = wrenReadSlotNumber(vm, slot);
  // The accepted range is -1 < v < count, so truncation lands in 0..count-1. With count 3, 2.9
  // gives index 2 and 3.0 is rejected. With count 0, every value is rejected.
  if (!(v > -1.0 && v < double(count))) // NaN fails too
    return false;
  *index = size_t(v); // truncation: -0.5 gives 0
  return true;
}

// The resolved target of one property access: the element to mark dirty, the address of the
// field's bytes, and how those bytes are typed.
struct PropertyRef {
  UIElement* element;
  unsigned char* field;
  ScriptPropertyType type;
};

// Slots 1 and 2: class index and property index. False when the call must
// do nothing.
bool findProperty(WrenVM* vm, PropertyRef* ref) {
  WrenSupport& h = host(vm);
  size_t nclass, nth;
  // Both indices are checked before any indexing, so an out-of-range class never reaches
  // exportedClasses[].
  if (!readIndex(vm, 1, h.exportedClasses.length(), &nclass))
    return false;
  ScriptExportClass* entry = h.exportedClasses[nclass];
  const std::span<const ScriptPropertyDesc> properties = entry->properties();
  if (!readIndex(vm, 2, properties.size(), &nth))
    return false;
  UIElement* element = receiverElement(vm);
  if (!element)
    return false;
  // The property offset is relative to the marking class. It is applied only when objectStart
  // confirms the element is of that class and gives where that class's part of the object begins.
  void* start = entry->objectStart(element);
  if (!start)
    return false;
  ref->element = element;
  ref->field = static_cast<unsigned char*>(start) + properties[nth].offset;
  ref->type = properties[nth].type;
  return true;
}

// memcpy reads a field at any alignment and of any declared type.
template <class T> T load(const unsigned char* field) {
  T v;
  std::memcpy(&v, field, sizeof v);
  return v;
}

// Stores `v` and marks the element dirty when the stored bytes change.
template <class T> void storeBytes(const PropertyRef& ref, T v) {
  // Comparing the bytes first means that writing the value a field already holds does not redraw
  // the element.
  if (std::memcmp(ref.field, &v, sizeof v) == 0)
    return;
  std::memcpy(ref.field, &v, sizeof v);
  ref.element->setDirtyWhole(UILayer::guessFromFlags);
}

// Floating point: NaN never equals the old value, and -0 equals +0.
template <class T> void storeFloat(const PropertyRef& ref, T v) {
  if (load<T>(ref.field) == v)
    return;
  std::memcpy(ref.field, &v, sizeof v);
  ref.element->setDirtyWhole(UILayer::guessFromFlags);
}

// A colour component: clamped to 0..255 (NaN gives 0), then truncated.
uint8_t colorComponent(double v) {
  // The test !(v > 0.0) catches NaN, zero and negatives. For example 254.9 stores 254 and 300
  // stores 255.
  if (!(v > 0.0))
    return 0;
  if (v >= 255.0)
    return 255;
  return uint8_t(v);
}

// ---- class UI

void ui_width(WrenVM* vm) {
  wrenWriteSlotNumber(vm, 0, host(vm).uiContext->getUISizeInPixelsUser().x);
}
void ui_height(WrenVM* vm) {
  wrenWriteSlotNumber(vm, 0, host(vm).uiContext->getUISizeInPixelsUser().y);
}
void ui_defaultWidth(WrenVM* vm) {
  wrenWriteSlotNumber(vm, 0, host(vm).uiContext->getDefaultUIWidth());
}
void ui_defaultHeight(WrenVM* vm) {
  wrenWriteSlotNumber(vm, 0, host(vm).uiContext->getDefaultUIHeight());
}

// ---- class Element

void element_width(WrenVM* vm) {
  UIElement* e = receiverElement(vm);
  // A wrapper that holds no element reports 0 instead of raising an error.
  wrenWriteSlotNumber(vm, 0, e ? e->position.width() : 0);
}

void element_height(WrenVM* vm) {
  UIElement* e = receiverElement(vm);
  wrenWriteSlotNumber(vm, 0, e ? e->position.height() : 0);
}

void element_findIdAndBecomeThat(WrenVM* vm) {
  // found starts null, so a non-string argument or an unknown id leaves the receiver wrapping no
  // element.
  UIElement* found = nullptr;
  if (wrenReadSlotType(vm, 1) == WREN_TYPE_STRING)
    found = host(vm).uiContext->getElementById(wrenReadSlotString(vm, 1));
  // The pointer is overwritten inside the existing foreign object, so every reference to this
  // Element sees the new element.
  if (wrenReadSlotType(vm, 0) == WREN_TYPE_FOREIGN)
    std::memcpy(wrenReadSlotForeign(vm, 0), &found, sizeof found);
}

void element_setposition(WrenVM* vm) {
  UIElement* e = receiverElement(vm);
  if (!e)
    return;
  // All four arguments are checked before any is read, so a bad call leaves the position
  // unchanged.
  for (int slot = 1; slot <= 4; ++slot)
    if (!isNumber(vm, slot))
      return;
  // For example, 10.7 gives 10 and 1e12 saturates to 2147483647. With x = 2147483000 and w = 1000,
  // the right edge saturates at 2147483647.
  const int32_t x = truncateToInt32(wrenReadSlotNumber(vm, 1));
  const int32_t y = truncateToInt32(wrenReadSlotNumber(vm, 2));
  const int32_t w = truncateToInt32(wrenReadSlotNumber(vm, 3));
  const int32_t h = truncateToInt32(wrenReadSlotNumber(vm, 4));
  // A negative size would give the element an inverted box, which widgets
  // would lay out and draw from; it is taken as empty. The far corner
  // saturates instead of wrapping around.
  e->setPosition(box2i(x, y, saturatingAdd(x, w < 0 ? 0 : w), saturatingAdd(y, h < 0 ? 0 : h)));
}

void element_setvisibility(WrenVM* vm) {
  UIElement* e = receiverElement(vm);
  if (e && wrenReadSlotType(vm, 1) == WREN_TYPE_BOOL)
    e->setVisibility(wrenReadSlotBool(vm, 1));
}

void element_setzorder(WrenVM* vm) {
  UIElement* e = receiverElement(vm);
  if (!e || !isNumber(vm, 1))
    return;
  const double z = wrenReadSlotNumber(vm, 1);
  // Unlike setPosition, an out-of-range or NaN z is ignored rather than saturated. Inside the
  // range the cast truncates toward zero, so -1.5 gives -1.
  if (!(z >= -2147483648.0 && z <= 2147483647.0))
    return;
  e->setZOrder(int32_t(z));
}

void element_setProperty(WrenVM* vm) {
  PropertyRef ref;
  if (!findProperty(vm, &ref))
    return;
  const WrenType kind = wrenReadSlotType(vm, 3);
  // A boolean property accepts only a script bool; a number is not taken as truthy. The value is
  // stored as one byte, 0 or 1.
  if (ref.type == ScriptPropertyType::boolean) {
    if (kind == WREN_TYPE_BOOL)
      storeBytes<uint8_t>(ref, wrenReadSlotBool(vm, 3) ? 1 : 0);
    return;
  }
  if (kind != WREN_TYPE_NUM)
    return;
  const double x = wrenReadSlotNumber(vm, 3);
  switch (ref.type) {
  case ScriptPropertyType::byte:
  case ScriptPropertyType::ubyte:
    // Signed and unsigned bytes share one path: the number is saturated to int32 and then wrapped
    // modulo 256. So -1 stores 0xFF, and 300 stores 44.
    storeBytes<uint8_t>(ref, uint8_t(uint32_t(truncateToInt32(x))));
    return;
  case ScriptPropertyType::int16:
  case ScriptPropertyType::uint16:
    // Wrapped modulo 65536, so 70000 stores 4464 and -1 stores 0xFFFF.
    storeBytes<uint16_t>(ref, uint16_t(uint32_t(truncateToInt32(x))));
    return;
  case ScriptPropertyType::int32:
    storeBytes<int32_t>(ref, truncateToInt32(x));
    return;
  case ScriptPropertyType::uint32:
    // The number is truncated through int64 so that values up to 4294967295 survive, then wrapped
    // modulo 2^32. So -1 stores 4294967295 and 4294967296 stores 0.
    storeBytes<uint32_t>(ref, uint32_t(uint64_t(truncateToInt64(x))));
    return;
  case ScriptPropertyType::float32:
    storeFloat<float>(ref, toFloat(x));
    return;
  case ScriptPropertyType::float64:
    storeFloat<double>(ref, x);
    return;
  // Booleans have already returned above, and colours have their own setter.
  case ScriptPropertyType::boolean:
  case ScriptPropertyType::rgba:
    return; // colours go through setPropRGBA_
  }
}

void element_getProperty(WrenVM* vm) {
  PropertyRef ref;
  // A failed lookup answers null.
  if (!findProperty(vm, &ref)) {
    wrenWriteSlotNull(vm, 0);
    return;
  }
  // Every integer type here and float convert to double exactly, so a getter returns the stored
  // value unchanged.
  switch (ref.type) {
  case ScriptPropertyType::boolean:
    // Any non-zero byte reads as true, although this bridge only ever stores 0 or 1.
    wrenWriteSlotBool(vm, 0, load<uint8_t>(ref.field) != 0);
    return;
  case ScriptPropertyType::byte:
    // byte and ubyte share storage; the declared type decides whether 0xFF reads as -1 or 255.
    wrenWriteSlotNumber(vm, 0, load<int8_t>(ref.field));
    return;
  case ScriptPropertyType::ubyte:
    wrenWriteSlotNumber(vm, 0, load<uint8_t>(ref.field));
    return;
  case ScriptPropertyType::int16:
    wrenWriteSlotNumber(vm, 0, load<int16_t>(ref.field));
    return;
  case ScriptPropertyType::uint16:
    wrenWriteSlotNumber(vm, 0, load<uint16_t>(ref.field));
    return;
  case ScriptPropertyType::int32:
    wrenWriteSlotNumber(vm, 0, load<int32_t>(ref.field));
    return;
  case ScriptPropertyType::uint32:
    wrenWriteSlotNumber(vm, 0, load<uint32_t>(ref.field));
    return;
  case ScriptPropertyType::float32:
    wrenWriteSlotNumber(vm, 0, load<float>(ref.field));
    return;
  case ScriptPropertyType::float64:
    wrenWriteSlotNumber(vm, 0, load<double>(ref.field));
    return;
  case ScriptPropertyType::rgba:
    break;
  }
  // Colours are read one channel at a time through getPropRGBA_, so the generic getter answers
  // null for them.
  wrenWriteSlotNull(vm, 0);
}

void element_setPropertyRGBA(WrenVM* vm) {
  PropertyRef ref;
  if (!findProperty(vm, &ref) || ref.type != ScriptPropertyType::rgba)
    return;
  uint8_t bytes[4];
  // Components are gathered in a local array first. A non-number in any of the four slots abandons
  // the whole write, so a colour is never partly changed.
  for (int c = 0; c < 4; ++c) {
    if (!isNumber(vm, 3 + c))
      return;
    bytes[c] = colorComponent(wrenReadSlotNumber(vm, 3 + c));
  }
  // The four channels are compared and written as one four-byte value, so one call dirties the
  // element at most once.
  storeBytes(ref, RGBA{bytes[0], bytes[1], bytes[2], bytes[3]});
}

void element_getPropertyRGBA(WrenVM* vm) {
  PropertyRef ref;
  size_t channel;
  if (!findProperty(vm, &ref) || ref.type != ScriptPropertyType::rgba ||
      !readIndex(vm, 3, 4, &channel)) {
    wrenWriteSlotNull(vm, 0);
    return;
  }
  wrenWriteSlotNumber(vm, 0, ref.field[channel]);
}

// One row of the dispatch table: a foreign method's class, its Wren signature and its host
// function.
struct Binding {
  const char* className;
  bool isStatic; // only checked for UI; Element's methods bind either way
  const char* signature;
  WrenForeignMethodFn fn;
};

// Signatures follow Wren's form: a getter is its bare name, and a method lists one _ per argument.
// So "setProp_(_,_,_)" takes a class index, a property index and a value.
const Binding kBindings[] = {
    {"UI", true, "width", ui_width},
    {"UI", true, "height", ui_height},
    {"UI", true, "defaultWidth", ui_defaultWidth},
    {"UI", true, "defaultHeight", ui_defaultHeight},
    {"Element", false, "<allocate>", element_allocate},
    {"Element", false, "width", element_width},
    {"Element", false, "height", element_height},
    {"Element", false, "setPosition_(_,_,_,_)", element_setposition},
    {"Element", false, "setVisibility_(_)", element_setvisibility},
    {"Element", false, "setZOrder_(_)", element_setzorder},
    {"Element", false, "findIdAndBecomeThat_(_)", element_findIdAndBecomeThat},
    {"Element", false, "setProp_(_,_,_)", element_setProperty},
    {"Element", false, "setPropRGBA_(_,_,_,_,_,_)", element_setPropertyRGBA},
    {"Element", false, "getProp_(_,_)", element_getProperty},
    {"Element", false, "getPropRGBA_(_,_,_)", element_getPropertyRGBA},
};

} // namespace

void element_allocate(WrenVM* vm) {
  // The foreign object is sized for one pointer and set to null, so an Element created from a
  // script wraps nothing until findIdAndBecomeThat_ succeeds.
  void* data = wrenWriteSlotNewForeign(vm, 0, 0, sizeof(UIElement*));
  UIElement* none = nullptr;
  std::memcpy(data, &none, sizeof none);
}

WrenForeignMethodFn wrenUIBindForeignMethod(WrenVM*, const char* className, bool isStatic,
                                            const char* signature) {
  // The first row that matches both class and signature wins.
  for (const Binding& b : kBindings) {
    if (std::strcmp(b.className, className) != 0 || std::strcmp(b.signature, signature) != 0)
      continue;
    const bool isUI = std::strcmp(className, "UI") == 0;
    // A non-static request for a UI method finds no other matching row and ends with null.
    if (isUI && !isStatic)
      continue;
    return b.fn;
  }
  // Null tells the machine that no host function exists for this method.
  return nullptr;
}

} // namespace quadrel
