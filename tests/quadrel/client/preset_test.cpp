/*
 * These tests load synthetic FXB banks built by makeFXBBank into a fresh five-parameter TestEffect
 * and check the presets and error messages that loadPresetsFromFXB returns. They also check how a
 * PresetBank selects presets, stores edits back into them and applies them to the parameters. Each
 * `load` call creates its own client, and the presets it returns are freed together with it. The
 * malformed-bank cases change single fields at offsets worked out from makeFXBBank's fixed layout.
 * The tests expect one of two message constants, kFXBParseErrorMessage or kEndOfInputMessage, and
 * an empty result whenever loading fails.
 */
#include "quadrel/client/client.h"

#include "test_host.h"

#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

namespace quadrel {
namespace {

using test::FXBProgram;
using test::makeFXBBank;
using test::TestEffect;
using test::TestEffectConfig;
using test::TestHostCommand;

using EffectPtr = HeapPtr<TestEffect>;

// An empty `bank` makes TestEffect::buildPresets return no presets, and a maxCount of -1 is passed
// through as "no limit".
EffectPtr makeEffect(std::vector<uint8_t> bank = {}, int maxCount = -1) {
  TestEffectConfig config;
  config.fxbBank = std::move(bank);
  config.fxbMaxCount = maxCount;
  return EffectPtr(createClient<TestEffect>(std::move(config)));
}

// Destroys each preset with destroyFree before deleting the vector, so a Loaded frees everything
// the reader allocated.
struct PresetsDeleter {
  void operator()(Vec<Preset*>* v) const {
    for (Preset* p : *v)
      destroyFree(p);
    delete v;
  }
};

// Loads `bank` for a fresh 5-parameter client; the presets are freed with
// the result.
struct Loaded {
  EffectPtr client = makeEffect();
  std::unique_ptr<Vec<Preset*>, PresetsDeleter> presets;
  const char* error = nullptr;
};

// The error pointer starts at null, and the tests treat it staying null as success.
Loaded load(const std::vector<uint8_t>& bank, int maxCount = -1) {
  Loaded l;
  l.presets.reset(new Vec<Preset*>(loadPresetsFromFXB(*l.client, bank.data(), bank.size(),
                                                      maxCount, &l.error)));
  return l;
}

// Exactly 28 characters, so it fills the program name field with no zero byte left over.
const char* const kTwentyEight = "ABCDEFGHIJKLMNOPQRSTUVWXYZ01";

std::vector<FXBProgram> threePrograms() {
  return {{"First", {0.0f, 0.25f, 0.5f, 0.75f, 1.0f}},
          {kTwentyEight, {1.0f, 0.1f, 0.2f, 0.3f, 0.4f, 0.9f, 0.8f}}, // two extra values
          {"Third", {0.0f, 0.6f, 0.7f}}};                               // two missing
}

TEST(FXBReader, LoadsNamesAndValues) {
  Loaded l = load(makeFXBBank("Tst1", threePrograms()));
  ASSERT_EQ(l.error, nullptr);
  const Vec<Preset*>& p = *l.presets;
  ASSERT_EQ(p.length(), 3u);
  EXPECT_STREQ(p[0]->name(), "First");
  // The field holds no terminator, yet name() still compares equal, so the test expects the preset
  // to keep its own terminated copy of the name.
  EXPECT_STREQ(p[1]->name(), kTwentyEight); // no terminator in the bank
  EXPECT_EQ(p[1]->nameView().size(), 28u);
  EXPECT_STREQ(p[2]->name(), "Third");
  // Row 2's trailing zeros are placeholders: the loop below checks only the first three values and
  // leaves indices 3 and 4 to the default check.
  const float expected[3][5] = {{0.0f, 0.25f, 0.5f, 0.75f, 1.0f},
                                {1.0f, 0.1f, 0.2f, 0.3f, 0.4f},
                                {0.0f, 0.6f, 0.7f, 0.0f, 0.0f}};
  for (int k = 0; k < 3; ++k) {
    ASSERT_EQ(p[size_t(k)]->numValues(), 5);
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(p[size_t(k)]->value(i), expected[k][i]) << k << " " << i;
  }
  for (int i = 3; i < 5; ++i) // missing values keep the defaults
    EXPECT_FLOAT_EQ(p[2]->value(i), float(l.client->param(i)->getNormalizedDefault()));
  // Values beyond the client's five parameters are dropped, while the ones inside the range are
  // read in order.
  EXPECT_EQ(p[1]->value(3), 0.3f);
}

TEST(FXBReader, HonoursMaxCount) {
  const auto bank = makeFXBBank("Tst1", threePrograms());
  struct Case {
    int maxCount;
    size_t expected;
    bool fails;
  };
  // -1 and any count of at least 3 read all three programs, and 2 stops early. 0 and -2 both fail
  // with the parse message and no presets.
  const Case cases[] = {{-1, 3, false}, {2, 2, false}, {3, 3, false}, {10, 3, false},
                        {0, 0, true},   {-2, 0, true}};
  for (const Case& c : cases) {
    Loaded l = load(bank, c.maxCount);
    EXPECT_EQ(l.presets->length(), c.expected) << c.maxCount;
    if (c.fails)
      EXPECT_STREQ(l.error, kFXBParseErrorMessage) << c.maxCount;
    else
      EXPECT_EQ(l.error, nullptr) << c.maxCount;
  }
  // Programs past the limit are never read, so a broken one there is harmless.
  auto broken = bank;
  // Cutting the last 10 bytes damages only the third program (it has 3 values, 12 bytes), which a
  // limit of 2 never reaches.
  broken.resize(bank.size() - 10);
  EXPECT_EQ(load(broken, 2).presets->length(), 2u);
}

// Writes `v` as four big-endian bytes at `at`, overwriting bytes that are already there. putLE
// below does the same in little-endian order.
void putBE(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    b[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
}
void putLE(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

TEST(FXBReader, MalformedBanksYieldNoPresetsAndOneOfTwoMessages) {
  const auto good = makeFXBBank("Tst1", threePrograms());
  // 28 header bytes (seven 4-byte fields) plus 128 reserved zero bytes gives 156.
  const size_t p0 = 156;            // first program
  // Each program has a 28-byte header and a 28-byte name (56 bytes), then 4 bytes per value. The
  // first program has 5 values, so the second one starts at 156 + 76 = 232.
  const size_t p1 = p0 + 56 + 4 * 5; // second program
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> corrupt;
    const char* message;
  };
  const char* const parse = kFXBParseErrorMessage;
  const char* const eoi = kEndOfInputMessage;
  // The offsets follow the field order tag, size, type tag, version, fxID, version, count: 3 is
  // the last byte of "CcnK", 8 starts "FxBk", 19 ends fxID, 24 is the program count, and within a
  // program 11 ends "FxCk", 12 is its version, 16 its fxID and 24 its value count.
  const Case cases[] = {
      {"bank chunk id", [](auto& b) { b[3] = 'X'; }, parse},
      {"bank tag", [](auto& b) { b[8] = 'f'; }, parse},
      {"bank fxID", [](auto& b) { b[19] = '2'; }, parse},
      {"zero programs", [](auto& b) { putBE(b, 24, 0); }, parse},
      {"negative programs", [](auto& b) { putBE(b, 24, 0xFFFFFFFF); }, parse},
      {"more programs than present", [](auto& b) { putBE(b, 24, 4); }, eoi},
      {"huge program count", [](auto& b) { putBE(b, 24, 0x7FFFFFFF); }, eoi},
      {"oversized bank chunk size", [](auto& b) { putLE(b, 4, 0x7FFFFFFF); }, eoi},
      {"program chunk id", [=](auto& b) { b[p1] = 'c'; }, parse},
      {"program tag", [=](auto& b) { b[p1 + 11] = 'K'; }, parse},
      {"program version", [=](auto& b) { putBE(b, p1 + 12, 2); }, parse},
      {"program fxID", [=](auto& b) { b[p0 + 16] = 'X'; }, parse},
      {"negative value count", [=](auto& b) { putBE(b, p0 + 24, 0x80000000); }, parse},
      {"huge value count", [=](auto& b) { putBE(b, p0 + 24, 0x7FFFFFFF); }, eoi},
      {"oversized program chunk size", [=](auto& b) { putLE(b, p1 + 4, 0xFFFFFF0); }, eoi},
  };
  // Each case damages a fresh copy of the good bank, so no corruption leaks into the next case.
  for (const Case& c : cases) {
    auto bank = good;
    c.corrupt(bank);
    Loaded l = load(bank);
    EXPECT_EQ(l.presets->length(), 0u) << c.what;
    EXPECT_STREQ(l.error, c.message) << c.what;
  }
}

TEST(FXBReader, EveryTruncationEndsAtEndOfInput) {
  const auto good = makeFXBBank("Tst1", threePrograms());
  // Every prefix, from zero bytes up to one byte short of the full bank, must fail with end of
  // input and never with a parse error.
  for (size_t cut = 0; cut < good.size(); ++cut) {
    std::vector<uint8_t> bank(good.begin(), good.begin() + long(cut));
    Loaded l = load(bank);
    ASSERT_EQ(l.presets->length(), 0u) << cut;
    ASSERT_STREQ(l.error, kEndOfInputMessage) << cut;
  }
  Loaded empty;
  // Null data with size zero is handled like any other empty input.
  empty.presets.reset(new Vec<Preset*>(loadPresetsFromFXB(*empty.client, nullptr, 0, -1, &empty.error)));
  EXPECT_STREQ(empty.error, kEndOfInputMessage);
}

TEST(FXBReader, SkipsBytesAnnouncedByAPositiveChunkSize) {
  auto bank = makeFXBBank("Tst1", threePrograms());
  // Sets the bank chunk size to 6 and inserts six filler bytes right after the size field. The
  // test expects the reader to skip exactly those six bytes and then find "FxBk".
  putLE(bank, 4, 6);
  bank.insert(bank.begin() + 8, 6, 0xEE);
  Loaded l = load(bank);
  EXPECT_EQ(l.error, nullptr);
  EXPECT_EQ(l.presets->length(), 3u);
}

TEST(FXBReader, RandomDamageNeverCrashes) {
  const auto good = makeFXBBank("Tst1", threePrograms());
  // The fixed seed makes every run apply the same 3000 damaged banks, so any failure can be
  // reproduced.
  std::mt19937 rng(2024);
  for (int round = 0; round < 3000; ++round) {
    auto bank = good;
    const int flips = 1 + int(rng() % 6);
    for (int f = 0; f < flips; ++f)
      bank[rng() % bank.size()] = uint8_t(rng());
    if (rng() % 4 == 0)
      bank.resize(rng() % bank.size());
    Loaded l = load(bank);
    // A damaged bank may still load without an error. The test only checks that a failure gives no
    // presets and one of the two known messages.
    if (l.error) {
      ASSERT_EQ(l.presets->length(), 0u);
      ASSERT_TRUE(std::strcmp(l.error, kFXBParseErrorMessage) == 0 ||
                  std::strcmp(l.error, kEndOfInputMessage) == 0);
    }
  }
}

// ------------------------------------------------------------ the bank

std::vector<FXBProgram> fourPrograms() {
  return {{"P0", {1.0f, 0.5f, 0.5f, 0.5f, 0.5f}},
          {"P1", {0.0f, 0.25f, 0.0f, 0.0f, 0.0f}},
          {"P2", {1.0f, 0.75f, 1.0f, 1.0f, 1.0f}},
          {"P3", {0.0f, 1.0f, 0.25f, 0.5f, 0.1f}}};
}

TEST(PresetBank, SelectingStoresTheCurrentValuesFirst) {
  EffectPtr e = makeEffect(makeFXBBank("Tst1", fourPrograms()));
  PresetBank& bank = e->presetBank();
  ASSERT_EQ(bank.numPresets(), 4);
  EXPECT_EQ(bank.currentPresetIndex(), 0);

  // Changes parameter 1 while preset 0 is current, so selecting another preset has to store this
  // value into preset 0 first.
  e->setParameterFromHost(1, 0.125f); // an edit not saved anywhere yet
  bank.selectPreset(3);
  EXPECT_EQ(bank.currentPresetIndex(), 3);
  for (int i = 0; i < 5; ++i)
    EXPECT_FLOAT_EQ(float(e->param(i)->getNormalized()), bank.preset(3)->value(i)) << i;
  // Preset 0 now holds the edited 0.125 in place of its original 0.5.
  EXPECT_FLOAT_EQ(bank.preset(0)->value(1), 0.125f);

  bank.selectPreset(0);
  EXPECT_FLOAT_EQ(float(e->param(1)->getNormalized()), 0.125f);
  // Selecting preset 0 stores the live values into preset 3 first; those are the values preset 3
  // itself applied, so its value 4 stays 0.1.
  EXPECT_FLOAT_EQ(bank.preset(3)->value(4), 0.1f); // captured unchanged

  // Indices outside 0..3 are ignored by both selectPreset and setCurrentPresetIndex, and the
  // current index stays as it was.
  bank.selectPreset(4); // out of range: nothing
  bank.selectPreset(-1);
  EXPECT_EQ(bank.currentPresetIndex(), 0);
  bank.setCurrentPresetIndex(2);
  EXPECT_EQ(bank.currentPresetIndex(), 2);
  bank.setCurrentPresetIndex(9);
  EXPECT_EQ(bank.currentPresetIndex(), 2);
}

TEST(PresetBank, ApplyingSkipsParametersUnderAGestureAndDefaultsMissingValues) {
  EffectPtr e = makeEffect(makeFXBBank("Tst1", fourPrograms()));
  // A preset with no values, so applying it resets every parameter that is not in a gesture to its
  // default.
  Preset shortPreset("short", nullptr, 0);
  shortPreset.setName("short");
  e->param(2)->setFromHost(1.0);
  e->param(1)->setFromHost(0.9);
  e->param(1)->beginParamEdit();
  shortPreset.applyToParameters(*e);
  e->param(1)->endParamEdit();
  // Parameter 1 had beginParamEdit open during apply, so it keeps 0.9.
  EXPECT_DOUBLE_EQ(e->param(1)->getNormalized(), 0.9);
  EXPECT_DOUBLE_EQ(e->param(2)->getNormalized(), e->param(2)->getNormalizedDefault());
}

TEST(PresetBank, AFailedBankLeavesAnEmptyBankWhereEverythingIsANoOp) {
  // The fxID "Xxxx" differs from the client's pluginUniqueID "Tst1", so the reader rejects the
  // bank with the parse message.
  auto bank = makeFXBBank("Xxxx", fourPrograms()); // another plug-in's bank
  EffectPtr e = makeEffect(bank);
  EXPECT_STREQ(e->fxbError, kFXBParseErrorMessage);
  PresetBank& b = e->presetBank();
  EXPECT_EQ(b.numPresets(), 0);
  EXPECT_EQ(b.preset(0), nullptr);
  const double before = e->param(1)->getNormalized();
  b.selectPreset(0);
  // With no presets, selecting and setting index 0 change neither the parameters nor the reported
  // index.
  b.setCurrentPresetIndex(0);
  EXPECT_EQ(b.currentPresetIndex(), 0);
  EXPECT_EQ(e->param(1)->getNormalized(), before);
}

TEST(PresetBank, DefaultPresetHoldsTheNormalizedDefaults) {
  EffectPtr e = makeEffect();
  Preset* d = e->makeDefaultPreset();
  EXPECT_STREQ(d->name(), "Default");
  ASSERT_EQ(d->numValues(), e->numParameters());
  for (int i = 0; i < d->numValues(); ++i)
    EXPECT_EQ(d->value(i), float(e->param(i)->getNormalizedDefault())) << i;
  // An index past the last value reads as 0 and does not fail.
  EXPECT_EQ(d->value(99), 0.0f);
  destroyFree(d);
}

} // namespace
} // namespace quadrel
