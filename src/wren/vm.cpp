// The interpreter: the dispatch loop, calls, fibers and runtime errors,
// modules and imports, and the embedding interface of wren.h.
#include "wren/vm.h"

#include "wren/compiler.h"
#include "wren/core.h"
#include "wren/gc.h"

#include <cstring>

// Opcode names in the order opcodes.inc lists them, built from the same list as the dispatch table
// in runInterpreter, so one opcode value indexes both.
const char* const wrenCodeNames[] = {
#define WREN_OPCODE(name, effect) #name,
#include "wren/opcodes.inc"
#undef WREN_OPCODE
};

// ---------------------------------------------------------------------------
// Machine lifetime

static void* defaultReallocate(void* memory, size_t newSize, void* userData) {
  (void)userData;
  // A zero size means release: the memory is freed and null returned. Otherwise std::realloc
  // covers both a first allocation (memory null) and a resize.
  if (newSize == 0) {
    std::free(memory);
    return nullptr;
  }
  return std::realloc(memory, newSize);
}

void wrenInitConfiguration(WrenVMConfig* config) {
  // Zeroing first leaves every callback and the user data null, so each hook stays off until the
  // host sets it; the lines below fill in the nonzero defaults.
  std::memset(config, 0, sizeof *config);
  config->reallocateCallback = defaultReallocate;
  // Sizes are in bytes: 1024 * 1024 * 10 is 10485760, which wrenCreateVM uses as the allocation
  // level of the first collection.
  config->initialHeapSize = 1024 * 1024 * 10;
  config->minHeapSize = 1024 * 1024;
  config->heapGrowthPercent = 50;
  config->acceptSemicolons = false;
}

// With a null config the defaults from wrenInitConfiguration apply. The VM block itself comes from
// the host's allocator, so it is released through the same callback, as the last step of
// wrenDestroyVM.
WrenVM* wrenCreateVM(const WrenVMConfig* config) {
  WrenVMConfig defaults;
  wrenInitConfiguration(&defaults);
  if (config == nullptr)
    config = &defaults;
  // A config without an allocator falls back to the default one. Writing the chosen function back
  // into vm->config lets every later allocation and release call it without a null check.
  WrenReallocateFn reallocate = config->reallocateCallback ? config->reallocateCallback : defaultReallocate;
  WrenVM* vm = (WrenVM*)reallocate(nullptr, sizeof(WrenVM), config->userData);
  if (vm == nullptr)
    wrenOutOfMemory(sizeof(WrenVM));
  // Zeroing leaves every pointer field null and every count zero, so the object and handle lists
  // start empty before anything is allocated.
  std::memset(vm, 0, sizeof *vm);
  vm->config = *config;
  vm->config.reallocateCallback = reallocate;

  vm->grayCount = 0;
  vm->grayCapacity = 4;
  vm->gray = (Obj**)reallocate(nullptr, (size_t)vm->grayCapacity * sizeof(Obj*), config->userData);
  if (vm->gray == nullptr)
    wrenOutOfMemory((size_t)vm->grayCapacity * sizeof(Obj*));
  // The first collection is due once allocation reaches the initial heap size.
  vm->nextGC = vm->config.initialHeapSize;
  wrenBufferInit(&vm->methodNames);
  // The module map exists before core initialization; compileInModule later looks the core module
  // up under the null key.
  vm->modules = wrenNewEmptyMap(vm);
  wrenInitializeCore(vm);
  return vm;
}

// A null VM is a no-op. The teardown order is finalizers, objects, handles, the gray stack, the
// method names, and last the VM block itself.
void wrenDestroyVM(WrenVM* vm) {
  if (vm == nullptr)
    return;
  // Every finalizer runs while all objects (the method names among them)
  // still exist; then everything is released, newest first.
  for (Obj* obj = vm->first; obj != nullptr; obj = obj->next)
    if (obj->type == OBJ_FOREIGN)
      wrenFinalizeForeign(vm, (ObjForeign*)obj);
  // next is read before the release, since the object's memory is gone afterwards.
  Obj* obj = vm->first;
  while (obj != nullptr) {
    Obj* next = obj->next;
    wrenReleaseObj(vm, obj);
    obj = next;
  }
  vm->first = nullptr;
  // Handles are kept in their own list, apart from the objects, so they are freed separately.
  WrenHandle* handle = vm->handles;
  while (handle != nullptr) {
    WrenHandle* next = handle->next;
    wrenDeallocate(vm, handle);
    handle = next;
  }
  vm->config.reallocateCallback(vm->gray, 0, vm->config.userData);
  wrenSymbolTableClear(vm, &vm->methodNames);
  // The callback and user data are read from vm->config as arguments before the call frees the VM,
  // so nothing is read from it afterwards.
  vm->config.reallocateCallback(vm, 0, vm->config.userData);
}

void* wrenGetUserData(WrenVM* vm) { return vm->config.userData; }

// ---------------------------------------------------------------------------
// Modules and variables

static ObjModule* getModule(WrenVM* vm, Value name) {
  // A missing key yields UNDEFINED, turned into null so callers can test for an unknown module.
  Value module = wrenMapLookup(vm->modules, name);
  return IS_UNDEFINED(module) ? nullptr : AS_MODULE(module);
}

// Returns -2 when the module is full, otherwise the new symbol. A number in a variable slot is how
// wrenDefineVariable recognizes an implicit declaration still waiting for its definition.
int wrenDeclareVariable(WrenVM* vm, ObjModule* module, const char* name, size_t length, int line) {
  if (module->variables.count == WREN_MAX_MODULE_VARS)
    return -2;
  // The value of an implicit declaration is the line of first use.
  wrenBufferWrite(vm, &module->variables, NUM_VAL((double)line));
  // The value is written before the name is added, so the two buffers stay aligned: symbol N names
  // variables.data[N].
  return wrenSymbolTableAdd(vm, &module->variableNames, name, length);
}

// Returns the new symbol for a fresh name; the existing symbol when it fulfils an implicit
// declaration (with *line set to the first use, if line is given), or -3 then if the name starts
// with a lowercase ASCII letter; -1 when the name already holds a non-number value; -2 when the
// module is full.
int wrenDefineVariable(WrenVM* vm, ObjModule* module, const char* name, size_t length, Value value,
                       int* line) {
  if (module->variables.count == WREN_MAX_MODULE_VARS)
    return -2;
  // Adding to the symbol table and the buffer may allocate and collect; rooting keeps the value
  // alive until it is stored. The push and the pop use the same IS_OBJ test, so they always match.
  if (IS_OBJ(value))
    wrenPushTempRoot(vm, AS_OBJ(value));
  int symbol = wrenSymbolTableLookup(&module->variableNames, name, length);
  if (symbol == -1) {
    symbol = wrenSymbolTableAdd(vm, &module->variableNames, name, length);
    wrenBufferWrite(vm, &module->variables, value);
  } else if (IS_NUM(module->variables.data[symbol])) {
    // An implicit declaration gets its definition.
    if (line != nullptr)
      *line = (int)AS_NUM(module->variables.data[symbol]);
    module->variables.data[symbol] = value;
    // Example: a name "foo" used before its definition gets -3 here, while "Foo" gets its symbol
    // back.
    if (name[0] >= 'a' && name[0] <= 'z')
      symbol = -3;
  } else {
    // -1 reports a redefinition; the value already stored is left untouched.
    symbol = -1;
  }
  if (IS_OBJ(value))
    wrenPopTempRoot(vm);
  return symbol;
}

