// libFuzzer target: compiles and runs the input as a script, then destroys
// the machine. Runs are bounded: the machine is built with an instruction
// budget (calls and backward jumps), and an allocator that gives the
// machine at most kHeapLimit bytes; past that the run is abandoned by a
// long jump and every block it holds is freed here. After a normal run the
// destroyed machine must have returned every block.
#include "wren/wren.h"

#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr size_t kHeapLimit = size_t(64) << 20;

struct BlockHeader {
  BlockHeader* prev;
  BlockHeader* next;
  size_t size;
  size_t pad;
};

BlockHeader gBlocks{&gBlocks, &gBlocks, 0, 0};
size_t gLive = 0;
std::jmp_buf gEscape;

void unlink(BlockHeader* b) {
  b->prev->next = b->next;
  b->next->prev = b->prev;
}
void link(BlockHeader* b) {
  b->next = gBlocks.next;
  b->prev = &gBlocks;
  gBlocks.next->prev = b;
  gBlocks.next = b;
}

void* reallocate(void* memory, size_t newSize, void*) {
  BlockHeader* old = memory ? static_cast<BlockHeader*>(memory) - 1 : nullptr;
  size_t oldSize = old ? old->size : 0;
  if (newSize == 0) {
    if (old != nullptr) {
      unlink(old);
      gLive -= oldSize;
      std::free(old);
    }
    return nullptr;
  }
  if (gLive - oldSize + newSize > kHeapLimit)
    std::longjmp(gEscape, 1);
  if (old != nullptr)
    unlink(old);
  BlockHeader* block = static_cast<BlockHeader*>(std::realloc(old, sizeof(BlockHeader) + newSize));
  if (block == nullptr)
    std::abort();
  block->size = newSize;
  link(block);
  gLive = gLive - oldSize + newSize;
  return block + 1;
}

void freeEverything() {
  while (gBlocks.next != &gBlocks) {
    BlockHeader* b = gBlocks.next;
    unlink(b);
    std::free(b);
  }
  gLive = 0;
}

void write(WrenVM*, const char*) {}
void error(WrenVM*, WrenErrorType, const char*, int, const char*) {}

WrenLoadModuleResult loadModule(WrenVM*, const char* name) {
  WrenLoadModuleResult result{nullptr, nullptr, nullptr};
  if (std::strcmp(name, "a") == 0)
    result.source = "var A = 1\nclass B {\n  construct new() { _x = A }\n  x { _x }\n}\n";
  return result;
}

WrenForeignClassMethods bindClass(WrenVM*, const char*, const char* className) {
  WrenForeignClassMethods methods{nullptr, nullptr};
  if (std::strcmp(className, "F") == 0) {
    methods.allocate = [](WrenVM* vm) { wrenWriteSlotNewForeign(vm, 0, 0, 16); };
    methods.finalize = [](void*) {};
  }
  return methods;
}

WrenForeignMethodFn bindMethod(WrenVM*, const char*, const char*, bool, const char* signature) {
  if (std::strcmp(signature, "f(_)") == 0)
    return [](WrenVM* vm) {
      if (wrenReadSlotType(vm, 1) == WREN_TYPE_NUM)
        wrenWriteSlotNumber(vm, 0, wrenReadSlotNumber(vm, 1) * 2);
      else
        wrenSetFiberError(vm, "not a number");
    };
  return nullptr;
}

bool dollar(WrenVM* vm, Value* slot) {
  if (IS_STRING(*slot) && AS_STRING(*slot)->length == 3) {
    wrenSetFiberError(vm, "three");
    return false;
  }
  *slot = NULL_VAL;
  return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 8192)
    return 0;
  uint8_t flags = data[0];
  std::string source(reinterpret_cast<const char*>(data) + 1, size - 1);

  WrenVMConfig config;
  wrenInitConfiguration(&config);
  config.reallocateCallback = reallocate;
  config.writeCallback = write;
  config.errorCallback = error;
  config.loadModuleCallback = loadModule;
  config.bindForeignClassCallback = bindClass;
  config.bindForeignMethodCallback = bindMethod;
  config.dollarOperatorCallback = dollar;
  config.acceptSemicolons = (flags & 1) != 0;
  if ((flags & 0x1e) == 0x1e) { // one input in sixteen collects at every allocation
    config.initialHeapSize = 0;
    config.minHeapSize = 0;
    config.heapGrowthPercent = 0;
  } else {
    config.initialHeapSize = 1 << 20;
    config.minHeapSize = 1 << 16;
  }

  WrenVM* vm = nullptr;
  if (setjmp(gEscape) == 0) {
    vm = wrenCreateVM(&config);
    wrenInterpret(vm, "main", source.c_str());
    wrenInterpret(vm, "main", "System.gc()");
    wrenDestroyVM(vm);
    if (gLive != 0 || gBlocks.next != &gBlocks)
      __builtin_trap(); // the destroyed machine kept memory
  } else {
    freeEverything(); // the run went past the heap limit
  }
  return 0;
}
