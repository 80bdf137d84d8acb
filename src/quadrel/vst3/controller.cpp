// The edit controller, unit and program side of VST3Client. The host's list
// of parameters is the client's, preceded by two of ours:
//
//   list index  id      entry
//   0           998     Bypass (a two-step list, the host's bypass switch)
//   1           999     Preset (program change over the factory presets)
//   i + 2       i       client parameter i, presented as continuous
//
// The presets form one program list (id 999) in the root unit. The
// controller keeps no state of its own: everything persistent travels in the
// component state.
#include "quadrel/vst3/vst3client.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace quadrel::vst3 {

namespace {

// A one-line wrapper that gives the several NaN guards in this file a single name.
bool isNan(double v) noexcept {
  return std::isnan(v);
}

} // namespace

// Maps a normalized value onto steps + 1 equal buckets. With steps = 4: 0.5 gives 2.5, which
// becomes 2; 1.0 gives 5, which min caps at 4; NaN gives 0.
int32 VST3Client::presetIndexFor(double normalized) const noexcept {
  const int32 steps = programStepCount_;
  if (isNan(normalized))
    return 0;
  // Clamping first keeps values outside 0 to 1 from naming indices that do not exist.
  const double scaled = std::clamp(normalized, 0.0, 1.0) * double(steps + 1);
  // Without min, exactly 1.0 would land one past the last preset.
  return std::min(steps, int32(scaled));
}

tresult VST3Client::setComponentState(IBStream*) {
  return kNotImplemented;
}

tresult VST3Client::setStateController(IBStream*) {
  return kNotImplemented;
}

tresult VST3Client::getStateController(IBStream*) {
  return kNotImplemented;
}

int32 VST3Client::getParameterCount() {
  // The 2 counts the Bypass and Preset entries that come before the client's parameters.
  return int32(client_->numParameters()) + 2;
}

tresult VST3Client::getParameterInfo(int32 paramIndex, ParameterInfo& info) {
  // Casting to unsigned also refuses negative indices: -1 becomes 0xFFFFFFFF, which is never below
  // the count.
  if (uint32(paramIndex) >= uint32(getParameterCount()))
    return kResultFalse;
  // Clears the record, so fields not set below, such as units for the two extra entries, read as
  // zero.
  info = ParameterInfo{};
  info.unitId = kRootUnitId;
  if (paramIndex == 0) {
    info.id = kBypassId;
    widenInto(info.title, 128, "Bypass");
    widenInto(info.shortTitle, 128, "Byp");
    // A step count of 1 gives two values, 0 (on) and 1 (bypassed).
    info.stepCount = 1;
    info.defaultNormalizedValue = 0.0;
    info.flags = ParameterInfo::kCanAutomate | ParameterInfo::kIsList | ParameterInfo::kIsBypass;
    return kResultOk;
  }
  if (paramIndex == 1) {
    info.id = kProgramId;
    widenInto(info.title, 128, "Preset");
    widenInto(info.shortTitle, 128, "Pre");
    info.stepCount = programStepCount_;
    info.defaultNormalizedValue = 0.0;
    // This entry is not automatable; the host changes it only as a program change.
    info.flags = ParameterInfo::kIsProgramChange;
    return kResultOk;
  }
  // List index i + 2 maps to client parameter i, whose id is i.
  const Parameter* p = client_->param(paramIndex - 2);
  info.id = ParamID(paramIndex - 2);
  widenInto(info.title, 128, p->name());
  widenInto(info.shortTitle, 128, p->name());
  widenInto(info.units, 128, p->label());
  // A step count of 0 presents the parameter as continuous, whatever the client does with it.
  info.stepCount = 0;
  info.defaultNormalizedValue = p->getNormalizedDefault();
  info.flags = p->isAutomatable() ? ParameterInfo::kCanAutomate : 0;
  return kResultOk;
}

tresult VST3Client::getParamStringByValue(ParamID id, ParamValue value, String128 string) {
  if (!string)
    return kResultFalse;
  if (id == kProgramId) {
    // setParamValue treats the same test as the case with no presets, so there is no name to look
    // up.
    if (programStepCount_ >= presetCount())
      widenInto(string, 128, "None");
    else
      widenInto(string, 128, client_->presetBank().preset(presetIndexFor(value))->name());
    return kResultOk;
  }
  if (id == kBypassId) {
    widenInto(string, 128, value < 0.5 ? "No" : "Yes");
    return kResultOk;
  }
  // Ids past the client's range are refused here; 998 and 999 were already answered above.
  if (id >= ParamID(client_->numParameters()))
    return kResultFalse;
  char text[128];
  client_->param(int(id))->stringFromNormalizedValue(value, text, sizeof text);
  // Forces a terminator even if the client filled all 128 bytes without one.
  text[sizeof text - 1] = 0;
  widenInto(string, 128, text);
  return kResultOk;
}

tresult VST3Client::getParamValueByString(ParamID id, TChar* string, ParamValue& value) {
  // Only client parameters can be parsed: Bypass and Preset have no text form here.
  if (!string || id >= ParamID(client_->numParameters()))
    return kResultFalse;
  // The buffer holds 128 converted units plus a terminator, and the returned length bounds the
  // view.
  char text[129];
  const size_t length = narrowInto(text, sizeof text, string, 128);
  double normalized = 0.0;
  // On a parse failure the caller's value is left untouched.
  if (!client_->param(int(id))->normalizedValueFromString(std::string_view(text, length), &normalized))
    return kResultFalse;
  value = normalized;
  return kResultOk;
}

