#pragma once
// The collector: precise, non-moving, stop-the-world mark and sweep.
//
// Invariant. Between collections no object is dark. An object survives a
// collection exactly when it is reachable from the roots: the module registry,
// the temporary roots, the current fiber, the call handles, the compiler
// chain of a compilation in progress and the method-name table. Every object
// is on the all-objects list from the moment its record is linked, and a
// record is linked only after all of its separately allocated parts exist, so
// the sweep never meets a half-built object. Code that holds a new object
// across an allocation (anything marked WREN_ALLOCATES) keeps it reachable:
// on a fiber's stack below its top, in a field of a reachable object, or as a
// temporary root. Collections never nest and never allocate through the
// tracked allocator (the gray stack grows untracked).
#include "wren/vm.h"

// Grays an object: sets its mark and pushes it on the gray stack.
void wrenGrayObj(WrenVM* vm, Obj* obj);
inline void wrenGrayValue(WrenVM* vm, Value value) {
  if (IS_OBJ(value))
    wrenGrayObj(vm, AS_OBJ(value));
}
void wrenGrayBuffer(WrenVM* vm, const ValueBuffer* buffer);

// Grays the roots of the compilation in progress (compiler.cpp).
void wrenMarkCompiler(WrenVM* vm, Compiler* compiler);

