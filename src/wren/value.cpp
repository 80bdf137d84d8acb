// Objects, memory accounting, strings, lists and maps of the machine.
#include "wren/value.h"

#include "wren/gc.h"
#include "wren/vm.h"

#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <unistd.h>

// ---------------------------------------------------------------------------
// Memory

void wrenOutOfMemory(size_t size) {
  // The message is formatted on the stack and written straight to the standard error descriptor,
  // so the report needs no heap memory before the process aborts.
  char message[96];
  int n = std::snprintf(message, sizeof message,
                        "wren: out of memory (allocating %zu bytes)\n", size);
  ssize_t ignored = ::write(STDERR_FILENO, message, (size_t)n);
  (void)ignored;
  std::abort();
}

// The count moves by the size difference before the call, and a shrink larger than the count stops
// at zero. A collection can start only when memory is requested (newSize > 0) and the count has
// passed nextGC, and it runs before the new block exists.
void* wrenTrackedRealloc(WrenVM* vm, void* memory, size_t oldSize, size_t newSize) {
  if (newSize >= oldSize)
    vm->bytesAllocated += newSize - oldSize;
  else
    vm->bytesAllocated -= oldSize - newSize > vm->bytesAllocated ? vm->bytesAllocated
                                                                 : oldSize - newSize;
  if (newSize > 0 && vm->bytesAllocated > vm->nextGC)
    wrenCollectGarbage(vm);
  void* result = vm->config.reallocateCallback(memory, newSize, vm->config.userData);
  // A null result for a non-zero size aborts, so callers never see a failed allocation; a newSize
  // of zero frees the block.
  if (result == nullptr && newSize > 0)
    wrenOutOfMemory(newSize);
  return result;
}

// Temporary roots form a fixed-size stack; each push must be matched by a pop, in reverse order.
void wrenPushTempRoot(WrenVM* vm, Obj* obj) {
  WREN_ASSERT(obj != nullptr, "temporary root is null");
  WREN_ASSERT(vm->numTempRoots < WREN_MAX_TEMP_ROOTS, "too many temporary roots");
  vm->tempRoots[vm->numTempRoots++] = obj;
}

void wrenPopTempRoot(WrenVM* vm) {
  WREN_ASSERT(vm->numTempRoots > 0, "no temporary root to pop");
  vm->numTempRoots--;
}

// Smallest power of two not below n: 5 gives 8, 8 stays 8, and any n of 1 or less gives 1.
int wrenPowerOf2Ceil(int n) {
  int p = 1;
  while (p < n)
    p <<= 1;
  return p;
}

// ---------------------------------------------------------------------------
// Symbol tables

int wrenSymbolTableLookup(const StringBuffer* symbols, const char* name, size_t length) {
  // A linear scan that compares lengths before bytes; the index found is the symbol, as used to
  // index class method tables.
  for (int i = 0; i < symbols->count; i++) {
    const ObjString* s = symbols->data[i];
    if (s->length == length && std::memcmp(s->value, name, length) == 0)
      return i;
  }
  return -1;
}

int wrenSymbolTableAdd(WrenVM* vm, StringBuffer* symbols, const char* name, size_t length) {
  // The new string is rooted while the table grows, since growing may collect and the string is
  // not in the table yet.
  ObjString* symbol = AS_STRING(wrenNewStringLength(vm, name, length));
  wrenPushTempRoot(vm, &symbol->obj);
  wrenBufferWrite(vm, symbols, symbol);
  wrenPopTempRoot(vm);
  // Add always appends, even when the name is already present; Intern checks first, so repeated
  // names share one symbol.
  return symbols->count - 1;
}

int wrenSymbolTableIntern(WrenVM* vm, StringBuffer* symbols, const char* name, size_t length) {
  int existing = wrenSymbolTableLookup(symbols, name, length);
  if (existing != -1)
    return existing;
  return wrenSymbolTableAdd(vm, symbols, name, length);
}

void wrenSymbolTableClear(WrenVM* vm, StringBuffer* symbols) { wrenBufferClear(vm, symbols); }

// ---------------------------------------------------------------------------
// Objects

void wrenInitObj(WrenVM* vm, Obj* obj, ObjectType type, ObjClass* classObj) {
  // New objects start unmarked and go at the head of the all-objects list that the sweep walks.
  obj->type = type;
  obj->isDark = 0;
  obj->classObj = classObj;
  obj->next = vm->first;
  vm->first = obj;
}

template <class T>
static T* allocateRecord(WrenVM* vm) {
  // Raw tracked memory for one record; the caller sets every field.
  return (T*)wrenTrackedRealloc(vm, nullptr, 0, sizeof(T));
}

uint32_t wrenHashString(const char* bytes, size_t length) {
  // Each byte is XOR-ed in and the hash is then multiplied, so byte order matters; the loop runs
  // over length, so embedded NUL bytes count.
  uint32_t hash = 2166136261u;
  for (size_t i = 0; i < length; i++) {
    hash ^= (uint8_t)bytes[i];
    hash *= 16777619u;
  }
  return hash;
}

