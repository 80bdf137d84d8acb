#pragma once
// The editor's font (Lato Semibold, embedded) for the widget tests that
// draw text; link zorvane_assets.
#include "embedded/latoSemibold.h"
#include "quadrel/graphics/font.h"

namespace quadrel::test {

inline Font& lato() {
  static Font font(zorvane::embedded::latoSemibold, zorvane::embedded::latoSemibold_size);
  return font;
}

} // namespace quadrel::test