// Returns null on a compile error. A module is created on the first use of its name, so compiling
// again under the same name adds to that module and its variables.
ObjClosure* compileInModule(WrenVM* vm, Value name, const char* source, bool isExpression,
                            bool printErrors) {
  ObjModule* module = getModule(vm, name);
  if (module == nullptr) {
    module = wrenNewModuleObject(vm, IS_NULL(name) ? nullptr : AS_STRING(name));
    // The new module is rooted while the map insertion allocates; from then on the map holds it.
    wrenPushTempRoot(vm, &module->obj);
    wrenMapInsert(vm, vm->modules, name, OBJ_VAL(module));
    wrenPopTempRoot(vm);
    // Every module starts with the core module's variables.
    ObjModule* coreModule = getModule(vm, NULL_VAL);
    // Core variables are defined in symbol order into a module that has none yet, so symbol i in
    // the core module is also symbol i here.
    for (int i = 0; i < coreModule->variables.count; i++) {
      ObjString* variableName = coreModule->variableNames.data[i];
      wrenDefineVariable(vm, module, variableName->value, variableName->length,
                         coreModule->variables.data[i], nullptr);
    }
  }
  ObjFn* fn = wrenCompile(vm, module, source, isExpression, printErrors);
  if (fn == nullptr)
    return nullptr;
  // The function is rooted while the closure is allocated; after that the closure keeps it alive.
  wrenPushTempRoot(vm, &fn->obj);
  ObjClosure* closure = wrenNewClosure(vm, fn);
  wrenPopTempRoot(vm);
  return closure;
}

// Returns the name unchanged when there is no resolver, the resolved name as a new string, or null
// with the fiber error set. The importing module is read from the top frame, so a fiber with at
// least one frame must be running.
static Value resolveModule(WrenVM* vm, Value name) {
  if (vm->config.resolveModuleCallback == nullptr)
    return name;
  ObjFiber* fiber = vm->fiber;
  ObjFn* fn = fiber->frames[fiber->numFrames - 1].closure->fn;
  ObjString* importer = fn->module->name;
  const char* resolved = vm->config.resolveModuleCallback(vm, importer ? importer->value : "", AS_CSTRING(name));
  if (resolved == nullptr) {
    vm->fiber->error = wrenStringFormat(vm, "Could not resolve module '@' imported from '$'.", name,
                                        importer ? importer->value : "");
    return NULL_VAL;
  }
  // A resolver may hand back the pointer it received to mean no change; that buffer belongs to the
  // name string and is not released.
  if (resolved == AS_CSTRING(name))
    return name;
  // The resolved text becomes a VM string first, and only then is it released through the
  // reallocate callback: any other pointer the resolver returns is owned by the VM.
  name = wrenNewString(vm, resolved);
  vm->config.reallocateCallback((void*)resolved, 0, vm->config.userData);
  return name;
}

// Returns an existing module when it was imported before, a closure over a freshly compiled module
// body that the caller must run, or null with the fiber error set.
static Value importModule(WrenVM* vm, Value name) {
  name = resolveModule(vm, name);
  if (IS_NULL(name))
    return NULL_VAL;
  Value existing = wrenMapLookup(vm->modules, name);
  if (!IS_UNDEFINED(existing))
    return existing;

  // The resolved name may be a new string reachable from nowhere else. It stays rooted through
  // loading and compiling, and each return path below pops it.
  wrenPushTempRoot(vm, AS_OBJ(name));
  WrenLoadModuleResult result;
  result.source = nullptr;
  result.onComplete = nullptr;
  result.userData = nullptr;
  // Without a load callback the source stays null, and the import fails as if nothing was found.
  if (vm->config.loadModuleCallback != nullptr)
    result = vm->config.loadModuleCallback(vm, AS_CSTRING(name));
  if (result.source == nullptr) {
    vm->fiber->error = wrenStringFormat(vm, "Could not load module '@'.", name);
    wrenPopTempRoot(vm);
    return NULL_VAL;
  }
  ObjClosure* moduleClosure = compileInModule(vm, name, result.source, false, true);
  // onComplete runs after compiling, whether or not compiling succeeded, so the host can release
  // the source once the compiler is done with it.
  if (result.onComplete != nullptr)
    result.onComplete(vm, AS_CSTRING(name), result);
  if (moduleClosure == nullptr) {
    vm->fiber->error = wrenStringFormat(vm, "Could not compile module '@'.", name);
    wrenPopTempRoot(vm);
    return NULL_VAL;
  }
  wrenPopTempRoot(vm);
  return OBJ_VAL(moduleClosure);
}

// Returns the value, or null with the fiber error set. Callers test the error rather than the
// result, since a variable may hold null.
static Value getModuleVariable(WrenVM* vm, ObjModule* module, Value variableName) {
  ObjString* variable = AS_STRING(variableName);
  int index = wrenSymbolTableLookup(&module->variableNames, variable->value, variable->length);
  if (index != -1)
    return module->variables.data[index];
  vm->fiber->error = wrenStringFormat(vm, "Could not find a variable named '@' in module '$'.",
                                      variableName, module->name ? module->name->value : "");
  return NULL_VAL;
}

// ---------------------------------------------------------------------------
// Calls, upvalues, classes

void wrenGrowFrames(WrenVM* vm, ObjFiber* fiber) {
  // Doubles the capacity, e.g. 4 frames become 8. The array may move, so a FiberFrame pointer
  // taken before the call is stale afterwards; the interpreter re-reads it through LOAD_FRAME.
  int capacity = fiber->frameCapacity * 2;
  fiber->frames = (FiberFrame*)wrenTrackedRealloc(vm, fiber->frames,
                                                  sizeof(FiberFrame) * (size_t)fiber->frameCapacity,
                                                  sizeof(FiberFrame) * (size_t)capacity);
  fiber->frameCapacity = capacity;
}

