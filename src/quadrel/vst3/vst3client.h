#pragma once
// VST3Client: the one object a VST3 host receives for an instance. It is at
// once the component, the audio processor, the edit controller (with its
// second interface) and the unit information, and it owns the effect's
// client. Its code is split by role: vst3client.cpp (the object, component
// and set-up), process.cpp (the process call), state.cpp (the component
// state), controller.cpp (parameters, units and programs), host_objects.cpp
// (the views and the host objects the editor's calls reach). The plug view
// (view.h) and the host command (host_command.h) are types of their own.
//
// Lifetime
// --------
// Made by the factory with one reference, owned by the host. The release that
// reaches 0 destroys the client (and with it the editor). A QuadrelView holds
// one reference on the object, so an editor view that the host keeps after
// releasing the component still finds it alive.
//
// Threads
// -------
// process runs on the host's audio thread (so may setProcessing and the
// latency and tail queries, and the host may cancel that thread inside any
// of them); every other call on the host's UI thread (a host may use
// another non-audio thread for the controller and state calls; they are
// serialised by the host). The audio thread shares with
// the UI side only atomics (reset request, bypass, rates, block size, preset
// index) and the parameters, whose values are atomics. The editor's threads
// never call the host: their gestures, values and resize requests wait in
// the client until a view delivers them on the UI thread (view.h). The
// component handler is swapped and read under handlerMutex_, for hosts that
// make controller calls on another thread than their run loop's; it is never
// held while the host is called.
#include "quadrel/vst3/refcount.h"
#include "quadrel/client/client.h"
#include "quadrel/core/mutex.h"
#include "quadrel/core/vec.h"
#include "quadrel/vst3/abi.h"

#include <atomic>
#include <cstdint>

