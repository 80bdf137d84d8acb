#pragma once
// The embedding interface of the Wren virtual machine.
//
// Summary: a host fills a WrenVMConfig, creates a machine with wrenCreateVM,
// runs source text with wrenInterpret (any number of times; modules, classes
// and module variables persist between runs) and destroys it with
// wrenDestroyVM. Script output and error reports come back through the
// configuration's writeCallback and errorCallback; imports ask
// loadModuleCallback for source text; methods and classes declared `foreign`
// are bound through bindForeignMethodCallback and bindForeignClassCallback;
// the prefix operator `$` on a string asks dollarOperatorCallback.
//
// Inside a host function (a foreign method, a foreign allocator, the `$`
// callback) values are exchanged through API slots: slot 0 is the receiver
// and receives the result, slots 1..n are the arguments. A host function
// reports failure with wrenSetFiberError; the machine then raises a runtime
// error in the calling fiber.
//
// Thread safety: a machine is single-threaded and not reentrant. Every call
// below, every callback and every host function runs on the thread that
// drives the machine; the host serialises all access to one machine. Every
// function here is [any]: any thread may drive a machine, one at a time
// (the editor: [ui] while it is built, [event] and [timer] under the
// window's listener lock). Nothing here locks or blocks.
//
// Memory: every byte goes through reallocateCallback. A failing allocator
// ends the process with a message (the machine cannot continue without it).
#include "wren/value.h"

#include <cstddef>

struct WrenVM;

enum WrenErrorType : int {
  WREN_ERROR_COMPILE = 0,
  WREN_ERROR_RUNTIME = 1,
  WREN_ERROR_STACK_TRACE = 2,
};

enum WrenInterpretResult : int {
  WREN_RESULT_SUCCESS = 0,
  WREN_RESULT_COMPILE_ERROR = 1,
  WREN_RESULT_RUNTIME_ERROR = 2,
};

// Kinds reported by wrenReadSlotType.
enum WrenType : int {
  WREN_TYPE_BOOL = 0,
  WREN_TYPE_NUM = 1,
  WREN_TYPE_FOREIGN = 2,
  WREN_TYPE_LIST = 3,
  WREN_TYPE_MAP = 4,
  WREN_TYPE_NULL = 5,
  WREN_TYPE_STRING = 6,
  WREN_TYPE_UNKNOWN = 7,
};

struct WrenLoadModuleResult;
typedef void* (*WrenReallocateFn)(void* memory, size_t newSize, void* userData);
typedef const char* (*WrenResolveModuleFn)(WrenVM* vm, const char* importer, const char* name);
typedef void (*WrenLoadModuleCompleteFn)(WrenVM* vm, const char* name, WrenLoadModuleResult result);

struct WrenLoadModuleResult {
  const char* source; // NUL-terminated, or null when the module does not exist
  WrenLoadModuleCompleteFn onComplete; // called after the source was compiled, or null
  void* userData;
};

typedef WrenLoadModuleResult (*WrenLoadModuleFn)(WrenVM* vm, const char* name);

struct WrenForeignClassMethods {
  WrenForeignMethodFn allocate;
  WrenFinalizerFn finalize;
};

typedef WrenForeignMethodFn (*WrenBindForeignMethodFn)(WrenVM* vm, const char* module,
                                                       const char* className, bool isStatic,
                                                       const char* signature);
typedef WrenForeignClassMethods (*WrenBindForeignClassFn)(WrenVM* vm, const char* module,
                                                         const char* className);
typedef void (*WrenWriteFn)(WrenVM* vm, const char* text);
typedef void (*WrenErrorFn)(WrenVM* vm, WrenErrorType type, const char* module, int line,
                            const char* message);
// Called with the slot that holds the receiver string; writes the result into
// the same slot. Returns false after setting a fiber error.
typedef bool (*WrenDollarOperatorFn)(WrenVM* vm, Value* slot);

struct WrenVMConfig {
  WrenReallocateFn reallocateCallback;
  WrenResolveModuleFn resolveModuleCallback;
  WrenLoadModuleFn loadModuleCallback;
  WrenBindForeignMethodFn bindForeignMethodCallback;
  WrenBindForeignClassFn bindForeignClassCallback;
  WrenWriteFn writeCallback;
  WrenErrorFn errorCallback;
  WrenDollarOperatorFn dollarOperatorCallback;
  size_t initialHeapSize;
  size_t minHeapSize;
  int heapGrowthPercent;
  bool acceptSemicolons;
  void* userData;
};

// Fills a configuration with the defaults: realloc/free as the allocator, no
// callbacks, 10 MiB before the first collection, 1 MiB minimum threshold, 50 %
// growth, semicolons refused.
void wrenInitConfiguration(WrenVMConfig* config);

// The machine with its core module. The configuration is copied.
WrenVM* wrenCreateVM(const WrenVMConfig* config);
// Frees every object, then the machine.
void wrenDestroyVM(WrenVM* vm);

// Compiles `source` into `module` (null: the core module) and runs it on a
// new root fiber.
WrenInterpretResult wrenInterpret(WrenVM* vm, const char* module, const char* source);

// One full collection.
void wrenCollectGarbage(WrenVM* vm);

// The configuration's userData.
void* wrenGetUserData(WrenVM* vm);

// Slot access while a host function runs.
WrenType wrenReadSlotType(WrenVM* vm, int slot);
double wrenReadSlotNumber(WrenVM* vm, int slot);
bool wrenReadSlotBool(WrenVM* vm, int slot);
const char* wrenReadSlotString(WrenVM* vm, int slot);
void* wrenReadSlotForeign(WrenVM* vm, int slot);
void wrenWriteSlotNumber(WrenVM* vm, int slot, double value);
void wrenWriteSlotBool(WrenVM* vm, int slot, bool value);
void wrenWriteSlotNull(WrenVM* vm, int slot);
void wrenWriteSlotString(WrenVM* vm, int slot, const char* text);
void* wrenWriteSlotNewForeign(WrenVM* vm, int slot, int classSlot, size_t size);

// The registered module of that name, or null.
ObjModule* wrenFindModule(WrenVM* vm, const char* name);
// The module variable of that name, or UNDEFINED_VAL.
Value wrenFindModuleVariable(WrenVM* vm, ObjModule* module, const char* name);

// Sets the current fiber's error; the host function then returns (false for
// the `$` callback) and the machine raises a runtime error.
void wrenSetFiberError(WrenVM* vm, const char* message);