// Open upvalues form a list sorted by stack address, highest first. Each slot is captured at most
// once, so closures over the same local share one upvalue and see each other's writes.
static ObjUpvalue* captureUpvalue(WrenVM* vm, ObjFiber* fiber, Value* local) {
  if (fiber->openUpvalues == nullptr) {
    fiber->openUpvalues = wrenNewUpvalueObject(vm, local);
    return fiber->openUpvalues;
  }
  ObjUpvalue* prevUpvalue = nullptr;
  ObjUpvalue* upvalue = fiber->openUpvalues;
  // Example: with open upvalues at slots 7, 4 and 2, a capture of slot 5 stops the walk at 4 with
  // prevUpvalue at 7, and the new upvalue is linked between them.
  while (upvalue != nullptr && upvalue->value > local) {
    prevUpvalue = upvalue;
    upvalue = upvalue->next;
  }
  if (upvalue != nullptr && upvalue->value == local)
    return upvalue;
  ObjUpvalue* createdUpvalue = wrenNewUpvalueObject(vm, local);
  if (prevUpvalue == nullptr)
    fiber->openUpvalues = createdUpvalue;
  else
    prevUpvalue->next = createdUpvalue;
  createdUpvalue->next = upvalue;
  return createdUpvalue;
}

// Closes every open upvalue at or above last. Since the list is sorted highest first, the loop
// stops at the first one below last.
static void closeUpvalues(ObjFiber* fiber, Value* last) {
  while (fiber->openUpvalues != nullptr && fiber->openUpvalues->value >= last) {
    ObjUpvalue* upvalue = fiber->openUpvalues;
    // The value moves into the upvalue and the pointer is aimed at that copy, so closures still
    // work after the stack slot is reused.
    upvalue->closed = *upvalue->value;
    upvalue->value = &upvalue->closed;
    fiber->openUpvalues = upvalue->next;
  }
}

static void methodNotFound(WrenVM* vm, ObjClass* classObj, int symbol) {
  vm->fiber->error = wrenStringFormat(vm, "@ does not implement '$'.", OBJ_VAL(classObj->name),
                                      vm->methodNames.data[symbol]->value);
}

// Returns null when the superclass is allowed, otherwise an error string. A numFields of -1 marks
// a foreign class, both for the class being created and for the superclass.
static Value validateSuperclass(WrenVM* vm, Value name, Value superclassValue, int numFields) {
  if (!IS_CLASS(superclassValue))
    return wrenStringFormat(vm, "Class '@' cannot inherit from a non-class object.", name);
  ObjClass* superclass = AS_CLASS(superclassValue);
  if (superclass == vm->classClass || superclass == vm->fiberClass || superclass == vm->fnClass ||
      superclass == vm->listClass || superclass == vm->mapClass || superclass == vm->rangeClass ||
      superclass == vm->stringClass || superclass == vm->boolClass || superclass == vm->nullClass ||
      superclass == vm->numClass) {
    return wrenStringFormat(vm, "Class '@' cannot inherit from built-in class '@'.", name,
                            OBJ_VAL(superclass->name));
  }
  if (superclass->numFields == -1)
    return wrenStringFormat(vm, "Class '@' cannot inherit from foreign class '@'.", name,
                            OBJ_VAL(superclass->name));
  if (numFields == -1 && superclass->numFields > 0)
    return wrenStringFormat(vm, "Foreign class '@' may not inherit from a class with fields.", name);
  // The limit counts inherited fields too: superclass fields plus the class's own.
  if (superclass->numFields + numFields > WREN_MAX_FIELDS)
    return wrenStringFormat(vm, "Class '@' may not have more than 255 fields, including inherited ones.", name);
  return NULL_VAL;
}

static void bindForeignClass(WrenVM* vm, ObjClass* classObj, ObjModule* module) {
  WrenForeignClassMethods methods;
  methods.allocate = nullptr;
  methods.finalize = nullptr;
  // With no bind callback, or null entries from it, the class gets no allocator, and
  // FOREIGN_CONSTRUCT reports that when an instance is made.
  if (vm->config.bindForeignClassCallback != nullptr)
    methods = vm->config.bindForeignClassCallback(vm, module->name ? module->name->value : "",
                                                  classObj->name->value);
  Method method;
  method.type = METHOD_FOREIGN;
  // Both names are interned whether or not a function gets bound; 10 is the length of each name.
  int symbol = wrenSymbolTableIntern(vm, &vm->methodNames, "<allocate>", 10);
  if (methods.allocate != nullptr) {
    method.as.foreign = methods.allocate;
    wrenBindMethod(vm, classObj, symbol, method);
  }
  symbol = wrenSymbolTableIntern(vm, &vm->methodNames, "<finalize>", 10);
  if (methods.finalize != nullptr) {
    method.as.finalizer = methods.finalize;
    wrenBindMethod(vm, classObj, symbol, method);
  }
}

// Stack [name, superclass] becomes [class]. The superclass stays on the
// stack until the class exists: it may be reachable from nowhere else.
static void createClass(WrenVM* vm, int numFields, ObjModule* module) {
  // On error the stack is left as [name, superclass] and the caller raises the error.
  ObjFiber* fiber = vm->fiber;
  Value name = fiber->stackTop[-2];
  Value superclass = fiber->stackTop[-1];
  fiber->error = validateSuperclass(vm, name, superclass, numFields);
  if (wrenHasError(fiber))
    return;
  ObjClass* classObj = wrenNewClass(vm, AS_CLASS(superclass), numFields, AS_STRING(name));
  fiber->stackTop--;
  fiber->stackTop[-1] = OBJ_VAL(classObj);
  if (numFields == -1)
    bindForeignClass(vm, classObj, module);
}

template <class T>
static void copyBuffer(WrenVM* vm, WrenBuffer<T>* to, const WrenBuffer<T>& from) {
  if (from.count == 0)
    return;
  // The fill grows the buffer by from.count default entries, then memcpy overwrites from index 0,
  // so `to` has to start empty and T has to be copyable byte by byte.
  wrenBufferFill(vm, to, T(), from.count);
  std::memcpy(to->data, from.data, sizeof(T) * (size_t)from.count);
}

// Copies `from` into the unbound function `to` (reachable by the caller),
// with field operands back as compiled, nested functions copied too.
static void copyUnboundFunction(WrenVM* vm, ObjFn* to, ObjFn* from, int fieldOffset) {
  to->maxSlots = from->maxSlots;
  to->numUpvalues = from->numUpvalues;
  to->arity = from->arity;
  copyBuffer(vm, &to->code, from->code);
  copyBuffer(vm, &to->debug->sourceLines, from->debug->sourceLines);
  copyBuffer(vm, &to->constants, from->constants);
  wrenFunctionBindName(vm, to, from->debug->name, (int)std::strlen(from->debug->name));
  // Walks the instructions by each one's operand byte count up to CODE_END. Only the four field
  // opcodes change: their one-byte operand is lowered by fieldOffset, e.g. operand 5 with an
  // offset of 3 becomes 2.
  for (int ip = 0; to->code.data[ip] != CODE_END;
       ip += 1 + getByteCountForArguments(to->code.data, &to->constants, ip)) {
    Code instruction = (Code)to->code.data[ip];
    if (instruction == CODE_LOAD_FIELD || instruction == CODE_STORE_FIELD ||
        instruction == CODE_LOAD_FIELD_THIS || instruction == CODE_STORE_FIELD_THIS)
      to->code.data[ip + 1] = (uint8_t)(to->code.data[ip + 1] - fieldOffset);
  }
  // After the memcpy the constants are shared with `from`; each nested function constant is then
  // replaced by its own copy, so its field operands are restored as well.
  for (int i = 0; i < to->constants.count; i++) {
    if (!IS_FN(from->constants.data[i]))
      continue;
    // The child is stored in `to` before it is filled, so it is reachable through `to` while the
    // recursive copy allocates.
    ObjFn* child = wrenNewFunction(vm, from->module, from->maxSlots);
    to->constants.data[i] = OBJ_VAL(child);
    copyUnboundFunction(vm, child, AS_FN(from->constants.data[i]), fieldOffset);
  }
}

