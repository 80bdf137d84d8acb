#pragma once
// The machine record and the interpreter's internal operations.
#include "wren/wren.h"

// The instruction set: values 0 to 76, fixed.
enum Code : uint8_t {
#define WREN_OPCODE(name, effect) CODE_##name,
#include "wren/opcodes.inc"
#undef WREN_OPCODE
};

// Printable names of the instructions ("CONSTANT", "LOAD_LOCAL_0", ...).
extern const char* const wrenCodeNames[];

struct Compiler;

#define WREN_FAST_NUM_SYMBOLS 1024
enum FastNumOp : uint8_t {
  FAST_NONE,
  FAST_ADD,
  FAST_SUB,
  FAST_MUL,
  FAST_DIV,
  FAST_LT,
  FAST_GT,
  FAST_LTE,
  FAST_GTE,
  FAST_EQ,
  FAST_NEQ,
};

struct WrenHandle {
  Value value;
  WrenHandle* prev;
  WrenHandle* next;
};

struct WrenVM {
  ObjClass* boolClass;
  ObjClass* classClass;
  ObjClass* fiberClass;
  ObjClass* fnClass;
  ObjClass* listClass;
  ObjClass* mapClass;
  ObjClass* nullClass;
  ObjClass* numClass;
  ObjClass* objectClass;
  ObjClass* rangeClass;
  ObjClass* stringClass;

  ObjFiber* fiber;
  ObjMap* modules;
  ObjModule* lastModule;

  uint64_t bytesAllocated;
  uint64_t nextGC;
  Obj* first;

  Obj** gray;
  int grayCount;
  int grayCapacity;

  Obj* tempRoots[WREN_MAX_TEMP_ROOTS];
  int numTempRoots;

  WrenHandle* handles;
  Value* apiStack;

  WrenVMConfig config;
  Compiler* compiler;
  StringBuffer methodNames;

  // Method symbols of the Num operators that the interpreter computes in
  // place when both operands are numbers (Num's methods never change):
  // fastNumOp[symbol] is a FastNumOp, 0 for any other symbol.
  uint8_t fastNumOp[WREN_FAST_NUM_SYMBOLS];

#ifdef WREN_INSTRUCTION_BUDGET
  // Fuzzing builds only: calls and backward jumps left before a run is
  // stopped with a runtime error.
  long budget;
#endif
};

// The module registry's key for a module name (null: the core module).
WREN_ALLOCATES ObjClosure* compileInModule(WrenVM* vm, Value name, const char* source,
                                           bool isExpression, bool printErrors);

// -2: too many variables; otherwise the new index. The value of an implicit
// declaration is the line of first use.
WREN_ALLOCATES int wrenDeclareVariable(WrenVM* vm, ObjModule* module, const char* name,
                                       size_t length, int line);
// -1 already defined, -2 too many variables, -3 a lowercase name used before
// its definition (line of that use in *line), else the index.
WREN_ALLOCATES int wrenDefineVariable(WrenVM* vm, ObjModule* module, const char* name,
                                      size_t length, Value value, int* line);

WrenInterpretResult runInterpreter(WrenVM* vm, ObjFiber* fiber);

// Doubles the fiber's frame array. WREN_ALLOCATES.
WREN_ALLOCATES void wrenGrowFrames(WrenVM* vm, ObjFiber* fiber);

// Pushes a frame for `closure` whose slot 0 is the value argCount places below
// the stack top. WREN_ALLOCATES.
WREN_ALLOCATES inline void wrenCallFunction(WrenVM* vm, ObjFiber* fiber, ObjClosure* closure,
                                            int argCount) {
  if (fiber->numFrames + 1 > fiber->frameCapacity)
    wrenGrowFrames(vm, fiber);
  int needed = (int)(fiber->stackTop - fiber->stack) + closure->fn->maxSlots;
  if (fiber->stackCapacity < needed)
    wrenEnsureStack(vm, fiber, needed);
  FiberFrame* frame = &fiber->frames[fiber->numFrames++];
  frame->stackStart = fiber->stackTop - argCount;
  frame->closure = closure;
  frame->ip = closure->fn->code.data;
}

// The class of any value: numbers (the bare quiet-NaN tag included) are Num.
inline ObjClass* wrenGetClass(WrenVM* vm, Value value) {
  if (IS_NUM(value))
    return vm->numClass;
  if (IS_OBJ(value))
    return AS_OBJ(value)->classObj;
  switch (value & 7) {
  case WREN_TAG_NULL:
    return vm->nullClass;
  case WREN_TAG_FALSE:
  case WREN_TAG_TRUE:
    return vm->boolClass;
  default:
    return vm->numClass;
  }
}

void wrenDebugPrintStackTrace(WrenVM* vm);

// A fiber is done when it has no frames or holds an error.
inline bool wrenHasError(const ObjFiber* fiber) { return !IS_NULL(fiber->error); }
inline bool wrenFiberIsDone(const ObjFiber* fiber) {
  return fiber->numFrames == 0 || wrenHasError(fiber);
}
