// The desktop's own backing choice: the session bus asked through the
// Wayland layer, and the platform layers' Wayland backings installed over
// the compositor's session.
#include "apps/session_app_osx/host_backing.h"

#include <spdlog/spdlog.h>

#include "platform/input_x11/events.h"
#include "platform/input_x11/events_wayland.h"
#include "platform/screen_capture/screen_capture.h"
#include "platform/screen_capture/screen_capture_wayland.h"
#include "platform/wayland/portal_restore_token.h"
#include "platform/window_x11/pasteboard.h"
#include "platform/window_x11/pasteboard_wayland.h"

namespace session_app {
namespace {

// The portal's session, with the restore token of the last one where the
// portal can persist, and what its start hands kept for the next.
std::optional<HostBackingSystem::PortalSession> MakePortalSession(
    const wayland::RestoreTokenStore& store, std::string* error) {
  // Filled by the creation call and captured by value below, so a start that runs later still
  // knows what was true of the stored token when the session was made.
  bool sent = false;
  std::string note;
  std::shared_ptr<wayland::PortalRemoteDesktop> portal =
      wayland::CreatePortalSessionWithStoredToken(store, wayland::SessionOptions{}, &sent, &note,
                                                  error);
  // Logged before the null check, so the note reaches the log even when no session came of the
  // call.
  if (!note.empty()) spdlog::warn("{}", note);
  if (!portal) return std::nullopt;
  HostBackingSystem::PortalSession handle;
  handle.session = portal;
  // The handle outlives this call, so it takes its own copies: `store` is only a reference here
  // and `sent` a local. Sharing `portal` keeps the session alive for as long as the closure
  // exists.
  handle.start = [portal, store, sent](int timeout_ms, std::string* line) {
    const wayland::PortalAnswer answer = portal->Start(timeout_ms, line);
    // The token is read only after Start returned. Every answer passes through here, refusals
    // included, so KeepRestoreToken decides from `answer` and `sent` what becomes of the stored
    // token.
    const std::string kept = wayland::KeepRestoreToken(store, sent, answer, portal->restore_token());
    if (!kept.empty()) spdlog::info("{}", kept);
    return answer;
  };
  // Works on the same portal object as `start`, so it can be called from another thread while
  // `start` is still waiting.
  handle.cancel = [portal] { portal->CancelStart(); };
  return handle;
}

}  // namespace

HostBackingSystem DesktopHostBackingSystem(const std::string& private_folder) {
  HostBackingSystem system;
  system.is_wayland_session = [] { return wayland::IsWaylandSession(); };
  system.detect_service = [] { return wayland::DetectService(); };
  system.create_gnome_session =
      [](std::string* error) -> std::shared_ptr<wayland::RemoteDesktopSession> {
    return wayland::CreateGnomeSession(wayland::SessionOptions{}, error);
  };
  // The store is built once, here, and owned by the closure; `private_folder` need not outlive
  // this call.
  system.create_portal_session = [store = wayland::RestoreTokenStore(private_folder)](
                                     std::string* error) {
    return MakePortalSession(store, error);
  };
  system.install_session = [](const std::shared_ptr<wayland::RemoteDesktopSession>& session) {
    // Null takes the three backings out in the reverse order of their installation below.
    if (!session) {
      window_x11::Pasteboard::SetGeneral(nullptr);
      input_x11::EventSystem::SetDefault(nullptr);
      screen_capture::SetCaptureBackend(nullptr);
      return;
    }
    // All three backings are made over the same `session`, so capture, input and clipboard belong
    // to one compositor session.
    screen_capture::SetCaptureBackend(screen_capture::CreateWaylandCaptureBackend(session));
    input_x11::EventSystem::SetDefault(input_x11::CreateWaylandEventSystem(session));
    window_x11::Pasteboard::SetGeneral(window_x11::CreateWaylandPasteboard(session));
  };
  return system;
}

}  // namespace session_app
