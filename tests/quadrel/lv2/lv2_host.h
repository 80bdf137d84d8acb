/*
 * Stands in for an LV2 host in tests, giving a plug-in a URID map, a null-terminated feature
 * array, an event sequence and port buffers. HostFeatures owns a UridMap and an options array
 * whose value points at its own blockLength, and both go into its FeatureList as raw pointers.
 * UridMap cannot be copied or moved, so neither can HostFeatures, and those pointers stay valid
 * for its lifetime. SequenceBuilder should map its URIs through the same UridMap the plug-in was
 * given, so event types match the IDs the plug-in looked up. Instance connects ports by index in a
 * fixed order, and eventsPort records where the events input ended up.
 */
#pragma once
// A minimal LV2 host for tests: a URID map, feature lists, an atom sequence
// built with the LV2 forge, and an instance driven through its descriptor
// with every port connected to storage owned here.
#include <lv2/atom/forge.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>
#include <lv2/time/time.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quadrel::test {

class UridMap {
public:
  UridMap() {
    // map_.handle points back at this object, which is why copying is deleted: a copy would still
    // write IDs into the original's table.
    map_.handle = this;
    map_.map = [](LV2_URID_Map_Handle h, const char* uri) -> LV2_URID {
      auto* self = static_cast<UridMap*>(h);
      // The size is read before the insert, so IDs count up from 1 in order of first lookup and 0
      // is never handed out. emplace leaves an existing entry alone, so a repeated URI gets its
      // first ID back: "a" gives 1, "b" gives 2, and "a" again gives 1.
      auto [it, added] = self->ids_.emplace(uri, LV2_URID(self->ids_.size() + 1));
      return it->second;
    };
  }
  UridMap(const UridMap&) = delete;
  LV2_URID_Map* get() { return &map_; }
  // Goes through the same callback the plug-in gets, so lookups made by a test and by the plug-in
  // share one table.
  LV2_URID operator()(const char* uri) { return map_.map(this, uri); }

private:
  LV2_URID_Map map_{};
  std::map<std::string, LV2_URID> ids_;
};

// A null-terminated feature array that owns its entries.
class FeatureList {
public:
  void add(const char* uri, void* data) {
    // Each LV2_Feature sits in its own unique_ptr, so its address survives growth of features_.
    // pointers_ is rebuilt with one extra null slot, which keeps the terminator last. Its data()
    // can move on each add, so get() must be called after the last add.
    features_.push_back(std::make_unique<LV2_Feature>(LV2_Feature{uri, data}));
    pointers_.assign(features_.size() + 1, nullptr);
    for (size_t i = 0; i < features_.size(); ++i)
      pointers_[i] = features_[i].get();
  }
  const LV2_Feature* const* get() {
    // With no features this still returns a one-element array holding just the terminator, a valid
    // empty list.
    if (pointers_.empty())
      pointers_.push_back(nullptr);
    return pointers_.data();
  }

private:
  std::vector<std::unique_ptr<LV2_Feature>> features_;
  std::vector<const LV2_Feature*> pointers_;
};

// The features a typical host gives: URID map and options with
// maxBlockLength (when above 0).
struct HostFeatures {
  explicit HostFeatures(int maxBlockLength = 0, bool withMap = true, bool withOptions = true) {
    blockLength = maxBlockLength;
    // The value points at this object's blockLength, not at the argument.
    options[0] = {LV2_OPTIONS_INSTANCE, 0, urids(LV2_BUF_SIZE__maxBlockLength), sizeof(int32_t),
                  urids(LV2_ATOM__Int), &blockLength};
    options[1] = {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr};
    // options[1] is the all-zero terminator. For 0 or a negative length it overwrites options[0],
    // so the list is empty rather than announcing a block length of 0 or less.
    if (maxBlockLength <= 0)
      options[0] = options[1];
    if (withMap)
      list.add(LV2_URID__map, urids.get());
    if (withOptions)
      list.add(LV2_OPTIONS__options, options);
  }
  const LV2_Feature* const* get() { return list.get(); }

  UridMap urids;
  int32_t blockLength = 0;
  LV2_Options_Option options[2];
  FeatureList list;
};

