/*
 * Describes the effect to the quadrel framework and processes audio as a plain delay.
 * buildPluginInfo, buildLegalIO, buildParameters and buildPresets give one 2-in 2-out layout, 25
 * parameters and 10 presets. processAudio delays every input channel by latencySamples and scales
 * it by Out Gain while Enabled is on. reset must run before processAudio, since it sizes and
 * clears the delay line that processAudio reads and writes in step with one shared position.
 * Parameter indices are positional, so buildPresets and processAudio depend on the order in which
 * buildParameters appends.
 */
#pragma once
// A stand-in for the effect while its engine is being written: the same
// description (name, identifier, category, 25 parameters, 10 presets, stereo
// I/O, latency), and as processing only the latency delay and the output
// gain. It lets the LV2 bundle, its manifest and the host tests work end to
// end; the build switches to the real effect as soon as its library exists.
#include "quadrel/client/client.h"
#include "quadrel/core/vec.h"

#include <cmath>
#include <cstring>

namespace zorvane {

class StandInClient final : public quadrel::Client {
public:
  // Makes one block of delay_ floats per input channel and zeroes it, so the first delay_ output
  // samples of each channel are silence.
  void reset(double sampleRate, int maxFrames, int numInputs, int) override {
    delay_ = latencySamples(sampleRate);
    channels_ = numInputs;
    line_.resize(size_t(channels_) * size_t(delay_));
    std::memset(line_.data(), 0, line_.length() * sizeof(float));
    pos_ = 0;
    (void)maxFrames;
  }

  int latencySamples(double sampleRate) const override {
    // Takes 0.0174 s of audio rounded to the nearest sample, forces it even and adds 19, so the
    // result is odd. At 44100 Hz, 767.34 rounds to 767, becomes 766 and gives 785; at 48000 Hz,
    // 835 gives 853.
    const int t = int(double(float(sampleRate) * 0.0174f) + 0.5);
    return t / 2 * 2 + 19;
  }
  int maxFramesInProcess() const override { return 128; }

  void processAudio(const float* const* inputs, float* const* outputs, int frames,
                    quadrel::TimeInfo) override {
    // Parameter 0 is Enabled and 8 is Out Gain, by their place in buildParameters. When disabled
    // the signal keeps its delay at unity gain, so the reported latency still holds.
    const bool enabled = static_cast<quadrel::BoolParameter*>(param(0))->readValue();
    const double outGain = static_cast<quadrel::FloatParameter*>(param(8))->readValue();
    // Converts dB to amplitude: +6 dB gives about 2.0 and -18 dB about 0.126.
    const float gain = enabled ? float(std::pow(10.0, outGain / 20.0)) : 1.0f;
    for (int n = 0; n < frames; ++n) {
      for (int c = 0; c < channels_; ++c) {
        // Reading the slot before overwriting it returns the sample written exactly delay_ frames
        // ago.
        float& slot = line_[size_t(c) * size_t(delay_) + size_t(pos_)];
        const float out = slot;
        slot = inputs[c][n];
        outputs[c][n] = out * gain;
      }
      // One position, shared by all channels, advances once per frame and wraps at delay_.
      pos_ = pos_ + 1 == delay_ ? 0 : pos_ + 1;
    }
  }

protected:
  quadrel::PluginInfo buildPluginInfo() override {
    quadrel::PluginInfo info;
    info.vendorName = "Vantor";
    info.vendorUniqueID = "Vntr";
    info.vendorSupportEmail = ZORVANE_SUPPORT_EMAIL;
    info.pluginName = "Zorvane";
    info.pluginHomepage = ZORVANE_HOMEPAGE;
    info.pluginUniqueID = "Kq72";
    info.publicVersion = {1, 0, 2};
    info.hasGUI = true;
    info.category = quadrel::PluginCategory::effectPitch;
    return info;
  }

  quadrel::Vec<quadrel::LegalIO> buildLegalIO() override {
    quadrel::Vec<quadrel::LegalIO> ios;
    ios.append({2, 2});
    return ios;
  }

