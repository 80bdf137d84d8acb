#pragma once
// Script values and heap objects of the virtual machine.
//
// A Value is one 64-bit word: an IEEE double, or a tagged quiet NaN that holds
// null, false, true, the internal `undefined` marker, or an object address
// (NaN boxing). Objects live on the C heap, allocated through the machine's
// tracked allocator (wrenTrackedRealloc), and are linked newest-first into the
// machine's all-objects list from which the collector sweeps.
//
// Everything here runs on the one thread that drives the machine; nothing is
// locked. Functions marked WREN_ALLOCATES may run the collector: values held
// across them must be reachable (see gc.h).
#include "wren/common.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

struct WrenVM;
struct ObjClass;
struct ObjClosure;
struct ObjModule;
struct ObjString;

typedef uint64_t Value;

// ---------------------------------------------------------------------------
// Value encoding

#define WREN_SIGN_BIT ((uint64_t)1 << 63)
#define WREN_QNAN ((uint64_t)0x7ffc000000000000)
#define WREN_TAG_NULL 1
#define WREN_TAG_FALSE 2
#define WREN_TAG_TRUE 3
#define WREN_TAG_UNDEFINED 4

#define NULL_VAL ((Value)(WREN_QNAN | WREN_TAG_NULL))
#define FALSE_VAL ((Value)(WREN_QNAN | WREN_TAG_FALSE))
#define TRUE_VAL ((Value)(WREN_QNAN | WREN_TAG_TRUE))
#define UNDEFINED_VAL ((Value)(WREN_QNAN | WREN_TAG_UNDEFINED))

inline bool IS_NUM(Value v) { return (v & WREN_QNAN) != WREN_QNAN; }
inline bool IS_OBJ(Value v) { return (v & (WREN_QNAN | WREN_SIGN_BIT)) == (WREN_QNAN | WREN_SIGN_BIT); }
inline bool IS_NULL(Value v) { return v == NULL_VAL; }
inline bool IS_FALSE(Value v) { return v == FALSE_VAL; }
inline bool IS_UNDEFINED(Value v) { return v == UNDEFINED_VAL; }
inline bool IS_BOOL(Value v) { return v == TRUE_VAL || v == FALSE_VAL; }
// Null and false are the only false-like values.
inline bool wrenIsFalsy(Value v) { return v == FALSE_VAL || v == NULL_VAL; }

inline double AS_NUM(Value v) {
  double d;
  std::memcpy(&d, &v, sizeof d);
  return d;
}
inline Value NUM_VAL(double d) {
  Value v;
  std::memcpy(&v, &d, sizeof v);
  return v;
}
// For numbers that come from outside the machine (host code, C++ floats
// widened to double): any NaN becomes the one canonical quiet NaN, so that a
// payload can never read as a tag or an object address.
inline Value wrenNumToValueChecked(double d) {
  if (d != d)
    return (Value)0x7ff8000000000000;
  return NUM_VAL(d);
}
inline bool AS_BOOL(Value v) { return v == TRUE_VAL; }
inline Value BOOL_VAL(bool b) { return b ? TRUE_VAL : FALSE_VAL; }

struct Obj;
inline Obj* AS_OBJ(Value v) { return (Obj*)(uintptr_t)(v & ~(WREN_SIGN_BIT | WREN_QNAN)); }
inline Value OBJ_VAL(const void* obj) {
  WREN_ASSERT(((uintptr_t)obj & ~(uintptr_t)0x3ffffffffffff) == 0, "object address above 50 bits");
  return (Value)(WREN_SIGN_BIT | WREN_QNAN | (uint64_t)(uintptr_t)obj);
}

// ---------------------------------------------------------------------------
// Growable buffers: {data, count, capacity}; growth to the next power of two.

template <class T>
struct WrenBuffer {
  T* data;
  int count;
  int capacity;
};

