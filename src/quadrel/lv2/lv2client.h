#pragma once
// LV2Client: one LV2 plug-in instance wrapped around one effect client.
//
// Summary
// -------
// The host's LV2 calls arrive here through the C callbacks of lv2_init.h,
// which only guard the floating-point state, cast the handle and forward.
// LV2Client binds the ports, and on every `run` reads the atom input
// (transport position; MIDI for plug-ins that receive it), passes control
// ports that changed to the client, processes the block and reports the
// latency. It is also the client's IHostCommand: editor gestures and values
// become the host UI's touch and port-write calls, resize requests its
// ui:resize calls.
//
// Port layout (the manifest declares the same; P parameters, I inputs,
// O outputs):
//   0 .. P-1          control inputs, normalized parameter values
//   P .. P+I-1        audio inputs
//   P+I .. P+I+O-1    audio outputs
//   P+I+O             latency control output (only when O > 0)
//   next              events input (atom sequence)
//   next + 1          events output (atom sequence; declared only for
//                     plug-ins that send MIDI)
//
// Thread safety
// -------------
// instantiate, activate and the destructor run in the host's instantiation
// context, connectPort and run on its audio thread, never at once (LV2
// threading rules); none of them locks. run allocates only when a block is
// longer than every block before it. The UI methods run on the host's UI
// thread, and so do the IHostCommand methods: the editor's threads only
// queue their gestures, values and resize requests in the client, and the
// UI's idle call (or, for hosts without idle, its port events) delivers
// them (Client::deliverHostCalls). The host's UI functions are therefore
// that thread's alone, and no lock guards them. A host that calls
// port_event or idle from a second thread while one delivers gets an
// immediate return from the second. The audio thread meets the editor only
// through the client's graphics-available flag.
#include "quadrel/client/client.h"
#include "quadrel/core/vec.h"

#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <cstdint>

namespace quadrel {

class LV2Client;

// The handle of one UI the host made for an instance. A host should clean
// up the UI before the instance; one that does not leaves the handle
// without an instance, and every later call on it does nothing.
struct LV2UIInstance {
  LV2Client* instance = nullptr; // [ui]
};

class LV2Client final : public IHostCommand {
public:
  // Takes ownership of `client` and binds itself as its host command.
  // `legalIOIndex` selects the channel configuration. [ui]
  LV2Client(Client* client, int legalIOIndex);
  ~LV2Client() override; // [ui]
  LV2Client(const LV2Client&) = delete;
  LV2Client& operator=(const LV2Client&) = delete;

  // True when the host offers what an instance needs (a URID map). [ui]
  static bool hasRequiredFeatures(const LV2_Feature* const* features) noexcept;

  // Reads the features and sizes everything; false (nothing usable) without
  // a URID map or at an unsupported sample rate. [ui]
  bool instantiate(double sampleRate, const LV2_Feature* const* features);
  // [audio] [ui]
  void connectPort(uint32_t port, void* data) noexcept;
  // The next run resets the client. [ui]
  void activate() noexcept;
  // Input scratch grows and is zeroed, output scratch grows. [audio] [ui]
  void resizeScratchBuffers(int frames);
  // [audio]
  void run(uint32_t frames);

  // Opens the editor in the host's parent window and returns its native
  // window through `widget`. False when no editor or no window could be
  // made. [ui]
  bool instantiateUI(LV2UI_Write_Function writeFunction, LV2UI_Controller controller,
                     LV2UI_Widget* widget, const LV2_Feature* const* features);
  // Port notifications are not needed: the editor listens to the
  // parameters of this very instance; the call delivers the editor's
  // queued host calls. [ui]
  void portEventUI(uint32_t port, uint32_t bufferSize, uint32_t format, const void* buffer);
  // The UI's idle call: delivers the editor's queued host calls. 0 (the UI
  // is still shown). [ui]
  int idleUI();
  // Closes the editor's window, delivers what the closing left queued and
  // forgets the host's UI functions (the host frees them); the editor itself
  // lives on. [ui]
  void cleanupUI();
  // One UI at a time: false when another is attached. [ui]
  bool attachUI(LV2UIInstance* ui);
  // Unlinks the UI from this instance. [ui]
  void detachUI(LV2UIInstance* ui);
  LV2UIInstance* attachedUI() const noexcept { return ui_; } // [ui]

  // IHostCommand: the host's touch, port-write and resize functions. [ui]
  void beginParamEdit(int paramIndex) override;
  void paramAutomate(int paramIndex, float normalizedValue) override;
  void endParamEdit(int paramIndex) override;
  bool requestResize(int width, int height) override;
  // [any]
  DAW getDAW() override;
  PluginFormat getPluginFormat() override;

  Client* client() const noexcept { return client_; } // [any]
  int maxFrames() const noexcept { return maxFrames_; } // [any]
  int latency() const noexcept { return latency_; } // [any]
  const TimeInfo& timeInfo() const noexcept { return timeInfo_; } // [audio]

private:
  void readEvents();
  void readTimePosition(const LV2_Atom_Object_Body* body, uint32_t size);
  void writeMidiOutput();
  // Clears the host's UI functions and features. [ui]
  void forgetHostUI() noexcept;
  void touch(int paramIndex, bool grabbed); // [ui]

  Client* client_;
  int numInputs_ = 0;
  int numOutputs_ = 0;
  int maxFrames_ = 512;
  bool resetPending_ = true;
  int paramCount_ = 0;
  Vec<float*> paramPorts_;
  Vec<float> lastParamValues_;
  Vec<Vec<float>> inputScratch_;
  Vec<Vec<float>> outputScratch_;
  Vec<const float*> inputPorts_;
  Vec<float*> inputBuffers_;
  Vec<float*> outputPorts_;
  Vec<float*> outputBuffers_;
  float* latencyPort_ = nullptr;
  const LV2_Atom_Sequence* eventsInPort_ = nullptr;
  LV2_Atom_Sequence* eventsOutPort_ = nullptr;
  float sampleRate_;
  int latency_ = 0;
  LV2UIInstance* ui_ = nullptr; // [ui]: the UI attached, if any

  LV2_URID uridAtomDouble_ = 0, uridAtomFloat_ = 0, uridAtomInt_ = 0, uridAtomLong_ = 0;
  LV2_URID uridAtomBlank_ = 0, uridAtomObject_ = 0, uridAtomSequence_ = 0;
  LV2_URID uridMidiEvent_ = 0, uridTimePosition_ = 0, uridTimeFrame_ = 0;
  LV2_URID uridTimeBeatsPerMinute_ = 0, uridTimeSpeed_ = 0;

  int legalIOIndex_;
  // The host's UI functions, set by instantiateUI and cleared by cleanupUI.
  // [ui], all four.
  LV2UI_Write_Function uiWriteFunction_ = nullptr;
  LV2UI_Controller uiController_ = nullptr;
  const LV2UI_Touch* uiTouchFeature_ = nullptr;
  const LV2UI_Resize* uiResizeFeature_ = nullptr;
  TimeInfo timeInfo_;
};

} // namespace quadrel
