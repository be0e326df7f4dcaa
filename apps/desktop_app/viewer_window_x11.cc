// Bringing a viewer's window to the front on an X11 display: its top-level
// windows are found by their _NET_WM_PID; each is mapped and raised, and the
// window manager (when one runs) is asked to activate it.
// Our header first: Xlib defines macros (Success, ...) that clash with it.
#include "apps/desktop_app/native_channel_handler.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstring>
#include <vector>

namespace desktop_app {
namespace {

bool HasPid(Display* dpy, Window w, Atom pid_atom, int pid) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  bool match = false;
  if (XGetWindowProperty(dpy, w, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                         &data) == Success &&
      data) {
    match = type == XA_CARDINAL && format == 32 && count == 1 &&
            static_cast<int>(*reinterpret_cast<unsigned long*>(data)) == pid;
  }
  if (data) XFree(data);
  return match;
}

// The windows of `pid` among `w`'s descendants: a window manager puts each
// client window inside a frame, so two levels below the root are looked at.
void Collect(Display* dpy, Window w, Atom pid_atom, int pid, int depth, std::vector<Window>& out) {
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(dpy, w, &root, &parent, &children, &count)) return;
  for (unsigned int i = 0; i < count; ++i) {
    if (HasPid(dpy, children[i], pid_atom, pid)) {
      out.push_back(children[i]);
    } else if (depth > 1) {
      Collect(dpy, children[i], pid_atom, pid, depth - 1, out);
    }
  }
  if (children) XFree(children);
}

int IgnoreErrors(Display*, XErrorEvent*) { return 0; }

}  // namespace

bool BringWindowsOfProcessForward(int pid) {
  if (pid <= 0) return false;
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return false;
  // A window may go while it is looked at.
  auto* previous = XSetErrorHandler(IgnoreErrors);
  const Window root = DefaultRootWindow(dpy);
  const Atom pid_atom = XInternAtom(dpy, "_NET_WM_PID", True);
  std::vector<Window> windows;
  if (pid_atom != None) Collect(dpy, root, pid_atom, pid, 2, windows);
  const Atom active = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False);
  for (Window w : windows) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(dpy, w, &attributes) || attributes.override_redirect) continue;
    // Minimised windows are unmapped: mapping asks for them back.
    XMapRaised(dpy, w);
    XRaiseWindow(dpy, w);
    XEvent event;
    std::memset(&event, 0, sizeof(event));
    event.xclient.type = ClientMessage;
    event.xclient.window = w;
    event.xclient.message_type = active;
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;  // asked for by the user, as a task bar asks
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  }
  XSync(dpy, False);
  XSetErrorHandler(previous);
  XCloseDisplay(dpy);
  return !windows.empty();
}

}  // namespace desktop_app
