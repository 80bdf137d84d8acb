/*
 * Turns the client's preset index and parameter values into a state chunk and back, in two steps:
 * readStateChunk parses and checks the whole chunk into a StateChunk, throwing before the client
 * is touched, and applyStateChunk then writes it to the client. A refused chunk thus changes
 * nothing.
 */
#include "quadrel/vst3/state_chunk.h"

#include "quadrel/client/binrange.h"

#include <bit>
#include <cmath>

namespace quadrel::vst3 {

void writeStateChunk(const Client& client, Vec<uint8_t>& out) {
  const PresetBank& bank = client.presetBank();
  writeUint32BE(out, kStateChunkMagic);
  writeUint32LE(out, 0); // chunk version
  writeUint32LE(out, 0); // reserved
  writeUint32LE(out, uint32_t(client.info().publicVersion.packed()));
  writeUint32LE(out, uint32_t(bank.currentPresetIndex()));
  const int count = client.numParameters();
  writeUint32LE(out, uint32_t(count));
  // Each value is narrowed to a float and stored by its bits, so 0.5 is written as 0x3F000000 in
  // little-endian order.
  for (int i = 0; i < count; ++i)
    writeUint32LE(out, std::bit_cast<uint32_t>(float(client.param(i)->getNormalized())));
}

void readStateChunk(const Client& client, const uint8_t* data, size_t size, StateChunk& out) {
  ByteReader reader(data, size);
  if (reader.readUint32BE() != kStateChunkMagic)
    throw FrameworkError(kChunkMagicMessage);
  if (reader.readInt32LE() > 0)
    throw FrameworkError(kChunkVersionMessage);
  reader.skip(8); // reserved word, plug-in version

  const int32_t index = reader.readInt32LE();
  if (index < 0 || index >= client.presetBank().numPresets())
    throw FrameworkError(kChunkPresetMessage);
  out.presetIndex = index;

  // Values beyond the client's parameters are read and dropped: the chunk
  // must still hold them all.
  const int32_t count = reader.readInt32LE();
  out.values.clear();
  for (int32_t i = 0; i < count; ++i) {
    const float value = reader.readFloatLE();
    // Clamping maps 1.5 to 1 and -0.2 to 0, while a NaN is kept so that applyStateChunk leaves its
    // parameter alone.
    if (i < client.numParameters())
      out.values.append(std::isnan(value) ? value : std::fmin(std::fmax(value, 0.0f), 1.0f));
  }
}

void applyStateChunk(Client& client, const StateChunk& chunk) {
  client.presetBank().setCurrentPresetIndex(chunk.presetIndex);
  for (size_t i = 0; i < chunk.values.length(); ++i) {
    Parameter* p = client.param(int(i));
    if (p && !std::isnan(chunk.values[i]))
      p->setFromHost(double(chunk.values[i]));
  }
}

} // namespace quadrel::vst3
