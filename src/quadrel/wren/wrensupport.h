#pragma once
// WrenSupport: the editor's script host.
//
// Summary
//   It owns one Wren machine per editor and serves it modules from four
//   places, the first match winning: file-backed sources (registered by the
//   embedding code only; a script never names a file), in-memory sources
//   ("plugin", the layout script), the "widgets" module generated from the
//   export registry (exports.h) and the embedded "ui" module. The String operator `$` finds an element
//   by id and wraps it in an instance of its script class: the generated
//   class of a registered widget, else the "ui" class UIElement. Script
//   output and errors go to the debug log:
//     compile error   "<module>(<line>): Error: <message>\n"
//     runtime error   "wren crash: <message>\n"
//     stack trace     "  <module>.<function>:<line>\n"
//
// How the editor drives it
//   1. Construction: WrenSupport(context); context.setUserPointer(0, host);
//      addModuleSource("plugin", text); registerScriptExports<Editor>();
//      reloadScriptsThatChanged() (starts the machine);
//      callPluginMethod("createUI").
//   2. Every layout change: reloadScriptsThatChanged();
//      callPluginMethod("reflow").
//   3. Animation: add the tick to timeSinceScriptCheck; past 0.2 s reset it
//      and, when reloadScriptsThatChanged() answers true, reflow again.
//   A script that fails to compile or run is reported and the editor goes on
//   with whatever the script did before the error.
//
// Restarts
//   Reloading a changed file tears the machine down and starts a new one;
//   every script object goes with the old machine. Each element caches its
//   script class keyed by scriptGeneration, which every start increments, so
//   no element is visited. An element tree serves one host.
//
// Thread safety
//   No lock. The machine is not reentrant: a run or reload asked for while a
//   script runs is refused. Used on the host's UI thread while the editor is
//   built [ui], then on the window's event thread (reflow) [event] and timer
//   thread (animation) [timer], which the window serialises under its
//   listener lock; any other caller must hold that lock.
#include "quadrel/core/vec.h"
#include "quadrel/gui/context.h"
#include "quadrel/wren/exports.h"
#include "wren/wren.h"

#include <cstdint>
#include <cstdlib>
#include <initializer_list>

namespace quadrel {

class WrenSupport final {
public:
  struct ModuleSource {
    char* moduleName;
    char* source;
  };
  struct ScriptFile {
    char* moduleName;
    char* path;
    char* lastText; // the last successful read, or null before it
  };

  explicit WrenSupport(IUIContext* uiContext); // [ui]
  ~WrenSupport();                              // tears the machine down [ui]
  WrenSupport(const WrenSupport&) = delete;
  WrenSupport& operator=(const WrenSupport&) = delete;

  // Copies both texts. A repeated name is kept, but the first one is
  // served. [ui]
  void addModuleSource(const char* moduleName, const char* source);
  // Serves `moduleName` from the file at `path`, read by
  // reloadScriptsThatChanged. The path comes from the embedding code, never
  // from a script. [ui]
  void addScriptFile(const char* moduleName, const char* path);

  // One registerUIElementClass per widget field of QUADREL_SCRIPT_WIDGETS,
  // in field order. Before the first script runs. [ui]
  template <class Editor> void registerScriptExports() {
    ScriptWidgets<Editor>::registerAll(*this);
  }
  // Registers T once; repeats do nothing. [ui]
  template <class T> void registerUIElementClass();
  // Appends the properties of T and its bases, skipping names present. [ui]
  template <class T> void registerDClass(ScriptExportClass* entry);

  // Re-reads the script files; when one changed, restarts the machine and
  // answers true. In every case a machine runs afterwards. [ui] [event] [timer]
  bool reloadScriptsThatChanged();
  // Creates and configures the machine unless one runs. [ui] [event] [timer]
  void startWrenVM();
  // Runs the static method `Plugin.<methodName>()` of the "plugin" module.
  // Errors are reported and otherwise ignored. Inside a running script
  // (a host function that lays out the editor root) it does nothing, and
  // reloadScriptsThatChanged answers false without reading. [ui] [event] [timer]
  void callPluginMethod(const char* methodName);
  // Runs `source` as module `moduleName` (tools and tests); starts the
  // machine when none runs. Inside a running script it runs nothing and
  // answers a runtime error. [ui]
  WrenInterpretResult interpret(const char* moduleName, const char* source);

