// The viewer's overlay as the session core drives it: the connecting
// screen, the data channel for its own sends, window events and the
// observer of the user's requests.
#pragma once

#include <memory>
#include <string>

#include "remoting/src/remoting_impl/data_channel/data_channel_proxy.h"
#include "remoting/src/remoting_impl/input_handlers/input_dispatcher_observer.h"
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

  // Input, offered to the overlay before the input handler (main thread);
  // true when the overlay used the event.
  virtual bool OnInputEvent(const InputDispatcherObserver::InputEventType& type,
                            const InputDispatcherObserver::InputEvent& event) {
    return false;
  }
  // The receiver of the touch controls' input and the core's four gamepad
  // states (main thread).
  virtual void SetVirtualInputOutput(InputDispatcherObserver* input, GamepadState* gamepads) {}
  // The GUI scale (1.0 on a standard display).
  virtual float GetScale() const { return 1.0f; }
  // Main thread: the relative-mode pointer, in view points.
  virtual void SetVirtualCursorPos(float x, float y, bool visible) {}
  // Main thread: the "Cursor captured" toast.
  virtual void PostCursorCaptureNotification() {}
  // Main thread: the hint that holding Esc (or START) opens the menu.
  virtual void PostMenuNotification(bool gamepad) {}
  // Any thread (the input handler's hold timer): opens the main menu.
  virtual void ShowMainMenu() {}
};

}  // namespace remoting
