// Whether this process may capture the screen and inject input, asked of
// the desktop session without prompting the user.
#pragma once

namespace desktop_app {

struct CapturePermissions {
  bool screen_capture = false;
  bool accessibility = false;
};

// Interface thread. Asks the kind of session this app runs in: a Wayland
// session (CheckWaylandCapturePermissions), else X11
// (CheckX11CapturePermissions).
CapturePermissions CheckCapturePermissions();

// On an X11 session: the screen can be captured when the root window's
// pixels can be read, input can be injected when the display offers the XTest
// extension. Without a display both are false.
CapturePermissions CheckX11CapturePermissions();

// On a Wayland session: both hold when GNOME's remote-desktop service
// answers on the session bus, which the host captures and injects through;
// neither holds on other Wayland desktops (Xwayland's root window shows
// none of their windows).
CapturePermissions CheckWaylandCapturePermissions();

}  // namespace desktop_app
