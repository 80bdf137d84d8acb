/*
 * Builds a windowless editor root holding three real widgets bound to a client's parameters, then
 * attaches a script host to it. The constructor lays the root out at the default size before the
 * host exists. It hands the host to the root's UI context through user-pointer slot 0, then drains
 * the dirty lists, so takeDirty returns only what is marked later. The destructor clears that slot
 * before releasing the host, and releases the host before the root.
 */
#include "widget_tree.h"

#include "zorvane/gui.h"
#include "zorvane/script_exports.h"

// Lists the three widget fields by name; the constructor gives each widget the same name as its
// id.
QUADREL_SCRIPT_WIDGETS(zorvane::ScriptWidgetTree, _eqView, _pingpongControl, _tapTempo)

namespace zorvane {

namespace {

// Allocates a W on the root's UI context with any extra constructor arguments, makes it a child of
// the root, and gives it its id and box.
template <class W, class... Args>
W* addWidget(quadrel::GUIGraphics& root, const char* id, quadrel::box2i position, Args... args) {
  W* w = quadrel::mallocNew<W>(root.uiContext, args...);
  root.addChild(w);
  w->setId(id);
  w->setPosition(position);
  return w;
}

} // namespace

ScriptWidgetTree::ScriptWidgetTree(bool collectAlways)
    : client_(quadrel::createClient<ZorvaneClient>()) {
  using quadrel::box2i;
  // static_cast does no check, so each index passed below must name a parameter of the cast kind.
  auto floatParam = [&](int i) { return static_cast<quadrel::FloatParameter*>(client_->param(i)); };
  auto boolParam = [&](int i) { return static_cast<quadrel::BoolParameter*>(client_->param(i)); };
  root_.reset(quadrel::mallocNew<quadrel::GUIGraphics>(ZorvaneGUI::sizeConstraints(),
                                                       quadrel::UIFlags::flagPBR |
                                                           quadrel::UIFlags::flagAnimated |
                                                           quadrel::UIFlags::flagDrawAlonePBR,
                                                       1));
  quadrel::GUIGraphics& r = *root_;
  _eqView = addWidget<UIEQView>(r, "_eqView", box2i::rectangle(180, 250, 216, 110), boolParam(24),
                                floatParam(13), floatParam(14), floatParam(15), floatParam(16),
                                floatParam(17));
  _pingpongControl = addWidget<UIPingPongPictoControl>(
      r, "_pingpongControl", box2i::rectangle(440, 300, 48, 30), boolParam(21), boolParam(18));
  _tapTempo = addWidget<UITapTempo>(r, "_tapTempo", box2i::rectangle(500, 300, 40, 20),
                                    floatParam(19), boolParam(18));
  r.openUI(nullptr, nullptr, nullptr, quadrel::GraphicsBackend(1)); // a backend without a window
  r.doResize(ZorvaneGUI::defaultWidth, ZorvaneGUI::defaultHeight);

  host_.reset(quadrel::mallocNew<quadrel::WrenSupport>(r.uiContext));
  r.uiContext->setUserPointer(0, host_.get());
  host_->setCollectAtEveryAllocation(collectAlways);
  host_->registerScriptExports<ScriptWidgetTree>();
  // Throws away the rectangles marked while the widgets were built and resized, so a caller's
  // first takeDirty sees only its own changes.
  takeDirty();
}

ScriptWidgetTree::~ScriptWidgetTree() {
  if (root_)
    root_->uiContext->setUserPointer(0, nullptr);
  host_.reset();
  root_.reset();
}

quadrel::Vec<quadrel::box2i> ScriptWidgetTree::takeDirty() {
  quadrel::Vec<quadrel::box2i> rects;
  // Both layers go into one vector, PBR rectangles first.
  root_->uiContext->dirtyListPBR.pullAllRectangles(rects);
  root_->uiContext->dirtyListRaw.pullAllRectangles(rects);
  return rects;
}

} // namespace zorvane
