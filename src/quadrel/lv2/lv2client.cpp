/*
 * Adapts one effect client to an LV2 instance. instantiate maps the URIDs, reads the host's
 * block-length option and sizes every per-channel buffer; connectPort stores host pointers by
 * their place in the port layout. Each run grows the buffers and resets the client when needed,
 * parses the atom input, forwards changed control values, processes the block and writes MIDI and
 * latency back. The UI half opens the editor, keeps the host's write, touch and resize functions,
 * and serves the IHostCommand calls that Client::deliverHostCalls makes on the UI thread.
 * resetPending_ carries instantiate's and activate's requests to the audio thread's next run.
 */
#include "quadrel/lv2/lv2client.h"

#include "quadrel/core/alloc.h"

#include <lv2/buf-size/buf-size.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>
#include <lv2/time/time.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quadrel {

namespace {

// Rounds up to the 8-byte alignment of atom events and properties: pad8(3) = (3+7) & ~7 = 8,
// pad8(16) = 16, pad8(19) = 24.
constexpr uint32_t pad8(uint32_t size) noexcept { return (size + 7u) & ~7u; }

// Caps the size taken from the host's maxBlockLength option, so a huge announced value cannot make
// instantiate allocate huge scratch buffers.
constexpr int64_t kLongestAnnouncedBlock = 65536;

// Linear search of the null-terminated feature array; entries without a URI are skipped, and a
// null array or an absent feature give null.
const void* findFeature(const LV2_Feature* const* features, const char* uri) noexcept {
  if (!features)
    return nullptr;
  for (; *features; ++features)
    if ((*features)->URI && std::strcmp((*features)->URI, uri) == 0)
      return (*features)->data;
  return nullptr;
}

// A 64-bit position from a floating-point atom: truncated toward zero and
// held inside the int64 range, which a plain cast does not promise.
int64_t positionFromDouble(double v, int64_t unchanged) noexcept {
  // Casting NaN to an integer is undefined, so the caller's current position is kept.
  if (std::isnan(v))
    return unchanged;
  // This constant is 2^63, the first double beyond INT64_MAX; any value at or past either end
  // saturates instead of overflowing the cast.
  if (v >= 9.2233720368547758e18)
    return INT64_MAX;
  if (v <= -9.2233720368547758e18)
    return INT64_MIN;
  // Inside the range the cast truncates toward zero: 1.9 gives 1, -1.9 gives -1.
  return int64_t(v);
}

} // namespace

// sampleRate_ is NaN until instantiate sets it.
LV2Client::LV2Client(Client* client, int legalIOIndex)
    : client_(client), sampleRate_(std::nanf("")), legalIOIndex_(legalIOIndex) {
  client_->setHostCommand(this);
}

LV2Client::~LV2Client() {
  // A host that cleans up the instance before its UI leaves the UI handle
  // without an instance; the editor goes with the client.
  if (ui_)
    detachUI(ui_);
  destroyFree(client_);
}

bool LV2Client::hasRequiredFeatures(const LV2_Feature* const* features) noexcept {
  const auto* map = static_cast<const LV2_URID_Map*>(findFeature(features, LV2_URID__map));
  return map && map->map;
}

