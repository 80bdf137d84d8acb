// The component state stream: a version byte (0), a bypass byte, then the
// state chunk of state_chunk.h.
#include "quadrel/client/binrange.h"
#include "quadrel/vst3/state_chunk.h"
#include "quadrel/vst3/vst3client.h"

#include <cstdlib>

namespace quadrel::vst3 {

namespace {

// A state larger than this is not ours; refusing it avoids allocating
// whatever a damaged stream claims.
constexpr int64 kMaxStateBytes = int64(1) << 24;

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
  uint8_t byte = 0;
  int32 got = 0;
  if (state->read(&byte, 1, &got) != kResultOk || got != 1 || byte != 0)
    return kResultFalse;
  got = 0;
  if (state->read(&byte, 1, &got) != kResultOk || got != 1)
    return kResultFalse;
  bypassed_.exchange(byte != 0 ? 1 : 0);

  int64 here = 0;
  int64 end = 0;
  if (state->tell(&here) != kResultOk ||
      state->seek(0, IBStream::kIBSeekEnd, &end) != kResultOk ||
      state->seek(here, IBStream::kIBSeekSet, nullptr) != kResultOk)
    return kResultFalse;
  const int64 size = end - here;
  if (size < 0 || size > kMaxStateBytes)
    return kResultFalse;

  uint8_t* bytes = static_cast<uint8_t*>(std::calloc(size_t(size) + 1, 1));
  if (!bytes)
    return kResultFalse;
  // Only the bytes the stream delivered are parsed: a stream that ends early
  // is a cut chunk, not a chunk padded with zeros.
  // A stream that does not report the count is taken to deliver it all.
  int32 delivered = -1;
  tresult result = kResultFalse;
  const bool readOk = state->read(bytes, int32(size), &delivered) == kResultOk;
  if (delivered < 0 || delivered > size)
    delivered = int32(size);
  if (readOk) {
    try {
      loadStateChunk(*client_, bytes, size_t(delivered));
      result = kResultOk;
    } catch (const FrameworkError&) {
      result = kResultFalse;
    }
  }
  std::free(bytes);
  return result;
}

} // namespace quadrel::vst3
