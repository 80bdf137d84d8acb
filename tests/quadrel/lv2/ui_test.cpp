// The LV2 UI bridge with a stand-in editor: opening through instance access,
// the host's parent, resize and touch features, reopening the same editor,
// and the way back from editor gestures to the host's touch and port writes.
#include "lv2_host.h"
#include "test_host.h"

#include "quadrel/lv2/lv2_init.h"
#include "quadrel/lv2/lv2client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace quadrel::test {
namespace {

// The editor's resize steps and the host's resize calls, in the order they
// happened.
std::vector<std::string> resizeSteps;
std::string sizeText(int w, int h) { return std::to_string(w) + "x" + std::to_string(h); }

// Records what the bridge asks of the editor.
class FakeEditor final : public IGraphics {
public:
  static inline int created = 0;
  static inline FakeEditor* last = nullptr;
  static inline bool makesNoWindow = false;
  FakeEditor() {
    ++created;
    last = this;
  }
  ~FakeEditor() override {
    if (last == this)
      last = nullptr;
  }

  void* openUI(void* parentInfo, void* controlInfo, IClient* client,
               GraphicsBackend backend) override {
    opens.push_back({parentInfo, controlInfo, client, backend});
    if (makesNoWindow)
      return nullptr;
    return reinterpret_cast<void*>(uintptr_t(0x1000 + opens.size()));
  }
  void closeUI() override {
    ++closes;
    if (onClose) // the real editor ends the drag its window takes with it here
      onClose();
  }
  void getGUISize(int* width, int* height) override {
    *width = 576;
    *height = 414;
  }
  bool isResizeable() override { return true; }
  void getMaxSmallerValidSize(int*, int*) override {}
  void getNearestValidSize(int*, int*) override {}
  bool nativeWindowResize(int w, int h) override {
    windowResizes.emplace_back(w, h);
    resizeSteps.push_back("window takes " + sizeText(w, h));
    return true;
  }
  void onResizeRequested(int w, int h) override {
    resizeSteps.push_back("window publishes " + sizeText(w, h));
  }
  void onResizeRefused() override {
    ++refusals;
    resizeSteps.push_back("window keeps its size");
  }

  struct Open {
    void* parent;
    void* control;
    IClient* client;
    GraphicsBackend backend;
  };
  std::vector<Open> opens;
  std::function<void()> onClose;
  int closes = 0;
  std::vector<std::pair<int, int>> windowResizes;
  int refusals = 0;
};

struct WithEditor {
  static TestEffectConfig make() {
    TestEffectConfig c;
    c.info.hasGUI = true;
    c.makeGraphics = [] { return static_cast<IGraphics*>(mallocNew<FakeEditor>()); };
    return c;
  }
};
struct AnnouncesEditorButHasNone {
  static TestEffectConfig make() {
    TestEffectConfig c;
    c.info.hasGUI = true;
    return c;
  }
};
template <class Config>
class ConfiguredEffect : public TestEffect {
public:
  ConfiguredEffect() : TestEffect(Config::make()) {}
};
using EditorEffect = ConfiguredEffect<WithEditor>;

// The host side of the UI: write function, touch and resize features.
struct UIHost {
  struct Write {
    uint32_t port, size, protocol;
    float value;
  };
  struct Touch {
    uint32_t port;
    bool grabbed;
  };
  std::vector<Write> writes;
  std::vector<Touch> touches;
  std::vector<std::pair<int, int>> resizes;
  int resizeAnswer = 0;
  // Runs inside every touch ('t') and write ('w'), once the host has
  // taken it.
  std::function<void(char kind)> inHost;

  LV2UI_Touch touch{this, [](LV2UI_Feature_Handle h, uint32_t port, bool grabbed) {
                      auto* self = static_cast<UIHost*>(h);
                      self->touches.push_back({port, grabbed});
                      if (self->inHost)
                        self->inHost('t');
                    }};
  LV2UI_Resize resize{this, [](LV2UI_Feature_Handle h, int w, int hgt) {
                        auto* self = static_cast<UIHost*>(h);
                        self->resizes.emplace_back(w, hgt);
                        resizeSteps.push_back("host asked for " + sizeText(w, hgt));
                        return self->resizeAnswer;
                      }};
  static void write(LV2UI_Controller c, uint32_t port, uint32_t size, uint32_t protocol,
                    const void* buffer) {
    float v;
    std::memcpy(&v, buffer, sizeof v);
    auto* self = static_cast<UIHost*>(const_cast<void*>(c));
    self->writes.push_back({port, size, protocol, v});
    if (self->inHost)
      self->inHost('w');
  }
};

class LV2UIBridge : public ::testing::Test {
protected:
  void SetUp() override {
    plugin = lv2_descriptor_templated<EditorEffect>(0);
    ui = lv2ui_descriptor_templated<EditorEffect>(0);
    ASSERT_NE(ui, nullptr);
    instance = std::make_unique<Instance>(plugin, 48000, hostFeatures.get(), 5, 2, 2);
    ASSERT_NE(instance->handle, nullptr);
    FakeEditor::created = 0;
  }
  LV2Client* client() { return static_cast<LV2Client*>(instance->handle); }