// Both failure checks come before any member changes, so a refused instance keeps its defaults.
bool LV2Client::instantiate(double sampleRate, const LV2_Feature* const* features) {
  if (!isSupportedSampleRate(sampleRate))
    return false;
  const auto* options =
      static_cast<const LV2_Options_Option*>(findFeature(features, LV2_OPTIONS__options));
  const auto* map = static_cast<const LV2_URID_Map*>(findFeature(features, LV2_URID__map));

  if (!map || !map->map)
    return false;

  // The URIDs must be mapped before the options loop, which compares option types with
  // uridAtomInt_ and uridAtomLong_.
  resetPending_ = true;
  uridAtomDouble_ = map->map(map->handle, LV2_ATOM__Double);
  uridAtomFloat_ = map->map(map->handle, LV2_ATOM__Float);
  uridAtomInt_ = map->map(map->handle, LV2_ATOM__Int);
  uridAtomLong_ = map->map(map->handle, LV2_ATOM__Long);

  // The announced block length sizes the buffers: only an Int or Long of
  // its own size is read, a length of 0 or less keeps the default, and a
  // huge one is held to kLongestAnnouncedBlock (longer blocks still grow
  // the buffers when they come).
  maxFrames_ = 512;
  if (options) {
    const LV2_URID maxBlockLength = map->map(map->handle, LV2_BUF_SIZE__maxBlockLength);
    // The option array ends at key 0. If several maxBlockLength options are given, the last
    // positive one wins.
    for (const LV2_Options_Option* o = options; o->key != 0; ++o) {
      if (o->key != maxBlockLength || !o->value)
        continue;
      int64_t length = 0;
      // An Int of 1024 gives maxFrames_ 1024, a Long of 1000000 gives 65536, an Int of 0 or a
      // Float leaves 512.
      if (o->type == uridAtomInt_ && o->size == sizeof(int32_t)) {
        int32_t value;
        // memcpy reads the value without assuming the host aligned it.
        std::memcpy(&value, o->value, sizeof value);
        length = value;
      } else if (o->type == uridAtomLong_ && o->size == sizeof(int64_t)) {
        std::memcpy(&length, o->value, sizeof length);
      }
      if (length > 0)
        maxFrames_ = int(std::min<int64_t>(length, kLongestAnnouncedBlock));
    }
  }
  uridAtomBlank_ = map->map(map->handle, LV2_ATOM__Blank);
  uridAtomObject_ = map->map(map->handle, LV2_ATOM__Object);
  uridAtomSequence_ = map->map(map->handle, LV2_ATOM__Sequence);
  uridMidiEvent_ = map->map(map->handle, LV2_MIDI__MidiEvent);
  uridTimePosition_ = map->map(map->handle, LV2_TIME__Position);
  uridTimeFrame_ = map->map(map->handle, LV2_TIME__frame);
  uridTimeBeatsPerMinute_ = map->map(map->handle, LV2_TIME__beatsPerMinute);
  uridTimeSpeed_ = map->map(map->handle, LV2_TIME__speed);

  // The chosen channel configuration fixes the input and output counts that size all per-channel
  // vectors below.
  const LegalIO io = client_->legalIOs()[size_t(legalIOIndex_)];
  numInputs_ = io.numInputChannels;
  numOutputs_ = io.numOutputChannels;
  sampleRate_ = float(sampleRate);

  paramCount_ = client_->numParameters();
  paramPorts_.resize(size_t(paramCount_));
  lastParamValues_.resize(size_t(paramCount_));
  for (int i = 0; i < paramCount_; ++i) {
    paramPorts_[size_t(i)] = nullptr;
    // The last values start at the client's own normalized values, so a port that holds the
    // default at the first block causes no setParameterFromHost call.
    lastParamValues_[size_t(i)] = float(client_->param(i)->getNormalized());
  }

  inputBuffers_.resize(size_t(numInputs_));
  inputPorts_.resize(size_t(numInputs_));
  outputBuffers_.resize(size_t(numOutputs_));
  outputPorts_.resize(size_t(numOutputs_));
  for (int i = 0; i < numInputs_; ++i)
    inputPorts_[size_t(i)] = nullptr;
  for (int i = 0; i < numOutputs_; ++i)
    outputPorts_[size_t(i)] = nullptr;
  inputScratch_.resize(size_t(numInputs_));
  outputScratch_.resize(size_t(numOutputs_));
  // Allocating here keeps run allocation-free until a longer block arrives.
  resizeScratchBuffers(maxFrames_);

  // These defaults stand until a time:Position object arrives: 120 BPM, sample 0, playing.
  timeInfo_.tempo = 120.0;
  timeInfo_.timeInSamples = 0;
  timeInfo_.isPlaying = true;

  // The latency is asked for only when outputs exist, the only case with a latency port.
  latency_ = numOutputs_ > 0 ? client_->latencySamples(sampleRate) : 0;
  return true;
}

