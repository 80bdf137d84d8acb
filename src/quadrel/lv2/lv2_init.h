#pragma once
// The LV2 library's entry points: the plug-in descriptors (one per legal I/O
// of the effect), the single X11 UI descriptor, and the C callbacks behind
// them, which guard the floating-point state, cast the handle to LV2Client
// and forward.
//
// A plug-in library expands QUADREL_LV2_ENTRY_POINT(EffectClass) in exactly
// one source file; that defines the three exported functions lv2_descriptor,
// lv2ui_descriptor and GenerateManifestFromClient. The library's linker
// version script (lv2.map) then hides everything else.
//
// The descriptors are built on the first call of either descriptor function
// (from a throw-away client that describes the effect) and live as long as
// the library: they are freed when it is unloaded. The build runs once even when two threads make the first call
// together.
#include "quadrel/client/client.h"
#include "quadrel/core/fpu.h"
#include "quadrel/lv2/ttl.h"

#include <lv2/core/lv2.h>
#include <lv2/ui/ui.h>

#include <cstdint>

namespace quadrel {

struct LV2Module;

// One plug-in descriptor as the host sees it, plus what the callbacks need
// to make an instance. The host only ever holds a pointer to `lv2`.
struct LV2PluginDescriptor {
  LV2_Descriptor lv2;
  const LV2Module* module;
  int legalIOIndex;
};

// Everything the library builds once. [any] after building. Its destructor,
// which runs when the library is unloaded, frees the descriptor records and
// their URIs: hosts that scan load and unload a plug-in many times.
struct LV2Module {
  LV2Module() = default;
  ~LV2Module();
  LV2Module(const LV2Module&) = delete;
  LV2Module& operator=(const LV2Module&) = delete;

  Client* (*createClient)() = nullptr;
  LV2PluginDescriptor* descriptors = nullptr;
  uint32_t numDescriptors = 0;
  bool hasUI = false;
  LV2UI_Descriptor uiDescriptor{};
};

// Fills `module` with the descriptors of the effect that `create` makes.
// [any]
void buildAllLV2Descriptors(LV2Module& module, Client* (*create)());

// Descriptor `index`, or null past the last one. [any]
const LV2_Descriptor* lv2DescriptorAt(const LV2Module& module, uint32_t index) noexcept;
// The UI descriptor for index 0 of a plug-in with an editor, else null. [any]
const LV2UI_Descriptor* lv2UIDescriptorAt(const LV2Module& module, uint32_t index) noexcept;

template <class T>
const LV2Module& lv2ModuleFor() {
  static LV2Module module;
  // A function-local static initialises once, also under concurrent first
  // calls.
  static const bool built = (buildAllLV2Descriptors(module, &createClientForLV2<T>), true);
  (void)built;
  return module;
}

template <class T>
const LV2_Descriptor* lv2_descriptor_templated(uint32_t index) {
  FloatingPointGuard guard;
  return lv2DescriptorAt(lv2ModuleFor<T>(), index);
}

template <class T>
const LV2UI_Descriptor* lv2ui_descriptor_templated(uint32_t index) {
  FloatingPointGuard guard;
  return lv2UIDescriptorAt(lv2ModuleFor<T>(), index);
}

} // namespace quadrel

#define QUADREL_LV2_ENTRY_POINT(ClientClass)                                                 \
  extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {         \
    return ::quadrel::lv2_descriptor_templated<ClientClass>(index);                          \
  }                                                                                          \
  extern "C" LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor(uint32_t index) {     \
    return ::quadrel::lv2ui_descriptor_templated<ClientClass>(index);                        \
  }                                                                                          \
  extern "C" LV2_SYMBOL_EXPORT int GenerateManifestFromClient(                               \
      char* manifestBuf, int manifestBufLen, const char* binaryFileName,                     \
      int binaryFileNameLen) {                                                               \
    return ::quadrel::GenerateManifestFromClient_templated<ClientClass>(                     \
        manifestBuf, manifestBufLen, binaryFileName, binaryFileNameLen);                     \
  }
