// A fixed number of frames of the test root, for instruction-counting
// profilers (valgrind --tool=callgrind, perf stat), whose figures stay stable
// on a loaded machine where wall time does not.
//
//   gui_frame_profile full W H WORKERS FRAMES   every frame redraws everything
//   gui_frame_profile knob WORKERS FRAMES       one knob-sized element changes
#include "test_root.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using quadrel::test::TestRoot;

void frame(TestRoot& root) {
  root.recomputeDirtyAreas();
  root.doDraw(quadrel::WindowPixelFormat::BGRA8);
}

int usage() {
  std::fprintf(stderr, "usage: gui_frame_profile full W H WORKERS FRAMES | knob WORKERS FRAMES\n");
  return 2;
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 2)
    return usage();
  const bool full = std::strcmp(argv[1], "full") == 0;
  if (full ? argc != 6 : (std::strcmp(argv[1], "knob") != 0 || argc != 4))
    return usage();
  const int w = full ? std::atoi(argv[2]) : 576, h = full ? std::atoi(argv[3]) : 414;
  const int workers = std::atoi(argv[full ? 4 : 2]), frames = std::atoi(argv[full ? 5 : 3]);
  if (w < 1 || h < 1 || w > 4096 || h > 4096 || frames < 0)
    return usage();
  TestRoot root(workers);
  root.openUI(nullptr, nullptr, nullptr, quadrel::GraphicsBackend(1));
  root.doResize(w, h);
  frame(root);
  for (int i = 0; i < frames; ++i) {
    if (full)
      root.setDirtyWhole(quadrel::UILayer::allLayers);
    else
      root.knob->setDirtyWhole();
    frame(root);
  }
  std::printf("%d %s frames at %dx%d on %d workers\n", frames, full ? "full" : "knob", w, h,
              root.pool().numThreads());
  return 0;
}
