/*
 * Builds one label per value of an IntegerParameter, tracks whether the list is open and where the
 * mouse last was, and paints the rows into the raw buffer. Clicks change the parameter in a single
 * begin, set and end gesture. The listener only marks the element dirty, so drawing rereads the
 * value through currentIndex. An optional picture is rescaled in reflow to the width by n rows, so
 * each row crops its own band.
 */
#include "vantor/gui/dropdown.h"

#include "quadrel/core/alloc.h"
#include "quadrel/core/check.h"
#include "quadrel/flatwidgets/picture.h"
#include "quadrel/graphics/draw.h"
#include "quadrel/gui/context.h"
#include "quadrel/gui/paramedit.h"

#include <algorithm>

namespace vantor {

using namespace quadrel;

UIDropdown::UIDropdown(UIContext* context, IntegerParameter* p, Font* f,
                       std::span<const std::string_view> labels)
    : UIBufferedElementRaw(context, UIFlags::flagRaw), param(p), font(f) {
  QUADREL_CHECK_RETURN(p != nullptr, );
  // Example: the range 0..4 gives 5 rows. A range with max below min still gives 1, so rowHeight
  // never divides by zero.
  n_ = std::max(1, p->maxValue() - p->minValue() + 1);
  for (int k = 0; k < n_; ++k) {
    String label;
    if (size_t(k) < labels.size()) {
      label.append(labels[size_t(k)]);
    } else {
      char text[128];
      // Value k maps to k / (n - 1): with 5 items, k = 2 asks for the text at 0.5; a single item
      // asks for 0.
      p->stringFromNormalizedValue(n_ > 1 ? double(k) / double(n_ - 1) : 0.0, text, sizeof text);
      label.append(std::string_view(text));
    }
    itemLabels.append(std::move(label));
  }
  // A null parameter returns before this, which is why the destructor checks param before it stops
  // listening.
  context->listen(param, this);
}

UIDropdown::~UIDropdown() {
  if (param)
    context->stopListening(param, this);
  destroyFree(itemImage);
  destroyFree(resizedItemImage);
}

int UIDropdown::currentIndex() const {
  return param ? std::clamp(param->readValue() - param->minValue(), 0, n_ - 1) : 0;
}

void UIDropdown::setImage(OwnedImage<RGBA>* image) {
  QUADREL_CHECK_RETURN(image != nullptr, );
  hasImage = true;
  showText = false;
  // Passing the stored image again keeps it, rather than freeing what is about to be stored.
  if (image != itemImage)
    destroyFree(itemImage);
  itemImage = image;
  if (!resizedItemImage)
    resizedItemImage = mallocNew<OwnedImage<RGBA>>();
  // Rescaled now, not only at the next size change: the rows show the
  // picture from the next frame on.
  reflow();
  setDirtyWhole();
}

void UIDropdown::reflow() {
  if (!resizedItemImage || !itemImage)
    return;
  const int r = rowHeight();
  // The buffer is sized from the current width and row height; drawing uses it only while both
  // still match.
  resizedItemImage->size(width(), n_ * r);
  rescalePicture(itemImage->toRef(), resizedItemImage->toRef(), 3, context->globalImageResizer());
}

bool UIDropdown::contains(int x, int y) {
  const int r = rowHeight();
  // The unsigned casts reject negative coordinates. When closed, only the first row is hit, so
  // clicks below it pass through.
  return unsigned(x) < unsigned(width()) && unsigned(y) < unsigned(open ? n_ * r : r);
}

Click UIDropdown::onMouseClick(int, int y, int, bool, MouseState mstate) {
  if (!param)
    return Click::unhandled;
  const int r = rowHeight();
  int row;
  if (open) {
    // Example: r = 20 and y = 45 give row 2. A y at or past n * r gives -1, which closes the list
    // without a change.
    row = r > 0 && y >= 0 ? y / r : -1;
    if (row >= n_)
      row = -1;
  } else {
    if (y >= r)
      return Click::unhandled;
    // When closed, the shown row is the current value, so an alt-click there resets it.
    row = currentIndex();
  }
  // Alt with a valid row resets to the default in a gesture of its own, whether the list is open
  // or closed.
  if (mstate.altPressed && row >= 0) {
    setDefaultInOwnGesture(*param);
    open = false;
  } else if (!open) {
    open = true;
  } else {
    if (row >= 0) {
      param->beginParamEdit();
      // Example: with min 1, row 2 sets 3.
      param->setFromGUI(param->minValue() + row);
      param->endParamEdit();
    }
    open = false;
  }
  setDirtyWhole();
  return Click::startDrag;
}

void UIDropdown::onFocusExit() {
  open = false;
  setDirtyWhole();
}

void UIDropdown::onMouseMove(int, int y, int, int, MouseState) {
  lastMouseY = y;
  setDirtyWhole();
}

void UIDropdown::onMouseEnter() {
  if (param)
    param->beginParamHover();
}

void UIDropdown::onMouseExit() {
  if (param)
    param->endParamHover();
  setDirtyWhole();
}

void UIDropdown::onDrawBufferedRaw(ImageRef<RGBA> raw, ImageRef<L8> opacity) {
  const int r = rowHeight();
  if (!param || r <= 0)
    return;
  const int W = raw.w;
  const int current = currentIndex();
  const bool hovered = context->mouseOver == this;
  const int rows = open ? n_ : 1;
  int hoveredRow = -1;
  if (hovered && lastMouseY >= 0)
    hoveredRow = open ? lastMouseY / r : (lastMouseY < r ? current : -1);
  // The picture is used only while the rescaled buffer matches the current size; otherwise only
  // backgrounds and labels are drawn.
  const bool pictures = hasImage && resizedItemImage && resizedItemImage->w == W &&
                        resizedItemImage->h == n_ * r;
  for (int i = 0; i < rows; ++i) {
    const int item = open ? i : current;
    RGBA background = rowColor;
    if (open) {
      if (i == hoveredRow)
        background = rowColorHovered;
      else if (i == current)
        background = rowColorSelected;
    } else if (hoveredRow == current) {
      background = rowColorSelected;
    }
    const box2i row = box2i::rectangle(0, i * r, W, r);
    aaFillRectFloat<true>(raw, 0.0f, float(i * r), float(W), float((i + 1) * r), background, 1.0f);
    if (pictures)
      overBlend(raw.crop(row), resizedItemImage->toRef().crop(box2i::rectangle(0, item * r, W, r)),
                true);
    if (showText && font)
      fillText(raw.crop(row), *font, itemLabels[size_t(item)].view(), textSize, 0.0f, textColor,
               float(W) / 2, float(r) / 2, HorizontalAlignment::center, VerticalAlignment::center);
    // Each drawn row's opacity comes from its background alpha; rows not drawn keep whatever
    // opacity they had.
    fillBox(opacity, row, L8{background.a});
  }
}

} // namespace vantor