  LV2UI_Handle open(FeatureList& features, LV2UI_Widget* widget) {
    return ui->instantiate(ui, plugin->URI, "/bundle/", &UIHost::write, &host, widget,
                           features.get());
  }

  // A UI with the host's touch and resize features.
  LV2UI_Handle openWithFeatures() {
    FeatureList features;
    features.add(LV2_INSTANCE_ACCESS_URI, instance->handle);
    features.add(LV2_UI__resize, &host.resize);
    features.add(LV2_UI__touch, &host.touch);
    LV2UI_Widget widget = nullptr;
    return open(features, &widget);
  }
  Client& effect() { return *client()->client(); }
  int idle(LV2UI_Handle handle) {
    const auto* i = static_cast<const LV2UI_Idle_Interface*>(ui->extension_data(LV2_UI__idleInterface));
    return i->idle(handle);
  }
  // Per port, the touches the host got alternate grab and release and end
  // released, and its last write is the parameter's value.
  void expectBalancedWithTheLastValues() {
    for (int port = 0; port < effect().numParameters(); ++port) {
      SCOPED_TRACE(port);
      bool grabbed = false;
      for (const UIHost::Touch& t : host.touches)
        if (t.port == uint32_t(port)) {
          EXPECT_NE(t.grabbed, grabbed);
          grabbed = t.grabbed;
        }
      EXPECT_FALSE(grabbed) << "left grabbed";
      const UIHost::Write* last = nullptr;
      for (const UIHost::Write& w : host.writes)
        if (w.port == uint32_t(port))
          last = &w;
      ASSERT_NE(last, nullptr);
      EXPECT_EQ(last->value, float(effect().param(port)->getNormalized()));
    }
  }

