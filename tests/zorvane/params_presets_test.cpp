// The parameter table, the plug-in information and the factory presets,
// checked against the bank generator kept in tools/fxbgen.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "render_util.h"
#include "zorvane_programs.h"

namespace zorvane::test {
namespace {

// The tools/fxbgen script is looked up under ZORVANE_SOURCE_DIR. When that variable is unset the
// current directory is used, so the result depends on where the test is run from.
std::string sourceDir() {
  const char* dir = std::getenv("ZORVANE_SOURCE_DIR");
  return dir ? dir : ".";
}

// Runs a shell command and returns all of its standard output, read in pieces of up to 4096 bytes
// until fread returns 0. If popen fails the result is an empty string, and the exit status from
// pclose is dropped, so a caller sees a failure only as missing output.
std::string runCommand(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe)
    return {};
  std::string out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
    out.append(buffer, n);
  pclose(pipe);
  return out;
}

// Reads one stored value straight from the committed bank. The bank opens with a 156-byte header,
// then holds 156 bytes per program: 56 bytes before the values, then 4 bytes per value, most
// significant byte first. For program 1, index 2 the offset is 156 + 156 + 56 + 8 = 376. The bits
// are copied into the float unchanged, so the value is exact.
float bankValue(int program, int index) {
  const uint8_t* p = ZorvaneClient::factoryBank() + 156 + 156 * program + 56 + 4 * index;
  const uint32_t bits = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
  float v;
  std::memcpy(&v, &bits, 4);
  return v;
}

TEST(ZorvaneParameters, TableNamesKindsAndDefaults) {
  ClientPtr client = makeClient();
  const char* names[] = {"Enabled",   "Pitch",   "Formant",   "L/R Shift", "Quality",   "Time Div", "Stereo Link",
                         "Tonal Boost", "Out Gain", "Wet",     "Rate",      "Game",      "Tube",     "EQ Low",
                         "EQ Mid",    "EQ High", "EQ Cross1", "EQ Cross2", "Delay",     "Time",     "Fdbk",
                         "Ping-Pong", "Delay Pan", "Diffusion", "Spectrum"};
  ASSERT_EQ(client->numParameters(), 25);
  char text[64];
  std::string shown;
  for (int i = 0; i < 25; ++i) {
    EXPECT_STREQ(client->param(i)->name(), names[i]);
    EXPECT_EQ(client->param(i)->index(), i);
    client->param(i)->toDisplayN(text, sizeof text);
    // Each entry is the display text with the label appended, for example "0.00" and "st" becoming
    // "0.00st". The expected string is the defaults of all 25 parameters in index order.
    shown += std::string(text) + client->param(i)->label() + "|";
  }
  EXPECT_EQ(shown, "yes|0.00st|0.00st|0.00cents|STD|3|100%| 0|0.0dB|100%|no|no|no|0.0dB|0.0dB|0.0dB|200hz|"
                   "2000hz|no|200|-9.9|no| 0deg| 0%|yes|");
  // The switches, the quality choice and the three logarithmic controls are checked by their
  // dynamic type. A null cast means the parameter was built as another kind.
  for (int i : {paramEnabled, paramRate, paramGame, paramTube, paramDelay, paramPingPong, paramSpectrum})
    EXPECT_NE(dynamic_cast<quadrel::BoolParameter*>(client->param(i)), nullptr) << i;
  EXPECT_NE(dynamic_cast<quadrel::EnumParameter*>(client->param(paramQuality)), nullptr);
  for (int i : {paramEQCross1, paramEQCross2, paramTime})
    EXPECT_NE(dynamic_cast<quadrel::LogFloatParameter*>(client->param(i)), nullptr) << i;
}

TEST(ZorvaneParameters, FeedbackMapping) {
  ClientPtr client = makeClient();
  auto* fdbk = dynamic_cast<ZorvaneFeedbackParameter*>(client->param(paramFeedback));
  ASSERT_NE(fdbk, nullptr);
  // The mapping takes 0..1 to -inf..-1 as -1 + 30 log10(n), which the loop below checks. The
  // default 0.505 gives -1 + 30 * log10(0.505) ≈ -1 - 8.90 = -9.9, the "-9.9" in the table test. A
  // plain value above -1, such as 6.0, maps to 1.
  EXPECT_EQ(fdbk->fromNormalized(0.0), -std::numeric_limits<double>::infinity());
  EXPECT_NEAR(fdbk->fromNormalized(1.0), -1.0, 1e-12);
  EXPECT_EQ(fdbk->toNormalized(-std::numeric_limits<double>::infinity()), 0.0);
  EXPECT_EQ(fdbk->toNormalized(-1.0), 1.0);
  EXPECT_EQ(fdbk->toNormalized(6.0), 1.0);
  EXPECT_NEAR(fdbk->getNormalizedDefault(), 0.505, 0.001);
  for (double n : {0.1, 0.3, 0.77})
    EXPECT_NEAR(fdbk->fromNormalized(n), -1.0 + 30.0 * std::log10(n), 1e-9);
  char text[32];
  fdbk->stringFromNormalizedValue(0.0, text, sizeof text);
  EXPECT_STREQ(text, "-inf");
  fdbk->stringFromNormalizedValue(1.0, text, sizeof text);
  EXPECT_STREQ(text, "-1.0");
}

TEST(ZorvanePluginInfo, DescriptionAndBuildSettings) {
  ClientPtr client = makeClient();
  const quadrel::PluginInfo& info = client->info();
  EXPECT_STREQ(info.vendorName, "Vantor");
  EXPECT_STREQ(info.vendorUniqueID, "Vntr");
  EXPECT_STREQ(info.pluginName, "Zorvane");
  EXPECT_STREQ(info.pluginUniqueID, "Kq72");
  EXPECT_EQ(info.publicVersion.packed(), 0x010002);
  EXPECT_TRUE(info.hasGUI);
  EXPECT_FALSE(info.isSynth || info.receivesMIDI || info.sendsMIDI);
  EXPECT_EQ(info.category, quadrel::PluginCategory::effectPitch);
  EXPECT_NE(std::strchr(info.vendorSupportEmail, '@'), nullptr);
  EXPECT_NE(std::strstr(info.pluginHomepage, ":"), nullptr);
  // The vendor domain reversed, then the kind, then the name.
  const std::string vst = info.vstBundleIdentifier;
  // The suffix ".vst.Zorvane" is 12 characters long, so requiring more than 12 leaves a non-empty
  // prefix. The AU and AAX identifiers must then use that same prefix.
  ASSERT_GT(vst.size(), 12u);
  EXPECT_EQ(vst.substr(vst.size() - 12), ".vst.Zorvane");
  const std::string prefix = vst.substr(0, vst.size() - 12);
  EXPECT_EQ(std::string(info.auBundleIdentifier), prefix + ".audiounit.Zorvane");
  EXPECT_EQ(std::string(info.aaxBundleIdentifier), prefix + ".aax.Zorvane");
  ASSERT_EQ(client->legalIOs().length(), 1u);
  EXPECT_EQ(client->legalIOs()[0].numInputChannels, 2);
  EXPECT_EQ(client->legalIOs()[0].numOutputChannels, 2);
}

TEST(ZorvanePresets, TenFactoryPresetsFromTheStoredBank) {
  // 2184 = 156 bytes of bank header plus 13 program chunks of 156 bytes each, and each chunk is 56
  // header bytes plus 25 values of 4 bytes.
  ASSERT_EQ(ZorvaneClient::factoryBankSize(), 2184u);
  const uint8_t* bank = ZorvaneClient::factoryBank();
  EXPECT_EQ(std::memcmp(bank, "CcnK\0\0\0\0FxBk\0\0\0\1Kq72\0\0\0\1\0\0\0\x0d", 28), 0);
  // Past the 28 compared bytes, the rest of the bank header up to byte 156 must be zero.
  for (int i = 28; i < 156; ++i)
    ASSERT_EQ(bank[i], 0) << i;
  for (int p = 0; p < 13; ++p)
    EXPECT_EQ(std::memcmp(bank + 156 + 156 * p, "CcnK\0\0\0\0FxCk\0\0\0\1Kq72\0\0\0\1\0\0\0\x19", 28), 0) << p;

  ClientPtr client = makeClient();
  const char* names[] = {"Default",   "Approaching", "Octaver Support", "Quint Support",  "Broken Radio",
                         "Lunar Attraction", "Chorusey", "Upper Scale", "Magical Effect", "Endless Fall"};
  // The stored bank holds 13 programs, while the preset bank here offers 10.
  ASSERT_EQ(client->presetBank().numPresets(), 10);
  for (int i = 0; i < 10; ++i)
    EXPECT_STREQ(client->presetBank().preset(i)->name(), names[i]);
  const quadrel::Preset* first = client->presetBank().preset(0);
  // Presets store floats, so each normalized default is narrowed to float before the exact
  // comparison.
  for (int i = 0; i < 25; ++i)
    EXPECT_EQ(first->value(i), float(client->param(i)->getNormalizedDefault())) << i;
  // Selecting a preset applies its plain values through the mappings.
  client->presetBank().selectPreset(4);
  // Reads back plain values after the mapping. -36.06 for Fdbk corresponds to a normalized value
  // of about 10^(-35.06/30) ≈ 0.068.
  EXPECT_NEAR(static_cast<quadrel::FloatParameter*>(client->param(paramTime))->readValue(), 132.8, 1e-3);
  EXPECT_NEAR(static_cast<quadrel::FloatParameter*>(client->param(paramFeedback))->readValue(), -36.06, 1e-3);
}

// The generator's arithmetic is its own; every stored value must equal what
// the C++ mapping makes of the same plain value (or the normalized default).
TEST(ZorvanePresets, GeneratorAndMappingsAgreeOnEveryValue) {
  const std::string script = sourceDir() + "/tools/fxbgen/fxbgen.py";
  // Each line of the listing holds a program, a parameter index, the plain value as the generator
  // writes it, and the stored float's bits in hex.
  const std::string listing = runCommand(ZORVANE_PROGRAM_PYTHON3 " " + script + " --list");
  ClientPtr client = makeClient();
  std::istringstream lines(listing);
  int program, index, count = 0;
  std::string plain, hex;
  // Parsing stops at the first line that lacks the four fields. An empty or truncated listing,
  // including one from a failed popen, is then caught by the count check below.
  while (lines >> program >> index >> plain >> hex) {
    ++count;
    SCOPED_TRACE(std::to_string(program) + " " + client->param(index)->name() + " " + plain);
    const uint32_t bits = uint32_t(std::stoul(hex, nullptr, 16));
    float listed;
    std::memcpy(&listed, &bits, 4);
    EXPECT_EQ(bankValue(program, index), listed); // the committed bank is the generator's
    quadrel::Parameter* p = client->param(index);
    float expected;
    // There are four kinds of plain value. "default" means the normalized default, and "on"/"off"
    // are switches at 1 or 0. A float parameter goes through its own toNormalized, with "-inf" for
    // the feedback floor. Anything else must be accepted by the parameter's text reader.
    if (plain == "default") {
      expected = float(p->getNormalizedDefault());
    } else if (plain == "on" || plain == "off") {
      expected = plain == "on" ? 1.0f : 0.0f;
    } else if (auto* f = dynamic_cast<quadrel::FloatParameter*>(p)) {
      expected = float(f->toNormalized(plain == "-inf" ? -std::numeric_limits<double>::infinity()
                                                       : std::stod(plain)));
    } else {
      double n = 0.0;
      ASSERT_TRUE(p->normalizedValueFromString(plain, &n));
      expected = float(n);
    }
    // The comparison is exact: the generator's arithmetic must round to the same float as the C++
    // mapping.
    EXPECT_EQ(listed, expected);
  }
  // 13 programs times 25 parameters gives 325 lines, one per stored value.
  EXPECT_EQ(count, 13 * 25);

  // And the generator reproduces the committed bank byte for byte.
  const std::string out = std::string(std::getenv("ZORVANE_BINARY_DIR") ? std::getenv("ZORVANE_BINARY_DIR") : ".") +
                          "/zorvane_bank_check.fxb";
  // If the generator writes nothing, the scratch file reads as empty and the size assertion fails
  // rather than the byte comparison.
  runCommand(ZORVANE_PROGRAM_PYTHON3 " " + script + " " + out);
  std::ifstream regenerated(out, std::ios::binary);
  // The extra parentheses keep this line from being parsed as a function declaration.
  const std::vector<char> bytes((std::istreambuf_iterator<char>(regenerated)), std::istreambuf_iterator<char>());
  ASSERT_EQ(bytes.size(), ZorvaneClient::factoryBankSize());
  EXPECT_EQ(std::memcmp(bytes.data(), ZorvaneClient::factoryBank(), bytes.size()), 0);
}

} // namespace
} // namespace zorvane::test