  // The machine's callbacks, on the thread that drives it.
  // The source of an imported module, owned by the host.
  WrenLoadModuleResult loadModule(WrenVM* vm, const char* name);
  // Regenerates the "widgets" text; valid until the next call.
  const char* widgetModuleSource();
  // The String operator `$`: the receiver slot becomes the wrapped element
  // or null; false after setting a fiber error.
  bool dollarOperator(WrenVM* vm, Value* slot);
  // The generated class of a registered widget class, "ui"'s UIElement for
  // any other element; null when the machine has none.
  ObjClass* getWrenClassForThisUIELement(UIElement* element);

  // Starts later machines with a collection at every allocation (tests
  // and tools that check the bridge keeps its values reachable). [ui]
  void setCollectAtEveryAllocation(bool on) { collectAtEveryAllocation_ = on; }
  // The editor's collector thresholds and syntax in a configuration, or
  // thresholds that every allocation passes. [any]
  static void configureMachine(WrenVMConfig* config, bool collectAtEveryAllocation);

  WrenVM* vm = nullptr;
  IUIContext* uiContext;
  double timeSinceScriptCheck = 0;
  uint64_t exportedClassFilter = 0;
  Vec<ModuleSource> moduleSources;
  Vec<ScriptFile> scriptFiles;
  Vec<ScriptExportClass*> exportedClasses; // owned
  Vec<char> widgetsSource;
  uint32_t scriptGeneration = 0;
  ObjModule* cachedUIModule = nullptr;
  ObjModule* cachedWidgetsModule = nullptr;
  ObjClass* cachedElementClass = nullptr;

private:
  void tearDownVM();
  // Runs source text unless a script is running: the machine is not
  // reentrant, and a host function that lays out the editor root would
  // otherwise start the layout script inside itself.
  WrenInterpretResult run(const char* moduleName, const char* source);
  bool isRegistered(const char* fullName);
  void addExportClass(ScriptExportClass* entry, uint64_t hash);
  void addPropertyIfAbsent(ScriptExportClass* entry, const ScriptField& field);
  void appendWidgetsText(std::initializer_list<const char*> pieces);
  // `adjust`: where T lies in the registered class.
  template <class T> void addClassProperties(ScriptExportClass* entry, int32_t adjust);

  bool collectAtEveryAllocation_ = false;
  bool running_ = false; // a script runs
};

template <class T> void WrenSupport::registerUIElementClass() {
  static_assert(std::is_base_of_v<UIElement, T> && !std::is_same_v<UIElement, T>,
                "a widget class: plain elements are scripted as UIElement");
  char* fullName = scriptFullClassName(typeid(T));
  const uint64_t hash = fnv1Hash64(fullName);
  if ((exportedClassFilter & hash) == hash && isRegistered(fullName)) {
    std::free(fullName);
    return;
  }
  auto* entry = mallocNew<ScriptExportClass>(
      typeid(T), fullName, [](UIElement* e) -> void* { return dynamic_cast<T*>(e); });
  std::free(fullName);
  registerDClass<T>(entry);
  addExportClass(entry, hash);
}

template <class T> void WrenSupport::registerDClass(ScriptExportClass* entry) {
  addClassProperties<T>(entry, 0);
}

namespace detail {
// Where the Base part of a T lies, in bytes from the start of the T. The
// probe is never constructed: only the conversion's constant is wanted.
template <class T, class Base> int32_t baseOffset() {
  alignas(T) static unsigned char probe[sizeof(T)];
  Base* base = reinterpret_cast<T*>(probe);
  return int32_t(reinterpret_cast<unsigned char*>(base) - probe);
}
} // namespace detail

template <class T> void WrenSupport::addClassProperties(ScriptExportClass* entry, int32_t adjust) {
  for (ScriptField field : ScriptExports<T>::fields()) {
    field.offset += adjust;
    addPropertyIfAbsent(entry, field);
  }
  using Base = typename ScriptExports<T>::Base;
  if constexpr (!std::is_void_v<Base>)
    addClassProperties<Base>(entry, adjust + detail::baseOffset<T, Base>());
}

} // namespace quadrel
