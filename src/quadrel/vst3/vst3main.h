#pragma once
// The module's entry points. A deliverable names its effect once:
//
//   #include "quadrel/vst3/vst3main.h"
//   QUADREL_VST3_ENTRY_POINT(MyEffect)
//
// which defines the three exported C functions GetPluginFactory, ModuleEntry
// and ModuleExit. The factory registers one "Audio Module Class" described by
// the effect's PluginInfo; each instance is a VST3Client owning a new effect
// client.
#include "quadrel/client/client.h"
#include "quadrel/client/plugininfo.h"
#include "quadrel/vst3/abi.h"

namespace quadrel::vst3 {

class CPluginFactory;

// Allocates and constructs the effect's client (createClient<Effect>()).
using ClientMaker = Client* (*)();

// The factory, built on first use (a temporary client supplies the class
// description) and cached until its last release. The first caller owns the
// factory's first reference; each later call adds one. Safe against
// concurrent calls and against a concurrent last release: a factory being
// destroyed is never handed out, a new one is built instead. [any]
IPluginFactory* getPluginFactoryInternal(ClientMaker makeClient);

// The class's create function; `context` is the ClientMaker. Returns the new
// VST3Client with one reference. [ui]
FUnknown* createVST3Client(void* context);

// The 16-byte class id: 0B 20 BA 92 0C E0 B1 45, then the vendor's and the
// plug-in's four-character identifiers, each reversed. [any]
void makeClassId(const PluginInfo& info, char cid[16]) noexcept;

// The sub-category string of a plug-in category ("Fx" for an unknown one). [any]
const char* subCategoriesFor(PluginCategory category) noexcept;

// Called by a dying factory: drops it from the cache when it is the cached
// one, under the cache's mutex. [any]
void forgetCachedFactory(CPluginFactory* factory) noexcept;

} // namespace quadrel::vst3

#define QUADREL_VST3_ENTRY_POINT(EffectClass)                                                      \
  namespace {                                                                                      \
  ::quadrel::Client* quadrelMakeVST3Client() { return ::quadrel::createClient<EffectClass>(); }    \
  }                                                                                                \
  extern "C" __attribute__((visibility("default"))) ::quadrel::vst3::IPluginFactory*               \
  GetPluginFactory() {                                                                             \
    return ::quadrel::vst3::getPluginFactoryInternal(&quadrelMakeVST3Client);                     \
  }                                                                                                \
  extern "C" __attribute__((visibility("default"))) bool ModuleEntry(void*) { return true; }      \
  extern "C" __attribute__((visibility("default"))) bool ModuleExit() { return true; }
