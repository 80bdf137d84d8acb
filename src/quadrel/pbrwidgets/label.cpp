/*
 * Keeps a label's font, text, size, spacing and colour, and marks the whole element dirty whenever
 * one of them changes. The draw centres the text in the diffuse map over each dirty rectangle.
 * When the label is clickable, pointer enter, exit, drag start and drag stop only mark it dirty,
 * so the next draw recomputes its raised emission from the context's hover and drag state. A click
 * hands targetURL to spawnDetached from the logo.
 */
#include "quadrel/pbrwidgets/label.h"

#include "quadrel/gui/context.h"
#include "quadrel/pbrwidgets/logo.h"

#include <algorithm>

namespace quadrel {

UILabel::UILabel(UIContext* context, Font* f, std::string_view t, float size, RGBA color)
    : UIElement(context, UIFlags::flagPBR), font_(f), text_(t), textSize_(size), textColor_(color) {}

void UILabel::font(Font* f) {
  setDirtyWhole();
  font_ = f;
}

void UILabel::text(std::string_view t) {
  setDirtyWhole();
  text_.clear();
  text_.append(t);
}

void UILabel::textSize(float size) {
  setDirtyWhole();
  textSize_ = size;
}

void UILabel::letterSpacing(float spacing) {
  setDirtyWhole();
  letterSpacing_ = spacing;
}

void UILabel::textColor(RGBA color) {
  setDirtyWhole();
  textColor_ = color;
}

Click UILabel::onMouseClick(int, int, int, bool, MouseState) {
  if (!clickable)
    return Click::unhandled;
  // Returning startDrag keeps the label the dragged element until release, which gives the +80
  // raise in onDrawPBR. The spawn result is ignored.
  spawnDetached("xdg-open", targetURL.cStr());
  return Click::startDrag;
}

void UILabel::markDirtyIfClickable() {
  if (clickable)
    setDirtyWhole();
}

void UILabel::onBeginDrag() { markDirtyIfClickable(); }
void UILabel::onStopDrag() { markDirtyIfClickable(); }
void UILabel::onMouseEnter() { markDirtyIfClickable(); }
void UILabel::onMouseExit() { markDirtyIfClickable(); }

void UILabel::onDrawPBR(ImageRef<RGBA> diffuseMap, ImageRef<L16>, ImageRef<RGBA>,
                        std::span<const box2i> dirtyRects) {
  if (!font_ || text_.empty())
    return;
  RGBA color = textColor_;
  if (clickable) {
    // A pressed label stays the context's mouse-over element for the whole
    // press, so the press is asked first: otherwise its glow never shows.
    const int raise = context->dragged == this ? 80 : context->mouseOver == this ? 40 : 0;
    // Clamped so a colour already near full alpha cannot wrap: alpha 200 while pressed gives
    // min(255, 280) = 255.
    color.a = uint8_t(std::min(255, int(color.a) + raise));
  }
  const vec2i o = drawOffset();
  // This is the element's centre minus drawOffset(). Each dirty rectangle then subtracts its own
  // corner, because fillText measures from the cropped image's origin. Example: width 100, offset
  // 0 and a rectangle starting at x 30 give 20 in the crop.
  const float cx = float(width()) / 2 - float(o.x), cy = float(height()) / 2 - float(o.y);
  for (const box2i& r : dirtyRects) {
    if (r.empty())
      continue;
    fillText(diffuseMap.crop(r), *font_, text_.view(), textSize_, letterSpacing_, color,
             cx - float(r.min.x), cy - float(r.min.y), HorizontalAlignment::center,
             VerticalAlignment::center);
  }
}

} // namespace quadrel
