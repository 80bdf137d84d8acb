#pragma once
// The three small interfaces that join the client, the host adapters and the
// editor:
//   IHostCommand  what an adapter offers the client: gesture and value
//                 reports, resize requests, host identification. It calls
//                 the host, so the client alone calls it.
//   IClient       what the editor may ask of its client.
//   IGraphics     what the client and the adapters ask of the editor.
// Each method carries the threads it may be called on.
#include "quadrel/client/daw.h"

#include <cstdint>

namespace quadrel {

// The kind of parent window handed to IGraphics::openUI. The X11 editor
// accepts platformDefault and x11; 1 to 3 name other platforms' windows and
// are refused, as is anything above 4.
enum class GraphicsBackend : int32_t {
  platformDefault = 0,
  x11 = 4,
};

// An adapter's host command calls the host, so the client calls it on the
// host's UI thread only (Client::deliverHostCalls). The editor and the
// parameters never see it: what they report waits in the client's queue.
class IHostCommand {
public:
  virtual ~IHostCommand() = default;
  // An edit gesture on a parameter starts. [ui]
  virtual void beginParamEdit(int paramIndex) = 0;
  // The editor set a parameter to this normalized value. [ui]
  virtual void paramAutomate(int paramIndex, float normalizedValue) = 0;
  // The gesture on that parameter ends. [ui]
  virtual void endParamEdit(int paramIndex) = 0;
  // Asks the host to resize the editor; true when the host accepted. [ui]
  virtual bool requestResize(int width, int height) = 0;
  // [any]
  virtual DAW getDAW() = 0;
  // [any]
  virtual PluginFormat getPluginFormat() = 0;
};

class IClient {
public:
  virtual ~IClient() = default;
  // Queues the request for the host, which answers later on its UI thread
  // (IGraphics::nativeWindowResize or onResizeRefused); false when it cannot
  // be queued: no host to ask, or too much waiting for the host already.
  // [event] [ui]
  virtual bool queueResizeRequest(int width, int height) = 0;
  // [any]
  virtual DAW getDAW() = 0;
  // [any]
  virtual PluginFormat getPluginFormat() = 0;
};

// The editor. Every method runs on the host's UI thread. The client owns the
// editor and destroys it through this interface, so the editor must be
// allocated with mallocNew.
class IGraphics {
public:
  virtual ~IGraphics() = default;

  // Opens the editor's window as a child of the native window in
  // `parentInfo` (the screen's root when null) and returns the window's
  // native id; `client` is kept for later requests. [ui]
  virtual void* openUI(void* parentInfo, void* controlInfo, IClient* client,
                       GraphicsBackend backend) = 0;
  // Destroys the window, keeps the editor. [ui]
  virtual void closeUI() = 0;
  // [ui]
  virtual void getGUISize(int* width, int* height) = 0;
  // [ui]
  virtual bool isResizeable() = 0;
  // In place: the largest valid size inside the given one. [ui]
  virtual void getMaxSmallerValidSize(int* width, int* height) = 0;
  // In place: the valid size nearest to the given one. [ui]
  virtual void getNearestValidSize(int* width, int* height) = 0;
  // Resizes the open window; true when it took the size. [ui]
  virtual bool nativeWindowResize(int width, int height) = 0;
  // The editor is about to ask the host for this size. [ui]
  virtual void onResizeRequested(int width, int height) {}
  // The host refused the editor's last resize request. [ui]
  virtual void onResizeRefused() {}
};

} // namespace quadrel
