/*
 * Exercises the client's parameters: how each kind of float parameter maps plain values to 0..1
 * and back, how discrete ones round and clamp, and how all of them write and read text. The
 * fixture builds a TestEffect wired to a TestHostCommand, with a RecordingListener on every
 * parameter. Host values enter through setFromHost or setParameterFromHost, and editor changes
 * through the setFromGUI family and edit gestures. Calls meant for the host are queued and reach
 * TestHostCommand only when deliverHostCalls runs, which is what delivered() does, so tests read
 * the host's log after delivering.
 */
#include "quadrel/client/client.h"

#include "test_host.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace quadrel {
namespace {

using test::TestEffect;
using test::TestEffectConfig;
using test::TestHostCommand;

using ParamPtr = HeapPtr<Parameter>;

// Builds T with mallocNew and hands it to a HeapPtr, the owner each test holds.
template <class T, class... A>
HeapPtr<T> make(A&&... args) {
  return HeapPtr<T>(mallocNew<T>(std::forward<A>(args)...));
}

// Records every listener call as "<kind> <index>".
class RecordingListener : public IParameterListener {
public:
  void onParameterChanged(Parameter* p) override { log.push_back("changed " + idx(p)); }
  void onBeginParameterEdit(Parameter* p) override {
    // editCount is read inside the callback, so the log shows the count at the moment a begin or
    // end is heard.
    log.push_back("begin " + idx(p) + " edits=" + std::to_string(p->editCount()));
  }
  void onEndParameterEdit(Parameter* p) override {
    log.push_back("end " + idx(p) + " edits=" + std::to_string(p->editCount()));
  }
  void onBeginParameterHover(Parameter* p) override { log.push_back("hover " + idx(p)); }
  void onEndParameterHover(Parameter* p) override { log.push_back("unhover " + idx(p)); }
  std::vector<std::string> log;

private:
  static std::string idx(Parameter* p) { return std::to_string(p->index()); }
};

// ------------------------------------------------------------- mappings

struct MappingCase {
  const char* what;
  std::function<HeapPtr<FloatParameter>()> make;
  double plain;
  double normalized;
};

TEST(FloatParameter, MapsPlainAndNormalizedBothWays) {
  // Linear from -24 to 24: plain 12 gives (12 + 24) / 48 = 0.75.
  auto linear = [] { return make<LinearFloatParameter>(0, "lin", "", -24.0, 24.0, 0.0); };
  // Log from 20 to 20000: 200 gives log(200 / 20) / log(1000) = 1/3, and the geometric mean
  // sqrt(20 * 20000) sits at 0.5.
  auto log = [] { return make<LogFloatParameter>(0, "log", "", 20.0, 20000.0, 1000.0); };
  // Gain with exponent 2 and a top of 6 dB: normalized 0.5 squared is a quarter of the top
  // amplitude, 6 - 20 log10(4) dB. Normalized 0 gives -inf dB although the minimum given is -96.
  auto gain = [] { return make<GainParameter>(0, "gain", "dB", -96.0, 6.0, 0.0, 2.0); };
  // Feedback with exponent 1.5 and a top of -1: 0.1 to the 1.5 is about 0.0316, which is 30 dB
  // below the top, so -31.
  auto feedback = [] { return make<GainParameter>(0, "fb", "", -INFINITY, -1.0, -9.9, 1.5); };
  // Pow with exponent 2 over 0 to 100: 0.5 squared times 100 is 25.
  auto pow = [] { return make<PowFloatParameter>(0, "pow", "", 0.0, 100.0, 0.0, 2.0); };
  const MappingCase cases[] = {
      {"linear min", linear, -24.0, 0.0},
      {"linear mid", linear, 0.0, 0.5},
      {"linear 3/4", linear, 12.0, 0.75},
      {"linear max", linear, 24.0, 1.0},
      {"log min", log, 20.0, 0.0},
      {"log mid", log, std::sqrt(20.0 * 20000.0), 0.5},
      {"log third", log, 200.0, 1.0 / 3.0},
      {"log max", log, 20000.0, 1.0},
      {"gain max", gain, 6.0, 1.0},
      {"gain quarter amplitude", gain, 6.0 - 20.0 * std::log10(4.0), 0.5},
      {"gain silence", gain, -INFINITY, 0.0},
      {"feedback max", feedback, -1.0, 1.0},
      {"feedback tenth", feedback, -31.0, 0.1},
      {"feedback silence", feedback, -INFINITY, 0.0},
      {"pow min", pow, 0.0, 0.0},
      {"pow quarter", pow, 25.0, 0.5},
      {"pow max", pow, 100.0, 1.0},
  };
  for (const MappingCase& c : cases) {
    auto p = c.make();
    EXPECT_NEAR(p->toNormalized(c.plain), c.normalized, 1e-12) << c.what;
    const double back = p->fromNormalized(c.normalized);
    // An infinite plain value cannot take a relative tolerance, so silence must come back exactly.
    if (std::isinf(c.plain))
      EXPECT_EQ(back, c.plain) << c.what;
    else
      EXPECT_NEAR(back, c.plain, 1e-9 * std::max(1.0, std::fabs(c.plain))) << c.what;
  }
}

TEST(FloatParameter, ClampsWhereTheMappingSaysSo) {
  auto linear = make<LinearFloatParameter>(0, "lin", "", -24.0, 24.0, 0.0);
  EXPECT_EQ(linear->toNormalized(100.0), 1.0);
  EXPECT_EQ(linear->toNormalized(-100.0), 0.0);
  EXPECT_EQ(linear->fromNormalized(1.5), 24.0);
  EXPECT_EQ(linear->fromNormalized(-0.5), -24.0);

  auto log = make<LogFloatParameter>(0, "log", "", 20.0, 20000.0, 1000.0);
  // For log, fromNormalized(2.0) is 20 * 1000^2 = 2e7, so this mapping extrapolates where linear
  // and pow clamp.
  EXPECT_NEAR(log->fromNormalized(2.0), 2.0e7, 1e-3); // not clamped
  EXPECT_EQ(log->toNormalized(-5.0), 0.0);             // log of a negative is no NaN
  EXPECT_NEAR(log->fromNormalized(0.5), 632.4555, 1e-4);

  auto pow = make<PowFloatParameter>(0, "pow", "", 0.0, 100.0, 0.0, 2.0);
  EXPECT_EQ(pow->fromNormalized(1.5), 100.0);
}

// ----------------------------------------------- discrete setNormalized

TEST(DiscreteParameter, SetNormalizedRoundsHalfAwayAndClamps) {
  // Integers 2 to 6 map n to 2 + 4n: 0.625 gives 4.5, which rounds to 5 and normalizes to (5 - 2)
  // / 4 = 0.75.
  auto steps = make<IntegerParameter>(0, "steps", "", 2, 6, 3);
  // Over -5 to 5, 0.25 gives -2.5, and rounding away from zero makes -3, which normalizes to (-3 +
  // 5) / 10 = 0.2.
  auto signedSteps = make<IntegerParameter>(0, "signed", "", -5, 5, 0);
  auto onOff = make<BoolParameter>(0, "on", "", false);
  struct Case {
    Parameter* p;
    double normalized;
    double expectedNormalizedAfter;
  };
  const Case cases[] = {
      {steps.get(), 0.5, 0.5},     // 4
      {steps.get(), 0.625, 0.75},  // 4.5 rounds to 5
      {steps.get(), 1.7, 1.0},     // 8.8 clamps to 6
      {steps.get(), -0.3, 0.0},    // clamps to 2
      {steps.get(), 1e300, 1.0},   // never converted out of range
      {signedSteps.get(), 0.25, 0.2}, // -2.5 rounds away from zero to -3
      {signedSteps.get(), 0.75, 0.8}, // 2.5 rounds to 3
      {onOff.get(), 0.5, 1.0},
      {onOff.get(), 0.49, 0.0},
      {onOff.get(), NAN, 0.0},
  };
  for (const Case& c : cases) {
    c.p->setNormalized(c.normalized);
    EXPECT_DOUBLE_EQ(c.p->getNormalized(), c.expectedNormalizedAfter)
        << c.p->name() << " " << c.normalized;
  }
  // NaN leaves the stored value alone: 0.5 sets 4, and the NaN after it keeps 4.
  auto* asInt = static_cast<IntegerParameter*>(steps.get());
  asInt->setNormalized(0.5);
  asInt->setNormalized(NAN);
  EXPECT_EQ(asInt->readValue(), 4);
}

// With minimum equal to maximum the span is zero, so normalized values read 0 and any number, such
// as 7, ends at the single value 5.
TEST(IntegerParameter, EqualMinimumAndMaximumNeverDivideByZero) {
  auto fixed = make<IntegerParameter>(0, "fixed", "", 5, 5, 5);
  EXPECT_EQ(fixed->getNormalized(), 0.0);
  EXPECT_EQ(fixed->getNormalizedDefault(), 0.0);
  double n = -1.0;
  ASSERT_TRUE(fixed->normalizedValueFromString("7", &n));
  EXPECT_EQ(n, 0.0);
  fixed->setNormalized(0.9);
  EXPECT_EQ(fixed->readValue(), 5);
  // An enum of one item has the same zero span and reports its only item at 0.
  auto single = make<EnumParameter>(0, "single", "", std::initializer_list<const char*>{"only"}, 0);
  ASSERT_TRUE(single->normalizedValueFromString("only", &n));
  EXPECT_EQ(n, 0.0);
}

// ------------------------------------------------------------ text forms

TEST(Parameter, WritesTextForms) {
  auto steps = make<IntegerParameter>(0, "steps", "", 2, 6, 3);
  auto mode = make<EnumParameter>(0, "mode", "", std::initializer_list<const char*>{"a", "bb", "ccc"}, 2);
  auto onOff = make<BoolParameter>(0, "on", "", true);
  auto level = make<LinearFloatParameter>(0, "level", "dB", -24.0, 24.0, 0.0);
  auto feedback = make<GainParameter>(0, "fb", "", -INFINITY, -1.0, -9.9, 1.5);
  feedback->setDecimals(1);
  struct Case {
    Parameter* p;
    double normalized;
    const char* expected;
  };
  // NaN writes the minimum, "2" and "no", and an enum clamps -3 to its first item. Level uses two
  // decimals by default, and the feedback gain writes -inf at 0.
  const Case fromNormalized[] = {
      {steps.get(), 0.0, "2"},   {steps.get(), 1.0, "6"},   {steps.get(), NAN, "2"},
      {mode.get(), 0.5, "bb"},   {mode.get(), 1.0, "ccc"},  {mode.get(), -3.0, "a"},
      {onOff.get(), 0.5, "yes"}, {onOff.get(), 0.49, "no"}, {onOff.get(), NAN, "no"},
      {level.get(), 0.5, "0.00"}, {level.get(), 1.0, "24.00"},
      {feedback.get(), 0.0, "-inf"}, {feedback.get(), 1.0, "-1.0"},
  };
  for (const Case& c : fromNormalized) {
    char buffer[32];
    c.p->stringFromNormalizedValue(c.normalized, buffer, sizeof buffer);
    EXPECT_STREQ(buffer, c.expected) << c.p->name() << " " << c.normalized;
  }

  char buffer[32];
  // The size counts the terminator, so size 2 keeps one character of "ccc". Size 0 writes nothing
  // at all, as the untouched 'x' shows.
  mode->toStringN(buffer, 2);
  EXPECT_STREQ(buffer, "c");
  std::memset(buffer, 'x', sizeof buffer);
  mode->toStringN(buffer, 0);
  steps->toStringN(buffer, 0);
  level->toStringN(buffer, 0);
  EXPECT_EQ(buffer[0], 'x');
  onOff->toDisplayN(buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "yes");
}

TEST(FloatParameter, DisplaysWithItsDecimals) {
  struct Case {
    int decimals; // -1 keeps the default of two
    double value;
    const char* expected;
  };
  const Case cases[] = {
      {1, 3.14159, "3.1"}, {1, 2.0, "2.0"}, {0, 2.5, " 2"}, {0, 3.5, " 4"},
      {-1, 3.14159, "3.14"}, {3, -1.0, "-1.000"},
  };
  // Zero decimals gives a leading blank, and both halves here go to the even digit: 2.5 shows " 2"
  // and 3.5 shows " 4".
  for (const Case& c : cases) {
    auto p = make<LinearFloatParameter>(0, "p", "", -10.0, 10.0, c.value);
    if (c.decimals >= 0)
      p->setDecimals(c.decimals);
    char buffer[16];
    p->toStringN(buffer, sizeof buffer);
    EXPECT_STREQ(buffer, c.expected) << c.decimals << " " << c.value;
  }
}

TEST(Parameter, ReadsTextForms) {
  // Enum and bool text must match an item exactly, case and blanks included, unlike numbers.
  auto mode = make<EnumParameter>(0, "mode", "", std::initializer_list<const char*>{"a", "bb", "ccc"}, 0);
  auto onOff = make<BoolParameter>(0, "on", "", false);
  // Integers -100 to 100 map v to (v + 100) / 200, so " -0x1F" is -31, giving 0.345. Text with no
  // number reads 0 and is accepted as 0.5, and "3000000000" saturates, then clamps to 100.
  auto wide = make<IntegerParameter>(0, "wide", "", -100, 100, 0);
  auto steps = make<IntegerParameter>(0, "steps", "", 2, 6, 3);
  // Linear -1000 to 1000: 150 gives 1150 / 2000 = 0.575, and -3 gives 0.4985.
  auto linear = make<LinearFloatParameter>(0, "lin", "", -1000.0, 1000.0, 0.0);
  auto log = make<LogFloatParameter>(0, "log", "", 20.0, 20000.0, 1000.0);
  auto feedback = make<GainParameter>(0, "fb", "", -INFINITY, -1.0, -9.9, 1.5);
  // Texts of 127 characters are read and 128 are refused, for integers and floats alike.
  const std::string longest(127, '1'), tooLong(128, '1');
  struct Case {
    Parameter* p;
    std::string text;
    bool accepted;
    double normalized;
  };
  const Case cases[] = {
      {mode.get(), "bb", true, 0.5},
      {mode.get(), "BB", false, 0},
      {mode.get(), "bbb", false, 0},
      {mode.get(), "", false, 0},
      {onOff.get(), "yes", true, 1.0},
      {onOff.get(), "no", true, 0.0},
      {onOff.get(), "Yes", false, 0},
      {onOff.get(), " yes", false, 0},
      {wide.get(), " -0x1F", true, 0.345},
      {wide.get(), "12abc", true, 0.56},
      {wide.get(), "abc", true, 0.5},
      {wide.get(), "3000000000", true, 1.0},
      {steps.get(), "-0x1F", true, 0.0},
      {steps.get(), "5", true, 0.75},
      {steps.get(), longest, true, 1.0},
      {steps.get(), tooLong, false, 0},
      {linear.get(), "1.5e2", true, 0.575},
      {linear.get(), "-0x1.8p1", true, 0.4985},
      {linear.get(), "junk", true, 0.5},
      {linear.get(), tooLong, false, 0},
      {log.get(), "20000", true, 1.0},
      {log.get(), "-5", true, 0.0},
      {feedback.get(), "-inf", true, 0.0},
      {feedback.get(), "-INF", true, 0.0},
      {feedback.get(), "-1", true, 1.0},
  };
  for (const Case& c : cases) {
    double n = -42.0;
    const bool ok = c.p->normalizedValueFromString(c.text, &n);
    EXPECT_EQ(ok, c.accepted) << c.p->name() << " '" << c.text << "'";
    // A refused text also sets the output to NaN, overwriting the -42 placed before.
    if (c.accepted)
      EXPECT_NEAR(n, c.normalized, 1e-12) << c.p->name() << " '" << c.text << "'";
    else
      EXPECT_TRUE(std::isnan(n)) << c.p->name() << " '" << c.text << "'";
  }
}

// Each written text, "-inf" included, must parse back to within 0.01 of the normalized value it
// came from.
TEST(FloatParameter, DisplayedTextReadsBackToTheSameValue) {
  auto feedback = make<GainParameter>(0, "fb", "", -INFINITY, -1.0, -9.9, 1.5);
  auto level = make<LinearFloatParameter>(0, "level", "", -24.0, 24.0, 0.0);
  for (FloatParameter* p : {static_cast<FloatParameter*>(feedback.get()),
                            static_cast<FloatParameter*>(level.get())}) {
    for (double n : {0.0, 0.125, 0.5, 1.0}) {
      char text[32];
      p->stringFromNormalizedValue(n, text, sizeof text);
      double back = -1.0;
      ASSERT_TRUE(p->normalizedValueFromString(text, &back));
      EXPECT_NEAR(back, n, 0.01) << p->name() << " " << text;
    }
  }
}

// -------------------------------------------------- host and editor roads

struct ClientFixture : testing::Test {
  // Every parameter gets the listener here and loses it in TearDown before destroyFree releases
  // the effect.
  void SetUp() override {
    effect = createClient<TestEffect>(TestEffectConfig{});
    effect->setHostCommand(&host);
    for (int i = 0; i < effect->numParameters(); ++i)
      effect->param(i)->addListener(&listener);
  }
  void TearDown() override {
    for (int i = 0; i < effect->numParameters(); ++i)
      effect->param(i)->removeListener(&listener);
    destroyFree(effect);
  }
  // Parameter 1 reads 12 at 0.75, -12 at 0.25 and 24 at 1 in the tests below, a span of -24 to 24.
  LinearFloatParameter* level() { return static_cast<LinearFloatParameter*>(effect->param(1)); }
  // What reached the host once the client delivered its queue, as the
  // adapters do on the host's UI thread.
  std::vector<TestHostCommand::Call> delivered() {
    effect->deliverHostCalls();
    // host.calls() keeps growing across deliveries until clearCalls, so a count equal to the
    // previous one means nothing new arrived.
    return host.calls();
  }

