// Loads a plug-in library, uses it as a scanning host would, and unloads it,
// over and over: what one load leaves behind after its unload shows up
// multiplied under valgrind (unload_test.sh).
//
//   load_cycles lv2|vst3 LIBRARY CYCLES
//
// LV2: both descriptors, the manifest, and an instance that runs a block.
// VST3: the module entry and exit, the factory, and an instance that is
// initialised, set up, processes a block, has its state read and is
// released.
#include "quadrel/vst3/abi.h"

#include "host_doubles.h"
#include "lv2_host.h"
#include "vst3_module.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace quadrel;

bool fail(const char* what) {
  std::fprintf(stderr, "load_cycles: %s\n", what);
  return false;
}

bool lv2Cycle(void* library) {
  using Descriptor = const LV2_Descriptor* (*)(uint32_t);
  using UIDescriptor = const LV2UI_Descriptor* (*)(uint32_t);
  using Manifest = int (*)(char*, int, const char*, int);
  auto descriptorAt = reinterpret_cast<Descriptor>(dlsym(library, "lv2_descriptor"));
  auto uiDescriptorAt = reinterpret_cast<UIDescriptor>(dlsym(library, "lv2ui_descriptor"));
  auto manifest = reinterpret_cast<Manifest>(dlsym(library, "GenerateManifestFromClient"));
  if (!descriptorAt || !uiDescriptorAt || !manifest)
    return fail("an LV2 entry point is missing");
  const LV2_Descriptor* d = descriptorAt(0);
  if (!d || !uiDescriptorAt(0))
    return fail("no descriptor");
  std::vector<char> text(size_t(manifest(nullptr, 0, "x.so", 4)));
  manifest(text.data(), int(text.size()), "x.so", 4);

  // One control input per parameter; a stereo effect.
  text.push_back('\0');
  int params = 0;
  const char* kControl = "a lv2:InputPort , lv2:ControlPort";
  for (const char* p = std::strstr(text.data(), kControl); p; p = std::strstr(p + 1, kControl))
    ++params;
  quadrel::test::HostFeatures host(256);
  quadrel::test::Instance instance(d, 48000, host.get(), params, 2, 2, 256);
  if (!instance.handle)
    return fail("no instance");
  d->activate(instance.handle);
  instance.run(256);
  d->deactivate(instance.handle);
  return true;
}

bool vst3Cycle(void* library) {
  using namespace quadrel::vst3;
  zorvane::test::Vst3Module module;
  if (const char* why = module.open(library))
    return fail(why);
  IPluginFactory* factory = module.factory;
  const PClassInfo& info = module.info;
  auto exit = module.exit;
  void* object = nullptr;
  if (factory->createInstance(info.cid, IComponent::iid.bytes, &object) != kResultOk)
    return fail("no instance");
  auto* component = static_cast<IComponent*>(object);
  IAudioProcessor* processor = nullptr;
  component->queryInterface(IAudioProcessor::iid.bytes, reinterpret_cast<void**>(&processor));
  bool ok = processor && component->initialize(nullptr) == kResultOk;
  if (ok) {
    ProcessSetup setup{kRealtime, kSample32, 256, 48000.0};
    processor->setupProcessing(setup);
    component->setActive(1);
    processor->setProcessing(1);
    std::vector<float> left(256), right(256);
    float* channels[2] = {left.data(), right.data()};
    AudioBusBuffers in{}, out{};
    in.numChannels = out.numChannels = 2;
    in.channelBuffers32 = out.channelBuffers32 = channels;
    ProcessData data{};
    data.processMode = kRealtime;
    data.symbolicSampleSize = kSample32;
    data.numSamples = 256;
    data.numInputs = data.numOutputs = 1;
    data.inputs = &in;
    data.outputs = &out;
    processor->process(data);
    processor->setProcessing(0);
    component->setActive(0);
    vst3::test::MemoryStream state;
    ok = component->getState(&state) == kResultOk;
    state.pos = 0;
    ok = ok && component->setState(&state) == kResultOk;
    component->terminate();
  }
  if (processor)
    processor->release();
  component->release();
  factory->release();
  exit();
  return ok || fail("the instance did not work");
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 4 || (std::strcmp(argv[1], "lv2") != 0 && std::strcmp(argv[1], "vst3") != 0)) {
    std::fprintf(stderr, "usage: load_cycles lv2|vst3 LIBRARY CYCLES\n");
    return 2;
  }
  const bool lv2 = std::strcmp(argv[1], "lv2") == 0;
  const int cycles = std::atoi(argv[3]);
  for (int i = 0; i < cycles; ++i) {
    void* library = dlopen(argv[2], RTLD_NOW | RTLD_LOCAL);
    if (!library) {
      std::fprintf(stderr, "load_cycles: %s\n", dlerror());
      return 1;
    }
    const bool ok = lv2 ? lv2Cycle(library) : vst3Cycle(library);
    if (dlclose(library) != 0 || !ok)
      return 1;
  }
  return 0;
}
