/*
 * Implements the recording host and the configurable effect that the client tests drive, plus
 * makeFXBBank, which writes synthetic FXB banks byte by byte. The host methods append each
 * gesture, automation value and resize request under one mutex, and calls() hands back a copy
 * taken under that lock. TestEffect answers each build hook from its TestEffectConfig and logs the
 * hook's name to buildLog. It remembers the channel counts from reset for processAudio, which
 * copies inputs to outputs scaled by the configured gain and sends scheduled MIDI on chosen calls.
 */
#include "test_host.h"

#include <cstring>

namespace quadrel::test {

void TestHostCommand::beginParamEdit(int paramIndex) {
  // Every recorder takes mutex_, so host callbacks made from different threads can append without
  // racing.
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.push_back({Kind::begin, paramIndex, 0.0f});
}

void TestHostCommand::paramAutomate(int paramIndex, float normalizedValue) {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.push_back({Kind::automate, paramIndex, normalizedValue});
}

void TestHostCommand::endParamEdit(int paramIndex) {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.push_back({Kind::end, paramIndex, 0.0f});
}

bool TestHostCommand::requestResize(int width, int height) {
  std::lock_guard<std::mutex> lock(mutex_);
  // resizeRequests is public and is also read directly by tests without the lock.
  resizeRequests.emplace_back(width, height);
  return resizeAnswer;
}

std::vector<TestHostCommand::Call> TestHostCommand::calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Returns a copy, so the caller can inspect it while other threads keep recording.
  return calls_;
}

void TestHostCommand::clearCalls() {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.clear();
}

PluginInfo TestEffectConfig::defaultInfo() {
  PluginInfo info;
  info.vendorName = "Test Vendor";
  info.vendorUniqueID = "TstV";
  info.vendorSupportEmail = "support@example.com";
  info.pluginName = "Test Effect";
  info.pluginHomepage = "https://example.com/test";
  // This ID equals the fxID that the preset tests pass to makeFXBBank, which is why their banks
  // load and "Xxxx" is rejected.
  info.pluginUniqueID = "Tst1";
  info.publicVersion = {1, 2, 3};
  info.category = PluginCategory::effectOther;
  info.vstBundleIdentifier = "com.example.vst.TestEffect";
  info.auBundleIdentifier = "com.example.audiounit.TestEffect";
  info.aaxBundleIdentifier = "com.example.aax.TestEffect";
  return info;
}

Vec<Parameter*> TestEffectConfig::defaultParameters() {
  Vec<Parameter*> p;
  // Indices match positions in the vector, and the parameters come from mallocNew and are handed
  // to the client.
  p.append(mallocNew<BoolParameter>(0, "On", "", true));
  p.append(mallocNew<LinearFloatParameter>(1, "Level", "dB", -24.0, 24.0, 0.0));
  p.append(mallocNew<IntegerParameter>(2, "Steps", "", 2, 6, 3));
  p.append(mallocNew<EnumParameter>(3, "Mode", "", std::initializer_list<const char*>{"a", "bb", "ccc"}, 1));
  p.append(mallocNew<LogFloatParameter>(4, "Freq", "Hz", 20.0, 20000.0, 1000.0));
  return p;
}

TestEffect::TestEffect(TestEffectConfig config) : config_(std::move(config)) {}

PluginInfo TestEffect::buildPluginInfo() {
  buildLog.push_back("info");
  return config_.info;
}

Vec<LegalIO> TestEffect::buildLegalIO() {
  buildLog.push_back("legalIO");
  Vec<LegalIO> ios;
  for (const LegalIO& io : config_.legalIOs)
    ios.append(io);
  return ios;
}

Vec<Parameter*> TestEffect::buildParameters() {
  buildLog.push_back("parameters");
  // A configured factory takes precedence over the defaults.
  return config_.makeParameters ? config_.makeParameters() : TestEffectConfig::defaultParameters();
}

Vec<Preset*> TestEffect::buildPresets() {
  buildLog.push_back("presets");
  // With no bank, no presets are built and fxbError stays null.
  if (config_.fxbBank.empty())
    return {};
  return loadPresetsFromFXB(*this, config_.fxbBank.data(), config_.fxbBank.size(),
                            config_.fxbMaxCount, &fxbError);
}

