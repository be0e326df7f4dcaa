// Whether this process may capture the screen and inject input, asked of
// the display without prompting the user.
#pragma once

namespace desktop_app {

struct CapturePermissions {
  bool screen_capture = false;
  bool accessibility = false;
};

// Interface thread. On an X11 session: the screen can be captured when the
// root window's pixels can be read, input can be injected when the display
// offers the XTest extension. Without a display both are false.
CapturePermissions CheckCapturePermissions();

}  // namespace desktop_app