// A string record for `length` bytes; the bytes are left to the caller, the
// NUL comes with finishString, the hash with its first use.
static ObjString* allocateString(WrenVM* vm, size_t length) {
  // The byte block is obtained before the record, so if the record's allocation starts a
  // collection the string is not yet linked without its bytes.
  char* bytes = (char*)wrenTrackedRealloc(vm, nullptr, 0, length + 1);
  ObjString* string = allocateRecord<ObjString>(vm);
  wrenInitObj(vm, &string->obj, OBJ_STRING, vm->stringClass);
  string->length = (uint32_t)length;
  string->hash = 0;
  string->hashed = false;
  // blockSize records the size of the byte block: the length plus the NUL.
  string->blockSize = length + 1;
  string->value = bytes;
  bytes[length] = '\0';
  return string;
}

static Value finishString(ObjString* string) {
  string->value[string->length] = '\0';
  return OBJ_VAL(string);
}

Value wrenNewStringLength(WrenVM* vm, const char* text, size_t length) {
  ObjString* string = allocateString(vm, length);
  // A null text leaves the bytes for the caller to fill; a length of zero gives the empty string.
  if (text != nullptr && length > 0)
    std::memcpy(string->value, text, length);
  return finishString(string);
}

Value wrenNewString(WrenVM* vm, const char* text) {
  return wrenNewStringLength(vm, text, std::strlen(text));
}

// The format is walked twice with fresh argument lists, once to size the result and once to copy
// into it: '$' takes a C string, '@' a string Value, and any other byte is copied. "@ metaclass"
// with "Foo" sizes 3 + 10 = 13 bytes and gives "Foo metaclass". Allocating the result may collect,
// so the Values passed for '@' must already be reachable.
Value wrenStringFormat(WrenVM* vm, const char* format, ...) {
  va_list args;
  va_start(args, format);
  size_t total = 0;
  for (const char* c = format; *c != '\0'; c++) {
    if (*c == '$')
      total += std::strlen(va_arg(args, const char*));
    else if (*c == '@')
      total += AS_STRING(va_arg(args, Value))->length;
    else
      total++;
  }
  va_end(args);

  ObjString* result = allocateString(vm, total);
  va_start(args, format);
  char* out = result->value;
  for (const char* c = format; *c != '\0'; c++) {
    if (*c == '$') {
      const char* text = va_arg(args, const char*);
      size_t n = std::strlen(text);
      std::memcpy(out, text, n);
      out += n;
    } else if (*c == '@') {
      ObjString* s = AS_STRING(va_arg(args, Value));
      std::memcpy(out, s->value, s->length);
      out += s->length;
    } else {
      *out++ = *c;
    }
  }
  va_end(args);
  return finishString(result);
}

// The buffer needs 24 bytes: up to 23 characters from to_chars plus the NUL written after them.
// NaN and both infinities are spelled out; 1.0/3 formats as "0.33333333333333" and 1e20 as
// "1e+20".
int wrenFormatNumber(double value, char* buffer) {
  if (std::isnan(value)) {
    std::memcpy(buffer, "nan", 4);
    return 3;
  }
  if (std::isinf(value)) {
    const char* text = value > 0 ? "infinity" : "-infinity";
    size_t n = std::strlen(text);
    std::memcpy(buffer, text, n + 1);
    return (int)n;
  }
  // to_chars with a precision formats as printf's "%.14g" does in the C
  // locale, whatever locale the host process runs with.
  std::to_chars_result r = std::to_chars(buffer, buffer + 23, value, std::chars_format::general, 14);
  *r.ptr = '\0';
  return (int)(r.ptr - buffer);
}

Value wrenNumToString(WrenVM* vm, double value) {
  char buffer[24];
  int length = wrenFormatNumber(value, buffer);
  return wrenNewStringLength(vm, buffer, (size_t)length);
}

// Bytes needed for a code point: 1 below 0x80, 2 below 0x800, 3 below 0x10000, 4 up to 0x10FFFF,
// and 0 above that.
int wrenUtf8EncodeNumBytes(int value) {
  WREN_ASSERT(value >= 0, "negative code point");
  if (value < 0x80)
    return 1;
  if (value < 0x800)
    return 2;
  if (value < 0x10000)
    return 3;
  if (value < 0x110000)
    return 4;
  return 0;
}

// The lead byte carries the length marker and the top bits, and each continuation byte carries six
// more bits, so 0xE9 encodes as 0xC3 0xA9. Values above 0x10FFFF write nothing and return 0.
int wrenUtf8Encode(int value, uint8_t* bytes) {
  if (value < 0x80) {
    bytes[0] = (uint8_t)value;
    return 1;
  }
  if (value < 0x800) {
    bytes[0] = (uint8_t)(0xc0 | ((value >> 6) & 0x1f));
    bytes[1] = (uint8_t)(0x80 | (value & 0x3f));
    return 2;
  }
  if (value < 0x10000) {
    bytes[0] = (uint8_t)(0xe0 | ((value >> 12) & 0x0f));
    bytes[1] = (uint8_t)(0x80 | ((value >> 6) & 0x3f));
    bytes[2] = (uint8_t)(0x80 | (value & 0x3f));
    return 3;
  }
  if (value < 0x110000) {
    bytes[0] = (uint8_t)(0xf0 | ((value >> 18) & 0x07));
    bytes[1] = (uint8_t)(0x80 | ((value >> 12) & 0x3f));
    bytes[2] = (uint8_t)(0x80 | ((value >> 6) & 0x3f));
    bytes[3] = (uint8_t)(0x80 | (value & 0x3f));
    return 4;
  }
  return 0;
}

