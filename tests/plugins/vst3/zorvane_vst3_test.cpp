// The Zorvane VST3 deliverable, loaded from its bundle like a host loads it:
// the figures a host sees of the effect (latency, tail, the parameter list,
// the programs, the default state) and a full processing round.
#include "quadrel/vst3/abi.h"

#include "host_doubles.h"
#include "test_host.h"

#include <gtest/gtest.h>

#include "xserver.h"

#include <dlfcn.h>
#include <chrono>
#include <cstdlib>
#include <thread>

#include <bit>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace quadrel::vst3::test {
namespace {

// Fixture that loads the module, takes its factory and records the id of the factory's first
// class. Each test then creates instances of that class with create(). TearDown releases the
// factory and unloads the module.
class Deliverable : public ::testing::Test {
protected:
  void SetUp() override {
    // RTLD_NOW resolves every symbol at load time, so an unresolved reference fails here, with
    // dlerror's message, rather than at a later call.
    handle = dlopen(ZORVANE_VST3_MODULE, RTLD_NOW | RTLD_LOCAL);
    // A failed ASSERT in SetUp skips the test body but TearDown still runs, which is why TearDown
    // checks handle and factory for null.
    ASSERT_NE(handle, nullptr) << dlerror();
    // dlvsym finds the symbol only under the version "VST3ABI_1.0"; an unversioned or differently
    // versioned export gives null and the next assertion fails.
    auto get = reinterpret_cast<IPluginFactory* (*)()>(dlvsym(handle, "GetPluginFactory", "VST3ABI_1.0"));
    ASSERT_NE(get, nullptr);
    factory = get();
    PClassInfo info{};
    ASSERT_EQ(factory->getClassInfo(0, &info), kResultOk);
    // Only the 16 bytes of class 0's id are kept, and create() passes them back to createInstance.
    std::memcpy(cid, info.cid, 16);
  }
  void TearDown() override {
    if (factory) {
      // The release must return 0, meaning the fixture's reference is expected to be the last one
      // held on the factory when a test ends.
      EXPECT_EQ(factory->release(), 0u);
    }
    // Unloading comes after the release, because the release calls into the module's code.
    if (handle)
      dlclose(handle);
  }
  // On failure the EXPECT records the error and the returned pointer is null.
  FUnknown* create() {
    void* obj = nullptr;
    EXPECT_EQ(factory->createInstance(cid, IComponent::iid.bytes, &obj), kResultOk);
    return static_cast<FUnknown*>(obj);
  }

