/*
 * Runs a private Xvfb server for a test and offers helpers that look at or act on any X display.
 * The constructor starts the server and waits until it has reported its display number; a failure
 * leaves the display name empty and the reason in the error text. The helpers that take a display
 * name open their own connection and close it before returning, so they share no Xlib state with
 * the caller except the process-wide error handler that a title search installs.
 */
#include "tests/support/xvfb/xvfb_fixture.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <functional>
#include <string>

namespace velmora::test {
namespace {

using namespace std::chrono_literals;

// Runs `visit` on every window below `root` until it returns true.
bool VisitWindows(Display* dpy, Window root, const std::function<bool(Window)>& visit) {
  // Depth first, each window before its children; the root itself is not visited. A window that
  // has vanished makes XQueryTree fail and counts as having no match.
  Window parent_unused, root_unused;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(dpy, root, &root_unused, &parent_unused, &children, &count)) return false;
  bool found = false;
  for (unsigned int i = 0; i < count && !found; ++i) {
    found = visit(children[i]) || VisitWindows(dpy, children[i], visit);
  }
  if (children) XFree(children);
  return found;
}

std::string TitleOf(Display* dpy, Window window) {
  Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
  Atom net_name = XInternAtom(dpy, "_NET_WM_NAME", False);
  Atom type;
  int format;
  unsigned long items, after;
  unsigned char* data = nullptr;
  std::string title;
  // The length is in 32-bit units, so up to 4096 bytes of title are read. Without this property
  // data stays null and the older WM_NAME is used.
  if (XGetWindowProperty(dpy, window, net_name, 0, 1024, False, utf8, &type, &format, &items,
                         &after, &data) == Success &&
      data) {
    title.assign(reinterpret_cast<char*>(data), items);
    XFree(data);
    return title;
  }
  char* name = nullptr;
  if (XFetchName(dpy, window, &name) && name) {
    title = name;
    XFree(name);
  }
  return title;
}

// Windows of other clients may vanish while they are being looked at; such
// errors are ignored rather than ending the test process.
int IgnoreXError(Display*, XErrorEvent*) { return 0; }

// Returns 0 when no title matches, which is never a real window id. The error handler has to be in
// place before the walk, since Xlib's default one ends the process when a window disappears
// midway.
Window FindByTitle(Display* dpy, const std::string& title) {
  XSetErrorHandler(IgnoreXError);
  Window match = 0;
  VisitWindows(dpy, DefaultRootWindow(dpy), [&](Window w) {
    if (TitleOf(dpy, w) != title) return false;
    match = w;
    return true;
  });
  return match;
}

}  // namespace

XvfbDisplay::XvfbDisplay() : XvfbDisplay(Options()) {}

XvfbDisplay::XvfbDisplay(int width, int height)
    : XvfbDisplay(Options{.width = width, .height = height}) {}

XvfbDisplay::XvfbDisplay(const Options& opts) : options_(opts) {
  if (!HaveProgram("Xvfb")) {
    error_ = "Xvfb not installed";
    return;
  }
  const std::string out = dir_.File("display.txt");
  Subprocess::Options options;
  const std::string size =
      std::to_string(opts.width) + "x" + std::to_string(opts.height) + "x24";
  options.argv = {"Xvfb"};
  if (opts.display_number) options.argv.push_back(":" + std::to_string(*opts.display_number));
  // The server writes its display number to descriptor 1, which goes to the file read below. With
  // -noreset it keeps its state when the last client leaves, as happens when a helper is the only
  // one connected.
  options.argv.insert(options.argv.end(),
                      {"-displayfd", "1", "-screen", "0", size, "-nolisten", "tcp", "-noreset"});
  options.argv.insert(options.argv.end(), opts.extra_args.begin(), opts.extra_args.end());
  options.stdout_path = out;
  options.stderr_path = dir_.File("xvfb.log");
  options.pipe_stdin = false;
  process_ = std::make_unique<Subprocess>(options);
  std::string number;
  WaitUntil(
      [&] {
        const std::string text = ReadFile(out);
        // Without a newline the number may be half written, so the wait goes on, unless the server
        // has exited and no number will come. "99" and a newline give the display ":99".
        if (text.find('\n') == std::string::npos) return !process_->Running();
        number = text.substr(0, text.find('\n'));
        return true;
      },
      15s);
  // Reached with no number both when the server exits early and when the 15 s run out.
  if (number.empty()) {
    error_ = "Xvfb did not start: " + ReadFile(dir_.File("xvfb.log"));
    process_.reset();
    return;
  }
  display_ = ":" + number;
}