  TestHostCommand host;
  RecordingListener listener;
  TestEffect* effect = nullptr;
};

TEST_F(ClientFixture, HostValueIsDroppedWhileAGestureIsOpen) {
  Parameter* p = level();
  p->setFromHost(0.75);
  EXPECT_DOUBLE_EQ(level()->readValue(), 12.0);

  p->beginParamEdit();
  listener.log.clear();
  p->setFromHost(0.25);
  EXPECT_DOUBLE_EQ(level()->readValue(), 12.0);
  EXPECT_TRUE(listener.log.empty());
  p->endParamEdit();

  listener.log.clear();
  p->setFromHost(0.25);
  EXPECT_DOUBLE_EQ(level()->readValue(), -12.0);
  EXPECT_EQ(listener.log, std::vector<std::string>{"changed 1"});
  // The two calls are the gesture's begin and end; setFromHost adds nothing for the host.
  EXPECT_TRUE(delivered().size() == 2); // only begin and end: host values are not echoed
}

TEST_F(ClientFixture, HostValuesAreCleanedBeforeUse) {
  struct Case {
    int index;
    double normalized;
    double expectedNormalized; // NaN: unchanged and nobody told
  };
  const Case cases[] = {
      {1, NAN, NAN},  {1, 1.5, 1.0}, {1, -3.0, 0.0}, {2, NAN, NAN},
      {2, 1e300, 1.0}, {2, -1e300, 0.0}, {0, NAN, NAN}, {4, INFINITY, 1.0},
  };
  for (const Case& c : cases) {
    Parameter* p = effect->param(c.index);
    p->setNormalized(0.5);
    const double before = p->getNormalized();
    listener.log.clear();
    // float(1e300) is infinity and float(-1e300) is minus infinity, so these cases also check that
    // infinite input clamps.
    effect->setParameterFromHost(c.index, float(c.normalized));
    // NaN leaves the parameter where setNormalized(0.5) put it and calls no listener; other values
    // clamp into 0..1 with one notice.
    if (std::isnan(c.expectedNormalized)) {
      EXPECT_EQ(p->getNormalized(), before) << c.index;
      EXPECT_TRUE(listener.log.empty()) << c.index;
    } else {
      EXPECT_DOUBLE_EQ(p->getNormalized(), c.expectedNormalized) << c.index << " " << c.normalized;
      EXPECT_EQ(listener.log.size(), 1u);
    }
  }
  // Indices outside the parameter list must not touch any parameter.
  effect->setParameterFromHost(99, 0.5f); // ignored, reported once
  effect->setParameterFromHost(-1, 0.5f);
}

TEST_F(ClientFixture, EditorGestureTellsHostThenListenersInOrder) {
  Parameter* p = level();
  listener.log.clear();
  p->beginParamEdit();
  // 1.2 clamps to 1.0, which is 24 plain and the value the host is given.
  level()->setFromGUINormalized(1.2);
  level()->setFromGUINormalized(NAN); // ignored
  p->endParamEdit();
  EXPECT_DOUBLE_EQ(level()->readValue(), 24.0);
  EXPECT_EQ(p->editCount(), 0);
  // The listener sees edits=1 at both begin and end, so the count rises before listeners hear
  // begin and falls only after they hear end.
  EXPECT_EQ(listener.log,
            (std::vector<std::string>{"begin 1 edits=1", "changed 1", "end 1 edits=1"}));
  const auto calls = delivered();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].kind, TestHostCommand::Kind::begin);
  EXPECT_EQ(calls[1].kind, TestHostCommand::Kind::automate);
  EXPECT_EQ(calls[1].value, 1.0f);
  EXPECT_EQ(calls[2].kind, TestHostCommand::Kind::end);
  for (const auto& call : calls)
    EXPECT_EQ(call.index, 1);

  p->beginParamHover();
  p->endParamHover();
  EXPECT_EQ(listener.log.back(), "unhover 1");
  EXPECT_EQ(delivered().size(), 3u); // hover never reaches the host
}

