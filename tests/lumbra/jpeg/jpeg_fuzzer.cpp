// libFuzzer target for the JPEG reader (tests/lumbra/fuzz/run_fuzz.sh builds and runs it).
#include "fuzz_one.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  jpegfuzz::decodeOne(data, size);
  return 0;
}