int TestEffect::maxFramesInProcess() const {
  // Allowed in a const method because buildLog is mutable.
  buildLog.push_back("maxFrames");
  return config_.maxFramesInProcess;
}

void TestEffect::reset(double sampleRate, int maxFrames, int numInputs, int numOutputs) {
  // processAudio relies on these counts, so reset must run before it. Before the first reset both
  // counts are 0 and nothing is read or written.
  resetInputs_ = numInputs;
  resetOutputs_ = numOutputs;
  if (config_.record)
    resetCalls.push_back({sampleRate, maxFrames, numInputs, numOutputs});
}

void TestEffect::processAudio(const float* const* inputs, float* const* outputs, int frames,
                              TimeInfo timeInfo) {
  // The number is taken before the increment, so the first call is 0, matching scheduleMidiSend's
  // 0-based count.
  const int call = processCount++;
  if (config_.record) {
    // Stores the channel pointers, not the samples they point to.
    ProcessCall record{frames, timeInfo, {}, {}, {}};
    for (int c = 0; c < resetInputs_; ++c)
      record.inputs.push_back(inputs[c]);
    for (int c = 0; c < resetOutputs_; ++c)
      record.outputs.push_back(outputs[c]);
    if (info().receivesMIDI)
      for (const MidiMessage& m : getNextMidiMessages(frames))
        record.midiIn.push_back(m);
    processCalls.push_back(std::move(record));
  }
  // Every entry whose call number matches is sent, so several messages can go out in one call.
  for (const ScheduledSend& s : scheduled_)
    if (s.call == call)
      sendMIDIMessage(s.message);
  // Outputs with no matching input are zeroed. For example, with 1 input and 2 outputs, channel 1
  // gets silence.
  for (int c = 0; c < resetOutputs_; ++c)
    for (int i = 0; i < frames; ++i)
      outputs[c][i] = c < resetInputs_ ? inputs[c][i] * config_.gain : 0.0f;
}

IGraphics* TestEffect::createGraphics() {
  return config_.makeGraphics ? config_.makeGraphics() : nullptr;
}

void TestEffect::scheduleMidiSend(int call, MidiMessage message) {
  scheduled_.push_back({call, message});
}

namespace {

void putBE32(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(uint8_t(v >> 24));
  out.push_back(uint8_t(v >> 16));
  out.push_back(uint8_t(v >> 8));
  out.push_back(uint8_t(v));
}

// Copies exactly four bytes, so `tag` must hold at least four characters.
void putTag(std::vector<uint8_t>& out, const char* tag) {
  for (int i = 0; i < 4; ++i)
    out.push_back(uint8_t(tag[i]));
}

} // namespace

std::vector<uint8_t> makeFXBBank(const char* fxID, const std::vector<FXBProgram>& programs,
                                 int32_t numProgramsField) {
  std::vector<uint8_t> out;
  putTag(out, "CcnK");
  putBE32(out, 0);
  putTag(out, "FxBk");
  putBE32(out, 1);
  putTag(out, fxID);
  putBE32(out, 1);
  // -1 writes the real program count. Any other value lets a test write a count that disagrees
  // with the programs that follow.
  putBE32(out, uint32_t(numProgramsField == -1 ? int32_t(programs.size()) : numProgramsField));
  // 128 zero bytes finish the bank header at 156 bytes, so the first program starts at offset 156.
  out.insert(out.end(), 128, 0);
  for (const FXBProgram& p : programs) {
    putTag(out, "CcnK");
    putBE32(out, 0);
    putTag(out, "FxCk");
    putBE32(out, 1);
    putTag(out, fxID);
    putBE32(out, 1);
    putBE32(out, uint32_t(p.numParamsField == -1 ? int32_t(p.values.size()) : p.numParamsField));
    char name[28] = {};
    // Names longer than 28 bytes are cut. Shorter ones are padded with zeros by the
    // zero-initialised buffer.
    std::memcpy(name, p.name.data(), p.name.size() < 28 ? p.name.size() : 28);
    out.insert(out.end(), name, name + 28);
    for (float v : p.values) {
      uint32_t bits;
      // Copies the float's bit pattern, which is then written big-endian like every other field.
      std::memcpy(&bits, &v, 4);
      putBE32(out, bits);
    }
  }
  return out;
}

} // namespace quadrel::test
