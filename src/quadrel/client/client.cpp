/*
 * Builds one plug-in instance's model once, owns what it builds, and runs it on behalf of a host
 * adapter. Host blocks are cut into chunks of at most maxFramesPerChunk_ frames. The caller's
 * channel pointers are advanced between chunks, and MIDI goes through two queues kept in absolute
 * frame counts, so offsets can be rebased per chunk or per block. The editor's parameter gestures
 * and resize requests wait in hostCalls_ until deliverHostCalls runs on the UI thread.
 * deliveringThread_ lets only one delivery run, and lets a close nested inside one of its host
 * calls finish that delivery's list. A one-byte flag hands the editor between the UI thread and
 * the audio thread.
 */
#include "quadrel/client/client.h"

#include "quadrel/core/check.h"

#include <sched.h>

namespace quadrel {

Client::Client() = default;

void Client::initialize() {
  QUADREL_CHECK_RETURN(!initialized_, );
  initialized_ = true;

  info_ = buildPluginInfo();
  legalIOs_ = buildLegalIO();
  params_ = buildParameters();
  for (size_t i = 0; i < params_.length(); ++i) {
    if (!params_[i])
      continue;
    // Null entries are skipped but stay in params_, so param() and makeDefaultPreset must cope
    // with null.
    params_[i]->attachToClient(this);
    // Hosts, presets and state chunks address parameters by position.
    if (params_[i]->index() != int(i))
      reportCheckFailure("parameter index equals its position", __FILE__, __LINE__);
  }
  presetBank_ = mallocNew<PresetBank>(*this, buildPresets());

  maxFramesPerChunk_ = maxFramesInProcess();
  // Negative becomes 0, which means unbounded: processAudioFromHost then makes one call per block.
  if (maxFramesPerChunk_ < 0) // a negative size would never finish a block
    maxFramesPerChunk_ = 0;

  // The maxima start at 0, so an empty list of legal configurations leaves both at 0.
  for (const LegalIO& io : legalIOs_) {
    if (io.numInputChannels > maxInputs_)
      maxInputs_ = io.numInputChannels;
    if (io.numOutputChannels > maxOutputs_)
      maxOutputs_ = io.numOutputChannels;
  }

  midiInQueue_.clear();
  midiOutQueue_.clear();
  // Only plug-ins that send MIDI touch this mutex, because sendMIDIMessagesFromUI and
  // takeMidiFromEditor return before locking otherwise.
  if (info_.sendsMIDI)
    midiFromEditorMutex_.lazyThreadSafeInitialization();
  if (info_.sendsMIDI && !info_.receivesMIDI)
    reportCheckFailure("a plug-in that sends MIDI also receives it", __FILE__, __LINE__);
}

Client::~Client() {
  if (graphics_) {
    // Wait out a use by the audio thread; the flag is never given back, so
    // the audio thread skips the editor from here on.
    for (;;) {
      // Reset on every pass, because a failed compare_exchange_weak writes the current value into
      // expected; the weak form may also fail spuriously, which the loop absorbs.
      uint8_t expected = 1;
      if (graphicsAvailable_.compare_exchange_weak(expected, 0, std::memory_order_acquire,
                                                   std::memory_order_relaxed))
        break;
      sched_yield();
    }
    destroyFree(graphics_);
    graphics_ = nullptr;
  }
  destroyFree(presetBank_);
  for (Parameter* p : params_)
    destroyFree(p);
}

// ------------------------------------------------------------- host entries

void Client::setParameterFromHost(int index, float value) {
  Parameter* p = param(index);
  QUADREL_CHECK_ONCE_RETURN(p != nullptr, );
  p->setFromHost(double(value));
}

IGraphics* Client::createGraphics() { return nullptr; }

int Client::latencySamples(double) const { return 0; }
float Client::tailSizeInSeconds() const { return 0.0f; }
int Client::maxFramesInProcess() const { return 0; }

Vec<Parameter*> Client::buildParameters() { return {}; }
Vec<Preset*> Client::buildPresets() { return {}; }

void Client::sendMIDIMessage(const MidiMessage& message) {
  // Nothing would ever release the queue of a plug-in that sends no MIDI.
  if (info_.sendsMIDI)
    midiOutQueue_.enqueue(message);
}

void Client::sendMIDIMessagesFromUI(const MidiMessage* messages, int count) {
  if (!info_.sendsMIDI || count <= 0)
    return;
  ScopedLock lock(midiFromEditorMutex_);
  midiFromEditor_.appendN(messages, size_t(count));
}

void Client::enqueueMIDIFromHost(const MidiMessage& message) { midiInQueue_.enqueue(message); }

void Client::resetFromHost(double sampleRate, int maxFrames, int numInputs, int numOutputs) {
  midiInQueue_.clear();
  midiOutQueue_.clear();
  numInputs_ = numInputs > 0 ? numInputs : 0;
  numOutputs_ = numOutputs > 0 ? numOutputs : 0;
  // With a chunk size of 256 and a host maxFrames of 1024, reset gets 256; with a chunk size of 0
  // it gets 1024. reset receives the unclamped channel counts.
  const int m =
      maxFramesPerChunk_ != 0 && maxFramesPerChunk_ < maxFrames ? maxFramesPerChunk_ : maxFrames;
  reset(sampleRate, m, numInputs, numOutputs);
}

void Client::processAudioFromHost(float** inputs, float** outputs, int frames, TimeInfo timeInfo,
                                  bool doNotSplit) {
  // The output queue's frame count at the block's start; each chunk's release measures offsets
  // from it. With blockStart 1000, a message at absolute frame 1356 reaches the host with offset
  // 356.
  const int64_t blockStart = midiOutQueue_.framesElapsed();
  if (maxFramesPerChunk_ == 0 || doNotSplit) {
    processAudio(inputs, outputs, frames, timeInfo);
    releaseMidiOutput(frames, blockStart);
    return;
  }
  // With 1000 frames and a chunk size of 256, processAudio sees chunks of 256, 256, 256 and 232.
  while (frames > 0) {
    const int chunk = frames < maxFramesPerChunk_ ? frames : maxFramesPerChunk_;
    processAudio(inputs, outputs, chunk, timeInfo);
    releaseMidiOutput(chunk, blockStart);
    // The pointers move in the caller's own arrays so the next chunk reads and writes the
    // following frames. Only as many as the last resetFromHost announced are moved.
    for (int i = 0; i < numOutputs_ && outputs; ++i)
      if (outputs[i])
        outputs[i] += chunk;
    for (int i = 0; i < numInputs_ && inputs; ++i)
      if (inputs[i])
        inputs[i] += chunk;
    frames -= chunk;
    timeInfo.advance(chunk);
  }
}

void Client::releaseMidiOutput(int frames, int64_t blockStart) {
  if (!info_.sendsMIDI)
    return;
  if (frames < 0)
    frames = 0;
  const int64_t end = midiOutQueue_.framesElapsed() + frames;
  // Messages due before the end of this chunk are released; any dated before blockStart clamp to
  // offset 0.
  while (!midiOutQueue_.empty() && midiOutQueue_.minElement().absoluteOffset < end) {
    MidiMessage m = midiOutQueue_.minElement().message;
    const int64_t offset = midiOutQueue_.minElement().absoluteOffset - blockStart;
    m.offset = offset > 0 ? int32_t(offset) : 0;
    midiOutForHost_.append(m);
    midiOutQueue_.popMinElement();
  }
  midiOutQueue_.advance(frames);
}

const Vec<MidiMessage>& Client::getNextMidiMessages(int frames) {
  midiInForChunk_.clear();
  if (frames < 0)
    frames = 0;
  const int64_t start = midiInQueue_.framesElapsed();
  while (!midiInQueue_.empty() && midiInQueue_.minElement().absoluteOffset < start + frames) {
    MidiMessage m = midiInQueue_.minElement().message;
    const int64_t offset = midiInQueue_.minElement().absoluteOffset - start;
    m.offset = offset > 0 ? int32_t(offset) : 0; // late messages play at once
    midiInForChunk_.append(m);
    midiInQueue_.popMinElement();
  }
  // Advancing by the chunk length makes the next call's start follow on from this one.
  midiInQueue_.advance(frames);
  return midiInForChunk_;
}

// --------------------------------------------------------------- host side

DAW Client::getDAW() { return hostCommand_ ? hostCommand_->getDAW() : DAW::unknown; }

PluginFormat Client::getPluginFormat() {
  return hostCommand_ ? hostCommand_->getPluginFormat() : PluginFormat::unknown;
}

void Client::setHostCommand(IHostCommand* hostCommand) { hostCommand_ = hostCommand; }

void Client::deliverHostCalls() {
  // A default id means no delivery is running; the exchange claims delivery for this thread, so a
  // nested call or a second thread returns at once.
  std::thread::id none;
  if (!hostCommand_ ||
      !deliveringThread_.compare_exchange_strong(none, std::this_thread::get_id(),
                                                 std::memory_order_acquire))
    return;
  closedDuringDelivery_ = false;
  hostCalls_.takeAll(callsBeingDelivered_); // empty since the last delivery
  deliverTakenCalls();
  // The list is cleared and the index reset before the release store, so the next delivery to
  // claim the thread id starts empty.
  callsBeingDelivered_.clear();
  nextToDeliver_ = 0;
  deliveringThread_.store(std::thread::id(), std::memory_order_release);
}

void Client::deliverTakenCalls() {
  using Kind = HostCallQueue::Kind;
  // By index and by value: a close nested in a host call appends to the
  // list and moves the index on.
  while (nextToDeliver_ < callsBeingDelivered_.length()) {
    // Copied rather than referenced, because a nested close appends to callsBeingDelivered_ and
    // may reallocate it.
    const HostCallQueue::Call c = callsBeingDelivered_[nextToDeliver_++];
    switch (c.kind) {
    case Kind::beginEdit:
      hostCommand_->beginParamEdit(c.param);
      break;
    case Kind::automate:
      hostCommand_->paramAutomate(c.param, c.value);
      break;
    case Kind::endEdit:
      hostCommand_->endParamEdit(c.param);
      break;
    case Kind::resize: {
      if (closedDuringDelivery_)
        break; // no window waits for the answer
      // Hosts that lay out around the editor's window read the size it
      // publishes when the request makes them lay out again.
      if (graphics_)
        graphics_->onResizeRequested(c.width, c.height);
      // This may re-enter the client, and it may close the editor before it returns.
      const bool accepted = hostCommand_->requestResize(c.width, c.height);
      // The host may have closed the editor before it answered.
      if (!graphics_ || closedDuringDelivery_)
        break;
      if (!accepted)
        graphics_->onResizeRefused();
      else if (hostCommand_->getPluginFormat() != PluginFormat::vst3)
        graphics_->nativeWindowResize(c.width, c.height);
      break;
    }
    }
  }
}

void Client::deliverHostCallsOnClose() {
  // Resizes are dropped before anything is delivered, whichever branch follows.
  hostCalls_.dropResizes();
  if (!hostCommand_)
    return;
  // Not the delivering thread: a plain delivery, which itself returns at once if another thread
  // holds it.
  if (deliveringThread_.load(std::memory_order_acquire) != std::this_thread::get_id()) {
    deliverHostCalls();
    return;
  }
  // Closed from inside a host call of the delivery running on this thread:
  // the rest of its calls, then what the closing queued, go now, while the
  // host's functions are still valid.
  closedDuringDelivery_ = true;
  // Appends what the close queued after the outer delivery's remaining calls and delivers all of
  // them. The outer loop then finds nextToDeliver_ at the end and stops.
  hostCalls_.takeAll(callsBeingDelivered_);
  deliverTakenCalls();
}

// ---- the editor's way to the host

void Client::queueBeginEdit(int paramIndex) {
  if (hostCommand_)
    hostCalls_.beginEdit(paramIndex);
}

void Client::queueParamValue(int paramIndex, float normalizedValue) {
  if (hostCommand_)
    hostCalls_.automate(paramIndex, normalizedValue);
}

void Client::queueEndEdit(int paramIndex) {
  if (hostCommand_)
    hostCalls_.endEdit(paramIndex);
}

bool Client::queueResizeRequest(int width, int height) {
  // Without a host command this returns false without queueing.
  return hostCommand_ && hostCalls_.resize(width, height);
}

void Client::limitChunk(int largest) {
  QUADREL_CHECK_RETURN(largest > 0, );
  // A chunk size of 0 with largest 4096 becomes 4096; 512 stays 512.
  if (maxFramesPerChunk_ == 0 || maxFramesPerChunk_ > largest)
    maxFramesPerChunk_ = largest;
}

void Client::takeMidiFromEditor() {
  if (!info_.sendsMIDI)
    return;
  // Cleared every block, outside the lock, before new messages can be released into it.
  midiOutForHost_.clear();
  ScopedLock lock(midiFromEditorMutex_);
  // Enqueued before processAudioFromHost reads blockStart, so these offsets count from the coming
  // block's start.
  for (const MidiMessage& m : midiFromEditor_)
    midiOutQueue_.enqueue(m);
  midiFromEditor_.clear();
}

// ------------------------------------------------------------------ editor

IGraphics* Client::ensureGraphics() {
  if (!graphics_) {
    graphics_ = createGraphics();
    // The flag is raised only after graphics_ is stored; the audio thread's acquiring exchange
    // then sees the pointer.
    if (graphics_)
      graphicsAvailable_.exchange(1, std::memory_order_acq_rel);
  }
  return graphics_;
}

IGraphics* Client::tryAcquireGraphics() noexcept {
  uint8_t expected = 1;
  // The strong form avoids a spurious failure that would skip the editor for a block; taking the
  // flag to 0 admits one holder at a time.
  if (graphicsAvailable_.compare_exchange_strong(expected, 0, std::memory_order_acquire,
                                                 std::memory_order_relaxed))
    return graphics_;
  return nullptr;
}

void Client::releaseGraphics() noexcept {
  // The release store makes the audio thread's use of the editor visible to the destructor's
  // acquiring exchange.
  graphicsAvailable_.exchange(1, std::memory_order_release);
}

// ----------------------------------------------------------------- presets

Preset* Client::makeDefaultPreset() const {
  Preset* preset = mallocNew<Preset>("Default", nullptr, numParameters());
  for (int i = 0; i < numParameters(); ++i)
    preset->setValue(i, params_[size_t(i)] ? float(params_[size_t(i)]->getNormalizedDefault()) : 0.0f);
  return preset;
}

} // namespace quadrel