  void* handle = nullptr;
  IPluginFactory* factory = nullptr;
  char cid[16] = {};
};

TEST_F(Deliverable, DescribesZorvane) {
  PClassInfo2 info{};
  ASSERT_EQ(static_cast<IPluginFactory2*>(factory)->getClassInfo2(0, &info), kResultOk);
  const unsigned char want[16] = {0x0B, 0x20, 0xBA, 0x92, 0x0C, 0xE0, 0xB1, 0x45,
                                  'r',  't',  'n',  'V',  '2',  '7',  'q',  'K'};
  // The 16 bytes are compared whole with memcmp, so a difference in any byte fails.
  EXPECT_EQ(std::memcmp(info.cid, want, 16), 0);
  EXPECT_STREQ(info.name, "Zorvane");
  EXPECT_STREQ(info.vendor, "Vantor");
  EXPECT_STREQ(info.subCategories, "Fx|Pitch Shift");
  EXPECT_STREQ(info.version, "1.0.2");
  EXPECT_STREQ(info.sdkVersion, "VST 3.6.11");
}

TEST_F(Deliverable, ReportsLatencyAndAnInfiniteTail) {
  TestHost host(create());
  ASSERT_EQ(host.component->initialize(nullptr), kResultOk);
  // Latency follows the sample rate and stays near 17.8 ms: 785/44100 ≈ 0.0178 s, 853/48000 ≈
  // 0.0178 s, 1689/96000 ≈ 0.0176 s. Each setup is therefore rechecked.
  EXPECT_EQ(host.processor->getLatencySamples(), 785u) << "before any set-up: 44100 Hz";
  EXPECT_EQ(host.processor->getTailSamples(), kInfiniteTail);
  host.setup(48000, 512);
  EXPECT_EQ(host.processor->getLatencySamples(), 853u);
  EXPECT_EQ(host.processor->getTailSamples(), kInfiniteTail);
  host.setup(96000, 512);
  EXPECT_EQ(host.processor->getLatencySamples(), 1689u);
}

TEST_F(Deliverable, ListsTwentySevenParameters) {
  TestHost host(create());
  ASSERT_EQ(host.component->initialize(nullptr), kResultOk);
  IEditController* c = host.controller;
  // The 27 parameters are Bypass at index 0, Preset at index 1, and the 25 in the tables below,
  // whose ids run 0 to 24 while their indices run 2 to 26.
  ASSERT_EQ(c->getParameterCount(), 27);
  const char* names[25] = {"Enabled",  "Pitch",   "Formant",   "L/R Shift", "Quality",
                           "Time Div", "Stereo Link", "Tonal Boost", "Out Gain", "Wet",
                           "Rate",     "Game",    "Tube",      "EQ Low",    "EQ Mid",
                           "EQ High",  "EQ Cross1", "EQ Cross2", "Delay",   "Time",
                           "Fdbk",     "Ping-Pong", "Delay Pan", "Diffusion", "Spectrum"};
  // Indexed like names; an empty string means the parameter has no unit.
  const char* units[25] = {"", "st", "st", "cents", "", "", "%", "", "dB", "%", "", "", "",
                           "dB", "dB", "dB", "hz", "hz", "", "", "", "", "deg", "%", ""};
  ParameterInfo info{};
  ASSERT_EQ(c->getParameterInfo(0, info), kResultOk);
  EXPECT_EQ(info.id, 998u);
  EXPECT_EQ(fromString128(info.title), u"Bypass");
  EXPECT_EQ(info.stepCount, 1);
  // Flags are compared as whole values, so any added or dropped bit fails.
  EXPECT_EQ(info.flags, 0x10009);
  ASSERT_EQ(c->getParameterInfo(1, info), kResultOk);
  EXPECT_EQ(info.id, 999u);
  EXPECT_EQ(fromString128(info.title), u"Preset");
  EXPECT_EQ(fromString128(info.shortTitle), u"Pre");
  // A step count of 9 gives ten values, 0/9 to 9/9, one per program, which is why later tests
  // select programs with i/9.
  EXPECT_EQ(info.stepCount, 9);
  EXPECT_EQ(info.flags, 0x8000);
  for (int i = 0; i < 25; ++i) {
    ASSERT_EQ(c->getParameterInfo(i + 2, info), kResultOk);
    EXPECT_EQ(info.id, ParamID(i));
    EXPECT_EQ(fromString128(info.title), u16(names[i])) << i;
    EXPECT_EQ(fromString128(info.shortTitle), u16(names[i])) << i;
    EXPECT_EQ(fromString128(info.units), u16(units[i])) << i;
    EXPECT_EQ(info.stepCount, 0) << i;
    EXPECT_EQ(info.flags, ParameterInfo::kCanAutomate) << i;
  }
  // Index 27 is one past the end and is answered with kResultFalse.
  EXPECT_EQ(c->getParameterInfo(27, info), kResultFalse);
  // Index 2 + 20 holds the parameter with id 20, Fdbk; the lambda fetches its info and yields the
  // default for the comparison.
  EXPECT_NEAR(static_cast<double>([&] {
                c->getParameterInfo(2 + 20, info);
                return info.defaultNormalizedValue;
              }()),
              0.505, 0.001)
      << "Fdbk's default -9.9 dB";

  struct Case {
    ParamID id;
    double value;
    const char* text;
  };
  // Ids here are parameter ids, not indices. Bypass reads "No" at 0.49 and "Yes" at 0.5, so its
  // switch point lies between them. Pitch reads 0.00 at 0.5 and 24.00 at 1.0.
  const Case cases[] = {
      {998, 0.49, "No"},      {998, 0.5, "Yes"},      {999, 0.0, "Default"},
      {999, 1.0, "Endless Fall"}, {0, 1.0, "yes"},    {1, 0.5, "0.00"},
      {1, 1.0, "24.00"},      {4, 0.5, "STD"},        {5, 0.0, "2"},
      {8, 0.0, "-18.0"},      {9, 1.0, "100"},        {16, 0.0, "20"},
      {20, 1.0, "-1.0"},      {20, 0.0, "-inf"},
  };
  for (const Case& k : cases) {
    String128 s;
    ASSERT_EQ(c->getParamStringByValue(k.id, k.value, s), kResultOk);
    EXPECT_EQ(fromString128(s), u16(k.text)) << k.id << " at " << k.value;
  }
}

TEST_F(Deliverable, ProgramsAreTheFactoryPresets) {
  TestHost host(create());
  ASSERT_EQ(host.component->initialize(nullptr), kResultOk);
  const char* names[10] = {"Default",      "Approaching",      "Octaver Support", "Quint Support",
                           "Broken Radio", "Lunar Attraction", "Chorusey",        "Upper Scale",
                           "Magical Effect", "Endless Fall"};
  ProgramListInfo list{};
  ASSERT_EQ(host.units->getProgramListInfo(0, list), kResultOk);
  EXPECT_EQ(list.programCount, 10);
  for (int i = 0; i < 10; ++i) {
    String128 name;
    ASSERT_EQ(host.units->getProgramName(999, i, name), kResultOk);
    EXPECT_EQ(fromString128(name), u16(names[i]));
  }
  // Program 2 ("Octaver Support") puts Pitch at -12 semitones.
  ASSERT_EQ(host.controller->setParamNormalized(999, 2.0 / 9.0), kResultOk);
  // 0.25 lies as far below 0.5 (0.00 st) as 1.0 (+24.00 st) lies above it halved, which is where
  // −12 st falls if Pitch is linear.
  EXPECT_NEAR(host.controller->getParamNormalized(1), 0.25, 1e-6);
}

TEST_F(Deliverable, WritesTheDefaultStateAndRestoresAChangedOne) {
  TestHost host(create());
  ASSERT_EQ(host.component->initialize(nullptr), kResultOk);
  MemoryStream state;
  ASSERT_EQ(host.component->getState(&state), kResultOk);
  // 126 = a 26-byte header + 25 parameters × 4 bytes.
  ASSERT_EQ(state.data.size(), 126u);
  const uint8_t header[26] = {0x00, 0x00, 0x0B, 0x20, 0xBA, 0x92, 0, 0, 0, 0, 0, 0, 0, 0,
                              0x02, 0x00, 0x01, 0x00, 0, 0, 0, 0, 0x19, 0x00, 0x00, 0x00};
  EXPECT_EQ(std::memcmp(state.data.data(), header, 26), 0);
  // The defaults, normalized (Fdbk's -9.9 dB is checked loosely).
  const double defaults[25] = {1.0, 0.5, 0.5, 0.5, 0.5, 0.25, 1.0, 0.5, 0.5, 1.0, 0.0, 0.0, 0.0,
                               24.0 / 36, 24.0 / 36, 24.0 / 36, 1.0 / 3, 2.0 / 3, 0.0, 0.5,
                               0.50503, 0.0, 0.5, 0.0, 1.0};
  for (int i = 0; i < 25; ++i) {
    float v;
    std::memcpy(&v, state.data.data() + 26 + 4 * i, 4);
    // Each float is copied with memcpy from offset 26 + 4·i, so it is read in the machine's byte
    // order. Index 20 (Fdbk) gets a looser tolerance.
    EXPECT_NEAR(v, defaults[i], i == 20 ? 1e-4 : 1e-6) << "parameter " << i;
    // The stored value must equal the controller's value rounded to float, so component and
    // controller agree on every default.
    EXPECT_EQ(v, float(host.controller->getParamNormalized(ParamID(i)))) << "parameter " << i;
  }

  // The program is chosen first and Pitch is changed after it, so the 0.75 is written last.
  host.controller->setParamNormalized(999, 4.0 / 9.0); // "Broken Radio"
  host.controller->setParamNormalized(1, 0.75);
  host.controller->setParamNormalized(998, 1.0);
  MemoryStream changed;
  ASSERT_EQ(host.component->getState(&changed), kResultOk);

  // A fresh instance receives the state, so the restore is checked against default values rather
  // than the writer's own.
  TestHost other(create());
  ASSERT_EQ(other.component->initialize(nullptr), kResultOk);
  // The read position is reset so that setState reads from the first byte.
  changed.pos = 0;
  ASSERT_EQ(other.component->setState(&changed), kResultOk);
  // Bypass and Preset are restored although the 25 floats hold only ids 0 to 24, so both travel in
  // the first 26 bytes.
  EXPECT_EQ(other.controller->getParamNormalized(998), 1.0);
  EXPECT_EQ(other.controller->getParamNormalized(999), 4.0 / 9.0);
  for (int i = 0; i < 25; ++i)
    EXPECT_EQ(float(other.controller->getParamNormalized(ParamID(i))),
              float(host.controller->getParamNormalized(ParamID(i))))
        << "parameter " << i;
}

// A real state: every one of its 126 prefixes is refused and leaves the
// instance as it was; whole, it restores through a stream that hands out a
// few bytes per read.
TEST_F(Deliverable, RefusesEveryCutOfAStateAndReadsOneInShortReads) {
  TestHost source(create());
  ASSERT_EQ(source.component->initialize(nullptr), kResultOk);
  source.controller->setParamNormalized(999, 4.0 / 9.0); // "Broken Radio"
  source.controller->setParamNormalized(1, 0.75);
  source.controller->setParamNormalized(998, 1.0);
  MemoryStream real;
  ASSERT_EQ(source.component->getState(&real), kResultOk);
  ASSERT_EQ(real.data.size(), 126u);

  auto stateOf = [](TestHost& h) {
    MemoryStream s;
    EXPECT_EQ(h.component->getState(&s), kResultOk);
    return s.data;
  };
  TestHost host(create());
  ASSERT_EQ(host.component->initialize(nullptr), kResultOk);
  const std::vector<uint8_t> before = stateOf(host);
  // The state must differ from the defaults; otherwise an unchanged instance would prove nothing.
  ASSERT_NE(before, real.data);
  // n runs from 0 to 125, covering every strict prefix including the empty stream; the whole state
  // is not in this loop.
  for (size_t n = 0; n < real.data.size(); ++n) {
    MemoryStream cut(std::vector<uint8_t>(real.data.begin(), real.data.begin() + long(n)));
    EXPECT_EQ(host.component->setState(&cut), kResultFalse) << n << " bytes";
    ASSERT_EQ(stateOf(host), before) << n << " bytes";
  }

  // Reads of 1 and 2 bytes split every float; 7 and 13 split reads at varying offsets; 64 hands
  // the state over in two reads of 64 and 62 bytes.
  for (int32 perRead : {1, 2, 7, 13, 64}) {
    TestHost other(create());
    ASSERT_EQ(other.component->initialize(nullptr), kResultOk);
    MemoryStream trickle(real.data);
    // Each read returns at most maxPerRead bytes, so setState must keep reading and treat a short
    // read as more to come.
    trickle.maxPerRead = perRead;
    EXPECT_EQ(other.component->setState(&trickle), kResultOk) << perRead;
    // The restored instance must write back exactly the bytes it read.
    EXPECT_EQ(stateOf(other), real.data) << perRead;
    EXPECT_EQ(other.controller->getParamNormalized(999), 4.0 / 9.0) << perRead;
  }
}

TEST_F(Deliverable, ProcessesAutomatedBlocksAndBypasses) {
  TestHost host(create());
  host.start(48000, 512);
  auto in = TestHost::ramp(300);
  for (float& v : in.left)
    v = std::sin(v * 0.05f) * 0.5f;
  in.right = in.left;
  ParamChanges changes;
  // The points sit at offsets 0 and 299, the first and last samples of the 300-sample block.
  changes.add(1, {{0, 0.5}, {299, 0.75}}); // pitch glides up to +12
  ProcessContext ctx{};
  ctx.state = ProcessContext::kPlaying | ProcessContext::kTempoValid;
  ctx.tempo = 120;
  // Twenty blocks of 300 samples, with project time advancing by the block length so the transport
  // runs continuously; only block 0 carries the automation.
  for (int b = 0; b < 20; ++b) {
    ctx.projectTimeSamples = 300 * b;
    const auto out = host.process(in, b == 0 ? &changes : nullptr, &ctx);
    for (float v : out.left)
      ASSERT_TRUE(std::isfinite(v));
  }
  // After processing, the controller reads Pitch at the last automation point.
  EXPECT_NEAR(host.controller->getParamNormalized(1), 0.75, 1e-6);

  host.controller->setParamNormalized(998, 1.0);
  const auto out = host.process(in);
  // Whole vectors are compared, so every sample must pass through unchanged.
  EXPECT_EQ(out.left, in.left) << "bypass copies the input";
  EXPECT_EQ(out.right, in.right);
}

// Without an X server the editor makes no window: the view refuses to be
// attached rather than give the host an empty window.
TEST_F(Deliverable, RefusesTheViewWithoutAnXServer) {
  // DISPLAY is cleared before the instance exists, so the editor has no X server to reach.
  unsetenv("DISPLAY");
  TestHost host(create());
  ASSERT_EQ(host.component->initialize(nullptr), kResultOk);
  // A view is still created; the refusal comes only when it is attached.
  IPlugView* view = host.controller->createView("editor");
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->attached(reinterpret_cast<void*>(uintptr_t(0x200001)), "X11EmbedWindowID"),
            kResultFalse);
  // A return of 0 means the test held the view's last reference.
  EXPECT_EQ(view->release(), 0u);
  host.component->terminate();
}