// The editor's threads never call the host: a gesture made on another
// thread waits until the host's UI thread delivers it, in order, and a
// waiting resize request is replaced by the newest.
TEST_F(ClientFixture, EditorThreadsQueueWhatTheHostThreadDelivers) {
  // Runs the gesture and two resize requests on another thread, which is joined before anything is
  // checked.
  std::thread editor([&] {
    Parameter* p = level();
    p->beginParamEdit();
    for (double n : {0.1, 0.2, 0.3})
      level()->setFromGUINormalized(n);
    p->endParamEdit();
    EXPECT_TRUE(effect->queueResizeRequest(640, 480));
    EXPECT_TRUE(effect->queueResizeRequest(700, 500));
  });
  editor.join();
  EXPECT_TRUE(host.calls().empty());
  EXPECT_TRUE(host.resizeRequests.empty());
  EXPECT_TRUE(effect->hostCallsPending());
  const auto calls = delivered();
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[0].kind, TestHostCommand::Kind::begin);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(calls[size_t(i) + 1].kind, TestHostCommand::Kind::automate);
    // Values 0.1, 0.2 and 0.3 arrive in gesture order between begin and end.
    EXPECT_FLOAT_EQ(calls[size_t(i) + 1].value, 0.1f * float(i + 1));
  }
  EXPECT_EQ(calls[4].kind, TestHostCommand::Kind::end);
  EXPECT_EQ(host.resizeRequests, (std::vector<std::pair<int, int>>{{700, 500}}));
  EXPECT_FALSE(effect->hostCallsPending());
  EXPECT_EQ(delivered().size(), 5u); // nothing twice
}