// Stack [method, class] becomes []. The method is a closure, or the
// signature string of a foreign method.
static void bindMethod(WrenVM* vm, int methodType, int symbol, ObjModule* module,
                       ObjClass* classObj, Value* methodSlot) {
  // The name is read before switching to the metaclass, so the host callback sees the declared
  // class's name for static methods too.
  const char* className = classObj->name->value;
  if (methodType == CODE_METHOD_STATIC)
    classObj = classObj->obj.classObj;
  Method method;
  // A string in the method slot marks a foreign method; the host callback maps module, class,
  // static flag and signature to a C function.
  if (IS_STRING(*methodSlot)) {
    method.type = METHOD_FOREIGN;
    method.as.foreign = nullptr;
    if (vm->config.bindForeignMethodCallback != nullptr)
      method.as.foreign = vm->config.bindForeignMethodCallback(
          vm, module->name ? module->name->value : "", className, methodType == CODE_METHOD_STATIC,
          AS_CSTRING(*methodSlot));
    if (method.as.foreign == nullptr) {
      vm->fiber->error = wrenStringFormat(vm, "Could not find foreign method '@' for class $ in module '$'.",
                                          *methodSlot, classObj->name->value,
                                          module->name ? module->name->value : "");
      return;
    }
  } else {
    ObjClosure* closure = AS_CLOSURE(*methodSlot);
    // A boundFieldOffset other than -1 means the function was already bound to a class and its
    // field operands shifted.
    if (closure->fn->boundFieldOffset != -1) {
      // The class body runs again (in a loop or a function): bind a fresh
      // copy, since the other class keeps using the shifted code.
      ObjFn* copy = wrenNewFunction(vm, closure->fn->module, closure->fn->maxSlots);
      wrenPushTempRoot(vm, &copy->obj);
      copyUnboundFunction(vm, copy, closure->fn, closure->fn->boundFieldOffset);
      ObjClosure* rebound = wrenNewClosure(vm, copy);
      wrenPopTempRoot(vm);
      // The upvalues are shared, not copied, so the rebound closure sees the same captured
      // variables as the original.
      for (uint64_t i = 0; i < closure->upvalueCount; i++)
        rebound->upvalues[i] = closure->upvalues[i];
      *methodSlot = OBJ_VAL(rebound);
      closure = rebound;
    }
    wrenBindMethodCode(classObj, closure->fn);
    method.type = METHOD_BLOCK;
    method.as.closure = closure;
  }
  wrenBindMethod(vm, classObj, symbol, method);
}

// ---------------------------------------------------------------------------
// Runtime errors

void wrenDebugPrintStackTrace(WrenVM* vm) {
  // Without an error callback nothing is reported. The message comes first, then one line per
  // frame, innermost first.
  if (vm->config.errorCallback == nullptr)
    return;
  ObjFiber* fiber = vm->fiber;
  if (IS_STRING(fiber->error))
    vm->config.errorCallback(vm, WREN_ERROR_RUNTIME, nullptr, -1, AS_CSTRING(fiber->error));
  else
    vm->config.errorCallback(vm, WREN_ERROR_RUNTIME, nullptr, -1, "[error object]");
  for (int i = fiber->numFrames - 1; i >= 0; i--) {
    FiberFrame* frame = &fiber->frames[i];
    ObjFn* fn = frame->closure->fn;
    if (fn->module == nullptr || fn->module->name == nullptr)
      continue;
    // ip already points past the bytes read, so one is subtracted to land inside the current
    // instruction; a frame that has not started would give -1, which is clamped to 0.
    int offset = (int)(frame->ip - fn->code.data) - 1;
    if (offset < 0)
      offset = 0;
    int line = fn->debug->sourceLines.data[offset];
    vm->config.errorCallback(vm, WREN_ERROR_STACK_TRACE, fn->module->name->value, line,
                             fn->debug->name);
  }
}

// Carries the error up the chain of callers until a fiber run by try() is found; its caller then
// resumes with the error as the try result. Each fiber passed gets the error and loses its caller
// link, so it cannot be returned to. With no try, the trace is printed and vm->fiber becomes null,
// which ends runInterpreter.
static void runtimeError(WrenVM* vm) {
  WREN_ASSERT(wrenHasError(vm->fiber), "runtime error without an error");
  ObjFiber* current = vm->fiber;
  Value error = current->error;
  while (current != nullptr) {
    current->error = error;
    // A caller without frames has finished and has nowhere to put the error, so the search goes on
    // to its own caller.
    if (current->state == FIBER_TRY && current->caller != nullptr && current->caller->numFrames > 0) {
      // The pending try() of the caller returns the error.
      current->caller->stackTop[-1] = error;
      vm->fiber = current->caller;
      return;
    }
    ObjFiber* caller = current->caller;
    current->caller = nullptr;
    current = caller;
  }
  wrenDebugPrintStackTrace(vm);
  vm->fiber = nullptr;
  vm->apiStack = nullptr;
}

// ---------------------------------------------------------------------------
// The dispatch loop

static void callForeign(WrenVM* vm, ObjFiber* fiber, WrenForeignMethodFn foreign, int numArgs) {
  // Slot 0 of the API stack is the receiver and the arguments follow. The foreign function leaves
  // its result in slot 0, so the stack is cut back to that one slot: for numArgs 3 the top drops
  // by 2.
  vm->apiStack = fiber->stackTop - numArgs;
  foreign(vm);
  fiber->stackTop = vm->apiStack + 1;
  vm->apiStack = nullptr;
}

