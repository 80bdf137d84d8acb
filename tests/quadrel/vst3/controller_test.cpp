// The edit controller: the parameter list with the adapter's Bypass and
// Preset entries, value strings both ways, plain and normalized values, the
// unit and program list.
#include "host_doubles.h"
#include "test_effect.h"
#include "test_host.h"

#include "quadrel/vst3/vst3client.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quadrel::vst3::test {
namespace {

// Pairs the client with a TestHost over it; `vst` is declared before `host`, so it is already
// built when host's initializer uses it.
struct Fixture {
  explicit Fixture(TestEffectConfig config = {})
      : vst(mallocNew<VST3Client>(createClient<TestEffect>(config))),
        host(static_cast<IAudioProcessor*>(vst)) {
    // initialize goes through the controller interface, with no host application.
    EXPECT_EQ(host.controller->initialize(nullptr), kResultOk);
  }
  // Returns the text for a normalized value and records a failure if the call does not succeed.
  std::u16string valueString(ParamID id, double v) {
    String128 s;
    EXPECT_EQ(host.controller->getParamStringByValue(id, v, s), kResultOk) << id << " " << v;
    return fromString128(s);
  }

  VST3Client* vst;
  TestHost host;
};

TEST(Controller, ListsBypassPresetAndTheEffectsParameters) {
  Fixture f;
  IEditController* c = f.host.controller;
  // Bypass and Preset plus the effect's five parameters.
  ASSERT_EQ(c->getParameterCount(), 7);
  struct Row {
    ParamID id;
    const char* title;
    const char* shortTitle;
    const char* units;
    int32 steps;
    double defaultValue;
    int32 flags;
  };
  // The adapter's entries come first, at list indices 0 and 1 with ids 998 and 999, followed by
  // the effect's ids 0 to 4; Preset's step count is the preset count minus one (four presets give
  // three steps in a later test).
  const Row rows[] = {
      {998, "Bypass", "Byp", "", 1, 0.0, 0x10009},
      {999, "Preset", "Pre", "", 2, 0.0, 0x8000},
      {0, "Gain", "Gain", "x", 0, 0.5, 0x1},
      {1, "Mode", "Mode", "", 0, 0.0, 0x1},
      {2, "Steps", "Steps", "", 0, 0.25, 0x1},
      {3, "Flip", "Flip", "", 0, 0.0, 0x1},
      {4, "Hidden", "Hidden", "", 0, 0.0, 0x0},
  };
  for (int i = 0; i < 7; ++i) {
    ParameterInfo info;
    // Filling the struct with 0xCD makes any field the call leaves unwritten show up, which is
    // also why the last title unit is checked for zero.
    std::memset(&info, 0xCD, sizeof info);
    ASSERT_EQ(c->getParameterInfo(i, info), kResultOk);
    const Row& r = rows[i];
    EXPECT_EQ(info.id, r.id) << i;
    EXPECT_EQ(fromString128(info.title), u16(r.title)) << i;
    EXPECT_EQ(fromString128(info.shortTitle), u16(r.shortTitle)) << i;
    EXPECT_EQ(fromString128(info.units), u16(r.units)) << i;
    EXPECT_EQ(info.title[127], 0) << "zero-filled";
    EXPECT_EQ(info.stepCount, r.steps) << i;
    EXPECT_EQ(info.defaultNormalizedValue, r.defaultValue) << i;
    EXPECT_EQ(info.unitId, kRootUnitId) << i;
    EXPECT_EQ(info.flags, r.flags) << i;
  }
  ParameterInfo info{};
  // Index 7 is one past the last entry, and -1 is also rejected.
  EXPECT_EQ(c->getParameterInfo(7, info), kResultFalse);
  EXPECT_EQ(c->getParameterInfo(-1, info), kResultFalse);
}

TEST(Controller, WritesAndReadsValueStrings) {
  Fixture f({.presets = 4});
  struct Case {
    ParamID id;
    double value;
    const char* text;
  };
  // Bypass switches at 0.5. Preset values round to the nearest of four indices: 0.3 × 3 = 0.9
  // gives index 1, "Loud". Gain shows twice the normalized value, so 0.25 gives "0.50".
  const Case cases[] = {
      {998, 0.49, "No"},    {998, 0.5, "Yes"},  {999, 0.0, "Default"}, {999, 1.0, "Flipped"},
      {999, 0.3, "Loud"},   {0, 0.25, "0.50"},  {1, 0.5, "BB"},        {2, 1.0, "6"},
      {3, 0.7, "yes"},      {3, NAN, "no"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(f.valueString(c.id, c.value), u16(c.text)) << c.id << " " << c.value;

  String128 s;
  EXPECT_EQ(f.host.controller->getParamStringByValue(5, 0.5, s), kResultFalse);
  // A null output buffer is refused.
  EXPECT_EQ(f.host.controller->getParamStringByValue(0, 0.5, nullptr), kResultFalse);

  double v = -1;
  char16 text[128] = u"1.5";
  // The inverse of the gain display: 1.5 / 2 = 0.75.
  EXPECT_EQ(f.host.controller->getParamValueByString(0, text, v), kResultOk);
  EXPECT_DOUBLE_EQ(v, 0.75);
  char16 ccc[128] = u"CCC";
  EXPECT_EQ(f.host.controller->getParamValueByString(1, ccc, v), kResultOk);
  EXPECT_DOUBLE_EQ(v, 1.0);
  char16 bad[128] = u"cc";
  // A text that matches none of Mode's strings is refused.
  EXPECT_EQ(f.host.controller->getParamValueByString(1, bad, v), kResultFalse);
  // Bypass and Preset do not accept text, not even a number.
  EXPECT_EQ(f.host.controller->getParamValueByString(998, text, v), kResultFalse);
  EXPECT_EQ(f.host.controller->getParamValueByString(999, text, v), kResultFalse);
  EXPECT_EQ(f.host.controller->getParamValueByString(0, nullptr, v), kResultFalse);
}

TEST(Controller, ConvertsBetweenPlainAndNormalized) {
  // With four presets the Preset parameter has three steps, so plain values run from 0 to 3.
  Fixture f({.presets = 4}); // 3 steps
  IEditController* c = f.host.controller;
  EXPECT_EQ(c->normalizedParamToPlain(999, 1.0), 3.0);
  // 0.95 × 3 = 2.85 rounds to 3, and 0.3 × 3 = 0.9 rounds to 1.
  EXPECT_EQ(c->normalizedParamToPlain(999, 0.95), 3.0);
  EXPECT_EQ(c->normalizedParamToPlain(999, 0.3), 1.0);
  EXPECT_EQ(c->plainParamToNormalized(999, 3.0), 1.0);
  // Bypass maps 0.5 and above to 1 and below 0.5 to 0.
  EXPECT_EQ(c->normalizedParamToPlain(998, 0.5), 1.0);
  EXPECT_EQ(c->normalizedParamToPlain(998, 0.49), 0.0);
  EXPECT_EQ(c->normalizedParamToPlain(998, 1.0), 1.0);
  EXPECT_EQ(c->plainParamToNormalized(998, 1.0), 1.0);
  // For Steps the plain and normalized values are the same.
  EXPECT_EQ(c->normalizedParamToPlain(2, 0.3), 0.3);
  EXPECT_EQ(c->plainParamToNormalized(2, 0.3), 0.3);
  // An unknown id converts to 0 in both directions.
  EXPECT_EQ(c->normalizedParamToPlain(77, 0.3), 0.0);
  EXPECT_EQ(c->plainParamToNormalized(77, 0.3), 0.0);
}

TEST(Controller, SetsAndReadsNormalizedValues) {
  Fixture f({.presets = 4});
  IEditController* c = f.host.controller;
  // 0.35 × 3 = 1.05 selects index 1, which is read back as 1/3.
  EXPECT_EQ(c->setParamNormalized(999, 0.35), kResultOk);
  EXPECT_DOUBLE_EQ(c->getParamNormalized(999), 1.0 / 3.0);
  EXPECT_EQ(c->getParamNormalized(0), 1.0) << "preset 'Loud' applied";

  EXPECT_EQ(c->setParamNormalized(998, 1.0), kResultOk);
  EXPECT_EQ(c->getParamNormalized(998), 1.0);
  EXPECT_TRUE(f.vst->bypassed());

  EXPECT_EQ(c->setParamNormalized(2, 0.5), kResultOk);
  EXPECT_EQ(c->getParamNormalized(2), 0.5);
  EXPECT_EQ(c->setParamNormalized(2, NAN), kResultOk);
  // A NaN write leaves the previous value in place.
  EXPECT_EQ(c->getParamNormalized(2), 0.5) << "NaN is ignored";
  EXPECT_EQ(c->setParamNormalized(2, 4.0), kResultOk);
  EXPECT_EQ(c->getParamNormalized(2), 1.0) << "clamped";
  // NaN does not clear an active bypass either.
  EXPECT_EQ(c->setParamNormalized(998, NAN), kResultOk);
  EXPECT_TRUE(f.vst->bypassed());

  EXPECT_EQ(c->setParamNormalized(5, 0.5), kResultFalse);
  // The largest ParamID matches no parameter.
  EXPECT_EQ(c->setParamNormalized(4294967295u, 0.5), kResultFalse);
  // An unknown id reads back as 0.
  EXPECT_EQ(c->getParamNormalized(5), 0.0);

  // Edits survive a round trip through another preset.
  c->setParamNormalized(0, 0.1);
  // Switching to Default and back to Loud restores the gain edited while Loud was selected; the
  // check allows a difference up to 1e-7.
  c->setParamNormalized(999, 0.0);
  c->setParamNormalized(999, 0.35);
  EXPECT_NEAR(c->getParamNormalized(0), 0.1, 1e-7);
}

TEST(Controller, DescribesOneUnitWithTheFactoryPresets) {
  Fixture f({.presets = 4});
  IUnitInfo* u = f.host.units;
  EXPECT_EQ(u->getUnitCount(), 1);
  UnitInfo unit{};
  ASSERT_EQ(u->getUnitInfo(0, unit), kResultOk);
  EXPECT_EQ(unit.id, 0);
  EXPECT_EQ(unit.parentUnitId, -1);
  EXPECT_EQ(fromString128(unit.name), u"Root Unit");
  // The unit's program list id is the Preset parameter's id, 999.
  EXPECT_EQ(unit.programListId, 999);
  EXPECT_EQ(u->getUnitInfo(1, unit), kResultFalse);

  EXPECT_EQ(u->getProgramListCount(), 1);
  ProgramListInfo list{};
  ASSERT_EQ(u->getProgramListInfo(0, list), kResultOk);
  EXPECT_EQ(list.id, 999);
  EXPECT_EQ(fromString128(list.name), u"Factory Presets");
  EXPECT_EQ(list.programCount, 4);
  // A list index that does not exist gives kInvalidArgument, while a missing unit index gives
  // kResultFalse.
  EXPECT_EQ(u->getProgramListInfo(1, list), kInvalidArgument);

  const char* names[] = {"Default", "Loud", "Quiet", "Flipped"};
  String128 name;
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(u->getProgramName(999, i, name), kResultOk);
    EXPECT_EQ(fromString128(name), u16(names[i]));
  }
  // Indices past either end fail, as does a list id other than 999.
  EXPECT_EQ(u->getProgramName(999, 4, name), kResultFalse);
  EXPECT_EQ(u->getProgramName(999, -1, name), kResultFalse);
  EXPECT_EQ(u->getProgramName(998, 0, name), kResultFalse);
  EXPECT_EQ(u->getProgramInfo(999, 0, "x", name), kNotImplemented);
  EXPECT_EQ(u->hasProgramPitchNames(999, 0), kResultFalse);
  EXPECT_EQ(u->getProgramPitchName(999, 0, 60, name), kResultFalse);
  EXPECT_EQ(u->getSelectedUnit(), 0);
  EXPECT_EQ(u->selectUnit(0), kResultOk);
  EXPECT_EQ(u->selectUnit(1), kResultFalse);
  // Seeded with 5, so the check proves the call writes 0.
  UnitID id = 5;
  EXPECT_EQ(u->getUnitByBus(kAudio, kInput, 0, 0, id), kResultOk);
  EXPECT_EQ(id, 0);
  EXPECT_EQ(u->setUnitProgramData(999, 0, nullptr), kNotImplemented);

  IEditController2* c2 = nullptr;
  // The query adds a reference, which the release at the end of the test gives back.
  ASSERT_EQ(f.host.controller->queryInterface(IEditController2::iid.bytes, reinterpret_cast<void**>(&c2)), kResultOk);
  EXPECT_EQ(c2->setKnobMode(kLinearMode), kResultOk);
  EXPECT_EQ(c2->setKnobMode(kCircularMode), kResultFalse);
  EXPECT_EQ(c2->openHelp(0), kResultFalse);
  EXPECT_EQ(c2->openAboutBox(1), kResultFalse);
  c2->release();
}

TEST(Controller, AnEffectWithoutPresetsHasAnInertPresetEntry) {
  Fixture f({.presets = 0});
  ParameterInfo info{};
  ASSERT_EQ(f.host.controller->getParameterInfo(1, info), kResultOk);
  // With no presets, Preset has no steps, shows "None", and stays at 0 whatever is written to it.
  EXPECT_EQ(info.stepCount, 0);
  EXPECT_EQ(f.valueString(999, 0.7), u"None");
  EXPECT_EQ(f.host.controller->setParamNormalized(999, 1.0), kResultOk);
  EXPECT_EQ(f.host.controller->getParamNormalized(999), 0.0);
  ProgramListInfo list{};
  ASSERT_EQ(f.host.units->getProgramListInfo(0, list), kResultOk);
  EXPECT_EQ(list.programCount, 0);
  // No preset: a state chunk can only name an index that does not exist.
  MemoryStream state;
  ASSERT_EQ(f.host.component->getState(&state), kResultOk);
  // Rewinds so setState reads the chunk just written.
  state.pos = 0;
  EXPECT_EQ(f.host.component->setState(&state), kResultFalse);
}

} // namespace
} // namespace quadrel::vst3::test