// A continuation byte returns 0, since it cannot start a sequence; any lead byte other than the
// 2-, 3- and 4-byte forms counts as one byte.
int wrenUtf8DecodeNumBytes(uint8_t byte) {
  if ((byte & 0xc0) == 0x80)
    return 0;
  if ((byte & 0xf8) == 0xf0)
    return 4;
  if ((byte & 0xf0) == 0xe0)
    return 3;
  if ((byte & 0xe0) == 0xc0)
    return 2;
  return 1;
}

// Returns -1 for no bytes, for a continuation or unknown lead byte, for a sequence cut off by
// length, or for a bad continuation byte. Example: 0xC3 0xA9 gives (0x03 << 6) | 0x29 = 0xE9.
int wrenUtf8Decode(const uint8_t* bytes, uint32_t length) {
  if (length == 0)
    return -1;
  if (bytes[0] <= 0x7f)
    return bytes[0];
  int value;
  uint32_t remaining;
  if ((bytes[0] & 0xe0) == 0xc0) {
    value = bytes[0] & 0x1f;
    remaining = 1;
  } else if ((bytes[0] & 0xf0) == 0xe0) {
    value = bytes[0] & 0x0f;
    remaining = 2;
  } else if ((bytes[0] & 0xf8) == 0xf0) {
    value = bytes[0] & 0x07;
    remaining = 3;
  } else {
    return -1;
  }
  if (remaining > length - 1)
    return -1;
  for (uint32_t i = 1; i <= remaining; i++) {
    if ((bytes[i] & 0xc0) != 0x80)
      return -1;
    value = (value << 6) | (bytes[i] & 0x3f);
  }
  return value;
}

Value wrenStringFromCodePoint(WrenVM* vm, int value) {
  int length = wrenUtf8EncodeNumBytes(value);
  WREN_ASSERT(length != 0, "code point out of range");
  ObjString* string = allocateString(vm, (size_t)length);
  wrenUtf8Encode(value, (uint8_t*)string->value);
  return finishString(string);
}

Value wrenStringFromByte(WrenVM* vm, uint8_t value) {
  ObjString* string = allocateString(vm, 1);
  string->value[0] = (char)value;
  return finishString(string);
}

// The code point of the valid sequence starting at `index`, or -1; values
// above 0x10FFFF count as invalid since they cannot be re-encoded.
static int encodableCodePointAt(const ObjString* string, uint32_t index) {
  // A four-byte lead can carry values up to 0x1FFFFF, so larger results are refused here.
  int cp = wrenUtf8Decode((const uint8_t*)string->value + index, string->length - index);
  return cp > 0x10ffff ? -1 : cp;
}

// Reads `count` positions start, start + step, and so on; a negative step walks backwards, so
// start 4, step -2, count 3 reads indices 4, 2 and 0. The first pass sums the encoded sizes so the
// result is allocated once. Positions that do not start a valid sequence add nothing in either
// pass, and every index must lie within the source.
Value wrenNewStringFromRange(WrenVM* vm, ObjString* source, int start, uint32_t count, int step) {
  const uint8_t* from = (const uint8_t*)source->value;
  size_t length = 0;
  for (uint32_t i = 0; i < count; i++) {
    // The index is computed in 64 bits, so i * step cannot overflow int before the cast.
    int cp = encodableCodePointAt(source, (uint32_t)(start + (int64_t)i * step));
    if (cp != -1)
      length += (size_t)wrenUtf8EncodeNumBytes(cp);
  }
  ObjString* result = allocateString(vm, length);
  uint8_t* to = (uint8_t*)result->value;
  for (uint32_t i = 0; i < count; i++) {
    uint32_t index = (uint32_t)(start + (int64_t)i * step);
    int cp = encodableCodePointAt(source, index);
    if (cp != -1)
      to += wrenUtf8Encode(cp, to);
  }
  (void)from;
  return finishString(result);
}

// A byte that does not start a valid sequence, such as a continuation byte, comes back as a
// one-byte string holding that byte.
Value wrenStringCodePointAt(WrenVM* vm, ObjString* string, uint32_t index) {
  WREN_ASSERT(index < string->length, "index out of bounds");
  int cp = encodableCodePointAt(string, index);
  if (cp == -1)
    return wrenStringFromByte(vm, (uint8_t)string->value[index]);
  return wrenStringFromCodePoint(vm, cp);
}

// ---------------------------------------------------------------------------
// Classes