// Runs until the root fiber returns, no fiber is left, or an error reaches the top. The fiber
// local always names the fiber whose frame is loaded; it changes on fiber switches and when an
// error moves to a try caller.
WrenInterpretResult runInterpreter(WrenVM* vm, ObjFiber* fiber) {
  vm->fiber = fiber;
  fiber->state = FIBER_ROOT;

  // The current frame's state and the stack top live in locals; the fiber
  // record is brought up to date (STORE_FRAME) before anything that may
  // look at it: calls out, allocations (the collector scans the stack up to
  // its top) and errors, and read back (LOAD_FRAME) after.
  FiberFrame* frame;
  Value* stackStart;
  Value* stackTop;
  const uint8_t* ip;
  ObjFn* fn;

#define PUSH(value) (*stackTop++ = (value))
#define POP() (*(--stackTop))
#define DROP() (stackTop--)
#define PEEK() (*(stackTop - 1))
#define PEEK2() (*(stackTop - 2))
#define READ_BYTE() (*ip++)
// Operands are big-endian: the bytes 0x01 0x2C read as 300.
#define READ_SHORT() (ip += 2, (uint16_t)((ip[-2] << 8) | ip[-1]))
#define STORE_FRAME()                                                                             \
  do {                                                                                            \
    frame->ip = ip;                                                                               \
    fiber->stackTop = stackTop;                                                                   \
  } while (0)
#define LOAD_FRAME()                                                                              \
  do {                                                                                            \
    frame = &fiber->frames[fiber->numFrames - 1];                                                 \
    stackStart = frame->stackStart;                                                               \
    ip = frame->ip;                                                                               \
    fn = frame->closure->fn;                                                                      \
    stackTop = fiber->stackTop;                                                                   \
  } while (0)
#define RUNTIME_ERROR()                                                                           \
  do {                                                                                            \
    STORE_FRAME();                                                                                \
    HANDLE_ERROR();                                                                               \
  } while (0)
// With the frame state already stored (the current fiber may have changed).
#define HANDLE_ERROR()                                                                            \
  do {                                                                                            \
    runtimeError(vm);                                                                             \
    if (vm->fiber == nullptr)                                                                     \
      return WREN_RESULT_RUNTIME_ERROR;                                                           \
    fiber = vm->fiber;                                                                            \
    LOAD_FRAME();                                                                                 \
    DISPATCH();                                                                                   \
  } while (0)

#ifdef WREN_INSTRUCTION_BUDGET
// Calls and backward jumps each spend one unit; once the count goes negative, the run raises an
// ordinary runtime error.
#define SPEND_BUDGET()                                                                            \
  do {                                                                                            \
    if (--vm->budget < 0) {                                                                       \
      fiber->error = wrenNewString(vm, "Instruction budget exhausted.");                          \
      RUNTIME_ERROR();                                                                            \
    }                                                                                             \
  } while (0)
#else
#define SPEND_BUDGET() ((void)0)
#endif

  // A computed-goto table (a GCC and Clang extension): entry N is the label for opcode N.
  static void* dispatchTable[] = {
#define WREN_OPCODE(name, effect) &&code_##name,
#include "wren/opcodes.inc"
#undef WREN_OPCODE
  };
#define CASE_CODE(name) code_##name
// Reads the next opcode, keeps it in instruction (the grouped cases use it to recover their
// number) and jumps straight to its label.
#define DISPATCH() goto* dispatchTable[instruction = (Code)READ_BYTE()]

  Code instruction;
  int numArgs;
  int symbol;
  Value* args;
  ObjClass* classObj;
  Method* method;

  LOAD_FRAME();
  DISPATCH();

// The slot is the distance from LOAD_LOCAL_0, e.g. LOAD_LOCAL_3 pushes stackStart[3], which needs
// the nine codes to be consecutive.
CASE_CODE(LOAD_LOCAL_0):
CASE_CODE(LOAD_LOCAL_1):
CASE_CODE(LOAD_LOCAL_2):
CASE_CODE(LOAD_LOCAL_3):
CASE_CODE(LOAD_LOCAL_4):
CASE_CODE(LOAD_LOCAL_5):
CASE_CODE(LOAD_LOCAL_6):
CASE_CODE(LOAD_LOCAL_7):
CASE_CODE(LOAD_LOCAL_8):
  PUSH(stackStart[instruction - CODE_LOAD_LOCAL_0]);
  DISPATCH();

CASE_CODE(LOAD_LOCAL):
  PUSH(stackStart[READ_BYTE()]);
  DISPATCH();

// Slot 0 of a method's frame is the receiver; the operand indexes its fields.
CASE_CODE(LOAD_FIELD_THIS): {
  uint8_t field = READ_BYTE();
  ObjInstance* instance = AS_INSTANCE(stackStart[0]);
  WREN_ASSERT(IS_INSTANCE(stackStart[0]) && field < instance->numFields, "field access on a non-instance");
  PUSH(instance->fields[field]);
  DISPATCH();
}

CASE_CODE(POP):
  DROP();
  DISPATCH();

CASE_CODE(NULL):
  PUSH(NULL_VAL);
  DISPATCH();

CASE_CODE(FALSE):
  PUSH(FALSE_VAL);
  DISPATCH();

CASE_CODE(TRUE):
  PUSH(TRUE_VAL);
  DISPATCH();

// The value stays on the stack, since an assignment yields the assigned value.
CASE_CODE(STORE_LOCAL):
  stackStart[READ_BYTE()] = PEEK();
  DISPATCH();

// The operand is 16 bits, so up to 65536 constants can be addressed.
CASE_CODE(CONSTANT):
  PUSH(fn->constants.data[READ_SHORT()]);
  DISPATCH();

CASE_CODE(CALL_1): {
  symbol = READ_SHORT();
  args = stackTop - 2;
  // Arithmetic and comparison of two numbers, without a method call.
  if (symbol < WREN_FAST_NUM_SYMBOLS && vm->fastNumOp[symbol] != FAST_NONE && IS_NUM(args[0]) &&
      IS_NUM(args[1])) {
    double a = AS_NUM(args[0]);
    double b = AS_NUM(args[1]);
    Value result;
    // Any table value other than the ones listed gives the not-equal result. Division follows IEEE
    // rules, so 1 / 0 is infinity rather than an error.
    switch ((FastNumOp)vm->fastNumOp[symbol]) {
    case FAST_ADD:
      result = NUM_VAL(a + b);
      break;
    case FAST_SUB:
      result = NUM_VAL(a - b);
      break;
    case FAST_MUL:
      result = NUM_VAL(a * b);
      break;
    case FAST_DIV:
      result = NUM_VAL(a / b);
      break;
    case FAST_LT:
      result = BOOL_VAL(a < b);
      break;
    case FAST_GT:
      result = BOOL_VAL(a > b);
      break;
    case FAST_LTE:
      result = BOOL_VAL(a <= b);
      break;
    case FAST_GTE:
      result = BOOL_VAL(a >= b);
      break;
    case FAST_EQ:
      result = BOOL_VAL(a == b);
      break;
    default:
      result = BOOL_VAL(a != b);
      break;
    }
    // The result replaces the receiver and the argument is dropped, as a real call would leave
    // them; this path neither stores the frame nor spends budget.
    args[0] = result;
    stackTop--;
    DISPATCH();
  }
  // No fast case applies: an ordinary call with two slots, receiver and argument.
  numArgs = 2;
  classObj = wrenGetClass(vm, args[0]);
  goto completeCall;
}

// numArgs counts the receiver as well as the arguments, in step with CALL_1's 2 for one argument.
CASE_CODE(CALL_0):
CASE_CODE(CALL_2):
CASE_CODE(CALL_3):
CASE_CODE(CALL_4):
CASE_CODE(CALL_5):
CASE_CODE(CALL_6):
CASE_CODE(CALL_7):
CASE_CODE(CALL_8):
CASE_CODE(CALL_9):
CASE_CODE(CALL_10):
CASE_CODE(CALL_11):
CASE_CODE(CALL_12):
CASE_CODE(CALL_13):
CASE_CODE(CALL_14):
CASE_CODE(CALL_15):
CASE_CODE(CALL_16):
  numArgs = instruction - CODE_CALL_0 + 1;
  symbol = READ_SHORT();
  args = stackTop - numArgs;
  classObj = wrenGetClass(vm, args[0]);
  goto completeCall;

CASE_CODE(SUPER_0):
CASE_CODE(SUPER_1):
CASE_CODE(SUPER_2):
CASE_CODE(SUPER_3):
CASE_CODE(SUPER_4):
CASE_CODE(SUPER_5):
CASE_CODE(SUPER_6):
CASE_CODE(SUPER_7):
CASE_CODE(SUPER_8):
CASE_CODE(SUPER_9):
CASE_CODE(SUPER_10):
CASE_CODE(SUPER_11):
CASE_CODE(SUPER_12):
CASE_CODE(SUPER_13):
CASE_CODE(SUPER_14):
CASE_CODE(SUPER_15):
CASE_CODE(SUPER_16):
  numArgs = instruction - CODE_SUPER_0 + 1;
  symbol = READ_SHORT();
  args = stackTop - numArgs;
  // A super call uses the class from the constant table rather than the receiver's class, so the
  // lookup starts there.
  classObj = AS_CLASS(fn->constants.data[READ_SHORT()]);
  goto completeCall;

// Shared tail of every call, with classObj, symbol, args and numArgs set. The frame is stored
// first because the budget error, primitives and method calls may read the fiber or allocate.
completeCall:
  STORE_FRAME();
  SPEND_BUDGET();
  // A symbol past the class's table, or a METHOD_NONE entry, means the class does not implement
  // the method.
  if (symbol >= classObj->methods.count ||
      (method = &classObj->methods.data[symbol])->type == METHOD_NONE) {
    methodNotFound(vm, classObj, symbol);
    RUNTIME_ERROR();
  }
  switch (method->type) {
  case METHOD_PRIMITIVE:
    // A primitive that returns true has put its result in args[0]; everything above it is dropped.
    if (method->as.primitive(vm, args)) {
      stackTop = args + 1;
    } else {
      // A fiber switch, a pushed frame or an error; the frame state was
      // stored before the call.
      fiber = vm->fiber;
      if (fiber == nullptr)
        return WREN_RESULT_SUCCESS;
      if (wrenHasError(fiber))
        HANDLE_ERROR();
      LOAD_FRAME();
    }
    break;
  case METHOD_FUNCTION_CALL: {
    ObjClosure* closure = AS_CLOSURE(args[0]);
    // numArgs includes the function itself, so a function of arity 2 needs numArgs of at least 3:
    // call(a), with numArgs 2, fails here. Extra arguments are accepted.
    if (closure->fn->arity >= numArgs) {
      fiber->error = wrenNewString(vm, "Function expects more arguments.");
      RUNTIME_ERROR();
    }
    // The frame is reloaded afterwards because the primitive may have pushed a new one.
    method->as.primitive(vm, args);
    LOAD_FRAME();
    break;
  }
  case METHOD_FOREIGN:
    callForeign(vm, fiber, method->as.foreign, numArgs);
    // callForeign has already cut the fiber's stack back to the result slot; the local top is
    // synced from it.
    stackTop = fiber->stackTop;
    if (wrenHasError(fiber))
      RUNTIME_ERROR();
    break;
  case METHOD_BLOCK:
    // Pushes a frame for the closure over the args already on the stack; LOAD_FRAME then continues
    // in the callee.
    wrenCallFunction(vm, fiber, method->as.closure, numArgs);
    LOAD_FRAME();
    break;
  case METHOD_NONE:
    break;
  }
  DISPATCH();

// Goes through the value pointer, which aims at the stack slot while the upvalue is open and at
// its own copy once closed.
CASE_CODE(LOAD_UPVALUE):
  PUSH(*frame->closure->upvalues[READ_BYTE()]->value);
  DISPATCH();

CASE_CODE(STORE_UPVALUE):
  *frame->closure->upvalues[READ_BYTE()]->value = PEEK();
  DISPATCH();

CASE_CODE(LOAD_MODULE_VAR):
  PUSH(fn->module->variables.data[READ_SHORT()]);
  DISPATCH();

CASE_CODE(STORE_MODULE_VAR):
  fn->module->variables.data[READ_SHORT()] = PEEK();
  DISPATCH();

CASE_CODE(STORE_FIELD_THIS): {
  uint8_t field = READ_BYTE();
  ObjInstance* instance = AS_INSTANCE(stackStart[0]);
  WREN_ASSERT(IS_INSTANCE(stackStart[0]) && field < instance->numFields, "field access on a non-instance");
  instance->fields[field] = PEEK();
  DISPATCH();
}

CASE_CODE(LOAD_FIELD): {
  uint8_t field = READ_BYTE();
  Value receiver = POP();
  ObjInstance* instance = AS_INSTANCE(receiver);
  WREN_ASSERT(IS_INSTANCE(receiver) && field < instance->numFields, "field access on a non-instance");
  PUSH(instance->fields[field]);
  DISPATCH();
}

CASE_CODE(STORE_FIELD): {
  uint8_t field = READ_BYTE();
  Value receiver = POP();
  ObjInstance* instance = AS_INSTANCE(receiver);
  WREN_ASSERT(IS_INSTANCE(receiver) && field < instance->numFields, "field access on a non-instance");
  instance->fields[field] = PEEK();
  DISPATCH();
}

CASE_CODE(JUMP): {
  uint16_t offset = READ_SHORT();
  ip += offset;
  DISPATCH();
}

// Only backward jumps spend budget, so each loop iteration counts while straight-line code does
// not.
CASE_CODE(LOOP): {
  uint16_t offset = READ_SHORT();
  ip -= offset;
  SPEND_BUDGET();
  DISPATCH();
}

CASE_CODE(JUMP_IF): {
  uint16_t offset = READ_SHORT();
  Value condition = POP();
  if (wrenIsFalsy(condition))
    ip += offset;
  DISPATCH();
}

// Short circuit: a falsy left operand stays as the result and the right side is skipped; otherwise
// it is dropped and the right side runs.
CASE_CODE(AND): {
  uint16_t offset = READ_SHORT();
  if (wrenIsFalsy(PEEK()))
    ip += offset;
  else
    DROP();
  DISPATCH();
}

// The mirror of AND: a truthy left operand is kept and skips the right side.
CASE_CODE(OR): {
  uint16_t offset = READ_SHORT();
  if (wrenIsFalsy(PEEK()))
    DROP();
  else
    ip += offset;
  DISPATCH();
}

// The local on top is leaving scope; any upvalue capturing it is closed before the slot is
// dropped.
CASE_CODE(CLOSE_UPVALUE):
  closeUpvalues(fiber, stackTop - 1);
  DROP();
  DISPATCH();

// Decrementing numFrames makes the caller's frame the one LOAD_FRAME picks up below.
CASE_CODE(RETURN): {
  Value result = POP();
  fiber->numFrames--;
  // stackStart is the frame's first slot, so every upvalue over this frame's locals is closed.
  if (fiber->openUpvalues != nullptr)
    closeUpvalues(fiber, stackStart);
  if (fiber->numFrames == 0) {
    if (fiber->caller == nullptr) {
      // The last frame of a fiber without a caller: the result waits in stack slot 0.
      fiber->stack[0] = result;
      fiber->stackTop = fiber->stack + 1;
      return WREN_RESULT_SUCCESS;
    }
    ObjFiber* resumingFiber = fiber->caller;
    fiber->caller = nullptr;
    fiber->stackTop = stackTop;
    if (resumingFiber->numFrames == 0) {
      // The caller has finished meanwhile (it was resumed by a transfer):
      // nothing is left to return to, as for a fiber without a caller.
      fiber->stack[0] = result;
      fiber->stackTop = fiber->stack + 1;
      return WREN_RESULT_SUCCESS;
    }
    fiber = resumingFiber;
    vm->fiber = resumingFiber;
    // The resumed fiber's top slot is where its call into this fiber waits for a value.
    fiber->stackTop[-1] = result;
  } else {
    // The result overwrites slot 0 (the callee or receiver) and everything above it is dropped.
    stackStart[0] = result;
    fiber->stackTop = stackStart + 1;
  }
  LOAD_FRAME();
  DISPATCH();
}

// Slot 0 of a constructor holds the class; it is replaced by a new instance, which the rest of the
// constructor uses as the receiver.
CASE_CODE(CONSTRUCT):
  WREN_ASSERT(IS_CLASS(stackStart[0]), "constructing from a non-class");
  // The top is stored before allocating so the collector scans every live slot.
  fiber->stackTop = stackTop;
  stackStart[0] = wrenNewInstance(vm, AS_CLASS(stackStart[0]));
  DISPATCH();

CASE_CODE(FOREIGN_CONSTRUCT): {
  STORE_FRAME();
  ObjClass* foreignClass = AS_CLASS(stackStart[0]);
  // The allocator is found under the "<allocate>" symbol that bindForeignClass interns; a class
  // without one cannot be constructed.
  int allocate = wrenSymbolTableLookup(&vm->methodNames, "<allocate>", 10);
  if (allocate == -1 || allocate >= foreignClass->methods.count ||
      foreignClass->methods.data[allocate].type != METHOD_FOREIGN) {
    fiber->error = wrenStringFormat(vm, "Foreign class '@' has no allocator.", OBJ_VAL(foreignClass->name));
    RUNTIME_ERROR();
  }
  // The allocator sees the constructor's frame as its slots, with the class in slot 0; a call such
  // as wrenWriteSlotNewForeign(vm, 0, 0, size) reads the class there and replaces it with the new
  // object.
  vm->apiStack = stackStart;
  foreignClass->methods.data[allocate].as.foreign(vm);
  vm->apiStack = nullptr;
  if (wrenHasError(fiber))
    RUNTIME_ERROR();
  DISPATCH();
}

CASE_CODE(CLOSURE): {
  ObjFn* function = AS_FN(fn->constants.data[READ_SHORT()]);
  // The closure is pushed and the top stored before any capture, since each capture may allocate
  // and the closure has to be rooted by then.
  fiber->stackTop = stackTop;
  ObjClosure* closure = wrenNewClosure(vm, function);
  PUSH(OBJ_VAL(closure));
  fiber->stackTop = stackTop;
  // Each upvalue takes two operand bytes: whether it captures a local of this frame, then that
  // slot or the index of an upvalue of the enclosing closure.
  for (int i = 0; i < function->numUpvalues; i++) {
    uint8_t isLocal = READ_BYTE();
    uint8_t index = READ_BYTE();
    if (isLocal)
      closure->upvalues[i] = captureUpvalue(vm, fiber, frame->stackStart + index);
    else
      closure->upvalues[i] = frame->closure->upvalues[index];
  }
  DISPATCH();
}

CASE_CODE(CLASS): {
  int numFields = READ_BYTE();
  STORE_FRAME();
  // module is only used for foreign classes, hence null.
  createClass(vm, numFields, nullptr);
  // createClass dropped a slot, so the local top is re-read from the fiber.
  stackTop = fiber->stackTop;
  if (wrenHasError(fiber))
    RUNTIME_ERROR();
  DISPATCH();
}

CASE_CODE(FOREIGN_CLASS):
  STORE_FRAME();
  createClass(vm, -1, fn->module);
  stackTop = fiber->stackTop;
  if (wrenHasError(fiber))
    RUNTIME_ERROR();
  DISPATCH();

// Stack [attributes, class]; both entries are dropped after the attributes are attached.
CASE_CODE(END_CLASS): {
  Value attributes = PEEK2();
  Value classValue = PEEK();
  // The class variable could have been reassigned by the attribute code.
  if (IS_CLASS(classValue))
    AS_CLASS(classValue)->attributes = attributes;
  DROP();
  DROP();
  DISPATCH();
}

CASE_CODE(METHOD_INSTANCE):
CASE_CODE(METHOD_STATIC): {
  uint16_t methodSymbol = READ_SHORT();
  STORE_FRAME();
  if (!IS_CLASS(PEEK())) {
    fiber->error = wrenNewString(vm, "Methods can only be bound to a class.");
    RUNTIME_ERROR();
  }
  // The method slot's address is passed so bindMethod can put a rebound copy there while it stays
  // rooted.
  bindMethod(vm, instruction, methodSymbol, fn->module, AS_CLASS(PEEK()), stackTop - 2);
  if (wrenHasError(fiber))
    RUNTIME_ERROR();
  DROP();
  DROP();
  DISPATCH();
}

// Records the module for IMPORT_VARIABLE and pushes null as the module body's return value.
CASE_CODE(END_MODULE):
  vm->lastModule = fn->module;
  PUSH(NULL_VAL);
  DISPATCH();

CASE_CODE(IMPORT_MODULE): {
  Value name = fn->constants.data[READ_SHORT()];
  STORE_FRAME();
  Value result = importModule(vm, name);
  PUSH(result);
  // The result was pushed before this check, so the stack has the same shape on every path.
  if (wrenHasError(fiber))
    RUNTIME_ERROR();
  // A closure is a freshly loaded module: its body runs now with the closure as slot 0, and its
  // END_MODULE sets lastModule. A module value was loaded before and is used directly.
  if (IS_CLOSURE(result)) {
    fiber->stackTop = stackTop;
    wrenCallFunction(vm, fiber, AS_CLOSURE(result), 1);
    LOAD_FRAME();
  } else {
    vm->lastModule = AS_MODULE(result);
  }
  DISPATCH();
}

CASE_CODE(IMPORT_VARIABLE): {
  Value variable = fn->constants.data[READ_SHORT()];
  STORE_FRAME();
  // The module is the one recorded by the last IMPORT_MODULE or END_MODULE.
  WREN_ASSERT(vm->lastModule != nullptr, "import without a module");
  Value result = getModuleVariable(vm, vm->lastModule, variable);
  if (wrenHasError(fiber))
    RUNTIME_ERROR();
  PUSH(result);
  DISPATCH();
}

CASE_CODE(END):
  // Never reached: every function returns before its end marker.
  WREN_ASSERT(false, "executed the end marker");
  return WREN_RESULT_RUNTIME_ERROR;

#undef PUSH
#undef POP
#undef DROP
#undef PEEK
#undef PEEK2
#undef READ_BYTE
#undef READ_SHORT
#undef STORE_FRAME
#undef LOAD_FRAME
#undef RUNTIME_ERROR
#undef HANDLE_ERROR
#undef DISPATCH
}

