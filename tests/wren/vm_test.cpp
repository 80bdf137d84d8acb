// The machine through its embedding interface: host functions and slots,
// foreign classes, the `$` hook, module loading, memory accounting and the
// collector, map layout, and number text independent of the locale.
#include "wren/vm.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>

namespace {

// A host with a byte-counting allocator, captured output and error reports,
// and a few foreign classes and methods.
struct Host {
  // Everything System.print writes, appended in order by the write callback.
  std::string out;
  // One line per report: compile errors as module(line): message, runtime errors as crash:
  // message, and other reports as indented module.message:line stack lines.
  std::string errors;
  // Counts blocks, not bytes: +1 when reallocate gets null memory and a nonzero size, -1 when it
  // frees a non-null block, with no change on a resize; zero after destroy means every block came
  // back.
  long liveBlocks = 0;
  // Sources served by name to import; a name not in the map yields a null source.
  std::map<std::string, std::string> modules;
  // Bumped by each module's onComplete callback, which shows how many module sources were actually
  // loaded.
  int completed = 0;
  WrenVM* vm = nullptr;

  // The machine hands back the pointer the constructor stored as userData, so a Host must stay at
  // its address while vm lives.
  static Host& of(WrenVM* vm) { return *static_cast<Host*>(wrenGetUserData(vm)); }

  // Keeps the realloc contract the machine relies on: a new size of 0 frees and returns null, and
  // anything else grows, shrinks or allocates.
  static void* reallocate(void* memory, size_t newSize, void* userData) {
    Host* host = static_cast<Host*>(userData);
    if (newSize == 0) {
      if (memory != nullptr)
        host->liveBlocks--;
      std::free(memory);
      return nullptr;
    }
    if (memory == nullptr)
      host->liveBlocks++;
    return std::realloc(memory, newSize);
  }

  // With stress set, the initial size, minimum size and growth are all zero, so the collector runs
  // at essentially every allocation and any object left unrooted is freed at once.
  explicit Host(bool stress = false) {
    WrenVMConfig config;
    wrenInitConfiguration(&config);
    config.reallocateCallback = reallocate;
    config.userData = this;
    // Semicolons are allowed here; the semicolon test builds its machine without this setting to
    // see them rejected.
    config.acceptSemicolons = true;
    config.writeCallback = [](WrenVM* vm, const char* text) { of(vm).out += text; };
    config.errorCallback = [](WrenVM* vm, WrenErrorType type, const char* module, int line,
                              const char* message) {
      // snprintf cuts a report longer than 511 characters instead of overrunning the buffer.
      char buffer[512];
      if (type == WREN_ERROR_COMPILE)
        std::snprintf(buffer, sizeof buffer, "%s(%d): %s\n", module, line, message);
      else if (type == WREN_ERROR_RUNTIME)
        std::snprintf(buffer, sizeof buffer, "crash: %s\n", message);
      else
        std::snprintf(buffer, sizeof buffer, "  %s.%s:%d\n", module, message, line);
      of(vm).errors += buffer;
    };
    config.loadModuleCallback = [](WrenVM* vm, const char* name) {
      WrenLoadModuleResult result{nullptr, nullptr, nullptr};
      auto it = of(vm).modules.find(name);
      if (it != of(vm).modules.end()) {
        // The pointer stays valid only while the map entry is left alone, which holds during a
        // run.
        result.source = it->second.c_str();
        // A capture-less lambda converts to the plain function pointer the result expects; it
        // reaches the Host again through the machine.
        result.onComplete = [](WrenVM* machine, const char*, WrenLoadModuleResult) { of(machine).completed++; };
      }
      return result;
    };
    config.bindForeignClassCallback = bindClass;
    config.bindForeignMethodCallback = bindMethod;
    config.dollarOperatorCallback = dollar;
    if (stress) {
      config.initialHeapSize = 0;
      config.minHeapSize = 0;
      config.heapGrowthPercent = 0;
    }
    vm = wrenCreateVM(&config);
  }
  // Skips teardown when destroy() already ran, so the machine is never destroyed twice.
  ~Host() {
    if (vm != nullptr)
      wrenDestroyVM(vm);
  }
  // Lets a test tear the machine down while the Host still exists, so liveBlocks can be read
  // afterwards.
  void destroy() {
    wrenDestroyVM(vm);
    vm = nullptr;
  }

