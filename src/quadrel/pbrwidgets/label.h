#pragma once
// UILabel: one line of text drawn into the diffuse map (the colour's alpha
// is the emission), centred on the element. A clickable label glows while
// hovered (+40 emission) and more while pressed (+80, until the button is
// released, wherever the pointer is) and opens `targetURL` on a click,
// with the desktop's xdg-open started the way the logo starts it
// (spawnDetached: no shell, the address as the one argument, never waited
// for on the event thread).
//
// The style is read and written through the getter/setter pairs; each
// setter marks the label dirty, so a change shows on the next frame.
//
// Thread safety: the window's threads only [event] [timer] [worker]; the
// setters and the fields are [event] (or [ui] before the window opens).
#include "quadrel/core/string.h"
#include "quadrel/graphics/font.h"
#include "quadrel/gui/element.h"

#include <string_view>

namespace quadrel {

class UILabel : public UIElement {
public:
  // `font` is borrowed and must outlive the label; `text` is copied. A label
  // is not clickable until `clickable` is set (and `targetURL` given). [ui]
  UILabel(UIContext* context, Font* font, std::string_view text, float textSize = 16.0f,
          RGBA textColor = RGBA{0, 0, 0, 0});

  Click onMouseClick(int x, int y, int button, bool isDoubleClick, MouseState mstate) override;
  void onBeginDrag() override;
  void onStopDrag() override;
  void onMouseEnter() override;
  void onMouseExit() override;
  void onDrawPBR(ImageRef<RGBA> diffuseMap, ImageRef<L16> depthMap, ImageRef<RGBA> materialMap,
                 std::span<const box2i> dirtyRects) override;

  virtual Font* font() { return font_; }
  virtual void font(Font* f);
  virtual std::string_view text() { return text_.view(); }
  virtual void text(std::string_view t);
  virtual float textSize() { return textSize_; }
  virtual void textSize(float size);
  virtual float letterSpacing() { return letterSpacing_; }
  virtual void letterSpacing(float spacing);
  virtual RGBA textColor() { return textColor_; }
  virtual void textColor(RGBA color);

  bool clickable = false; // hover feedback, and a click opens targetURL
  String targetURL{"https://example.invalid/"};

private:
  void markDirtyIfClickable();

  Font* font_;
  String text_;
  float textSize_;
  float letterSpacing_ = 0.0f; // pixels
  RGBA textColor_;             // alpha: the emission
};

} // namespace quadrel