// ---------------------------------------------------------------------------
// Embedding interface

WrenInterpretResult wrenInterpret(WrenVM* vm, const char* module, const char* source) {
  // A null module name selects the module stored under the null key.
  Value name = NULL_VAL;
  if (module != nullptr) {
    name = wrenNewString(vm, module);
    wrenPushTempRoot(vm, AS_OBJ(name));
  }
  ObjClosure* closure = compileInModule(vm, name, source, false, true);
  if (module != nullptr)
    wrenPopTempRoot(vm);
  if (closure == nullptr)
    return WREN_RESULT_COMPILE_ERROR;
  wrenPushTempRoot(vm, &closure->obj);
  ObjFiber* fiber = wrenNewFiber(vm, closure);
  wrenPopTempRoot(vm);
  vm->apiStack = nullptr;
#ifdef WREN_INSTRUCTION_BUDGET
  // Each call to wrenInterpret starts with a full budget.
  vm->budget = WREN_INSTRUCTION_BUDGET;
#endif
  WrenInterpretResult result = runInterpreter(vm, fiber);
  // No fiber runs between runs.
  vm->fiber = nullptr;
  return result;
}

// Slot numbers are offsets from the API stack base of the running foreign function or allocator;
// only negative numbers and the absence of a host call are rejected here.
static Value* apiSlot(WrenVM* vm, int slot) {
  WREN_API_CHECK(vm->apiStack != nullptr, "no host function is running");
  WREN_API_CHECK(slot >= 0, "negative slot");
  return &vm->apiStack[slot];
}