  // Runs in the module named, main by default; a second run in the same module sees the variables
  // the first one declared.
  WrenInterpretResult run(const char* source, const char* module = "main") {
    return wrenInterpret(vm, module, source);
  }

  // Foreign class "Probe": counts its finalizations. "Point": two doubles.
  static WrenForeignClassMethods bindClass(WrenVM*, const char* module, const char* className) {
    // A class not matched below keeps a null allocator, which is what makes the foreign class with
    // no allocator fail.
    WrenForeignClassMethods methods{nullptr, nullptr};
    if (std::strcmp(module, "main") != 0)
      return methods;
    if (std::strcmp(className, "Probe") == 0) {
      // Probe reserves room for one pointer but never writes it; only its finalization matters.
      methods.allocate = [](WrenVM* vm) { wrenWriteSlotNewForeign(vm, 0, 0, sizeof(Host*)); };
      methods.finalize = [](void* data) {
        (void)data;
        // A finalizer gets only the object's data, with no machine or Host, so the count has to be
        // static.
        sFinalized++;
      };
    } else if (std::strcmp(className, "Point") == 0) {
      // Slot 0 receives the new object, while the constructor's two arguments sit in slots 1 and
      // 2.
      methods.allocate = [](WrenVM* vm) {
        double* p = static_cast<double*>(wrenWriteSlotNewForeign(vm, 0, 0, 2 * sizeof(double)));
        p[0] = wrenReadSlotNumber(vm, 1);
        p[1] = wrenReadSlotNumber(vm, 2);
      };
    }
    return methods;
  }

  static WrenForeignMethodFn bindMethod(WrenVM*, const char* module, const char* className,
                                        bool isStatic, const char* signature) {
    if (std::strcmp(module, "main") != 0)
      return nullptr;
    // Keys read like "Point x" or "Host static fail(_)": class name, static marker, then the
    // signature with one underscore per argument.
    std::string key = std::string(className) + (isStatic ? " static " : " ") + signature;
    if (key == "Point x")
      return [](WrenVM* vm) { wrenWriteSlotNumber(vm, 0, static_cast<double*>(wrenReadSlotForeign(vm, 0))[0]); };
    if (key == "Host static kinds(_,_,_,_,_,_,_,_)")
      return [](WrenVM* vm) {
        std::string kinds;
        // Each argument slot's type enum becomes one digit; the first test expects 01234567 for
        // bool, number, foreign, list, map, null, string and range.
        for (int slot = 1; slot <= 8; slot++)
          kinds += char('0' + wrenReadSlotType(vm, slot));
        wrenWriteSlotString(vm, 0, kinds.c_str());
      };
    if (key == "Host static describe(_,_,_)")
      return [](WrenVM* vm) {
        char text[128];
        // The bool is promoted to int, so true prints as 1.
        std::snprintf(text, sizeof text, "%g %d %s", wrenReadSlotNumber(vm, 1), wrenReadSlotBool(vm, 2),
                      wrenReadSlotString(vm, 3));
        wrenWriteSlotString(vm, 0, text);
      };
    if (key == "Host static fail(_)")
      return [](WrenVM* vm) { wrenSetFiberError(vm, wrenReadSlotString(vm, 1)); };
    if (key == "Host static nanWithPayload")
      return [](WrenVM* vm) {
        // A float NaN widened to double keeps its payload; these bits would
        // read as an object reference if stored unchanged.
        uint64_t bits = 0xfffc00000000dead;
        double value;
        std::memcpy(&value, &bits, sizeof value);
        wrenWriteSlotNumber(vm, 0, value);
      };
    if (key == "Host static truth")
      return [](WrenVM* vm) {
        // Only slot 0 becomes the result, so the script sees true and never the null written to
        // slot 1.
        wrenWriteSlotBool(vm, 0, true);
        wrenWriteSlotNull(vm, 1);
      };
    return nullptr;
  }

  // `$"id"` answers "element id" for ids starting with "e", fails for "bad",
  // and is null otherwise.
  static bool dollar(WrenVM* vm, Value* slot) {
    // A non-string id succeeds with null, and is not treated as an error.
    if (!IS_STRING(*slot)) {
      *slot = NULL_VAL;
      return true;
    }
    // Copied out before slot is overwritten below, because the string object it points into may no
    // longer be referenced afterwards.
    std::string id = AS_CSTRING(*slot);
    // Setting the fiber error and returning false makes the `$` expression fail, and Fiber.try
    // then reports no such element.
    if (id == "bad") {
      wrenSetFiberError(vm, "no such element");
      return false;
    }
    *slot = id.rfind("e", 0) == 0 ? wrenNewString(vm, ("element " + id).c_str()) : NULL_VAL;
    return true;
  }

