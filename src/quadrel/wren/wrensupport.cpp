/*
 * Hosts the Wren machine for the editor. WrenSupport owns the registered module texts, the script
 * files with their last-read contents, and the exported widget classes. It starts the machine
 * lazily, and the machine's callbacks route module loading, foreign binding, printing, errors and
 * the `$` operator back to it through the user data. Scripts run through run(), which refuses
 * re-entry; reloadScriptsThatChanged rereads the files between runs and restarts the machine on
 * any change. The "widgets" module text is generated from the export registry on each load.
 * scriptGeneration, bumped by each new machine, invalidates the class that `$` caches on each
 * element.
 */
#include "quadrel/wren/wrensupport.h"

#include "quadrel/core/alloc.h"
#include "quadrel/core/helpers.h"
#include "quadrel/wren/uimodule.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace quadrel {

namespace {

// Copies the string with its terminator. A null allocation is reported to onOutOfMemory.
char* copyText(const char* text) {
  const size_t length = std::strlen(text);
  char* copy = static_cast<char*>(std::malloc(length + 1));
  if (!copy)
    onOutOfMemory();
  std::memcpy(copy, text, length + 1);
  return copy;
}

WrenSupport& host(WrenVM* vm) {
  return *static_cast<WrenSupport*>(wrenGetUserData(vm));
}

// ---- the machine's callbacks

void* defaultReallocate(void* memory, size_t newSize, void*) {
  // Wren frees memory by asking for size 0. The result of realloc with size 0 varies between
  // implementations, so that case is handled explicitly.
  if (newSize == 0) {
    std::free(memory);
    return nullptr;
  }
  return std::realloc(memory, newSize);
}

WrenLoadModuleResult quadrel_wrenLoadModule(WrenVM* vm, const char* name) {
  return host(vm).loadModule(vm, name);
}

WrenForeignMethodFn quadrel_wrenBindForeignMethod(WrenVM* vm, const char* module,
                                                  const char* className, bool isStatic,
                                                  const char* signature) {
  // Only module "ui" has host methods; every other foreign method gets null.
  if (std::strcmp(module, "ui") == 0)
    return wrenUIBindForeignMethod(vm, className, isStatic, signature);
  return nullptr;
}

WrenForeignClassMethods quadrel_wrenBindForeignClass(WrenVM*, const char* module,
                                                     const char* className) {
  WrenForeignClassMethods methods{nullptr, nullptr};
  // ui.Element is the only foreign class. It gets an allocator and no finalizer, so the wrapped
  // element is never freed from script.
  if (std::strcmp(module, "ui") == 0 && std::strcmp(className, "Element") == 0)
    methods.allocate = element_allocate;
  return methods;
}

void quadrel_wrenPrint(WrenVM*, const char* text) {
  debugLogf("%s", text);
}

void quadrel_wrenError(WrenVM*, WrenErrorType type, const char* module, int line,
                       const char* message) {
  switch (type) {
  case WREN_ERROR_COMPILE:
    debugLogf("%s(%d): Error: %s\n", module, line, message);
    return;
  case WREN_ERROR_RUNTIME:
    debugLogf("wren crash: %s\n", message);
    return;
  case WREN_ERROR_STACK_TRACE:
    // For stack-trace frames, Wren passes the function name as the message, giving lines such as "
    // main.update:12".
    debugLogf("  %s.%s:%d\n", module, message, line);
    return;
  }
}

bool quadrel_wrenDollarOperator(WrenVM* vm, Value* slot) {
  return host(vm).dollarOperator(vm, slot);
}

} // namespace

WrenSupport::WrenSupport(IUIContext* context) : uiContext(context) {}

WrenSupport::~WrenSupport() {
  // The machine is destroyed first. Then every owned string and every class record is freed.
  tearDownVM();
  for (ModuleSource& m : moduleSources) {
    std::free(m.moduleName);
    std::free(m.source);
  }
  for (ScriptFile& f : scriptFiles) {
    std::free(f.moduleName);
    std::free(f.path);
    std::free(f.lastText);
  }
  for (ScriptExportClass* entry : exportedClasses)
    destroyFree(entry);
}