// Each group's size is subtracted in layout order. With P=2, I=2, O=2, port 6 is latency, 7 events
// in and 8 events out; with O=0 and I=1, port 3 is events in. Ports past the last are ignored.
void LV2Client::connectPort(uint32_t port, void* data) noexcept {
  if (port < uint32_t(paramCount_)) {
    paramPorts_[port] = static_cast<float*>(data);
    return;
  }
  port -= uint32_t(paramCount_);
  if (port < uint32_t(numInputs_)) {
    inputPorts_[port] = static_cast<const float*>(data);
    return;
  }
  port -= uint32_t(numInputs_);
  if (port < uint32_t(numOutputs_)) {
    outputPorts_[port] = static_cast<float*>(data);
    return;
  }
  port -= uint32_t(numOutputs_);
  if (numOutputs_ > 0) {
    if (port == 0) {
      latencyPort_ = static_cast<float*>(data);
      return;
    }
    port -= 1;
  }
  if (port == 0)
    eventsInPort_ = static_cast<const LV2_Atom_Sequence*>(data);
  else if (port == 1)
    eventsOutPort_ = static_cast<LV2_Atom_Sequence*>(data);
}

// Only flags the reset, which the audio thread performs at the start of the next run.
void LV2Client::activate() noexcept { resetPending_ = true; }

void LV2Client::resizeScratchBuffers(int frames) {
  for (Vec<float>& v : inputScratch_) {
    v.resize(size_t(frames));
    std::memset(v.data(), 0, size_t(frames) * sizeof(float));
  }
  // Output scratch takes the output of an unconnected port and is never read back.
  for (Vec<float>& v : outputScratch_)
    v.resize(size_t(frames));
}

void LV2Client::run(uint32_t frames) {
  // A longer block grows the buffers and forces a reset with the new size: with maxFrames_ 512,
  // run(1024) resets the client for 1024 frames.
  if (frames > uint32_t(maxFrames_)) {
    resetPending_ = true;
    maxFrames_ = int(frames);
    resizeScratchBuffers(maxFrames_);
  }
  if (resetPending_) {
    resetPending_ = false;
    client_->resetFromHost(double(sampleRate_), maxFrames_, numInputs_, numOutputs_);
  }

  // Events are read before processing, so this block's MIDI and transport position apply to this
  // block.
  readEvents();

  for (int i = 0; i < paramCount_; ++i) {
    const float* port = paramPorts_[size_t(i)];
    if (!port)
      continue;
    float v = *port;
    // A NaN is no value at all: the parameter keeps the one it has.
    if (std::isnan(v))
      continue;
    // Clamped before the comparison: 1.5 becomes 1.0 and -0.2 becomes 0.0, so a port stuck at 1.5
    // sends only one change.
    v = v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
    if (v != lastParamValues_[size_t(i)]) {
      lastParamValues_[size_t(i)] = v;
      client_->setParameterFromHost(i, v);
    }
  }

  // frames never exceeds maxFrames_ after the growth above, so every scratch vector holds the
  // whole block.
  const size_t bytes = size_t(frames) * sizeof(float);
  for (int i = 0; i < numInputs_; ++i) {
    float* scratch = inputScratch_[size_t(i)].data();
    // The client reads a copy, so a host that passes one buffer as input
    // and output never feeds the block's output back into its input.
    if (const float* port = inputPorts_[size_t(i)])
      std::memcpy(scratch, port, bytes);
    else
      std::memset(scratch, 0, bytes);
    inputBuffers_[size_t(i)] = scratch;
  }
  for (int i = 0; i < numOutputs_; ++i) {
    float* port = outputPorts_[size_t(i)];
    // An unconnected output is rendered into scratch and discarded.
    outputBuffers_[size_t(i)] = port ? port : outputScratch_[size_t(i)].data();
  }

  const PluginInfo& info = client_->info();
  if (info.sendsMIDI)
    client_->takeMidiFromEditor();
  client_->processAudioFromHost(inputBuffers_.data(), outputBuffers_.data(), int(frames),
                                timeInfo_, false);
  // The position moves on by the block length; a time:Position in the next block's events
  // overrides it.
  timeInfo_.advance(int64_t(frames));

  if (info.sendsMIDI && eventsOutPort_)
    writeMidiOutput();
  // The latency port is rewritten on every block.
  if (latencyPort_)
    *latencyPort_ = float(latency_);
}

