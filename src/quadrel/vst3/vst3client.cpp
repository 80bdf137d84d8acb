// VST3Client: the object itself, the component side and the processing
// set-up. The process call, the state stream, the controller and the host
// objects live in their own files.
#include "quadrel/vst3/vst3client.h"

#include "quadrel/core/alloc.h"
#include "quadrel/core/cancellation.h"
#include "quadrel/core/fpu.h"
#include "quadrel/vst3/host_command.h"
#include "quadrel/vst3/identify.h"

#include <bit>
#include <cmath>
#include <utility>
#include <cstdlib>
#include <limits>

namespace quadrel::vst3 {

// Starting lastSetupSampleRate_ at NaN means a set-up made before any initialize still compares as
// a new rate.
VST3Client::VST3Client(Client* client)
    : client_(client), lastSetupSampleRate_(std::numeric_limits<double>::quiet_NaN()) {
  handlerMutex_.lazyThreadSafeInitialization();
  hostCommand_ = mallocNew<VST3HostCommand>(this);
  client_->setHostCommand(hostCommand_);
  client_->limitChunk(kMaxChunk);
  const int32 presets = presetCount();
  // Steps between presets are one less than the preset count and never negative: 8 presets give 7,
  // and one or zero presets give 0.
  programStepCount_ = presets - 1 < 0 ? 0 : presets - 1;
  inputScratch_.resize(size_t(client_->maxInputs()));
  outputScratch_.resize(size_t(client_->maxOutputs()));
  inputPointers_.resize(size_t(client_->maxInputs()));
  outputPointers_.resize(size_t(client_->maxOutputs()));
}

VST3Client::~VST3Client() {
  // The client taken over in the constructor is freed here, before the host command that was bound
  // to it.
  destroyFree(client_);
  destroyFree(hostCommand_);
  // Whatever the host did not take back through terminate.
  if (hostApplication_)
    hostApplication_->release();
  if (componentHandler_)
    componentHandler_->release();
}

int32 VST3Client::presetCount() const noexcept {
  return int32(client_->presetBank().numPresets());
}

// Each supported iid maps to a base of this one object. FUnknown goes through IAudioProcessor, the
// same base createVST3Client hands out, so both give one identity pointer. IPluginBase goes
// through IComponent.
tresult VST3Client::queryInterface(const char* iid, void** obj) {
  if (!obj)
    return kInvalidArgument;
  void* found = nullptr;
  if (IAudioProcessor::iid.matches(iid) || FUnknown::iid.matches(iid))
    found = static_cast<IAudioProcessor*>(this);
  else if (IComponent::iid.matches(iid) || IPluginBase::iid.matches(iid))
    found = static_cast<IComponent*>(this);
  else if (IEditController::iid.matches(iid))
    found = static_cast<IEditController*>(this);
  else if (IEditController2::iid.matches(iid))
    found = static_cast<IEditController2*>(this);
  else if (IUnitInfo::iid.matches(iid))
    found = static_cast<IUnitInfo*>(this);
  // An unknown iid nulls *obj and adds no reference.
  if (!found) {
    *obj = nullptr;
    return kNoInterface;
  }
  // A successful query adds a reference that the caller must release.
  addRef();
  *obj = found;
  return kResultOk;
}

uint32 VST3Client::addRef() { return refs_.add(); }

uint32 VST3Client::release() { return refs_.release(this); }

// ---- IPluginBase

tresult VST3Client::initialize(FUnknown* context) {
  setHostApplication(context);
  // Clearing the four bus lists first means a second initialize rebuilds them instead of appending
  // a second set. Each list gets at most one bus: an audio bus only when the client has channels
  // on that side, and an event bus only when the info says MIDI flows that way.
  audioInputs_ = Vec<Bus>();
  audioOutputs_ = Vec<Bus>();
  eventInputs_ = Vec<Bus>();
  eventOutputs_ = Vec<Bus>();
  lastSetupSampleRate_ = -42.0; // the next setupProcessing always sees a new rate
  const PluginInfo& info = client_->info();
  if (client_->maxInputs() > 0)
    addBus(audioInputs_, "Audio Input", kAudio, kInput, client_->maxInputs());
  if (client_->maxOutputs() > 0)
    addBus(audioOutputs_, "Audio Output", kAudio, kOutput, client_->maxOutputs());
  // Event buses are declared with one channel.
  if (info.receivesMIDI)
    addBus(eventInputs_, "MIDI Input", kEvent, kInput, 1);
  if (info.sendsMIDI)
    addBus(eventOutputs_, "MIDI Output", kEvent, kOutput, 1);
  return kResultOk;
}

tresult VST3Client::terminate() {
  if (hostApplication_) {
    hostApplication_->release();
    hostApplication_ = nullptr;
  }
  // The handler belongs to the initialised life of the controller as well;
  // holding it past terminate would keep a host object the host may free.
  // A delivery still using it holds a reference of its own.
  IComponentHandler* handler = nullptr;
  {
    // The handler is swapped out under the mutex and released only after the lock is left, so the
    // host's release code never runs with the lock held.
    ScopedLock lock(handlerMutex_);
    std::swap(handler, componentHandler_);
  }
  if (handler)
    handler->release();
  return kResultOk;
}

// Any earlier host application is released before the new one is stored, so a repeated initialize
// keeps at most one reference. A context without IHostApplication leaves none stored, and leaves
// the host name and DAW as they were.
void VST3Client::setHostApplication(FUnknown* context) {
  IHostApplication* app = nullptr;
  if (context) {
    void* obj = nullptr;
    if (context->queryInterface(IHostApplication::iid.bytes, &obj) == kResultOk && obj)
      app = static_cast<IHostApplication*>(obj);
  }
  if (hostApplication_) {
    hostApplication_->release();
    hostApplication_ = nullptr;
  }
  if (!app)
    return;
  // queryInterface already counted our reference.
  hostApplication_ = app;

  // If getName fails, the application is still kept and only the name stays as before.
  String128 name;
  if (hostApplication_->getName(name) != kResultOk)
    return;
  int i = 0;
  // Copies at most 128 UTF-16 units, lowercasing ASCII letters and turning every unit above 126
  // into '?': "Host Ü" becomes "host ?".
  for (; i < 128 && name[i] != 0; ++i) {
    const char16 unit = name[i];
    char c = unit > 126 ? '?' : char(unit);
    if (c >= 'A' && c <= 'Z')
      c = char(c - 'A' + 'a');
    hostName_[i] = c;
  }
  // Zero-fills from the end of the name through index 128, so hostName_ is always terminated and
  // keeps nothing from a longer earlier name.
  for (; i < 129; ++i)
    hostName_[i] = 0;
  // identifyDAW is given the lowered name.
  const DAW daw = identifyDAW(hostName_);
  daw_.store(daw, std::memory_order_relaxed);
  isVstHost_.store(daw == DAW::vstHost, std::memory_order_relaxed);
}

// ---- Buses

void VST3Client::addBus(Vec<Bus>& list, const char* name, MediaType type, BusDirection dir,
                        int32 channels) {
  Bus bus{};
  bus.active = true;
  // An audio arrangement is a mask with one bit per channel from bit 0: 2 channels give 0b11, and
  // 64 or more give all bits set, which avoids shifting a 64-bit 1 by 64. Event buses get 0.
  bus.arrangement = type == kAudio ? (channels >= 64 ? ~uint64(0) : (uint64(1) << channels) - 1) : 0;
  bus.info.mediaType = type;
  bus.info.direction = dir;
  bus.info.channelCount = channels;
  widenInto(bus.info.name, 128, name);
  bus.info.busType = kMain;
  bus.info.flags = BusInfo::kDefaultActive;
  list.append(bus);
}

// Null for a type or direction outside audio/event and input/output; callers turn it into 0 buses
// or kInvalidArgument.
Vec<VST3Client::Bus>* VST3Client::busList(MediaType type, BusDirection dir) noexcept {
  if (type == kAudio)
    return dir == kInput ? &audioInputs_ : dir == kOutput ? &audioOutputs_ : nullptr;
  if (type == kEvent)
    return dir == kInput ? &eventInputs_ : dir == kOutput ? &eventOutputs_ : nullptr;
  return nullptr;
}

tresult VST3Client::getControllerClassId(char*) {
  return kNotImplemented;
}

tresult VST3Client::setIoMode(IoMode) {
  return kNotImplemented;
}

int32 VST3Client::getBusCount(MediaType type, BusDirection dir) {
  const Vec<Bus>* list = busList(type, dir);
  return list ? int32(list->length()) : 0;
}

tresult VST3Client::getBusInfo(MediaType type, BusDirection dir, int32 index, BusInfo& bus) {
  Vec<Bus>* list = busList(type, dir);
  if (!list)
    return kInvalidArgument;
  // A valid list with a bad index gives kResultFalse, unlike an unknown type or direction.
  if (index < 0 || size_t(index) >= list->length())
    return kResultFalse;
  bus = (*list)[size_t(index)].info;
  return kResultOk;
}

tresult VST3Client::getRoutingInfo(RoutingInfo&, RoutingInfo&) {
  return kNotImplemented;
}

// Only records the flag; the channel count and arrangement stay as they are.
tresult VST3Client::activateBus(MediaType type, BusDirection dir, int32 index, TBool state) {
  Vec<Bus>* list = busList(type, dir);
  if (!list)
    return kInvalidArgument;
  if (index < 0 || size_t(index) >= list->length())
    return kResultFalse;
  (*list)[size_t(index)].active = state != 0;
  return kResultOk;
}

// Accepts both states without doing any work.
tresult VST3Client::setActive(TBool) {
  return kResultOk;
}

// ---- IAudioProcessor, around processing

tresult VST3Client::setBusArrangements(SpeakerArrangement* inputs, int32 numIns,
                                       SpeakerArrangement* outputs, int32 numOuts) {
  if (numIns < 0 || numOuts < 0)
    return kInvalidArgument;
  // Each list holds at most one bus after initialize and none before it, so any count above 1, or
  // any nonzero count before initialize, is refused.
  if (size_t(numIns) > audioInputs_.length() || size_t(numOuts) > audioOutputs_.length())
    return kResultFalse;
  if ((numIns > 0 && !inputs) || (numOuts > 0 && !outputs))
    return kInvalidArgument;
  // Channel counts are the number of bits set in the arrangement: a mask with bits 0 and 1 asks
  // for 2 channels. A side with no bus given is checked as 0 channels.
  const int32 wantIn = numIns == 1 ? std::popcount(inputs[0]) : 0;
  const int32 wantOut = numOuts == 1 ? std::popcount(outputs[0]) : 0;
  // The client checks both sides together before either bus is changed, so a refused pair leaves
  // both buses as they were.
  if (!client_->isLegalIO(wantIn, wantOut))
    return kResultFalse;
  if (numIns == 1) {
    audioInputs_[0].arrangement = inputs[0];
    audioInputs_[0].info.channelCount = wantIn;
  }
  if (numOuts == 1) {
    audioOutputs_[0].arrangement = outputs[0];
    audioOutputs_[0].info.channelCount = wantOut;
  }
  return kResultOk;
}

// Only audio buses have arrangements here, and an out-of-range index gives kInvalidArgument rather
// than kResultFalse.
tresult VST3Client::getBusArrangement(BusDirection dir, int32 index, SpeakerArrangement& arr) {
  const Vec<Bus>* list = dir == kInput ? &audioInputs_ : dir == kOutput ? &audioOutputs_ : nullptr;
  if (!list || index < 0 || size_t(index) >= list->length())
    return kInvalidArgument;
  arr = (*list)[size_t(index)].arrangement;
  return kResultOk;
}

// Only 32-bit float processing is offered; setupProcessing refuses any other size the same way.
tresult VST3Client::canProcessSampleSize(int32 symbolicSampleSize) {
  return symbolicSampleSize == kSample32 ? kResultOk : kResultFalse;
}

uint32 VST3Client::getLatencySamples() {
  // The cancellation is held only around the call to the noinline worker; the floating-point guard
  // lives in the worker, so this frame has no destructor of its own.
  const HeldCancellation held = holdCancellation();
  const uint32 samples = latencySamplesHeld();
  releaseCancellation(held);
  return samples;
}

uint32 VST3Client::latencySamplesHeld() {
  FloatingPointGuard guard;
  // Latency is asked for at querySampleRate_, the rate that setupProcessing last published.
  return uint32(client_->latencySamples(double(querySampleRate_.load())));
}

tresult VST3Client::setupProcessing(ProcessSetup& setup) {
  FloatingPointGuard guard;
  // A refused set-up leaves the previous one in force.
  if (setup.symbolicSampleSize != kSample32)
    return kResultFalse;
  if (!isSupportedSampleRate(setup.sampleRate))
    return kInvalidArgument;
  // The host's own rate is remembered: compared in single precision, a rate
  // that float cannot hold would look new at every set-up, and every one
  // would ask the host to restart.
  const double previous = lastSetupSampleRate_;
  const float rate = float(setup.sampleRate);
  lastSetupSampleRate_ = setup.sampleRate;
  // querySampleRate_ takes the new rate before the host is told, so a latency query made from
  // inside restartComponent already sees it.
  querySampleRate_.exchange(rate);
  // Two set-ups at 44100 in a row restart only once; after initialize, the stored -42 makes the
  // next set-up differ.
  const bool changed = setup.sampleRate != previous; // NaN on either side counts as a change
  // The handler is retained with its own reference and released after the call, so a host that
  // replaces or drops the handler inside restartComponent does not free it during the call.
  if (IComponentHandler* handler = changed ? retainComponentHandler() : nullptr) {
    handler->restartComponent(kLatencyChanged);
    handler->release();
  }
  // The processing rate is published only after the host has been notified.
  processSampleRate_.exchange(rate);
  // The automation storage is sized for the new maximum before that maximum is published.
  reserveAutomation(setup.maxSamplesPerBlock);
  maxSamplesPerBlock_.exchange(setup.maxSamplesPerBlock);
  return kResultOk;
}

tresult VST3Client::setProcessing(TBool state) {
  const HeldCancellation held = holdCancellation();
  const tresult result = setProcessingHeld(state);
  releaseCancellation(held);
  return result;
}

tresult VST3Client::setProcessingHeld(TBool state) {
  // Only a start raises the reset request; stopping leaves it as it is.
  if (state)
    resetRequested_.exchange(1);
  return kResultOk;
}

uint32 VST3Client::getTailSamples() {
  const HeldCancellation held = holdCancellation();
  const uint32 samples = tailSamplesHeld();
  releaseCancellation(held);
  return samples;
}

uint32 VST3Client::tailSamplesHeld() {
  const double seconds = double(client_->tailSizeInSeconds());
  // Rounds the tail in seconds times the query rate to the nearest frame: 1.5 s at 44100 gives
  // 66150.5, returned as 66150. Results at or above 2^32-1 become kInfiniteTail; results below 2,
  // including 0 s and NaN, become 2.
  const double samples = double(querySampleRate_.load()) * seconds + 0.5;
  if (samples >= 4294967295.0)
    return kInfiniteTail;
  if (!(samples >= 2.0)) // below 2, or NaN
    return 2;
  return uint32(int64(samples));
}

} // namespace quadrel::vst3