// The tests run in this order and the first match wins; other values, such as closures or classes,
// report unknown.
WrenType wrenReadSlotType(WrenVM* vm, int slot) {
  Value value = *apiSlot(vm, slot);
  if (IS_BOOL(value))
    return WREN_TYPE_BOOL;
  if (IS_NUM(value))
    return WREN_TYPE_NUM;
  if (IS_FOREIGN(value))
    return WREN_TYPE_FOREIGN;
  if (IS_LIST(value))
    return WREN_TYPE_LIST;
  if (IS_MAP(value))
    return WREN_TYPE_MAP;
  if (IS_NULL(value))
    return WREN_TYPE_NULL;
  if (IS_STRING(value))
    return WREN_TYPE_STRING;
  return WREN_TYPE_UNKNOWN;
}

double wrenReadSlotNumber(WrenVM* vm, int slot) {
  Value value = *apiSlot(vm, slot);
  WREN_API_CHECK(IS_NUM(value), "slot must hold a number");
  return AS_NUM(value);
}

// True only for the true value; every other value, including non-bools, reads as false.
bool wrenReadSlotBool(WrenVM* vm, int slot) { return *apiSlot(vm, slot) == TRUE_VAL; }

const char* wrenReadSlotString(WrenVM* vm, int slot) {
  Value value = *apiSlot(vm, slot);
  WREN_API_CHECK(IS_STRING(value), "slot must hold a string");
  return AS_CSTRING(value);
}