  // Shared by every Host, so each test that counts finalizations resets it first.
  static int sFinalized;
};
int Host::sFinalized = 0;

// Script side of bindClass and bindMethod; most tests run it first in main so that those names
// exist there.
const char* kHostClasses = R"wren(
foreign class Probe {
  construct new() {}
}
foreign class Point {
  construct new(x, y) {}
  foreign x
}
class Host {
  foreign static kinds(a, b, c, d, e, f, g, h)
  foreign static describe(n, b, s)
  foreign static fail(message)
  foreign static nanWithPayload
  foreign static truth
}
)wren";

TEST(WrenEmbedding, HostFunctionsExchangeEveryKindOfValueThroughSlots) {
  Host host;
  ASSERT_EQ(host.run(kHostClasses), WREN_RESULT_SUCCESS) << host.errors;
  ASSERT_EQ(host.run(R"wren(
System.print(Host.kinds(true, 1, Probe.new(), [], {}, null, "s", 1..2))
System.print(Host.describe(2.5, true, "text"))
System.print(Point.new(3, 4).x)
var n = Host.nanWithPayload
System.print([n is Num, n.isNan, n])
System.print(Host.truth)
System.print(Fiber.new { Host.fail("host says no") }.try())
System.print($"e1")
System.print($"x")
System.print(Fiber.new { $"bad" }.try())
)wren"),
            WREN_RESULT_SUCCESS)
      << host.errors;
  // The payload NaN comes back as a number that prints nan, not as an object.
  EXPECT_EQ(host.out, "01234567\n2.5 1 text\n3\n[true, true, nan]\ntrue\nhost says no\nelement e1\nnull\nno such element\n");
}

TEST(WrenEmbedding, ForeignClassRules) {
  struct Case {
    const char* source;
    const char* error;
  };
  // Each case gets a fresh Host so errors never mix; only the first report line is compared, since
  // stack lines can follow it.
  const Case cases[] = {
      {"class Sub is Probe {}", "crash: Class 'Sub' cannot inherit from foreign class 'Probe'.\n"},
      {"class F { construct new() { _a = 1 } }\nforeign class G is F {}",
       "crash: Foreign class 'G' may not inherit from a class with fields.\n"},
      {"foreign class NoAllocator {\n  construct new() {}\n}\nNoAllocator.new()",
       "crash: Foreign class 'NoAllocator' has no allocator.\n"},
      {"class M {\n  foreign missing(a)\n}",
       "crash: Could not find foreign method 'missing(_)' for class M in module 'main'.\n"},
      {"class S {\n  foreign static missing\n}",
       "crash: Could not find foreign method 'missing' for class S metaclass in module 'main'.\n"},
      {"class L is List {}", "crash: Class 'L' cannot inherit from built-in class 'List'.\n"},
      {"class N is 3 {}", "crash: Class 'N' cannot inherit from a non-class object.\n"},
  };
  for (const Case& c : cases) {
    Host host;
    ASSERT_EQ(host.run(kHostClasses), WREN_RESULT_SUCCESS);
    EXPECT_EQ(host.run(c.source), WREN_RESULT_RUNTIME_ERROR) << c.source;
    EXPECT_EQ(host.errors.substr(0, host.errors.find('\n') + 1), c.error) << c.source;
  }
}

// 56 inherited plus 200 own fields make 256, one past the 255 limit.
TEST(WrenEmbedding, FieldLimitCountsInheritedFields) {
  std::string fields56, fields200;
  for (int i = 0; i < 56; i++)
    fields56 += "_a" + std::to_string(i) + " = 0\n";
  for (int i = 0; i < 200; i++)
    fields200 += "_b" + std::to_string(i) + " = 0\n";
  Host host;
  std::string source = "class A {\n construct new() {\n" + fields56 + "}\n}\nclass B is A {\n construct new() {\n" +
                       fields200 + "}\n}\n";
  // The limit is enforced when class B is created at run time, so the result is a runtime error,
  // not a compile error.
  EXPECT_EQ(host.run(source.c_str()), WREN_RESULT_RUNTIME_ERROR);
  EXPECT_EQ(host.errors.substr(0, host.errors.find('\n')),
            "crash: Class 'B' may not have more than 255 fields, including inherited ones.");
}