typedef WrenBuffer<uint8_t> ByteBuffer;
typedef WrenBuffer<int> IntBuffer;
typedef WrenBuffer<Value> ValueBuffer;
typedef WrenBuffer<ObjString*> StringBuffer;

// ---------------------------------------------------------------------------
// Objects

enum ObjectType : uint32_t {
  OBJ_CLASS = 0,
  OBJ_CLOSURE = 1,
  OBJ_FIBER = 2,
  OBJ_FN = 3,
  OBJ_FOREIGN = 4,
  OBJ_INSTANCE = 5,
  OBJ_LIST = 6,
  OBJ_MAP = 7,
  OBJ_MODULE = 8,
  OBJ_RANGE = 9,
  OBJ_STRING = 10,
  OBJ_UPVALUE = 11,
};

struct Obj {
  ObjectType type;
  uint8_t isDark;
  ObjClass* classObj;
  Obj* next;
};

struct ObjString {
  Obj obj;
  uint32_t length;
  uint32_t hash; // FNV-1a of the bytes; read it through wrenStringHash
  uint64_t blockSize;
  char* value; // length + 1 bytes, the last NUL
  // The hash is computed on first use: strings built by concatenation are
  // often never hashed, and hashing is a serial byte-at-a-time loop.
  bool hashed;
};

struct ObjUpvalue {
  Obj obj;
  Value* value; // the stack slot while open, &closed once closed
  Value closed;
  ObjUpvalue* next;
};

struct FnDebug {
  char* name;
  IntBuffer sourceLines;
};

struct ObjFn {
  Obj obj;
  ByteBuffer code;
  ValueBuffer constants;
  ObjModule* module;
  int maxSlots;
  int numUpvalues;
  int arity;
  FnDebug* debug;
  // The inherited field count added to the field operands when this
  // function (a method, or a function nested in one) was bound to a class;
  // -1 while unbound. A class body that runs again binds a copy instead, so
  // a function's code is shifted once only.
  int boundFieldOffset;
};

struct ObjClosure {
  Obj obj;
  ObjFn* fn;
  uint64_t upvalueCount;
  ObjUpvalue** upvalues;
};

struct FiberFrame {
  const uint8_t* ip;
  ObjClosure* closure;
  Value* stackStart;
};

enum FiberRunState : uint32_t {
  FIBER_TRY = 0,
  FIBER_ROOT = 1,
  FIBER_OTHER = 2,
};

struct ObjFiber {
  Obj obj;
  Value* stack;
  Value* stackTop;
  int stackCapacity;
  FiberFrame* frames;
  int numFrames;
  int frameCapacity;
  ObjUpvalue* openUpvalues;
  ObjFiber* caller;
  Value error;
  FiberRunState state;
};

typedef void (*WrenForeignMethodFn)(WrenVM* vm);
typedef void (*WrenFinalizerFn)(void* data);
typedef bool (*Primitive)(WrenVM* vm, Value* args);

enum MethodType : uint32_t {
  METHOD_PRIMITIVE = 0,
  METHOD_FUNCTION_CALL = 1,
  METHOD_FOREIGN = 2,
  METHOD_BLOCK = 3,
  METHOD_NONE = 4,
};

struct Method {
  MethodType type;
  union {
    Primitive primitive;
    WrenForeignMethodFn foreign;
    WrenFinalizerFn finalizer; // the "<finalize>" entry of a foreign class
    ObjClosure* closure;
  } as;
};

typedef WrenBuffer<Method> MethodBuffer;

struct ObjClass {
  Obj obj;
  ObjClass* superclass;
  int numFields; // -1 for a foreign class
  MethodBuffer methods;
  ObjString* name;
  Value attributes;
};

struct ObjForeign {
  Obj obj;
  uint64_t dataSize;
  uint8_t* data;
};

struct ObjInstance {
  Obj obj;
  uint64_t numFields;
  Value* fields;
};

struct ObjList {
  Obj obj;
  ValueBuffer elements;
};

