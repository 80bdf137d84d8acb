#pragma once
// Plain records that describe a plug-in to the adapters: its information
// record, its supported channel configurations and the transport that comes
// with every processing call.
#include <cstdint>

namespace quadrel {

enum class PluginCategory : int32_t {
  effectAnalysisAndMetering = 0,
  effectDelay = 1,
  effectDistortion = 2,
  effectDynamics = 3,
  effectEQ = 4,
  effectImaging = 5,
  effectModulation = 6,
  effectPitch = 7,
  effectReverb = 8,
  effectOther = 9,
  instrumentDrums = 10,
  instrumentSampler = 11,
  instrumentSynthesizer = 12,
  instrumentMisc = 13,
};

struct PluginVersion {
  int32_t major = 0;
  int32_t minor = 0;
  int32_t patch = 0;

  // major << 16 | minor << 8 | patch, the form stored in state chunks.
  int32_t packed() const noexcept { return major << 16 | minor << 8 | patch; }
};

// The plug-in's description. Every text is a zero-terminated string with
// static storage duration (the effect fills the record with literals); the
// two unique IDs hold exactly four characters. A plug-in that sends MIDI also
// receives MIDI.
struct PluginInfo {
  const char* vendorName = "";
  const char* vendorUniqueID = "Zzzz";
  const char* vendorSupportEmail = "";
  const char* pluginName = "";
  const char* pluginHomepage = "";
  const char* pluginUniqueID = "Zzzz";
  PluginVersion publicVersion;
  bool hasGUI = false;
  bool isSynth = false;
  bool receivesMIDI = false;
  bool sendsMIDI = false;
  PluginCategory category = PluginCategory::effectOther;
  // Reverse-domain identifiers: a prefix, then ".vst.", ".audiounit." or
  // ".aax.", then the plug-in name.
  const char* vstBundleIdentifier = "";
  const char* auBundleIdentifier = "";
  const char* aaxBundleIdentifier = "";
};

// One supported channel configuration.
struct LegalIO {
  int32_t numInputChannels = 0;
  int32_t numOutputChannels = 0;
};

// Host transport, passed by value with every processing call.
struct TimeInfo {
  double tempo = 120.0;      // beats per minute
  int64_t timeInSamples = 0; // position of the block's first frame
  bool isPlaying = false;

  // Moves the position on by `frames`. A host may place its transport
  // anywhere, up to the very end of the 64-bit range: the position then
  // stays at that end instead of overflowing. [audio]
  void advance(int64_t frames) noexcept {
    if (__builtin_add_overflow(timeInSamples, frames, &timeInSamples))
      timeInSamples = frames > 0 ? INT64_MAX : INT64_MIN;
  }
};

} // namespace quadrel
