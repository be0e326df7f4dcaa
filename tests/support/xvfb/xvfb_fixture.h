// A private X display for tests: starts `Xvfb -displayfd` on a free display
// number and stops it when the object goes away.
//
//   velmora::test::XvfbDisplay x;
//   ASSERT_TRUE(x.ok()) << x.error();
//   env["DISPLAY"] = x.display();
//
// Test code only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/common/test_common.h"

struct _XDisplay;

namespace velmora::test {

class XvfbDisplay {
 public:
  struct Options {
    int width = 1920;
    int height = 1080;
    // Further server arguments (e.g. "-extension", "MIT-SHM").
    std::vector<std::string> extra_args;
    // A fixed display number (to restart a display under the same name);
    // by default the server picks a free one.
    std::optional<int> display_number;
  };
  XvfbDisplay();
  // A screen of the given size (24-bit colour).
  XvfbDisplay(int width, int height);
  explicit XvfbDisplay(const Options& options);
  ~XvfbDisplay();
  XvfbDisplay(const XvfbDisplay&) = delete;
  XvfbDisplay& operator=(const XvfbDisplay&) = delete;

  bool ok() const { return !display_.empty(); }
  const std::string& error() const { return error_; }
  // ":<n>".
  const std::string& display() const { return display_; }
  int screen_width() const { return options_.width; }
  int screen_height() const { return options_.height; }
  // Stops the server; the display name stays.
  void Stop();

 private:
  Options options_;
  TempDir dir_{"velmora-xvfb"};
  std::unique_ptr<Subprocess> process_;
  std::string display_;
  std::string error_;
};

// A top-level window found by its title on a display.
struct XWindowInfo {
  unsigned long id = 0;
  int x = 0;  // position of the window's content on the screen
  int y = 0;
  int width = 0;
  int height = 0;
  bool mapped = false;
};

// The first window titled `title`, if any.
std::optional<XWindowInfo> FindXWindow(const std::string& display, const std::string& title);

// Asks the window to close as a window manager's close button does (a
// WM_DELETE_WINDOW message), waiting up to 10 s for it to exist. False when
// no such window appears.
bool CloseXWindow(const std::string& display, const std::string& title);

// Makes a monitor named `name` the first (primary) one of the root window
// of `display` (an Xlib connection), with the given rectangle in pixels,
// and waits until the server has it. Its name's atom, for XRRDeleteMonitor.
unsigned long SetFirstMonitor(_XDisplay* display, const char* name, int x, int y, int width,
                              int height);

// Turns the display's key repeat off: a key a test holds is one press.
void XKeyRepeatOff(const std::string& display);

// Whether the display's server reports any key or pointer button held
// (true when the display cannot be opened).
bool XAnythingHeld(const std::string& display);

}  // namespace velmora::test
