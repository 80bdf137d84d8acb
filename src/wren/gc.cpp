// Mark and sweep (see gc.h for the invariant).
#include "wren/gc.h"

// Marking and pushing happen together, so an object that is already dark is skipped: each object
// is pushed at most once per collection and cycles end. A null pointer is accepted so callers can
// pass optional links straight in.
void wrenGrayObj(WrenVM* vm, Obj* obj) {
  if (obj == nullptr || obj->isDark)
    return;
  obj->isDark = 1;
  // When the stack is full its capacity doubles, so 64 gray entries become room for 128. A failed
  // growth aborts through wrenOutOfMemory instead of returning.
  if (vm->grayCount >= vm->grayCapacity) {
    // The gray stack grows outside the tracked allocator: a collection never
    // starts another one and its own memory is not counted.
    int capacity = vm->grayCount * 2;
    Obj** gray = (Obj**)vm->config.reallocateCallback(vm->gray, (size_t)capacity * sizeof(Obj*),
                                                      vm->config.userData);
    if (gray == nullptr)
      wrenOutOfMemory((size_t)capacity * sizeof(Obj*));
    vm->gray = gray;
    vm->grayCapacity = capacity;
  }
  vm->gray[vm->grayCount++] = obj;
}

void wrenGrayBuffer(WrenVM* vm, const ValueBuffer* buffer) {
  for (int i = 0; i < buffer->count; i++)
    wrenGrayValue(vm, buffer->data[i]);
}

static void blackenClass(WrenVM* vm, ObjClass* classObj) {
  // The core classes are built before their metaclasses exist.
  wrenGrayObj(vm, classObj->obj.classObj ? &classObj->obj.classObj->obj : nullptr);
  // A class with no superclass passes null here, which wrenGrayObj ignores.
  wrenGrayObj(vm, classObj->superclass ? &classObj->superclass->obj : nullptr);
  // Only block methods own a closure; other method kinds hold no heap object to trace.
  for (int i = 0; i < classObj->methods.count; i++)
    if (classObj->methods.data[i].type == METHOD_BLOCK)
      wrenGrayObj(vm, &classObj->methods.data[i].as.closure->obj);
  wrenGrayObj(vm, &classObj->name->obj);
  if (!IS_NULL(classObj->attributes))
    wrenGrayValue(vm, classObj->attributes);
  // Each blacken function also adds its object's size, including separately allocated parts, to
  // bytesAllocated, which the collection reset to zero; after tracing it holds the live heap size
  // used to set the next threshold.
  vm->bytesAllocated += sizeof(ObjClass) + (uint64_t)classObj->methods.capacity * sizeof(Method);
}

static void blackenClosure(WrenVM* vm, ObjClosure* closure) {
  wrenGrayObj(vm, &closure->fn->obj);
  for (uint64_t i = 0; i < closure->upvalueCount; i++)
    if (closure->upvalues[i] != nullptr)
      wrenGrayObj(vm, &closure->upvalues[i]->obj);
  vm->bytesAllocated += sizeof(ObjClosure) + closure->upvalueCount * sizeof(ObjUpvalue*);
}

static void blackenFiber(WrenVM* vm, ObjFiber* fiber) {
  for (int i = 0; i < fiber->numFrames; i++)
    wrenGrayObj(vm, &fiber->frames[i].closure->obj);
  // Only slots below stackTop are traced; slots above it may hold stale values from earlier calls
  // and are left unmarked.
  for (Value* slot = fiber->stack; slot < fiber->stackTop; slot++)
    wrenGrayValue(vm, *slot);
  // Open upvalues point into this stack but are objects of their own, so each one is marked
  // through the fiber's list.
  for (ObjUpvalue* upvalue = fiber->openUpvalues; upvalue != nullptr; upvalue = upvalue->next)
    wrenGrayObj(vm, &upvalue->obj);
  // Marking the caller keeps the whole chain of fibers that resumed this one alive.
  wrenGrayObj(vm, fiber->caller ? &fiber->caller->obj : nullptr);
  wrenGrayValue(vm, fiber->error);
  vm->bytesAllocated += sizeof(ObjFiber) + (uint64_t)fiber->frameCapacity * sizeof(FiberFrame) +
                        (uint64_t)fiber->stackCapacity * sizeof(Value);
}

static void blackenFn(WrenVM* vm, ObjFn* fn) {
  wrenGrayBuffer(vm, &fn->constants);
  vm->bytesAllocated += sizeof(ObjFn) + (uint64_t)fn->code.capacity +
                        (uint64_t)fn->constants.capacity * sizeof(Value) +
                        (uint64_t)fn->code.capacity * sizeof(int);
}

static void blackenInstance(WrenVM* vm, ObjInstance* instance) {
  wrenGrayObj(vm, &instance->obj.classObj->obj);
  for (uint64_t i = 0; i < instance->numFields; i++)
    wrenGrayValue(vm, instance->fields[i]);
  vm->bytesAllocated += sizeof(ObjInstance) + instance->numFields * sizeof(Value);
}

static void blackenList(WrenVM* vm, ObjList* list) {
  wrenGrayBuffer(vm, &list->elements);
  vm->bytesAllocated += sizeof(ObjList) + (uint64_t)list->elements.capacity * sizeof(Value);
}