  HostFeatures hostFeatures{256};
  const LV2_Descriptor* plugin = nullptr;
  const LV2UI_Descriptor* ui = nullptr;
  std::unique_ptr<Instance> instance;
  UIHost host;
};

TEST_F(LV2UIBridge, DescriptorAndExtensionData) {
  EXPECT_STREQ(ui->URI, "https://example.com/test54737431#ui");
  EXPECT_EQ(lv2ui_descriptor_templated<EditorEffect>(0), ui);
  EXPECT_EQ(lv2ui_descriptor_templated<EditorEffect>(1), nullptr);
  const auto* resize = static_cast<const LV2UI_Resize*>(ui->extension_data(LV2_UI__resize));
  ASSERT_NE(resize, nullptr);
  EXPECT_EQ(resize->ui_resize(resize->handle, 10, 10), 0);
  const auto* idle = static_cast<const LV2UI_Idle_Interface*>(ui->extension_data(LV2_UI__idleInterface));
  ASSERT_NE(idle, nullptr);
  EXPECT_NE(idle->idle, nullptr);
  EXPECT_EQ(ui->extension_data(LV2_UI__showInterface), nullptr);
}

TEST_F(LV2UIBridge, NoUIWithoutInstanceAccess) {
  LV2UI_Widget widget = nullptr;
  EXPECT_EQ(ui->instantiate(ui, plugin->URI, "", &UIHost::write, &host, &widget, nullptr),
            nullptr);
  FeatureList noAccess;
  noAccess.add(LV2_UI__parent, reinterpret_cast<void*>(uintptr_t(42)));
  EXPECT_EQ(open(noAccess, &widget), nullptr);
  FeatureList nullAccess;
  nullAccess.add(LV2_INSTANCE_ACCESS_URI, nullptr);
  EXPECT_EQ(open(nullAccess, &widget), nullptr);
  EXPECT_EQ(FakeEditor::created, 0);
  // The plug-in still runs.
  instance->run(64);
}

TEST_F(LV2UIBridge, OpenCloseReopenReusesOneEditor) {
  FeatureList features;
  features.add(LV2_INSTANCE_ACCESS_URI, instance->handle);
  features.add(LV2_UI__parent, reinterpret_cast<void*>(uintptr_t(0xABC)));
  features.add(LV2_UI__resize, &host.resize);
  features.add(LV2_UI__touch, &host.touch);
  features.add("urn:example:ignored", nullptr);
  LV2UI_Widget widget = nullptr;
  LV2UI_Handle handle = open(features, &widget);
  ASSERT_NE(handle, nullptr);
  ASSERT_EQ(FakeEditor::created, 1);
  FakeEditor* editor = FakeEditor::last;
  ASSERT_EQ(editor->opens.size(), 1u);
  EXPECT_EQ(editor->opens[0].parent, reinterpret_cast<void*>(uintptr_t(0xABC)));
  EXPECT_EQ(editor->opens[0].control, nullptr);
  EXPECT_EQ(editor->opens[0].client, static_cast<IClient*>(client()->client()));
  EXPECT_EQ(editor->opens[0].backend, GraphicsBackend::platformDefault);
  EXPECT_EQ(widget, reinterpret_cast<void*>(uintptr_t(0x1001)));
  ASSERT_EQ(host.resizes.size(), 1u);
  EXPECT_EQ(host.resizes[0], std::make_pair(576, 414));
  // The audio thread may now use the editor.
  EXPECT_EQ(client()->client()->tryAcquireGraphics(), editor);
  client()->client()->releaseGraphics();

  ui->port_event(handle, 1, 4, 0, &instance->params[1]); // nothing to do
  ui->cleanup(handle);
  EXPECT_EQ(editor->closes, 1);

  // Reopened without a parent: the same editor, a new window, root parent.
  FeatureList again;
  again.add(LV2_INSTANCE_ACCESS_URI, instance->handle);
  handle = open(again, &widget);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(FakeEditor::created, 1);
  ASSERT_EQ(editor->opens.size(), 2u);
  EXPECT_EQ(editor->opens[1].parent, nullptr);
  EXPECT_EQ(widget, reinterpret_cast<void*>(uintptr_t(0x1002)));
  EXPECT_EQ(host.resizes.size(), 1u); // no resize feature this time
  ui->cleanup(handle);
}

TEST_F(LV2UIBridge, NullWidgetOpensNothing) {
  FeatureList features;
  features.add(LV2_INSTANCE_ACCESS_URI, instance->handle);
  LV2UI_Handle handle = open(features, nullptr);
  EXPECT_NE(handle, nullptr);
  EXPECT_EQ(FakeEditor::created, 0);
  ui->cleanup(handle);
}

// One editor serves one UI: a second UI of the same instance is refused, so
// the host knows it has none; once the first is gone a new one opens.
TEST_F(LV2UIBridge, ASecondUIOfTheSameInstanceIsRefused) {
  FeatureList features;
  features.add(LV2_INSTANCE_ACCESS_URI, instance->handle);
  LV2UI_Widget first = nullptr, second = nullptr;
  LV2UI_Handle handle = open(features, &first);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(open(features, &second), nullptr);
  EXPECT_EQ(second, nullptr);
  ASSERT_EQ(FakeEditor::last->opens.size(), 1u);
  ui->cleanup(handle);
  EXPECT_EQ(FakeEditor::last->closes, 1);
  handle = open(features, &second);
  ASSERT_NE(handle, nullptr);
  EXPECT_NE(second, nullptr);
  ui->cleanup(handle);
}

// A host that cleans up the instance before its UI: the UI handle outlives
// the instance, and every later UI call on it is harmless (ASan watches).
TEST_F(LV2UIBridge, TheInstanceCleanedUpBeforeItsUI) {
  FeatureList features;
  features.add(LV2_INSTANCE_ACCESS_URI, instance->handle);
  features.add(LV2_UI__touch, &host.touch);
  LV2UI_Widget widget = nullptr;
  LV2UI_Handle handle = open(features, &widget);
  ASSERT_NE(handle, nullptr);
  instance.reset();
  const auto* idle = static_cast<const LV2UI_Idle_Interface*>(ui->extension_data(LV2_UI__idleInterface));
  EXPECT_EQ(idle->idle(handle), 1); // closed: the host may stop calling
  float value = 0.5f;
  ui->port_event(handle, 1, 4, 0, &value);
  ui->cleanup(handle);
  EXPECT_TRUE(host.touches.empty());
}

TEST_F(LV2UIBridge, GesturesBecomeTouchAndPortWritesAtIdle) {
  // Before any UI: nothing reaches a host.
  client()->paramAutomate(3, 0.5f);
  EXPECT_FALSE(client()->requestResize(100, 100));

  FeatureList features;
  features.add(LV2_INSTANCE_ACCESS_URI, instance->handle);
  features.add(LV2_UI__resize, &host.resize);
  features.add(LV2_UI__touch, &host.touch);
  LV2UI_Widget widget = nullptr;
  LV2UI_Handle handle = open(features, &widget);
  ASSERT_NE(handle, nullptr);
  const auto* idle = static_cast<const LV2UI_Idle_Interface*>(ui->extension_data(LV2_UI__idleInterface));

  // The editor's gestures wait for the host's UI thread: its idle call.
  auto* mode = static_cast<IntegerParameter*>(client()->client()->param(3));
  mode->beginParamEdit();
  mode->setFromGUINormalized(1.0);
  mode->setFromGUINormalized(0.0);
  mode->endParamEdit();
  EXPECT_TRUE(host.touches.empty());
  EXPECT_TRUE(host.writes.empty());
  EXPECT_EQ(idle->idle(handle), 0);
  ASSERT_EQ(host.touches.size(), 2u);
  EXPECT_EQ(host.touches[0].port, 3u);
  EXPECT_TRUE(host.touches[0].grabbed);
  EXPECT_FALSE(host.touches[1].grabbed);
  ASSERT_EQ(host.writes.size(), 2u);
  for (const auto& w : host.writes) {
    EXPECT_EQ(w.port, 3u);
    EXPECT_EQ(w.size, 4u);
    EXPECT_EQ(w.protocol, 0u);
  }
  EXPECT_EQ(host.writes[0].value, 1.0f);
  EXPECT_EQ(host.writes[1].value, 0.0f);

  // Resize requests go to the host at idle too; the editor's window
  // follows only an accepted one. For hosts that never call idle, port
  // events deliver as well. The window publishes the size before the host
  // is asked (hosts that lay out around it read it then), and the size it
  // keeps after a refusal.
  FakeEditor* editor = FakeEditor::last;
  resizeSteps.clear();
  EXPECT_TRUE(client()->client()->queueResizeRequest(800, 600));
  EXPECT_EQ(idle->idle(handle), 0);
  EXPECT_EQ(host.resizes.back(), std::make_pair(800, 600));
  EXPECT_EQ(editor->windowResizes, (std::vector<std::pair<int, int>>{{800, 600}}));
  host.resizeAnswer = 1;
  EXPECT_TRUE(client()->client()->queueResizeRequest(900, 700));
  float value = 0.5f;
  ui->port_event(handle, 1, 4, 0, &value);
  EXPECT_EQ(host.resizes.back(), std::make_pair(900, 700));
  EXPECT_EQ(editor->windowResizes.size(), 1u); // refused: the window stays
  EXPECT_EQ(editor->refusals, 1);
  EXPECT_EQ(resizeSteps, (std::vector<std::string>{
                             "window publishes 800x600", "host asked for 800x600",
                             "window takes 800x600", "window publishes 900x700",
                             "host asked for 900x700", "window keeps its size"}));
  EXPECT_EQ(client()->client()->getPluginFormat(), PluginFormat::lv2);
  EXPECT_EQ(client()->client()->getDAW(), DAW::unknown);

  // What is still queued when the UI closes (the end of a drag that the
  // closing window cut short) reaches the host before its functions go.
  mode->beginParamEdit();
  mode->endParamEdit();
  ui->cleanup(handle);
  ASSERT_EQ(host.touches.size(), 4u);
  EXPECT_FALSE(host.touches[3].grabbed);

  // After cleanup the host's functions and features are gone: nothing may
  // reach them any more.
  const size_t touches = host.touches.size(), writes = host.writes.size();
  const size_t resizes = host.resizes.size();
  mode->beginParamEdit();
  mode->setFromGUINormalized(1.0);
  mode->endParamEdit();
  client()->client()->queueResizeRequest(640, 480);
  client()->client()->deliverHostCalls();
  EXPECT_EQ(host.touches.size(), touches);
  EXPECT_EQ(host.writes.size(), writes);
  EXPECT_EQ(host.resizes.size(), resizes);
}

// A value from the editor's hand for any parameter of the test effect.
void setFromHand(Parameter* p, double normalized) {
  if (auto* b = dynamic_cast<BoolParameter*>(p))
    b->setFromGUI(normalized >= 0.5);
  else if (auto* i = dynamic_cast<IntegerParameter*>(p))
    i->setFromGUINormalized(normalized);
  else
    static_cast<FloatParameter*>(p)->setFromGUINormalized(normalized);
}

// A host that calls neither idle nor port_event for a long while: random
// clicks and drags on every parameter meanwhile reach it at its next idle
// call, with every touch released and each port's last value.
TEST_F(LV2UIBridge, AHostThatServesLateGetsBalancedTouchesAndTheLastValues) {
  LV2UI_Handle handle = openWithFeatures();
  ASSERT_NE(handle, nullptr);
  std::thread editor([&] {
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int gesture = 0; gesture < 3000; ++gesture) {
      Parameter* p = effect().param(int(rng() % 5));
      const int steps = rng() % 3 == 0 ? 1 : 2 + int(rng() % 30);
      p->beginParamEdit();
      for (int s = 0; s < steps; ++s)
        setFromHand(p, unit(rng));
      p->endParamEdit();
    }
  });
  editor.join();
  EXPECT_EQ(idle(handle), 0);
  std::printf("late LV2 host: %zu writes, %zu touches\n", host.writes.size(), host.touches.size());
  expectBalancedWithTheLastValues();
  ui->cleanup(handle);
}

