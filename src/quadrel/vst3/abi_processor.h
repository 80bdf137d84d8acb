/*
 * Declares the binary interface between a host and an audio processor. A host configures the
 * processor through setupProcessing with a ProcessSetup and then hands each block to process in a
 * ProcessData. ProcessData points at per-bus channel buffers, the transport in ProcessContext, two
 * IParameterChanges and two IEventList. Each IParameterChanges yields one IParamValueQueue per
 * automated parameter. Each queue is a list of (sample offset, value) points, and each event list
 * carries Event records whose type picks the live union member.
 */
#pragma once
// The audio processor and what a host passes to its process call: set-up,
// channel buffers, transport, parameter-change queues and event lists.
#include "quadrel/vst3/abi_component.h"

namespace quadrel::vst3 {

using ParamID = uint32;
using ParamValue = double;
using Sample32 = float;
using Sample64 = double;
using SampleRate = double;
using TSamples = int64;
using TQuarterNotes = double;

// The same values appear in ProcessSetup::processMode and ProcessData::processMode.
enum : int32 { kRealtime = 0, kPrefetch = 1, kOffline = 2 };   // process modes
// The value picks which AudioBusBuffers union member holds the channels: kSample32 means
// channelBuffers32.
enum : int32 { kSample32 = 0, kSample64 = 1 };                 // symbolic sample sizes
// These are return values for getTailSamples. kInfiniteTail is the largest uint32, not a length.
enum : uint32 { kNoTail = 0, kInfiniteTail = 0xFFFFFFFFu };
// Each speaker is one bit, so kStereo is 1 | 2 = 3.
enum : SpeakerArrangement { kSpeakerL = 1 << 0, kSpeakerR = 1 << 1, kStereo = kSpeakerL | kSpeakerR };

class IParameterChanges;
class IEventList;

struct ProcessSetup {
  int32 processMode;
  int32 symbolicSampleSize;
  // This is the longest block the host promises; process.cpp sizes its buffers from it.
  int32 maxSamplesPerBlock;
  SampleRate sampleRate;
};

struct AudioBusBuffers {
  int32 numChannels;
  // Holds one bit per channel, as the VST3 ABI defines it.
  uint64 silenceFlags;
  // Only one member is meaningful, the one named by the block's symbolicSampleSize; reading the
  // other reinterprets the pointers.
  union {
    Sample32** channelBuffers32;
    Sample64** channelBuffers64;
  };
};

struct Chord {
  uint8 keyNote;
  uint8 rootNote;
  int16 chordMask;
};

struct FrameRate {
  uint32 framesPerSecond;
  uint32 flags;
};

struct ProcessContext {
  enum : uint32 {
    kPlaying = 1 << 1,
    kCycleActive = 1 << 2,
    kRecording = 1 << 3,
    kSystemTimeValid = 1 << 8,
    kProjectTimeMusicValid = 1 << 9,
    kTempoValid = 1 << 10,
    kBarPositionValid = 1 << 11,
    kCycleValid = 1 << 12,
    kTimeSigValid = 1 << 13,
    kSmpteValid = 1 << 14,
    kClockValid = 1 << 15,
    kContTimeValid = 1 << 17,
    kChordValid = 1 << 18,
  };
  // Holds the flag bits above. A field guarded by a ...Valid bit is meaningful only when that bit
  // is set, which is why updateTimeInfo copies tempo only under kTempoValid.
  uint32 state;
  double sampleRate;
  TSamples projectTimeSamples;
  int64 systemTime;
  TSamples continousTimeSamples;
  TQuarterNotes projectTimeMusic;
  TQuarterNotes barPositionMusic;
  TQuarterNotes cycleStartMusic;
  TQuarterNotes cycleEndMusic;
  double tempo;
  int32 timeSigNumerator;
  int32 timeSigDenominator;
  Chord chord;
  int32 smpteOffsetSubframes;
  FrameRate frameRate;
  int32 samplesToNextClock;
};

struct NoteOnEvent {
  int16 channel;
  int16 pitch;
  float tuning;
  float velocity;
  int32 length;
  int32 noteId;
};

struct NoteOffEvent {
  int16 channel;
  int16 pitch;
  float velocity;
  int32 noteId;
  float tuning;
};

struct DataEvent {
  uint32 size;
  uint32 type;
  const uint8* bytes;
};

struct PolyPressureEvent {
  int16 channel;
  int16 pitch;
  float pressure;
  int32 noteId;
};

struct NoteExpressionValueEvent {
  uint32 typeId;
  int32 noteId;
  double value;
};

struct NoteExpressionTextEvent {
  uint32 typeId;
  int32 noteId;
  uint32 textLen;
  const TChar* text;
};

struct ChordEvent {
  int16 root;
  int16 bassNote;
  int16 mask;
  uint16 textLen;
  const TChar* text;
};

struct ScaleEvent {
  int16 root;
  int16 mask;
  uint16 textLen;
  const TChar* text;
};

// MIDI controllers travel as this event. Numbers 0 to 127 are control
// changes; 128 is channel pressure, 129 pitch bend (value, value2 = LSB, MSB).
struct LegacyMIDICCOutEvent {
  uint8 controlNumber;
  // The fields are signed, so readers mask them, as receiveMidi does with 0x0F for the channel and
  // 0x7F for the values.
  int8 channel;
  int8 value;
  int8 value2;
};

// The type field selects the single valid union member; kLegacyMIDICCOutEvent takes the top uint16
// value so it cannot collide with the numbered kinds.
struct Event {
  enum : uint16 {
    kNoteOnEvent = 0,
    kNoteOffEvent = 1,
    kDataEvent = 2,
    kPolyPressureEvent = 3,
    kNoteExpressionValueEvent = 4,
    kNoteExpressionTextEvent = 5,
    kChordEvent = 6,
    kScaleEvent = 7,
    kLegacyMIDICCOutEvent = 65535,
  };
  enum : uint16 { kIsLive = 1 << 0 };
  int32 busIndex;
  // This is the event's frame within the current block, counted from 0.
  int32 sampleOffset;
  TQuarterNotes ppqPosition;
  uint16 flags;
  uint16 type;
  union {
    NoteOnEvent noteOn;
    NoteOffEvent noteOff;
    DataEvent data;
    PolyPressureEvent polyPressure;
    NoteExpressionValueEvent noteExpressionValue;
    NoteExpressionTextEvent noteExpressionText;
    ChordEvent chord;
    ScaleEvent scale;
    LegacyMIDICCOutEvent midiCCOut;
  };
};

// numInputs and numOutputs count buses, not channels. Each bus gives its own channel count, and
// the pointers may be null, so readers check both.
struct ProcessData {
  int32 processMode;
  int32 symbolicSampleSize;
  int32 numSamples;
  int32 numInputs;
  int32 numOutputs;
  AudioBusBuffers* inputs;
  AudioBusBuffers* outputs;
  IParameterChanges* inputParameterChanges;
  IParameterChanges* outputParameterChanges;
  IEventList* inputEvents;
  IEventList* outputEvents;
  ProcessContext* processContext;
};


// The points for one parameter in one block. computeAutomationRow reads them by index as offsets
// that do not fall.
class IParamValueQueue : public FUnknown {
public:
  static constexpr Uid iid = Uid::fromWords(0x01263A18, 0xED074F6F, 0x98C9D356, 0x4686F9BA);

