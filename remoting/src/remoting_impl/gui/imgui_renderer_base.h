// The viewer's overlay as the session core drives it: the connecting
// screen, the data channel for its own sends, window events and the
// observer of the user's requests.
#pragma once

#include <memory>
#include <string>

#include "remoting/src/remoting_impl/data_channel/data_channel_proxy.h"
#include "remoting/src/remoting_impl/window_message.h"

namespace remoting {

class ImGuiRendererBase {
 public:
  // The user's requests. Called on the main thread.
  class GuiObserver {
   public:
    virtual ~GuiObserver() = default;
    // The menu's "Disconnect" or the connecting screen's button.
    virtual void OnGuiDisconnect() = 0;
    // Returns the window's new full-screen state.
    virtual bool OnGuiToggleFullscreen() = 0;
  };

  virtual ~ImGuiRendererBase() = default;

  // Main thread, before anything else. Not owned.
  virtual void SetGuiObserver(GuiObserver* observer) = 0;
  // Main thread: the app id names the per-app files.
  virtual void SetAppId(const std::string& app_id) = 0;
  // Any thread (signaling, time-out, broker client, main): replaces the
  // connecting screen's texts and flags; an empty button text shows no
  // button. Implementations copy the values under their own lock.
  virtual void SetConnectingState(const std::string& status, const std::string& button,
                                  bool in_progress, bool visible) = 0;
  // Signaling thread: the channel for the overlay's own sends.
  virtual void SetDataChannel(std::weak_ptr<DataChannelProxy> data_channel) = 0;
  // Main thread: one window event; true when the overlay used it.
  virtual bool HandleWindowMessage(const WindowMessage& message) = 0;
};

}  // namespace remoting