void LV2Client::readEvents() {
  // atom.size counts only the body after the 8-byte atom header; under 9 bytes it holds no more
  // than the sequence body itself, hence the + 8 for end.
  if (!eventsInPort_ || eventsInPort_->atom.size < 9)
    return;
  const auto* base = reinterpret_cast<const uint8_t*>(eventsInPort_);
  const uint8_t* end = base + 8 + eventsInPort_->atom.size;
  const bool receivesMIDI = client_->info().receivesMIDI;

  // The loop stops once fewer bytes remain than an event header.
  for (const uint8_t* p = base + sizeof(LV2_Atom_Sequence); p + sizeof(LV2_Atom_Event) <= end;) {
    const auto* ev = reinterpret_cast<const LV2_Atom_Event*>(p);
    const uint32_t size = ev->body.size;
    const uint8_t* body = p + sizeof(LV2_Atom_Event);
    if (size > uint32_t(end - body))
      break; // a body past the sequence's end: the rest cannot be trusted
    const uint32_t type = ev->body.type;

    if (receivesMIDI && type == uridMidiEvent_) {
      // Events over 3 bytes, such as SysEx, are skipped; a 1-byte event gets 0 for both data
      // bytes.
      if (size >= 1 && size <= 3) {
        MidiMessage m;
        const int32_t offset = int32_t(ev->time.frames);
        // A negative frame offset becomes 0.
        m.offset = offset > 0 ? offset : 0;
        m.status = body[0];
        m.data1 = size >= 2 ? body[1] : 0;
        m.data2 = size >= 3 ? body[2] : 0;
        client_->enqueueMIDIFromHost(m);
      }
    } else if ((type == uridAtomBlank_ || type == uridAtomObject_) && size >= 9) {
      const auto* object = reinterpret_cast<const LV2_Atom_Object_Body*>(body);
      if (object->otype == uridTimePosition_)
        readTimePosition(object, size);
    }
    // The next event starts at the padded end of the body: a 3-byte MIDI body advances 8 bytes.
    p = body + pad8(size);
  }
}

