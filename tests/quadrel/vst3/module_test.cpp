// The test effect built as a VST3 module and loaded with dlopen, as a host
// loads it: its exported symbols, the class factory, and an instance made by
// the factory and driven through its interfaces.
#include "host_doubles.h"
#include "test_host.h"
#include "zorvane_programs.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <sstream>
#include <string>

namespace quadrel::vst3::test {
namespace {

using GetFactoryFn = IPluginFactory* (*)();
using ModuleEntryFn = bool (*)(void*);
using ModuleExitFn = bool (*)();

// Owns one dlopen handle on the built test module for the length of a test. A failed load is
// reported through EXPECT_NE with the loader's message and leaves the handle null, so each test
// checks it before use.
class Module {
public:
  // RTLD_NOW resolves every undefined reference at load time, so a module with a missing symbol
  // fails here rather than on a later call. RTLD_LOCAL keeps its symbols out of the global
  // namespace seen by later lookups.
  Module() : handle(dlopen(QUADREL_TEST_PLUGIN, RTLD_NOW | RTLD_LOCAL)) {
    EXPECT_NE(handle, nullptr) << dlerror();
  }
  // dlclose is skipped when the load failed, since the handle is null then.
  ~Module() {
    if (handle)
      dlclose(handle);
  }
  // Looks up a symbol bound to the VST3ABI_1.0 version node with dlvsym and casts it to the
  // caller's function pointer type. It yields null when the module has no such name under that
  // version, which the tests assert against.
  template <class Fn>
  Fn versioned(const char* name) {
    return reinterpret_cast<Fn>(dlvsym(handle, name, "VST3ABI_1.0"));
  }
  void* handle;
};

// Every symbol the module defines for the dynamic linker.
std::set<std::string> definedDynamicSymbols(const char* path) {
  std::set<std::string> names;
  // readelf prints one row per dynamic symbol; --wide keeps long names on one row, so the
  // whitespace split below sees all eight columns.
  const std::string command = std::string(ZORVANE_PROGRAM_READELF " --dyn-syms --wide ") + path;
  FILE* pipe = popen(command.c_str(), "r");
  // Without the pipe the set stays empty, so the caller's comparison with the expected set fails
  // instead of passing.
  if (!pipe)
    return names;
  char line[1024];
  while (std::fgets(line, sizeof line, pipe)) {
    std::istringstream fields(line);
    std::string num, value, size, type, bind, vis, ndx, name;
    // Rows with fewer than eight fields, such as blank lines and table titles, are skipped.
    if (!(fields >> num >> value >> size >> type >> bind >> vis >> ndx >> name))
      continue;
    // Keeps only defined, non-local symbols. It drops the column header, rows whose first field is
    // not an index ending in ':', undefined imports, and section and file markers. num is
    // non-empty here because the extraction above succeeded, so back() is valid.
    if (num == "Num:" || num.back() != ':' || ndx == "UND" || type == "SECTION" || type == "FILE" || bind == "LOCAL")
      continue;
    // Prefixing the type lets the test tell the function entry points apart from the version node,
    // which readelf lists as an object.
    names.insert(type + " " + name);
  }
  pclose(pipe);
  return names;
}

TEST(Module, ExportsExactlyTheThreeEntryPointsUnderTheirVersion) {
  const std::set<std::string> want = {"FUNC GetPluginFactory@@VST3ABI_1.0",
                                      "FUNC ModuleEntry@@VST3ABI_1.0", "FUNC ModuleExit@@VST3ABI_1.0",
                                      "OBJECT VST3ABI_1.0"}; // the version node itself
  // Comparing whole sets fails on any extra exported symbol as well as on a missing one.
  EXPECT_EQ(definedDynamicSymbols(QUADREL_TEST_PLUGIN), want);

  Module m;
  ASSERT_NE(m.handle, nullptr);
  auto entry = m.versioned<ModuleEntryFn>("ModuleEntry");
  auto exit = m.versioned<ModuleExitFn>("ModuleExit");
  ASSERT_NE(entry, nullptr);
  ASSERT_NE(exit, nullptr);
  // ModuleEntry takes the module handle and must return true; ModuleExit is then called to balance
  // it.
  EXPECT_TRUE(entry(m.handle));
  EXPECT_TRUE(exit());
  // A non-exported C++ symbol of the client must not be reachable by plain dlsym. Only the
  // version-bound entry points are visible.
  EXPECT_EQ(dlsym(m.handle, "_ZN7quadrel4vst312VST3ClientC1EPNS_6ClientE"), nullptr)
      << "internal symbols stay hidden";
}

TEST(Module, TheFactoryIsSharedUntilItsLastRelease) {
  Module m;
  auto get = m.versioned<GetFactoryFn>("GetPluginFactory");
  ASSERT_NE(get, nullptr);
  // Both calls must return the same object, each call adding one reference, so b's release drops
  // the count from two to one.
  IPluginFactory* a = get();
  IPluginFactory* b = get();
  EXPECT_EQ(a, b);
  EXPECT_EQ(b->release(), 1u) << "the second call added a reference";
  void* f3 = nullptr;
  // Querying the third factory interface hands back the same pointer and adds a reference, which
  // the release through f3 below balances.
  ASSERT_EQ(a->queryInterface(IPluginFactory3::iid.bytes, &f3), kResultOk);
  EXPECT_EQ(f3, static_cast<void*>(a));
  // none starts non-null, so the check below proves that a failed query writes null into the out
  // pointer.
  void* none = &none;
  EXPECT_EQ(a->queryInterface(IComponent::iid.bytes, &none), kNoInterface);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(static_cast<FUnknown*>(f3)->release(), 1u);
  // This release drops the last reference. The next GetPluginFactory call must therefore build a
  // fresh factory, whose single reference the release below takes to zero.
  EXPECT_EQ(a->release(), 0u);
  IPluginFactory* c = get(); // a new factory, built again
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->countClasses(), 1);
  EXPECT_EQ(c->release(), 0u);
}

TEST(Module, DescribesItsOneClass) {
  Module m;
  IPluginFactory* factory = m.versioned<GetFactoryFn>("GetPluginFactory")();
  auto* f3 = static_cast<IPluginFactory3*>(factory);

  PFactoryInfo fi{};
  ASSERT_EQ(factory->getFactoryInfo(&fi), kResultOk);
  EXPECT_STREQ(fi.vendor, "Vantor");
  EXPECT_STREQ(fi.url, "https://vantor.example/testfx");
  EXPECT_STREQ(fi.email, "support@quadrel.invalid") << "placeholder for an empty address";
  EXPECT_EQ(fi.flags, PFactoryInfo::kUnicode);
  // A null info pointer is accepted with kResultOk rather than rejected.
  EXPECT_EQ(factory->getFactoryInfo(nullptr), kResultOk);

  EXPECT_EQ(factory->countClasses(), 1);
  PClassInfo ci{};
  // Only index 0 is valid. The index one past the end, a negative index and a null output are each
  // refused with kInvalidArgument.
  EXPECT_EQ(factory->getClassInfo(1, &ci), kInvalidArgument);
  EXPECT_EQ(factory->getClassInfo(-1, &ci), kInvalidArgument);
  EXPECT_EQ(factory->getClassInfo(0, nullptr), kInvalidArgument);
  ASSERT_EQ(factory->getClassInfo(0, &ci), kResultOk);
  EXPECT_STREQ(ci.name, "Testfx");

  // The class id shared by all three info calls and by createInstance below.
  const unsigned char cid[16] = {0x0B, 0x20, 0xBA, 0x92, 0x0C, 0xE0, 0xB1, 0x45,
                                 'r',  't',  'n',  'V',  '2',  '7',  'q',  'K'};
  PClassInfo2 c2{};
  ASSERT_EQ(f3->getClassInfo2(0, &c2), kResultOk);
  EXPECT_EQ(std::memcmp(c2.cid, cid, 16), 0);
  EXPECT_EQ(std::memcmp(ci.cid, cid, 16), 0);
  EXPECT_EQ(c2.cardinality, 0x7FFFFFFF);
  EXPECT_STREQ(c2.category, "Audio Module Class");
  EXPECT_EQ(c2.classFlags, 2u);
  EXPECT_STREQ(c2.subCategories, "Fx|Pitch Shift");
  EXPECT_STREQ(c2.vendor, "Vantor");
  EXPECT_STREQ(c2.version, "1.0.2");
  EXPECT_STREQ(c2.sdkVersion, "VST 3.6.11");
  EXPECT_EQ(f3->getClassInfo2(1, &c2), kInvalidArgument);

  PClassInfoW cw{};
  // The unicode variant carries the same id and text. Name, vendor and versions come as 16-bit
  // strings, compared through fromString128.
  ASSERT_EQ(f3->getClassInfoUnicode(0, &cw), kResultOk);
  EXPECT_EQ(std::memcmp(cw.cid, cid, 16), 0);
  EXPECT_EQ(fromString128(cw.name), u"Testfx");
  EXPECT_EQ(fromString128(cw.vendor), u"Vantor");
  EXPECT_EQ(fromString128(cw.version), u"1.0.2");
  EXPECT_EQ(fromString128(cw.sdkVersion), u"VST 3.6.11");
  EXPECT_STREQ(cw.category, "Audio Module Class");
  EXPECT_STREQ(cw.subCategories, "Fx|Pitch Shift");
  EXPECT_EQ(cw.classFlags, 2u);
  EXPECT_EQ(f3->getClassInfoUnicode(2, &cw), kInvalidArgument);

  // The factory takes no host context: null and a non-null object both get kNotImplemented.
  EXPECT_EQ(f3->setHostContext(nullptr), kNotImplemented);
  EXPECT_EQ(f3->setHostContext(factory), kNotImplemented);

  // Instances: the class id and a supported interface give the interface.
  void* obj = nullptr;
  ASSERT_EQ(factory->createInstance(reinterpret_cast<const char*>(cid), IEditController::iid.bytes, &obj), kResultOk);
  auto* controller = static_cast<IEditController*>(obj);
  EXPECT_EQ(controller->getParameterCount(), 7);
  EXPECT_EQ(controller->release(), 0u) << "the host holds the only reference";

  // Each pass flips the lowest bit of one byte of the id, so a difference in any single byte must
  // be refused. obj is preset to non-null each time, so the test sees it cleared.
  for (int i = 0; i < 16; ++i) {
    unsigned char wrong[16];
    std::memcpy(wrong, cid, 16);
    wrong[i] ^= 1;
    obj = &obj;
    EXPECT_EQ(factory->createInstance(reinterpret_cast<const char*>(wrong), IComponent::iid.bytes, &obj), kNoInterface);
    EXPECT_EQ(obj, nullptr);
  }
  obj = &obj;
  // The right class asked for an interface the instance lacks is refused the same way.
  EXPECT_EQ(factory->createInstance(reinterpret_cast<const char*>(cid), IPlugView::iid.bytes, &obj), kNoInterface);
  EXPECT_EQ(obj, nullptr);
  EXPECT_EQ(factory->release(), 0u);
}

TEST(Module, AnInstanceFromTheFactoryProcessesAndKeepsItsState) {
  Module m;
  IPluginFactory* factory = m.versioned<GetFactoryFn>("GetPluginFactory")();
  PClassInfo ci{};
  ASSERT_EQ(factory->getClassInfo(0, &ci), kResultOk);
  std::vector<uint8_t> saved;
  // Round 0 sets the gain and saves the component state. Round 1 builds a fresh instance from the
  // same factory and restores that state, so both rounds must give the same output.
  for (int round = 0; round < 2; ++round) {
    void* obj = nullptr;
    ASSERT_EQ(factory->createInstance(ci.cid, IComponent::iid.bytes, &obj), kResultOk);
    TestHost host(static_cast<FUnknown*>(obj));
    HostApplication app(u"Module test host");
    host.start(44100, 512, &app);
    if (round == 0) {
      // Ramp sample 99 holds 100, so gain 0.5 gives 50 there in both rounds.
      ASSERT_EQ(host.controller->setParamNormalized(0, 0.25), kResultOk); // gain 0.5
      MemoryStream state;
      ASSERT_EQ(host.component->getState(&state), kResultOk);
      saved = state.data;
    } else {
      MemoryStream state(saved);
      ASSERT_EQ(host.component->setState(&state), kResultOk);
    }
    const auto out = host.process(TestHost::ramp(300));
    EXPECT_EQ(out.left[99], 50.0f) << "round " << round;
    EXPECT_EQ(host.processor->getLatencySamples(), 441u);
    host.component->terminate();
    // After terminate the component has dropped every reference it took on the host application,
    // leaving only the test's own.
    EXPECT_EQ(app.refs, 1);
  }
  EXPECT_EQ(factory->release(), 0u);
}

} // namespace
} // namespace quadrel::vst3::test
