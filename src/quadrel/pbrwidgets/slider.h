#pragma once
// UISlider: a lit vertical slider for one FloatParameter or
// IntegerParameter, drawn into the PBR maps through private buffers: a
// groove sunk to `trackDepth`, a coloured trail from `trailBase` to the
// value, and a handle with one of four depth profiles that is pressed (up
// to 12 % lower and 6 % narrower) while dragged.
//
// Input, as the host sees it
//   - Drag (any button): begin in onBeginDrag, one automation per change,
//     end in onStopDrag. The value moves by `sensivity` per element height
//     (Ctrl or Shift: a tenth), Alt held during a drag asks for the
//     default; past an end the value stays there until the pointer comes
//     back to where it reached it.
//   - Alt-click or double click: a gesture of its own that sets the
//     default (then the drag of the click starts as usual).
//   - An integer parameter keeps the fraction of a step a slow drag has not
//     yet taken (`remainder`) and steps once it adds up.
//   - Entering and leaving the slider begin and end the parameter's hover.
//
// Geometry, with W x H the element's size and v the normalized value
//   groove: g = round(W * trackWidthRatio) wide, centred, inset from top and
//           bottom by max(0, round((round(H * handleHeightRatio) - g) / 2));
//   handle: h = round((1 - 0.12 p) * H * handleHeightRatio) by
//           w = round((1 - 0.06 p) * W * handleWidthRatio), p the press
//           amount, its top at round((H - h) * (1 - v)), centred across;
//   travel: the value u sits on row trunc(h/2 + (H - h + 4)(1 - u) + 0.5 - 2);
//           the groove's colour covers the rows from the row of 1 up to the
//           row of 0 (exclusive), the trail the rows between the rows of
//           `trailBase` and of v (exclusive of the lower one).
//   Handle depth profiles over its height (pixel centres), linear between:
//     0: 15000, 65535 at a quarter, 51400 at the middle, 65535 at three
//        quarters, 15000; 1: 20000, 50000 at the middle, 20000;
//     2: 50000, 20000 at the middle, 50000; 3: flat 50000; others: none.
//
// Thread safety: input, animation and drawing on the window's threads
// [event] [timer] [worker]; the listener operations [any] only mark dirty.
#include "quadrel/client/params.h"
#include "quadrel/gui/bufferedelement.h"
#include "quadrel/gui/relativedrag.h"

namespace quadrel {

class UISlider : public UIBufferedElementPBR, public IParameterListener {
public:
  // The slider listens to `param` (never null; it must outlive the slider)
  // until destroyed. [ui]
  UISlider(UIContext* context, FloatParameter* param);
  UISlider(UIContext* context, IntegerParameter* param);
  ~UISlider() override; // [ui]

  // ---- style
  uint16_t trackDepth = 30000;
  RGBA trackDiffuse{130, 90, 45, 5};
  RGBA litTrailDiffuse{240, 165, 102, 130};   // value at or above trailBase
  float trackWidthRatio = 0.2f;
  RGBA unlitTrailDiffuse{240, 165, 102, 130}; // value below trailBase
  float trailBase = 0.0f;
  int32_t handleStyle = 0;
  float handleHeightRatio = 0.25f;
  float handleWidthRatio = 0.7f;
  RGBA handleDiffuse{248, 245, 233, 16};
  RGBA handleMaterial{0, 255, 128, 255};

  // ---- UIElement [event] [timer] [worker]
  Click onMouseClick(int x, int y, int button, bool isDoubleClick, MouseState mstate) override;
  void onBeginDrag() override;
  void onMouseDrag(int x, int y, int dx, int dy, MouseState mstate) override;
  void onStopDrag() override;
  void onMouseEnter() override;
  void onMouseExit() override;
  void onAnimate(double dt, double time) override;
  void onDrawBufferedPBR(ImageRef<RGBA> diffuse, ImageRef<L16> depth, ImageRef<RGBA> material,
                         ImageRef<L8> diffuseOpacity, ImageRef<L8> depthOpacity,
                         ImageRef<L8> materialOpacity) override;

  // Normalized travel for a drag over the element's height (1 by default).
  virtual float sensivity() { return sensivity_; }
  virtual void sensivity(float s) { sensivity_ = s; }

  // ---- IParameterListener: a change marks dirty [any]; the rest do nothing
  void onParameterChanged(Parameter* p) override { setDirtyWhole(); }
  void onBeginParameterEdit(Parameter* p) override {}
  void onEndParameterEdit(Parameter* p) override {}
  void onBeginParameterHover(Parameter* p) override {}
  void onEndParameterHover(Parameter* p) override {}

  virtual void clearCrosspoints() { drag.clear(); } // [event]

  Parameter* param;
  float pushedAmount = 0;  // 0 to 1, eases toward 1 while dragged [timer]
  RelativeDrag drag;       // crosspoints [event]
  float remainder = 0;     // fraction of a step an integer parameter has not taken [event]

private:
  float sensivity_ = 1.0f;
  bool integer_ = false;
};

} // namespace quadrel
