#pragma once
// The editor's side of a VST3 instance:
//   QuadrelView      the IPlugView a controller hands out; embeds the
//                    effect's editor window in the host's X11 window and
//                    forwards the host's sizing.
//   VST3HostCommand  the client's IHostCommand in this format: edit gestures
//                    and values go to the host's component handler, resize
//                    requests to its plug frame.
#include "quadrel/vst3/refcount.h"
#include "quadrel/client/interfaces.h"
#include "quadrel/core/mutex.h"
#include "quadrel/vst3/abi.h"

#include <atomic>

namespace quadrel::vst3 {

class VST3Client;

class QuadrelView final : public IPlugView {
public:
  // Holds one reference on `owner` for its whole life. [ui]
  explicit QuadrelView(VST3Client* owner);

  QuadrelView(const QuadrelView&) = delete;
  QuadrelView& operator=(const QuadrelView&) = delete;

  // FUnknown [any]
  tresult queryInterface(const char* iid, void** obj) override;
  uint32 addRef() override;
  uint32 release() override;

  // IPlugView [ui]; the calls that reach the editor hold the view mutex.
  tresult isPlatformTypeSupported(FIDString type) override;
  tresult attached(void* parent, FIDString type) override;
  tresult removed() override;
  tresult onWheel(float distance) override;
  tresult onKeyDown(char16 key, int16 keyCode, int16 modifiers) override;
  tresult onKeyUp(char16 key, int16 keyCode, int16 modifiers) override;
  tresult getSize(ViewRect* size) override;
  tresult onSize(ViewRect* newSize) override;
  tresult onFocus(TBool state) override;
  tresult setFrame(IPlugFrame* frame) override;
  tresult canResize() override;
  tresult checkSizeConstraint(ViewRect* rect) override;

  // addRef, unless the last release has begun. [any]
  bool tryAddRef() noexcept;

private:
  ~QuadrelView();

  // The client's editor, made on first need. Called with the mutex held. [ui]
  IGraphics* takeEditor();

  friend class RefCount;
  RefCount refs_;
  VST3Client* owner_;
  UncheckedMutex mutex_; // [ui]: serialises the view calls and the editor's creation
};

class VST3HostCommand final : public IHostCommand {
public:
  explicit VST3HostCommand(VST3Client* owner) noexcept : owner_(owner) {}

  void beginParamEdit(int paramIndex) override;                   // [event] [ui]
  void paramAutomate(int paramIndex, float normalizedValue) override; // [event] [ui]
  void endParamEdit(int paramIndex) override;                     // [event] [ui]
  bool requestResize(int width, int height) override;             // [event] [ui]
  DAW getDAW() override;                                          // [any]
  PluginFormat getPluginFormat() override;                        // [any]

private:
  VST3Client* owner_;
};

} // namespace quadrel::vst3