ObjClass* wrenNewBareClass(WrenVM* vm, int numFields, ObjString* name) {
  // The record gets no metaclass and no superclass; callers set them, as wrenNewClass does.
  ObjClass* classObj = allocateRecord<ObjClass>(vm);
  wrenInitObj(vm, &classObj->obj, OBJ_CLASS, nullptr);
  classObj->superclass = nullptr;
  classObj->numFields = numFields;
  classObj->name = name;
  classObj->attributes = NULL_VAL;
  wrenBufferInit(&classObj->methods);
  return classObj;
}

void wrenInheritSuperclass(WrenVM* vm, ObjClass* subclass, ObjClass* superclass) {
  WREN_ASSERT(superclass != nullptr, "must have superclass");
  subclass->superclass = superclass;
  // Inherited fields come first: a class declaring 2 fields under a superclass with 3 ends with 5.
  // A count of -1 is left unchanged.
  if (subclass->numFields != -1)
    subclass->numFields += superclass->numFields;
  // Each superclass method is copied into the same symbol slot, so lookup in the subclass is a
  // direct index; methods bound to the subclass later replace these copies.
  for (int i = 0; i < superclass->methods.count; i++)
    wrenBindMethod(vm, subclass, i, superclass->methods.data[i]);
}

ObjClass* wrenNewClass(WrenVM* vm, ObjClass* superclass, int numFields, ObjString* name) {
  // The metaclass is named after the class, as in "Point metaclass", and its name string is rooted
  // while the metaclass record is allocated.
  Value metaclassName = wrenStringFormat(vm, "@ metaclass", OBJ_VAL(name));
  wrenPushTempRoot(vm, AS_OBJ(metaclassName));
  ObjClass* metaclass = wrenNewBareClass(vm, 0, AS_STRING(metaclassName));
  metaclass->obj.classObj = vm->classClass;
  wrenPopTempRoot(vm);
  // The metaclass stays rooted while it inherits and the class is built, and the class is rooted
  // while it inherits; both roots are popped in reverse order. The name argument is not rooted
  // here, so the caller must keep it reachable.
  wrenPushTempRoot(vm, &metaclass->obj);
  wrenInheritSuperclass(vm, metaclass, vm->classClass);

  ObjClass* classObj = wrenNewBareClass(vm, numFields, name);
  wrenPushTempRoot(vm, &classObj->obj);
  classObj->obj.classObj = metaclass;
  wrenInheritSuperclass(vm, classObj, superclass);
  wrenPopTempRoot(vm);
  wrenPopTempRoot(vm);
  return classObj;
}

void wrenBindMethod(WrenVM* vm, ObjClass* classObj, int symbol, Method method) {
  // Symbols past the end are filled with METHOD_NONE entries: binding symbol 5 into a table of 3
  // appends entries 3, 4 and 5, then sets entry 5.
  if (symbol >= classObj->methods.count) {
    Method none;
    none.type = METHOD_NONE;
    none.as.primitive = nullptr;
    wrenBufferFill(vm, &classObj->methods, none, symbol - classObj->methods.count + 1);
  }
  classObj->methods.data[symbol] = method;
}

// ---------------------------------------------------------------------------
// Functions, closures, instances, fibers

ObjFn* wrenNewFunction(WrenVM* vm, ObjModule* module, int maxSlots) {
  // The debug record is plain tracked memory, not an object, and is allocated before the function
  // record so the function is linked complete; wrenReleaseObj frees it with the function.
  FnDebug* debug = (FnDebug*)wrenTrackedRealloc(vm, nullptr, 0, sizeof(FnDebug));
  debug->name = nullptr;
  wrenBufferInit(&debug->sourceLines);
  ObjFn* fn = allocateRecord<ObjFn>(vm);
  wrenInitObj(vm, &fn->obj, OBJ_FN, vm->fnClass);
  wrenBufferInit(&fn->code);
  wrenBufferInit(&fn->constants);
  fn->module = module;
  fn->maxSlots = maxSlots;
  fn->numUpvalues = 0;
  fn->arity = 0;
  fn->debug = debug;
  fn->boundFieldOffset = -1;
  return fn;
}

void wrenFunctionBindName(WrenVM* vm, ObjFn* fn, const char* name, int length) {
  // The name is copied into its own block with a NUL, so the caller's text need not outlive the
  // function.
  fn->debug->name = (char*)wrenTrackedRealloc(vm, nullptr, 0, (size_t)length + 1);
  if (length > 0)
    std::memcpy(fn->debug->name, name, (size_t)length);
  fn->debug->name[length] = '\0';
}

ObjClosure* wrenNewClosure(WrenVM* vm, ObjFn* fn) {
  // Upvalue slots start null, and blackenClosure skips null entries, so a closure can be traced
  // before its upvalues are captured.
  ObjUpvalue** upvalues = nullptr;
  if (fn->numUpvalues > 0) {
    upvalues = wrenAllocateArray<ObjUpvalue*>(vm, (size_t)fn->numUpvalues);
    for (int i = 0; i < fn->numUpvalues; i++)
      upvalues[i] = nullptr;
  }
  ObjClosure* closure = allocateRecord<ObjClosure>(vm);
  wrenInitObj(vm, &closure->obj, OBJ_CLOSURE, vm->fnClass);
  closure->fn = fn;
  closure->upvalueCount = (uint64_t)fn->numUpvalues;
  closure->upvalues = upvalues;
  return closure;
}