// The plug view in an X11 window of the host: the editor's window is its
// child at the editor's size, announces XEmbed, shows the lit panel, and
// leaves with removed().
TEST_F(Deliverable, AttachesThePlugViewToAnX11Window) {
  quadrel::test::XServer server;
  ASSERT_TRUE(server.running());
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  // The parent is 800×600, larger than the editor's 576×414, so the child's own size can be
  // measured.
  const Window parent = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 800, 600,
                                            0, 0, 0xFF00FF);
  XMapWindow(display, parent);
  // XSync makes the parent exist on the server before its id is handed to the editor.
  XSync(display, False);
  // Lists the parent's direct children, copying and freeing Xlib's array; it gives an empty list
  // when the query fails.
  auto children = [&] {
    Window r, p, *kids = nullptr;
    unsigned n = 0;
    std::vector<Window> out;
    if (XQueryTree(display, parent, &r, &p, &kids, &n) && kids) {
      out.assign(kids, kids + n);
      XFree(kids);
    }
    return out;
  };
  {
    // The inner scope destroys the host before the parent window is destroyed and the display
    // closed.
    TestHost host(create());
    ASSERT_EQ(host.component->initialize(nullptr), kResultOk);
    IPlugView* view = host.controller->createView("editor");
    ASSERT_NE(view, nullptr);
    ViewRect rect{};
    ASSERT_EQ(view->getSize(&rect), kResultOk);
    EXPECT_EQ(rect.getWidth(), 576);
    EXPECT_EQ(rect.getHeight(), 414);
    ASSERT_EQ(view->attached(reinterpret_cast<void*>(uintptr_t(parent)), "X11EmbedWindowID"),
              kResultOk);
    std::vector<Window> kids;
    // Polls until exactly one child appears; kids keeps the last list so a failure can report its
    // size.
    ASSERT_TRUE(quadrel::test::waitFor([&] { return (kids = children()).size() == 1; }))
        << kids.size() << " windows in the host's";
    XWindowAttributes a;
    ASSERT_TRUE(XGetWindowAttributes(display, kids[0], &a));
    // The child must have the size getSize reported.
    EXPECT_EQ(a.width, 576);
    EXPECT_EQ(a.height, 414);
    const std::string id = std::to_string(kids[0]);
    // _XEMBED_INFO holds the XEmbed version and flags; "0, 1" is version 0 with the mapped flag
    // set.
    EXPECT_NE(quadrel::test::run("xprop -id " + id + " _XEMBED_INFO").find("= 0, 1"),
              std::string::npos);
    // A screenshot as a person would take it: the lit panel, not blank.
    const std::string shot = std::string(std::getenv("ZORVANE_BINARY_DIR")) + "/zorvane_vst3_view.png";
    std::string mean;
    // Screenshots are taken with ImageMagick's import and their mean brightness, from 0 to 1,
    // computed with convert, repeating while it stays at or below 0.15. waitFor's result is
    // ignored, and the EXPECT below judges the last mean.
    quadrel::test::waitFor([&] {
      quadrel::test::run("import -window " + id + " " + shot + " 2>/dev/null");
      mean = quadrel::test::run("convert " + shot + " -format '%[fx:mean]' info: 2>/dev/null");
      return std::atof(mean.c_str()) > 0.15;
    });
    EXPECT_GT(std::atof(mean.c_str()), 0.15) << "blank screenshot " << shot;
    EXPECT_EQ(view->removed(), kResultOk);
    // Checked at once, without waiting: removed() must have taken the child away already.
    EXPECT_TRUE(children().empty());
    EXPECT_EQ(view->release(), 0u);
    host.component->terminate();
  }
  XDestroyWindow(display, parent);
  XCloseDisplay(display);
}

