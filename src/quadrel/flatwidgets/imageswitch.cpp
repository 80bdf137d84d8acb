/*
 * A two-picture toggle: reflow rescales both pictures to the element with the context's shared
 * resizer, a click flips or resets the BoolParameter in one edit gesture, and drawing over-blends
 * the picture matching the value onto the dirty rectangles.
 */
#include "quadrel/flatwidgets/imageswitch.h"

#include "quadrel/core/check.h"
#include "quadrel/flatwidgets/picture.h"
#include "quadrel/gui/context.h"

namespace quadrel {

UIImageSwitch::UIImageSwitch(UIContext* context, BoolParameter* p, const OwnedImage<RGBA>* on,
                             const OwnedImage<RGBA>* off)
    : UIElement(context, UIFlags::flagRaw), param(p), imageOn(on), imageOff(off) {
  // Unless the parameter and both pictures are given, the switch does not listen.
  QUADREL_CHECK_RETURN(p != nullptr && on != nullptr && off != nullptr, );
  context->listen(param, this);
}

UIImageSwitch::~UIImageSwitch() {
  if (param)
    context->stopListening(param, this);
}

bool UIImageSwitch::getState() { return param && param->readValue(); }

void UIImageSwitch::reflow() {
  if (!imageOn || !imageOff)
    return;
  resizedOn.size(width(), height());
  resizedOff.size(width(), height());
  // Channel 3 is the alpha, so colour is weighted by it; both pictures are rescaled again at every
  // reflow.
  rescalePicture(imageOn->toRef(), resizedOn.toRef(), 3, context->globalImageResizer());
  rescalePicture(imageOff->toRef(), resizedOff.toRef(), 3, context->globalImageResizer());
}

Click UIImageSwitch::onMouseClick(int, int, int, bool, MouseState mstate) {
  if (!param)
    return Click::unhandled;
  param->beginParamEdit();
  // The whole change sits inside one begin/end pair. startDrag is returned, but drags change
  // nothing.
  param->setFromGUI(mstate.altPressed ? param->defaultValue() : !param->readValue());
  param->endParamEdit();
  return Click::startDrag;
}

void UIImageSwitch::onMouseEnter() {
  if (param)
    param->beginParamHover();
  setDirtyWhole();
}

void UIImageSwitch::onMouseExit() {
  if (param)
    param->endParamHover();
  setDirtyWhole();
}

void UIImageSwitch::onDrawRaw(ImageRef<RGBA> rawMap, std::span<const box2i> dirtyRects) {
  const OwnedImage<RGBA>& picture = getState() ? resizedOn : resizedOff;
  // Nothing is drawn until reflow has sized the picture to the element.
  if (picture.w != width() || picture.h != height())
    return; // not laid out yet
  const vec2i o = drawOffset();
  for (const box2i& r : dirtyRects)
    if (!r.empty())
      overBlend(rawMap.crop(r), picture.toRef().crop(r.translate(o)));
}

} // namespace quadrel