Value wrenNewInstance(WrenVM* vm, ObjClass* classObj) {
  Value* fields = nullptr;
  // Fields start as null; a class with zero or a negative field count gets no field array and
  // numFields 0.
  if (classObj->numFields > 0) {
    fields = wrenAllocateArray<Value>(vm, (size_t)classObj->numFields);
    for (int i = 0; i < classObj->numFields; i++)
      fields[i] = NULL_VAL;
  }
  ObjInstance* instance = allocateRecord<ObjInstance>(vm);
  wrenInitObj(vm, &instance->obj, OBJ_INSTANCE, classObj);
  instance->numFields = classObj->numFields > 0 ? (uint64_t)classObj->numFields : 0;
  instance->fields = fields;
  return OBJ_VAL(instance);
}

ObjFiber* wrenNewFiber(WrenVM* vm, ObjClosure* closure) {
  // A fiber starts with room for four frames and a stack rounded up to a power of two holding the
  // closure's slots plus one, so maxSlots 5 gives 8 slots.
  FiberFrame* frames = wrenAllocateArray<FiberFrame>(vm, 4);
  int stackCapacity = closure == nullptr ? 1 : wrenPowerOf2Ceil(closure->fn->maxSlots + 1);
  Value* stack = wrenAllocateArray<Value>(vm, (size_t)stackCapacity);
  ObjFiber* fiber = allocateRecord<ObjFiber>(vm);
  wrenInitObj(vm, &fiber->obj, OBJ_FIBER, vm->fiberClass);
  fiber->stack = stack;
  fiber->stackTop = stack;
  fiber->stackCapacity = stackCapacity;
  fiber->frames = frames;
  fiber->frameCapacity = 4;
  fiber->numFrames = 0;
  fiber->openUpvalues = nullptr;
  fiber->caller = nullptr;
  fiber->error = NULL_VAL;
  fiber->state = FIBER_OTHER;
  // With a closure the fiber gets one frame at the start of its bytecode and the closure in stack
  // slot 0; with none it has a one-slot empty stack and no frames.
  if (closure != nullptr) {
    FiberFrame* frame = &fiber->frames[fiber->numFrames++];
    frame->ip = closure->fn->code.data;
    frame->closure = closure;
    frame->stackStart = fiber->stack;
    *fiber->stackTop++ = OBJ_VAL(closure);
  }
  return fiber;
}

// Growth rounds `needed` up to a power of two. The reallocation may move the stack, so each raw
// pointer into it is shifted by the same offset.
void wrenEnsureStack(WrenVM* vm, ObjFiber* fiber, int needed) {
  if (fiber->stackCapacity >= needed)
    return;
  int capacity = wrenPowerOf2Ceil(needed);
  Value* oldStack = fiber->stack;
  fiber->stack = (Value*)wrenTrackedRealloc(vm, fiber->stack,
                                            sizeof(Value) * (size_t)fiber->stackCapacity,
                                            sizeof(Value) * (size_t)capacity);
  fiber->stackCapacity = capacity;
  if (fiber->stack == oldStack)
    return;
  // Rebase every pointer into the moved stack. The pointers are rewritten as
  // offsets from the old base, never dereferenced through it.
  auto rebase = [&](Value* p) { return fiber->stack + (p - oldStack); };
  // The API stack pointer moves only when it points into this fiber's old stack, up to its top.
  if (vm->apiStack != nullptr && vm->apiStack >= oldStack && vm->apiStack <= fiber->stackTop)
    vm->apiStack = rebase(vm->apiStack);
  for (int i = 0; i < fiber->numFrames; i++)
    fiber->frames[i].stackStart = rebase(fiber->frames[i].stackStart);
  for (ObjUpvalue* upvalue = fiber->openUpvalues; upvalue != nullptr; upvalue = upvalue->next)
    upvalue->value = rebase(upvalue->value);
  fiber->stackTop = rebase(fiber->stackTop);
}

ObjForeign* wrenNewForeignObject(WrenVM* vm, ObjClass* classObj, size_t size) {
  // Foreign data is zero-filled; a size of zero allocates nothing and leaves data null.
  uint8_t* data = size > 0 ? (uint8_t*)wrenTrackedRealloc(vm, nullptr, 0, size) : nullptr;
  if (size > 0)
    std::memset(data, 0, size);
  ObjForeign* object = allocateRecord<ObjForeign>(vm);
  wrenInitObj(vm, &object->obj, OBJ_FOREIGN, classObj);
  object->dataSize = size;
  object->data = data;
  return object;
}

// ---------------------------------------------------------------------------
// Lists

ObjList* wrenNewList(WrenVM* vm, uint32_t numElements) {
  // The count equals numElements, but the elements are not set; callers must fill every slot
  // before the next allocation, since a collection would trace them.
  Value* elements = nullptr;
  if (numElements > 0)
    elements = wrenAllocateArray<Value>(vm, numElements);
  ObjList* list = allocateRecord<ObjList>(vm);
  wrenInitObj(vm, &list->obj, OBJ_LIST, vm->listClass);
  list->elements.data = elements;
  list->elements.capacity = (int)numElements;
  list->elements.count = (int)numElements;
  return list;
}

