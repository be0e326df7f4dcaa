/*
 * Chooses the permission check by session kind, Wayland before X11, and gives each backing a fixed
 * lowercase name.
 */
#include "apps/desktop_app/capture_permissions.h"

#include "platform/wayland/remote_desktop_session.h"

namespace desktop_app {

CapturePermissions CheckCapturePermissions() {
  if (wayland::IsWaylandSession()) return CheckWaylandCapturePermissions();
  CapturePermissions permissions = CheckX11CapturePermissions();
  // The X11 check leaves backing at kNone; it becomes kX11 here even when no display opened.
  permissions.backing = CaptureBacking::kX11;
  return permissions;
}

const char* CaptureBackingName(CaptureBacking backing) {
  switch (backing) {
    case CaptureBacking::kX11: return "x11";
    case CaptureBacking::kGnome: return "gnome";
    case CaptureBacking::kPortal: return "portal";
    case CaptureBacking::kNone: break;
  }
  return "none";
}

}  // namespace desktop_app
