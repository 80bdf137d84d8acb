#pragma once
// The state chunk: the persistent form of an instance inside the VST3
// component state. Projects saved by hosts hold it, so its bytes are fixed:
//
//   offset  size  field
//   0       4     magic 0B 20 BA 92
//   4       4     chunk version, 0 (a reader refuses anything above 0)
//   8       4     reserved, 0
//   12      4     plug-in version, major << 16 | minor << 8 | patch
//   16      4     current preset index
//   20      4     value count n
//   24      4n    normalized parameter values, as 32-bit floats
//
// Every integer and float is little-endian except the magic. A reader
// ignores the reserved word, the plug-in version and any byte after the n
// values; parameters beyond n keep their values.
#include "quadrel/client/client.h"
#include "quadrel/core/vec.h"

#include <cstddef>
#include <cstdint>

namespace quadrel::vst3 {

inline constexpr uint32_t kStateChunkMagic = 0x0B20BA92;

inline constexpr const char* kChunkMagicMessage = "Can not load, magic number didn't match";
inline constexpr const char* kChunkVersionMessage =
    "Can not load chunk done with a newer, incompatible quadrel library";
inline constexpr const char* kChunkPresetMessage = "Invalid preset index in state chunk";

// Appends the chunk of the client's present state. [ui]
void writeStateChunk(const Client& client, Vec<uint8_t>& out);

// What a chunk holds, read in full before any of it is applied.
struct StateChunk {
  int32_t presetIndex = 0;
  // Value i for parameter i, as many as both the chunk and the client have;
  // a NaN leaves its parameter alone.
  Vec<float> values;
};

// Reads and checks a whole chunk without changing the client. Throws
// FrameworkError with one of the messages above, or the end-of-input
// message of a cut field. Values outside [0, 1] are clamped. [ui]
void readStateChunk(const Client& client, const uint8_t* data, size_t size, StateChunk& out);

// Applies a chunk that was read: the preset index (without applying that
// preset), then each value through setFromHost. [ui]
void applyStateChunk(Client& client, const StateChunk& chunk);

} // namespace quadrel::vst3