// A host that takes none of the editor's calls while every one of many
// parameters has a gesture open: none of them can be merged, so the full
// queue refuses a resize request instead of dropping it unseen, and every
// gesture still reaches the host when it delivers.
TEST(HostCalls, AResizeRequestThatCannotBeQueuedIsRefused) {
  // Each parameter leaves a begin and a value with no end to merge against, enough open gestures
  // for the resize request to be refused.
  constexpr int kParams = 2100;
  TestEffectConfig config;
  config.makeParameters = [] {
    Vec<Parameter*> p;
    for (int i = 0; i < kParams; ++i)
      p.append(mallocNew<LinearFloatParameter>(i, "P", "", 0.0, 1.0, 0.0));
    return p;
  };
  TestHostCommand host;
  TestEffect* effect = createClient<TestEffect>(std::move(config));
  effect->setHostCommand(&host);
  for (int i = 0; i < kParams; ++i) {
    effect->param(i)->beginParamEdit();
    static_cast<LinearFloatParameter*>(effect->param(i))->setFromGUINormalized(0.5);
  }
  EXPECT_FALSE(effect->queueResizeRequest(640, 480));
  // The ends come after the refusal, and delivery still carries one begin, one value and one end
  // per parameter.
  for (int i = 0; i < kParams; ++i)
    effect->param(i)->endParamEdit();
  effect->deliverHostCalls();
  int begins = 0, values = 0, ends = 0;
  for (const auto& c : host.calls()) {
    begins += c.kind == TestHostCommand::Kind::begin;
    values += c.kind == TestHostCommand::Kind::automate;
    ends += c.kind == TestHostCommand::Kind::end;
  }
  EXPECT_EQ(begins, kParams);
  EXPECT_EQ(values, kParams);
  EXPECT_EQ(ends, kParams);
  EXPECT_TRUE(host.resizeRequests.empty());
  destroyFree(effect);
}

