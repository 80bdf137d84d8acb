#pragma once
// Client: the host-neutral model of one plug-in instance.
//
// Summary
// -------
// An effect derives from Client and supplies its description, parameters,
// presets, channel configurations, processing and editor. A host adapter
// creates the client, binds itself as the client's IHostCommand and drives it
// only through the host entries: resetFromHost, processAudioFromHost,
// setParameterFromHost and enqueueMIDIFromHost. The client owns everything
// the effect builds, and the editor once it exists.
//
// Creation (two phases)
// ---------------------
// The base class asks the effect for its description, which a C++ base
// constructor cannot do (the effect's overrides do not exist yet). So every
// client is made with createClient<Effect>(args...), never with a plain
// mallocNew or new: it allocates and constructs the effect, then runs
// Client::initialize, which calls, in this order,
//   1. buildPluginInfo
//   2. buildLegalIO
//   3. buildParameters  (each parameter is attached to the client)
//   4. buildPresets     (a PresetBank takes them; current preset 0)
//   5. maxFramesInProcess, read once as the chunk size
// and then sizes the MIDI queues. The effect's own constructor therefore runs
// before any build operation and may store what they need. Adapters and test
// hosts then call setHostCommand, and release the client with destroyFree.
//
//   MyEffect* effect = createClient<MyEffect>(config);
//   effect->setHostCommand(&adapter);
//   ...
//   destroyFree(effect);
//
// The parameter path (automation, editor gestures, state restore) is
// described atop quadrel/client/params.h.
//
// Thread safety
// -------------
// Each method carries its threads. Construction, setHostCommand,
// ensureGraphics and destruction run on the host's main or UI thread. The
// host entries run on the audio thread (setParameterFromHost also on the
// UI thread); they take no lock except a parameter's own mutex and, for
// plug-ins that send MIDI, the MIDI-from-editor mutex, and they allocate only
// when a MIDI list outgrows its storage.
//
// The host: the adapter's host command calls the host, so only the client
// calls it, and only on the host's UI thread (deliverHostCalls). The editor
// and the parameters never name it: what they tell the host waits in the
// client's queue (queueBeginEdit and the rest, quadrel/client/host_calls.h).
//
// Editor access: ensureGraphics publishes a new editor by setting the
// graphics-available flag; the audio thread brackets every use of the editor
// with tryAcquireGraphics (compare-and-swap 1 -> 0; null means "skip the
// editor this time") and releaseGraphics. The destructor takes the flag the
// same way, waiting out an audio-thread use, and never gives it back.
#include "quadrel/client/daw.h"
#include "quadrel/client/host_calls.h"
#include "quadrel/client/interfaces.h"
#include "quadrel/client/midi.h"
#include "quadrel/client/params.h"
#include "quadrel/client/plugininfo.h"
#include "quadrel/client/preset.h"
#include "quadrel/core/alloc.h"
#include "quadrel/core/mutex.h"
#include "quadrel/core/vec.h"

#include <atomic>
#include <cstdint>
#include <thread>
#include <type_traits>
#include <utility>

namespace quadrel {

class Client;

// The sample rates an instance runs at. Adapters refuse a host's rate
// outside this range (or not finite) before anything is sized for it; far
// outside it, engines would size buffers from garbage or never finish.
inline constexpr double kMinSampleRate = 8000.0;
inline constexpr double kMaxSampleRate = 768000.0;

// [any]
constexpr bool isSupportedSampleRate(double rate) noexcept {
  return rate >= kMinSampleRate && rate <= kMaxSampleRate; // false for NaN
}

// Allocates and constructs T, then runs the client's build operations.
// The only way to make a client. [ui]
template <class T, class... Args>
T* createClient(Args&&... args);

class Client : public IClient {
public:
  virtual ~Client(); // [ui]
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // ---- Host entries and effect overrides, in the order adapters see them.

  // Applies a normalized host value to parameter `index` (road 1 of the
  // parameter path). An index out of range is ignored. [audio] [ui]
  virtual void setParameterFromHost(int index, float value);

  // Effect: creates the editor (allocated with mallocNew; the client owns
  // it). The default has no editor and returns null. [ui]
  virtual IGraphics* createGraphics();

  // Effect, inside processAudio: queues a message whose offset counts from
  // the start of the current chunk. Ignored unless the plug-in sends MIDI.
  // [audio]
  virtual void sendMIDIMessage(const MidiMessage& message);

  // Editor: queues messages for the next host block (offsets from its
  // start), under the MIDI-from-editor mutex. Ignored unless the plug-in
  // sends MIDI. [event] [ui]
  virtual void sendMIDIMessagesFromUI(const MidiMessage* messages, int count);

