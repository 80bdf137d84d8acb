/*
 * Implements presets as arrays of normalized floats read and written through relaxed atomic
 * references, the bank that owns them and switches between them, and the reader of FXB banks.
 * Selecting a preset first captures the live parameter values into the current preset, then
 * applies the chosen preset through setFromHost, then records the new index. The FXB reader works
 * on a copy of the input, walks a bank header and then one program chunk per preset, and turns any
 * FrameworkError into an empty result plus a message.
 */
#include "quadrel/client/preset.h"

#include "quadrel/client/client.h"
#include "quadrel/core/check.h"
#include "quadrel/core/helpers.h"

#include <atomic>
#include <cstring>

namespace quadrel {

namespace {

// atomic_ref needs a non-const object even for a load, hence the const_cast; the floats themselves
// are plain members shared between threads.
float loadRelaxed(const float& f) noexcept {
  return std::atomic_ref<float>(const_cast<float&>(f)).load(std::memory_order_relaxed);
}

void storeRelaxed(float& f, float v) noexcept {
  std::atomic_ref<float>(f).store(v, std::memory_order_relaxed);
}

} // namespace

// ------------------------------------------------------------------ Preset

Preset::Preset(std::string_view name, const float* values, int count) {
  setName(name);
  // A count of zero or below yields an empty preset, whose value() then returns 0 for every index.
  values_.resize(count > 0 ? size_t(count) : 0);
  for (size_t i = 0; i < values_.length(); ++i)
    values_[i] = values ? values[i] : 0.0f;
}

void Preset::setName(std::string_view name) {
  name_.clear();
  name_.append(name);
  name_.cStr();
}

float Preset::value(int i) const noexcept {
  if (i < 0 || size_t(i) >= values_.length())
    return 0.0f;
  return loadRelaxed(values_[size_t(i)]);
}

void Preset::setValue(int i, float normalized) noexcept {
  if (i >= 0 && size_t(i) < values_.length())
    storeRelaxed(values_[size_t(i)], normalized);
}

void Preset::captureParameters(const Client& client) noexcept {
  // Only the common prefix is captured: with 10 parameters and 8 values, values 0 to 7 are updated
  // and nothing else changes.
  const int n = client.numParameters() < numValues() ? client.numParameters() : numValues();
  for (int i = 0; i < n; ++i)
    if (const Parameter* p = client.param(i))
      setValue(i, float(p->getNormalized()));
}

void Preset::applyToParameters(Client& client) const {
  for (int i = 0; i < client.numParameters(); ++i) {
    Parameter* p = client.param(i);
    if (!p)
      continue;
    // Parameters beyond the preset's length are reset to their default rather than left alone, so
    // a shorter preset leaves no stale values behind.
    p->setFromHost(i < numValues() ? double(value(i)) : p->getNormalizedDefault());
  }
}

// -------------------------------------------------------------- PresetBank

PresetBank::PresetBank(Client& client, Vec<Preset*> presets) : client_(client) {
  for (Preset* p : presets)
    if (p)
      presets_.append(p);
}

PresetBank::~PresetBank() {
  for (Preset* p : presets_)
    destroyFree(p);
}

Preset* PresetBank::preset(int index) const noexcept {
  return index >= 0 && size_t(index) < presets_.length() ? presets_[size_t(index)] : nullptr;
}

void PresetBank::setCurrentPresetIndex(int index) noexcept {
  if (preset(index))
    currentPresetIndex_.store(index, std::memory_order_relaxed);
}

void PresetBank::selectPreset(int index) {
  Preset* next = preset(index);
  if (!next)
    return;
  // Capture must come before apply; in the other order the new preset's values would be written
  // back into the old one. An out-of-range current index skips the capture.
  if (Preset* current = preset(currentPresetIndex()))
    current->captureParameters(client_);
  next->applyToParameters(client_);
  // The index is stored only after every value has been applied, so currentPresetIndex reports the
  // old preset while the values change.
  currentPresetIndex_.store(index, std::memory_order_relaxed);
}

// -------------------------------------------------------------- FXB reader

void readRIFFChunkHeader(ByteReader& reader, uint32_t* chunkId, uint32_t* chunkSize) {
  *chunkId = 0;
  *chunkSize = 0;
  if (reader.remaining() < 8)
    throw FrameworkError(kEndOfInputMessage);
  *chunkId = reader.readUint32BE();
  *chunkSize = reader.readUint32LE();
}

namespace {

constexpr uint32_t kChunkId = fourCC('C', 'c', 'n', 'K');
constexpr uint32_t kBankTag = fourCC('F', 'x', 'B', 'k');
constexpr uint32_t kProgramTag = fourCC('F', 'x', 'C', 'k');
constexpr size_t kNameBytes = 28;
constexpr size_t kReservedBytes = 128;

void expect(bool condition) {
  if (!condition)
    throw FrameworkError(kFXBParseErrorMessage);
}

// A chunk header whose id must be "CcnK"; a positive size counts bytes to
// skip before the next field.
void readChunkStart(ByteReader& reader) {
  uint32_t id, size;
  readRIFFChunkHeader(reader, &id, &size);
  expect(id == kChunkId);
  // The size is read as signed, so 0xFFFFFFFF counts as -1 and nothing is skipped.
  if (int32_t(size) > 0)
    reader.skip(size_t(int32_t(size)));
}

uint32_t uniqueIDTag(const char* id) {
  // A null or shorter ID is padded with zero bytes; characters past the fourth are ignored.
  char c[4] = {0, 0, 0, 0};
  for (int i = 0; i < 4 && id && id[i]; ++i)
    c[i] = id[i];
  return fourCC(c[0], c[1], c[2], c[3]);
}

// Frees the presets on every exit that does not hand them over.
struct PresetList {
  Vec<Preset*> items;
  ~PresetList() {
    for (Preset* p : items)
      destroyFree(p);
  }
};

Vec<Preset*> readBank(const Client& client, ByteReader& reader, int maxCount) {
  readChunkStart(reader);
  expect(reader.readUint32BE() == kBankTag);
  reader.skip(4); // version
  const uint32_t fxID = reader.readUint32BE();
  expect(fxID == uniqueIDTag(client.info().pluginUniqueID));
  reader.skip(4); // fxVersion
  const int32_t numPrograms = reader.readInt32BE();
  // With -1 every program is read; otherwise the smaller count wins, so 12 programs with maxCount
  // 5 gives 5. A negative program count or a maxCount of 0 fails the bank.
  const int32_t count =
      maxCount == -1 ? numPrograms : (numPrograms < maxCount ? numPrograms : maxCount);
  expect(count > 0);
  reader.skip(kReservedBytes);

  const int64_t numParameters = client.numParameters();
  // Each preset is appended before its chunk is parsed, so a throw partway through frees it along
  // with the earlier ones via PresetList's destructor.
  PresetList presets;
  for (int32_t program = 0; program < count; ++program) {
    Preset* preset = client.makeDefaultPreset();
    presets.items.append(preset);

    readChunkStart(reader);
    expect(reader.readUint32BE() == kProgramTag);
    expect(reader.readInt32BE() == 1); // version
    expect(reader.readUint32BE() == fxID);
    reader.skip(4); // fxVersion
    const int32_t numParams = reader.readInt32BE();
    expect(numParams >= 0);

    const uint8_t* nameBytes = reader.take(kNameBytes);
    size_t nameLength = 0;
    while (nameLength < kNameBytes && nameBytes[nameLength] != 0)
      ++nameLength;
    preset->setName(std::string_view(reinterpret_cast<const char*>(nameBytes), nameLength));

    // Extra values in the file are skipped, not stored; a program with fewer values keeps the
    // default preset's remaining values.
    const int64_t read = numParams < numParameters ? numParams : numParameters;
    for (int64_t i = 0; i < read; ++i)
      preset->setValue(int(i), reader.readFloatBE());
    if (numParams > numParameters)
      reader.skip(size_t(numParams - numParameters) * 4); // at most 8 GiB: no overflow
  }
  // Moving the items out leaves PresetList empty, so its destructor frees nothing on success.
  return std::move(presets.items);
}

} // namespace

Vec<Preset*> loadPresetsFromFXB(const Client& client, const uint8_t* bank, size_t size,
                                int maxCount, const char** errorMessage) {
  if (errorMessage)
    *errorMessage = nullptr;
  // The reader works on a private copy, so a bank in memory that someone
  // else may change cannot shift under it.
  Vec<uint8_t> copy;
  if (size)
    copy.appendN(bank, size);
  ByteReader reader(copy.data(), copy.length());
  try {
    // Throws from both ByteReader and expect arrive here as FrameworkError.
    return readBank(client, reader, maxCount);
  } catch (const FrameworkError& error) {
    debugLogf("%s", error.message());
    if (errorMessage)
      *errorMessage = error.message();
    return {};
  }
}

} // namespace quadrel
