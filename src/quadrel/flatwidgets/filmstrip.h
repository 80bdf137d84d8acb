#pragma once
// Filmstrips: pictures of a control in `numFrames` positions stacked top to
// bottom, and the two widgets that show the frame their parameter's value
// chooses: UIFilmstripSlider (a FloatParameter) and UIFilmstripKnob (a
// FloatParameter or IntegerParameter). Both draw only in the raw layer,
// laying the frame over what lies below by its alpha.
//
// Frames
//   The value v (normalized) shows frame round((numFrames - 1) v), rounded
//   half away from zero: with 5 frames v = 0.5 shows frame 2, with 4
//   frames also 2. A frame is rescaled to the element the first time it is
//   shown after a size change (mixed Magic Kernel Sharp 2013 in sRGB; the
//   slider weights colour by alpha, the knob does not), and kept.
//
// Input, as the host sees it
//   - Drag: begin in onBeginDrag, one automation per change, end in
//     onStopDrag. The value moves by `sensivity` per element height (the
//     horizontal slider: per width, rightward up), a tenth with Ctrl or
//     Shift; Alt held asks for the default. Past an end the value stays
//     until the pointer comes back to where it reached it.
//   - Alt-click or double click: a gesture of its own that sets the
//     default, then the drag starts as usual.
//   - The knob takes clicks only inside the disc inscribed in its centred
//     square; the corners pass them to what lies beneath. It drags its own
//     copy of the value, so an integer parameter steps once a slow drag
//     adds up to a step.
//   - Entering and leaving begin and end the parameter's hover. The wheel
//     is not used. After `disable`, drags change nothing.
//
// Thread safety: input, layout and drawing on the window's threads
// [event] [worker] (a frame's first rescale happens while drawing, with
// the widget's own resizer); the listener operations [any] only mark
// dirty.
#include "quadrel/client/params.h"
#include "quadrel/core/vec.h"
#include "quadrel/graphics/resizer.h"
#include "quadrel/gui/element.h"
#include "quadrel/gui/relativedrag.h"

namespace quadrel {

// A filmstrip and its frames rescaled to an element's size.
class FilmstripFrames {
public:
  // `filmstrip` is borrowed; its height is cut into `numFrames` frames
  // (at least 1, and at most one per row). [ui]
  FilmstripFrames(const OwnedImage<RGBA>* filmstrip, int numFrames, int alphaChannel);

  bool valid() const { return filmstrip != nullptr; }
  // The frame a normalized value shows. [any]
  int frameFor(double normalized) const;
  // Sizes the frames for an element of w x h; forgets every rescaled
  // frame when the size changed. [event]
  void resize(int w, int h);
  // Rescales frame i (0 to numFrames - 1) unless it is already. [event] [worker]
  void cacheImage(int frame);
  // Over-blends rows frameTop onward onto the dirty rectangles of `rawMap`,
  // whose (0, 0) is `offset` in the element. [event] [worker]
  void draw(ImageRef<RGBA> rawMap, std::span<const box2i> dirtyRects, vec2i offset, int frameTop);

  const OwnedImage<RGBA>* filmstrip;
  OwnedImage<RGBA> resizedStrip; // w by h * numFrames
  Vec<uint8_t> frameCached;      // per frame: already rescaled
  int numFrames = 0;
  int sourceFrameHeight = 0;     // rows of one frame in `filmstrip`
  int alphaChannel;              // 3, or kResizeNoAlpha
  ImageResizer resizer;          // the widget's own work memory
};

// What the filmstrip slider and knob share: the parameter they listen to,
// the frames, the drag's crosspoints, hover, the drag's gesture and
// disabling. [event] unless said otherwise.
class UIFilmstripControl : public UIElement, public IParameterListener {
public:
  ~UIFilmstripControl() override; // [ui]

  void reflow() override;
  void onBeginDrag() override;
  void onStopDrag() override;
  void onMouseEnter() override;
  void onMouseExit() override;

  // Normalized travel for a drag over the element's length.
  virtual float sensivity() { return sensivity_; }
  virtual void sensivity(float s) { sensivity_ = s; }
  virtual void disable() { disabled = true; }      // for good
  virtual void clearCrosspoints() { drag.clear(); }
  virtual void cacheImage(int frame) { frames.cacheImage(frame); } // [event] [worker]

  void onParameterChanged(Parameter* p) override { setDirtyWhole(); } // [any]
  void onBeginParameterEdit(Parameter* p) override {}
  void onEndParameterEdit(Parameter* p) override {}
  void onBeginParameterHover(Parameter* p) override {}
  void onEndParameterHover(Parameter* p) override {}

  Parameter* param;
  FilmstripFrames frames;
  RelativeDrag drag;
  bool disabled = false;

protected:
  // Listens to `param` (never null) until destroyed. [ui]
  UIFilmstripControl(UIContext* context, Parameter* param, const OwnedImage<RGBA>* filmstrip,
                     int numFrames, int alphaChannel, float sensivity);

private:
  float sensivity_;
};

class UIFilmstripSlider : public UIFilmstripControl {
public:
  // Listens to `param` until destroyed. `filmstrip` holds `numFrames`
  // frames stacked top to bottom; it and the parameter are borrowed and
  // must outlive the slider. `horizontal`: drags run along x. Sensitivity
  // 1: a drag over the slider's length covers the range. [ui]
  UIFilmstripSlider(UIContext* context, FloatParameter* param, const OwnedImage<RGBA>* filmstrip,
                    int numFrames, bool horizontal = false);

  Click onMouseClick(int x, int y, int button, bool isDoubleClick, MouseState mstate) override;
  void onMouseDrag(int x, int y, int dx, int dy, MouseState mstate) override;
  void onDrawRaw(ImageRef<RGBA> rawMap, std::span<const box2i> dirtyRects) override;

  bool horizontal;
};

class UIFilmstripKnob : public UIFilmstripControl {
public:
  // Listens to `param` until destroyed. `filmstrip` holds `numFrames`
  // frames stacked top to bottom; it and the parameter are borrowed and
  // must outlive the knob. Sensitivity 0.5: a drag over the knob's height
  // covers half the range. [ui]
  UIFilmstripKnob(UIContext* context, FloatParameter* param, const OwnedImage<RGBA>* filmstrip,
                  int numFrames);
  UIFilmstripKnob(UIContext* context, IntegerParameter* param, const OwnedImage<RGBA>* filmstrip,
                  int numFrames);

  Click onMouseClick(int x, int y, int button, bool isDoubleClick, MouseState mstate) override;
  void onMouseDrag(int x, int y, int dx, int dy, MouseState mstate) override;
  void onStopDrag() override;
  void onDrawRaw(ImageRef<RGBA> rawMap, std::span<const box2i> dirtyRects) override;

  // sqrt((b - a)^2 + (d - c)^2). [any]
  virtual float distance(float a, float b, float c, float d);
  // Chooses the frame of the current value and rescales it if needed.
  // [event] [worker]
  virtual void setCurrentImage();

  int currentFrame = 0;
  int frameTop = 0;    // first row of currentFrame in frames.resizedStrip
  float dragValue = 0; // the normalized value the drag works on [event]
};

} // namespace quadrel