ParamValue VST3Client::normalizedParamToPlain(ParamID id, ParamValue value) {
  // The plain value of Preset is the preset index itself.
  if (id == kProgramId)
    return double(presetIndexFor(value));
  if (id == kBypassId)
    return isNan(value) ? 0.0 : std::clamp(std::floor(2.0 * value), 0.0, 1.0);
  // Client parameters have no separate plain scale: plain equals normalized.
  if (id < ParamID(client_->numParameters()))
    return value;
  return 0.0;
}

ParamValue VST3Client::plainParamToNormalized(ParamID id, ParamValue plain) {
  if (id == kProgramId)
    return programStepCount_ == 0 ? 0.0 : plain / double(programStepCount_);
  if (id == kBypassId || id < ParamID(client_->numParameters()))
    return plain;
  return 0.0;
}

ParamValue VST3Client::getParamNormalized(ParamID id) {
  if (id == kProgramId)
    return programStepCount_ == 0
               ? 0.0
               : double(client_->presetBank().currentPresetIndex()) / double(programStepCount_);
  if (id == kBypassId)
    return bypassed_.load() ? 1.0 : 0.0;
  if (id < ParamID(client_->numParameters()))
    return client_->param(int(id))->getForHost();
  return 0.0;
}

tresult VST3Client::setParamNormalized(ParamID id, ParamValue value) {
  // Known ids go through setParamValue, the same path as block automation.
  if (id != kProgramId && id != kBypassId && id >= ParamID(client_->numParameters()))
    return kResultFalse;
  setParamValue(id, value); // ignores NaN, clamps the rest
  return kResultOk;
}

tresult VST3Client::setComponentHandler(IComponentHandler* handler) {
  // previous starts as the new handler, and the swap leaves it holding the old one while
  // componentHandler_ takes the new one.
  IComponentHandler* previous = handler;
  {
    ScopedLock lock(handlerMutex_);
    // The same handler again is a no-op, with no extra reference taken or dropped.
    if (handler == componentHandler_)
      return kResultOk;
    // The reference is taken before storing, so the stored pointer owns one count.
    if (handler)
      handler->addRef();
    std::swap(previous, componentHandler_);
  }
  // Released outside the lock: the host's release may call back into us.
  if (previous)
    previous->release();
  return kResultOk;
}

tresult VST3Client::setKnobMode(KnobMode mode) {
  // Only linear knob mode is accepted; every other mode is refused.
  return mode == kLinearMode ? kResultOk : kResultFalse;
}

tresult VST3Client::openHelp(TBool) {
  return kResultFalse;
}

tresult VST3Client::openAboutBox(TBool) {
  return kResultFalse;
}

// ---- IUnitInfo

int32 VST3Client::getUnitCount() {
  return 1;
}

tresult VST3Client::getUnitInfo(int32 unitIndex, UnitInfo& info) {
  if (unitIndex != 0)
    return kResultFalse;
  info.id = kRootUnitId;
  info.parentUnitId = kNoParentUnitId;
  widenInto(info.name, 128, "Root Unit");
  // Ties the single program list to the single unit.
  info.programListId = kProgramListId;
  return kResultOk;
}

int32 VST3Client::getProgramListCount() {
  return 1;
}

tresult VST3Client::getProgramListInfo(int32 listIndex, ProgramListInfo& info) {
  // There is one list; other indices are refused rather than answered with it.
  if (listIndex != 0)
    return kInvalidArgument;
  info.id = kProgramListId;
  widenInto(info.name, 128, "Factory Presets");
  // One program per preset in the client's bank.
  info.programCount = presetCount();
  return kResultOk;
}

tresult VST3Client::getProgramName(ProgramListID listId, int32 programIndex, String128 name) {
  // Refuses unknown lists, out-of-range indices and a null buffer before touching the bank.
  if (listId != kProgramListId || programIndex < 0 || programIndex >= presetCount() || !name)
    return kResultFalse;
  widenInto(name, 128, client_->presetBank().preset(programIndex)->name());
  return kResultOk;
}

tresult VST3Client::getProgramInfo(ProgramListID, int32, CString, String128) {
  return kNotImplemented;
}

tresult VST3Client::hasProgramPitchNames(ProgramListID, int32) {
  return kResultFalse;
}

tresult VST3Client::getProgramPitchName(ProgramListID, int32, int16, String128) {
  return kResultFalse;
}

UnitID VST3Client::getSelectedUnit() {
  return kRootUnitId;
}

tresult VST3Client::selectUnit(UnitID unitId) {
  return unitId == kRootUnitId ? kResultOk : kResultFalse;
}

tresult VST3Client::getUnitByBus(MediaType, BusDirection, int32, int32, UnitID& unitId) {
  // Every bus, of any type and direction, belongs to the root unit.
  unitId = kRootUnitId;
  return kResultOk;
}

tresult VST3Client::setUnitProgramData(int32, int32, IBStream*) {
  return kNotImplemented;
}

} // namespace quadrel::vst3
