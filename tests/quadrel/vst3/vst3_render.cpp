// vst3_render: renders a raw stereo file through a VST3 plug-in, loaded from
// its bundle like a host does. For comparing builds and formats by ear or by
// numbers.
//
//   vst3_render [options] <plugin.vst3 | plugin.so> <in.raw> <out.raw>
//
// Files are interleaved 32-bit float stereo, native byte order.
// Options:
//   --rate R          sample rate (48000)
//   --block N         host block size (512); the set-up announces it too
//   --param ID=V      normalized value V for parameter id ID, set through the
//                     edit controller before processing (repeatable; 998 is
//                     Bypass, 999 the preset selector)
//   --state FILE      restore this component state first
//   --save-state FILE write the component state after rendering
// The plug-in's latency is printed on standard error; the output is not
// shifted.
#include "quadrel/vst3/abi.h"

#include "host_doubles.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

using namespace quadrel::vst3;

namespace {

// Prints the message and returns 1, so each caller can exit with return fail(...).
int fail(const char* what) {
  std::fprintf(stderr, "vst3_render: %s\n", what);
  return 1;
}

// A bundle directory is turned into its Linux x86-64 library: "/p/Gain.vst3/" loses the trailing
// slash, gives the name "Gain", and becomes "/p/Gain.vst3/Contents/x86_64-linux/Gain.so". Any
// other path, including one that stat cannot find, is returned unchanged.
std::string modulePath(std::string path) {
  struct stat st{};
  if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    while (!path.empty() && path.back() == '/')
      path.pop_back();
    std::string name = path.substr(path.find_last_of('/') + 1);
    name = name.substr(0, name.rfind(".vst3"));
    return path + "/Contents/x86_64-linux/" + name + ".so";
  }
  return path;
}

// Appends to out without clearing it; a read error ends the loop like end of file, so true means
// only that the file opened.
bool readFile(const char* path, std::vector<uint8_t>& out) {
  FILE* f = std::fopen(path, "rb");
  if (!f)
    return false;
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
    out.insert(out.end(), buf, buf + n);
  std::fclose(f);
  return true;
}

bool writeFile(const char* path, const void* data, size_t size) {
  FILE* f = std::fopen(path, "wb");
  if (!f)
    return false;
  const bool ok = std::fwrite(data, 1, size, f) == size;
  // fclose is checked too, because buffered bytes are only written when the file is closed.
  return std::fclose(f) == 0 && ok;
}

} // namespace

