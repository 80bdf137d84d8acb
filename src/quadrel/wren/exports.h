#pragma once
// The script export registry: which widget classes scripts see, and which of
// their fields are script properties.
//
// Summary
//   A widget class marks the fields that scripts may read and write (style:
//   colours, sizes, flags) with QUADREL_SCRIPT_EXPORTS, naming its base
//   class so that inherited properties follow:
//
//     QUADREL_SCRIPT_EXPORTS(quadrel::UIKnob, quadrel::UIElement,
//                            knobRadius, knobDiffuse, style)
//
//   The editor names its script-visible widget fields, in order, with
//   QUADREL_SCRIPT_WIDGETS; WrenSupport::registerScriptExports<Editor>
//   registers each field's class once. Both macros are used at global scope.
//   A field of a type other than bool, int8_t, uint8_t, int16_t, uint16_t,
//   int32_t, uint32_t, float, double or RGBA does not compile.
//
//   Every registered class gets a class index (its position in the
//   registry) and every property a property index (its position in the
//   class's list: the class's own fields in declaration order, then the
//   base's list without the names already present). Scripts address a
//   property by these two numbers through the generated "widgets" module.
//
// Thread safety: the registry is filled on the host's UI thread before the
// first script runs and only read afterwards, under the window's listener
// lock [ui] [event] [timer].
#include "quadrel/core/vec.h"
#include "quadrel/graphics/color.h"
#include "quadrel/gui/element.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>
#include <typeinfo>

namespace quadrel {

// The storage type of a script property.
enum class ScriptPropertyType : int32_t {
  boolean = 0, // one byte, 0 false, 1 true
  byte = 1,    // int8_t
  ubyte = 2,   // uint8_t
  int16 = 3,
  uint16 = 4,
  int32 = 5,
  uint32 = 6,
  float32 = 7,
  float64 = 8,
  rgba = 9, // four bytes r, g, b, a
};

struct ScriptPropertyDesc {
  ScriptPropertyType type;
  int32_t offset;   // from the start of the object of the marking class
  int32_t index;    // position in its class's list, set by addProperty
  const char* name; // the field's name, also its script name (static text)
};

// One registered widget class.
class ScriptExportClass {
public:
  // `fullName`: module path and class name joined by dots; `cast` answers
  // the start of an element as that class, or null when the element is of
  // another class. [ui]
  ScriptExportClass(const std::type_info& info, const char* fullName, void* (*cast)(UIElement*));
  virtual ~ScriptExportClass();
  ScriptExportClass(const ScriptExportClass&) = delete;
  ScriptExportClass& operator=(const ScriptExportClass&) = delete;

  virtual const char* fullClassName();
  virtual const std::type_info& concreteClassInfo();
  virtual std::span<const ScriptPropertyDesc> properties();
  // The part of the full name after its last dot.
  virtual const char* wrenClassNameZ();
  // Copies the record with `index` set to the current count.
  virtual void addProperty(ScriptPropertyDesc desc);

  bool hasProperty(const char* name) const;
  // Where the element's fields of this class start, or null unless the
  // element is of this class or derives from it. [any]
  void* objectStart(UIElement* element) const { return cast_(element); }

private:
  char* wrenClassName_;
  char* fullName_;
  const std::type_info* info_;
  void* (*cast_)(UIElement*);
  Vec<ScriptPropertyDesc> properties_;
};

// The full name of a class from its run-time identity: "quadrel::UIKnob"
// gives "quadrel.UIKnob". A heap copy for the caller to free. [ui]
char* scriptFullClassName(const std::type_info& info);

// 64-bit FNV-1 (multiply, then XOR each byte). [any]
uint64_t fnv1Hash64(const char* text);

// One marked field as the marking macro records it.
struct ScriptField {
  ScriptPropertyType type;
  int32_t offset;
  const char* name;
};

template <class F> constexpr ScriptPropertyType scriptPropertyTypeOf() {
  if constexpr (std::is_same_v<F, bool>)
    return ScriptPropertyType::boolean;
  else if constexpr (std::is_same_v<F, int8_t>)
    return ScriptPropertyType::byte;
  else if constexpr (std::is_same_v<F, uint8_t>)
    return ScriptPropertyType::ubyte;
  else if constexpr (std::is_same_v<F, int16_t>)
    return ScriptPropertyType::int16;
  else if constexpr (std::is_same_v<F, uint16_t>)
    return ScriptPropertyType::uint16;
  else if constexpr (std::is_same_v<F, int32_t>)
    return ScriptPropertyType::int32;
  else if constexpr (std::is_same_v<F, uint32_t>)
    return ScriptPropertyType::uint32;
  else if constexpr (std::is_same_v<F, float>)
    return ScriptPropertyType::float32;
  else if constexpr (std::is_same_v<F, double>)
    return ScriptPropertyType::float64;
  else {
    static_assert(std::is_same_v<F, RGBA>, "this field type cannot be a script property");
    return ScriptPropertyType::rgba;
  }
}

// The marked fields of class T and its base (`Base`; void ends the chain).
// Specialised by QUADREL_SCRIPT_EXPORTS; a class without a specialisation
// cannot be registered.
template <class T> struct ScriptExports;

template <> struct ScriptExports<UIElement> {
  using Base = void;
  static std::span<const ScriptField> fields() { return {}; }
};

// The editor's script-visible widget fields, specialised by
// QUADREL_SCRIPT_WIDGETS.
template <class Editor> struct ScriptWidgets;

} // namespace quadrel