// Closing the UI drops the resize requests still waiting (nobody waits for
// their answer, and a refusal would show when the editor opens again); the
// end of a gesture that the closing cut short still reaches the host.
TEST_F(LV2UIBridge, ClosingDropsWaitingResizeRequests) {
  LV2UI_Handle handle = openWithFeatures();
  ASSERT_NE(handle, nullptr);
  ASSERT_EQ(host.resizes.size(), 1u); // the opening size
  std::thread editor([&] {
    Parameter* mode = effect().param(3);
    mode->beginParamEdit();
    setFromHand(mode, 1.0);
    EXPECT_TRUE(effect().queueResizeRequest(800, 600));
    mode->endParamEdit();
  });
  editor.join();
  ui->cleanup(handle);
  EXPECT_EQ(host.resizes.size(), 1u) << "a size asked for a window that is gone";
  EXPECT_TRUE(FakeEditor::last->windowResizes.empty());
  EXPECT_EQ(FakeEditor::last->refusals, 0);
  EXPECT_EQ(host.touches.size(), 2u);
  EXPECT_EQ(host.writes.size(), 1u);
}

// A host that cleans the UI up from inside one of the calls the editor's
// delivery makes (a touch, a port write): the close cuts a drag short, and
// the end of that drag, with whatever the delivery still had to make,
// reaches the host before cleanup returns, through the functions of the UI
// being cleaned up. Nothing of it reaches the host afterwards, nor the next
// UI, and no resize is asked for the window that is gone.
TEST_F(LV2UIBridge, CleanupInsideAHostCallEndsTheGestureItCutShort) {
  for (const char closesIn : {'t', 'w'}) {
    SCOPED_TRACE(closesIn == 't' ? "cleanup inside touch" : "cleanup inside write");
    host.touches.clear();
    host.writes.clear();
    LV2UI_Handle handle = openWithFeatures();
    ASSERT_NE(handle, nullptr);
    const size_t resizes = host.resizes.size();
    FakeEditor* editor = FakeEditor::last;
    Parameter* mode = effect().param(3);
    editor->onClose = [&] { mode->endParamEdit(); };
    // The user holds a drag on Mode and has pulled the resizer.
    std::thread([&] {
      mode->beginParamEdit();
      setFromHand(mode, 1.0);
      EXPECT_TRUE(effect().queueResizeRequest(800, 600));
    }).join();
    bool closed = false;
    size_t touchesAtCleanup = 0, writesAtCleanup = 0;
    host.inHost = [&](char kind) {
      if (kind != closesIn || closed)
        return;
      closed = true;
      ui->cleanup(handle);
      touchesAtCleanup = host.touches.size();
      writesAtCleanup = host.writes.size();
    };
    EXPECT_EQ(idle(handle), 0);
    host.inHost = nullptr;
    editor->onClose = nullptr;
    ASSERT_TRUE(closed);
    ASSERT_EQ(host.touches.size(), 2u);
    EXPECT_TRUE(host.touches[0].grabbed);
    EXPECT_FALSE(host.touches[1].grabbed) << "the end of the drag the cleanup cut short";
    EXPECT_EQ(host.writes.size(), 1u);
    EXPECT_EQ(host.touches.size(), touchesAtCleanup) << "touches after the cleanup";
    EXPECT_EQ(host.writes.size(), writesAtCleanup) << "writes after the cleanup";
    EXPECT_EQ(host.resizes.size(), resizes);
    EXPECT_TRUE(editor->windowResizes.empty());
    EXPECT_EQ(editor->refusals, 0);

    // The next UI starts clean.
    LV2UI_Handle next = openWithFeatures();
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(idle(next), 0);
    EXPECT_EQ(host.touches.size(), touchesAtCleanup);
    EXPECT_EQ(host.writes.size(), writesAtCleanup);
    ui->cleanup(next);
  }
}