ObjList* wrenNewEmptyList(WrenVM* vm) { return wrenNewList(vm, 0); }

void wrenListInsert(WrenVM* vm, ObjList* list, Value value, uint32_t index) {
  // The value is rooted while the buffer grows, because it is not in the list yet and growing may
  // collect. The index must be at most the count before the insert.
  if (IS_OBJ(value))
    wrenPushTempRoot(vm, AS_OBJ(value));
  wrenBufferWrite(vm, &list->elements, NULL_VAL);
  if (IS_OBJ(value))
    wrenPopTempRoot(vm);
  // Elements from index onward move up one into the slot that the write above added.
  for (uint32_t i = (uint32_t)list->elements.count - 1; i > index; i--)
    list->elements.data[i] = list->elements.data[i - 1];
  list->elements.data[index] = value;
}

Value wrenListRemoveAt(WrenVM* vm, ObjList* list, uint32_t index) {
  Value removed = list->elements.data[index];
  // The removed value is rooted because, once it is shifted out, nothing else holds it while the
  // buffer may be reallocated.
  if (IS_OBJ(removed))
    wrenPushTempRoot(vm, AS_OBJ(removed));
  for (int i = (int)index; i < list->elements.count - 1; i++)
    list->elements.data[i] = list->elements.data[i + 1];
  // The buffer halves when half its capacity still covers the old count: with capacity 8 and count
  // 4, a removal shrinks it to 4 and leaves 3 elements. The shift above has already packed the
  // survivors, so they fit the smaller block.
  if (list->elements.capacity / 2 >= list->elements.count) {
    list->elements.data = (Value*)wrenTrackedRealloc(
        vm, list->elements.data, sizeof(Value) * (size_t)list->elements.capacity,
        sizeof(Value) * (size_t)(list->elements.capacity / 2));
    list->elements.capacity /= 2;
  }
  if (IS_OBJ(removed))
    wrenPopTempRoot(vm);
  list->elements.count--;
  return removed;
}

// Uses equivalence, so a string matches another string with the same bytes, not only the same
// object.
int wrenListIndexOf(WrenVM* vm, ObjList* list, Value value) {
  (void)vm;
  for (int i = 0; i < list->elements.count; i++)
    if (wrenValuesEquivalent(list->elements.data[i], value))
      return i;
  return -1;
}

// ---------------------------------------------------------------------------
// Maps: open addressing with linear probing and tombstones.

#define MAP_MIN_CAPACITY 16
#define MAP_GROW_FACTOR 2
// A map grows when an insert would pass 75 percent of capacity: 16 slots hold 12 entries and the
// 13th doubles the table to 32. An empty map gets 16 slots on its first insert.
#define MAP_LOAD_PERCENT 75

ObjMap* wrenNewEmptyMap(WrenVM* vm) {
  ObjMap* map = allocateRecord<ObjMap>(vm);
  wrenInitObj(vm, &map->obj, OBJ_MAP, vm->mapClass);
  map->capacity = 0;
  map->count = 0;
  map->entries = nullptr;
  return map;
}

// Scrambles 64 bits into a 30-bit hash so that nearby inputs spread across the table.
static uint32_t mixHashBits(uint64_t h) {
  h = ~h + (h << 18);
  h = h ^ (h >> 31);
  h = h * 21;
  h = h ^ (h >> 11);
  h = h + (h << 6);
  h = h ^ (h >> 22);
  return (uint32_t)(h & 0x3fffffff);
}

static uint64_t doubleBits(double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  return bits;
}

// Only types that compare by content are hashed: classes by their name, ranges by their endpoints,
// strings by their bytes, and functions by code size and arity.
static uint32_t hashObject(Obj* object) {
  switch (object->type) {
  case OBJ_CLASS:
    return hashObject(&((ObjClass*)object)->name->obj);
  case OBJ_FN: {
    ObjFn* fn = (ObjFn*)object;
    return mixHashBits(doubleBits((double)fn->code.count)) ^ mixHashBits(doubleBits((double)fn->arity));
  }
  case OBJ_RANGE: {
    ObjRange* range = (ObjRange*)object;
    return mixHashBits(doubleBits(range->from)) ^ mixHashBits(doubleBits(range->to));
  }
  case OBJ_STRING:
    return wrenStringHash((ObjString*)object);
  default:
    WREN_ASSERT(false, "only immutable objects can be hashed");
    return 0;
  }
}

uint32_t wrenHashValue(Value value) {
  if (IS_OBJ(value))
    return hashObject(AS_OBJ(value));
  // Values that are not objects are hashed from their raw bits.
  return mixHashBits(value);
}

