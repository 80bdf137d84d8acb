// libFuzzer target for the VST3 component state reader (built in tests/fuzz,
// run by tests/lumbra/fuzz/run_fuzz.sh). Each input is the stream a host hands to
// setState, given to a fresh instance of the test effect whole and, from
// another instance, a few bytes per read. Whatever the bytes:
// - both instances answer alike and end in the same state;
// - a refused state leaves the instance exactly as it was;
// - an accepted one is what getState then writes, and that reads back into
//   a third instance as the very same bytes.
// A broken property aborts, which libFuzzer reports with the input.
#include "host_doubles.h"
#include "test_effect.h"

#include "quadrel/vst3/vst3client.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using namespace quadrel;
using namespace quadrel::vst3;
using quadrel::vst3::test::MemoryStream;
using quadrel::vst3::test::TestEffect;

void require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "state fuzzer: %s\n", what);
    std::abort();
  }
}

// An initialised instance, released at the end of the scope.
class Instance {
public:
  Instance() : vst_(mallocNew<VST3Client>(createClient<TestEffect>(test::TestEffectConfig{}))) {
    require(component()->initialize(nullptr) == kResultOk, "initialize");
  }
  ~Instance() {
    component()->terminate();
    static_cast<IAudioProcessor*>(vst_)->release();
  }
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  IComponent* component() { return static_cast<ComponentStates*>(vst_); }
  std::vector<uint8_t> state() {
    MemoryStream s;
    require(component()->getState(&s) == kResultOk, "getState");
    return s.data;
  }
  tresult load(const std::vector<uint8_t>& bytes, int32 perRead) {
    MemoryStream s(bytes);
    s.maxPerRead = perRead;
    return component()->setState(&s);
  }

private:
  VST3Client* vst_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);
  Instance whole, trickled;
  const std::vector<uint8_t> before = whole.state();
  const tresult result = whole.load(bytes, 0);
  const std::vector<uint8_t> after = whole.state();
  require(result == kResultOk || result == kResultFalse, "result");

  require(trickled.load(bytes, int32(1 + size % 13)) == result, "short reads changed the answer");
  require(trickled.state() == after, "short reads changed the state");

  if (result != kResultOk) {
    require(after == before, "a refused state changed the instance");
    return 0;
  }
  Instance again;
  require(again.load(after, 0) == kResultOk, "a written state was refused");
  require(again.state() == after, "a written state did not read back as itself");
  return 0;
}
