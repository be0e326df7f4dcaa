#include "apps/desktop_app/capture_permissions.h"

#include "platform/wayland/remote_desktop_session.h"

namespace desktop_app {

CapturePermissions CheckCapturePermissions() {
  return wayland::IsWaylandSession() ? CheckWaylandCapturePermissions()
                                     : CheckX11CapturePermissions();
}

}  // namespace desktop_app
