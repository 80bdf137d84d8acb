/*
 * Draws and operates the "Ping-Pong" pictogram by replaying one fixed path table into a canvas and
 * filling it in a single colour chosen from the drag, hover and parameter state. A click edits two
 * parameters: the delay section switch is turned on first, then "Ping-Pong" is toggled or reset.
 * The constructor listens to both parameters so that their changes redraw the element, and the
 * destructor stops listening to the same pair. Drawing rebuilds the whole path once for each dirty
 * rectangle.
 */
#include "zorvane/pingpongcontrol.h"

#include "quadrel/gui/context.h"

namespace zorvane {

using quadrel::box2i;
using quadrel::Click;
using quadrel::ImageRef;
using quadrel::RGBA;

namespace {

// Short aliases so the table reads like path data; onDrawRaw tests only for M and L, so any other
// op is drawn as a curve.
constexpr PathCommand::Op M = PathCommand::move, L = PathCommand::line, C = PathCommand::curve;

// Two crossing arrows: the upper arrow whole, then the lower one in two
// parts, broken where it passes under the upper. Every subpath ends on its
// own start.
constexpr PathCommand kPath[] = {
    {M, {401.0f, 127.0f}},
    {C, {347.284f, 131.239f, 296.379f, 154.911f, 260.17f, 195.0f}},
    {C, {231.128f, 227.153f, 211.553f, 269.429f, 175.0f, 294.254f}},
    {C, {134.452f, 321.792f, 84.501f, 317.0f, 38.0f, 317.0f}},
    {L, {38.0f, 386.0f}},
    {C, {61.027f, 386.0f, 85.083f, 388.011f, 108.0f, 385.83f}},
    {C, {156.285f, 381.235f, 200.184f, 366.127f, 237.0f, 333.715f}},
    {C, {269.947f, 304.708f, 288.763f, 263.545f, 320.039f, 233.09f}},
    {C, {335.287f, 218.242f, 354.597f, 207.642f, 375.0f, 201.86f}},
    {C, {383.098f, 199.564f, 391.562f, 197.362f, 400.0f, 197.0f}},
    {L, {400.0f, 230.0f}},
    {C, {400.0f, 233.657f, 399.024f, 239.945f, 403.148f, 241.864f}},
    {C, {405.913f, 243.151f, 408.809f, 241.051f, 411.0f, 239.557f}},
    {C, {417.221f, 235.317f, 423.019f, 230.448f, 429.0f, 225.884f}},
    {C, {449.722f, 210.074f, 470.486f, 194.289f, 491.0f, 178.21f}},
    {C, {495.966f, 174.318f, 501.058f, 170.594f, 505.985f, 166.65f}},
    {C, {508.119f, 164.942f, 511.038f, 162.988f, 511.338f, 160.0f}},
    {C, {511.844f, 154.963f, 503.37f, 150.456f, 500.0f, 147.884f}},
    {C, {487.989f, 138.72f, 475.967f, 129.57f, 464.0f, 120.349f}},
    {C, {449.33f, 109.046f, 434.617f, 97.795f, 420.0f, 86.424f}},
    {C, {416.593f, 83.774f, 408.079f, 74.811f, 403.318f, 77.288f}},
    {C, {399.65f, 79.196f, 401.0f, 86.649f, 401.0f, 90.0f}},
    {L, {401.0f, 127.0f}},
    {M, {38.0f, 126.0f}},
    {L, {38.0f, 195.0f}},
    {C, {83.861f, 195.0f, 131.521f, 191.663f, 172.0f, 217.436f}},
    {C, {184.308f, 225.272f, 194.015f, 235.567f, 204.0f, 246.0f}},
    {C, {209.889f, 241.206f, 213.878f, 234.075f, 218.371f, 228.0f}},
    {C, {227.658f, 215.444f, 236.717f, 202.779f, 247.0f, 191.0f}},
    {C, {238.317f, 178.673f, 224.445f, 168.927f, 212.0f, 160.667f}},
    {C, {179.659f, 139.202f, 140.462f, 128.723f, 102.0f, 126.09f}},
    {C, {80.87f, 124.643f, 59.182f, 126.0f, 38.0f, 126.0f}},
    {M, {307.0f, 268.0f}},
    {C, {292.092f, 285.479f, 279.509f, 305.122f, 265.0f, 323.0f}},
    {C, {272.681f, 333.904f, 285.013f, 342.924f, 296.0f, 350.33f}},
    {C, {325.479f, 370.201f, 363.992f, 384.901f, 400.0f, 385.0f}},
    {L, {400.0f, 422.0f}},
    {C, {400.0f, 425.814f, 398.945f, 432.67f, 403.228f, 434.712f}},
    {C, {406.032f, 436.049f, 408.812f, 433.9f, 411.0f, 432.354f}},
    {C, {417.161f, 428.002f, 422.98f, 423.167f, 429.0f, 418.626f}},
    {C, {449.788f, 402.943f, 470.525f, 387.088f, 491.0f, 371.0f}},
    {C, {495.964f, 367.1f, 501.066f, 363.383f, 505.985f, 359.424f}},
    {C, {508.054f, 357.759f, 511.043f, 355.838f, 511.338f, 352.924f}},
    {C, {511.814f, 348.219f, 505.106f, 344.646f, 502.0f, 342.21f}},
    {C, {491.091f, 333.656f, 480.05f, 325.241f, 469.0f, 316.87f}},
    {C, {452.588f, 304.439f, 436.204f, 291.911f, 420.0f, 279.21f}},
    {C, {416.478f, 276.449f, 407.269f, 266.852f, 402.434f, 270.647f}},
    {C, {399.069f, 273.289f, 400.0f, 279.272f, 400.0f, 283.0f}},
    {L, {400.0f, 316.0f}},
    {C, {377.578f, 313.151f, 354.729f, 306.625f, 336.0f, 293.561f}},
    {C, {325.326f, 286.115f, 317.452f, 275.383f, 307.0f, 268.0f}},
};

} // namespace

// Hands out the same table onDrawRaw fills, so callers see exactly the drawn shape.
std::span<const PathCommand> UIPingPongPictoControl::path() {
  return kPath;
}

UIPingPongPictoControl::UIPingPongPictoControl(quadrel::UIContext* context,
                                               quadrel::BoolParameter* pingPong,
                                               quadrel::BoolParameter* section)
    : UIElement(context, quadrel::UIFlags::flagRaw), RedrawingListener(this),
      pingPongParam_(pingPong), sectionParam_(section) {
  // Both parameters are watched because the "on" colour needs both of them on, and either one
  // changing alters the fill.
  context->listen(pingPong, this);
  context->listen(section, this);
}

UIPingPongPictoControl::~UIPingPongPictoControl() {
  context->stopListening(pingPongParam_, this);
  context->stopListening(sectionParam_, this);
}

Click UIPingPongPictoControl::onMouseClick(int, int, int, bool, quadrel::MouseState mstate) {
  // The section switch changes in a gesture of its own, before the ping-pong edit opens, so the
  // host gets two separate gestures.
  switchOnInOwnGesture(*sectionParam_);
  // One begin/end pair brackets the edit, so the toggle and the Alt-reset each reach the host as a
  // single gesture.
  pingPongParam_->beginParamEdit();
  if (mstate.altPressed)
    pingPongParam_->setFromGUI(pingPongParam_->defaultValue());
  else
    pingPongParam_->toggleFromGUI();
  pingPongParam_->endParamEdit();
  // While the context's dragged pointer is this element, onDrawRaw uses colorDragged; onStopDrag
  // dirties the whole element so that colour is cleared.
  return Click::startDrag;
}

void UIPingPongPictoControl::onMouseEnter() {
  pingPongParam_->beginParamHover();
  // Hover changes the fill of every pixel of the shape, so the whole element is marked dirty
  // rather than a part of it.
  setDirtyWhole();
}

void UIPingPongPictoControl::onMouseExit() {
  pingPongParam_->endParamHover();
  setDirtyWhole();
}

void UIPingPongPictoControl::onDrawRaw(ImageRef<RGBA> rawMap, std::span<const box2i> dirtyRects) {
  // The colour priority is dragged, then hovered, then on, then off; 0.5 is the normalized
  // threshold used to read each bool as on.
  RGBA fill = colorOff;
  if (context->dragged == this)
    fill = colorDragged;
  else if (context->mouseOver == this)
    fill = colorHovered;
  else if (pingPongParam_->getNormalized() >= 0.5 && sectionParam_->getNormalized() >= 0.5)
    fill = colorOn;
  const float W = float(position.width()), H = float(position.height());
  for (const box2i& rect : dirtyRects) {
    // Binding per rectangle keeps each pass inside its own dirty area, which is why the path is
    // begun and filled again for each one.
    bindCanvasToArea(canvas_, rawMap, rect);
    // The path is scaled after translation, so a point maps to ((x + 190) · W/960, (y + 40) ·
    // H/600); for a 480 × 300 element, (38, 126) lands at (114, 83).
    canvas_.scale(W / frameWidth, H / frameHeight);
    canvas_.translate(offsetX, offsetY);
    canvas_.fillStyle(fill);
    canvas_.beginPath();
    for (const PathCommand& c : kPath) {
      if (c.op == M)
        canvas_.moveTo(c.v[0], c.v[1]);
      else if (c.op == L)
        canvas_.lineTo(c.v[0], c.v[1]);
      else
        canvas_.bezierCurveTo(c.v[0], c.v[1], c.v[2], c.v[3], c.v[4], c.v[5]);
    }
    canvas_.fill();
  }
}

} // namespace zorvane
