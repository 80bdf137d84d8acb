#pragma once
// The core module: Object, Class and Object metaclass built by hand, the
// other core classes declared by the core module's own Wren source, and the
// primitives bound to them.
#include "wren/vm.h"

// Builds the core module and its classes in a new machine.
WREN_ALLOCATES void wrenInitializeCore(WrenVM* vm);

// Byte index of the first occurrence of `needle` in `haystack` at or after
// `start`, or UINT32_MAX (a Boyer-Moore-Horspool search).
uint32_t wrenStringSearch(const ObjString* haystack, const ObjString* needle, uint32_t start);

// The core module's source text.
extern const char* const wrenCoreModuleSource;
