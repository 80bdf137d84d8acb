/*
 * Declares the controller-side interfaces. The edit controller is what a host queries for
 * parameter descriptions, values and a view. The component handler is how the controller reports
 * edits back to the host. The unit interface describes units and program lists. Values cross these
 * interfaces as ParamValue normalized to 0 to 1, and the records carry 16-bit strings of 128
 * units.
 */
#pragma once
// The edit controller with its parameter list, the component handler through
// which it reaches the host, and the unit and program-list interface.
#include "quadrel/vst3/abi_component.h"
#include "quadrel/vst3/abi_processor.h"
#include "quadrel/vst3/abi_view.h"

namespace quadrel::vst3 {

using UnitID = int32;
using ProgramListID = int32;
using KnobMode = int32;
using CString = const char8*;

// The root unit has id 0 and no parent.
enum : UnitID { kRootUnitId = 0, kNoParentUnitId = -1 };
enum : ProgramListID { kNoProgramListId = -1 };
enum : KnobMode { kCircularMode = 0, kRelativCircularMode = 1, kLinearMode = 2 };

// Flags of IComponentHandler::restartComponent.
enum : int32 {
  kReloadComponent = 1 << 0,
  kIoChanged = 1 << 1,
  kParamValuesChanged = 1 << 2,
  kLatencyChanged = 1 << 3,
  kParamTitlesChanged = 1 << 4,
};

// A stepCount of 0 marks a continuous parameter, and flags ORs the bits above.
struct ParameterInfo {
  enum : int32 {
    kNoFlags = 0,
    kCanAutomate = 1 << 0,
    kIsReadOnly = 1 << 1,
    kIsWrapAround = 1 << 2,
    kIsList = 1 << 3,
    kIsHidden = 1 << 4,
    kIsProgramChange = 1 << 15,
    kIsBypass = 1 << 16,
  };
  ParamID id;
  String128 title;
  String128 shortTitle;
  String128 units;
  int32 stepCount;
  ParamValue defaultNormalizedValue;
  UnitID unitId;
  int32 flags;
};

struct UnitInfo {
  UnitID id;
  UnitID parentUnitId;
  String128 name;
  ProgramListID programListId;
};

struct ProgramListInfo {
  ProgramListID id;
  String128 name;
  int32 programCount;
};


// Around one user gesture, a host expects beginEdit, then any number of performEdit calls, then
// endEdit, all for the same id.
class IComponentHandler : public FUnknown {
public:
  static constexpr Uid iid = Uid::fromWords(0x93A0BEA3, 0x0BD045DB, 0x8E890B0C, 0xC1E46AC6);

  virtual tresult beginEdit(ParamID id) = 0;
  virtual tresult performEdit(ParamID id, ParamValue valueNormalized) = 0;
  virtual tresult endEdit(ParamID id) = 0;
  virtual tresult restartComponent(int32 flags) = 0;

protected:
  ~IComponentHandler() = default;
};

class IEditController : public IPluginBase {
public:
  static constexpr Uid iid = Uid::fromWords(0xDCD7BBE3, 0x7742448D, 0xA874AACC, 0x979C759E);

  virtual tresult setComponentState(IBStream* state) = 0;
  virtual tresult setState(IBStream* state) = 0;
  virtual tresult getState(IBStream* state) = 0;
  virtual int32 getParameterCount() = 0;
  virtual tresult getParameterInfo(int32 paramIndex, ParameterInfo& info) = 0;
  virtual tresult getParamStringByValue(ParamID id, ParamValue valueNormalized, String128 string) = 0;
  virtual tresult getParamValueByString(ParamID id, TChar* string, ParamValue& valueNormalized) = 0;
  virtual ParamValue normalizedParamToPlain(ParamID id, ParamValue valueNormalized) = 0;
  virtual ParamValue plainParamToNormalized(ParamID id, ParamValue plainValue) = 0;
  virtual ParamValue getParamNormalized(ParamID id) = 0;
  virtual tresult setParamNormalized(ParamID id, ParamValue value) = 0;
  virtual tresult setComponentHandler(IComponentHandler* handler) = 0;
  // name is an 8-bit zero-terminated view type name, and a null result means no view.
  virtual IPlugView* createView(FIDString name) = 0;

protected:
  ~IEditController() = default;
};

// Derives from FUnknown rather than IEditController, so a host reaches it through queryInterface.
// Its table holds only FUnknown's three methods before its own.
class IEditController2 : public FUnknown {
public:
  static constexpr Uid iid = Uid::fromWords(0x7F4EFE59, 0xF3204967, 0xAC27A3AE, 0xAFB63038);

  virtual tresult setKnobMode(KnobMode mode) = 0;
  // With onlyCheck true, the call only tells whether the help or about box is available.
  virtual tresult openHelp(TBool onlyCheck) = 0;
  virtual tresult openAboutBox(TBool onlyCheck) = 0;

protected:
  ~IEditController2() = default;
};

class IUnitInfo : public FUnknown {
public:
  static constexpr Uid iid = Uid::fromWords(0x3D4BD6B5, 0x913A4FD2, 0xA886E768, 0xA5EB92C1);

  virtual int32 getUnitCount() = 0;
  virtual tresult getUnitInfo(int32 unitIndex, UnitInfo& info) = 0;
  virtual int32 getProgramListCount() = 0;
  virtual tresult getProgramListInfo(int32 listIndex, ProgramListInfo& info) = 0;
  virtual tresult getProgramName(ProgramListID listId, int32 programIndex, String128 name) = 0;
  virtual tresult getProgramInfo(ProgramListID listId, int32 programIndex, CString attributeId,
                                 String128 attributeValue) = 0;
  // kResultTrue is 0 and kResultFalse is 1, so the result must be compared with those codes, not
  // read as a C++ bool.
  virtual tresult hasProgramPitchNames(ProgramListID listId, int32 programIndex) = 0;
  virtual tresult getProgramPitchName(ProgramListID listId, int32 programIndex, int16 midiPitch,
                                      String128 name) = 0;
  virtual UnitID getSelectedUnit() = 0;
  virtual tresult selectUnit(UnitID unitId) = 0;
  virtual tresult getUnitByBus(MediaType type, BusDirection dir, int32 busIndex, int32 channel,
                               UnitID& unitId) = 0;
  // The first argument is read as either a program list id or a unit id.
  virtual tresult setUnitProgramData(int32 listOrUnitId, int32 programIndex, IBStream* data) = 0;

protected:
  ~IUnitInfo() = default;
};

} // namespace quadrel::vst3