// Empty slots have an undefined key and a false value; removed entries leave a tombstone with an
// undefined key and a true value. The probe starts at hash % capacity and steps one slot at a time
// with wraparound, so a hash of 35 in 16 slots starts at slot 3. It stops at a match or at an
// empty slot; for a missing key it hands back the first tombstone seen, so inserts reuse removed
// slots.
static bool findEntry(MapEntry* entries, uint32_t capacity, Value key, MapEntry** result) {
  if (capacity == 0)
    return false;
  uint32_t startIndex = wrenHashValue(key) % capacity;
  uint32_t index = startIndex;
  MapEntry* tombstone = nullptr;
  do {
    MapEntry* entry = &entries[index];
    if (IS_UNDEFINED(entry->key)) {
      if (IS_FALSE(entry->value)) {
        *result = tombstone != nullptr ? tombstone : entry;
        return false;
      }
      if (tombstone == nullptr)
        tombstone = entry;
    } else if (wrenValuesEquivalent(entry->key, key)) {
      *result = entry;
      return true;
    }
    index = (index + 1) % capacity;
  } while (index != startIndex);
  // Every slot is full or a tombstone: the load limit keeps one free, so a
  // tombstone was passed.
  WREN_ASSERT(tombstone != nullptr, "map has no free slot");
  *result = tombstone;
  return false;
}

// Returns true only when a new key was stored, which tells the caller to raise the count.
static bool insertEntry(MapEntry* entries, uint32_t capacity, Value key, Value value) {
  MapEntry* entry = nullptr;
  if (findEntry(entries, capacity, key, &entry)) {
    entry->value = value;
    return false;
  }
  entry->key = key;
  entry->value = value;
  return true;
}

// The new table starts all empty and only live entries are inserted again, so tombstones are
// dropped; the old block is freed only after the copy.
static void resizeMap(WrenVM* vm, ObjMap* map, uint32_t capacity) {
  MapEntry* entries = wrenAllocateArray<MapEntry>(vm, capacity);
  for (uint32_t i = 0; i < capacity; i++) {
    entries[i].key = UNDEFINED_VAL;
    entries[i].value = FALSE_VAL;
  }
  for (uint32_t i = 0; i < map->capacity; i++) {
    MapEntry* entry = &map->entries[i];
    if (IS_UNDEFINED(entry->key))
      continue;
    insertEntry(entries, capacity, entry->key, entry->value);
  }
  wrenDeallocate(vm, map->entries);
  map->entries = entries;
  map->capacity = capacity;
}

void wrenMapInsert(WrenVM* vm, ObjMap* map, Value key, Value value) {
  if (map->count + 1 > map->capacity * MAP_LOAD_PERCENT / 100) {
    uint32_t capacity = map->capacity * MAP_GROW_FACTOR;
    if (capacity < MAP_MIN_CAPACITY)
      capacity = MAP_MIN_CAPACITY;
    resizeMap(vm, map, capacity);
  }
  if (insertEntry(map->entries, map->capacity, key, value))
    map->count++;
}

// A missing key, including any lookup in a map with no table, gives UNDEFINED_VAL, so callers can
// tell it apart from a stored null.
Value wrenMapLookup(ObjMap* map, Value key) {
  MapEntry* entry = nullptr;
  if (findEntry(map->entries, map->capacity, key, &entry))
    return entry->value;
  return UNDEFINED_VAL;
}

void wrenMapClear(WrenVM* vm, ObjMap* map) {
  wrenDeallocate(vm, map->entries);
  map->entries = nullptr;
  map->capacity = 0;
  map->count = 0;
}

// The entry becomes a tombstone so that later probes continue past it. The removed value is rooted
// because it is no longer in the map while the table may be freed or reallocated. A missing key
// returns null.
Value wrenMapRemoveKey(WrenVM* vm, ObjMap* map, Value key) {
  MapEntry* entry = nullptr;
  if (!findEntry(map->entries, map->capacity, key, &entry))
    return NULL_VAL;
  Value value = entry->value;
  entry->key = UNDEFINED_VAL;
  entry->value = TRUE_VAL;
  if (IS_OBJ(value))
    wrenPushTempRoot(vm, AS_OBJ(value));
  map->count--;
  // Removing the last entry frees the table. Otherwise a map of more than 16 slots halves once its
  // count falls below 75 percent of half its capacity: with 64 slots that means fewer than 24
  // entries, which shrinks it to 32.
  if (map->count == 0) {
    wrenMapClear(vm, map);
  } else if (map->capacity > MAP_MIN_CAPACITY &&
             map->count < map->capacity / MAP_GROW_FACTOR * MAP_LOAD_PERCENT / 100) {
    uint32_t capacity = map->capacity / MAP_GROW_FACTOR;
    if (capacity < MAP_MIN_CAPACITY)
      capacity = MAP_MIN_CAPACITY;
    resizeMap(vm, map, capacity);
  }
  if (IS_OBJ(value))
    wrenPopTempRoot(vm);
  return value;
}

// ---------------------------------------------------------------------------
// Modules, ranges, upvalues

ObjModule* wrenNewModuleObject(WrenVM* vm, ObjString* name) {
  ObjModule* module = allocateRecord<ObjModule>(vm);
  // Modules are created with no class.
  wrenInitObj(vm, &module->obj, OBJ_MODULE, nullptr);
  wrenBufferInit(&module->variableNames);
  wrenBufferInit(&module->variables);
  module->name = name;
  return module;
}

