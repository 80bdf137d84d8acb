// VST3Client::process: the host's audio-thread call for one block.
//
// The block runs in sub-blocks of at most the client's chunk size (and never
// more than the block size the host announced, which sized the client's
// buffers). Before each sub-block the automation queues are reduced to one
// value, linearly interpolated between the host's points (bypass and program
// change step at their points instead); once more after the last sub-block,
// so the block's final value is in force when process returns.
// Each sub-block copies its input into buffers of our own (hosts may process
// in place) and is processed by the client unsplit, or copied through when
// bypassed.
//
// Whatever channel counts the host's buses carry, the client always sees the
// widest legal layout (maxInputs in, maxOutputs out): an input the host does
// not give reads as silence, an output it does not take goes to a scratch
// buffer, and host channels beyond the layout are ignored (inputs) or
// silenced (outputs). A host that breaks the agreed arrangement therefore
// costs audio on the missing channels, never memory safety.
#include "quadrel/core/cancellation.h"
#include "quadrel/core/fpu.h"
#include "quadrel/vst3/vst3client.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quadrel::vst3 {

namespace {

// The value of the queue's last readable point; false when none is.
bool lastPointValue(IParamValueQueue* queue, double& value) {
  for (int32 j = queue->getPointCount() - 1; j >= 0; --j) {
    int32 offset = 0;
    if (queue->getPoint(j, offset, value) == kResultOk)
      return true;
  }
  return false;
}

int busChannels(int32 busCount, const AudioBusBuffers* buses) noexcept {
  if (busCount <= 0 || !buses || buses[0].numChannels < 0)
    return 0;
  return buses[0].numChannels;
}

float* hostChannel(const AudioBusBuffers* buses, int channel) noexcept {
  return buses[0].channelBuffers32 ? buses[0].channelBuffers32[channel] : nullptr;
}

// Zeroes the frames [from, to) of host output channels [firstChannel, count).
void silenceOutputs(ProcessData& data, int firstChannel, int from, int to) noexcept {
  const int channels = busChannels(data.numOutputs, data.outputs);
  for (int c = firstChannel; c < channels; ++c)
    if (float* out = hostChannel(data.outputs, c))
      std::memset(out + from, 0, sizeof(float) * size_t(to - from));
}

} // namespace

tresult VST3Client::process(ProcessData& data) {
  const HeldCancellation held = holdCancellation();
  const tresult result = processHeld(data);
  releaseCancellation(held);
  return result;
}

