// Whether this process may capture the screen and inject input, asked of
// the desktop session without prompting the user.
#pragma once

namespace desktop_app {

// What hosting captures and injects through on this desktop session.
enum class CaptureBacking {
  kNone,    // nothing answers
  kX11,     // the X display (XShm, XTest)
  kGnome,   // GNOME's remote-desktop and screen-cast services
  kPortal,  // the desktop portal's RemoteDesktop and ScreenCast
};

struct CapturePermissions {
  bool screen_capture = false;
  bool accessibility = false;
  CaptureBacking backing = CaptureBacking::kNone;
  // The desktop asks its user for consent at every session (a portal whose
  // RemoteDesktop cannot persist a consent: its version 1).
  bool desktop_asks = false;
};

// The answer's name of a backing: "none", "x11", "gnome", "portal".
const char* CaptureBackingName(CaptureBacking backing);

// Interface thread. Asks the kind of session this app runs in: a Wayland
// session (CheckWaylandCapturePermissions), else X11
// (CheckX11CapturePermissions).
CapturePermissions CheckCapturePermissions();

// On an X11 session: the screen can be captured when the root window's
// pixels can be read, input can be injected when the display offers the XTest
// extension. Without a display both are false.
CapturePermissions CheckX11CapturePermissions();

// On a Wayland session: both hold when GNOME's remote-desktop service
// answers on the session bus, or else the desktop portal offering
// RemoteDesktop and ScreenCast (KDE Plasma and other desktops with a portal
// backend), which the host captures and injects through; neither holds on
// other Wayland desktops (Xwayland's root window shows none of their
// windows).
CapturePermissions CheckWaylandCapturePermissions();

}  // namespace desktop_app
