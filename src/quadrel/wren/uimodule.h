#pragma once
// The host side of the "ui" module: the foreign methods of its classes `UI`
// and `Element`, and the allocator of the foreign class `Element`.
//
// An `Element` holds one UIElement pointer (or none when its id matched no
// element); it neither owns the element nor has a finalizer: the editor
// destroys the script host, and with it every script object, before its
// widgets.
//
// Bridge rule: a wrong argument kind, an index outside the registry, a
// property of another type than the accessor's, or an element of another
// class does nothing and raises no script error; a getter then answers null.
//
// Every function here runs inside the machine, on the thread that drives it
// (see wrensupport.h).
#include "wren/wren.h"

namespace quadrel {

// The host function of a foreign method of module "ui", or null.
WrenForeignMethodFn wrenUIBindForeignMethod(WrenVM* vm, const char* className, bool isStatic,
                                            const char* signature);

// "<allocate>" of `Element`: a foreign object of one pointer, wrapping none.
void element_allocate(WrenVM* vm);

// The embedded text of module "ui" (NUL-terminated).
const char* uiModuleSource();

} // namespace quadrel