  // Effect: sizes every buffer for at most `maxFrames` frames per
  // processAudio call. Runs at the start of the first processing call after
  // the host asked for a reset. [audio]
  virtual void reset(double sampleRate, int maxFrames, int numInputs, int numOutputs) = 0;

  // Effect: processing latency in frames; default 0. [any]
  virtual int latencySamples(double sampleRate) const;
  // Effect: tail length; default 0. [any]
  virtual float tailSizeInSeconds() const;
  // Effect: the largest chunk processAudio accepts; 0 (the default) means
  // any size. Read once, during creation. [ui]
  virtual int maxFramesInProcess() const;

  // Effect: processes one chunk. Never allocates, locks or throws. [audio]
  virtual void processAudio(const float* const* inputs, float* const* outputs, int frames,
                            TimeInfo timeInfo) = 0;

  // Queues a host MIDI message; its offset counts from the start of the
  // current host block. [audio]
  virtual void enqueueMIDIFromHost(const MidiMessage& message);

  // Runs a host block: in chunks of at most maxFramesPerChunk frames, or in
  // one call when doNotSplit is set or the chunk size is 0. Between chunks
  // every output and then every input pointer (as many as the last
  // resetFromHost announced; null ones stay null) is advanced in place in the
  // caller's arrays, and timeInSamples grows by the chunk. Outgoing MIDI due in the block is
  // appended to midiOutForHost with offsets from the block's start. [audio]
  virtual void processAudioFromHost(float** inputs, float** outputs, int frames,
                                    TimeInfo timeInfo, bool doNotSplit = false);

  // Empties both MIDI queues and calls reset with the smaller of maxFrames
  // and a nonzero chunk size. [audio]
  virtual void resetFromHost(double sampleRate, int maxFrames, int numInputs, int numOutputs);

  // ---- The editor's way to the host: queued for deliverHostCalls. Nothing
  // is queued while no host command is bound.

  // Edit gestures and values, reported by the parameters. [event] [ui]
  void queueBeginEdit(int paramIndex);
  void queueParamValue(int paramIndex, float normalizedValue);
  void queueEndEdit(int paramIndex);
  // IClient: true when queued; false without a bound host command, or when
  // the queue is full (a host that has not taken the editor's calls for a
  // long time). [event] [ui]
  bool queueResizeRequest(int width, int height) override;
  // [any]
  DAW getDAW() override;
  // [any]
  PluginFormat getPluginFormat() override;

  // ---- Adapter side.

  // Binds the adapter, which the client alone calls from then on. Called
  // once, right after createClient. [ui]
  void setHostCommand(IHostCommand* hostCommand);
  // For a format that bounds the frames of one call: a chunk size of 0
  // (unbounded) or above `largest` becomes `largest`. Called right after
  // createClient, before the first reset. [ui]
  void limitChunk(int largest);
  // Hands the queued edits and resize requests to the bound host command,
  // oldest first, and applies its answers to resize requests: an accepted
  // one resizes the editor's window unless the host does it itself (VST3's
  // onSize), a refused one is shown by the editor. Adapters call it on the
  // host's UI thread only, holding no lock that the editor's threads take.
  // A call made while another is delivering returns at once: one from
  // inside a host function it called, or one from a second thread of a host
  // that breaks its format's threading rules. [ui]
  void deliverHostCalls();
  // After the editor's window closed: drops the waiting resize requests (no
  // window waits for their answer, and a refusal would show at the next
  // opening) and delivers the rest, such as the end of a drag the closing
  // cut short. Also when the host closes the editor from inside one of the
  // calls a delivery makes (a VST3 removed() inside performEdit or
  // resizeView, an LV2 cleanup inside write or touch): what that delivery
  // had still to make and what the closing queued reach the host before
  // this returns, and the interrupted delivery finds nothing left, so that
  // nothing of a closed editor reaches the host later. [ui]
  void deliverHostCallsOnClose();
  // Whether calls wait for deliverHostCalls. [any]
  bool hostCallsPending() { return !hostCalls_.empty(); }

  // Before processAudioFromHost, for plug-ins that send MIDI: empties
  // midiOutForHost and moves the editor's messages into the output queue.
  // Takes the MIDI-from-editor mutex. [audio]
  void takeMidiFromEditor();
  // Messages released for the current host block; the adapter writes them
  // to the host after processAudioFromHost. [audio]
  Vec<MidiMessage>& midiOutForHost() noexcept { return midiOutForHost_; }