XvfbDisplay::~XvfbDisplay() { Stop(); }

void XvfbDisplay::Stop() {
  if (process_) process_->Stop();
  // With the process gone, a second Stop, such as the destructor's, does nothing.
  process_.reset();
}

std::optional<XWindowInfo> FindXWindow(const std::string& display, const std::string& title) {
  Display* dpy = XOpenDisplay(display.c_str());
  if (!dpy) return std::nullopt;
  std::optional<XWindowInfo> info;
  if (Window w = FindByTitle(dpy, title)) {
    XWindowAttributes attributes;
    if (XGetWindowAttributes(dpy, w, &attributes)) {
      Window child;
      int x = 0, y = 0;
      // The attributes give a position relative to the parent, which may be a window manager's
      // frame, so the content's corner is translated to root coordinates.
      XTranslateCoordinates(dpy, w, DefaultRootWindow(dpy), 0, 0, &x, &y, &child);
      info = XWindowInfo{w, x, y, attributes.width, attributes.height,
                         attributes.map_state == IsViewable};
    }
  }
  XCloseDisplay(dpy);
  return info;
}

bool CloseXWindow(const std::string& display, const std::string& title) {
  Display* dpy = XOpenDisplay(display.c_str());
  if (!dpy) return false;
  bool sent = false;
  // A program may log what a test waits for before its window is mapped
  // (the viewer connects while its window is made): the window is waited
  // for a while.
  Window w = FindByTitle(dpy, title);
  // 200 tries 50 ms apart make the 10 s limit.
  for (int i = 0; !w && i < 200; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    w = FindByTitle(dpy, title);
  }
  if (w) {
    XEvent event;
    std::memset(&event, 0, sizeof(event));
    event.xclient.type = ClientMessage;
    event.xclient.window = w;
    event.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // True means the message was sent, not that the window has closed; the program decides what to
    // do with it.
    sent = XSendEvent(dpy, w, False, NoEventMask, &event) != 0;
    XFlush(dpy);
  }
  XCloseDisplay(dpy);
  return sent;
}

void XKeyRepeatOff(const std::string& display) {
  Display* dpy = XOpenDisplay(display.c_str());
  if (!dpy) return;
  XAutoRepeatOff(dpy);
  XCloseDisplay(dpy);
}

bool XAnythingHeld(const std::string& display) {
  Display* dpy = XOpenDisplay(display.c_str());
  if (!dpy) return true;
  char keys[32] = {};
  XQueryKeymap(dpy, keys);
  bool held = false;
  // The keymap has one bit per key code, 256 in 32 bytes, so a nonzero byte means a held key.
  for (char k : keys) held = held || k != 0;
  Window root, child;
  int root_x, root_y, x, y;
  unsigned int mask = 0;
  XQueryPointer(dpy, DefaultRootWindow(dpy), &root, &child, &root_x, &root_y, &x, &y, &mask);
  // The mask also carries modifiers, so only the button bits are tested; a locked Caps Lock does
  // not count as held.
  held = held || (mask & (Button1Mask | Button2Mask | Button3Mask | Button4Mask | Button5Mask));
  XCloseDisplay(dpy);
  return held;
}

unsigned long SetFirstMonitor(Display* display, const char* name, int x, int y, int width,
                              int height) {
  XRRMonitorInfo* monitor = XRRAllocateMonitor(display, 0);
  const Atom atom = XInternAtom(display, name, False);
  monitor->name = atom;
  monitor->primary = True;
  monitor->x = x;
  monitor->y = y;
  monitor->width = width;
  monitor->height = height;
  // At 96 pixels an inch.
  monitor->mwidth = width * 254 / 960;
  // An inch is 25.4 mm, hence 254 / 960 mm per pixel, rounded down: 1920 x 1080 pixels become 508
  // x 285 mm.
  monitor->mheight = height * 254 / 960;
  XRRSetMonitor(display, DefaultRootWindow(display), monitor);
  XSync(display, False);
  XFree(monitor);
  return atom;
}

}  // namespace velmora::test
