#pragma once
// UITextBox: a one-line text entry drawn into the diffuse map: a flat
// background (its alpha is the emission) with the text centred on it.
//
// A click activates the box until the pointer leaves it; while active it
// takes every key: backspace removes the last character, a key that types
// a printable character appends it, and other keys (arrows, Enter, Escape,
// Delete) are taken without changing the text. While inactive it refuses
// keys, which then go on to other elements. The text has no cursor: it is
// edited at its end.
//
// Thread safety: the window's threads [event] [worker]. getText [event]:
// it reads the text the event thread edits.
#include "quadrel/core/vec.h"
#include "quadrel/graphics/font.h"
#include "quadrel/gui/element.h"

#include <string_view>

namespace quadrel {

class UITextBox : public UIElement {
public:
  // `font` is borrowed and must outlive the box; `textSize` in pixels. [ui]
  UITextBox(UIContext* context, Font* font, int textSize, RGBA textColor = RGBA{230, 230, 230, 0},
            RGBA backgroundColor = RGBA{40, 40, 40, 0});

  Click onMouseClick(int x, int y, int button, bool isDoubleClick, MouseState mstate) override;
  void onMouseEnter() override;
  void onMouseExit() override;
  bool onKeyDown(Key key) override;
  void onDrawPBR(ImageRef<RGBA> diffuseMap, ImageRef<L16> depthMap, ImageRef<RGBA> materialMap,
                 std::span<const box2i> dirtyRects) override;

  // The typed text (not zero-terminated). [event]
  virtual std::string_view getText() { return std::string_view(text.data(), text.length()); }

  Font* font;
  int textSize;
  RGBA textColor;
  RGBA backgroundColor; // diffuse fill, emission included
  bool active = false;  // the box takes keys [event]
  Vec<char> text;       // [event]
};

} // namespace quadrel
