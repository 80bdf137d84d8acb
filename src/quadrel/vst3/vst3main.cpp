/*
 * Builds, caches and hands out the module's one plug-in factory, and creates its instances.
 * GetPluginFactory from the entry-point macro calls getPluginFactoryInternal, which, holding
 * gFactoryMutex, returns the cached factory when its count can still be raised, and otherwise
 * builds a new one from a temporary client's PluginInfo and registers a single class. That class's
 * create function is createVST3Client, with the ClientMaker as its context, so each instance gets
 * a fresh client. forgetCachedFactory, called by a dying factory, clears the cache under the same
 * mutex.
 */
#include "quadrel/vst3/vst3main.h"

#include "quadrel/core/alloc.h"
#include "quadrel/core/fpu.h"
#include "quadrel/core/mutex.h"
#include "quadrel/vst3/ipluginbase.h"
#include "quadrel/vst3/vst3client.h"

#include <atomic>
#include <cstdio>
#include <cstring>

namespace quadrel::vst3 {

namespace {

// Used when the plug-in information leaves the homepage or the support
// address empty.
constexpr const char* kPlaceholderUrl = "https://quadrel.invalid/";
constexpr const char* kPlaceholderEmail = "support@quadrel.invalid";

// The live factory, or null. A cache, not an owner: the factory's
// destructor clears it. A factory whose last release has begun may still be
// cached until then, so it is handed out only when its count can be raised
// from a live value.
std::atomic<CPluginFactory*> gPluginFactory{nullptr};
UncheckedMutex gFactoryMutex; // [any]: serialises building, handing out and forgetting the factory

// Null and zero-length strings count as empty alike.
bool isEmpty(const char* s) noexcept {
  return !s || !*s;
}

} // namespace

// Bytes 8 to 11 are the vendor identifier backwards and bytes 12 to 15 the plug-in's: vendor bytes
// "Abcd" land as 'd', 'c', 'b', 'a'.
void makeClassId(const PluginInfo& info, char cid[16]) noexcept {
  static constexpr unsigned char kPrefix[8] = {0x0B, 0x20, 0xBA, 0x92, 0x0C, 0xE0, 0xB1, 0x45};
  std::memcpy(cid, kPrefix, 8);
  for (int i = 0; i < 4; ++i) {
    cid[8 + i] = info.vendorUniqueID[3 - i];
    cid[12 + i] = info.pluginUniqueID[3 - i];
  }
}

const char* subCategoriesFor(PluginCategory category) noexcept {
  switch (category) {
  case PluginCategory::effectAnalysisAndMetering: return "Fx|Analyzer";
  case PluginCategory::effectDelay: return "Fx|Delay";
  case PluginCategory::effectDistortion: return "Fx|Distortion";
  case PluginCategory::effectDynamics: return "Fx|Dynamics";
  case PluginCategory::effectEQ: return "Fx|EQ";
  case PluginCategory::effectImaging: return "Fx|Spatial";
  case PluginCategory::effectModulation: return "Fx|Modulation";
  case PluginCategory::effectPitch: return "Fx|Pitch Shift";
  case PluginCategory::effectReverb: return "Fx|Reverb";
  case PluginCategory::effectOther: return "Fx";
  case PluginCategory::instrumentDrums: return "Instrument|Drum";
  case PluginCategory::instrumentSampler: return "Instrument|Sampler";
  // Synthesizer and miscellaneous instruments share one string; the return after the switch covers
  // values outside the listed cases.
  case PluginCategory::instrumentSynthesizer:
  case PluginCategory::instrumentMisc: return "Instrument|Synth";
  }
  return "Fx";
}

void forgetCachedFactory(CPluginFactory* factory) noexcept {
  ScopedLock lock(gFactoryMutex);
  CPluginFactory* expected = factory;
  // The compare-exchange clears the cache only while it still holds this factory, so a newer
  // factory built while this one was dying stays cached.
  gPluginFactory.compare_exchange_strong(expected, nullptr);
}

FUnknown* createVST3Client(void* context) {
  FloatingPointGuard guard;
  // The maker travels as registerClass's void* context; a null one creates nothing.
  const ClientMaker makeClient = reinterpret_cast<ClientMaker>(context);
  if (!makeClient)
    return nullptr;
  Client* client = makeClient();
  VST3Client* instance = mallocNew<VST3Client>(client);
  return static_cast<IAudioProcessor*>(instance);
}

IPluginFactory* getPluginFactoryInternal(ClientMaker makeClient) {
  FloatingPointGuard guard;
  ScopedLock lock(gFactoryMutex);
  CPluginFactory* cached = gPluginFactory.load();
  // tryAddRef fails for a factory whose count has reached zero, and that factory is then replaced
  // rather than revived.
  if (cached && cached->tryAddRef())
    return cached;

  // A temporary client: only its description is wanted.
  Client* temporary = makeClient();
  const PluginInfo& info = temporary->info();

  PFactoryInfo factoryInfo{};
  copyIntoField(factoryInfo.vendor, sizeof factoryInfo.vendor, info.vendorName);
  copyIntoField(factoryInfo.url, sizeof factoryInfo.url,
                isEmpty(info.pluginHomepage) ? kPlaceholderUrl : info.pluginHomepage);
  copyIntoField(factoryInfo.email, sizeof factoryInfo.email,
                isEmpty(info.vendorSupportEmail) ? kPlaceholderEmail : info.vendorSupportEmail);
  factoryInfo.flags = PFactoryInfo::kUnicode;

  CPluginFactory* factory = mallocNew<CPluginFactory>(factoryInfo);
  // The factory is cached before its class is registered; the held mutex keeps other callers from
  // reaching it until registration ends.
  gPluginFactory.store(factory);

  PClassInfo2 classInfo{};
  makeClassId(info, classInfo.cid);
  classInfo.cardinality = PClassInfo::kManyInstances;
  copyIntoField(classInfo.category, sizeof classInfo.category, "Audio Module Class");
  copyIntoField(classInfo.name, sizeof classInfo.name, info.pluginName);
  classInfo.classFlags = kSimpleModeSupported;
  copyIntoField(classInfo.subCategories, sizeof classInfo.subCategories,
                subCategoriesFor(info.category));
  copyIntoField(classInfo.vendor, sizeof classInfo.vendor, info.vendorName);
  char version[64];
  // Version fields print as dotted numbers: 1, 4 and 0 give "1.4.0".
  std::snprintf(version, sizeof version, "%d.%d.%d", info.publicVersion.major,
                info.publicVersion.minor, info.publicVersion.patch);
  copyIntoField(classInfo.version, sizeof classInfo.version, version);
  copyIntoField(classInfo.sdkVersion, sizeof classInfo.sdkVersion, "VST 3.6.11");
  factory->registerClass(&classInfo, &createVST3Client, reinterpret_cast<void*>(makeClient));

  // The temporary client is destroyed only after every field taken from its info has been written.
  destroyFree(temporary);
  return factory;
}

} // namespace quadrel::vst3
