// UIDropdown: opening, choosing and dismissing, and the rows it shows
// closed and open, with labels or picture rows.
#include "vantor/gui/dropdown.h"

#include "../../quadrel/flatwidgets/picture_model.h"
#include "../../quadrel/pbrwidgets/widget_bench.h"
#include "../../quadrel/pbrwidgets/test_font.h"
#include "quadrel/core/alloc.h"
#include "quadrel/flatwidgets/imageswitch.h"

#include <gtest/gtest.h>

namespace vantor {
namespace {

using namespace quadrel;
using namespace quadrel::test;

// On "Mode" {a, bb, ccc} at bb: a list of 60 x 60 (rows of 20) over an
// image switch on "Switch" that its open list covers, and a switch on
// "Tube" beside it.
TEST(UIDropdown, OpenChooseAndDismiss) {
  struct Case {
    const char* what;
    const char* steps;
    const char* calls;
    double value;
    bool open;
  } const cases[] = {
      {"a click opens; nothing reaches the host", "down 30,10; up", "", 0.5, true},
      {"the list chooses a row", "down 30,10; up; down 30,50; up", "b3 a3=1.000 e3", 1.0, false},
      {"the current row is set again", "down 30,10; up; down 30,30; up", "b3 a3=0.500 e3", 0.5, false},
      {"two choices", "down 30,10; up; down 30,5; up; down 30,10; up; down 30,45; up",
       "b3 a3=0.000 e3 b3 a3=1.000 e3", 1.0, false},
      {"closed, a click below the first row reaches the switch", "down 30,30; up", "b4 a4=1.000 e4", 0.5, false},
      {"open, the list covers the switch", "down 30,10; up; down 30,30; up", "b3 a3=0.500 e3", 0.5, false},
      {"alt-click on the closed row sets the default", "host 3 0; down 30,10 alt; up", "b3 a3=0.500 e3", 0.5,
       false},
      {"alt-click on an open row sets the default and closes",
       "host 3 1; down 30,10; up; down 30,5 alt; up", "b3 a3=0.500 e3", 0.5, false},
      {"a click beside the list closes it without a change", "down 30,10; up; down 150,10; up", "", 0.5, false},
      {"a click on another widget closes it", "down 30,10; up; down 100,10; up", "b7 a7=1.000 e7", 0.5, false},
      {"the wheel is not used", "wheel 30,10 1; wheel 30,10 -1", "", 0.5, false},
  };
  const OwnedImage<RGBA> on = solid(4, 4, RGBA{255, 0, 0, 255}), off = solid(4, 4, RGBA{0, 0, 0, 255});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bench bench;
    bench.add<UIImageSwitch>(box2i::rectangle(40, 40, 60, 20),
                                        static_cast<BoolParameter*>(bench.param(kSwitch)), &on, &off);
    auto* dd = bench.add<UIDropdown>(box2i::rectangle(40, 20, 60, 60),
                                     static_cast<IntegerParameter*>(bench.param(kMode)), &lato());
    dd->setZOrder(1);
    bench.add<UIImageSwitch>(box2i::rectangle(130, 20, 30, 20), static_cast<BoolParameter*>(bench.param(kTube)),
                             &on, &off);
    EXPECT_EQ(bench.run(dd, c.steps), c.calls);
    EXPECT_NEAR(bench.value(kMode), c.value, 1e-6);
    EXPECT_EQ(dd->open, c.open);
    EXPECT_EQ(bench.param(kMode)->editCount(), 0);
  }
}

// What the raw layer shows: the buffered rows laid over it at their
// background's opacity. 8-bit channels move by (s o + d (255 - o) + 127) / 255.
RGBA atOpacity(RGBA s, RGBA d, int o) {
  const auto ch = [o](int sc, int dc) { return uint8_t((sc * o + dc * (255 - o) + 127) / 255); };
  return RGBA{ch(s.r, d.r), ch(s.g, d.g), ch(s.b, d.b), ch(s.a, d.a)};
}

OwnedImage<RGBA> drawOver(UIDropdown& dd) {
  OwnedImage<RGBA> img = backgroundImage(dd.width(), dd.height());
  const box2i all(0, 0, dd.width(), dd.height());
  dd.setDirtyWhole(); // redraw the buffer
  dd.onDrawRaw(img.toRef(), std::span<const box2i>(&all, 1));
  return img;
}

// Closed, the list covers only its first row, showing the current item;
// open, every row, the current one and the hovered one in their colours.
// With a picture, rows come from it (over-blended, rounded) and the labels
// go.
TEST(UIDropdown, RowsLabelsAndPictures) {
  Bench bench;
  auto* dd = bench.add<UIDropdown>(box2i::rectangle(40, 20, 60, 60),
                                   static_cast<IntegerParameter*>(bench.param(kMode)), &lato());
  const RGBA bg = dd->rowColor, sel = dd->rowColorSelected, hov = dd->rowColorHovered;
  auto rowPixel = [&](const OwnedImage<RGBA>& img, int row) { return img.scanline(row * 20 + 2)[2]; };
  auto inked = [&](const OwnedImage<RGBA>& img, int row, RGBA under) {
    int n = 0;
    for (int y = row * 20; y < row * 20 + 20; ++y)
      for (int x = 0; x < 60; ++x)
        n += img.scanline(y)[x] != atOpacity(under, background(x, y), under.a);
    return n;
  };

  OwnedImage<RGBA> img = drawOver(*dd);
  EXPECT_EQ(rowPixel(img, 0), atOpacity(bg, background(2, 2), bg.a));
  EXPECT_GT(inked(img, 0, bg), 10); // "bb"
  EXPECT_EQ(img.scanline(30)[30], background(30, 30)); // rows 1 and 2 are not drawn
  EXPECT_EQ(img.scanline(59)[59], background(59, 59));

  bench.run(dd, "down 30,10; up; move 30,45"); // open, pointer on row 2
  img = drawOver(*dd);
  EXPECT_EQ(rowPixel(img, 0), atOpacity(bg, background(2, 2), bg.a));
  EXPECT_EQ(rowPixel(img, 1), atOpacity(sel, background(2, 22), sel.a));
  EXPECT_EQ(rowPixel(img, 2), atOpacity(hov, background(2, 42), hov.a));
  for (int row = 0; row < 3; ++row)
    EXPECT_GT(inked(img, row, row == 0 ? bg : row == 1 ? sel : hov), 5) << row;

  // Picture rows: red, green, blue at half alpha.
  auto* picture = mallocNew<OwnedImage<RGBA>>();
  picture->size(60, 60);
  const RGBA colours[] = {RGBA{250, 0, 0, 128}, RGBA{0, 250, 0, 128}, RGBA{0, 0, 250, 128}};
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 60; ++x)
      picture->scanline(y)[x] = colours[y / 20];
  dd->setImage(picture);
  EXPECT_FALSE(dd->showText);
  img = drawOver(*dd);
  const RGBA rowBg[] = {bg, sel, hov};
  for (int row = 0; row < 3; ++row) {
    SCOPED_TRACE(row);
    const RGBA buffer = overModel(colours[row], rowBg[row], true);
    int off = 0;
    for (int y = row * 20; y < row * 20 + 20; ++y)
      for (int x = 0; x < 60; ++x)
        off += img.scanline(y)[x] != atOpacity(buffer, background(x, y), rowBg[row].a);
    EXPECT_EQ(off, 0); // no label ink
  }

  // Closed again on "ccc": its picture row in the first row.
  bench.run(dd, "down 30,45; up; move 200,150");
  img = drawOver(*dd);
  EXPECT_EQ(rowPixel(img, 0), atOpacity(overModel(colours[2], bg, true), background(2, 2), bg.a));
  EXPECT_EQ(img.scanline(30)[30], background(30, 30));
}

} // namespace
} // namespace vantor