TEST_F(ClientFixture, EditorSettersClampAndReportTheNormalizedValue) {
  auto* on = static_cast<BoolParameter*>(effect->param(0));
  auto* steps = static_cast<IntegerParameter*>(effect->param(2));
  struct Case {
    const char* what;
    std::function<void()> act;
    int index;
    float reported;
  };
  // The boolean starts on, so the first toggle reports 0 and the second 1. Each act must yield
  // exactly one automate call and one change notice.
  const Case cases[] = {
      {"toggle", [&] { on->toggleFromGUI(); }, 0, 0.0f},
      {"toggle back", [&] { on->toggleFromGUI(); }, 0, 1.0f},
      {"bool set", [&] { on->setFromGUI(false); }, 0, 0.0f},
      {"int normalized", [&] { steps->setFromGUINormalized(0.625); }, 2, 0.75f},
      {"int normalized over", [&] { steps->setFromGUINormalized(7.0); }, 2, 1.0f},
      {"int plain under", [&] { steps->setFromGUI(-40); }, 2, 0.0f},
      {"float plain over", [&] { level()->setFromGUI(99.0); }, 1, 1.0f},
      {"float plain", [&] { level()->setFromGUI(-12.0); }, 1, 0.25f},
  };
  for (const Case& c : cases) {
    host.clearCalls();
    listener.log.clear();
    c.act();
    const auto calls = delivered();
    ASSERT_EQ(calls.size(), 1u) << c.what;
    EXPECT_EQ(calls[0].kind, TestHostCommand::Kind::automate) << c.what;
    EXPECT_EQ(calls[0].index, c.index) << c.what;
    EXPECT_EQ(calls[0].value, c.reported) << c.what;
    EXPECT_EQ(listener.log, std::vector<std::string>{"changed " + std::to_string(c.index)})
        << c.what;
  }
  host.clearCalls();
  // NaN from the editor changes nothing and sends nothing.
  steps->setFromGUINormalized(NAN);
  level()->setFromGUI(NAN);
  EXPECT_TRUE(delivered().empty());
}

