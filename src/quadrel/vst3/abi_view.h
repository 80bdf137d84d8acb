#pragma once
// The editor view a controller hands out, and the host frame around it.
#include "quadrel/vst3/abi_base.h"

namespace quadrel::vst3 {

struct ViewRect {
  int32 left;
  int32 top;
  int32 right;
  int32 bottom;

  int32 getWidth() const noexcept { return right - left; }
  int32 getHeight() const noexcept { return bottom - top; }
};

// Platform type of an X11 parent window id.
inline constexpr const char* kPlatformTypeX11EmbedWindowID = "X11EmbedWindowID";

class IPlugFrame;

class IPlugView : public FUnknown {
public:
  static constexpr Uid iid = Uid::fromWords(0x5BC32507, 0xD06049EA, 0xA6151B52, 0x2B755B29);

  virtual tresult isPlatformTypeSupported(FIDString type) = 0;
  virtual tresult attached(void* parent, FIDString type) = 0;
  virtual tresult removed() = 0;
  virtual tresult onWheel(float distance) = 0;
  virtual tresult onKeyDown(char16 key, int16 keyCode, int16 modifiers) = 0;
  virtual tresult onKeyUp(char16 key, int16 keyCode, int16 modifiers) = 0;
  virtual tresult getSize(ViewRect* size) = 0;
  virtual tresult onSize(ViewRect* newSize) = 0;
  virtual tresult onFocus(TBool state) = 0;
  virtual tresult setFrame(IPlugFrame* frame) = 0;
  virtual tresult canResize() = 0;
  virtual tresult checkSizeConstraint(ViewRect* rect) = 0;

protected:
  ~IPlugView() = default;
};

class IPlugFrame : public FUnknown {
public:
  static constexpr Uid iid = Uid::fromWords(0x367FAF01, 0xAFA94693, 0x8D4DA2A0, 0xED0882A3);

  virtual tresult resizeView(IPlugView* view, ViewRect* newSize) = 0;

protected:
  ~IPlugFrame() = default;
};

} // namespace quadrel::vst3
