#pragma once
// The three small interfaces that join the client, the host adapters and the
// editor:
//   IHostCommand  what an adapter offers the client (and through it the
//                 parameters): gesture and value reports, resize requests,
//                 host identification.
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
// host's UI thread only (Client::deliverHostCalls); the client's own
// editor-side host command, which the parameters see, queues instead and may
// be called on the editor's threads too.
class IHostCommand {
public:
  virtual ~IHostCommand() = default;
  // An edit gesture on a parameter starts. [ui]
  virtual void beginParamEdit(int paramIndex) = 0;
  // The editor set a parameter to this normalized value. [ui]
  virtual void paramAutomate(int paramIndex, float normalizedValue) = 0;
  // The gesture on that parameter ends. [ui]
  virtual void endParamEdit(int paramIndex) = 0;
  // Asks the host to resize the editor; true when it accepted. [ui]
  virtual bool requestResize(int width, int height) = 0;
  // [any]
  virtual DAW getDAW() = 0;
  // [any]
  virtual PluginFormat getPluginFormat() = 0;
};

class IClient {
public:
  virtual ~IClient() = default;
  // Passes the request on to the host, which answers later on its UI
  // thread; false when there is no host to ask. [event] [ui]
  virtual bool requestResize(int width, int height) = 0;
  // [any]
  virtual DAW getDAW() = 0;
  // [any]
  virtual PluginFormat getPluginFormat() = 0;
};

// The editor. Every method runs on the host's UI thread under the adapter's
// editor lock. The client owns the editor and destroys it through this
// interface, so the editor must be allocated with mallocNew.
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
