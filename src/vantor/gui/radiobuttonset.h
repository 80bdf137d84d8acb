#pragma once
// UIRadioButtonSet: a vertical list of radio buttons, one per value of an
// IntegerParameter (min at the top), drawn into the PBR maps: a dished
// button with a ring, a glowing dot that fades in on the chosen item, and
// a faint glow on the row under the pointer.
//
// A click on a row is one complete gesture that chooses that row's value;
// clicks below the last whole row are not taken.
//
// Thread safety: input, animation and drawing on the window's threads
// [event] [timer] [worker]; the listener operations [any] only mark dirty.
#include "quadrel/client/params.h"
#include "quadrel/core/vec.h"
#include "quadrel/gui/element.h"

namespace vantor {

class UIRadioButtonSet : public quadrel::UIElement, public quadrel::IParameterListener {
public:
  // Listens to `param` (never null; it must outlive the set) until
  // destroyed. Rows are H / n pixels high, n = max - min + 1. [ui]
  UIRadioButtonSet(quadrel::UIContext* context, quadrel::IntegerParameter* param);
  ~UIRadioButtonSet() override; // [ui]

  // ---- style
  quadrel::Color<uint8_t, 3> dotColor{200, 230, 255};
  float radius = 5;                       // button radius in pixels
  quadrel::RGBA ringColor{120, 135, 148, 0};

  // The height of one row: H / n. [any]
  virtual int getHeightByItem() const;

  quadrel::Click onMouseClick(int x, int y, int button, bool isDoubleClick,
                              quadrel::MouseState mstate) override;
  void onMouseMove(int x, int y, int dx, int dy, quadrel::MouseState mstate) override;
  void onMouseExit() override;
  void onAnimate(double dt, double time) override;
  void onDrawPBR(quadrel::ImageRef<quadrel::RGBA> diffuseMap, quadrel::ImageRef<quadrel::L16> depthMap,
                 quadrel::ImageRef<quadrel::RGBA> materialMap,
                 std::span<const quadrel::box2i> dirtyRects) override;

  void onParameterChanged(quadrel::Parameter* p) override { setDirtyWhole(); } // [any]
  void onBeginParameterEdit(quadrel::Parameter* p) override {}
  void onEndParameterEdit(quadrel::Parameter* p) override {}
  void onBeginParameterHover(quadrel::Parameter* p) override {}
  void onEndParameterHover(quadrel::Parameter* p) override {}

  int numItems() const { return n_; }
  int selectedItem() const; // value - min [any]

  quadrel::IntegerParameter* param;
  int lastMouseY = -1;                // [event]
  quadrel::Vec<float> itemHighlight;  // per item, 0 to 1 [timer]

private:
  int n_ = 0;
};

} // namespace vantor
