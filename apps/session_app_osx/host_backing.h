// The host's platform backing, chosen once at start-up from the desktop
// session it runs in: an X11 session keeps the X11 backings; a Wayland
// session whose compositor offers GNOME's remote-desktop service gets the
// capture, input and clipboard of one compositor session; one without them
// whose desktop portal offers a remote desktop gets the same over the
// portal's session, started once the desktop (which may ask its user)
// allowed it; any other Wayland session gets a capture that fails with a
// line saying why, so the host reports the failure instead of streaming
// Xwayland's empty root window.
//
// Threads: made and destroyed on the main thread, before the session core is
// made and after it is gone.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/wayland/remote_desktop_session.h"

namespace session_app {

// What the choice reads of the system and installs into it. The desktop's
// own (DesktopHostBackingSystem) asks the session bus and installs the
// platform layers' Wayland backings; tests pass their own.
struct HostBackingSystem {
  std::function<bool()> is_wayland_session;
  std::function<wayland::Service()> detect_service;
  std::function<std::shared_ptr<wayland::RemoteDesktopSession>(std::string* error)>
      create_gnome_session;
  // The desktop portal's session, prepared (nobody asked yet): `start` asks
  // the desktop and waits for its answer at most `timeout_ms`; `cancel`
  // makes a start under way give up. Null with `error` set when the portal
  // has no usable remote desktop.
  struct PortalSession {
    std::shared_ptr<wayland::RemoteDesktopSession> session;
    std::function<wayland::PortalAnswer(int timeout_ms, std::string* line)> start;
    std::function<void()> cancel;
  };
  std::function<std::optional<PortalSession>(std::string* error)> create_portal_session;
  // Installs the screen capture, the event system and the pasteboard over
  // `session`; null puts the defaults back.
  std::function<void(const std::shared_ptr<wayland::RemoteDesktopSession>& session)>
      install_session;
};

// The real system: wayland::IsWaylandSession, DetectService,
// CreateGnomeSession and the portal's session (its restore token kept in
// `private_folder`, the host's storage root), and the Wayland capture,
// events and pasteboard.
HostBackingSystem DesktopHostBackingSystem(const std::string& private_folder);

class HostBacking {
 public:
  enum class Kind { kX11, kGnomeWayland, kPortalWayland, kUnavailable };

  // Chooses and installs. `on_closed` runs at most once, on the compositor
  // session's thread, when the compositor ends the session by itself (the
  // user stopped sharing, the compositor went away), with a line for the
  // log; never after the destructor began.
  HostBacking(HostBackingSystem system, std::function<void(const std::string& line)> on_closed);
  // Puts the default backings back and ends the compositor's session.
  ~HostBacking();
  HostBacking(const HostBacking&) = delete;
  HostBacking& operator=(const HostBacking&) = delete;

  Kind kind() const { return kind_; }
  // Why this desktop cannot be hosted (kUnavailable); empty otherwise.
  const std::string& error() const { return error_; }

  // kPortalWayland: asks the desktop to start the session (it may show its
  // user a dialog), on a thread of its own; `answer` runs there once with
  // the outcome and, for a refusal, a line for the log. Any other kind
  // answers yes at once. Called at most once.
  void AskDesktop(bool attended, std::chrono::milliseconds timeout,
                  std::function<void(bool allowed, const std::string& line)> answer);

 private:
  struct ClosedGate;
  HostBackingSystem system_;
  Kind kind_ = Kind::kX11;
  std::string error_;
  void WatchClosed();
  std::shared_ptr<wayland::RemoteDesktopSession> session_;
  std::optional<HostBackingSystem::PortalSession> portal_;
  std::thread asking_;
  std::shared_ptr<ClosedGate> gate_;
};

// The error domain and code of the capture that stands in on a Wayland
// desktop that cannot be hosted.
inline constexpr char kUnhostableDesktopDomain[] = "WaylandDesktopErrorDomain";
inline constexpr int64_t kUnhostableDesktopCode = -3805;

}  // namespace session_app