  virtual ParamID getParameterId() = 0;
  virtual int32 getPointCount() = 0;
  // The point's offset and value come back through the reference arguments; the result code says
  // whether they were written.
  virtual tresult getPoint(int32 index, int32& sampleOffset, ParamValue& value) = 0;
  virtual tresult addPoint(int32 sampleOffset, ParamValue value, int32& index) = 0;

protected:
  // With a protected, non-virtual destructor, code cannot delete these objects through the
  // interface; their lifetime runs through FUnknown reference counting.
  ~IParamValueQueue() = default;
};

class IParameterChanges : public FUnknown {
public:
  static constexpr Uid iid = Uid::fromWords(0xA4779663, 0x0BB64A56, 0xB44384A8, 0x466FEB9D);

  virtual int32 getParameterCount() = 0;
  virtual IParamValueQueue* getParameterData(int32 index) = 0;
  // Returns the queue for id and reports its position through index.
  virtual IParamValueQueue* addParameterData(const ParamID& id, int32& index) = 0;

protected:
  ~IParameterChanges() = default;
};

class IEventList : public FUnknown {
public:
  static constexpr Uid iid = Uid::fromWords(0x3A2C4214, 0x346349FE, 0xB2C4F397, 0xB9695A44);

  virtual int32 getEventCount() = 0;
  virtual tresult getEvent(int32 index, Event& e) = 0;
  virtual tresult addEvent(Event& e) = 0;

protected:
  ~IEventList() = default;
};


// The processor side that a host drives: bus layout, sample size and latency first, then
// setupProcessing, then process once per block.
class IAudioProcessor : public FUnknown {
public:
  static constexpr Uid iid = Uid::fromWords(0x42043F99, 0xB7DA453C, 0xA569E79D, 0x9AAEC33D);

  virtual tresult setBusArrangements(SpeakerArrangement* inputs, int32 numIns,
                                     SpeakerArrangement* outputs, int32 numOuts) = 0;
  virtual tresult getBusArrangement(BusDirection dir, int32 index, SpeakerArrangement& arr) = 0;
  virtual tresult canProcessSampleSize(int32 symbolicSampleSize) = 0;
  virtual uint32 getLatencySamples() = 0;
  virtual tresult setupProcessing(ProcessSetup& setup) = 0;
  virtual tresult setProcessing(TBool state) = 0;
  // Called on the host's audio thread once per block with the buffers, queues and events described
  // above.
  virtual tresult process(ProcessData& data) = 0;
  virtual uint32 getTailSamples() = 0;

protected:
  ~IAudioProcessor() = default;
};

} // namespace quadrel::vst3