TEST(WrenEmbedding, ModulesLoadOnceAndReportTheirSourceCompletion) {
  Host host;
  host.modules["lib"] = "System.print(\"lib runs\")\nvar Value = 42\n";
  // lib is imported twice, but its body prints once and completed reaches only 1.
  ASSERT_EQ(host.run("import \"lib\" for Value\nimport \"lib\"\nSystem.print(Value)"), WREN_RESULT_SUCCESS)
      << host.errors;
  EXPECT_EQ(host.out, "lib runs\n42\n");
  EXPECT_EQ(host.completed, 1);
  ObjModule* lib = wrenFindModule(host.vm, "lib");
  ASSERT_NE(lib, nullptr);
  Value value = wrenFindModuleVariable(host.vm, lib, "Value");
  ASSERT_TRUE(IS_NUM(value));
  EXPECT_EQ(AS_NUM(value), 42);
  // A missing variable reads as the undefined value, not null.
  EXPECT_TRUE(IS_UNDEFINED(wrenFindModuleVariable(host.vm, lib, "Nope")));
  EXPECT_EQ(wrenFindModule(host.vm, "absent"), nullptr);
  // Module variables persist between runs of the same module.
  ASSERT_EQ(host.run("var Later = 1", "shared"), WREN_RESULT_SUCCESS);
  ASSERT_EQ(host.run("System.print(Later + 1)", "shared"), WREN_RESULT_SUCCESS);
  EXPECT_EQ(host.out, "lib runs\n42\n2\n");
}

TEST(WrenEmbedding, CompileErrorsReachTheCallbackWithModuleAndLine) {
  Host host;
  // A declaration is checked after its initializer, so the label quotes
  // the last token of the initializer.
  EXPECT_EQ(host.run("var a = 1\nvar a = 2", "mod"), WREN_RESULT_COMPILE_ERROR);
  EXPECT_EQ(host.errors, "mod(2): Error at '2': Module variable is already defined.\n");
  host.errors.clear();
  // Assigning a lowercase name ahead of its var declaration is a compile error that names the line
  // of first use.
  EXPECT_EQ(host.run("x = 1\nvar x = 2", "late"), WREN_RESULT_COMPILE_ERROR);
  EXPECT_EQ(host.errors, "late(2): Error at '2': Variable 'x' referenced before this definition (first use at line 1).\n");
  host.errors.clear();
  // A capitalized name may be used before its declaration; at the time of printing it is still
  // null.
  EXPECT_EQ(host.run("System.print(X)\nvar X = 2", "upper"), WREN_RESULT_SUCCESS) << host.errors;
  EXPECT_EQ(host.out, "null\n");
}

// A default configuration with no semicolon setting makes ';' an invalid character.
TEST(WrenEmbedding, SemicolonsAreCharactersOnlyWhenAccepted) {
  WrenVMConfig config;
  wrenInitConfiguration(&config);
  std::string errors;
  config.userData = &errors;
  config.errorCallback = [](WrenVM* vm, WrenErrorType, const char* module, int line, const char* message) {
    *static_cast<std::string*>(wrenGetUserData(vm)) += std::string(module) + "(" + std::to_string(line) + "): " + message + "\n";
  };
  WrenVM* vm = wrenCreateVM(&config);
  EXPECT_EQ(wrenInterpret(vm, "plain", "var x = 1;"), WREN_RESULT_COMPILE_ERROR);
  EXPECT_EQ(errors, "plain(1): Error: Invalid character ';'.\n");
  wrenDestroyVM(vm);
}