struct MapEntry {
  Value key;
  Value value;
};

struct ObjMap {
  Obj obj;
  uint32_t capacity;
  uint32_t count;
  MapEntry* entries;
};

struct ObjModule {
  Obj obj;
  ValueBuffer variables;
  StringBuffer variableNames;
  ObjString* name;
};

struct ObjRange {
  Obj obj;
  double from;
  double to;
  bool isInclusive;
};

inline ObjectType OBJ_TYPE(Value v) { return AS_OBJ(v)->type; }
inline bool IS_OBJ_TYPE(Value v, ObjectType t) { return IS_OBJ(v) && AS_OBJ(v)->type == t; }
inline bool IS_STRING(Value v) { return IS_OBJ_TYPE(v, OBJ_STRING); }
inline bool IS_CLASS(Value v) { return IS_OBJ_TYPE(v, OBJ_CLASS); }
inline bool IS_CLOSURE(Value v) { return IS_OBJ_TYPE(v, OBJ_CLOSURE); }
inline bool IS_FIBER(Value v) { return IS_OBJ_TYPE(v, OBJ_FIBER); }
inline bool IS_FN(Value v) { return IS_OBJ_TYPE(v, OBJ_FN); }
inline bool IS_FOREIGN(Value v) { return IS_OBJ_TYPE(v, OBJ_FOREIGN); }
inline bool IS_INSTANCE(Value v) { return IS_OBJ_TYPE(v, OBJ_INSTANCE); }
inline bool IS_LIST(Value v) { return IS_OBJ_TYPE(v, OBJ_LIST); }
inline bool IS_MAP(Value v) { return IS_OBJ_TYPE(v, OBJ_MAP); }
inline bool IS_RANGE(Value v) { return IS_OBJ_TYPE(v, OBJ_RANGE); }

inline ObjString* AS_STRING(Value v) { return (ObjString*)AS_OBJ(v); }
inline const char* AS_CSTRING(Value v) { return AS_STRING(v)->value; }
inline ObjClass* AS_CLASS(Value v) { return (ObjClass*)AS_OBJ(v); }
inline ObjClosure* AS_CLOSURE(Value v) { return (ObjClosure*)AS_OBJ(v); }
inline ObjFiber* AS_FIBER(Value v) { return (ObjFiber*)AS_OBJ(v); }
inline ObjFn* AS_FN(Value v) { return (ObjFn*)AS_OBJ(v); }
inline ObjForeign* AS_FOREIGN(Value v) { return (ObjForeign*)AS_OBJ(v); }
inline ObjInstance* AS_INSTANCE(Value v) { return (ObjInstance*)AS_OBJ(v); }
inline ObjList* AS_LIST(Value v) { return (ObjList*)AS_OBJ(v); }
inline ObjMap* AS_MAP(Value v) { return (ObjMap*)AS_OBJ(v); }
inline ObjModule* AS_MODULE(Value v) { return (ObjModule*)AS_OBJ(v); }
inline ObjRange* AS_RANGE(Value v) { return (ObjRange*)AS_OBJ(v); }

inline bool IS_FOREIGN_CLASS(const ObjClass* c) { return c->numFields == -1; }

// ---------------------------------------------------------------------------
// Memory

// Every allocation, growth and release of machine memory: counts the bytes,
// runs a collection first when the count passes the threshold (only for a
// positive new size), then calls the configured allocator. A failing
// allocator ends the process with a message. WREN_ALLOCATES.
WREN_ALLOCATES void* wrenTrackedRealloc(WrenVM* vm, void* memory, size_t oldSize, size_t newSize);
// Ends the process: the allocator could not provide `size` bytes.
[[noreturn]] void wrenOutOfMemory(size_t size);

// At most WREN_MAX_TEMP_ROOTS objects that must survive a further allocation
// before they become reachable.
void wrenPushTempRoot(WrenVM* vm, Obj* obj);
void wrenPopTempRoot(WrenVM* vm);

