#pragma once
// Presets: named sets of normalized parameter values, the bank that holds a
// client's presets with the current preset index, and the reader of factory
// banks in the FXB layout.
//
// Thread safety: the bank is built once during client creation and its list
// never changes afterwards. Preset selection may run on the UI thread (host
// program change, state restore) and on the audio thread (VST3 program
// change); preset values are read and written with relaxed atomic accesses
// and the current index is atomic, so the two never race on memory. Preset
// names and the list are read-only after creation.
#include "quadrel/client/binrange.h"
#include "quadrel/core/string.h"
#include "quadrel/core/vec.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quadrel {

class Client;

class Preset {
public:
  // `values` may be null (all zeros); `count` values are copied.
  Preset(std::string_view name, const float* values, int count); // [ui]

  const char* name() const noexcept { return name_.data(); } // zero-terminated [any]
  std::string_view nameView() const noexcept { return name_.view(); } // [any]
  void setName(std::string_view name); // before the preset is shared [ui]

  int numValues() const noexcept { return int(values_.length()); } // [any]
  // Value i, or 0 outside the list. [any]
  float value(int i) const noexcept;
  // [any]
  void setValue(int i, float normalized) noexcept;

  // Value i becomes parameter i's normalized value, for every parameter the
  // preset has room for. [ui] [audio]
  void captureParameters(const Client& client) noexcept;
  // Every parameter i gets value i through setFromHost, or its default when
  // the preset has no value i; a parameter inside an edit gesture keeps its
  // value. [ui] [audio]
  void applyToParameters(Client& client) const;

private:
  String name_;
  Vec<float> values_;
};

class PresetBank {
public:
  // Takes ownership of the presets (null entries are dropped).
  PresetBank(Client& client, Vec<Preset*> presets); // [ui]
  ~PresetBank(); // [ui]
  PresetBank(const PresetBank&) = delete;
  PresetBank& operator=(const PresetBank&) = delete;

  Client& client() const noexcept { return client_; } // [any]
  int numPresets() const noexcept { return int(presets_.length()); } // [any]
  // Preset i, or null out of range. [any]
  Preset* preset(int index) const noexcept;

  // 0 after creation. [any]
  int currentPresetIndex() const noexcept {
    return currentPresetIndex_.load(std::memory_order_relaxed);
  }
  // Sets the index without touching any parameter (a restored state brings
  // its own values); an index out of range is ignored. [ui]
  void setCurrentPresetIndex(int index) noexcept;

  // The current preset captures the parameters, preset `index` is applied
  // to them, and `index` becomes current. An index out of range (any index
  // of an empty bank) changes nothing. [ui] [audio]
  void selectPreset(int index);

private:
  Client& client_;
  Vec<Preset*> presets_;
  std::atomic<int32_t> currentPresetIndex_{0};
};

// Messages of a malformed bank.
inline constexpr char kFXBParseErrorMessage[] = "Error in parsing FXB";

// Consumes an 8-byte chunk header: the id big-endian, the size
// little-endian. Both outputs are zeroed first; fewer than 8 bytes left
// throws FrameworkError (end of input). [ui]
void readRIFFChunkHeader(ByteReader& reader, uint32_t* chunkId, uint32_t* chunkSize);

// Reads the programs of an FXB bank as presets for `client`, at most
// `maxCount` of them (-1: all). Each preset starts as the client's default
// preset, takes the bank's name and as many values as both have, and the
// caller owns the result.
//
// A malformed bank yields no presets: the error's message is logged and,
// when `errorMessage` is given, stored there ("Error in parsing FXB" or
// "Expected a byte, but found end of input"); on success it is set to null.
// [ui]
Vec<Preset*> loadPresetsFromFXB(const Client& client, const uint8_t* bank, size_t size,
                                int maxCount, const char** errorMessage = nullptr);

} // namespace quadrel
