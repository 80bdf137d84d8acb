// The component state stream: a version byte (0), a bypass byte, then the
// state chunk of state_chunk.h.
#include "quadrel/client/binrange.h"
#include "quadrel/vst3/state_chunk.h"
#include "quadrel/vst3/vst3client.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace quadrel::vst3 {

namespace {

// A state larger than this is not ours; refusing it avoids allocating
// whatever a damaged stream claims.
constexpr int64 kMaxStateBytes = int64(1) << 24;

// Reads until `count` bytes arrived or the stream ends: a stream may hand
// out fewer bytes per call than asked. Returns the bytes read, or -1 when the
// stream reports an error. A stream that does not say how many bytes a call
// delivered is taken to deliver them all.
int64 readFully(IBStream* stream, uint8_t* to, int64 count) {
  int64 total = 0;
  while (total < count) {
    const int32 ask = int32(std::min<int64>(count - total, INT32_MAX));
    int32 got = -1;
    if (stream->read(to + total, ask, &got) != kResultOk)
      return -1;
    if (got < 0 || got > ask)
      got = ask;
    if (got == 0)
      break;
    total += got;
  }
  return total;
}

} // namespace

tresult VST3Client::getStateComponent(IBStream* state) {
  if (!state)
    return kInvalidArgument;
  uint8_t version = 0;
  if (state->write(&version, 1, nullptr) != kResultOk)
    return kResultFalse;
  uint8_t bypass = bypassed_.load() ? 1 : 0;
  if (state->write(&bypass, 1, nullptr) != kResultOk)
    return kResultFalse;
  Vec<uint8_t> chunk;
  writeStateChunk(*client_, chunk);
  return state->write(chunk.data(), int32(chunk.length()), nullptr);
}

tresult VST3Client::setStateComponent(IBStream* state) {
  if (!state)
    return kInvalidArgument;
  // Everything is read and checked before anything is applied: a state
  // that is refused leaves the instance exactly as it was.
  uint8_t header[2];
  if (readFully(state, header, 2) != 2 || header[0] != 0)
    return kResultFalse;

  int64 here = 0;
  int64 end = 0;
  if (state->tell(&here) != kResultOk ||
      state->seek(0, IBStream::kIBSeekEnd, &end) != kResultOk ||
      state->seek(here, IBStream::kIBSeekSet, nullptr) != kResultOk)
    return kResultFalse;
  const int64 size = end - here;
  if (size < 0 || size > kMaxStateBytes)
    return kResultFalse;

  uint8_t* bytes = static_cast<uint8_t*>(std::malloc(size_t(size) + 1));
  if (!bytes)
    return kResultFalse;
  // Only the bytes the stream delivered are parsed: a stream that ends early
  // is a cut chunk, not a chunk padded with zeros.
  const int64 delivered = readFully(state, bytes, size);
  StateChunk chunk;
  bool readable = delivered >= 0;
  if (readable) {
    try {
      readStateChunk(*client_, bytes, size_t(delivered), chunk);
    } catch (const FrameworkError&) {
      readable = false;
    }
  }
  std::free(bytes);
  if (!readable)
    return kResultFalse;
  bypassed_.exchange(header[1] != 0 ? 1 : 0);
  applyStateChunk(*client_, chunk);
  return kResultOk;
}

} // namespace quadrel::vst3
