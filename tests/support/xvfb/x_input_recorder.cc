/*
 * Covers an X screen with one focused window and turns the key, button and motion events it gets
 * into plain records. Events reach the list only through Drain, which the waiting calls and Take
 * run, while Of and Typed look at what is already there. The list grows until Take empties it, so
 * a wait also sees input from earlier steps. Apart from ok() and destruction, callers need a
 * display that opened.
 */
#include "tests/support/xvfb/x_input_recorder.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <poll.h>

#include <thread>

namespace velmora::test {

using namespace std::chrono_literals;

XInputRecorder::XInputRecorder(const std::string& display) {
  display_ = XOpenDisplay(display.c_str());
  if (!display_) return;
  const int screen = DefaultScreen(display_);
  XSetWindowAttributes attributes{};
  // Keeps a window manager from placing, framing or delaying the window, so it covers the whole
  // screen as soon as it is mapped.
  attributes.override_redirect = True;
  attributes.event_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask |
                          PointerMotionMask;
  window_ = XCreateWindow(display_, RootWindow(display_, screen), 0, 0,
                          DisplayWidth(display_, screen), DisplayHeight(display_, screen), 0,
                          CopyFromParent, InputOutput, CopyFromParent,
                          CWOverrideRedirect | CWEventMask, &attributes);
  XStoreName(display_, window_, "Input recorder");
  XMapRaised(display_, window_);
  // A held key then stays one press until its release.
  XAutoRepeatOff(display_);
  // The server must have mapped the window before Focus runs: setting the focus to a window that
  // is not viewable is an X error.
  XSync(display_, False);
  Focus();
  Drain(50ms);
  // Drops input caused by the set-up itself, such as motion reported when the window appears under
  // the pointer.
  inputs_.clear();
}

XInputRecorder::~XInputRecorder() {
  if (display_) XCloseDisplay(display_);
}

void XInputRecorder::Focus() {
  XRaiseWindow(display_, window_);
  XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
  XSync(display_, False);
}

// Waits up to `wait` for the connection to have something, then takes every
// event that has arrived.
void XInputRecorder::Drain(std::chrono::milliseconds wait) {
  XSync(display_, False);
  // Polls only with an empty queue: events Xlib has already read no longer make the socket
  // readable, so poll would sleep although they are waiting.
  if (XPending(display_) == 0 && wait.count() > 0) {
    pollfd fd{ConnectionNumber(display_), POLLIN, 0};
    poll(&fd, 1, static_cast<int>(wait.count()));
  }
  while (XPending(display_) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
    Input input{};
    switch (event.type) {
      case KeyPress:
      case KeyRelease: {
        input.kind = event.type == KeyPress ? Input::kKeyPress : Input::kKeyRelease;
        // Group 0, level 0 ignores the modifiers: Shift with the A key records the keysym of "a",
        // while the text below is "A".
        input.keysym = XkbKeycodeToKeysym(display_, static_cast<KeyCode>(event.xkey.keycode), 0, 0);
        if (event.type == KeyPress) {
          char buffer[16] = {};
          KeySym keysym;
          const int n = XLookupString(&event.xkey, buffer, sizeof(buffer), &keysym, nullptr);
          if (n > 0) input.text.assign(buffer, n);
        }
        input.x_root = event.xkey.x_root;
        input.y_root = event.xkey.y_root;
        break;
      }
      case ButtonPress:
      case ButtonRelease:
        input.kind = event.type == ButtonPress ? Input::kButtonPress : Input::kButtonRelease;
        input.button = event.xbutton.button;
        input.x_root = event.xbutton.x_root;
        input.y_root = event.xbutton.y_root;
        break;
      case MotionNotify:
        input.kind = Input::kMotion;
        input.x_root = event.xmotion.x_root;
        input.y_root = event.xmotion.y_root;
        break;
      default:
        // Goes on with the next event, skipping the push_back below, so other event types leave no
        // record.
        continue;
    }
    inputs_.push_back(input);
  }
}

// The predicate gets the whole list, not just new events. A timeout is not reported: the list
// comes back as it is and the caller has to check it. The reference is to the live list, which
// later calls change.
const std::vector<XInputRecorder::Input>& XInputRecorder::WaitFor(
    const std::function<bool(const std::vector<Input>&)>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  Drain(0ms);
  while (!done(inputs_) && std::chrono::steady_clock::now() < deadline) Drain(10ms);
  return inputs_;
}

const std::vector<XInputRecorder::Input>& XInputRecorder::CollectFor(std::chrono::milliseconds period) {
  // The predicate never holds, so the full period passes.
  return WaitFor([](const auto&) { return false; }, period);
}

std::vector<XInputRecorder::Input> XInputRecorder::Take() {
  Drain(0ms);
  std::vector<Input> out;
  out.swap(inputs_);
  return out;
}

std::vector<XInputRecorder::Input> XInputRecorder::Of(Input::Kind kind) const {
  std::vector<Input> out;
  for (const auto& input : inputs_) {
    if (input.kind == kind) out.push_back(input);
  }
  return out;
}

std::string XInputRecorder::Typed() const {
  std::string text;
  for (const auto& input : inputs_) text += input.text;
  return text;
}

bool XInputRecorder::CapsLocked() const {
  XkbStateRec state;
  XkbGetState(display_, XkbUseCoreKbd, &state);
  return (state.locked_mods & LockMask) != 0;
}

std::pair<int, int> XInputRecorder::Pointer() const {
  Window root, child;
  int x = 0, y = 0, wx, wy;
  unsigned int mask;
  XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &x, &y, &wx, &wy, &mask);
  return {x, y};
}

}  // namespace velmora::test