namespace quadrel::vst3 {

class QuadrelView;
class VST3HostCommand;

// The component's state calls and the controller's share a name and a
// signature, so each interface reaches the object under a name of its own.
class ComponentStates : public IComponent {
public:
  tresult setState(IBStream* state) final { return setStateComponent(state); }
  tresult getState(IBStream* state) final { return getStateComponent(state); }

protected:
  ~ComponentStates() = default;
  virtual tresult setStateComponent(IBStream* state) = 0;
  virtual tresult getStateComponent(IBStream* state) = 0;
};

class EditControllerStates : public IEditController {
public:
  tresult setState(IBStream* state) final { return setStateController(state); }
  tresult getState(IBStream* state) final { return getStateController(state); }

protected:
  ~EditControllerStates() = default;
  virtual tresult setStateController(IBStream* state) = 0;
  virtual tresult getStateController(IBStream* state) = 0;
};

class VST3Client final : public IAudioProcessor,
                         public ComponentStates,
                         public EditControllerStates,
                         public IEditController2,
                         public IUnitInfo {
public:
  // Host-visible ids of the two entries the adapter adds to the effect's
  // parameters.
  static constexpr ParamID kBypassId = 998;
  static constexpr ParamID kProgramId = 999;
  static constexpr ProgramListID kProgramListId = 999;
  // The most frames the client is handed in one call: hosts announce blocks
  // of any length, so a client asking for unbounded chunks gets this.
  static constexpr int kMaxChunk = 512;

  // Takes ownership of `client` and binds itself as its host command. [ui]
  explicit VST3Client(Client* client);

  VST3Client(const VST3Client&) = delete;
  VST3Client& operator=(const VST3Client&) = delete;

  // FUnknown [any]
  tresult queryInterface(const char* iid, void** obj) override;
  uint32 addRef() override;
  uint32 release() override;

  // IPluginBase (component and controller alike) [ui]
  tresult initialize(FUnknown* context) override;
  tresult terminate() override;

  // IComponent [ui]
  tresult getControllerClassId(char* classId) override;
  tresult setIoMode(IoMode mode) override;
  int32 getBusCount(MediaType type, BusDirection dir) override;
  tresult getBusInfo(MediaType type, BusDirection dir, int32 index, BusInfo& bus) override;
  tresult getRoutingInfo(RoutingInfo& inInfo, RoutingInfo& outInfo) override;
  tresult activateBus(MediaType type, BusDirection dir, int32 index, TBool state) override;
  tresult setActive(TBool state) override;
  // The component state stream (state.cpp).
  tresult setStateComponent(IBStream* state) override;
  tresult getStateComponent(IBStream* state) override;

  // IAudioProcessor [ui]
  tresult setBusArrangements(SpeakerArrangement* inputs, int32 numIns, SpeakerArrangement* outputs,
                             int32 numOuts) override;
  tresult getBusArrangement(BusDirection dir, int32 index, SpeakerArrangement& arr) override;
  tresult canProcessSampleSize(int32 symbolicSampleSize) override;
  tresult setupProcessing(ProcessSetup& setup) override;
  // IAudioProcessor [audio] [ui]: the calls a host may make on its audio
  // thread, which it may cancel there. Each holds the cancellation in a
  // frame without cleanups around work that may have some
  // (quadrel/core/cancellation.h).
  uint32 getLatencySamples() override;
  tresult setProcessing(TBool state) override;
  tresult process(ProcessData& data) override; // process.cpp
  uint32 getTailSamples() override;

  // IEditController [ui] (controller.cpp)
  tresult setComponentState(IBStream* state) override;
  tresult setStateController(IBStream* state) override;
  tresult getStateController(IBStream* state) override;
  int32 getParameterCount() override;
  tresult getParameterInfo(int32 paramIndex, ParameterInfo& info) override;
  tresult getParamStringByValue(ParamID id, ParamValue valueNormalized, String128 string) override;
  tresult getParamValueByString(ParamID id, TChar* string, ParamValue& valueNormalized) override;
  ParamValue normalizedParamToPlain(ParamID id, ParamValue valueNormalized) override;
  ParamValue plainParamToNormalized(ParamID id, ParamValue plainValue) override;
  ParamValue getParamNormalized(ParamID id) override;
  tresult setParamNormalized(ParamID id, ParamValue value) override;
  tresult setComponentHandler(IComponentHandler* handler) override;
  IPlugView* createView(FIDString name) override; // host_objects.cpp

  // IEditController2 [ui] (controller.cpp)
  tresult setKnobMode(KnobMode mode) override;
  tresult openHelp(TBool onlyCheck) override;
  tresult openAboutBox(TBool onlyCheck) override;

  // IUnitInfo [ui] (controller.cpp)
  int32 getUnitCount() override;
  tresult getUnitInfo(int32 unitIndex, UnitInfo& info) override;
  int32 getProgramListCount() override;
  tresult getProgramListInfo(int32 listIndex, ProgramListInfo& info) override;
  tresult getProgramName(ProgramListID listId, int32 programIndex, String128 name) override;
  tresult getProgramInfo(ProgramListID listId, int32 programIndex, CString attributeId,
                         String128 attributeValue) override;
  tresult hasProgramPitchNames(ProgramListID listId, int32 programIndex) override;
  tresult getProgramPitchName(ProgramListID listId, int32 programIndex, int16 midiPitch,
                              String128 name) override;
  UnitID getSelectedUnit() override;
  tresult selectUnit(UnitID unitId) override;
  tresult getUnitByBus(MediaType type, BusDirection dir, int32 busIndex, int32 channel,
                       UnitID& unitId) override;
  tresult setUnitProgramData(int32 listOrUnitId, int32 programIndex, IBStream* data) override;

  // ---- Adapter side.

  // A normalized value applied on the processing side: bypass, program
  // change (selecting a preset only when it is not the one in force) or an
  // effect parameter. NaN is ignored, anything else clamped to [0, 1]. [audio]
  void setParamValue(ParamID id, double value);

  Client& client() noexcept { return *client_; }                       // [any]
  DAW daw() const noexcept { return daw_.load(std::memory_order_relaxed); } // [any]
  const char* hostName() const noexcept { return hostName_; }          // [ui]
  bool bypassed() const noexcept { return bypassed_.load() != 0; }     // [any]
  int32 programStepCount() const noexcept { return programStepCount_; } // [any]

  // The host objects the host command reaches (host_objects.cpp). A user
  // holds a reference for the length of its call: a host that sets a new
  // handler or terminates from inside it never frees an object in use.

  // The component handler with one reference for the caller, or null. [ui]
  IComponentHandler* retainComponentHandler();
  // Asks the frame of the view showing the editor to resize that view;
  // false when no view shows it, or it has no frame. [ui]
  bool resizeThroughFrame(int width, int height);
  // Records that `view` shows the editor (true) or no longer does (false).
  // False, and nothing recorded, when another view shows it. [ui]
  bool setEditorView(QuadrelView* view, bool shows);

private:
  struct Bus {
    bool active;
    SpeakerArrangement arrangement;
    BusInfo info;
  };

  struct AutomationRow {
    ParamID id;
    size_t start; // index of the row's first value in automationValues_
  };

  ~VST3Client();

  void setHostApplication(FUnknown* context);
  Vec<Bus>* busList(MediaType type, BusDirection dir) noexcept;
  void addBus(Vec<Bus>& list, const char* name, MediaType type, BusDirection dir, int32 channels);

  // The work of the calls above, never inlined into them. [audio] [ui]
  [[gnu::noinline]] uint32 latencySamplesHeld();
  [[gnu::noinline]] tresult setProcessingHeld(TBool state);
  [[gnu::noinline]] tresult processHeld(ProcessData& data); // process.cpp
  [[gnu::noinline]] uint32 tailSamplesHeld();

  // process.cpp [audio]
  void updateTimeInfo(const ProcessContext* context) noexcept;
  void resizeScratchBuffers(int maxFrames);
  // Values at frames 0, subFrames, ..., subBlocks * subFrames into row
  // (subBlocks + 1 entries). [audio]
  void computeAutomationRow(IParamValueQueue* queue, ParamID id, double* row, int64 subBlocks,
                            int subFrames);
  // Frames per sub-block for an announced maximum block. [any]
  int subBlockFrames(int32 maxBlock) const noexcept;
  // Sizes the automation storage for blocks of up to maxBlock frames, so
  // that process never allocates for automation. [ui] (not while processing)
  void reserveAutomation(int32 maxBlock);
  void receiveMidi(IEventList* events);
  void sendMidi(IEventList* events);
  ParamID canonicalId(ParamID id) const noexcept;

  // The preset index that a normalized program value selects. [any]
  int32 presetIndexFor(double normalized) const noexcept;
  int32 presetCount() const noexcept;

  friend class RefCount;
  RefCount refs_;
  Client* client_;
  VST3HostCommand* hostCommand_ = nullptr;
  UncheckedMutex handlerMutex_;                   // [ui]: componentHandler_
  IComponentHandler* componentHandler_ = nullptr; // one reference held
  QuadrelView* editorView_ = nullptr; // [ui] the view showing the editor; no reference
  std::atomic<uint8_t> resetRequested_{1};
  std::atomic<uint8_t> bypassed_{0};
  int32 programStepCount_ = 0;
  double lastSetupSampleRate_; // as the host gave it
  std::atomic<float> querySampleRate_{44100.0f};
  std::atomic<float> processSampleRate_{44100.0f};
  float resetSampleRate_ = 0.0f;
  std::atomic<int32> maxSamplesPerBlock_{-1};
  int32 resetMaxFrames_ = -1;
  // One entry per channel of the widest legal layout, sized at construction.
  Vec<float*> inputPointers_;
  Vec<float*> outputPointers_;
  // Written by initialize, read by the editor's threads and the audio thread.
  std::atomic<DAW> daw_{DAW::unknown};
  char hostName_[129] = {};
  TimeInfo timeInfo_;
  Vec<Bus> audioInputs_;
  Vec<Bus> audioOutputs_;
  Vec<Bus> eventInputs_;
  Vec<Bus> eventOutputs_;
  Vec<float> zeroInput_;
  Vec<Vec<float>> inputScratch_;
  Vec<Vec<float>> outputScratch_; // outputs the host does not take
  IHostApplication* hostApplication_ = nullptr;
  Vec<AutomationRow> automationRows_;
  Vec<double> automationValues_;
  std::atomic<bool> isVstHost_{false};
};

} // namespace quadrel::vst3