Value wrenNewRangeObject(WrenVM* vm, double from, double to, bool isInclusive) {
  ObjRange* range = allocateRecord<ObjRange>(vm);
  wrenInitObj(vm, &range->obj, OBJ_RANGE, vm->rangeClass);
  range->from = from;
  range->to = to;
  range->isInclusive = isInclusive;
  return OBJ_VAL(range);
}

// The upvalue points at the given slot and its closed value starts null; next links it into a
// fiber's list of open upvalues.
ObjUpvalue* wrenNewUpvalueObject(WrenVM* vm, Value* slot) {
  ObjUpvalue* upvalue = allocateRecord<ObjUpvalue>(vm);
  wrenInitObj(vm, &upvalue->obj, OBJ_UPVALUE, nullptr);
  upvalue->value = slot;
  upvalue->closed = NULL_VAL;
  upvalue->next = nullptr;
  return upvalue;
}

// ---------------------------------------------------------------------------
// Equality

bool wrenValuesEquivalent(Value a, Value b) {
  // Identical values are equal at once; otherwise only two objects of the same type can match, and
  // only ranges and strings are compared by content.
  if (wrenValuesIdentical(a, b))
    return true;
  if (!IS_OBJ(a) || !IS_OBJ(b))
    return false;
  Obj* aObj = AS_OBJ(a);
  Obj* bObj = AS_OBJ(b);
  if (aObj->type != bObj->type)
    return false;
  switch (aObj->type) {
  case OBJ_RANGE: {
    ObjRange* ra = (ObjRange*)aObj;
    ObjRange* rb = (ObjRange*)bObj;
    return ra->from == rb->from && ra->to == rb->to && ra->isInclusive == rb->isInclusive;
  }
  case OBJ_STRING: {
    ObjString* sa = (ObjString*)aObj;
    ObjString* sb = (ObjString*)bObj;
    if (sa->length != sb->length)
      return false;
    // When both strings already carry a hash, different hashes prove them unequal without
    // comparing bytes.
    if (sa->hashed && sb->hashed && sa->hash != sb->hash)
      return false;
    return std::memcmp(sa->value, sb->value, sa->length) == 0;
  }
  default:
    return false;
  }
}

// ---------------------------------------------------------------------------
// Freeing

void wrenFinalizeForeign(WrenVM* vm, ObjForeign* foreign) {
  // The finalizer is found through the method-name table under "<finalize>"; if that name was
  // never interned or the class bound nothing at that symbol, nothing runs.
  int symbol = wrenSymbolTableLookup(&vm->methodNames, "<finalize>", 10);
  ObjClass* classObj = foreign->obj.classObj;
  if (symbol != -1 && symbol < classObj->methods.count &&
      classObj->methods.data[symbol].type != METHOD_NONE)
    classObj->methods.data[symbol].as.finalizer(foreign->data);
}

// The separately allocated parts are freed first and then the record; ranges and upvalues have no
// such parts.
void wrenReleaseObj(WrenVM* vm, Obj* obj) {
  switch (obj->type) {
  case OBJ_CLASS:
    wrenBufferClear(vm, &((ObjClass*)obj)->methods);
    break;
  case OBJ_FIBER: {
    ObjFiber* fiber = (ObjFiber*)obj;
    wrenDeallocate(vm, fiber->frames);
    wrenDeallocate(vm, fiber->stack);
    break;
  }
  case OBJ_FN: {
    ObjFn* fn = (ObjFn*)obj;
    wrenBufferClear(vm, &fn->constants);
    wrenBufferClear(vm, &fn->code);
    wrenBufferClear(vm, &fn->debug->sourceLines);
    wrenDeallocate(vm, fn->debug->name);
    wrenDeallocate(vm, fn->debug);
    break;
  }
  case OBJ_FOREIGN:
    wrenDeallocate(vm, ((ObjForeign*)obj)->data);
    break;
  case OBJ_LIST:
    wrenBufferClear(vm, &((ObjList*)obj)->elements);
    break;
  case OBJ_MAP:
    wrenDeallocate(vm, ((ObjMap*)obj)->entries);
    break;
  case OBJ_MODULE:
    wrenBufferClear(vm, &((ObjModule*)obj)->variableNames);
    wrenBufferClear(vm, &((ObjModule*)obj)->variables);
    break;
  case OBJ_CLOSURE:
    wrenDeallocate(vm, ((ObjClosure*)obj)->upvalues);
    break;
  case OBJ_INSTANCE:
    wrenDeallocate(vm, ((ObjInstance*)obj)->fields);
    break;
  case OBJ_STRING:
    wrenDeallocate(vm, ((ObjString*)obj)->value);
    break;
  case OBJ_RANGE:
  case OBJ_UPVALUE:
    break;
  }
  wrenDeallocate(vm, obj);
}

void wrenFreeObj(WrenVM* vm, Obj* obj) {
  // The finalizer runs before the release, so it can still read the foreign data.
  if (obj->type == OBJ_FOREIGN)
    wrenFinalizeForeign(vm, (ObjForeign*)obj);
  wrenReleaseObj(vm, obj);
}
