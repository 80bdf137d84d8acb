#pragma once
// UILogo: the maker's logo in the diffuse map, glowing (emission) while
// hovered or pressed; a click opens linkAddress with the desktop's
// xdg-open.
//
// Opening a link
//   xdg-open, found on the executable search path, is started directly
//   (no shell) with the address as its one argument, byte for byte. The
//   event thread never waits for it: an intermediate child starts it and
//   exits at once, so xdg-open belongs to the system's reaper and leaves no
//   zombie in the host, however long it runs. Nothing is reported when it
//   is missing or fails.
//
// Thread safety: the window's threads only [event] [timer] [worker].
#include "quadrel/core/string.h"
#include "quadrel/graphics/resizer.h"
#include "quadrel/gui/element.h"

#include <sys/types.h>

namespace quadrel {

class UILogo : public UIElement {
public:
  // Takes ownership of `logo` (a heap image made with mallocNew). [ui]
  UILogo(UIContext* context, OwnedImage<RGBA>* logo);
  ~UILogo() override;

  void reflow() override;
  Click onMouseClick(int x, int y, int button, bool isDoubleClick, MouseState mstate) override;
  void onDrawPBR(ImageRef<RGBA> diffuseMap, ImageRef<L16> depthMap, ImageRef<RGBA> materialMap,
                 std::span<const box2i> dirtyRects) override;
  void onAnimate(double dt, double time) override;

  String linkAddress{"https://example.invalid/"};
  // ---- script properties
  float animationTimeConstant = 30;
  uint8_t defaultEmissive = 0;
  uint8_t emissiveOn = 40;
  uint8_t emissiveOff = 0;

  float animation = 0;
  OwnedImage<RGBA>* logoImage;
  OwnedImage<RGBA> resizedImage;

private:
  ImageResizer resizer_;
};

// Starts `program` (looked up on PATH unless it holds a '/') with the one
// argument `argument`, without a shell and without waiting for it. Returns
// the process id of the intermediate child, already reaped, or -1 when the
// program is not found or no process could be made. [any]
pid_t spawnDetached(const char* program, const char* argument);

} // namespace quadrel
