#include <cstdint>
#include <memory>
#include <string>

#include "apps/desktop_app/capture_permissions.h"
#include "platform/wayland/private_bus.h"
#include "platform/wayland/remote_desktop_session.h"

namespace desktop_app {
namespace {

// The portal's RemoteDesktop version; 0 when it cannot be read.
uint32_t PortalRemoteDesktopVersion() {
  std::string error;
  std::unique_ptr<wayland::PrivateBus> bus = wayland::PrivateBus::Open(&error);
  if (!bus) return 0;
  wayland::VariantPtr version = bus->GetProperty(
      "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
      "org.freedesktop.portal.RemoteDesktop", "version", 2000, &error);
  if (!version || !g_variant_is_of_type(version.get(), G_VARIANT_TYPE_UINT32)) return 0;
  return g_variant_get_uint32(version.get());
}

}  // namespace

CapturePermissions CheckWaylandCapturePermissions() {
  switch (wayland::DetectService()) {
    case wayland::Service::kGnomeMutter:
      return CapturePermissions{true, true, CaptureBacking::kGnome, false};
    case wayland::Service::kPortal:
      // Version 2 added persistence; before it (or unread) the desktop asks
      // at every session.
      return CapturePermissions{true, true, CaptureBacking::kPortal,
                                PortalRemoteDesktopVersion() < 2};
    case wayland::Service::kNone:
      break;
  }
  return CapturePermissions{};
}

}  // namespace desktop_app