TEST(WrenEmbedding, ClassAttributesReachTheClass) {
  Host host;
  ASSERT_EQ(host.run("#!group(key = 1)\nclass A {\n  #!flag\n  static f() {}\n}\nclass B {}"), WREN_RESULT_SUCCESS)
      << host.errors;
  ObjModule* main = wrenFindModule(host.vm, "main");
  Value a = wrenFindModuleVariable(host.vm, main, "A");
  Value b = wrenFindModuleVariable(host.vm, main, "B");
  ASSERT_TRUE(IS_CLASS(a) && IS_CLASS(b));
  // A class with no attributes keeps null, not an empty instance.
  EXPECT_TRUE(IS_NULL(AS_CLASS(b)->attributes));
  Value attributes = AS_CLASS(a)->attributes;
  ASSERT_TRUE(IS_INSTANCE(attributes));
  ObjInstance* instance = AS_INSTANCE(attributes);
  ASSERT_EQ(instance->numFields, 2u);
  // _attributes: {"group": {"key": [1]}}; _methods: {"static f()": {null: {"flag": [null]}}}
  ObjMap* classMap = AS_MAP(instance->fields[0]);
  Value group = wrenMapLookup(classMap, wrenNewString(host.vm, "group"));
  ASSERT_TRUE(IS_MAP(group));
  Value key = wrenMapLookup(AS_MAP(group), wrenNewString(host.vm, "key"));
  ASSERT_TRUE(IS_LIST(key));
  EXPECT_EQ(AS_NUM(AS_LIST(key)->elements.data[0]), 1);
  ObjMap* methods = AS_MAP(instance->fields[1]);
  Value method = wrenMapLookup(methods, wrenNewString(host.vm, "static f()"));
  ASSERT_TRUE(IS_MAP(method));
  // Attributes given without a group are stored under the null key.
  Value ungrouped = wrenMapLookup(AS_MAP(method), NULL_VAL);
  ASSERT_TRUE(IS_MAP(ungrouped));
  Value flag = wrenMapLookup(AS_MAP(ungrouped), wrenNewString(host.vm, "flag"));
  ASSERT_TRUE(IS_LIST(flag));
  EXPECT_TRUE(IS_NULL(AS_LIST(flag)->elements.data[0]));
}

TEST(WrenMemory, EveryBlockIsReturnedWhenTheMachineIsDestroyed) {
  // The scripts cover a forced collection, a yielded fiber with a runtime error, a compile error
  // and a suspended fiber, each leaving different leftovers for destroy to free.
  const char* scripts[] = {
      "var l = []\nfor (i in 1..1000) l.add(\"s%(i)\")\nSystem.gc()",
      "Fiber.new { Fiber.yield(1) }.call()\nFn.new { 1 + null }.call()",
      "class A {\n  foo( {}\n}",
      "var f = Fiber.new { Fiber.suspend() }\nf.call()",
  };
  for (const char* script : scripts) {
    Host host;
    // Results are ignored because some scripts fail on purpose; only the block count matters.
    host.run(kHostClasses);
    host.run("var p = Probe.new()\nvar q = Point.new(1, 2)");
    host.run(script);
    host.destroy();
    EXPECT_EQ(host.liveBlocks, 0) << script;
  }
}

TEST(WrenMemoryDeathTest, AFailingAllocatorEndsTheProcessWithAMessage) {
  EXPECT_DEATH(
      {
        WrenVMConfig config;
        wrenInitConfiguration(&config);
        static int budget;
        budget = 100;
        config.reallocateCallback = [](void* memory, size_t newSize, void*) -> void* {
          if (newSize == 0) {
            std::free(memory);
            return nullptr;
          }
          // With budget 100, requests one to a hundred leave 99 down to 0, and the 101st nonzero
          // request gets null.
          return --budget < 0 ? nullptr : std::realloc(memory, newSize);
        };
        wrenCreateVM(&config);
      },
      "wren: out of memory \\(allocating [0-9]+ bytes\\)");
}

TEST(WrenCollector, CollectsOnlyPastTheThresholdOrWhenAsked) {
  Host host;
  ASSERT_EQ(host.run(kHostClasses), WREN_RESULT_SUCCESS);
  // Earlier tests may have finalized probes, so the counter restarts at zero.
  Host::sFinalized = 0;
  // Unreachable probes stay until a collection runs; far below 10 MiB none does.
  ASSERT_EQ(host.run("for (i in 1..100) Probe.new()"), WREN_RESULT_SUCCESS);
  EXPECT_EQ(Host::sFinalized, 0);
  ASSERT_EQ(host.run("var kept = Probe.new()\nSystem.gc()"), WREN_RESULT_SUCCESS);
  EXPECT_EQ(Host::sFinalized, 100);
  // The next threshold follows the live heap: live + 50 %, at least 1 MiB.
  EXPECT_EQ(host.vm->nextGC, 1048576u);
  ASSERT_EQ(host.run("var big = List.filled(1000000, 0)\nSystem.gc()"), WREN_RESULT_SUCCESS);
  uint64_t live = host.vm->bytesAllocated;
  // The million-element list alone exceeds 8,000,000 bytes, so the threshold now follows live plus
  // 50 % instead of the floor.
  EXPECT_GT(live, 8000000u);
  EXPECT_EQ(host.vm->nextGC, live + live * 50 / 100);
  // Allocating past the threshold collects without being asked.
  ASSERT_EQ(host.run("big = null\nfor (i in 1..10) Probe.new()"), WREN_RESULT_SUCCESS);
  // Dropping big and making ten probes stays under the threshold, so no collection runs and the
  // count stays at 100.
  EXPECT_EQ(Host::sFinalized, 100);
  // Two million elements push the heap past the threshold, so a collection runs unasked and
  // finalizes the ten new probes; kept is still reachable.
  ASSERT_EQ(host.run("var junk = List.filled(2000000, 0)"), WREN_RESULT_SUCCESS);
  EXPECT_EQ(Host::sFinalized, 110);
}

