// Opens and closes the editor of a loaded plug-in over and over while its
// audio runs, then creates and destroys the plug-in with the editor open,
// the way hosts do it: what a cycle leaves behind, touches after freeing or
// leaves running shows up multiplied under valgrind (editor_cycles_test.sh).
//
//   editor_cycles lv2|vst3 LIBRARY OPENS CREATES
//
// The first opening of each run asks for the editor a second time, which
// is refused, and (VST3) closes it twice, as some hosts do. It needs an X server (DISPLAY). The host's parent window is a
// window of its own connection. It fails when the editor's window does not come and
// go with each cycle, when a first frame never reaches the screen, or when
// more threads run at the end than at the start.
#include "quadrel/vst3/abi.h"

#include "host_audio.h"
#include "host_doubles.h"
#include "lv2_host.h"
#include "vst3_module.h"

#include <dirent.h>
#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// Xlib last: its macros (Bool, None) break the headers above.
#include "host_parent.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kBlock = 256;
constexpr double kRate = 48000;

bool fail(const std::string& what) {
  std::fprintf(stderr, "editor_cycles: %s\n", what.c_str());
  return false;
}

int threadCount() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d))
      n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

using HostWindow = zorvane::test::HostParent;

template <class Pred>
bool waitFor(Pred pred, double seconds) {
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  while (Clock::now() < end) {
    if (pred())
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return pred();
}

void sine(float* out, int n, double& phase) { zorvane::test::sine(out, n, 1000, kRate, phase); }

using Audio = zorvane::test::HostAudio;

// The editor's window appears in the parent and paints, then, once closed,
// is gone. The first frame under valgrind can take many seconds, and many
// more on a loaded machine: the deadlines only bound a hang.
bool opened(HostWindow& host) {
  if (!waitFor([&] { return host.child() != 0; }, 120))
    return fail("no editor window in the parent");
  return waitFor([&] { return host.painted(); }, 300) || fail("the editor never painted");
}
bool closed(HostWindow& host) {
  return waitFor([&] { return host.child() == 0; }, 120) || fail("the editor window stayed");
}

// ------------------------------------------------------------------ LV2

struct LV2Plugin {
  const LV2_Descriptor* descriptor = nullptr;
  const LV2UI_Descriptor* ui = nullptr;
  int params = 0;
};

// LV2UI_Write_Function: a host stores what the editor writes.
void uiWrite(LV2UI_Controller, uint32_t, uint32_t, uint32_t, const void*) {}

bool lv2Cycles(void* library, HostWindow& host, int opens, int creates) {
  using Descriptor = const LV2_Descriptor* (*)(uint32_t);
  using UIDescriptor = const LV2UI_Descriptor* (*)(uint32_t);
  auto d = reinterpret_cast<Descriptor>(dlsym(library, "lv2_descriptor"));
  auto u = reinterpret_cast<UIDescriptor>(dlsym(library, "lv2ui_descriptor"));
  if (!d || !u || !d(0) || !u(0))
    return fail("no LV2 descriptors");
  const LV2_Descriptor* descriptor = d(0);
  const LV2UI_Descriptor* ui = u(0);
  constexpr int kParams = 25;

  // One instance with its audio running and the editor opened `opens`
  // times; closed at the end unless `leaveOpen`.
  auto session = [&](int uiOpens, bool leaveOpen) {
    quadrel::test::HostFeatures features(kBlock);
    auto instance = std::make_unique<quadrel::test::Instance>(descriptor, kRate, features.get(),
                                                              kParams, 2, 2, kBlock);
    if (!instance->handle)
      return fail("no instance");
    instance->params[0] = 1;     // Enabled
    instance->params[1] = 0.75f; // Pitch +12
    instance->params[24] = 1;    // Spectrum
    descriptor->activate(instance->handle);
    bool ok = true;
    {
      double phase = 0;
      Audio audio(kBlock, kRate, [&] {
        sine(instance->inputs[0].data(), kBlock, phase);
        instance->inputs[1] = instance->inputs[0];
        instance->run(kBlock);
      });
      quadrel::test::FeatureList uiFeatures;
      uiFeatures.add(LV2_INSTANCE_ACCESS_URI, instance->handle);
      uiFeatures.add(LV2_UI__parent, host.handle());
      uiFeatures.add(LV2_URID__map, features.urids.get());
      for (int i = 0; ok && i < uiOpens; ++i) {
        LV2UI_Widget widget = nullptr;
        LV2UI_Handle h = ui->instantiate(ui, "", "", uiWrite, nullptr, &widget, uiFeatures.get());
        ok = (h && widget) || fail("no UI");
        // A host that asks for a second UI of the same instance is refused.
        if (h && i == 0 && !leaveOpen) {
          LV2UI_Widget second = nullptr;
          ok = !ui->instantiate(ui, "", "", uiWrite, nullptr, &second, uiFeatures.get()) ||
               fail("a second UI of one instance");
        }
        ok = ok && opened(host);
        if (h && !(leaveOpen && i + 1 == uiOpens)) {
          ui->cleanup(h);
          ok = ok && closed(host);
        }
      }
    }
    descriptor->deactivate(instance->handle);
    instance.reset(); // with the editor open when `leaveOpen`
    return ok && closed(host);
  };
  if (!session(opens, false))
    return false;
  for (int i = 0; i < creates; ++i)
    if (!session(1, true))
      return false;
  return true;
}

// ----------------------------------------------------------------- VST3

bool vst3Cycles(void* library, HostWindow& host, int opens, int creates) {
  using namespace quadrel::vst3;
  zorvane::test::Vst3Module module;
  if (const char* why = module.open(library))
    return fail(why);
  IPluginFactory* factory = module.factory;
  const PClassInfo& info = module.info;
  auto exit = module.exit;

  auto session = [&](int viewOpens, bool leaveOpen) {
    void* object = nullptr;
    if (factory->createInstance(info.cid, IComponent::iid.bytes, &object) != kResultOk)
      return fail("no instance");
    auto* component = static_cast<IComponent*>(object);
    IAudioProcessor* processor = nullptr;
    IEditController* controller = nullptr;
    component->queryInterface(IAudioProcessor::iid.bytes, reinterpret_cast<void**>(&processor));
    component->queryInterface(IEditController::iid.bytes, reinterpret_cast<void**>(&controller));
    test::HostApplication app(u"Zorvane editor cycles");
    bool ok = processor && controller;
    IPlugView* view = nullptr;
    test::PlugFrame frame;
    if (ok && (ok = zorvane::test::startStereo(component, processor, &app, kRate, kBlock))) {
      std::vector<float> left(kBlock), right(kBlock), outLeft(kBlock), outRight(kBlock);
      double phase = 0;
      {
        Audio audio(kBlock, kRate, [&] {
          sine(left.data(), kBlock, phase);
          right = left;
          float* ins[2] = {left.data(), right.data()};
          float* outs[2] = {outLeft.data(), outRight.data()};
          zorvane::test::processStereo(processor, ins, outs, kBlock);
        });
        view = controller->createView("editor");
        ok = view || fail("no view");
        if (view)
          view->setFrame(&frame);
        for (int i = 0; ok && i < viewOpens; ++i) {
          ok = view->attached(host.handle(), "X11EmbedWindowID") == kResultOk || fail("attach refused");
          // A host that attaches twice and removes twice: the second call
          // of each changes nothing.
          if (i == 0 && !leaveOpen)
            view->attached(host.handle(), "X11EmbedWindowID");
          ok = ok && opened(host);
          if (!(leaveOpen && i + 1 == viewOpens)) {
            view->removed();
            ok = ok && closed(host);
            if (i == 0)
              view->removed();
          }
        }
      }
      processor->setProcessing(0);
      component->setActive(0);
      component->terminate();
    }
    if (processor)
      processor->release();
    if (controller)
      controller->release();
    component->release();
    // The view holds the plug-in until it goes: its release, without
    // removed() when `leaveOpen`, destroys the plug-in and the editor.
    if (view && view->release() != 0)
      ok = fail("the view has references left");
    return ok && closed(host);
  };
  bool ok = session(opens, false);
  for (int i = 0; ok && i < creates; ++i)
    ok = session(1, true);
  factory->release();
  exit();
  return ok;
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 5 || (std::strcmp(argv[1], "lv2") != 0 && std::strcmp(argv[1], "vst3") != 0)) {
    std::fprintf(stderr, "usage: editor_cycles lv2|vst3 LIBRARY OPENS CREATES\n");
    return 2;
  }
  const int opens = std::atoi(argv[3]), creates = std::atoi(argv[4]);
  HostWindow host;
  if (!host.display)
    return fail("no X server"), 1;
  const int threadsBefore = threadCount();
  void* library = dlopen(argv[2], RTLD_NOW | RTLD_LOCAL);
  if (!library)
    return fail(dlerror()), 1;
  const auto start = Clock::now();
  const bool ok = std::strcmp(argv[1], "lv2") == 0 ? lv2Cycles(library, host, opens, creates)
                                                   : vst3Cycles(library, host, opens, creates);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // Every thread the editors started has ended by the time its plug-in is
  // gone: the library stays loaded for that count.
  const bool threadsOk = waitFor([&] { return threadCount() == threadsBefore; }, 60);
  std::printf("editor_cycles %s: %d opens, %d creates with the editor open, %.1f s; threads %d before, %d after\n",
              argv[1], opens, creates, seconds, threadsBefore, threadCount());
  dlclose(library);
  if (!threadsOk)
    fail("threads left running");
  return ok && threadsOk ? 0 : 1;
}