tresult VST3Client::processHeld(ProcessData& data) {
  // 64-bit buffers were refused at set-up; a host that sends them anyway
  // gets its block back untouched (silencing would need to write doubles).
  if (data.symbolicSampleSize != kSample32)
    return kResultFalse;
  FloatingPointGuard guard;
  const float rate = processSampleRate_.load();
  const int32 maxBlock = maxSamplesPerBlock_.load();
  const int frames = data.numSamples > 0 ? data.numSamples : 0;

  // Without a set-up nothing can be sized: refuse the block with silence.
  if (maxBlock <= 0) {
    silenceOutputs(data, 0, 0, frames);
    return kNotInitialized;
  }

  const int maxIn = client_->maxInputs();
  const int maxOut = client_->maxOutputs();
  const int nIn = std::min(busChannels(data.numInputs, data.inputs), maxIn);
  const int nOut = std::min(busChannels(data.numOutputs, data.outputs), maxOut);

  // A block without frames (hosts send them to flush parameter changes,
  // often without buses) runs nothing, so it leaves any reset for the next
  // block that has audio.
  uint8_t requested = 1;
  const bool resetDue = frames > 0 && (resetRequested_.compare_exchange_strong(requested, 0) ||
                                       !(rate == resetSampleRate_) || maxBlock != resetMaxFrames_);
  if (resetDue) {
    resetSampleRate_ = rate;
    resetMaxFrames_ = maxBlock;
    client_->resetFromHost(double(rate), maxBlock, maxIn, maxOut);
    resizeScratchBuffers(maxBlock);
  }

  const PluginInfo& info = client_->info();
  if (data.inputEvents && info.receivesMIDI)
    receiveMidi(data.inputEvents);

  // Sub-block length: the client's chunk, bounded by the announced block
  // size so that a host block longer than announced is cut, not overrun.
  const int subFrames = subBlockFrames(maxBlock);
  const int64 subBlocks = (int64(frames) + subFrames - 1) / subFrames;

  updateTimeInfo(data.processContext);

  // The automation storage was reserved by setupProcessing and never grows
  // here. A block beyond it (more queues than parameters, or longer than
  // announced) interpolates the rows that fit; each queue beyond them takes
  // its last value from the block's start, so the host's final value is
  // still the one in force afterwards.
  automationRows_.clear();
  if (IParameterChanges* changes = data.inputParameterChanges) {
    const int32 queues = std::max<int32>(0, changes->getParameterCount());
    const size_t rowLength = size_t(subBlocks) + 1;
    const size_t rowsThatFit = std::min(
        {automationRows_.capacity(), automationValues_.capacity() / rowLength, size_t(queues)});
    automationValues_.resize(rowsThatFit * rowLength);
    for (int32 q = 0; q < queues; ++q) {
      IParamValueQueue* queue = changes->getParameterData(q);
      if (!queue)
        continue;
      const ParamID id = canonicalId(queue->getParameterId());
      if (automationRows_.length() < rowsThatFit) {
        const size_t start = automationRows_.length() * rowLength;
        computeAutomationRow(queue, id, &automationValues_[start], subBlocks, subFrames);
        automationRows_.append({id, start});
      } else if (double last; lastPointValue(queue, last)) {
        setParamValue(id, last);
      }
    }
  }

  if (info.sendsMIDI)
    client_->takeMidiFromEditor();

  int offset = 0;
  int k = 0;
  while (offset < frames) {
    const int n = std::min(frames - offset, subFrames);
    for (const AutomationRow& row : automationRows_)
      setParamValue(row.id, automationValues_[row.start + size_t(k)]);

    for (int c = 0; c < maxIn; ++c) {
      const float* host = c < nIn ? hostChannel(data.inputs, c) : nullptr;
      float* copy = inputScratch_[size_t(c)].data();
      std::memcpy(copy, host ? host + offset : zeroInput_.data(), sizeof(float) * size_t(n));
      inputPointers_[size_t(c)] = copy;
    }
    for (int c = 0; c < maxOut; ++c) {
      float* host = c < nOut ? hostChannel(data.outputs, c) : nullptr;
      outputPointers_[size_t(c)] = host ? host + offset : outputScratch_[size_t(c)].data();
    }

    if (bypassed_.load()) {
      const int through = std::min(maxIn, maxOut);
      for (int c = 0; c < through; ++c)
        std::memcpy(outputPointers_[size_t(c)], inputPointers_[size_t(c)], sizeof(float) * size_t(n));
      for (int c = through; c < maxOut; ++c)
        std::memset(outputPointers_[size_t(c)], 0, sizeof(float) * size_t(n));
    } else {
      Vec<MidiMessage>& midiOut = client_->midiOutForHost();
      const size_t midiBefore = midiOut.length();
      client_->processAudioFromHost(inputPointers_.data(), outputPointers_.data(), n, timeInfo_,
                                    true);
      if (info.sendsMIDI)
        for (size_t m = midiBefore; m < midiOut.length(); ++m)
          midiOut[m].offset += offset;
    }

    timeInfo_.advance(n);
    offset += n;
    ++k;
  }
  for (const AutomationRow& row : automationRows_)
    setParamValue(row.id, automationValues_[row.start + size_t(k)]);

  silenceOutputs(data, nOut, 0, frames);

  if (info.sendsMIDI && data.outputEvents && !client_->midiOutForHost().empty())
    sendMidi(data.outputEvents);
  return kResultOk;
}