TEST(WrenCollector, ARemovedMapEntryNoLongerKeepsItsValue) {
  Host host;
  ASSERT_EQ(host.run(kHostClasses), WREN_RESULT_SUCCESS);
  Host::sFinalized = 0;
  ASSERT_EQ(host.run("var m = {\"a\": Probe.new(), \"b\": Probe.new()}\nm.remove(\"a\")\nSystem.gc()"),
            WREN_RESULT_SUCCESS);
  // Only the probe under "a" goes; the one under "b" is still held by m.
  EXPECT_EQ(Host::sFinalized, 1);
}

TEST(WrenCollector, TemporaryRootsKeepObjectsUntilPopped) {
  Host host;
  ASSERT_EQ(host.run(kHostClasses), WREN_RESULT_SUCCESS);
  ObjModule* main = wrenFindModule(host.vm, "main");
  ObjClass* probe = AS_CLASS(wrenFindModuleVariable(host.vm, main, "Probe"));
  Host::sFinalized = 0;
  // Nothing in the script refers to this object, so only the temporary root keeps it through the
  // first collection.
  ObjForeign* held = wrenNewForeignObject(host.vm, probe, 8);
  wrenPushTempRoot(host.vm, &held->obj);
  wrenCollectGarbage(host.vm);
  EXPECT_EQ(Host::sFinalized, 0);
  wrenPopTempRoot(host.vm);
  wrenCollectGarbage(host.vm);
  EXPECT_EQ(Host::sFinalized, 1);
}

TEST(WrenCollector, StressCollectionsKeepEverythingReachable) {
  Host host(true);
  ASSERT_EQ(host.run(kHostClasses), WREN_RESULT_SUCCESS);
  const char* source = R"wren(
var m = {}
for (i in 1..50) m["k%(i)"] = [i, "v%(i)", i..i + 1]
var s = 0
for (e in m) s = s + e.value[0]
System.print(s)
#!meta(x = "y")
class C {
  construct new() { _p = Point.new(1, 2) }
  p { _p }
}
System.print(C.new().p.x)
)wren";
  ASSERT_EQ(host.run(source), WREN_RESULT_SUCCESS) << host.errors;
  // 1275 is the sum of 1 to 50, read back from the map's first list elements after collections ran
  // throughout.
  EXPECT_EQ(host.out, "1275\n1\n");
}

