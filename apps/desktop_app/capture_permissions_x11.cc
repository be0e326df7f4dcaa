/*
 * Probes the X display by trying it: a one-pixel read of the root window stands for capture and an
 * extension query for input, on a connection opened and closed within the call.
 */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include "apps/desktop_app/capture_permissions.h"

namespace desktop_app {
namespace {

int IgnoreXError(Display*, XErrorEvent*) { return 0; }

}  // namespace

CapturePermissions CheckX11CapturePermissions() {
  CapturePermissions permissions;
  Display* display = XOpenDisplay(nullptr);
  if (!display) return permissions;

  // A refused read raises an X error; keep it from ending the process.
  XSync(display, False);
  // Xlib's error handler is process-wide, so it is replaced only around this read.
  auto* previous = XSetErrorHandler(IgnoreXError);
  XImage* image = XGetImage(display, DefaultRootWindow(display), 0, 0, 1, 1, AllPlanes, ZPixmap);
  XSync(display, False);
  XSetErrorHandler(previous);
  if (image) {
    permissions.screen_capture = true;
    XDestroyImage(image);
  }

  int event_base = 0, error_base = 0, major = 0, minor = 0;
  permissions.accessibility =
      XTestQueryExtension(display, &event_base, &error_base, &major, &minor) == True;
  XCloseDisplay(display);
  return permissions;
}

}  // namespace desktop_app
