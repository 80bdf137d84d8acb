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
  for (int i = 0; i < count; ++i)
    writeUint32LE(out, std::bit_cast<uint32_t>(float(client.param(i)->getNormalized())));
}

void loadStateChunk(Client& client, const uint8_t* data, size_t size) {
  ByteReader reader(data, size);
  if (reader.readUint32BE() != kStateChunkMagic)
    throw FrameworkError(kChunkMagicMessage);
  if (reader.readInt32LE() > 0)
    throw FrameworkError(kChunkVersionMessage);
  reader.skip(8); // reserved word, plug-in version

  PresetBank& bank = client.presetBank();
  const int32_t index = reader.readInt32LE();
  if (index < 0 || index >= bank.numPresets())
    throw FrameworkError(kChunkPresetMessage);
  bank.setCurrentPresetIndex(index);

  const int32_t count = reader.readInt32LE();
  for (int32_t i = 0; i < count; ++i) {
    const float value = reader.readFloatLE();
    Parameter* p = client.param(i);
    if (!p || std::isnan(value))
      continue;
    p->setFromHost(std::fmin(std::fmax(double(value), 0.0), 1.0));
  }
}

} // namespace quadrel::vst3