// Hosts that give other channel counts than the stereo buses: the missing
// channels are silence in and discarded out, never a crash.
TEST_F(Deliverable, ProcessesWhateverChannelCountsTheHostGives) {
  TestHost host(create());
  host.start(48000, 512);
  // Pairs of input and output channel counts on stereo buses, including zero on either side and on
  // both.
  for (const auto& [inputs, outputs] : {std::pair{2, 0}, {0, 2}, {2, 1}, {1, 2}, {0, 0}}) {
    SCOPED_TRACE(testing::Message() << inputs << " in, " << outputs << " out");
    // Two channels are always allocated, so every pointer is valid whatever count is claimed.
    std::vector<std::vector<float>> in(2, std::vector<float>(512)), out(2, std::vector<float>(512));
    for (int i = 0; i < 512; ++i)
      in[0][size_t(i)] = in[1][size_t(i)] = 0.5f * std::sin(0.05f * float(i));
    float* inPtrs[2] = {in[0].data(), in[1].data()};
    float* outPtrs[2] = {out[0].data(), out[1].data()};
    // The first field is the channel count claimed; the pointer array always holds two channels.
    AudioBusBuffers inBus{inputs, 0, {inPtrs}};
    AudioBusBuffers outBus{outputs, 0, {outPtrs}};
    ProcessData d{};
    d.numSamples = 512;
    // One bus on each side, each with its claimed count.
    d.numInputs = 1;
    d.numOutputs = 1;
    d.inputs = &inBus;
    d.outputs = &outBus;
    // Four blocks are processed through the same buffers, and any result other than kResultOk
    // stops the test.
    for (int b = 0; b < 4; ++b)
      ASSERT_EQ(host.processor->process(d), kResultOk);
    // Only the claimed output channels are inspected.
    for (int c = 0; c < outputs; ++c)
      for (float v : out[size_t(c)])
        ASSERT_TRUE(std::isfinite(v));
  }
}

} // namespace
} // namespace quadrel::vst3::test
