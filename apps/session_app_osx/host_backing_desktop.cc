// The desktop's own backing choice: the session bus asked through the
// Wayland layer, and the platform layers' Wayland backings installed over
// the compositor's session.
#include "apps/session_app_osx/host_backing.h"

#include "platform/input_x11/events.h"
#include "platform/input_x11/events_wayland.h"
#include "platform/screen_capture/screen_capture.h"
#include "platform/screen_capture/screen_capture_wayland.h"
#include "platform/window_x11/pasteboard.h"
#include "platform/window_x11/pasteboard_wayland.h"

namespace session_app {

HostBackingSystem DesktopHostBackingSystem() {
  HostBackingSystem system;
  system.is_wayland_session = [] { return wayland::IsWaylandSession(); };
  system.detect_service = [] { return wayland::DetectService(); };
  system.create_gnome_session =
      [](std::string* error) -> std::shared_ptr<wayland::RemoteDesktopSession> {
    return wayland::CreateGnomeSession(wayland::SessionOptions{}, error);
  };
  system.install_session = [](const std::shared_ptr<wayland::RemoteDesktopSession>& session) {
    if (!session) {
      window_x11::Pasteboard::SetGeneral(nullptr);
      input_x11::EventSystem::SetDefault(nullptr);
      screen_capture::SetCaptureBackend(nullptr);
      return;
    }
    screen_capture::SetCaptureBackend(screen_capture::CreateWaylandCaptureBackend(session));
    input_x11::EventSystem::SetDefault(input_x11::CreateWaylandEventSystem(session));
    window_x11::Pasteboard::SetGeneral(window_x11::CreateWaylandPasteboard(session));
  };
  return system;
}

}  // namespace session_app