// An atom sequence for the events input, built with the LV2 forge.
class SequenceBuilder {
public:
  explicit SequenceBuilder(UridMap& urids, size_t capacity = 4096)
      : urids_(urids), storage_(capacity / 8 + 1) {
    lv2_atom_forge_init(&forge_, urids.get());
    clear();
  }
  void clear() {
    // Rewinds to the start of the buffer, so earlier events are dropped, then writes a new
    // sequence header with unit 0. The sequence frame is left open and never popped. The forge
    // adds each later write to the open frame's size, so get() sees a complete sequence after
    // every call.
    lv2_atom_forge_set_buffer(&forge_, reinterpret_cast<uint8_t*>(storage_.data()),
                              storage_.size() * 8);
    lv2_atom_forge_sequence_head(&forge_, &frame_, 0);
  }
  // A time:Position object; pass null for properties to leave out.
  void position(int64_t time, const LV2_Atom* bpm, const LV2_Atom* frame, const LV2_Atom* speed) {
    lv2_atom_forge_frame_time(&forge_, time);
    LV2_Atom_Forge_Frame obj;
    // The object has id 0 and its type is time:Position, mapped through the shared table.
    lv2_atom_forge_object(&forge_, &obj, 0, urids_(LV2_TIME__Position));
    auto put = [&](const char* key, const LV2_Atom* value) {
      if (!value)
        return;
      lv2_atom_forge_key(&forge_, urids_(key));
      // The whole atom is copied, header and body, and its length is taken from value->size. The
      // header must therefore be followed by that many bytes, as a TypedAtom is.
      lv2_atom_forge_write(&forge_, value, uint32_t(sizeof(LV2_Atom) + value->size));
    };
    put(LV2_TIME__beatsPerMinute, bpm);
    put(LV2_TIME__frame, frame);
    put(LV2_TIME__speed, speed);
    // Closes the object frame so its size is final; the sequence frame stays open.
    lv2_atom_forge_pop(&forge_, &obj);
  }
  // Any event body with any type.
  void event(int64_t time, uint32_t type, const void* body, uint32_t size) {
    lv2_atom_forge_frame_time(&forge_, time);
    // Writes a header for the given type and size. With size 0 only that header goes out and body
    // is never read.
    lv2_atom_forge_atom(&forge_, size, type);
    if (size > 0)
      lv2_atom_forge_write(&forge_, body, size);
  }
  void midi(int64_t time, std::vector<uint8_t> bytes) {
    event(time, urids_(LV2_MIDI__MidiEvent), bytes.data(), uint32_t(bytes.size()));
  }
  // Points at the sequence header at the start of storage_. Pass it to Instance::connectEvents.
  LV2_Atom_Sequence* get() { return reinterpret_cast<LV2_Atom_Sequence*>(storage_.data()); }

private:
  UridMap& urids_;
  std::vector<uint64_t> storage_;
  LV2_Atom_Forge forge_{};
  LV2_Atom_Forge_Frame frame_{};
};

// Typed atoms to put into position objects.
template <class T>
struct TypedAtom {
  // The header comes first with size set to sizeof(T), so &x.atom can be passed where a whole atom
  // is read, such as SequenceBuilder::position.
  LV2_Atom atom;
  T value;
};
inline TypedAtom<int32_t> atomInt(UridMap& u, int32_t v) {
  return {{sizeof(int32_t), u(LV2_ATOM__Int)}, v};
}
inline TypedAtom<int64_t> atomLong(UridMap& u, int64_t v) {
  return {{sizeof(int64_t), u(LV2_ATOM__Long)}, v};
}
inline TypedAtom<float> atomFloat(UridMap& u, float v) {
  return {{sizeof(float), u(LV2_ATOM__Float)}, v};
}
inline TypedAtom<double> atomDouble(UridMap& u, double v) {
  return {{sizeof(double), u(LV2_ATOM__Double)}, v};
}

// One instance with every port connected: params, stereo audio of
// `maxFrames`, latency and the events input.
struct Instance {
  Instance(const LV2_Descriptor* d, double rate, const LV2_Feature* const* features,
           int numParams, int numInputs, int numOutputs, int maxFrames = 4096)
      : descriptor(d), params(size_t(numParams)), inputs(size_t(numInputs)),
        outputs(size_t(numOutputs)) {
    // The bundle path is never expected to exist. If instantiate returns null, no port is
    // connected and the destructor skips cleanup.
    handle = d->instantiate(d, rate, "/nonexistent/bundle/", features);
    if (!handle)
      return;
    for (int i = 0; i < numParams; ++i)
      d->connect_port(handle, uint32_t(i), &params[size_t(i)]);
    for (int i = 0; i < numInputs; ++i) {
      inputs[size_t(i)].assign(size_t(maxFrames), 0.0f);
      d->connect_port(handle, uint32_t(numParams + i), inputs[size_t(i)].data());
    }
    for (int i = 0; i < numOutputs; ++i) {
      outputs[size_t(i)].assign(size_t(maxFrames), 0.0f);
      d->connect_port(handle, uint32_t(numParams + numInputs + i), outputs[size_t(i)].data());
    }
    // The port indexes run params, inputs, outputs, then latency (only when there are outputs),
    // then events. With 3 params, 2 inputs and 2 outputs, that puts inputs at 3–4, outputs at 5–6,
    // latency at 7 and events at 8.
    uint32_t next = uint32_t(numParams + numInputs + numOutputs);
    if (numOutputs > 0)
      d->connect_port(handle, next++, &latency);
    eventsPort = next;
  }
  ~Instance() {
    if (handle)
      descriptor->cleanup(handle);
  }
  Instance(const Instance&) = delete;

  // The sequence is connected by pointer, so it must stay alive and unmoved until the last run
  // that reads it.
  void connectEvents(LV2_Atom_Sequence* seq) { descriptor->connect_port(handle, eventsPort, seq); }
  void run(uint32_t frames) { descriptor->run(handle, frames); }

  const LV2_Descriptor* descriptor;
  LV2_Handle handle = nullptr;
  std::vector<float> params;
  std::vector<std::vector<float>> inputs;
  std::vector<std::vector<float>> outputs;
  // Starts at -1, so a latency written by the plug-in can be told apart from the value it started
  // with.
  float latency = -1.0f;
  uint32_t eventsPort = 0;
};

} // namespace quadrel::test
