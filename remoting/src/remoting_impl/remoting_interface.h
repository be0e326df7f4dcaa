// The session core's public interface. One core runs one remote session in
// either role; it is created by remoting::RemotingFactory::CreateRemoting and
// owned (and deleted) by its creator: the host entry, or the viewer's view.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "remoting/src/remoting_impl/window_message.h"

namespace remoting {

// Unless noted, every operation is called on the main thread.
class RemotingInterface {
 public:
  virtual ~RemotingInterface() = default;

  // Viewer: attaches the video to the view (an untyped platform pointer).
  // Returns true.
  virtual bool InitWindow(void* view) = 0;
  // Viewer: detaches from the view before the core is deleted.
  virtual void TermWindow() = 0;

  // Reads the session arguments from standard input (blocking until it
  // ends) and calls Connect with them. Returns true when a connection was
  // started. Called at most once.
  virtual bool ConnectFromArgs(const std::string& broker_address) = 0;

  // Starts the session. Called at most once, by ConnectFromArgs.
  virtual void Connect(const std::string& session_id, const std::string& token,
                       const std::string& app_id, const std::string& launch_target,
                       const std::string& broker_address) = 0;

  // Viewer: one window event. Returns the input dispatcher's result; false
  // without a dispatcher.
  virtual bool HandleWindowMessage(const WindowMessage& message) = 0;
  // Viewer: a gamepad was connected or disconnected.
  virtual void HandleDeviceChanged(int device_index, bool connected) = 0;
  // Viewer: redraw without a new frame.
  virtual void Draw() = 0;

  // Replaces the callback run when the session must end. The callback may
  // run on any thread (signaling, time-out, broker client or main) and must
  // only post work elsewhere; the core never deletes itself.
  virtual void SetDestroyRequestedCallback(std::function<void()> callback) = 0;
  // Any thread: whether the end of the session was requested.
  virtual bool DestroyRequested() = 0;
  // Viewer: ends the session as the overlay's "Disconnect" does, so that
  // the host hears of it; the destroy callback runs once it has ended.
  virtual void RequestDisconnect() = 0;

  // Host: the desktop's own consent, where the desktop asks its user itself
  // (the desktop portal's dialog). Asked once per session before the app
  // launches and the offer goes out: after the host's approval of an
  // attended session, at once for an unattended one, with the session's
  // time-out. `answer` may run on any thread, at most once; a refusal ends
  // the session as a refused approval does, with `line` in the log. Set
  // before ConnectFromArgs; without it nothing is asked.
  using DesktopConsentAnswer = std::function<void(bool allowed, const std::string& line)>;
  using DesktopConsent = std::function<void(bool attended, std::chrono::milliseconds timeout,
                                            DesktopConsentAnswer answer)>;
  virtual void SetDesktopConsent(DesktopConsent consent) {}
};

}  // namespace remoting
