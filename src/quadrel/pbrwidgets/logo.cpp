/*
 * Starts an external program for a link without waiting for it, and implements a logo element. The
 * element resizes its owned picture to its own size, glows while the pointer hovers over it or
 * presses it, and opens linkAddress on a click. reflow caches a copy of the picture at the
 * element's size. onAnimate eases `animation` toward 1 while the logo is hovered or dragged, and
 * toward 0 otherwise. onDrawPBR blends the cached copy into the diffuse map and turns `animation`
 * into an emission level.
 */
#include "quadrel/pbrwidgets/logo.h"

#include "quadrel/core/alloc.h"
#include "quadrel/gui/context.h"
#include "quadrel/math/portable.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace quadrel {

namespace {

// The executable path of `program` on PATH, in `out`; false when none.
bool findProgram(const char* program, String& out) {
  // A name containing a slash is used as given and not searched; the X_OK check alone decides the
  // result.
  if (std::strchr(program, '/')) {
    out.append(program);
    return access(program, X_OK) == 0;
  }
  const char* path = std::getenv("PATH");
  if (!path || !*path)
    path = "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    const char* end = std::strchr(path, ':');
    const size_t n = end ? size_t(end - path) : std::strlen(path);
    out.clear();
    // An empty PATH entry, from a leading, trailing or doubled colon, stands for the current
    // directory.
    out.append(n ? std::string_view(path, n) : std::string_view("."));
    out.append('/');
    out.append(program);
    if (access(out.cStr(), X_OK) == 0)
      return true;
    if (!end)
      return false;
    path = end + 1;
  }
}

} // namespace

pid_t spawnDetached(const char* program, const char* argument) {
  // Everything the children need is prepared here: between fork and exec
  // only async-signal-safe calls run, since the host may have threads.
  String path;
  if (!findProgram(program, path))
    return -1;
  char* const argv[] = {const_cast<char*>(program), const_cast<char*>(argument), nullptr};
  const char* file = path.cStr();
  // Double fork: the child only forks the grandchild and exits, so the wait below is brief, and
  // the orphaned grandchild never becomes a zombie of this process.
  const pid_t child = fork();
  if (child < 0)
    return -1;
  if (child == 0) {
    const pid_t grandchild = fork();
    if (grandchild == 0) {
      execve(file, argv, environ);
      _exit(127);
    }
    // Exit status 1 when the grandchild could not be made; the parent reaps the child but never
    // reads the status.
    _exit(grandchild < 0 ? 1 : 0);
  }
  int status;
  // The wait is retried only when a signal interrupts it; any other error ends the loop.
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return child;
}

UILogo::UILogo(UIContext* context, OwnedImage<RGBA>* logo)
    : UIElement(context, UIFlags::flagPBR | UIFlags::flagAnimated), logoImage(logo) {}

UILogo::~UILogo() { destroyFree(logoImage); }

void UILogo::reflow() {
  const int w = width(), h = height();
  if (w <= 0 || h <= 0 || !logoImage)
    return;
  // Skips all work when the cache already matches, so a reflow without a size change costs
  // nothing.
  if (resizedImage.w == w && resizedImage.h == h)
    return;
  resizedImage.size(w, h);
  if (logoImage->w == w && logoImage->h == h) {
    for (int y = 0; y < h; ++y)
      std::memcpy(static_cast<void*>(resizedImage.scanline(y)), logoImage->scanline(y),
                  sizeof(RGBA) * size_t(w));
    return;
  }
  // If the resize fails, the cache is zeroed, so the logo is fully transparent instead of showing
  // stale or uninitialised pixels.
  if (!stbir_resize_uint8(&logoImage->pixels->r, logoImage->w, logoImage->h, logoImage->pitch,
                          &resizedImage.pixels->r, w, h, resizedImage.pitch, 4, 11, &resizer_))
    std::memset(resizedImage.buffer, 0, size_t(resizedImage.pitch) * size_t(h)); // show nothing
}

Click UILogo::onMouseClick(int, int, int, bool, MouseState) {
  spawnDetached("xdg-open", linkAddress.cStr());
  return Click::startDrag;
}

void UILogo::onAnimate(double dt, double) {
  const float target = (context->dragged == this || context->mouseOver == this) ? 1.0f : 0.0f;
  // Exponential approach. With dt 1/60 s and constant 30, e is exp(-0.5) ≈ 0.61, so about 39% of
  // the remaining gap closes each step.
  const float e = float(portable::exp(-dt * double(animationTimeConstant)));
  const float next = animation * e + target * (1.0f - e);
  // Steps smaller than 0.001 are dropped, which stops the redraws once the glow has settled.
  if (std::fabs(next - animation) > 0.001f) {
    animation = next;
    setDirtyWhole();
  }
}

void UILogo::onDrawPBR(ImageRef<RGBA> diffuseMap, ImageRef<L16>, ImageRef<RGBA>,
                       std::span<const box2i> dirtyRects) {
  // reflow sizes the picture; an element placed without one shows nothing.
  if (resizedImage.w != width() || resizedImage.h != height())
    return;
  // Linear blend of the two emission levels, rounded to nearest: off 0, on 40 and animation 0.5
  // give 20.
  const int level =
      int(float(emissiveOff) * (1.0f - animation) + float(emissiveOn) * animation + 0.5f);
  const vec2i o = drawOffset();
  for (const box2i& r : dirtyRects) {
    if (r.empty())
      continue;
    for (int y = r.min.y; y < r.max.y; ++y) {
      RGBA* dst = diffuseMap.scanline(y);
      // The source row is shifted by the draw offset, so src[x] with a map x reads the matching
      // pixel of the picture.
      const RGBA* src = resizedImage.scanline(y + o.y) + o.x;
      for (int x = r.min.x; x < r.max.x; ++x) {
        const uint32_t a = src[x].a, na = 255 - a;
        RGBA& d = dst[x];
        d.r = uint8_t((d.r * na + src[x].r * a) / 255);
        d.g = uint8_t((d.g * na + src[x].g * a) / 255);
        d.b = uint8_t((d.b * na + src[x].b * a) / 255);
        // The picture's alpha is composited using itself as the source value, then scaled by
        // level/256 and raised by defaultEmissive. Example: alpha 255 over alpha 0 gives e 255,
        // then (255*40 + 0 + 128)/256 = 40.
        const uint32_t e = (d.a * na + a * a) / 255;
        d.a = uint8_t((e * uint32_t(level) + uint32_t(defaultEmissive) * 256 + 128) / 256);
      }
    }
  }
}

} // namespace quadrel