TEST(WrenMaps, CapacityGrowsAndShrinksAtTheLoadLimits) {
  Host host;
  WrenVM* vm = host.vm;
  ObjMap* map = wrenNewEmptyMap(vm);
  wrenPushTempRoot(vm, &map->obj);
  EXPECT_EQ(map->capacity, 0u);
  wrenMapInsert(vm, map, NUM_VAL(0), NUM_VAL(0));
  EXPECT_EQ(map->capacity, 16u);
  for (int i = 1; i < 12; i++)
    wrenMapInsert(vm, map, NUM_VAL(i), NUM_VAL(i));
  EXPECT_EQ(map->capacity, 16u);
  // Twelve keys fill 16 slots to exactly 75 %, so the 13th doubles the capacity.
  wrenMapInsert(vm, map, NUM_VAL(12), NUM_VAL(12)); // the 13th
  EXPECT_EQ(map->capacity, 32u);
  for (int i = 13; i < 48; i++)
    wrenMapInsert(vm, map, NUM_VAL(i), NUM_VAL(i));
  // The 25th key passes 24 of 32 and doubles again; 48 keys are exactly 75 % of 64, so the
  // capacity stays there.
  EXPECT_EQ(map->capacity, 64u);
  // 48 keys in 64 slots: removing down to 23 (below 24) halves it.
  for (int i = 47; i >= 24; i--)
    wrenMapRemoveKey(vm, map, NUM_VAL(i));
  EXPECT_EQ(map->capacity, 64u);
  wrenMapRemoveKey(vm, map, NUM_VAL(23));
  EXPECT_EQ(map->capacity, 32u);
  // Zero and minus zero are two keys; one NaN pattern is one key.
  wrenMapInsert(vm, map, NUM_VAL(-0.0), NUM_VAL(100));
  // Storing under -0.0 left the value under 0.0 untouched.
  EXPECT_EQ(AS_NUM(wrenMapLookup(map, NUM_VAL(0.0))), 0);
  EXPECT_EQ(AS_NUM(wrenMapLookup(map, NUM_VAL(-0.0))), 100);
  wrenMapInsert(vm, map, NUM_VAL(NAN), NUM_VAL(1));
  wrenMapInsert(vm, map, NUM_VAL(NAN), NUM_VAL(2));
  // The second NaN insert replaces the first one's value instead of adding a key.
  EXPECT_EQ(AS_NUM(wrenMapLookup(map, NUM_VAL(NAN))), 2);
  EXPECT_EQ(wrenMapRemoveKey(vm, map, NUM_VAL(12345)), NULL_VAL);
  for (int i = 0; i < 23; i++)
    wrenMapRemoveKey(vm, map, NUM_VAL(i));
  wrenMapRemoveKey(vm, map, NUM_VAL(-0.0));
  wrenMapRemoveKey(vm, map, NUM_VAL(NAN));
  // After the map is emptied, the capacity drops back to 0 and the entry array is released.
  EXPECT_EQ(map->capacity, 0u);
  EXPECT_EQ(map->entries, nullptr);
  wrenPopTempRoot(vm);
}

TEST(WrenMaps, ATombstoneIsReusedAndWalkedPast) {
  Host host;
  WrenVM* vm = host.vm;
  ObjMap* map = wrenNewEmptyMap(vm);
  wrenPushTempRoot(vm, &map->obj);
  // Keys that share a first slot in 16: 1, then the next key probing on.
  std::vector<double> keys;
  // The search stops at 100000, and the size check then fails the test if three keys were not
  // found.
  uint32_t first = wrenHashValue(NUM_VAL(1)) % 16;
  for (int k = 1; keys.size() < 3 && k < 100000; k++)
    if (wrenHashValue(NUM_VAL(k)) % 16 == first)
      keys.push_back(k);
  ASSERT_EQ(keys.size(), 3u);
  for (double k : keys)
    wrenMapInsert(vm, map, NUM_VAL(k), NUM_VAL(k));
  // Removing the first colliding key leaves a tombstone in the shared first slot.
  wrenMapRemoveKey(vm, map, NUM_VAL(keys[0]));
  // Lookups walk past the tombstone; the next new colliding key takes it.
  EXPECT_EQ(AS_NUM(wrenMapLookup(map, NUM_VAL(keys[2]))), keys[2]);
  wrenMapInsert(vm, map, NUM_VAL(keys[0]), NUM_VAL(-1));
  EXPECT_TRUE(wrenValuesIdentical(map->entries[first].key, NUM_VAL(keys[0])));
  // The count shows the tombstone was reused, not that a fourth entry was added.
  EXPECT_EQ(map->count, 3u);
  wrenPopTempRoot(vm);
}

TEST(WrenLists, RemovingHalvesTheCapacityWhenHalfEmpty) {
  Host host;
  WrenVM* vm = host.vm;
  ObjList* list = wrenNewList(vm, 0);
  wrenPushTempRoot(vm, &list->obj);
  for (int i = 0; i < 5; i++)
    wrenBufferWrite(vm, &list->elements, NUM_VAL(i));
  // Five writes grow the buffer to 8 slots.
  EXPECT_EQ(list->elements.capacity, 8);
  wrenListRemoveAt(vm, list, 0); // count 5 before: 4 >= 5 fails, keeps 8
  EXPECT_EQ(list->elements.capacity, 8);
  wrenListRemoveAt(vm, list, 0); // count 4 before: halves
  EXPECT_EQ(list->elements.capacity, 4);
  EXPECT_EQ(list->elements.count, 3);
  // The two removals from the front shifted the remaining elements down, so 2 is now first.
  EXPECT_EQ(AS_NUM(list->elements.data[0]), 2);
  wrenPopTempRoot(vm);
}