int main(int argc, char** argv) {
  double rate = 48000;
  int block = 512;
  std::vector<std::pair<ParamID, double>> params;
  const char* statePath = nullptr;
  const char* saveStatePath = nullptr;
  std::vector<const char*> positional;
  // Each option takes the next argument; an option given last with no value falls through to the
  // unknown-option error.
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--rate" && i + 1 < argc)
      rate = std::atof(argv[++i]);
    else if (a == "--block" && i + 1 < argc)
      block = std::atoi(argv[++i]);
    else if (a == "--param" && i + 1 < argc) {
      const std::string p = argv[++i];
      const size_t eq = p.find('=');
      if (eq == std::string::npos)
        return fail("--param wants ID=VALUE");
      // The ID is read in base 10 up to the '=' and the value after it; text that is not a number
      // parses as 0.
      params.emplace_back(ParamID(std::strtoul(p.c_str(), nullptr, 10)), std::atof(p.c_str() + eq + 1));
    } else if (a == "--state" && i + 1 < argc)
      statePath = argv[++i];
    else if (a == "--save-state" && i + 1 < argc)
      saveStatePath = argv[++i];
    else if (a.rfind("--", 0) == 0)
      return fail("unknown option");
    else
      positional.push_back(argv[i]);
  }
  // !(rate > 0) also rejects a NaN rate, and atof returns 0 for text that is not a number, which
  // is rejected here.
  if (positional.size() != 3 || block <= 0 || !(rate > 0))
    return fail("usage: vst3_render [--rate R] [--block N] [--param ID=V]... [--state F] "
                "[--save-state F] <plugin> <in.raw> <out.raw>");

  const std::string module = modulePath(positional[0]);
  // RTLD_NOW resolves every symbol at load, so a library with unresolved symbols fails here
  // instead of mid-render.
  void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle)
    return fail(dlerror());
  auto entry = reinterpret_cast<bool (*)(void*)>(dlsym(handle, "ModuleEntry"));
  auto exitFn = reinterpret_cast<bool (*)()>(dlsym(handle, "ModuleExit"));
  auto getFactory = reinterpret_cast<IPluginFactory* (*)()>(dlsym(handle, "GetPluginFactory"));
  // ModuleEntry must run with the library handle before the factory is used; ModuleExit is its
  // counterpart at shutdown.
  if (!entry || !exitFn || !getFactory || !entry(handle))
    return fail("not a VST3 module");

  IPluginFactory* factory = getFactory();
  PClassInfo info{};
  // Only the factory's first class is rendered.
  if (!factory || factory->countClasses() < 1 || factory->getClassInfo(0, &info) != kResultOk)
    return fail("no class in the factory");
  IComponent* component = nullptr;
  if (factory->createInstance(info.cid, IComponent::iid.bytes, reinterpret_cast<void**>(&component)) != kResultOk)
    return fail("createInstance failed");
  IAudioProcessor* processor = nullptr;
  IEditController* controller = nullptr;
  // Both interfaces are asked of the one instance, so a plug-in whose edit controller is a
  // separate class is refused.
  if (component->queryInterface(IAudioProcessor::iid.bytes, reinterpret_cast<void**>(&processor)) != kResultOk ||
      component->queryInterface(IEditController::iid.bytes, reinterpret_cast<void**>(&controller)) != kResultOk)
    return fail("the instance is not a processor and controller");

  test::HostApplication app(u"vst3_render");
  component->initialize(&app);
  SpeakerArrangement stereo = kStereo;
  SpeakerArrangement stereoOut = kStereo;
  // One stereo input bus and one stereo output bus, passed as arrays of one.
  if (processor->setBusArrangements(&stereo, 1, &stereoOut, 1) != kResultOk)
    return fail("stereo refused");
  // The state is restored before the --param values, so those override it.
  if (statePath) {
    std::vector<uint8_t> bytes;
    if (!readFile(statePath, bytes))
      return fail("cannot read the state file");
    test::MemoryStream stream(bytes);
    if (component->setState(&stream) != kResultOk)
      return fail("the plug-in refused the state");
  }
  // A refused parameter is reported and rendering goes on.
  for (const auto& [id, v] : params)
    if (controller->setParamNormalized(id, v) != kResultOk)
      std::fprintf(stderr, "vst3_render: parameter %u refused\n", id);
  // The block size is announced as the largest block; setup must come before activation, and
  // activation before processing starts.
  ProcessSetup setup{kOffline, kSample32, block, rate};
  processor->setupProcessing(setup);
  component->setActive(1);
  processor->setProcessing(1);
  std::fprintf(stderr, "latency %u samples\n", processor->getLatencySamples());

  std::vector<uint8_t> raw;
  if (!readFile(positional[1], raw))
    return fail("cannot read the input");
  // Only whole stereo frames are used: a 20-byte input gives 2 frames (16 bytes) and the last 4
  // bytes are ignored.
  const size_t frames = raw.size() / (2 * sizeof(float));
  std::vector<float> interleaved(frames * 2);
  std::memcpy(interleaved.data(), raw.data(), frames * 2 * sizeof(float));
  std::vector<float> output(frames * 2);

  const size_t blockFrames = size_t(block);
  // The per-channel buffers are allocated once at full block size and reused; the last block may
  // fill fewer samples.
  std::vector<float> inL(blockFrames), inR(blockFrames), outL(blockFrames), outR(blockFrames);
  float* inPtrs[2] = {inL.data(), inR.data()};
  float* outPtrs[2] = {outL.data(), outR.data()};
  AudioBusBuffers inBus{};
  inBus.numChannels = 2;
  inBus.channelBuffers32 = inPtrs;
  AudioBusBuffers outBus{};
  outBus.numChannels = 2;
  outBus.channelBuffers32 = outPtrs;
  ProcessContext context{};
  // The transport reports playing at 120 BPM, and its position advances by one block per call.
  context.state = ProcessContext::kPlaying | ProcessContext::kTempoValid;
  context.tempo = 120.0;
  context.sampleRate = rate;
  // With 1000 frames and a block of 512 the loop processes 512 frames and then 488.
  for (size_t at = 0; at < frames; at += size_t(block)) {
    const size_t n = std::min(size_t(block), frames - at);
    for (size_t i = 0; i < n; ++i) {
      inL[i] = interleaved[2 * (at + i)];
      inR[i] = interleaved[2 * (at + i) + 1];
    }
    context.projectTimeSamples = int64(at);
    // Rebuilt each block; no parameter changes or events are sent with the audio.
    ProcessData data{};
    data.processMode = kOffline;
    data.symbolicSampleSize = kSample32;
    data.numSamples = int32(n);
    data.numInputs = 1;
    data.numOutputs = 1;
    data.inputs = &inBus;
    data.outputs = &outBus;
    data.processContext = &context;
    if (processor->process(data) != kResultOk)
      return fail("process failed");
    for (size_t i = 0; i < n; ++i) {
      output[2 * (at + i)] = outL[i];
      output[2 * (at + i) + 1] = outR[i];
    }
  }
  if (!writeFile(positional[2], output.data(), output.size() * sizeof(float)))
    return fail("cannot write the output");

  // Processing stops before deactivation, the reverse of the start-up order.
  processor->setProcessing(0);
  component->setActive(0);
  // The state is read after rendering, so it includes whatever the plug-in changed while
  // processing.
  if (saveStatePath) {
    test::MemoryStream stream;
    if (component->getState(&stream) != kResultOk ||
        !writeFile(saveStatePath, stream.data.data(), stream.data.size()))
      return fail("cannot save the state");
  }
  // Each reference taken by createInstance and queryInterface is released, then the factory,
  // before ModuleExit and unloading the library.
  component->terminate();
  controller->release();
  processor->release();
  component->release();
  factory->release();
  exitFn();
  dlclose(handle);
  return 0;
}
