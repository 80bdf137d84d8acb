#pragma once
// UIImageSwitch: an on/off switch for one BoolParameter shown as one of two
// pictures, rescaled to the element and laid over the raw layer by their
// alpha.
//
// A click (any button) is one complete gesture that toggles the value;
// with Alt it sets the default instead. Entering and leaving begin and end
// the parameter's hover. Moves and drags do nothing.
//
// Thread safety: input, layout and drawing on the window's threads
// [event] [worker]; the listener operations [any] only mark dirty.
#include "quadrel/client/params.h"
#include "quadrel/gui/element.h"

namespace quadrel {

class UIImageSwitch : public UIElement, public IParameterListener {
public:
  // Listens to `param` until destroyed. The two pictures (any size) are
  // borrowed: they and the parameter must outlive the switch. [ui]
  UIImageSwitch(UIContext* context, BoolParameter* param, const OwnedImage<RGBA>* imageOn,
                const OwnedImage<RGBA>* imageOff);
  ~UIImageSwitch() override; // [ui]

  // The parameter's value. [any]
  virtual bool getState();

  void reflow() override;
  Click onMouseClick(int x, int y, int button, bool isDoubleClick, MouseState mstate) override;
  void onMouseEnter() override;
  void onMouseExit() override;
  void onDrawRaw(ImageRef<RGBA> rawMap, std::span<const box2i> dirtyRects) override;

  void onParameterChanged(Parameter* p) override { setDirtyWhole(); } // [any]
  void onBeginParameterEdit(Parameter* p) override {}
  void onEndParameterEdit(Parameter* p) override {}
  void onBeginParameterHover(Parameter* p) override {}
  void onEndParameterHover(Parameter* p) override {}

  BoolParameter* param;
  const OwnedImage<RGBA>* imageOn;
  const OwnedImage<RGBA>* imageOff;
  OwnedImage<RGBA> resizedOn, resizedOff; // at the element's size
};

} // namespace quadrel
