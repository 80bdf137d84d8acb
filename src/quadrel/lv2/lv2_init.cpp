#include "quadrel/lv2/lv2_init.h"

#include "quadrel/core/alloc.h"
#include "quadrel/core/cancellation.h"
#include "quadrel/lv2/lv2client.h"

#include <lv2/instance-access/instance-access.h>

#include <cstdlib>
#include <cstring>

namespace quadrel {

namespace {

char* heapCopy(const char* text) {
  const size_t n = std::strlen(text) + 1;
  char* copy = static_cast<char*>(std::malloc(n));
  if (!copy)
    onOutOfMemory();
  std::memcpy(copy, text, n);
  return copy;
}

LV2Client* asInstance(LV2_Handle handle) { return static_cast<LV2Client*>(handle); }

// ---- Plug-in callbacks.

LV2_Handle instantiate(const LV2_Descriptor* descriptor, double sampleRate, const char*,
                       const LV2_Feature* const* features) {
  FloatingPointGuard guard;
  // Refused before anything is built, so a failed instantiation leaves
  // nothing behind.
  if (!LV2Client::hasRequiredFeatures(features) || !isSupportedSampleRate(sampleRate))
    return nullptr;
  // The host hands back the pointer it got, which is the first member of
  // our own descriptor record.
  const auto* ours = reinterpret_cast<const LV2PluginDescriptor*>(descriptor);
  Client* client = ours->module->createClient();
  LV2Client* instance = mallocNew<LV2Client>(client, ours->legalIOIndex);
  if (!instance->instantiate(sampleRate, features)) {
    destroyFree(instance);
    return nullptr;
  }
  return instance;
}

// run and connect_port are the audio-thread calls, which a host may cancel:
// each is a frame without cleanups around the guarded work (cancellation.h).
[[gnu::noinline]] void connectPortHeld(LV2_Handle handle, uint32_t port, void* data) {
  FloatingPointGuard guard;
  asInstance(handle)->connectPort(port, data);
}

void connectPort(LV2_Handle handle, uint32_t port, void* data) {
  const HeldCancellation held = holdCancellation();
  connectPortHeld(handle, port, data);
  releaseCancellation(held);
}

void activate(LV2_Handle handle) {
  FloatingPointGuard guard;
  asInstance(handle)->activate();
}

[[gnu::noinline]] void runHeld(LV2_Handle handle, uint32_t frames) {
  FloatingPointGuard guard;
  asInstance(handle)->run(frames);
}

void run(LV2_Handle handle, uint32_t frames) {
  const HeldCancellation held = holdCancellation();
  runHeld(handle, frames);
  releaseCancellation(held);
}

void deactivate(LV2_Handle) {}

// UI handles whose instance the host cleaned up first. They wait here for
// the host's cleanup of the UI, and a host that never gives one leaves them
// to the library's unloading rather than to a leak.
class OrphanedUIs {
public:
  OrphanedUIs() { mutex_.lazyThreadSafeInitialization(); }
  ~OrphanedUIs() {
    for (LV2UIInstance* ui : list_)
      destroyFree(ui);
  }
  void add(LV2UIInstance* ui) {
    ScopedLock lock(mutex_);
    list_.append(ui);
  }
  void remove(LV2UIInstance* ui) {
    ScopedLock lock(mutex_);
    for (size_t i = 0; i < list_.length(); ++i)
      if (list_[i] == ui) {
        list_.removeSwap(i);
        return;
      }
  }

private:
  UncheckedMutex mutex_; // [ui]
  Vec<LV2UIInstance*> list_;
};

OrphanedUIs& orphanedUIs() {
  static OrphanedUIs orphans;
  return orphans;
}

void cleanup(LV2_Handle handle) {
  FloatingPointGuard guard;
  if (!handle)
    return;
  LV2Client* instance = asInstance(handle);
  if (LV2UIInstance* ui = instance->attachedUI())
    orphanedUIs().add(ui);
  destroyFree(instance);
}

// ---- UI callbacks. The UI handle is an LV2UIInstance, never the plug-in
// instance itself: a host may clean up the instance first.

LV2UIInstance* asUI(LV2UI_Handle handle) { return static_cast<LV2UIInstance*>(handle); }

LV2UI_Handle instantiateUI(const LV2UI_Descriptor*, const char*, const char*,
                           LV2UI_Write_Function writeFunction, LV2UI_Controller controller,
                           LV2UI_Widget* widget, const LV2_Feature* const* features) {
  FloatingPointGuard guard;
  if (!features)
    return nullptr;
  const LV2_Feature* access = nullptr;
  for (const LV2_Feature* const* f = features; *f; ++f) {
    if ((*f)->URI && std::strcmp((*f)->URI, LV2_INSTANCE_ACCESS_URI) == 0) {
      access = *f;
      break;
    }
  }
  if (!access || !access->data)
    return nullptr;
  LV2Client* instance = asInstance(access->data);
  // One editor serves one UI: a second UI of the same instance is refused,
  // so the host knows it has none, rather than given the first one's window.
  LV2UIInstance* ui = mallocNew<LV2UIInstance>();
  if (!instance->attachUI(ui)) {
    destroyFree(ui);
    return nullptr;
  }
  if (!instance->instantiateUI(writeFunction, controller, widget, features)) {
    instance->detachUI(ui);
    destroyFree(ui);
    return nullptr;
  }
  return ui;
}

void cleanupUI(LV2UI_Handle handle) {
  FloatingPointGuard guard;
  if (!handle)
    return;
  LV2UIInstance* ui = asUI(handle);
  if (LV2Client* instance = ui->instance) {
    instance->cleanupUI();
    instance->detachUI(ui);
  } else {
    orphanedUIs().remove(ui);
  }
  destroyFree(ui);
}

void portEventUI(LV2UI_Handle handle, uint32_t port, uint32_t bufferSize, uint32_t format,
                 const void* buffer) {
  FloatingPointGuard guard;
  if (handle)
    if (LV2Client* instance = asUI(handle)->instance)
      instance->portEventUI(port, bufferSize, format, buffer);
}

// 0 keeps the host calling; a UI whose instance is gone tells the host it
// is closed.
int idleUI(LV2UI_Handle handle) {
  FloatingPointGuard guard;
  LV2Client* instance = handle ? asUI(handle)->instance : nullptr;
  return instance ? instance->idleUI() : 1;
}

// The host's size notices leave the editor as it is.
int uiResize(LV2UI_Feature_Handle, int, int) {
  FloatingPointGuard guard;
  return 0;
}

const LV2UI_Resize kUIResize = {nullptr, &uiResize};
const LV2UI_Idle_Interface kUIIdle = {&idleUI};

const void* extensionDataUI(const char* uri) {
  if (uri && std::strcmp(uri, LV2_UI__resize) == 0)
    return &kUIResize;
  if (uri && std::strcmp(uri, LV2_UI__idleInterface) == 0)
    return &kUIIdle;
  return nullptr;
}

} // namespace

LV2Module::~LV2Module() {
  for (uint32_t i = 0; i < numDescriptors; ++i)
    std::free(const_cast<char*>(descriptors[i].lv2.URI));
  std::free(descriptors);
  std::free(const_cast<char*>(uiDescriptor.URI));
}

void buildAllLV2Descriptors(LV2Module& module, Client* (*create)()) {
  module.createClient = create;
  Client* client = create();
  const PluginInfo& info = client->info();
  const Vec<LegalIO>& ios = client->legalIOs();

  // The records stay where they are until the library is unloaded: hosts
  // keep pointers to them.
  module.numDescriptors = uint32_t(ios.length());
  module.descriptors = static_cast<LV2PluginDescriptor*>(
      std::calloc(ios.length() ? ios.length() : 1, sizeof(LV2PluginDescriptor)));
  if (!module.descriptors)
    onOutOfMemory();
  char uri[256];
  for (size_t i = 0; i < ios.length(); ++i) {
    sprintPluginURI_IO(uri, sizeof uri, info.pluginHomepage, info.pluginUniqueID, ios[i]);
    LV2PluginDescriptor& d = module.descriptors[i];
    d.lv2.URI = heapCopy(uri);
    d.lv2.instantiate = &instantiate;
    d.lv2.connect_port = &connectPort;
    d.lv2.activate = &activate;
    d.lv2.run = &run;
    d.lv2.deactivate = &deactivate;
    d.lv2.cleanup = &cleanup;
    d.lv2.extension_data = nullptr;
    d.module = &module;
    d.legalIOIndex = int(i);
  }

  module.hasUI = info.hasGUI;
  if (info.hasGUI) {
    sprintUIURI(uri, sizeof uri, info.pluginHomepage, info.pluginUniqueID);
    module.uiDescriptor.URI = heapCopy(uri);
    module.uiDescriptor.instantiate = &instantiateUI;
    module.uiDescriptor.cleanup = &cleanupUI;
    module.uiDescriptor.port_event = &portEventUI;
    module.uiDescriptor.extension_data = &extensionDataUI;
  }
  destroyFree(client);
}

const LV2_Descriptor* lv2DescriptorAt(const LV2Module& module, uint32_t index) noexcept {
  return index < module.numDescriptors ? &module.descriptors[index].lv2 : nullptr;
}

const LV2UI_Descriptor* lv2UIDescriptorAt(const LV2Module& module, uint32_t index) noexcept {
  return module.hasUI && index == 0 ? &module.uiDescriptor : nullptr;
}

} // namespace quadrel