static void blackenMap(WrenVM* vm, ObjMap* map) {
  // A slot whose key is undefined is empty or a removed entry and holds nothing to trace.
  for (uint32_t i = 0; i < map->capacity; i++) {
    MapEntry* entry = &map->entries[i];
    if (IS_UNDEFINED(entry->key))
      continue;
    wrenGrayValue(vm, entry->key);
    wrenGrayValue(vm, entry->value);
  }
  vm->bytesAllocated += sizeof(ObjMap) + (uint64_t)map->capacity * sizeof(MapEntry);
}

static void blackenModule(WrenVM* vm, ObjModule* module) {
  wrenGrayBuffer(vm, &module->variables);
  for (int i = 0; i < module->variableNames.count; i++)
    wrenGrayObj(vm, &module->variableNames.data[i]->obj);
  wrenGrayObj(vm, module->name ? &module->name->obj : nullptr);
  vm->bytesAllocated += sizeof(ObjModule) + (uint64_t)module->variableNames.capacity * sizeof(ObjString*);
}

static void blackenObject(WrenVM* vm, Obj* obj) {
  switch (obj->type) {
  case OBJ_CLASS:
    blackenClass(vm, (ObjClass*)obj);
    break;
  case OBJ_CLOSURE:
    blackenClosure(vm, (ObjClosure*)obj);
    break;
  case OBJ_FIBER:
    blackenFiber(vm, (ObjFiber*)obj);
    break;
  case OBJ_FN:
    blackenFn(vm, (ObjFn*)obj);
    break;
  case OBJ_FOREIGN:
    break;
  case OBJ_INSTANCE:
    blackenInstance(vm, (ObjInstance*)obj);
    break;
  case OBJ_LIST:
    blackenList(vm, (ObjList*)obj);
    break;
  case OBJ_MAP:
    blackenMap(vm, (ObjMap*)obj);
    break;
  case OBJ_MODULE:
    blackenModule(vm, (ObjModule*)obj);
    break;
  // Ranges and strings refer to no other objects, so only their size is counted; a string's bytes
  // add its length plus the NUL.
  case OBJ_RANGE:
    vm->bytesAllocated += sizeof(ObjRange);
    break;
  case OBJ_STRING:
    vm->bytesAllocated += sizeof(ObjString) + ((ObjString*)obj)->length + 1;
    break;
  case OBJ_UPVALUE:
    // An upvalue traces only its closed value; while it is open its slot lies on a fiber stack,
    // which that fiber traces.
    wrenGrayValue(vm, ((ObjUpvalue*)obj)->closed);
    vm->bytesAllocated += sizeof(ObjUpvalue);
    break;
  }
}

// The roots are grayed first and then the gray stack is drained; blackening may push further
// objects, so the loop runs until no gray object is left.
void wrenCollectGarbage(WrenVM* vm) {
  // Reset so that the blacken functions rebuild the count from live objects only.
  vm->bytesAllocated = 0;
  wrenGrayObj(vm, vm->modules ? &vm->modules->obj : nullptr);
  for (int i = 0; i < vm->numTempRoots; i++)
    wrenGrayObj(vm, vm->tempRoots[i]);
  wrenGrayObj(vm, vm->fiber ? &vm->fiber->obj : nullptr);
  for (WrenHandle* handle = vm->handles; handle != nullptr; handle = handle->next)
    wrenGrayValue(vm, handle->value);
  if (vm->compiler != nullptr)
    wrenMarkCompiler(vm, vm->compiler);
  for (int i = 0; i < vm->methodNames.count; i++)
    wrenGrayObj(vm, &vm->methodNames.data[i]->obj);
  vm->bytesAllocated += (uint64_t)vm->methodNames.capacity * sizeof(ObjString*);

  while (vm->grayCount > 0)
    blackenObject(vm, vm->gray[--vm->grayCount]);

  // The sweep walks a pointer to the link that reaches each object, so unlinking a dead object
  // needs no previous-node pointer. Survivors have their mark cleared here, which leaves no object
  // dark for the next collection.
  Obj** link = &vm->first;
  while (*link != nullptr) {
    Obj* obj = *link;
    if (!obj->isDark) {
      *link = obj->next;
      wrenFreeObj(vm, obj);
    } else {
      obj->isDark = 0;
      link = &obj->next;
    }
  }

#ifndef NDEBUG
  // The invariant between collections: nothing is left dark, and the gray
  // stack is empty.
  for (Obj* obj = vm->first; obj != nullptr; obj = obj->next)
    WREN_ASSERT(!obj->isDark, "an object stayed marked after the sweep");
  WREN_ASSERT(vm->grayCount == 0, "gray objects left after tracing");
#endif

  uint64_t live = vm->bytesAllocated;
  // Example: 2,000,000 live bytes with heapGrowthPercent 50 give a next threshold of 3,000,000; a
  // result below minHeapSize is raised to minHeapSize.
  vm->nextGC = live + (live * (uint64_t)vm->config.heapGrowthPercent) / 100;
  if (vm->nextGC < vm->config.minHeapSize)
    vm->nextGC = vm->config.minHeapSize;
}
