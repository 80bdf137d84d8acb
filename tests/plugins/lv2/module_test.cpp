// The built LV2 library loaded as a host loads it: its exported symbols and
// linked libraries, its bundle's manifest, and instances that meet bad host
// input (missing features, NaN controls, empty and oversized blocks, foreign
// events).
#include "lv2_host.h"
#include "zorvane_programs.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <dlfcn.h>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace quadrel::test {
namespace {

constexpr int kParams = 25;

std::string run(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  std::string out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
    out.append(buffer, n);
  EXPECT_EQ(pclose(pipe), 0) << command;
  return out;
}

class LV2Library : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    library = dlopen(ZORVANE_LV2_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    descriptorFn = reinterpret_cast<decltype(descriptorFn)>(dlsym(library, "lv2_descriptor"));
    ASSERT_NE(descriptorFn, nullptr);
  }
  // The library stays loaded: its descriptors live as long as it does, as
  // in a host.
  static const LV2_Descriptor* plugin() { return descriptorFn(0); }

  static inline void* library = nullptr;
  static inline const LV2_Descriptor* (*descriptorFn)(uint32_t) = nullptr;
};

TEST_F(LV2Library, ExportsExactlyTheThreeEntryPoints) {
  std::istringstream table(run(ZORVANE_PROGRAM_READELF " --dyn-syms -W " ZORVANE_LV2_LIBRARY));
  std::set<std::string> exported;
  std::string line;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string num, value, size, type, bind, vis, ndx, name;
    if (!(fields >> num >> value >> size >> type >> bind >> vis >> ndx >> name))
      continue;
    if (!std::isdigit(static_cast<unsigned char>(num[0])) || ndx == "UND" || bind == "LOCAL" ||
        type == "NOTYPE")
      continue;
    if (ndx == "ABS" && name == "LV2ABI_1.0")
      continue; // the version's own definition
    exported.insert(name);
  }
  EXPECT_EQ(exported, (std::set<std::string>{"lv2_descriptor@@LV2ABI_1.0",
                                             "lv2ui_descriptor@@LV2ABI_1.0",
                                             "GenerateManifestFromClient@@LV2ABI_1.0"}));
}

#if !defined(ZORVANE_SANITIZE_ADDRESS) && !defined(ZORVANE_SANITIZE_THREAD)
TEST_F(LV2Library, CarriesItsOwnCppRuntime) {
  const std::string dynamic = run(ZORVANE_PROGRAM_READELF " -d -W " ZORVANE_LV2_LIBRARY);
  EXPECT_EQ(dynamic.find("libstdc++"), std::string::npos) << dynamic;
  EXPECT_EQ(dynamic.find("libgcc_s"), std::string::npos) << dynamic;
  EXPECT_NE(dynamic.find("libc.so.6"), std::string::npos);
}
#endif

TEST_F(LV2Library, BundleManifestIsWhatTheLibraryGenerates) {
  auto generate = reinterpret_cast<int (*)(char*, int, const char*, int)>(
      dlsym(library, "GenerateManifestFromClient"));
  ASSERT_NE(generate, nullptr);
  const int n = generate(nullptr, 0, "libzorvane.so", 13);
  std::string text(size_t(n), '\0');
  ASSERT_EQ(generate(text.data(), n, "libzorvane.so", 13), n);
  std::ifstream file(ZORVANE_LV2_BUNDLE "/manifest.ttl", std::ios::binary);
  std::stringstream stored;
  stored << file.rdbuf();
  EXPECT_EQ(stored.str(), text);
  // The URI the descriptor answers names the manifest's plug-in.
  const std::string uri = plugin()->URI;
  const std::string stem = uri.substr(0, uri.find('#') + 1);
  EXPECT_NE(text.find("@prefix vendor: <" + stem + ">."), std::string::npos) << uri;
  EXPECT_EQ(uri.substr(uri.find('#')), "#stereo");
  EXPECT_EQ(descriptorFn(1), nullptr);
}

// The manifest requires the URID map and nothing else (lv2info reads it so
// in the host test): without the map there is no instance, with it alone
// there is one that works.
TEST_F(LV2Library, NeedsExactlyTheFeaturesTheManifestRequires) {
  const LV2_Descriptor* d = plugin();
  EXPECT_EQ(d->instantiate(d, 48000, "", nullptr), nullptr);
  const LV2_Feature* none[] = {nullptr};
  EXPECT_EQ(d->instantiate(d, 48000, "", none), nullptr);
  HostFeatures optionsOnly(512, /*withMap=*/false);
  EXPECT_EQ(d->instantiate(d, 48000, "", optionsOnly.get()), nullptr);

  HostFeatures mapOnly(0, /*withMap=*/true, /*withOptions=*/false);
  Instance instance(d, 48000, mapOnly.get(), kParams, 2, 2, 2048);
  ASSERT_NE(instance.handle, nullptr);
  for (size_t i = 0; i < 2048; ++i)
    instance.inputs[0][i] = instance.inputs[1][i] = float(std::sin(0.0576 * double(i)));
  instance.params[0] = 1.0f;
  instance.run(2048); // longer than the default the instance assumed
  EXPECT_EQ(instance.latency, 853.0f);
  for (const auto& out : instance.outputs)
    for (float v : out)
      ASSERT_TRUE(std::isfinite(v));
}

TEST_F(LV2Library, ReportsItsLatency) {
  for (const auto& [rate, latency] : {std::pair{48000.0, 853.0f}, std::pair{44100.0, 785.0f}}) {
    HostFeatures host(512);
    Instance instance(plugin(), rate, host.get(), kParams, 2, 2);
    ASSERT_NE(instance.handle, nullptr);
    instance.params[0] = 1.0f;
    instance.run(64);
    EXPECT_EQ(instance.latency, latency) << rate;
  }
}

TEST_F(LV2Library, SurvivesBadHostInput) {
  HostFeatures host(256);
  Instance instance(plugin(), 48000, host.get(), kParams, 2, 2, 8192);
  ASSERT_NE(instance.handle, nullptr);
  SequenceBuilder seq(host.urids);
  instance.connectEvents(seq.get());
  for (float& p : instance.params)
    p = NAN; // a host that never set its controls
  for (size_t i = 0; i < 8192; ++i)
    instance.inputs[0][i] = instance.inputs[1][i] = float(std::sin(0.0576 * double(i)));

  instance.run(0);
  instance.run(256);
  const uint8_t junk[24] = {0xFF, 0xFE, 0xFD};
  seq.event(0, host.urids("urn:example:unknown"), junk, sizeof junk);
  seq.event(5, host.urids(LV2_ATOM__Object), junk, sizeof junk);
  seq.midi(7, {0x90, 64, 100});
  instance.run(8192); // longer than announced and than any block before
  seq.clear();
  instance.run(0);
  for (int i = 0; i < 4; ++i)
    instance.run(1000);

  bool finite = true;
  for (const auto& out : instance.outputs)
    for (size_t i = 0; i < 1000; ++i)
      finite = finite && std::isfinite(out[i]);
  EXPECT_TRUE(finite);
  EXPECT_EQ(instance.latency, 853.0f);
}

} // namespace
} // namespace quadrel::test