void VST3Client::computeAutomationRow(IParamValueQueue* queue, ParamID id, double* row,
                                      int64 subBlocks, int subFrames) {
  const double start = getParamNormalized(id);
  if (id == kBypassId || id == kProgramId) {
    // Switches, not continua: a ramp would pass through every preset on the
    // way, or bypass before the point. Each sub-block takes the last point
    // at or before its start; after the block, the last point holds.
    double value = start;
    int64 written = 0;
    int64 pos = 0;
    const int32 points = queue->getPointCount();
    for (int32 j = 0; j < points; ++j) {
      int32 offset = 0;
      ParamValue y = 0.0;
      if (queue->getPoint(j, offset, y) != kResultOk)
        continue;
      for (; written < subBlocks && pos < int64(offset); ++written, pos += subFrames)
        row[written] = value;
      value = y;
    }
    for (; written <= subBlocks; ++written)
      row[written] = value;
    return;
  }
  double x0 = -1.0;
  double y0 = start;
  int64 written = 0;
  int64 pos = 0;
  const int32 points = queue->getPointCount();
  for (int32 j = 0; j < points; ++j) {
    int32 offset = 0;
    ParamValue value = 0.0;
    if (queue->getPoint(j, offset, value) != kResultOk)
      continue;
    const double x = double(offset);
    const double y = value;
    double slope = 0.0;
    double intercept = y0;
    if (x != x0) {
      slope = (y - y0) / (x - x0);
      intercept = y0 - x0 * slope;
    }
    while (double(pos) < x && written <= subBlocks) {
      row[written++] = double(pos) * slope + intercept;
      pos += subFrames;
    }
    x0 = x;
    y0 = y;
  }
  for (; written <= subBlocks; ++written)
    row[written] = y0;
}

int VST3Client::subBlockFrames(int32 maxBlock) const noexcept {
  return std::max(1, std::min(client_->maxFramesPerChunk(), int(maxBlock)));
}

void VST3Client::reserveAutomation(int32 maxBlock) {
  // One row per parameter the host can automate (ours and the client's),
  // each with a value per sub-block of the longest block plus the closing
  // one. An absurd announced block is not taken at its word.
  constexpr int64 kLongestReservedBlock = 65536;
  const int64 rows = int64(getParameterCount());
  const int64 block = std::clamp<int64>(maxBlock, 1, kLongestReservedBlock);
  const int64 rowLength = block / subBlockFrames(maxBlock) + 2;
  automationRows_.reserve(size_t(rows));
  automationValues_.reserve(size_t(rows * rowLength));
}

ParamID VST3Client::canonicalId(ParamID id) const noexcept {
  // A host identified as "VSTHost" numbers parameters by their position in
  // the controller's list, where Bypass and Preset come first.
  if (!isVstHost_.load(std::memory_order_relaxed) || id == kBypassId || id == kProgramId)
    return id;
  if (id == 0)
    return kBypassId;
  if (id == 1)
    return kProgramId;
  return id - 2;
}

void VST3Client::setParamValue(ParamID id, double value) {
  if (std::isnan(value))
    return;
  value = std::clamp(value, 0.0, 1.0);
  if (id == kProgramId) {
    if (programStepCount_ >= presetCount())
      return; // no presets
    // Selecting the preset in force again would throw away the edits made
    // since, each time the host repeats the value.
    const int32 index = presetIndexFor(value);
    if (index != client_->presetBank().currentPresetIndex())
      client_->presetBank().selectPreset(index);
    return;
  }
  if (id == kBypassId) {
    bypassed_.exchange(value >= 0.5 ? 1 : 0);
    return;
  }
  if (id < ParamID(client_->numParameters()))
    client_->setParameterFromHost(int(id), float(value));
}

void VST3Client::updateTimeInfo(const ProcessContext* context) noexcept {
  if (!context)
    return;
  if (context->state & ProcessContext::kTempoValid)
    timeInfo_.tempo = context->tempo;
  timeInfo_.timeInSamples = context->projectTimeSamples;
  timeInfo_.isPlaying = (context->state & ProcessContext::kPlaying) != 0;
}