template <class T>
inline T* wrenAllocateArray(WrenVM* vm, size_t count) {
  return (T*)wrenTrackedRealloc(vm, nullptr, 0, sizeof(T) * count);
}
// Releases without touching the byte counter (collections recount it).
inline void wrenDeallocate(WrenVM* vm, void* memory) {
  if (memory)
    wrenTrackedRealloc(vm, memory, 0, 0);
}

template <class T>
inline void wrenBufferInit(WrenBuffer<T>* buffer) {
  buffer->data = nullptr;
  buffer->count = 0;
  buffer->capacity = 0;
}
template <class T>
inline void wrenBufferClear(WrenVM* vm, WrenBuffer<T>* buffer) {
  wrenDeallocate(vm, buffer->data);
  wrenBufferInit(buffer);
}
int wrenPowerOf2Ceil(int n);
// Appends `count` copies of `data`. WREN_ALLOCATES.
template <class T>
WREN_ALLOCATES void wrenBufferFill(WrenVM* vm, WrenBuffer<T>* buffer, T data, int count) {
  if (buffer->capacity < buffer->count + count) {
    int capacity = wrenPowerOf2Ceil(buffer->count + count);
    buffer->data = (T*)wrenTrackedRealloc(vm, buffer->data, (size_t)buffer->capacity * sizeof(T),
                                          (size_t)capacity * sizeof(T));
    buffer->capacity = capacity;
  }
  for (int i = 0; i < count; i++)
    buffer->data[buffer->count++] = data;
}
template <class T>
WREN_ALLOCATES inline void wrenBufferWrite(WrenVM* vm, WrenBuffer<T>* buffer, T data) {
  wrenBufferFill(vm, buffer, data, 1);
}

// ---------------------------------------------------------------------------
// Symbol tables (a StringBuffer; a name's index is its symbol)

int wrenSymbolTableLookup(const StringBuffer* symbols, const char* name, size_t length);
WREN_ALLOCATES int wrenSymbolTableAdd(WrenVM* vm, StringBuffer* symbols, const char* name,
                                      size_t length);
WREN_ALLOCATES int wrenSymbolTableIntern(WrenVM* vm, StringBuffer* symbols, const char* name,
                                         size_t length);
void wrenSymbolTableClear(WrenVM* vm, StringBuffer* symbols);

// ---------------------------------------------------------------------------
// Object constructors (machine first). All WREN_ALLOCATES.

void wrenInitObj(WrenVM* vm, Obj* obj, ObjectType type, ObjClass* classObj);

WREN_ALLOCATES Value wrenNewStringLength(WrenVM* vm, const char* text, size_t length);
WREN_ALLOCATES Value wrenNewString(WrenVM* vm, const char* text);
// "$" takes a NUL-terminated text argument, "@" a string Value; other bytes
// are copied.
WREN_ALLOCATES Value wrenStringFormat(WrenVM* vm, const char* format, ...);
WREN_ALLOCATES Value wrenNumToString(WrenVM* vm, double value);
WREN_ALLOCATES Value wrenStringFromCodePoint(WrenVM* vm, int value);
WREN_ALLOCATES Value wrenStringFromByte(WrenVM* vm, uint8_t value);
WREN_ALLOCATES Value wrenNewStringFromRange(WrenVM* vm, ObjString* source, int start,
                                            uint32_t count, int step);
WREN_ALLOCATES Value wrenStringCodePointAt(WrenVM* vm, ObjString* string, uint32_t index);

WREN_ALLOCATES ObjClass* wrenNewBareClass(WrenVM* vm, int numFields, ObjString* name);
WREN_ALLOCATES ObjClass* wrenNewClass(WrenVM* vm, ObjClass* superclass, int numFields,
                                      ObjString* name);
