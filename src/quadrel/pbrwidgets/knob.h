#pragma once
// UIKnob: the rotary control, bound to one FloatParameter or
// IntegerParameter, drawn into the three PBR maps.
//
// Summary
//   A body (a disc with a depth profile), a ring of LEDs that turns with the
//   value and an optional trail (an arc from a base angle to the value).
//   The user drags vertically (Ctrl or Shift: ten times finer); Alt-click or
//   a double click resets to the default. The body glows while hovered, the
//   LEDs move inward and light up while dragged, with a smooth animation.
//
// Gestures, as the host sees them
//   1. Alt-click or double click: begin, the default, end: one complete
//      gesture of its own, then the drag of 2 starts anyway.
//   2. Drag: begin in onBeginDrag, one automation per change, end in
//      onStopDrag. Once a drag has driven the value to 0 (or 1) at some
//      pointer height, travel past that height does nothing until the
//      pointer comes back to it (the crossing marks); travel counts only
//      from the mark, however far a single pointer event jumps.
//   The knob has no wheel or key handling.
//
// Angles
//   Style angles (trailMinAngle and friends) are measured from straight up,
//   clockwise on screen. get*Angle return them in the sector primitive's
//   convention: atan2 in image coordinates, where 3 pi / 2 points up.
//
// Thread safety
//   Input, layout and animation run on the window's threads under its
//   listener lock [event] [timer]; drawing runs there or on a pool worker
//   [worker], never twice at once for one knob. onParameterChanged may come
//   on any thread, the audio thread included [any]: it only marks dirty.
#include "quadrel/client/params.h"
#include "quadrel/gui/element.h"

#include <limits>

namespace quadrel {

class UIKnob : public UIElement, public IParameterListener {
public:
  // `param` must be a FloatParameter or an IntegerParameter; the knob
  // listens to it until destroyed. [ui]
  UIKnob(UIContext* context, Parameter* param);
  ~UIKnob() override; // [ui]

  // ---- style, read and written by scripts by these names. Lengths are
  // fractions of half the square's side (LED sizes: of the body radius);
  // colour alphas are emission.
  float knobRadius = 0.75f;
  RGBA knobDiffuse{233, 235, 236, 0}; // alpha replaced by the state's emission
  RGBA knobMaterial{0, 255, 128, 255};
  int32_t style = 0; // 0 dished, 1 flat top, 2 cone, 3 dome, else no body depth
  uint8_t emissive = 0;
  uint8_t emissiveHovered = 30;
  uint8_t emissiveDragged = 0;
  int32_t numLEDs = 7;
  float LEDRadiusMin = 0.127f; // a quarter turn away from the value
  float LEDRadiusMax = 0.127f; // at the value
  RGBA LEDDiffuseLit{255, 140, 220, 215};
  RGBA LEDDiffuseUnlit{255, 140, 220, 40};
  RGBA LEDMaterial{128, 128, 255, 255};
  float LEDDistanceFromCenter = 0.8f;
  float LEDDistanceFromCenterDragged = 0.7f;
  uint16_t LEDDepth = 65000;
  bool hasTrail = true;
  RGBA litTrailDiffuse{230, 80, 43, 192};
  RGBA unlitTrailDiffuse{150, 40, 20, 8};
  float trailRadiusMin = 0.85f;
  float trailRadiusMax = 0.97f;
  float trailOffsetX = 0.0f;
  float trailOffsetY = 0.0f;
  float trailMinAngle = -2.3561945f;
  float trailBaseAngle = -2.3561945f;
  float trailMaxAngle = 2.3561945f;
  RGBA litTrailDiffuseAlt{43, 80, 230, 192};
  bool hasAlternateTrail = false;
  float animationTimeConstant = 40.0f;

  // ---- UIElement [event] [timer] [worker]
  Click onMouseClick(int x, int y, int button, bool isDoubleClick, MouseState mstate) override;
  void onMouseMove(int x, int y, int dx, int dy, MouseState mstate) override;
  void onBeginDrag() override;
  void onMouseDrag(int x, int y, int dx, int dy, MouseState mstate) override;
  void onStopDrag() override;
  void onMouseEnter() override;
  void onMouseExit() override;
  void onDrawPBR(ImageRef<RGBA> diffuseMap, ImageRef<L16> depthMap, ImageRef<RGBA> materialMap,
                 std::span<const box2i> dirtyRects) override;
  void onAnimate(double dt, double time) override;

  // Drag sensitivity: the value travel for a drag over the element's
  // height. [event]
  virtual float sensivity() { return sensivity_; }
  virtual float sensivity(float s) { return sensivity_ = s; }

  // The two drawing steps that derived knobs change. [worker]
  virtual void drawTrail(ImageRef<RGBA> diffuseMap, ImageRef<L16> depthMap,
                         ImageRef<RGBA> materialMap, std::span<const box2i> dirtyRects);
  virtual void drawKnob(ImageRef<RGBA> diffuseMap, ImageRef<L16> depthMap,
                        ImageRef<RGBA> materialMap, std::span<const box2i> dirtyRects);

  // ---- IParameterListener: a change marks dirty [any]; the rest [event]
  void onParameterChanged(Parameter* p) override;
  void onBeginParameterEdit(Parameter* p) override {}
  void onEndParameterEdit(Parameter* p) override {}
  void onBeginParameterHover(Parameter* p) override {}
  void onEndParameterHover(Parameter* p) override {}

  // Angles in the drawing convention (3 pi / 2 up, clockwise). [any]
  virtual float getMinAngle();
  virtual float getMaxAngle();
  virtual float getBaseAngle();
  // Between min and max by the parameter's normalized value.
  virtual float getValueAngle();
  virtual void clearCrosspoints(); // [event]

  Parameter* parameter() const { return param; }
  float dragAnimationAmount() const { return dragAnimation; } // [timer] [event]

protected:
  // The knob's square, centred in the element.
  struct Geometry {
    float cx, cy; // centre
    float side;   // s
    float radius; // body radius R
  };
  Geometry geometry() const;
  bool isDragged() const;
  // Stores the parameter's default, or a normalized position, through the
  // parameter's own kind (a knob on another kind is a programming error).
  void setParamDefault();
  void setParamNormalized(double normalized);

  Parameter* param;
  float dragAnimation = 0.0f;
  float sensivity_ = 0.25f;
  bool hoverInsideDisc = false;
  float crossAtMin = std::numeric_limits<float>::infinity();
  float crossAtMax = -std::numeric_limits<float>::infinity();
  float dragValue = 0.0f;

private:
  FloatParameter* floatParam_;
  IntegerParameter* intParam_;
};

} // namespace quadrel