// A careless host calls port_event and idle from two threads at once. The
// second call returns at once, as a reentrant one does, and nothing reaches
// the host twice or not at all (the TSan stage watches the rest).
TEST_F(LV2UIBridge, PortEventsFromTwoThreadsAtOnce) {
  LV2UI_Handle handle = openWithFeatures();
  ASSERT_NE(handle, nullptr);
  float value = 0.5f;
  std::atomic<bool> inside{false}, letGo{false};
  host.inHost = [&](char) {
    if (!inside.exchange(true))
      while (!letGo.load())
        std::this_thread::yield();
  };
  Parameter* steps = effect().param(2);
  std::thread([&] {
    steps->beginParamEdit();
    setFromHand(steps, 1.0);
    steps->endParamEdit();
  }).join();
  std::thread first([&] { ui->port_event(handle, 1, 4, 0, &value); });
  while (!inside.load())
    std::this_thread::yield();
  std::atomic<bool> secondReturned{false};
  std::thread second([&] {
    ui->port_event(handle, 1, 4, 0, &value);
    idle(handle);
    secondReturned = true;
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!secondReturned.load() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  EXPECT_TRUE(secondReturned.load()) << "the second call waited for the first";
  letGo = true;
  first.join();
  second.join();
  host.inHost = nullptr;
  EXPECT_EQ(host.touches.size(), 2u);
  EXPECT_EQ(host.writes.size(), 1u);

  // Both threads keep calling while the editor gestures on its own thread.
  std::atomic<bool> done{false};
  auto hostThread = [&] {
    while (!done.load()) {
      ui->port_event(handle, 1, 4, 0, &value);
      idle(handle);
    }
  };
  std::thread a(hostThread), b(hostThread);
  std::thread editor([&] {
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int gesture = 0; gesture < 2000; ++gesture) {
      Parameter* p = effect().param(int(rng() % 5));
      p->beginParamEdit();
      setFromHand(p, unit(rng));
      p->endParamEdit();
    }
  });
  editor.join();
  done = true;
  a.join();
  b.join();
  idle(handle);
  expectBalancedWithTheLastValues();
  ui->cleanup(handle);
}

TEST_F(LV2UIBridge, EditorWithoutAWindowGivesNoUI) {
  FakeEditor::makesNoWindow = true;
  FeatureList features;
  features.add(LV2_INSTANCE_ACCESS_URI, instance->handle);
  LV2UI_Widget widget = nullptr;
  EXPECT_EQ(open(features, &widget), nullptr);
  FakeEditor::makesNoWindow = false;
  ASSERT_EQ(FakeEditor::created, 1);
  EXPECT_EQ(FakeEditor::last->closes, 1); // the editor forgets the client again
  EXPECT_EQ(widget, nullptr);
  // A refused UI gets no cleanup from the host: its functions are dropped.
  client()->paramAutomate(3, 0.5f);
  EXPECT_TRUE(host.writes.empty());
}

TEST(LV2UIBridgeWithoutEditor, AnnouncedEditorThatCannotBeMadeGivesNoUI) {
  using Effect = ConfiguredEffect<AnnouncesEditorButHasNone>;
  const LV2_Descriptor* plugin = lv2_descriptor_templated<Effect>(0);
  const LV2UI_Descriptor* ui = lv2ui_descriptor_templated<Effect>(0);
  ASSERT_NE(ui, nullptr);
  HostFeatures hostFeatures(64);
  Instance instance(plugin, 48000, hostFeatures.get(), 5, 2, 2);
  FeatureList features;
  features.add(LV2_INSTANCE_ACCESS_URI, instance.handle);
  LV2UI_Widget widget = nullptr;
  UIHost host;
  EXPECT_EQ(ui->instantiate(ui, plugin->URI, "", &UIHost::write, &host, &widget, features.get()),
            nullptr);
  EXPECT_EQ(widget, nullptr);
}

} // namespace
} // namespace quadrel::test
