#include "apps/desktop_app/capture_permissions.h"

#include "platform/wayland/remote_desktop_session.h"

namespace desktop_app {

CapturePermissions CheckWaylandCapturePermissions() {
  const bool gnome = wayland::DetectService() == wayland::Service::kGnomeMutter;
  return CapturePermissions{gnome, gnome};
}

}  // namespace desktop_app
