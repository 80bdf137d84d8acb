// Checks our description of the VST3 binary interface against the published
// interface headers (Debian's copy, used only here): the size and every field
// offset of each record, the bytes of each interface identifier, and the
// table slot of every method.
#include "quadrel/vst3/abi.h"

#include "pluginterfaces/base/funknown.h"
#include "pluginterfaces/base/ibstream.h"
#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstevents.h"
#include "pluginterfaces/vst/ivsthostapplication.h"
#include "pluginterfaces/vst/ivstmessage.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"
#include "pluginterfaces/vst/ivstprocesscontext.h"
#include "pluginterfaces/vst/ivstunits.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <tuple>
#include <type_traits>

namespace ours = quadrel::vst3;
namespace sb = Steinberg;
namespace sv = Steinberg::Vst;

// Records: same size, same alignment, every field at the same offset.
#define SAME_SIZE(O, T)                                                                            \
  static_assert(sizeof(ours::O) == sizeof(T), #O " size");                                        \
  static_assert(alignof(ours::O) == alignof(T), #O " alignment")
// Each assertion compares offsetof for the same member name in both records at compile time. A
// moved, resized or reordered field stops the build with a message such as "BusInfo.flags". Our
// member must carry the published spelling, or the line does not compile at all.
#define SAME_FIELD(O, T, f) static_assert(offsetof(ours::O, f) == offsetof(T, f), #O "." #f)

// Size and alignment are checked first. Together with the field offsets they pin the whole record,
// because a field that grew at the end, or extra tail padding, changes the size while every offset
// still matches.
SAME_SIZE(PFactoryInfo, sb::PFactoryInfo);
SAME_FIELD(PFactoryInfo, sb::PFactoryInfo, vendor);
SAME_FIELD(PFactoryInfo, sb::PFactoryInfo, url);
SAME_FIELD(PFactoryInfo, sb::PFactoryInfo, email);
SAME_FIELD(PFactoryInfo, sb::PFactoryInfo, flags);

SAME_SIZE(PClassInfo, sb::PClassInfo);
SAME_FIELD(PClassInfo, sb::PClassInfo, cid);
SAME_FIELD(PClassInfo, sb::PClassInfo, cardinality);
SAME_FIELD(PClassInfo, sb::PClassInfo, category);
SAME_FIELD(PClassInfo, sb::PClassInfo, name);

// PClassInfo2 repeats the first four member names of PClassInfo. Offsets belong to each record, so
// they are compared again here rather than inferred from the PClassInfo checks above.
SAME_SIZE(PClassInfo2, sb::PClassInfo2);
SAME_FIELD(PClassInfo2, sb::PClassInfo2, cid);
SAME_FIELD(PClassInfo2, sb::PClassInfo2, cardinality);
SAME_FIELD(PClassInfo2, sb::PClassInfo2, category);
SAME_FIELD(PClassInfo2, sb::PClassInfo2, name);
SAME_FIELD(PClassInfo2, sb::PClassInfo2, classFlags);
SAME_FIELD(PClassInfo2, sb::PClassInfo2, subCategories);
SAME_FIELD(PClassInfo2, sb::PClassInfo2, vendor);
SAME_FIELD(PClassInfo2, sb::PClassInfo2, version);
SAME_FIELD(PClassInfo2, sb::PClassInfo2, sdkVersion);

// This has the same member list as PClassInfo2, compared against the published wide record.
// Nothing here assumes the two records share any offset.
SAME_SIZE(PClassInfoW, sb::PClassInfoW);
SAME_FIELD(PClassInfoW, sb::PClassInfoW, cid);
SAME_FIELD(PClassInfoW, sb::PClassInfoW, cardinality);
SAME_FIELD(PClassInfoW, sb::PClassInfoW, category);
SAME_FIELD(PClassInfoW, sb::PClassInfoW, name);
SAME_FIELD(PClassInfoW, sb::PClassInfoW, classFlags);
SAME_FIELD(PClassInfoW, sb::PClassInfoW, subCategories);
SAME_FIELD(PClassInfoW, sb::PClassInfoW, vendor);
SAME_FIELD(PClassInfoW, sb::PClassInfoW, version);
SAME_FIELD(PClassInfoW, sb::PClassInfoW, sdkVersion);

SAME_SIZE(BusInfo, sv::BusInfo);
SAME_FIELD(BusInfo, sv::BusInfo, mediaType);
SAME_FIELD(BusInfo, sv::BusInfo, direction);
SAME_FIELD(BusInfo, sv::BusInfo, channelCount);
SAME_FIELD(BusInfo, sv::BusInfo, name);
SAME_FIELD(BusInfo, sv::BusInfo, busType);
SAME_FIELD(BusInfo, sv::BusInfo, flags);

SAME_SIZE(RoutingInfo, sv::RoutingInfo);
SAME_FIELD(RoutingInfo, sv::RoutingInfo, mediaType);
SAME_FIELD(RoutingInfo, sv::RoutingInfo, busIndex);
SAME_FIELD(RoutingInfo, sv::RoutingInfo, channel);

SAME_SIZE(ProcessSetup, sv::ProcessSetup);
SAME_FIELD(ProcessSetup, sv::ProcessSetup, processMode);
SAME_FIELD(ProcessSetup, sv::ProcessSetup, symbolicSampleSize);
SAME_FIELD(ProcessSetup, sv::ProcessSetup, maxSamplesPerBlock);
SAME_FIELD(ProcessSetup, sv::ProcessSetup, sampleRate);

// Both buffer pointer members are compared. Whatever storage the published record shares between
// channelBuffers32 and channelBuffers64 must therefore be shared the same way in ours.
SAME_SIZE(AudioBusBuffers, sv::AudioBusBuffers);
SAME_FIELD(AudioBusBuffers, sv::AudioBusBuffers, numChannels);
SAME_FIELD(AudioBusBuffers, sv::AudioBusBuffers, silenceFlags);
SAME_FIELD(AudioBusBuffers, sv::AudioBusBuffers, channelBuffers32);
SAME_FIELD(AudioBusBuffers, sv::AudioBusBuffers, channelBuffers64);

// ProcessData is mostly pointers and counts, so these offsets depend on pointer width. They are
// proven only for the target this test is built for.
SAME_SIZE(ProcessData, sv::ProcessData);
SAME_FIELD(ProcessData, sv::ProcessData, processMode);
SAME_FIELD(ProcessData, sv::ProcessData, symbolicSampleSize);
SAME_FIELD(ProcessData, sv::ProcessData, numSamples);
SAME_FIELD(ProcessData, sv::ProcessData, numInputs);
SAME_FIELD(ProcessData, sv::ProcessData, numOutputs);
SAME_FIELD(ProcessData, sv::ProcessData, inputs);
SAME_FIELD(ProcessData, sv::ProcessData, outputs);
SAME_FIELD(ProcessData, sv::ProcessData, inputParameterChanges);
SAME_FIELD(ProcessData, sv::ProcessData, outputParameterChanges);
SAME_FIELD(ProcessData, sv::ProcessData, inputEvents);
SAME_FIELD(ProcessData, sv::ProcessData, outputEvents);
SAME_FIELD(ProcessData, sv::ProcessData, processContext);

// Chord and FrameRate are compared for size and alignment only, and their own member offsets are
// not asserted. Where each of them sits inside ProcessContext is checked below.
SAME_SIZE(Chord, sv::Chord);
SAME_SIZE(FrameRate, sv::FrameRate);
// ProcessContext mixes 32-bit integers, 64-bit integers and doubles, so its padding gaps decide
// later offsets. Checking every member catches a gap that one side adds or drops.
SAME_SIZE(ProcessContext, sv::ProcessContext);
SAME_FIELD(ProcessContext, sv::ProcessContext, state);
SAME_FIELD(ProcessContext, sv::ProcessContext, sampleRate);
SAME_FIELD(ProcessContext, sv::ProcessContext, projectTimeSamples);
SAME_FIELD(ProcessContext, sv::ProcessContext, systemTime);
SAME_FIELD(ProcessContext, sv::ProcessContext, continousTimeSamples);
SAME_FIELD(ProcessContext, sv::ProcessContext, projectTimeMusic);
SAME_FIELD(ProcessContext, sv::ProcessContext, barPositionMusic);
SAME_FIELD(ProcessContext, sv::ProcessContext, cycleStartMusic);
SAME_FIELD(ProcessContext, sv::ProcessContext, cycleEndMusic);
SAME_FIELD(ProcessContext, sv::ProcessContext, tempo);
SAME_FIELD(ProcessContext, sv::ProcessContext, timeSigNumerator);
SAME_FIELD(ProcessContext, sv::ProcessContext, timeSigDenominator);
SAME_FIELD(ProcessContext, sv::ProcessContext, chord);
SAME_FIELD(ProcessContext, sv::ProcessContext, smpteOffsetSubframes);
SAME_FIELD(ProcessContext, sv::ProcessContext, frameRate);
SAME_FIELD(ProcessContext, sv::ProcessContext, samplesToNextClock);

// NoteOnEvent lists tuning third and NoteOffEvent lists it last. Each record is compared only with
// its published counterpart, so the two event records need not agree with each other.
SAME_SIZE(NoteOnEvent, sv::NoteOnEvent);
SAME_FIELD(NoteOnEvent, sv::NoteOnEvent, channel);
SAME_FIELD(NoteOnEvent, sv::NoteOnEvent, pitch);
SAME_FIELD(NoteOnEvent, sv::NoteOnEvent, tuning);
SAME_FIELD(NoteOnEvent, sv::NoteOnEvent, velocity);
SAME_FIELD(NoteOnEvent, sv::NoteOnEvent, length);
SAME_FIELD(NoteOnEvent, sv::NoteOnEvent, noteId);
SAME_SIZE(NoteOffEvent, sv::NoteOffEvent);
SAME_FIELD(NoteOffEvent, sv::NoteOffEvent, channel);
SAME_FIELD(NoteOffEvent, sv::NoteOffEvent, pitch);
SAME_FIELD(NoteOffEvent, sv::NoteOffEvent, velocity);
SAME_FIELD(NoteOffEvent, sv::NoteOffEvent, noteId);
SAME_FIELD(NoteOffEvent, sv::NoteOffEvent, tuning);
// These event records are compared for size and alignment only. None of their member offsets is
// asserted.
SAME_SIZE(DataEvent, sv::DataEvent);
SAME_SIZE(PolyPressureEvent, sv::PolyPressureEvent);
SAME_SIZE(NoteExpressionValueEvent, sv::NoteExpressionValueEvent);
SAME_SIZE(NoteExpressionTextEvent, sv::NoteExpressionTextEvent);
SAME_SIZE(ChordEvent, sv::ChordEvent);
SAME_SIZE(ScaleEvent, sv::ScaleEvent);
SAME_SIZE(LegacyMIDICCOutEvent, sv::LegacyMIDICCOutEvent);
SAME_FIELD(LegacyMIDICCOutEvent, sv::LegacyMIDICCOutEvent, controlNumber);
SAME_FIELD(LegacyMIDICCOutEvent, sv::LegacyMIDICCOutEvent, channel);
SAME_FIELD(LegacyMIDICCOutEvent, sv::LegacyMIDICCOutEvent, value);
SAME_FIELD(LegacyMIDICCOutEvent, sv::LegacyMIDICCOutEvent, value2);
// Event's header members are checked along with three payload members: noteOn, noteOff and
// midiCCOut. The size check bounds the whole record, payload included.
SAME_SIZE(Event, sv::Event);
SAME_FIELD(Event, sv::Event, busIndex);
SAME_FIELD(Event, sv::Event, sampleOffset);
SAME_FIELD(Event, sv::Event, ppqPosition);
SAME_FIELD(Event, sv::Event, flags);
SAME_FIELD(Event, sv::Event, type);
SAME_FIELD(Event, sv::Event, noteOn);
SAME_FIELD(Event, sv::Event, noteOff);
SAME_FIELD(Event, sv::Event, midiCCOut);

// The three string members sit between id and stepCount, so a matching stepCount offset also
// confirms their combined length.
SAME_SIZE(ParameterInfo, sv::ParameterInfo);
SAME_FIELD(ParameterInfo, sv::ParameterInfo, id);
SAME_FIELD(ParameterInfo, sv::ParameterInfo, title);
SAME_FIELD(ParameterInfo, sv::ParameterInfo, shortTitle);
SAME_FIELD(ParameterInfo, sv::ParameterInfo, units);
SAME_FIELD(ParameterInfo, sv::ParameterInfo, stepCount);
SAME_FIELD(ParameterInfo, sv::ParameterInfo, defaultNormalizedValue);
SAME_FIELD(ParameterInfo, sv::ParameterInfo, unitId);
SAME_FIELD(ParameterInfo, sv::ParameterInfo, flags);

SAME_SIZE(UnitInfo, sv::UnitInfo);
SAME_FIELD(UnitInfo, sv::UnitInfo, id);
SAME_FIELD(UnitInfo, sv::UnitInfo, parentUnitId);
SAME_FIELD(UnitInfo, sv::UnitInfo, name);
SAME_FIELD(UnitInfo, sv::UnitInfo, programListId);

SAME_SIZE(ProgramListInfo, sv::ProgramListInfo);
SAME_FIELD(ProgramListInfo, sv::ProgramListInfo, id);
SAME_FIELD(ProgramListInfo, sv::ProgramListInfo, name);
SAME_FIELD(ProgramListInfo, sv::ProgramListInfo, programCount);

// ViewRect is mapped to ours::ViewRect for the method signature checks below. The layout fixed
// here is the one those view and frame calls rely on.
SAME_SIZE(ViewRect, sb::ViewRect);
SAME_FIELD(ViewRect, sb::ViewRect, left);
SAME_FIELD(ViewRect, sb::ViewRect, top);
SAME_FIELD(ViewRect, sb::ViewRect, right);
SAME_FIELD(ViewRect, sb::ViewRect, bottom);

// Types passed by value across the interface.
static_assert(sizeof(ours::TBool) == sizeof(sb::TBool));
// These types have no members to compare, only widths. They are checked because they cross the
// interface by value or inside the records above.
static_assert(sizeof(ours::TChar) == sizeof(sv::TChar));
// String128 is compared whole, so both the width of one unit and the number of units must agree.
// The string test below writes up to index 127.
static_assert(sizeof(ours::String128) == sizeof(sv::String128));
static_assert(sizeof(ours::SpeakerArrangement) == sizeof(sv::SpeakerArrangement));
static_assert(sizeof(ours::ParamID) == sizeof(sv::ParamID));
// Only the width of tresult is compared here. The result code values themselves are compared in
// the first test below.
static_assert(sizeof(ours::tresult) == sizeof(sb::tresult));

namespace {

// The values are compared at run time with EXPECT_EQ, so every mismatching constant is reported in
// one run instead of the first failure stopping the test.
TEST(AbiLayout, ResultCodesAndFlagsHaveThePublishedValues) {
  EXPECT_EQ(ours::kResultOk, sb::kResultOk);
  EXPECT_EQ(ours::kResultTrue, sb::kResultTrue);
  EXPECT_EQ(ours::kResultFalse, sb::kResultFalse);
  EXPECT_EQ(ours::kInvalidArgument, sb::kInvalidArgument);
  EXPECT_EQ(ours::kNotImplemented, sb::kNotImplemented);
  EXPECT_EQ(ours::kNoInterface, sb::kNoInterface);

  // Only numeric values are compared here; the enum types on the two sides may differ.
  EXPECT_EQ(ours::PFactoryInfo::kUnicode, sb::PFactoryInfo::kUnicode);
  EXPECT_EQ(ours::PClassInfo::kManyInstances, sb::PClassInfo::kManyInstances);
  EXPECT_EQ(ours::kSimpleModeSupported, sv::ComponentFlags::kSimpleModeSupported);
  EXPECT_EQ(ours::BusInfo::kDefaultActive, sv::BusInfo::kDefaultActive);
  EXPECT_EQ(ours::kAudio, sv::kAudio);
  EXPECT_EQ(ours::kEvent, sv::kEvent);
  EXPECT_EQ(ours::kInput, sv::kInput);
  EXPECT_EQ(ours::kOutput, sv::kOutput);
  EXPECT_EQ(ours::kMain, sv::kMain);
  EXPECT_EQ(ours::kSample32, sv::kSample32);
  EXPECT_EQ(ours::kSample64, sv::kSample64);
  EXPECT_EQ(ours::kInfiniteTail, sv::kInfiniteTail);
  EXPECT_EQ(ours::kStereo, sv::SpeakerArr::kStereo);
  EXPECT_EQ(ours::kLatencyChanged, sv::kLatencyChanged);
  EXPECT_EQ(ours::kLinearMode, sv::kLinearMode);
  EXPECT_EQ(ours::kRootUnitId, sv::kRootUnitId);
  EXPECT_EQ(ours::kNoParentUnitId, sv::kNoParentUnitId);
  EXPECT_EQ(ours::ParameterInfo::kCanAutomate, sv::ParameterInfo::kCanAutomate);
  EXPECT_EQ(ours::ParameterInfo::kIsList, sv::ParameterInfo::kIsList);
  EXPECT_EQ(ours::ParameterInfo::kIsProgramChange, sv::ParameterInfo::kIsProgramChange);
  EXPECT_EQ(ours::ParameterInfo::kIsBypass, sv::ParameterInfo::kIsBypass);
  EXPECT_EQ(ours::ProcessContext::kPlaying, sv::ProcessContext::kPlaying);
  EXPECT_EQ(ours::ProcessContext::kTempoValid, sv::ProcessContext::kTempoValid);
  EXPECT_EQ(ours::Event::kNoteOnEvent, sv::Event::kNoteOnEvent);
  EXPECT_EQ(ours::Event::kNoteOffEvent, sv::Event::kNoteOffEvent);
  EXPECT_EQ(ours::Event::kLegacyMIDICCOutEvent, sv::Event::kLegacyMIDICCOutEvent);
  EXPECT_EQ(ours::IBStream::kIBSeekSet, sb::IBStream::kIBSeekSet);
  EXPECT_EQ(ours::IBStream::kIBSeekEnd, sb::IBStream::kIBSeekEnd);
  // EXPECT_STREQ compares the characters, so the two platform strings may live at different
  // addresses. The call-order tests pass our string to attached().
  EXPECT_STREQ(ours::kPlatformTypeX11EmbedWindowID, sb::kPlatformTypeX11EmbedWindowID);
}

// The identifiers are compared as text, so a failure prints both 16-byte values in full, labelled
// with the interface name.
TEST(AbiLayout, InterfaceIdentifiersHaveThePublishedBytes) {
  // Each row holds references to both identifier constants, together with the name used in the
  // failure message.
  struct Row {
    const char* name;
    const ours::Uid& ours;
    const sb::TUID& theirs;
  };
  // The three run-loop interfaces come from Steinberg::Linux on the published side. Every other
  // row pairs identifiers with the same interface name.
  const Row rows[] = {
      {"FUnknown", ours::FUnknown::iid, sb::FUnknown_iid},
      {"IPluginBase", ours::IPluginBase::iid, sb::IPluginBase_iid},
      {"IPluginFactory", ours::IPluginFactory::iid, sb::IPluginFactory_iid},
      {"IPluginFactory2", ours::IPluginFactory2::iid, sb::IPluginFactory2_iid},
      {"IPluginFactory3", ours::IPluginFactory3::iid, sb::IPluginFactory3_iid},
      {"IBStream", ours::IBStream::iid, sb::IBStream_iid},
      {"IPlugView", ours::IPlugView::iid, sb::IPlugView_iid},
      {"IPlugFrame", ours::IPlugFrame::iid, sb::IPlugFrame_iid},
      {"IEventHandler", ours::IEventHandler::iid, sb::Linux::IEventHandler_iid},
      {"ITimerHandler", ours::ITimerHandler::iid, sb::Linux::ITimerHandler_iid},
      {"IRunLoop", ours::IRunLoop::iid, sb::Linux::IRunLoop_iid},
      {"IComponent", ours::IComponent::iid, sv::IComponent_iid},
      {"IAudioProcessor", ours::IAudioProcessor::iid, sv::IAudioProcessor_iid},
      {"IEditController", ours::IEditController::iid, sv::IEditController_iid},
      {"IEditController2", ours::IEditController2::iid, sv::IEditController2_iid},
      {"IComponentHandler", ours::IComponentHandler::iid, sv::IComponentHandler_iid},
      {"IUnitInfo", ours::IUnitInfo::iid, sv::IUnitInfo_iid},
      {"IHostApplication", ours::IHostApplication::iid, sv::IHostApplication_iid},
      {"IParameterChanges", ours::IParameterChanges::iid, sv::IParameterChanges_iid},
      {"IParamValueQueue", ours::IParamValueQueue::iid, sv::IParamValueQueue_iid},
      {"IEventList", ours::IEventList::iid, sv::IEventList_iid},
      {"IConnectionPoint", ours::IConnectionPoint::iid, sv::IConnectionPoint_iid},
  };
  // This formats exactly 16 bytes as 32 uppercase hex digits, so the argument must have 16
  // readable bytes.
  auto hex = [](const char* b) {
    std::string out;
    for (int i = 0; i < 16; ++i) {
      char two[3];
      // Casting to unsigned char keeps each byte at two digits. A byte of 0xE9 held in a signed
      // char would otherwise reach %02X as a negative int and print as FFFFFFE9, which the
      // three-byte buffer would cut to "FF".
      std::snprintf(two, sizeof two, "%02X", static_cast<unsigned char>(b[i]));
      out += two;
    }
    return out;
  };
  for (const Row& r : rows)
    EXPECT_EQ(hex(r.ours.bytes), hex(r.theirs)) << r.name;
}

// The table slot of a virtual method, read from its pointer-to-member
// (Itanium ABI: the pointer word holds 1 + the byte offset in the table).
template <class PMF>
std::ptrdiff_t slotOf(PMF pmf) {
  // Under the Itanium ABI, a pointer to member function is two words: a function word and a
  // this-adjustment. This assertion stops the build where that layout does not hold.
  static_assert(sizeof(PMF) == 2 * sizeof(void*));
  std::ptrdiff_t words[2];
  // memcpy reads the pointer's representation without reinterpreting its type. The adjustment word
  // in words[1] is not used.
  std::memcpy(words, &pmf, sizeof words);
  // A virtual method's word is odd because it holds 1 plus a byte offset into the table, while a
  // function address is even. Example on a 64-bit target: the third method sits at byte 16, the
  // word holds 17, and (17 - 1) / 8 gives slot 2.
  if ((words[0] & 1) == 0)
    return -1; // not virtual
  return (words[0] - 1) / static_cast<std::ptrdiff_t>(sizeof(void*));
}

// Method types: the published signature, with each of their records,
// interfaces and 64-bit integer spellings replaced by ours, must equal our
// signature, so a call through either table passes the same registers.
template <class T>
struct Ours {
  using type = T;
};
// Each partial specialization peels one layer and maps what is inside. A parameter spelled const
// sv::BusInfo& goes through the reference, then the const, and becomes const ours::BusInfo&. Types
// not listed below map to themselves.
template <class T>
struct Ours<T*> {
  using type = typename Ours<T>::type*;
};
template <class T>
struct Ours<T&> {
  using type = typename Ours<T>::type&;
};
template <class T>
struct Ours<const T> {
  using type = const typename Ours<T>::type;
};
// These are full specializations, so a mapping applies only to the exact type. A typedef naming
// that type reaches it, but a distinct type with the same layout does not.
#define OURS(Theirs, Mine)                                                                         \
  template <>                                                                                      \
  struct Ours<Theirs> {                                                                            \
    using type = Mine;                                                                             \
  }
// On 64-bit Linux, int64_t is long, a type distinct from long long with the same width and
// registers. Without these two lines, a published 64-bit parameter would fail is_same against our
// int64_t one.
OURS(long long, int64_t);
OURS(unsigned long long, uint64_t);
// Every interface and record used in a compared signature must be listed. One left out maps to the
// published type, and that method's signature check fails at compile time.
OURS(sb::FUnknown, ours::FUnknown);
OURS(sb::PFactoryInfo, ours::PFactoryInfo);
OURS(sb::PClassInfo, ours::PClassInfo);
OURS(sb::PClassInfo2, ours::PClassInfo2);
OURS(sb::PClassInfoW, ours::PClassInfoW);
OURS(sb::IBStream, ours::IBStream);
OURS(sb::ViewRect, ours::ViewRect);
OURS(sb::IPlugView, ours::IPlugView);
OURS(sb::IPlugFrame, ours::IPlugFrame);
OURS(sb::Linux::IEventHandler, ours::IEventHandler);
OURS(sb::Linux::ITimerHandler, ours::ITimerHandler);
OURS(sb::Linux::IRunLoop, ours::IRunLoop);
OURS(sv::BusInfo, ours::BusInfo);
OURS(sv::RoutingInfo, ours::RoutingInfo);
OURS(sv::ProcessSetup, ours::ProcessSetup);
OURS(sv::ProcessData, ours::ProcessData);
OURS(sv::Event, ours::Event);
OURS(sv::IParamValueQueue, ours::IParamValueQueue);
OURS(sv::ParameterInfo, ours::ParameterInfo);
OURS(sv::UnitInfo, ours::UnitInfo);
OURS(sv::ProgramListInfo, ours::ProgramListInfo);
OURS(sv::IComponentHandler, ours::IComponentHandler);

// The primary template answers false. Any pair that is not two plain member function pointers,
// such as a const or noexcept method on either side, fails the check.
template <class A, class B>
struct SameSignature : std::false_type {};
// The return types and argument lists are compared, but not the classes, since each side has its
// own class. The packs are wrapped in tuples so is_same compares two whole lists at once, which
// also catches a different argument count.
template <class CA, class CB, class RA, class RB, class... ArgsA, class... ArgsB>
struct SameSignature<RA (CA::*)(ArgsA...), RB (CB::*)(ArgsB...)>
    : std::bool_constant<std::is_same_v<RA, typename Ours<RB>::type> &&
                         std::is_same_v<std::tuple<ArgsA...>, std::tuple<typename Ours<ArgsB>::type...>>> {};

// decltype(&ours::O::m) needs m to name a single function; taking the address of an overloaded
// name without a target type does not compile. The type check runs at compile time and the slot
// check at run time.
#define SAME_SLOT(O, T, m)                                                                         \
  static_assert(SameSignature<decltype(&ours::O::m), decltype(&T::m)>::value, #O "::" #m " type"); \
  EXPECT_EQ(slotOf(&ours::O::m), slotOf(&T::m)) << #O "::" #m

// A slot counts from the start of the whole table, inherited methods included. Checks on a derived
// interface such as IPluginFactory2 therefore also depend on its bases keeping the same number and
// order of methods.
TEST(AbiLayout, EveryMethodSitsInThePublishedTableSlot) {
  SAME_SLOT(FUnknown, sb::FUnknown, queryInterface);
  SAME_SLOT(FUnknown, sb::FUnknown, addRef);
  SAME_SLOT(FUnknown, sb::FUnknown, release);

  SAME_SLOT(IPluginFactory, sb::IPluginFactory, getFactoryInfo);
  SAME_SLOT(IPluginFactory, sb::IPluginFactory, countClasses);
  SAME_SLOT(IPluginFactory, sb::IPluginFactory, getClassInfo);
  SAME_SLOT(IPluginFactory, sb::IPluginFactory, createInstance);
  SAME_SLOT(IPluginFactory2, sb::IPluginFactory2, getClassInfo2);
  SAME_SLOT(IPluginFactory3, sb::IPluginFactory3, getClassInfoUnicode);
  SAME_SLOT(IPluginFactory3, sb::IPluginFactory3, setHostContext);

  SAME_SLOT(IBStream, sb::IBStream, read);
  SAME_SLOT(IBStream, sb::IBStream, write);
  SAME_SLOT(IBStream, sb::IBStream, seek);
  SAME_SLOT(IBStream, sb::IBStream, tell);

  SAME_SLOT(IPluginBase, sb::IPluginBase, initialize);
  SAME_SLOT(IPluginBase, sb::IPluginBase, terminate);

  SAME_SLOT(IComponent, sv::IComponent, getControllerClassId);
  SAME_SLOT(IComponent, sv::IComponent, setIoMode);
  SAME_SLOT(IComponent, sv::IComponent, getBusCount);
  SAME_SLOT(IComponent, sv::IComponent, getBusInfo);
  SAME_SLOT(IComponent, sv::IComponent, getRoutingInfo);
  SAME_SLOT(IComponent, sv::IComponent, activateBus);
  SAME_SLOT(IComponent, sv::IComponent, setActive);
  SAME_SLOT(IComponent, sv::IComponent, setState);
  SAME_SLOT(IComponent, sv::IComponent, getState);

  // createInstance also exists on IPluginFactory. Each SAME_SLOT names it through its own class,
  // so the two are checked separately.
  SAME_SLOT(IHostApplication, sv::IHostApplication, getName);
  SAME_SLOT(IHostApplication, sv::IHostApplication, createInstance);

  SAME_SLOT(IParamValueQueue, sv::IParamValueQueue, getParameterId);
  SAME_SLOT(IParamValueQueue, sv::IParamValueQueue, getPointCount);
  SAME_SLOT(IParamValueQueue, sv::IParamValueQueue, getPoint);
  SAME_SLOT(IParamValueQueue, sv::IParamValueQueue, addPoint);
  SAME_SLOT(IParameterChanges, sv::IParameterChanges, getParameterCount);
  SAME_SLOT(IParameterChanges, sv::IParameterChanges, getParameterData);
  SAME_SLOT(IParameterChanges, sv::IParameterChanges, addParameterData);
  SAME_SLOT(IEventList, sv::IEventList, getEventCount);
  SAME_SLOT(IEventList, sv::IEventList, getEvent);
  SAME_SLOT(IEventList, sv::IEventList, addEvent);

  SAME_SLOT(IAudioProcessor, sv::IAudioProcessor, setBusArrangements);
  SAME_SLOT(IAudioProcessor, sv::IAudioProcessor, getBusArrangement);
  SAME_SLOT(IAudioProcessor, sv::IAudioProcessor, canProcessSampleSize);
  SAME_SLOT(IAudioProcessor, sv::IAudioProcessor, getLatencySamples);
  SAME_SLOT(IAudioProcessor, sv::IAudioProcessor, setupProcessing);
  SAME_SLOT(IAudioProcessor, sv::IAudioProcessor, setProcessing);
  SAME_SLOT(IAudioProcessor, sv::IAudioProcessor, process);
  SAME_SLOT(IAudioProcessor, sv::IAudioProcessor, getTailSamples);

  SAME_SLOT(IComponentHandler, sv::IComponentHandler, beginEdit);
  SAME_SLOT(IComponentHandler, sv::IComponentHandler, performEdit);
  SAME_SLOT(IComponentHandler, sv::IComponentHandler, endEdit);
  SAME_SLOT(IComponentHandler, sv::IComponentHandler, restartComponent);

  // This setState and getState belong to IEditController. They are compared separately from the
  // IComponent methods of the same names above.
  SAME_SLOT(IEditController, sv::IEditController, setComponentState);
  SAME_SLOT(IEditController, sv::IEditController, setState);
  SAME_SLOT(IEditController, sv::IEditController, getState);
  SAME_SLOT(IEditController, sv::IEditController, getParameterCount);
  SAME_SLOT(IEditController, sv::IEditController, getParameterInfo);
  SAME_SLOT(IEditController, sv::IEditController, getParamStringByValue);
  SAME_SLOT(IEditController, sv::IEditController, getParamValueByString);
  SAME_SLOT(IEditController, sv::IEditController, normalizedParamToPlain);
  SAME_SLOT(IEditController, sv::IEditController, plainParamToNormalized);
  SAME_SLOT(IEditController, sv::IEditController, getParamNormalized);
  SAME_SLOT(IEditController, sv::IEditController, setParamNormalized);
  SAME_SLOT(IEditController, sv::IEditController, setComponentHandler);
  SAME_SLOT(IEditController, sv::IEditController, createView);
  SAME_SLOT(IEditController2, sv::IEditController2, setKnobMode);
  SAME_SLOT(IEditController2, sv::IEditController2, openHelp);
  SAME_SLOT(IEditController2, sv::IEditController2, openAboutBox);

  SAME_SLOT(IUnitInfo, sv::IUnitInfo, getUnitCount);
  SAME_SLOT(IUnitInfo, sv::IUnitInfo, getUnitInfo);
  SAME_SLOT(IUnitInfo, sv::IUnitInfo, getProgramListCount);
  SAME_SLOT(IUnitInfo, sv::IUnitInfo, getProgramListInfo);
  SAME_SLOT(IUnitInfo, sv::IUnitInfo, getProgramName);
  SAME_SLOT(IUnitInfo, sv::IUnitInfo, getProgramInfo);
  SAME_SLOT(IUnitInfo, sv::IUnitInfo, hasProgramPitchNames);
  SAME_SLOT(IUnitInfo, sv::IUnitInfo, getProgramPitchName);
  SAME_SLOT(IUnitInfo, sv::IUnitInfo, getSelectedUnit);
  SAME_SLOT(IUnitInfo, sv::IUnitInfo, selectUnit);
  SAME_SLOT(IUnitInfo, sv::IUnitInfo, getUnitByBus);
  SAME_SLOT(IUnitInfo, sv::IUnitInfo, setUnitProgramData);

  SAME_SLOT(IPlugView, sb::IPlugView, isPlatformTypeSupported);
  SAME_SLOT(IPlugView, sb::IPlugView, attached);
  SAME_SLOT(IPlugView, sb::IPlugView, removed);
  SAME_SLOT(IPlugView, sb::IPlugView, onWheel);
  SAME_SLOT(IPlugView, sb::IPlugView, onKeyDown);
  SAME_SLOT(IPlugView, sb::IPlugView, onKeyUp);
  SAME_SLOT(IPlugView, sb::IPlugView, getSize);
  SAME_SLOT(IPlugView, sb::IPlugView, onSize);
  SAME_SLOT(IPlugView, sb::IPlugView, onFocus);
  SAME_SLOT(IPlugView, sb::IPlugView, setFrame);
  SAME_SLOT(IPlugView, sb::IPlugView, canResize);
  SAME_SLOT(IPlugView, sb::IPlugView, checkSizeConstraint);
  SAME_SLOT(IPlugFrame, sb::IPlugFrame, resizeView);
  // These handlers come from Steinberg::Linux on the published side. They compare only because
  // their interface types are mapped through OURS above.
  SAME_SLOT(IEventHandler, sb::Linux::IEventHandler, onFDIsSet);
  SAME_SLOT(ITimerHandler, sb::Linux::ITimerHandler, onTimer);
  SAME_SLOT(IRunLoop, sb::Linux::IRunLoop, registerEventHandler);
  SAME_SLOT(IRunLoop, sb::Linux::IRunLoop, unregisterEventHandler);
  SAME_SLOT(IRunLoop, sb::Linux::IRunLoop, registerTimer);
  SAME_SLOT(IRunLoop, sb::Linux::IRunLoop, unregisterTimer);
}

TEST(AbiLayout, StringHelpersWidenAndNarrowByteForUnit) {
  ours::String128 s;
  // "\xE9" is the single byte 0xE9; with a signed char it reads as -23. Zero extension still gives
  // the unit 0xE9 rather than 0xFFE9.
  ours::widenInto(s, 128, "Gain\xE9");
  EXPECT_EQ(s[0], u'G');
  EXPECT_EQ(s[4], char16_t(0xE9)); // zero-extended, not decoded
  // Unit 5 holds the terminator right after the five copied bytes. Unit 127 shows that the rest of
  // the array is zeroed as well.
  EXPECT_EQ(s[5], 0);
  EXPECT_EQ(s[127], 0);

  char narrow[8];
  // The source has 11 units and the destination 8 bytes. Seven units are copied, the eighth byte
  // takes the terminator, and the return value is the count copied: 7.
  EXPECT_EQ(ours::narrowInto(narrow, sizeof narrow, u"\u0141abcdefghij", 128), 7u);
  EXPECT_STREQ(narrow, "Aabcdef"); // low byte of U+0141 is 'A'

  char field[4];
  // A source exactly as long as the field fills it completely.
  ours::copyIntoField(field, sizeof field, "abcd");
  EXPECT_EQ(0, std::memcmp(field, "abcd", 4)); // a full field has no terminator
  // Writing "ab" over the same field must clear the leftover "cd"; the zero bytes at positions 2
  // and 3 show that the tail is padded.
  ours::copyIntoField(field, sizeof field, "ab");
  EXPECT_EQ(0, std::memcmp(field, "ab\0\0", 4));
}

} // namespace
