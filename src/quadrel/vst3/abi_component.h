/*
 * Declares the component-side interfaces as pure virtual classes whose method order is the call
 * table a host uses, along with the identifiers, enums and plain records they pass. Nothing here
 * has code of its own. A host queries a component for IComponent and calls initialize and
 * terminate from IPluginBase around its use. Saved state is exchanged by reading and writing an
 * IBStream that the host owns.
 */
#pragma once
// The component side: plug-in base, component with its buses, the byte
// stream a host hands for state, and the host application.
#include "quadrel/vst3/abi_base.h"

namespace quadrel::vst3 {

using MediaType = int32;
using BusDirection = int32;
using BusType = int32;
using IoMode = int32;
using SpeakerArrangement = uint64;

enum : MediaType { kAudio = 0, kEvent = 1 };
enum : BusDirection { kInput = 0, kOutput = 1 };
enum : BusType { kMain = 0, kAux = 1 };

// Filled by getBusInfo. name holds 128 16-bit units, and flags combines the bits declared just
// above.
struct BusInfo {
  enum : uint32 { kDefaultActive = 1 << 0, kIsControlVoltage = 1 << 1 };
  MediaType mediaType;
  BusDirection direction;
  int32 channelCount;
  String128 name;
  BusType busType;
  uint32 flags;
};

struct RoutingInfo {
  MediaType mediaType;
  int32 busIndex;
  int32 channel;
};


// A byte stream owned by the host.
class IBStream : public FUnknown {
public:
  static constexpr Uid iid = Uid::fromWords(0xC3BF6EA2, 0x30994752, 0x9B6BF990, 0x1EE33E9B);
  // The seek modes count from the start, from the current position and from the end, as with C's
  // fseek.
  enum : int32 { kIBSeekSet = 0, kIBSeekCur = 1, kIBSeekEnd = 2 };

  // read and write report the number of bytes actually moved through their last argument.
  virtual tresult read(void* buffer, int32 numBytes, int32* numBytesRead) = 0;
  virtual tresult write(void* buffer, int32 numBytes, int32* numBytesWritten) = 0;
  virtual tresult seek(int64 pos, int32 mode, int64* result) = 0;
  virtual tresult tell(int64* pos) = 0;

protected:
  ~IBStream() = default;
};

class IPluginBase : public FUnknown {
public:
  static constexpr Uid iid = Uid::fromWords(0x22888DDB, 0x156E45AE, 0x8358B348, 0x08190625);

  virtual tresult initialize(FUnknown* context) = 0;
  virtual tresult terminate() = 0;

protected:
  ~IPluginBase() = default;
};

class IComponent : public IPluginBase {
public:
  static constexpr Uid iid = Uid::fromWords(0xE831FF31, 0xF2D54301, 0x928EBBEE, 0x25697802);

  // Writes the controller's 16-byte class identifier into classId.
  virtual tresult getControllerClassId(char* classId) = 0;
  virtual tresult setIoMode(IoMode mode) = 0;
  virtual int32 getBusCount(MediaType type, BusDirection dir) = 0;
  virtual tresult getBusInfo(MediaType type, BusDirection dir, int32 index, BusInfo& bus) = 0;
  virtual tresult getRoutingInfo(RoutingInfo& inInfo, RoutingInfo& outInfo) = 0;
  virtual tresult activateBus(MediaType type, BusDirection dir, int32 index, TBool state) = 0;
  virtual tresult setActive(TBool state) = 0;
  // setState and getState exchange the component's saved state through a stream the host owns.
  virtual tresult setState(IBStream* state) = 0;
  virtual tresult getState(IBStream* state) = 0;

protected:
  ~IComponent() = default;
};

class IHostApplication : public FUnknown {
public:
  static constexpr Uid iid = Uid::fromWords(0x58E595CC, 0xDB2D4969, 0x8B6AAF8C, 0x36A664E5);

  virtual tresult getName(String128 name) = 0;
  virtual tresult createInstance(char* cid, char* iid, void** obj) = 0;

protected:
  ~IHostApplication() = default;
};

// Only its identifier is used: we answer it with kNoInterface.
class IConnectionPoint : public FUnknown {
public:
  static constexpr Uid iid = Uid::fromWords(0x70A4156F, 0x6E6E4026, 0x989148BF, 0xAA60D8D1);

protected:
  ~IConnectionPoint() = default;
};

} // namespace quadrel::vst3