// ---- marking macros

#define QUADREL_SCRIPT_PARENS_ ()
#define QUADREL_SCRIPT_EXPAND_(...)                                                                \
  QUADREL_SCRIPT_EXPAND3_(                                                                         \
      QUADREL_SCRIPT_EXPAND3_(QUADREL_SCRIPT_EXPAND3_(QUADREL_SCRIPT_EXPAND3_(__VA_ARGS__))))
#define QUADREL_SCRIPT_EXPAND3_(...)                                                               \
  QUADREL_SCRIPT_EXPAND2_(                                                                         \
      QUADREL_SCRIPT_EXPAND2_(QUADREL_SCRIPT_EXPAND2_(QUADREL_SCRIPT_EXPAND2_(__VA_ARGS__))))
#define QUADREL_SCRIPT_EXPAND2_(...)                                                               \
  QUADREL_SCRIPT_EXPAND1_(                                                                         \
      QUADREL_SCRIPT_EXPAND1_(QUADREL_SCRIPT_EXPAND1_(QUADREL_SCRIPT_EXPAND1_(__VA_ARGS__))))
#define QUADREL_SCRIPT_EXPAND1_(...) __VA_ARGS__
// Applies macro(C, x) to every further argument (up to 256 of them).
#define QUADREL_SCRIPT_FOR_EACH_(macro, C, ...)                                                    \
  __VA_OPT__(QUADREL_SCRIPT_EXPAND_(QUADREL_SCRIPT_FOR_EACH_STEP_(macro, C, __VA_ARGS__)))
#define QUADREL_SCRIPT_FOR_EACH_STEP_(macro, C, x, ...)                                            \
  macro(C, x)                                                                                      \
      __VA_OPT__(QUADREL_SCRIPT_FOR_EACH_AGAIN_ QUADREL_SCRIPT_PARENS_(macro, C, __VA_ARGS__))
#define QUADREL_SCRIPT_FOR_EACH_AGAIN_() QUADREL_SCRIPT_FOR_EACH_STEP_

// offsetof of a class that is not standard-layout: supported by the
// compilers we build with for classes without virtual bases.
#define QUADREL_SCRIPT_FIELD_(C, field)                                                            \
  ::quadrel::ScriptField{::quadrel::scriptPropertyTypeOf<decltype(C::field)>(),                    \
                         int32_t(__builtin_offsetof(C, field)), #field},

// clang-format off
#define QUADREL_SCRIPT_EXPORTS(C, BaseClass, ...)                                                  \
  _Pragma("GCC diagnostic push")                                                                   \
  _Pragma("GCC diagnostic ignored \"-Winvalid-offsetof\"")                                         \
  template <> struct quadrel::ScriptExports<C> {                                                   \
    static_assert(std::is_base_of_v<BaseClass, C> && std::is_base_of_v<::quadrel::UIElement, C>);  \
    using Base = BaseClass;                                                                        \
    static std::span<const ::quadrel::ScriptField> fields() {                                      \
      static const ::quadrel::ScriptField list[] = {                                               \
          QUADREL_SCRIPT_FOR_EACH_(QUADREL_SCRIPT_FIELD_, C, __VA_ARGS__){}};                      \
      return {list, sizeof(list) / sizeof(list[0]) - 1};                                           \
    }                                                                                              \
  };                                                                                               \
  _Pragma("GCC diagnostic pop")
// clang-format on

#define QUADREL_SCRIPT_WIDGET_(Editor, field)                                                      \
  host.template registerUIElementClass<std::remove_pointer_t<decltype(Editor::field)>>();

// The editor's fields must be accessible to quadrel::ScriptWidgets<Editor>
// (public, or that struct a friend).
#define QUADREL_SCRIPT_WIDGETS(Editor, ...)                                                        \
  template <> struct quadrel::ScriptWidgets<Editor> {                                              \
    template <class Host> static void registerAll(Host& host) {                                    \
      QUADREL_SCRIPT_FOR_EACH_(QUADREL_SCRIPT_WIDGET_, Editor, __VA_ARGS__)                        \
    }                                                                                              \
  };