void WrenSupport::addModuleSource(const char* moduleName, const char* source) {
  // Both strings are copied, so the caller's buffers need not outlive the call.
  moduleSources.append(ModuleSource{copyText(moduleName), copyText(source)});
}

void WrenSupport::addScriptFile(const char* moduleName, const char* path) {
  scriptFiles.append(ScriptFile{copyText(moduleName), copyText(path), nullptr});
}

bool WrenSupport::isRegistered(const char* fullName) {
  for (ScriptExportClass* entry : exportedClasses)
    if (std::strcmp(entry->fullClassName(), fullName) == 0)
      return true;
  return false;
}

void WrenSupport::addExportClass(ScriptExportClass* entry, uint64_t hash) {
  // The hash is ORed into a filter that only gains bits as classes are registered.
  exportedClassFilter |= hash;
  exportedClasses.append(entry);
}

void WrenSupport::addPropertyIfAbsent(ScriptExportClass* entry, const ScriptField& field) {
  // A class's own fields are added before its base's, so a name that is shared with the base keeps
  // the derived class's offset.
  if (entry->hasProperty(field.name))
    return;
  // addProperty overwrites the index with the current count, so the 0 here is never kept.
  entry->addProperty(ScriptPropertyDesc{field.type, field.offset, 0, field.name});
}

// ---- the machine

void WrenSupport::configureMachine(WrenVMConfig* config, bool collectAtEveryAllocation) {
  // Ordinary heaps start at 10 MiB, never shrink below 1 MiB and grow by half after each
  // collection.
  config->initialHeapSize = 10485760;
  config->minHeapSize = 1048576;
  config->heapGrowthPercent = 50;
  if (collectAtEveryAllocation) {
    // A threshold that every positive allocation passes.
    config->initialHeapSize = 0;
    config->minHeapSize = 0;
    config->heapGrowthPercent = 0;
  }
  config->acceptSemicolons = true;
}

void WrenSupport::startWrenVM() {
  // An existing machine is kept, so run() can call this before every script.
  if (vm)
    return;
  WrenVMConfig config;
  wrenInitConfiguration(&config);
  config.reallocateCallback = defaultReallocate;
  config.resolveModuleCallback = nullptr;
  config.loadModuleCallback = quadrel_wrenLoadModule;
  config.bindForeignMethodCallback = quadrel_wrenBindForeignMethod;
  config.bindForeignClassCallback = quadrel_wrenBindForeignClass;
  config.writeCallback = quadrel_wrenPrint;
  config.errorCallback = quadrel_wrenError;
  config.dollarOperatorCallback = quadrel_wrenDollarOperator;
  configureMachine(&config, collectAtEveryAllocation_);
  // Every callback and foreign method finds this host through userData.
  config.userData = this;
  vm = wrenCreateVM(&config);
  // Classes and modules from an earlier machine are gone. The new generation makes each element's
  // cached class stale, and the three caches are cleared for the same reason.
  ++scriptGeneration;
  cachedUIModule = nullptr;
  cachedWidgetsModule = nullptr;
  cachedElementClass = nullptr;
}

void WrenSupport::tearDownVM() {
  if (!vm)
    return;
  wrenDestroyVM(vm);
  vm = nullptr;
}

bool WrenSupport::reloadScriptsThatChanged() {
  // Restarting during a run would destroy the machine that is executing the caller.
  if (running_)
    return false; // the files are read again once the script has finished
  bool changed = false;
  for (ScriptFile& file : scriptFiles) {
    Vec<uint8_t> bytes = readFile(file.path);
    if (!bytes.data())
      continue; // unreadable or oversized: the old text stays
    const char* text = reinterpret_cast<const char*>(bytes.data());
    // Unchanged files are skipped. The first successful read always counts as a change, because
    // lastText starts null.
    if (file.lastText && std::strcmp(file.lastText, text) == 0)
      continue;
    std::free(file.lastText);
    file.lastText = copyText(text);
    changed = true;
  }
  // Any change restarts the whole machine, so every module, changed or not, is compiled again from
  // its stored text when next imported.
  if (changed) {
    tearDownVM();
    startWrenVM();
    return true;
  }
  // Without changes, this only makes sure a machine exists.
  startWrenVM();
  return false;
}

