/*
 * Turns button rectangles supplied by the layout into a radio control for an integer or boolean
 * parameter, drawn only as emission and depth changes on PBR maps that are already there. The
 * constructor derives the button count from the parameter and listens to the parameter and the
 * optional section, and the destructor stops both. The first accepted setButtonsPositions call
 * allocates the box, clamped-box and animation arrays. Hit tests, animation and drawing then have
 * something to work on. Clicks write the parameter inside a begin/end edit pair, and any parameter
 * change redraws the whole element. onAnimate eases each button's press and dirties only the
 * buttons that moved.
 */
#include "vantor/gui/pushradio.h"

#include "quadrel/core/check.h"
#include "quadrel/gui/context.h"
#include "quadrel/pbrwidgets/animation.h"

#include <algorithm>

namespace quadrel {

UIPushRadio::UIPushRadio(UIContext* context_, Parameter* param, BoolParameter* section)
    : UIElement(context_, UIFlags::flagPBR | UIFlags::flagAnimated), param_(param),
      integer_(dynamic_cast<IntegerParameter*>(param)), boolean_(dynamic_cast<BoolParameter*>(param)),
      section_(section) {
  // One button per value in the inclusive range, so min 0 and max 3 give 4 buttons.
  if (integer_)
    numButtons_ = integer_->maxValue() - integer_->minValue() + 1;
  else if (boolean_)
    numButtons_ = 2;
  else
    fatalError("UIPushRadio: the parameter is neither an IntegerParameter nor a BoolParameter");
  // Listening makes onParameterChanged redraw the buttons when the value changes from anywhere,
  // including the section.
  context->listen(param_, this);
  if (section_)
    context->listen(section_, this);
}

// Unregisters the same parameter and section pairs the constructor registered.
UIPushRadio::~UIPushRadio() {
  context->stopListening(param_, this);
  if (section_)
    context->stopListening(section_, this);
}

// Maps the value to a button index, so min 2 and value 4 give button 2.
int UIPushRadio::currentValue() {
  if (integer_)
    return integer_->readValue() - integer_->minValue();
  return boolean_->readValue() ? 1 : 0;
}

// ------------------------------------------------------------- boxes

void UIPushRadio::setButtonsPositions(std::span<const box2i> boxes) {
  // A rectangle count that differs from numButtons_ returns here with no array touched.
  QUADREL_CHECK_RETURN(boxes.size() == size_t(numButtons_), );
  // The arrays are still empty only before the first accepted call, so they are sized and zeroed
  // once and then reused.
  if (buttonBoxes_.length() == 0) {
    buttonBoxes_.resize(boxes.size());
    clampedBoxes_.resize(boxes.size());
    buttonAnimations_.resize(size_t(numButtons_));
    for (size_t i = 0; i < boxes.size(); ++i)
      buttonBoxes_[i] = clampedBoxes_[i] = box2i();
    for (float& a : buttonAnimations_)
      a = 0.0f;
  }
  // Identical rectangles skip the clamp and the full redraw.
  if (std::equal(boxes.begin(), boxes.end(), buttonBoxes_.begin()))
    return;
  std::copy(boxes.begin(), boxes.end(), buttonBoxes_.begin());
  updateButtonsPositionClamped();
  setDirtyWhole();
}

// Caps each box at the element's size so that setDirty never gets area outside it; a box reaching
// x 120 in a 100-wide element ends at 100. While the size is still 0, the boxes are copied
// unchanged.
void UIPushRadio::updateButtonsPositionClamped() {
  const int w = position.width(), h = position.height();
  for (size_t i = 0; i < buttonBoxes_.length(); ++i) {
    box2i b = buttonBoxes_[i];
    if (w != 0 && h != 0) {
      b.min.x = std::min(b.min.x, w);
      b.max.x = std::min(b.max.x, w);
      b.min.y = std::min(b.min.y, h);
      b.max.y = std::min(b.max.y, h);
    }
    clampedBoxes_[i] = b;
  }
}

void UIPushRadio::reflow() { updateButtonsPositionClamped(); }

// Hover index -1 and out-of-range or empty boxes are ignored, so callers can pass hoveredButton_
// as it is.
void UIPushRadio::setDirtyButton(int index) {
  if (index < 0 || size_t(index) >= clampedBoxes_.length() || clampedBoxes_[size_t(index)].empty())
    return;
  setDirty(clampedBoxes_[size_t(index)]);
}

// Uses the unclamped boxes; the first box that contains the point wins, and -1 means no button.
int UIPushRadio::hitTest(int x, int y) const {
  for (size_t i = 0; i < buttonBoxes_.length(); ++i)
    if (buttonBoxes_[i].contains(vec2i(x, y)))
      return int(i);
  return -1;
}

// ------------------------------------------------------------- input

void UIPushRadio::updateMouse(int x, int y) {
  const int hovered = hitTest(x, y);
  if (hovered == hoveredButton_)
    return;
  // Both the new and the old hovered button are redrawn, so the glow moves without repainting the
  // whole element.
  setDirtyButton(hovered);
  setDirtyButton(hoveredButton_);
  hoveredButton_ = hovered;
}

void UIPushRadio::onMouseMove(int x, int y, int dx, int dy, MouseState mstate) { updateMouse(x, y); }

void UIPushRadio::onMouseEnter() { param_->beginParamHover(); }

void UIPushRadio::onMouseExit() {
  param_->endParamHover();
  setDirtyWhole();
  // Reset after the full redraw so that no button keeps a hover state once the pointer has left.
  hoveredButton_ = -1;
}

Click UIPushRadio::onMouseClick(int x, int y, int button, bool isDoubleClick, MouseState mstate) {
  const int hit = hitTest(x, y);
  const int cur = currentValue();
  // With two buttons, a click on the selected one picks the other, so selected 1 clicked on button
  // 1 gives 0 and any click toggles.
  const int choice = (numButtons_ == 2 && hit == cur) ? 1 - cur : hit;
  if (choice == -1)
    return Click::unhandled;
  // The section value is read under its mutex, and it is switched on in its own edit before the
  // parameter's edit opens.
  if (section_ && enableSectionOnUse) {
    bool sectionOn;
    {
      ScopedLock lock(section_->mutex());
      sectionOn = section_->readValue();
    }
    if (!sectionOn) {
      section_->beginParamEdit();
      section_->setFromGUI(true);
      section_->endParamEdit();
    }
  }
  param_->beginParamEdit();
  if (integer_) {
    const int lo = integer_->minValue(), hi = integer_->maxValue();
    // Alt writes the default; otherwise the value is min + choice, kept inside the range by the
    // clamp.
    integer_->setFromGUI(mstate.altPressed ? integer_->defaultValue()
                                           : std::clamp(lo + choice, lo, hi));
  } else {
    boolean_->setFromGUI(mstate.altPressed ? boolean_->defaultValue() : choice != 0);
  }
  param_->endParamEdit();
  return Click::startDrag;
}

void UIPushRadio::onParameterChanged(Parameter* p) { setDirtyWhole(); }

// ------------------------------------------------------------- animation and drawing

void UIPushRadio::onAnimate(double dt, double time) {
  // Nothing is animated before setButtonsPositions has sized the arrays.
  if (buttonAnimations_.length() == 0)
    return;
  const int cur = currentValue();
  // Each button eases toward 1 when selected and toward 0 otherwise; only buttons that
  // approachTarget reports as changed are redrawn.
  for (size_t i = 0; i < buttonAnimations_.length(); ++i)
    if (approachTarget(buttonAnimations_[i], int(i) == cur ? 1.0 : 0.0, dt, animRate))
      setDirtyButton(int(i));
}

void UIPushRadio::onDrawPBR(ImageRef<RGBA> diffuseMap, ImageRef<L16> depthMap,
                            ImageRef<RGBA> materialMap, std::span<const box2i> dirtyRects) {
  if (buttonAnimations_.length() == 0)
    return;
  const int cur = currentValue();
  // No section counts as on; hover glow is also shown when a click would switch the section on.
  const bool sectionOn = !section_ || section_->readValue();
  const bool hoverShown = sectionOn || enableSectionOnUse;
  const bool pointerHere = context->mouseOver == this;
  // Every dirty rectangle is tested against every unclamped button box, and only their
  // intersection is written.
  for (const box2i& r : dirtyRects) {
    for (size_t i = 0; i < buttonBoxes_.length(); ++i) {
      const box2i b = buttonBoxes_[i];
      if (b.empty())
        continue;
      const box2i area = b.intersection(r);
      if (area.empty())
        continue;
      // The press saturates: a key over a shallow background goes down to
      // 0, never wraps around to the top of the depth range.
      const int offset = int(float(pressDepth) * buttonAnimations_[i]);
      // -1 leaves the diffuse alpha untouched, so unlit buttons keep the background's emission.
      int emission = -1;
      if (int(i) == cur) {
        if (sectionOn)
          emission = selectedEmissive;
        else if (selectedEmissiveSectionOff != 0)
          emission = selectedEmissiveSectionOff;
      } else if (int(i) == hoveredButton_ && pointerHere && hoverShown) {
        emission = hoverEmissive;
      }
      for (int y = area.min.y; y < area.max.y; ++y) {
        L16* z = depthMap.scanline(y);
        RGBA* d = diffuseMap.scanline(y);
        for (int x = area.min.x; x < area.max.x; ++x) {
          // With pressDepth -40000 and animation 0.5 the offset is -20000, so depth 30000 becomes
          // 10000 and depth 15000 stops at 0.
          if (offset != 0)
            z[x].l = uint16_t(std::clamp(int(z[x].l) + offset, 0, 65535));
          if (emission >= 0)
            d[x].a = uint8_t(emission);
        }
      }
    }
  }
}

} // namespace quadrel
