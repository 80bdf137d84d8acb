#pragma once
// The three entry points of a loaded VST3 library, entered, with the first
// class of its factory: what every driver that loads the library needs.
#include <dlfcn.h>

#include "quadrel/vst3/abi.h"

namespace zorvane::test {

struct Vst3Module {
  bool (*exit)() = nullptr;
  quadrel::vst3::IPluginFactory* factory = nullptr;
  quadrel::vst3::PClassInfo info{};

  // Null when an entry point is missing, entering fails or the factory has
  // no class; otherwise the module is entered and `exit` must be called.
  const char* open(void* library) {
    using namespace quadrel::vst3;
    auto entry = reinterpret_cast<bool (*)(void*)>(dlvsym(library, "ModuleEntry", "VST3ABI_1.0"));
    exit = reinterpret_cast<bool (*)()>(dlvsym(library, "ModuleExit", "VST3ABI_1.0"));
    auto getFactory = reinterpret_cast<IPluginFactory* (*)()>(
        dlvsym(library, "GetPluginFactory", "VST3ABI_1.0"));
    if (!entry || !exit || !getFactory || !entry(library))
      return "a VST3 entry point is missing";
    factory = getFactory();
    if (!factory || factory->getClassInfo(0, &info) != kResultOk)
      return "no factory";
    return nullptr;
  }
};

} // namespace zorvane::test