void WrenSupport::callPluginMethod(const char* methodName) {
  char code[192];
  // For "onOpen", this runs Plugin.onOpen() from module "plugin". The import sits inside a block
  // so that Plugin stays local to it.
  std::snprintf(code, sizeof code, "{\n \nimport \"plugin\" for Plugin\n Plugin.%s()\n}\n",
                methodName);
  run("", code);
}

WrenInterpretResult WrenSupport::interpret(const char* moduleName, const char* source) {
  return run(moduleName, source);
}

WrenInterpretResult WrenSupport::run(const char* moduleName, const char* source) {
  // A script started from inside a running script gets a runtime-error result and the machine is
  // not touched.
  if (running_)
    return WREN_RESULT_RUNTIME_ERROR;
  startWrenVM();
  running_ = true;
  const WrenInterpretResult result = wrenInterpret(vm, moduleName, source);
  running_ = false;
  return result;
}

WrenLoadModuleResult WrenSupport::loadModule(WrenVM*, const char* name) {
  // Lookup order: script files first, then added module sources, then the generated "widgets" and
  // embedded "ui" texts. A file whose text was never read, and any unknown name, leave source
  // null.
  WrenLoadModuleResult result{nullptr, nullptr, nullptr};
  for (const ScriptFile& file : scriptFiles)
    if (std::strcmp(file.moduleName, name) == 0) {
      result.source = file.lastText;
      return result;
    }
  for (const ModuleSource& m : moduleSources)
    if (std::strcmp(m.moduleName, name) == 0) {
      result.source = m.source;
      return result;
    }
  if (std::strcmp(name, "widgets") == 0)
    result.source = widgetModuleSource();
  else if (std::strcmp(name, "ui") == 0)
    result.source = uiModuleSource();
  return result;
}

// ---- the "widgets" text

void WrenSupport::appendWidgetsText(std::initializer_list<const char*> pieces) {
  for (const char* piece : pieces)
    widgetsSource.appendN(piece, std::strlen(piece));
}

const char* WrenSupport::widgetModuleSource() {
  // The text is rebuilt from the registry on every load. The returned pointer points into
  // widgetsSource and changes when the text is rebuilt.
  widgetsSource.clear();
  appendWidgetsText({"import \"ui\" for UIElement, RGBA\n"});
  for (size_t c = 0; c < exportedClasses.length(); ++c) {
    ScriptExportClass* entry = exportedClasses[c];
    appendWidgetsText({"class ", entry->wrenClassNameZ(), " is UIElement {\n"});
    for (const ScriptPropertyDesc& p : entry->properties()) {
      const char* n = p.name;
      char at[32]; // "C,P"
      // For property 2 of class 1 this gives "1,2", so the getter calls e.getProp_(1,2).
      // findProperty uses the same two numbers to index the registry.
      std::snprintf(at, sizeof at, "%d,%d", int(c), int(p.index));
      if (p.type != ScriptPropertyType::rgba) {
        // Each non-colour property gets three members: a getter, a setter, and a call form that
        // sets the value and returns this so calls can be chained.
        appendWidgetsText({"  ", n, "{\n    return e.getProp_(", at, ")\n  }\n"});
        appendWidgetsText({"  ", n, "=(x){\n    e.setProp_(", at, ",x)\n  }\n"});
        appendWidgetsText({"  ", n, "(x){\n    e.setProp_(", at, ",x)\n    return this\n  }\n"});
      } else {
        // A colour is read as four getPropRGBA_ calls, one per channel, and written through one
        // setPropRGBA_ call that carries all four components.
        appendWidgetsText({"  ", n, "{\n    return RGBA.new( e.getPropRGBA_(", at,
                           ",0),e.getPropRGBA_(", at, ",1),e.getPropRGBA_(", at,
                           ",2),e.getPropRGBA_(", at, ",3))\n  }\n"});
        appendWidgetsText(
            {"  ", n, "=(c){\n    e.setPropRGBA_(", at, ",c.r, c.g, c.b, c.a)\n  }\n"});
        appendWidgetsText({"  ", n, "(c){\n    e.setPropRGBA_(", at,
                           ",c.r, c.g, c.b, c.a)\n    return this\n  }\n"});
      }
    }
    appendWidgetsText({"\n}\n\n"});
  }
  // Wren reads the module source as a NUL-terminated string.
  widgetsSource.append('\0');
  return widgetsSource.data();
}

