// Native Wayland programs that tests aim at: a client window that logs the
// input it receives (weston-eventdemo), and the clipboard tools of
// wl-clipboard. They run in a HeadlessCompositor's session. Test code only.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/common/test_common.h"
#include "tests/support/wayland/headless_compositor.h"

namespace velmora::test {

// A borderless window as large as the compositor's monitor (so it covers it
// from 0,0 and has the keyboard focus), printing each key, button, motion
// and wheel event it receives.
class WaylandInputLog {
 public:
  struct Key {
    uint32_t keycode = 0;  // evdev code
    bool pressed = false;
  };
  struct Button {
    uint32_t button = 0;  // evdev code (BTN_LEFT...)
    bool pressed = false;
    int x = 0;  // where, in the window
    int y = 0;
  };
  struct Axis {
    uint32_t axis = 0;  // 0 vertical, 1 horizontal
    double value = 0;
  };

  explicit WaylandInputLog(const HeadlessCompositor& compositor);
  ~WaylandInputLog();
  bool ok() const { return process_ != nullptr && error_.empty(); }
  const std::string& error() const { return error_; }

  // The lines printed so far.
  std::string Text() const;
  std::vector<Key> Keys() const;
  std::vector<Button> Buttons() const;
  std::vector<Axis> Axes() const;
  // The last pointer position within the window (surface coordinates).
  std::optional<std::pair<double, double>> LastMotion() const;
  // Waits until `done` holds for what was printed; true when it did.
  bool WaitFor(const std::function<bool(const WaylandInputLog&)>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

 private:
  TempDir dir_{"velmora-wayland-client"};
  std::unique_ptr<Subprocess> process_;
  std::string error_;
};

// The numbered-frames client (velmora_wayland_test_client) full screen on
// the compositor: each frame shows its number as a frame code.
class WaylandNumberedFrames {
 public:
  explicit WaylandNumberedFrames(const HeadlessCompositor& compositor);
  // Waits for the client's line saying it is drawing (it begins with
  // `ready_line`, which may name the size it drew at).
  bool WaitReady(const std::string& ready_line = "ready ") const;
  // The number of the last frame drawn (0 before the first).
  uint32_t LastDrawn() const;
  // The start of what the client printed, and its errors.
  std::string Output() const;

 private:
  TempDir dir_{"velmora-wayland-frames"};
  std::unique_ptr<Subprocess> process_;
};

// Puts `data` on the Wayland clipboard as `mime_type` through wl-copy, which
// serves it until the returned process goes (or another owner takes over).
std::unique_ptr<Subprocess> WaylandCopy(const HeadlessCompositor& compositor,
                                        const std::string& data, const std::string& mime_type);

// What the Wayland clipboard holds as `mime_type` (wl-paste); null when it
// holds nothing of that type or wl-paste failed.
std::optional<std::string> WaylandPaste(const HeadlessCompositor& compositor,
                                        const std::string& mime_type);

// The MIME types the Wayland clipboard offers (wl-paste --list-types).
std::vector<std::string> WaylandClipboardTypes(const HeadlessCompositor& compositor);

}  // namespace velmora::test