void LV2Client::readTimePosition(const LV2_Atom_Object_Body* object, uint32_t size) {
  const auto* start = reinterpret_cast<const uint8_t*>(object);
  const uint8_t* end = start + size;
  const LV2_Atom* bpm = nullptr;
  const LV2_Atom* frame = nullptr;
  const LV2_Atom* speed = nullptr;
  // Properties are walked like events, header then value atom. A key that appears twice keeps its
  // last value.
  for (const uint8_t* p = start + sizeof(LV2_Atom_Object_Body);
       p + sizeof(LV2_Atom_Property_Body) <= end;) {
    const auto* prop = reinterpret_cast<const LV2_Atom_Property_Body*>(p);
    const uint8_t* valueBody = p + sizeof(LV2_Atom_Property_Body);
    if (prop->value.size > uint32_t(end - valueBody))
      break;
    if (prop->key == uridTimeBeatsPerMinute_)
      bpm = &prop->value;
    else if (prop->key == uridTimeFrame_)
      frame = &prop->value;
    else if (prop->key == uridTimeSpeed_)
      speed = &prop->value;
    p = valueBody + pad8(prop->value.size);
  }

  // Each value is read by its own type; a value too short for its type, or
  // of another type, leaves the field as it was.
  auto read = [this](const LV2_Atom* a, double* d, int64_t* l, bool* isInteger) {
    const void* body = a + 1;
    if (a->type == uridAtomDouble_ && a->size >= 8) {
      std::memcpy(d, body, 8);
      *isInteger = false;
    } else if (a->type == uridAtomFloat_ && a->size >= 4) {
      float f;
      std::memcpy(&f, body, 4);
      *d = double(f);
      *isInteger = false;
    } else if (a->type == uridAtomInt_ && a->size >= 4) {
      int32_t i;
      std::memcpy(&i, body, 4);
      *l = i;
      *isInteger = true;
    } else if (a->type == uridAtomLong_ && a->size >= 8) {
      std::memcpy(l, body, 8);
      *isInteger = true;
    } else {
      return false;
    }
    return true;
  };

  double d = 0.0;
  int64_t l = 0;
  bool isInteger = false;
  if (bpm && read(bpm, &d, &l, &isInteger))
    timeInfo_.tempo = isInteger ? double(l) : d;
  if (frame && read(frame, &d, &l, &isInteger))
    timeInfo_.timeInSamples = isInteger ? l : positionFromDouble(d, timeInfo_.timeInSamples);
  if (speed && read(speed, &d, &l, &isInteger))
    timeInfo_.isPlaying = isInteger ? l > 0 : d > 0.0;
}

void LV2Client::writeMidiOutput() {
  // On entry the host's atom.size is the buffer's capacity; it is read before the header is
  // rewritten as an empty sequence.
  const uint32_t capacity = eventsOutPort_->atom.size;
  LV2_Atom_Sequence* seq = eventsOutPort_;
  seq->atom.size = sizeof(LV2_Atom_Sequence_Body);
  seq->atom.type = uridAtomSequence_;
  seq->body.unit = 0;
  seq->body.pad = 0;
  auto* body = reinterpret_cast<uint8_t*>(&seq->body);
  for (const MidiMessage& m : client_->midiOutForHost()) {
    // Each event needs a 16-byte header and 3 bytes, padded to 24. With capacity 64, the size goes
    // 8, 32, 56, then 8 bytes remain and the loop stops. Messages that do not fit are dropped, and
    // the first test guards the subtraction when capacity is below 8.
    if (capacity < seq->atom.size || capacity - seq->atom.size < sizeof(LV2_Atom_Event) + 3)
      break;
    auto* ev = reinterpret_cast<LV2_Atom_Event*>(body + seq->atom.size);
    ev->time.frames = int64_t(m.offset);
    ev->body.size = 3;
    ev->body.type = uridMidiEvent_;
    auto* bytes = reinterpret_cast<uint8_t*>(ev + 1);
    bytes[0] = m.status;
    bytes[1] = m.data1;
    bytes[2] = m.data2;
    seq->atom.size += pad8(sizeof(LV2_Atom_Event) + 3);
  }
}

// ------------------------------------------------------------------- UI

bool LV2Client::attachUI(LV2UIInstance* ui) {
  // A second UI is refused while one is attached.
  if (ui_)
    return false;
  ui_ = ui;
  ui->instance = this;
  return true;
}

// The handle is always unlinked; ui_ is cleared only when it is this handle.
void LV2Client::detachUI(LV2UIInstance* ui) {
  if (ui_ == ui)
    ui_ = nullptr;
  ui->instance = nullptr;
}