WREN_ALLOCATES void wrenInheritSuperclass(WrenVM* vm, ObjClass* subclass, ObjClass* superclass);
WREN_ALLOCATES void wrenBindMethod(WrenVM* vm, ObjClass* classObj, int symbol, Method method);

WREN_ALLOCATES ObjClosure* wrenNewClosure(WrenVM* vm, ObjFn* fn);
WREN_ALLOCATES ObjFn* wrenNewFunction(WrenVM* vm, ObjModule* module, int maxSlots);
void wrenFunctionBindName(WrenVM* vm, ObjFn* fn, const char* name, int length);
WREN_ALLOCATES Value wrenNewInstance(WrenVM* vm, ObjClass* classObj);
WREN_ALLOCATES ObjFiber* wrenNewFiber(WrenVM* vm, ObjClosure* closure);
WREN_ALLOCATES void wrenEnsureStack(WrenVM* vm, ObjFiber* fiber, int needed);
WREN_ALLOCATES ObjList* wrenNewList(WrenVM* vm, uint32_t numElements);
WREN_ALLOCATES ObjList* wrenNewEmptyList(WrenVM* vm);
WREN_ALLOCATES ObjMap* wrenNewEmptyMap(WrenVM* vm);
WREN_ALLOCATES Value wrenNewRangeObject(WrenVM* vm, double from, double to, bool isInclusive);
WREN_ALLOCATES ObjModule* wrenNewModuleObject(WrenVM* vm, ObjString* name);
WREN_ALLOCATES ObjUpvalue* wrenNewUpvalueObject(WrenVM* vm, Value* slot);
WREN_ALLOCATES ObjForeign* wrenNewForeignObject(WrenVM* vm, ObjClass* classObj, size_t size);

// Releases the object and everything it owns (the collector calls it); a
// foreign object's "<finalize>" function runs first.
void wrenFreeObj(WrenVM* vm, Obj* obj);
// The two halves of wrenFreeObj. Destroying a machine runs every finalizer
// before it releases anything, since looking up "<finalize>" reads the
// method-name strings, which are objects themselves.
void wrenFinalizeForeign(WrenVM* vm, ObjForeign* foreign);
void wrenReleaseObj(WrenVM* vm, Obj* obj);


// ---------------------------------------------------------------------------
// Lists, maps, equality

WREN_ALLOCATES void wrenListInsert(WrenVM* vm, ObjList* list, Value value, uint32_t index);
WREN_ALLOCATES Value wrenListRemoveAt(WrenVM* vm, ObjList* list, uint32_t index);
int wrenListIndexOf(WrenVM* vm, ObjList* list, Value value);

WREN_ALLOCATES void wrenMapInsert(WrenVM* vm, ObjMap* map, Value key, Value value);
Value wrenMapLookup(ObjMap* map, Value key);
WREN_ALLOCATES Value wrenMapRemoveKey(WrenVM* vm, ObjMap* map, Value key);
void wrenMapClear(WrenVM* vm, ObjMap* map);

inline bool wrenValuesIdentical(Value a, Value b) { return a == b; }
bool wrenValuesEquivalent(Value a, Value b);
inline bool wrenValuesEqual(Value a, Value b) { return wrenValuesEquivalent(a, b); }

uint32_t wrenHashString(const char* bytes, size_t length);
inline uint32_t wrenStringHash(ObjString* string) {
  if (!string->hashed) {
    string->hash = wrenHashString(string->value, string->length);
    string->hashed = true;
  }
  return string->hash;
}
uint32_t wrenHashValue(Value value);

// UTF-8
int wrenUtf8EncodeNumBytes(int value);
int wrenUtf8Encode(int value, uint8_t* bytes);
int wrenUtf8Decode(const uint8_t* bytes, uint32_t length);
int wrenUtf8DecodeNumBytes(uint8_t byte);

// Writes `value` as "%.14g" would in the C locale, independent of the
// process's locale. Returns the length (buffer of at least 24 bytes).
int wrenFormatNumber(double value, char* buffer);
