#pragma once
// A small editor of real widgets with its script host: what `wren-run
// --widgets` runs a script against, and the tree the bridge's tests use.
//
// The widgets carry the editor's ids and are bound to the parameters of a
// real ZorvaneClient (no host is attached: nothing reaches one). The root
// has the editor's size rules and is laid out at the default size without
// opening a window.
//
// Thread safety: everything on the calling thread [ui].
#include "quadrel/core/alloc.h"
#include "quadrel/gui/graphics.h"
#include "quadrel/wren/wrensupport.h"
#include "zorvane/eqview.h"
#include "zorvane/main.h"
#include "zorvane/pingpongcontrol.h"
#include "zorvane/taptempo.h"

namespace zorvane {

class ScriptWidgetTree {
public:
  // `collectAlways`: the machine collects at every allocation.
  explicit ScriptWidgetTree(bool collectAlways = false);
  ~ScriptWidgetTree(); // the host first, then the widgets, then the client

  quadrel::WrenSupport& host() { return *host_; }
  quadrel::GUIGraphics& root() { return *root_; }
  ZorvaneClient& client() { return *client_; }

  // The dirty rectangles marked since the last call, both layers.
  quadrel::Vec<quadrel::box2i> takeDirty();

  // The script-visible widgets, named like their ids.
  UIEQView* _eqView;
  UIPingPongPictoControl* _pingpongControl;
  UITapTempo* _tapTempo;

private:
  quadrel::HeapPtr<ZorvaneClient> client_;
  quadrel::HeapPtr<quadrel::GUIGraphics> root_;
  quadrel::HeapPtr<quadrel::WrenSupport> host_;
};

} // namespace zorvane