void* wrenReadSlotForeign(WrenVM* vm, int slot) {
  Value value = *apiSlot(vm, slot);
  WREN_API_CHECK(IS_FOREIGN(value), "slot must hold a foreign object");
  return AS_FOREIGN(value)->data;
}

void wrenWriteSlotNumber(WrenVM* vm, int slot, double value) {
  *apiSlot(vm, slot) = wrenNumToValueChecked(value);
}

void wrenWriteSlotBool(WrenVM* vm, int slot, bool value) { *apiSlot(vm, slot) = BOOL_VAL(value); }

void wrenWriteSlotNull(WrenVM* vm, int slot) { *apiSlot(vm, slot) = NULL_VAL; }

void wrenWriteSlotString(WrenVM* vm, int slot, const char* text) {
  WREN_API_CHECK(text != nullptr, "string must not be null");
  Value string = wrenNewString(vm, text);
  *apiSlot(vm, slot) = string;
}

// classSlot has to hold a foreign class. The new object of size bytes goes into slot, and its data
// pointer is returned for the host to fill; slot and classSlot may be the same.
void* wrenWriteSlotNewForeign(WrenVM* vm, int slot, int classSlot, size_t size) {
  Value classValue = *apiSlot(vm, classSlot);
  WREN_API_CHECK(IS_CLASS(classValue) && IS_FOREIGN_CLASS(AS_CLASS(classValue)),
                 "slot must hold a foreign class");
  ObjForeign* foreign = wrenNewForeignObject(vm, AS_CLASS(classValue), size);
  *apiSlot(vm, slot) = OBJ_VAL(foreign);
  return foreign->data;
}

// Returns null for an unknown name. The temporary name string is rooted during the lookup.
ObjModule* wrenFindModule(WrenVM* vm, const char* name) {
  Value nameValue = wrenNewString(vm, name);
  wrenPushTempRoot(vm, AS_OBJ(nameValue));
  ObjModule* module = getModule(vm, nameValue);
  wrenPopTempRoot(vm);
  return module;
}

// UNDEFINED marks a missing variable, so it can be told apart from one holding null.
Value wrenFindModuleVariable(WrenVM* vm, ObjModule* module, const char* name) {
  (void)vm;
  int symbol = wrenSymbolTableLookup(&module->variableNames, name, std::strlen(name));
  if (symbol == -1)
    return UNDEFINED_VAL;
  return module->variables.data[symbol];
}

// Only records the error; the interpreter raises it once the foreign call returns, as the
// METHOD_FOREIGN and FOREIGN_CONSTRUCT paths check.
void wrenSetFiberError(WrenVM* vm, const char* message) {
  WREN_API_CHECK(vm->fiber != nullptr, "no fiber is running");
  vm->fiber->error = wrenNewString(vm, message);
}