  // The editor, created by createGraphics on first call and then published
  // to the audio thread. [ui]
  IGraphics* ensureGraphics();
  // The editor or null, without creating it. [ui]
  IGraphics* graphics() const noexcept { return graphics_; }
  // The editor when it exists and nobody else holds it, else null (skip the
  // editor this time). Every non-null result is paired with releaseGraphics.
  // [audio]
  IGraphics* tryAcquireGraphics() noexcept;
  // [audio]
  void releaseGraphics() noexcept;

  // ---- The model, read by adapters, editor and tests. [any]

  const PluginInfo& info() const noexcept { return info_; }
  int numParameters() const noexcept { return int(params_.length()); }
  // Parameter i, or null out of range.
  Parameter* param(int index) const noexcept {
    return index >= 0 && size_t(index) < params_.length() ? params_[size_t(index)] : nullptr;
  }
  const Vec<Parameter*>& params() const noexcept { return params_; }
  PresetBank& presetBank() noexcept { return *presetBank_; }
  const PresetBank& presetBank() const noexcept { return *presetBank_; }
  const Vec<LegalIO>& legalIOs() const noexcept { return legalIOs_; }
  // Whether one of the legal configurations has exactly these channel
  // counts; hosts and tools ask before they set up a stream. [any]
  bool isLegalIO(int numInputs, int numOutputs) const noexcept {
    for (const LegalIO& io : legalIOs_)
      if (io.numInputChannels == numInputs && io.numOutputChannels == numOutputs)
        return true;
    return false;
  }
  int maxInputs() const noexcept { return maxInputs_; }
  int maxOutputs() const noexcept { return maxOutputs_; }
  int maxFramesPerChunk() const noexcept { return maxFramesPerChunk_; }

  // A new preset named "Default" holding every parameter's normalized
  // default; the caller owns it. [ui]
  Preset* makeDefaultPreset() const;

protected:
  Client();

  // Effect, called once during creation in this order. [ui]
  virtual Vec<Parameter*> buildParameters(); // default: none
  virtual Vec<Preset*> buildPresets();       // default: none
  virtual PluginInfo buildPluginInfo() = 0;
  virtual Vec<LegalIO> buildLegalIO() = 0;

  // Effect, inside processAudio of a plug-in that receives MIDI: the host's
  // messages due in the next `frames` frames, in queue order, with offsets
  // from the chunk's start. Call it once per chunk with the chunk's length.
  // [audio]
  const Vec<MidiMessage>& getNextMidiMessages(int frames);

private:
  template <class T, class... Args>
  friend T* createClient(Args&&... args);
  void initialize();
  void releaseMidiOutput(int frames, int64_t blockStart);
  // Makes the calls taken for delivery from nextToDeliver_ on; a run nested
  // in one of them (a close) goes on where the outer one stood. [ui]
  void deliverTakenCalls();

  IGraphics* graphics_ = nullptr;
  std::atomic<uint8_t> graphicsAvailable_{0};
  IHostCommand* hostCommand_ = nullptr; // set once at creation, then read [any]
  HostCallQueue hostCalls_;
  // The thread of the one deliverHostCalls running (none when none runs);
  // the calls it took belong to it, and only it or a close nested in one of
  // its host calls touches them.
  std::atomic<std::thread::id> deliveringThread_{}; // [ui]
  Vec<HostCallQueue::Call> callsBeingDelivered_;    // [ui], by deliveringThread_
  size_t nextToDeliver_ = 0;                        // [ui], by deliveringThread_
  bool closedDuringDelivery_ = false;               // [ui], by deliveringThread_
  PluginInfo info_;
  Vec<Parameter*> params_;
  PresetBank* presetBank_ = nullptr;
  Vec<LegalIO> legalIOs_;
  int maxInputs_ = 0;
  int maxOutputs_ = 0;
  int maxFramesPerChunk_ = 0;
  int numInputs_ = 0;  // channel counts of the last resetFromHost
  int numOutputs_ = 0;
  MidiQueue midiInQueue_;
  MidiQueue midiOutQueue_;
  UncheckedMutex midiFromEditorMutex_; // [event] [ui] [audio], briefly
  Vec<MidiMessage> midiFromEditor_;
  Vec<MidiMessage> midiOutForHost_;
  Vec<MidiMessage> midiInForChunk_;
  bool initialized_ = false;
};

template <class T, class... Args>
T* createClient(Args&&... args) {
  static_assert(std::is_base_of_v<Client, T>, "createClient makes Client subclasses");
  T* client = mallocNew<T>(std::forward<Args>(args)...);
  static_cast<Client*>(client)->initialize();
  return client;
}

} // namespace quadrel