TEST(WrenText, FormatStringsAndUtf8Ranges) {
  Host host;
  WrenVM* vm = host.vm;
  Value name = wrenNewString(vm, "Foo");
  wrenPushTempRoot(vm, AS_OBJ(name));
  EXPECT_STREQ(AS_CSTRING(wrenStringFormat(vm, "@ metaclass", name)), "Foo metaclass");
  EXPECT_STREQ(AS_CSTRING(wrenStringFormat(vm, "no holes")), "no holes");
  // $ takes a C string and @ takes a string value, filled in order.
  EXPECT_STREQ(AS_CSTRING(wrenStringFormat(vm, "$-@", "text", name)), "text-Foo");
  // Ten bytes: a, one invalid byte, one valid three-byte sequence, four bytes for a code point
  // past the limit, and z.
  ObjString* bytes = AS_STRING(wrenNewStringLength(vm, "a\xff\xe2\x82\xac\xf4\x90\x80\x80z", 10));
  wrenPushTempRoot(vm, &bytes->obj);
  Value cut = wrenNewStringFromRange(vm, bytes, 0, 10, 1);
  // The invalid byte, the continuation bytes and the code point above
  // 0x10FFFF contribute nothing.
  EXPECT_EQ(AS_STRING(cut)->length, 5u);
  // Only a, the three-byte sequence and z survive: 1 + 3 + 1 = 5 bytes.
  EXPECT_EQ(std::string(AS_CSTRING(cut)), "a\xe2\x82\xacz");
  // The highest code point still takes four bytes.
  EXPECT_EQ(AS_STRING(wrenStringFromCodePoint(vm, 0x10ffff))->length, 4u);
  wrenPopTempRoot(vm);
  wrenPopTempRoot(vm);
}

// Printing must match "%.14g" in the C locale whatever the process locale:
// the C library's own formatting is the reference.
TEST(WrenText, NumbersPrintAsPercent14gInAnyLocale) {
  // A fixed seed makes any failing value reproducible by its index.
  std::mt19937_64 random(7);
  std::vector<double> values = {0.0, -0.0, 1e21, 0.1 + 0.2, 100, 1e-300, 5e-324, 1.7976931348623157e308,
                                123456789012345.0, 0.000012345, -2.5, 1e15, 1e14, 99999999999999.5};
  for (int i = 0; i < 20000; i++) {
    uint64_t bits = random();
    double value;
    std::memcpy(&value, &bits, sizeof value);
    // Random bits are kept only when finite; NaNs and infinities are left out of the comparison.
    if (std::isfinite(value))
      values.push_back(value);
    // An integer scaled by a power of two from 2^-40 to 2^39 is exact, giving many values with few
    // significant digits.
    values.push_back(std::ldexp(double(random() % 1000000) - 500000, int(random() % 80) - 40));
  }
  std::vector<std::string> expected;
  for (double value : values) {
    char text[64];
    // Computed before the locale changes, so the expected text uses '.' as its decimal point.
    std::snprintf(text, sizeof text, "%.14g", value);
    expected.push_back(text);
  }
  // The returned string may be overwritten by the next setlocale call, so it is copied first.
  const char* saved = std::setlocale(LC_ALL, nullptr);
  std::string savedLocale = saved ? saved : "C";
  // If the locale is missing, the comparison still runs in the current locale and the skip is
  // reported at the end.
  bool comma = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
  if (comma) {
    char text[16];
    std::snprintf(text, sizeof text, "%g", 1.5);
    EXPECT_STREQ(text, "1,5"); // the locale is really in force
  }
  for (size_t i = 0; i < values.size(); i++) {
    char text[32];
    wrenFormatNumber(values[i], text);
    // Stops at the first mismatch and reports its index into values.
    ASSERT_EQ(std::string(text), expected[i]) << i;
  }
  // Source numbers read the same way under that locale.
  {
    Host host;
    ASSERT_EQ(host.run("System.print(1.5 + 0.25)\nSystem.print(2.5e3)"), WREN_RESULT_SUCCESS);
    EXPECT_EQ(host.out, "1.75\n2500\n");
  }
  // The locale is restored before any skip, so later tests run in the original locale.
  std::setlocale(LC_ALL, savedLocale.c_str());
  if (!comma)
    GTEST_SKIP() << "no de_DE.UTF-8 locale installed (package locales-all)";
}

} // namespace