// ---- `$`

bool WrenSupport::dollarOperator(WrenVM* machine, Value* slot) {
  // A non-string operand or an unknown id yields null without an error.
  if (!IS_STRING(*slot)) {
    *slot = NULL_VAL;
    return true;
  }
  UIElement* element = uiContext->getElementById(AS_CSTRING(*slot));
  if (!element) {
    *slot = NULL_VAL;
    return true;
  }
  // The module lookups are cached per machine. If a script has not imported a module, the fiber
  // fails with an error.
  if (!cachedUIModule)
    cachedUIModule = wrenFindModule(machine, "ui");
  if (!cachedUIModule) {
    wrenSetFiberError(machine, "module \"ui\" is not imported");
    return false;
  }
  if (!cachedWidgetsModule)
    cachedWidgetsModule = wrenFindModule(machine, "widgets");
  if (!cachedWidgetsModule) {
    wrenSetFiberError(machine, "module \"widgets\" is not imported");
    return false;
  }
  ObjClass* cls = getWrenClassForThisUIELement(element);
  if (!cachedElementClass) {
    const Value v = wrenFindModuleVariable(machine, cachedUIModule, "Element");
    if (IS_CLASS(v) && IS_FOREIGN_CLASS(AS_CLASS(v)))
      cachedElementClass = AS_CLASS(v);
  }
  // The instance needs at least one field, because field 0 receives the wrapper.
  if (!cls || !cachedElementClass || cls->numFields < 1) {
    wrenSetFiberError(machine, "cannot create a IUElement from operator $");
    return false;
  }
  const Value instance = wrenNewInstance(machine, cls);
  // The instance is kept rooted while the wrapper is allocated, so a collection triggered by that
  // allocation cannot free it.
  wrenPushTempRoot(machine, AS_OBJ(instance));
  ObjForeign* wrapper = wrenNewForeignObject(machine, cachedElementClass, sizeof(UIElement*));
  std::memcpy(wrapper->data, &element, sizeof element);
  AS_INSTANCE(instance)->fields[0] = OBJ_VAL(wrapper);
  wrenPopTempRoot(machine);
  *slot = instance;
  return true;
}

ObjClass* WrenSupport::getWrenClassForThisUIELement(UIElement* element) {
  // The cache is used only when it holds a class filled under the current generation. A cached
  // null is looked up again on every call.
  if (element->wrenClassCache && element->wrenClassCacheGeneration == int64_t(scriptGeneration))
    return static_cast<ObjClass*>(element->wrenClassCache);
  Value v = UNDEFINED_VAL;
  // typeid gives the element's dynamic type and the match must be exact, so an element of an
  // unregistered class falls back to ui.UIElement.
  const std::type_info& type = typeid(*element);
  bool registered = false;
  for (ScriptExportClass* entry : exportedClasses)
    if (entry->concreteClassInfo() == type) {
      registered = true;
      if (cachedWidgetsModule)
        v = wrenFindModuleVariable(vm, cachedWidgetsModule, entry->wrenClassNameZ());
      break;
    }
  if (!registered && cachedUIModule)
    v = wrenFindModuleVariable(vm, cachedUIModule, "UIElement");
  // Any value that is not a class, including the undefined start value, gives null, and that null
  // is cached for this generation as well.
  ObjClass* cls = IS_CLASS(v) ? AS_CLASS(v) : nullptr;
  element->wrenClassCache = cls;
  element->wrenClassCacheGeneration = int64_t(scriptGeneration);
  return cls;
}

} // namespace quadrel