  // The lambdas take the next index from the vector's length, so each parameter's id equals its
  // position; Quality and Time Div pass 4 and 5 by hand, which match their place.
  quadrel::Vec<quadrel::Parameter*> buildParameters() override {
    using namespace quadrel;
    Vec<Parameter*> p;
    auto linear = [&](const char* name, const char* label, double lo, double hi, double def) {
      p.append(mallocNew<LinearFloatParameter>(int(p.length()), name, label, lo, hi, def));
    };
    auto toggle = [&](const char* name, bool def) {
      p.append(mallocNew<BoolParameter>(int(p.length()), name, "", def));
    };
    auto logarithmic = [&](const char* name, const char* label, double lo, double hi, double def) {
      p.append(mallocNew<LogFloatParameter>(int(p.length()), name, label, lo, hi, def));
    };
    toggle("Enabled", true);
    linear("Pitch", "st", -24, 24, 0);
    linear("Formant", "st", -24, 24, 0);
    linear("L/R Shift", "cents", -50, 50, 0);
    p.append(mallocNew<EnumParameter>(4, "Quality", "",
                                      std::initializer_list<const char*>{"SOFT", "STD", "MAX"}, 1));
    p.append(mallocNew<IntegerParameter>(5, "Time Div", "", 2, 6, 3));
    linear("Stereo Link", "%", 0, 100, 100);
    linear("Tonal Boost", "", -10, 10, 0);
    linear("Out Gain", "dB", -18, 18, 0);
    linear("Wet", "%", 0, 100, 100);
    toggle("Rate", false);
    toggle("Game", false);
    toggle("Tube", false);
    linear("EQ Low", "dB", -24, 12, 0);
    linear("EQ Mid", "dB", -24, 12, 0);
    linear("EQ High", "dB", -24, 12, 0);
    logarithmic("EQ Cross1", "hz", 20, 20000, 200);
    logarithmic("EQ Cross2", "hz", 20, 20000, 2000);
    toggle("Delay", false);
    logarithmic("Time", "", 40, 1000, 200);
    linear("Fdbk", "", -60, -1, -9.9);
    toggle("Ping-Pong", false);
    linear("Delay Pan", "deg", -90, 90, 0);
    linear("Diffusion", "%", 0, 100, 0);
    toggle("Spectrum", true);
    return p;
  }

  quadrel::Vec<quadrel::Preset*> buildPresets() override {
    // The factory bank's names, and its values of "Pitch", "Wet", "Tube",
    // "Delay" and "Spectrum"; every other parameter keeps its default.
    struct Entry {
      const char* name;
      float pitch, wet;
      bool tube, delay, spectrum;
    };
    static const Entry kBank[] = {
        {"Default", 0.0f, 100.0f, false, false, true},
        {"Approaching", 0.23f, 59.86f, true, true, true},
        {"Octaver Support", -12.0f, 50.09f, true, false, true},
        {"Quint Support", -7.0f, 49.91f, false, false, false},
        {"Broken Radio", 0.13f, 86.12f, true, true, true},
        {"Lunar Attraction", 0.0f, 72.90f, true, true, true},
        {"Chorusey", 0.35f, 49.52f, true, true, true},
        {"Upper Scale", 12.0f, 23.30f, true, false, false},
        {"Magical Effect", 2.98f, 100.0f, true, true, true},
        {"Endless Fall", -0.62f, 70.18f, true, true, true},
    };
    quadrel::Vec<quadrel::Preset*> presets;
    for (const Entry& e : kBank) {
      quadrel::Preset* preset = makeDefaultPreset();
      preset->setName(e.name);
      // Preset values are normalised to 0..1. Pitch maps -24..24 as (p + 24) / 48, so -12 gives
      // 0.25 and 12 gives 0.75, and wet percent is divided by 100. Indices 1, 9, 12, 18 and 24 are
      // Pitch, Wet, Tube, Delay and Spectrum.
      preset->setValue(1, (e.pitch + 24.0f) / 48.0f);
      preset->setValue(9, e.wet / 100.0f);
      preset->setValue(12, e.tube ? 1.0f : 0.0f);
      preset->setValue(18, e.delay ? 1.0f : 0.0f);
      preset->setValue(24, e.spectrum ? 1.0f : 0.0f);
      presets.append(preset);
    }
    return presets;
  }

private:
  // Channel-major: channel c occupies slots c * delay_ to c * delay_ + delay_ - 1.
  quadrel::Vec<float> line_;
  int delay_ = 1;
  int channels_ = 0;
  // Read and write index within each channel's block, from 0 to delay_ - 1.
  int pos_ = 0;
};

} // namespace zorvane
