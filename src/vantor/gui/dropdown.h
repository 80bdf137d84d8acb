#pragma once
// UIDropdown: a list that chooses the value of an IntegerParameter, drawn
// in the raw layer. Closed, it shows one row, the current value; a click
// opens it downward over its neighbours (the element's box is the size of
// the opened list: give it a zOrder above what it covers), and a click on
// a row chooses that value.
//
// Input, as the host sees it
//   - Closed: a click on the shown row opens the list (nothing reaches the
//     host); clicks below it are not taken and go to what lies beneath.
//   - Open: a click on a row is one complete gesture that sets its value
//     and closes the list; a click outside the rows, or the focus going
//     to another element, closes it without a change.
//   - Alt-click on a row (open or closed): one gesture that sets the
//     default, and the list closes.
//   - Entering and leaving begin and end the parameter's hover.
//
// Rows are int(H / n) pixels high, n = max - min + 1. Each shows its label
// (centred) or, after setImage, its row of a picture; their backgrounds
// mark the hovered row and the current value.
//
// Thread safety: input, layout and drawing on the window's threads
// [event] [worker]; the listener operations [any] only mark dirty.
#include "quadrel/client/params.h"
#include "quadrel/core/string.h"
#include "quadrel/core/vec.h"
#include "quadrel/graphics/font.h"
#include "quadrel/gui/bufferedelement.h"

#include <span>
#include <string_view>

namespace vantor {

class UIDropdown : public quadrel::UIBufferedElementRaw, public quadrel::IParameterListener {
public:
  // Listens to `param` until destroyed; `font` is borrowed (both must
  // outlive the dropdown). The row labels are `labels`, one per value from
  // min, or when it is empty the parameter's own text for each value (an
  // EnumParameter's names). [ui]
  UIDropdown(quadrel::UIContext* context, quadrel::IntegerParameter* param, quadrel::Font* font,
             std::span<const std::string_view> labels = {});
  ~UIDropdown() override; // [ui]

  // ---- style
  quadrel::RGBA rowColor{13, 10, 7, 240};
  quadrel::RGBA rowColorHovered{145, 127, 104, 240};
  quadrel::RGBA rowColorSelected{100, 87, 68, 240};
  bool showText = true;
  float textSize = 13;
  quadrel::RGBA textColor{210, 210, 210, 230};

  // Shows rows of `image` (n rows stacked top to bottom, any size) instead
  // of the labels; the dropdown takes ownership (a heap image made with
  // mallocNew). [ui] [event]
  virtual void setImage(quadrel::OwnedImage<quadrel::RGBA>* image);

  bool contains(int x, int y) override;
  void reflow() override;
  quadrel::Click onMouseClick(int x, int y, int button, bool isDoubleClick,
                              quadrel::MouseState mstate) override;
  void onFocusExit() override;
  void onMouseMove(int x, int y, int dx, int dy, quadrel::MouseState mstate) override;
  void onMouseEnter() override;
  void onMouseExit() override;
  void onDrawBufferedRaw(quadrel::ImageRef<quadrel::RGBA> raw,
                         quadrel::ImageRef<quadrel::L8> opacity) override;

  void onParameterChanged(quadrel::Parameter* p) override { setDirtyWhole(); } // [any]
  void onBeginParameterEdit(quadrel::Parameter* p) override {}
  void onEndParameterEdit(quadrel::Parameter* p) override {}
  void onBeginParameterHover(quadrel::Parameter* p) override {}
  void onEndParameterHover(quadrel::Parameter* p) override {}

  int numItems() const { return n_; }
  int rowHeight() const { return n_ ? height() / n_ : 0; }
  int currentIndex() const; // value - min [any]

  quadrel::IntegerParameter* param;
  quadrel::Font* font;
  bool open = false;   // [event]
  int lastMouseY = -1; // [event]
  quadrel::Vec<quadrel::String> itemLabels;
  bool hasImage = false;
  quadrel::OwnedImage<quadrel::RGBA>* itemImage = nullptr;        // owned
  quadrel::OwnedImage<quadrel::RGBA>* resizedItemImage = nullptr; // owned: W by n rows

private:
  int n_ = 0;
};

} // namespace vantor
