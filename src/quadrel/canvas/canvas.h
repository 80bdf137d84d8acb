#pragma once
// Vector canvas: fills paths of lines, cubic Bezier curves, rectangles,
// circular arcs and circles in a solid colour, anti-aliased, into an RGBA
// image, under an affine transform; the path part of a web canvas, limited
// to fills.
//
// Summary
//   Widgets that draw on the editor's colour overlay hold a Canvas by value,
//   bind it to the area they repaint at the start of every draw
//   (initialize), translate by minus the area's origin so that they draw in
//   image coordinates, and then per shape set the fill style, begin a path,
//   add moveTo, lineTo, bezierCurveTo, rect or arc, and fill; or call
//   fillCircle. Points are transformed, converted to 1/256 pixel and fed to
//   the coverage rasterizer, whose coverage the ColorBlit blends into the
//   pixels with the non-zero rule: overlapping shapes of the same direction
//   saturate, shapes of opposite directions cancel.
//
//   Every subpath is closed before it is filled (moveTo closes the previous
//   one, fill the last), and a new subpath never joins the previous one.
//   A lineTo, bezierCurveTo or arc on a path with no point yet starts its
//   subpath at its own first point, as a web canvas does.
//
// Thread safety
//   A canvas and its target area are used by one thread at a time, the one
//   drawing the widget [ui] [event]. Nothing allocates once the buffers have
//   grown to the largest path drawn.
#include <cstdint>

#include "quadrel/canvas/rasterizer.h"
#include "quadrel/core/vec.h"
#include "quadrel/graphics/color.h"
#include "quadrel/graphics/image.h"

namespace quadrel {

// (x, y) maps to (a x + b y + c, d x + e y + f), in single precision.
struct Transform2D {
  float a = 1, b = 0, c = 0, d = 0, e = 1, f = 0;
};

// Turns the rasterizer's coverage into pixels of one colour.
struct ColorBlit {
  RGBA* pixels = nullptr; // pixel (0, 0) of the target
  int64_t pitch = 0;      // bytes
  int height = 0;         // not used while painting
  uint32_t color = 0;     // r in the lowest byte
  uint16_t colorLanes[8] = {}; // r, g, b, a, r, g, b, a
  uint16_t alphaLanes[8] = {}; // a * 256 in all eight
  int width = 0;               // columns at and past it keep their bytes

  void set(const ImageRef<RGBA>& target, RGBA colour);

  // Paints row y from column x0 to x1 (multiples of 4) from the deltas and
  // cell mask of the rasterizer, zeroing every delta it reads.
  void color_blit(int32_t* acc, const uint64_t* mask, int x0, int x1, int y, WindingRule rule);
};

// The blit function of the canvas's Blitter: user data is a ColorBlit.
void doBlit_ColorBlit(void* userData, int32_t* acc, uint64_t* mask, int x0, int x1, int y);

class Canvas {
public:
  struct State {
    Transform2D transform;
  };

  Canvas();
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  // Binds the canvas to an image (its size is the canvas size) and resets
  // the state: identity transform, opaque black fill.
  void initialize(const ImageRef<RGBA>& target);

  // The colour of the following fills.
  void fillStyle(RGBA colour);

  // Post-multiply the current transform.
  void translate(float tx, float ty);
  void scale(float sx, float sy);

  const Transform2D& transform() const { return states_[states_.length() - 1].transform; }

  void beginPath();
  void moveTo(float x, float y);
  void lineTo(float x, float y);
  void bezierCurveTo(float x1, float y1, float x2, float y2, float x3, float y3);
  void closePath();
  void rect(float x, float y, float width, float height);
  // A line from the current point to the arc's start, then the arc as
  // cubic Beziers of at most a quarter turn. Angles in radians, growing
  // clockwise on screen (y down).
  void arc(float x, float y, float radius, float startAngle, float endAngle, bool anticlockwise = false);

  // Closes the path and fills it with the non-zero rule; the path is then
  // empty.
  void fill();

  // Fills a circle as a path of its own.
  void fillCircle(float x, float y, float radius);

  // For tests: the rasterizer under the canvas.
  const Rasterizer& rasterizer() const { return rasterizer_; }

private:
  void point(float x, float y, float& px, float& py) const;
  void startSubpathAt(float px, float py);
  void lineToTransformed(float px, float py);

  ImageRef<RGBA> image_;
  Rasterizer rasterizer_;
  Blitter blitter_;
  ColorBlit colorBlit_;
  Vec<State> states_;
  bool hasPoint_ = false; // a subpath has begun since beginPath
};

} // namespace quadrel
