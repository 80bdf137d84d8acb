/*
 * Edits and draws the one-line text box. A click sets active and leaving clears it. Keys change
 * the text only while active, and each dirty rectangle is repainted with the background and the
 * centred text.
 */
#include "quadrel/pbrwidgets/textbox.h"

#include "quadrel/gui/bufferedelement.h"

namespace quadrel {

UITextBox::UITextBox(UIContext* context, Font* f, int size, RGBA color, RGBA background)
    : UIElement(context, UIFlags::flagPBR), font(f), textSize(size), textColor(color),
      backgroundColor(background) {}

Click UITextBox::onMouseClick(int, int, int, bool, MouseState) {
  active = true;
  setDirtyWhole();
  return Click::startDrag;
}

void UITextBox::onMouseEnter() { setDirtyWhole(); }

void UITextBox::onMouseExit() {
  active = false;
  setDirtyWhole();
}

bool UITextBox::onKeyDown(Key key) {
  if (!active)
    return false;
  const uint32_t c = getCharFromKey(key);
  if (key == Key::backspace) {
    // Backspace on an empty text changes nothing, but the key is still taken.
    if (!text.empty())
      text.resize(text.length() - 1);
  } else if (c >= 32 && c < 127) {
    // Delete types character 127 and backspace 9: control characters in
    // the text would be drawn as missing glyphs and handed to the caller.
    text.append(char(c));
  }
  setDirtyWhole();
  return true;
}

void UITextBox::onDrawPBR(ImageRef<RGBA> diffuseMap, ImageRef<L16>, ImageRef<RGBA>,
                          std::span<const box2i> dirtyRects) {
  const vec2i o = drawOffset();
  // cx and cy are the element's centre in map coordinates. Each rectangle's origin is subtracted
  // because the text is drawn into a crop of it. For a 100 by 20 box with no offset and a
  // rectangle starting at x 40, the centre in the crop is (10, 10).
  const float cx = float(width()) / 2 - float(o.x), cy = float(height()) / 2 - float(o.y);
  for (const box2i& r : dirtyRects) {
    if (r.empty())
      continue;
    fillBox(diffuseMap, r, backgroundColor);
    if (font && !text.empty())
      fillText(diffuseMap.crop(r), *font, getText(), float(textSize), 0.5f, textColor,
               cx - float(r.min.x), cy - float(r.min.y), HorizontalAlignment::center,
               VerticalAlignment::center);
  }
}

} // namespace quadrel
