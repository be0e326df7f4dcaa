// Which Wayland hosting service the session bus offers.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/wayland/private_bus.h"
#include "platform/wayland/remote_desktop_session.h"

namespace wayland {

// A variable that is set but empty counts as unset for the display, and the session type must
// match exactly.
bool IsWaylandSession() {
  const char* display = std::getenv("WAYLAND_DISPLAY");
  if (display && *display) return true;
  const char* type = std::getenv("XDG_SESSION_TYPE");
  return type && std::strcmp(type, "wayland") == 0;
}

Service DetectService(int timeout_ms) {
  std::string error;
  std::unique_ptr<PrivateBus> bus = PrivateBus::Open(&error);
  if (!bus) return Service::kNone;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  // The property reads share one budget: if the first uses 1500 of 2000 ms, the next gets 500.
  // Once the deadline has passed, each further read still gets 1 ms, so the timeout handed on is
  // never zero or negative.
  const auto left = [&] {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
    return static_cast<int>(ms > 1 ? ms : 1);
  };
  // GNOME's services answer for themselves (they are not bus-activated).
  if (bus->GetProperty("org.gnome.Mutter.RemoteDesktop", "/org/gnome/Mutter/RemoteDesktop",
                       "org.gnome.Mutter.RemoteDesktop", "Version", left(), nullptr) &&
      bus->GetProperty("org.gnome.Mutter.ScreenCast", "/org/gnome/Mutter/ScreenCast",
                       "org.gnome.Mutter.ScreenCast", "Version", left(), nullptr)) {
    // GNOME is tried first, so it wins where the portal answers too. Both interfaces must answer;
    // if only one does, the portal is tried next.
    return Service::kGnomeMutter;
  }
  // The portal starts on demand; it serves hosting when it offers both
  // interfaces.
  if (bus->GetProperty("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                       "org.freedesktop.portal.RemoteDesktop", "version", left(), nullptr) &&
      bus->GetProperty("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                       "org.freedesktop.portal.ScreenCast", "version", left(), nullptr)) {
    return Service::kPortal;
  }
  // Nothing tells a service that is absent from one that was too slow to answer.
  return Service::kNone;
}

}  // namespace wayland
