// libFuzzer target for the JPEG reader (built in tests/fuzz, run by tests/lumbra/fuzz/run_fuzz.sh).
#include "fuzz_one.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  jpegfuzz::decodeOne(data, size);
  return 0;
}