bool LV2Client::instantiateUI(LV2UI_Write_Function writeFunction, LV2UI_Controller controller,
                              LV2UI_Widget* widget, const LV2_Feature* const* features) {
  void* parent = nullptr;
  const LV2UI_Touch* touch = nullptr;
  const LV2UI_Resize* resize = nullptr;
  if (features) {
    // Unknown features are ignored, and a repeated URI keeps its last data.
    for (const LV2_Feature* const* f = features; *f; ++f) {
      const char* uri = (*f)->URI;
      if (!uri)
        continue;
      if (std::strcmp(uri, LV2_UI__parent) == 0)
        parent = (*f)->data;
      else if (std::strcmp(uri, LV2_UI__resize) == 0)
        resize = static_cast<const LV2UI_Resize*>((*f)->data);
      else if (std::strcmp(uri, LV2_UI__touch) == 0)
        touch = static_cast<const LV2UI_Touch*>((*f)->data);
    }
  }
  uiWriteFunction_ = writeFunction;
  uiController_ = controller;
  uiTouchFeature_ = touch;
  uiResizeFeature_ = resize;
  // Without a widget pointer the host's functions are kept but no editor opens, and the call
  // succeeds.
  if (!widget)
    return true;

  IGraphics* graphics = client_->ensureGraphics();
  void* window =
      graphics ? graphics->openUI(parent, nullptr, client_, GraphicsBackend::platformDefault) : nullptr;
  if (!graphics || !window) {
    // An effect that announces an editor but cannot make one, or an editor
    // that made no window: the host gets no UI rather than an empty widget.
    if (graphics)
      graphics->closeUI();
    forgetHostUI();
    return false;
  }

  int width = 0, height = 0;
  graphics->getGUISize(&width, &height);
  // The host learns the editor's size before it receives the widget.
  if (uiResizeFeature_ && uiResizeFeature_->ui_resize)
    uiResizeFeature_->ui_resize(uiResizeFeature_->handle, width, height);
  *widget = window;
  return true;
}

void LV2Client::portEventUI(uint32_t, uint32_t, uint32_t, const void*) {
  // The editor follows the parameters of this very instance; the call is
  // only a chance to reach the host from its UI thread, for hosts that
  // never call idle.
  client_->deliverHostCalls();
}

int LV2Client::idleUI() {
  client_->deliverHostCalls();
  return 0;
}

void LV2Client::cleanupUI() {
  // The window's threads end before anything else.
  if (IGraphics* graphics = client_->graphics())
    graphics->closeUI();
  // A gesture the closing cut short ends here, while the host's functions
  // are still valid; a size asked for the window that is gone is dropped.
  client_->deliverHostCallsOnClose();
  forgetHostUI();
}

void LV2Client::forgetHostUI() noexcept {
  uiWriteFunction_ = nullptr;
  uiController_ = nullptr;
  uiTouchFeature_ = nullptr;
  uiResizeFeature_ = nullptr;
}

// Called by Client::deliverHostCalls on the host's UI thread.

void LV2Client::beginParamEdit(int paramIndex) { touch(paramIndex, true); }

void LV2Client::endParamEdit(int paramIndex) { touch(paramIndex, false); }

// Without the host's touch feature, gestures go nowhere.
void LV2Client::touch(int paramIndex, bool grabbed) {
  const LV2UI_Touch* feature = uiTouchFeature_;
  if (feature && feature->touch)
    feature->touch(feature->handle, uint32_t(paramIndex), grabbed);
}

void LV2Client::paramAutomate(int paramIndex, float normalizedValue) {
  // The port index equals the parameter index because control ports come first; the value goes as
  // one float with protocol 0.
  if (uiWriteFunction_)
    uiWriteFunction_(uiController_, uint32_t(paramIndex), sizeof(float), 0, &normalizedValue);
}

bool LV2Client::requestResize(int width, int height) {
  const LV2UI_Resize* feature = uiResizeFeature_;
  // False when the host offers no resize function or it returns nonzero.
  return feature && feature->ui_resize && feature->ui_resize(feature->handle, width, height) == 0;
}

DAW LV2Client::getDAW() { return DAW::unknown; }

PluginFormat LV2Client::getPluginFormat() { return PluginFormat::lv2; }

} // namespace quadrel