void VST3Client::resizeScratchBuffers(int maxFrames) {
  // A sub-block never exceeds the client's chunk, so neither do the copies.
  const int frames = std::max(0, std::min(maxFrames, client_->maxFramesPerChunk()));
  for (Vec<float>& scratch : inputScratch_)
    scratch.resize(size_t(frames));
  for (Vec<float>& scratch : outputScratch_)
    scratch.resize(size_t(frames));
  zeroInput_.resize(size_t(frames));
  if (frames > 0)
    std::memset(zeroInput_.data(), 0, sizeof(float) * size_t(frames));
}

void VST3Client::receiveMidi(IEventList* events) {
  const int32 count = events->getEventCount();
  for (int32 i = 0; i < count; ++i) {
    Event e{};
    if (events->getEvent(i, e) != kResultOk)
      continue;
    MidiMessage m;
    m.offset = e.sampleOffset;
    switch (e.type) {
    case Event::kNoteOnEvent:
      m.status = uint8_t(0x90 | (e.noteOn.channel & 0x0F));
      m.data1 = uint8_t(e.noteOn.pitch & 0x7F);
      // A NaN velocity counts as 0: converted as it is, it would make the
      // conversion to an integer undefined.
      m.data2 = uint8_t(int(std::clamp(std::isnan(e.noteOn.velocity) ? 0.0f : e.noteOn.velocity,
                                       0.0f, 1.0f) * 127.0f + 0.5f));
      break;
    case Event::kNoteOffEvent:
      m.status = uint8_t(0x80 | (e.noteOff.channel & 0x0F));
      m.data1 = uint8_t(e.noteOff.pitch & 0x7F);
      m.data2 = 0;
      break;
    case Event::kLegacyMIDICCOutEvent:
      if (e.midiCCOut.controlNumber < 128) {
        m.status = uint8_t(0xB0 | (e.midiCCOut.channel & 0x0F));
        m.data1 = e.midiCCOut.controlNumber;
        m.data2 = uint8_t(e.midiCCOut.value & 0x7F);
      } else if (e.midiCCOut.controlNumber == 129) { // pitch bend
        m.status = uint8_t(0xE0 | (e.midiCCOut.channel & 0x0F));
        m.data1 = uint8_t(e.midiCCOut.value & 0x7F);
        m.data2 = uint8_t(e.midiCCOut.value2 & 0x7F);
      } else {
        continue;
      }
      break;
    default:
      continue;
    }
    client_->enqueueMIDIFromHost(m);
  }
}

void VST3Client::sendMidi(IEventList* events) {
  for (const MidiMessage& m : client_->midiOutForHost()) {
    Event e{};
    e.busIndex = 0;
    e.sampleOffset = m.offset;
    e.ppqPosition = 0;
    e.flags = 0;
    const int16 channel = int16(m.status & 0x0F);
    switch (m.status & 0xF0) {
    case 0x90:
      if (m.data2 != 0) {
        e.type = Event::kNoteOnEvent;
        e.noteOn.channel = channel;
        e.noteOn.pitch = m.data1;
        e.noteOn.tuning = 0;
        e.noteOn.velocity = float(m.data2) / 127.0f;
        e.noteOn.length = 0;
        e.noteOn.noteId = -1;
        break;
      }
      [[fallthrough]];
    case 0x80:
      e.type = Event::kNoteOffEvent;
      e.noteOff.channel = channel;
      e.noteOff.pitch = m.data1;
      e.noteOff.velocity = float(m.data2) / 127.0f;
      e.noteOff.noteId = -1;
      e.noteOff.tuning = 0;
      break;
    case 0xB0:
      e.type = Event::kLegacyMIDICCOutEvent;
      e.midiCCOut.channel = int8(channel);
      e.midiCCOut.controlNumber = m.data1;
      e.midiCCOut.value = int8(m.data2);
      e.midiCCOut.value2 = 0;
      break;
    case 0xE0:
      e.type = Event::kLegacyMIDICCOutEvent;
      e.midiCCOut.channel = int8(channel);
      e.midiCCOut.controlNumber = 129;
      e.midiCCOut.value = int8(m.data1);
      e.midiCCOut.value2 = int8(m.data2);
      break;
    default:
      continue;
    }
    events->addEvent(e);
  }
}

} // namespace quadrel::vst3