TEST_F(ClientFixture, RemovedListenerHearsNothingAndTheOthersKeepHearing) {
  RecordingListener second, third;
  Parameter* p = level();
  p->addListener(&second);
  p->addListener(&third);
  p->removeListener(&listener);
  // Removing a listener that is not registered is allowed and changes nothing.
  p->removeListener(&listener); // absent: nothing
  listener.log.clear();
  p->setFromHost(0.1);
  EXPECT_TRUE(listener.log.empty());
  EXPECT_EQ(second.log.size(), 1u);
  EXPECT_EQ(third.log.size(), 1u);
  p->removeListener(&second);
  p->removeListener(&third);
  // Added back so that TearDown's removal finds it.
  p->addListener(&listener); // TearDown removes it again
}

TEST_F(ClientFixture, ParametersKnowTheirClientNameAndLabel) {
  Parameter* p = effect->param(4);
  EXPECT_EQ(p->client(), effect);
  EXPECT_STREQ(p->name(), "Freq");
  EXPECT_STREQ(p->label(), "Hz");
  EXPECT_STREQ(effect->param(0)->label(), "");
  EXPECT_TRUE(p->isAutomatable());
  // nonAutomatable returns the same parameter and clears its automatable flag, as the next check
  // shows.
  EXPECT_EQ(p->nonAutomatable(), p);
  EXPECT_FALSE(p->isAutomatable());
  EXPECT_FALSE(p->isDiscrete());
  EXPECT_TRUE(effect->param(3)->isDiscrete());
  EXPECT_DOUBLE_EQ(p->getNormalizedDefault(), std::log(50.0) / std::log(1000.0));
}

} // namespace
} // namespace quadrel
