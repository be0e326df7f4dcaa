// The Velmora executable on a real X server (Xvfb, no window manager).
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "apps/desktop_app/capture_permissions.h"
#include "tests/support/common/test_common.h"

// Last: Xlib's macros would clash with the test framework's names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace {

using namespace std::chrono_literals;
using velmora::test::Subprocess;
using velmora::test::TempDir;

// Gives each test its own X server, scratch directory and client connection. SetUp learns the
// display number the server chose, StartApp launches the app on it, and the tests then look at the
// window and drive it from outside through display_, as another X client would.
class DesktopAppX11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!velmora::test::HaveProgram("Xvfb")) GTEST_SKIP() << "Xvfb missing";
    Subprocess::Options xvfb;
    // With -displayfd the server picks a free display number itself and writes it to descriptor 1,
    // here redirected to a file, so no number has to be agreed beforehand.
    xvfb.argv = {"Xvfb", "-displayfd", "1", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"};
    xvfb.stdout_path = dir_.File("display");
    xvfb.stderr_path = dir_.File("xvfb.log");
    xvfb_ = std::make_unique<Subprocess>(xvfb);
    ASSERT_TRUE(velmora::test::WaitUntil([&] {
      std::string text = velmora::test::ReadFile(dir_.File("display"));
      // The newline is written after the digits, so waiting for it avoids using a half-written
      // number.
      return !text.empty() && text.back() == '\n';
    }));
    std::string number = velmora::test::ReadFile(dir_.File("display"));
    // Drops the newline and adds the colon: "7\n" becomes ":7".
    display_name_ = ":" + number.substr(0, number.size() - 1);
    display_ = XOpenDisplay(display_name_.c_str());
    ASSERT_NE(display_, nullptr);
  }

  void TearDown() override {
    // Clients go before the server: the app first, then this connection, then Xvfb. This also runs
    // after a skipped or failed SetUp, when display_ may still be null.
    app_.reset();
    if (display_) XCloseDisplay(display_);
    xvfb_.reset();
  }

  void StartApp() {
    Subprocess::Options app;
    app.argv = {velmora::test::ExecutableDir() + "/Velmora"};
    app.env = {{"DISPLAY", display_name_},
               {"QT_QPA_PLATFORM", "xcb"},
               {"QT_QUICK_BACKEND", "software"},
               {"HOME", dir_.path()},
               {"XDG_DATA_DIRS", dir_.File("share")},
               {"XDG_RUNTIME_DIR", dir_.path()}};
    app.stdout_path = dir_.File("app.out");
    app.stderr_path = dir_.File("app.err");
    app_ = std::make_unique<Subprocess>(app);
  }

  // The top-level window titled "Velmora", or 0.
  Window FindAppWindow() {
    Window root_return, parent;
    Window* children = nullptr;
    unsigned int count = 0;
    Window found = 0;
    // Looking one level below the root is enough because no window manager runs here; one that
    // reparents windows would put the app's window inside a frame.
    if (!XQueryTree(display_, DefaultRootWindow(display_), &root_return, &parent, &children, &count)) {
      return 0;
    }
    for (unsigned int i = 0; i < count && !found; ++i) {
      char* name = nullptr;
      if (XFetchName(display_, children[i], &name) && name) {
        if (std::string(name) == "Velmora") found = children[i];
        XFree(name);
      }
    }
    if (children) XFree(children);
    return found;
  }

  bool Viewable(Window w) {
    XWindowAttributes attrs;
    // IsViewable needs the window and all its ancestors mapped, so a window that exists but is
    // still hidden does not count.
    return XGetWindowAttributes(display_, w, &attrs) && attrs.map_state == IsViewable;
  }

  // Finds the window once it is shown; checks its frame.
  Window WaitForShownWindow() {
    Window window = 0;
    // A timeout is recorded without leaving the function, and the result can then be 0 or a window
    // that is not yet viewable. The app's error output is attached to the failure.
    EXPECT_TRUE(velmora::test::WaitUntil([&] {
      window = FindAppWindow();
      return window && Viewable(window);
    }, 20000ms)) << velmora::test::ReadFile(dir_.File("app.err"));
    return window;
  }

  std::string stderr_text() { return velmora::test::ReadFile(dir_.File("app.err")); }

  TempDir dir_;
  std::unique_ptr<Subprocess> xvfb_;
  std::unique_ptr<Subprocess> app_;
  std::string display_name_;
  Display* display_ = nullptr;
};

TEST_F(DesktopAppX11Test, ShowsCentredFramelessAndTheCloseButtonEndsTheApp) {
  StartApp();
  Window window = WaitForShownWindow();
  ASSERT_NE(window, 0u);

  XWindowAttributes attrs;
  ASSERT_TRUE(XGetWindowAttributes(display_, window, &attrs));
  EXPECT_EQ(attrs.width, 1280);
  EXPECT_EQ(attrs.height, 720);
  int x = 0, y = 0;
  Window child;
  XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
  // Centred on the 1920x1080 screen: (1920 - 1280) / 2 = 320 across and (1080 - 720) / 2 = 180
  // down.
  EXPECT_EQ(x, 320);
  EXPECT_EQ(y, 180);

  // The close button ends the strip at its right (the standard layout, and
  // the desktop's default one): centred 28 points down, 22 points in from
  // the right edge.
  XTestFakeMotionEvent(display_, -1, x + attrs.width - 22, y + 28, CurrentTime);
  // The pointer is now at 320 + 1280 - 22 = 1578, 180 + 28 = 208. Fake button events carry no
  // position and act wherever the pointer is, so the motion has to come first.
  XSync(display_, False);
  XTestFakeButtonEvent(display_, 1, True, CurrentTime);
  XTestFakeButtonEvent(display_, 1, False, CurrentTime);
  XSync(display_, False);
  auto status = app_->Wait(20000ms);
  ASSERT_TRUE(status.has_value()) << stderr_text();
  EXPECT_EQ(*status, 0) << stderr_text();
}

TEST_F(DesktopAppX11Test, WindowManagerCloseEndsTheAppWithCodeZero) {
  StartApp();
  Window window = WaitForShownWindow();
  ASSERT_NE(window, 0u);

  // What a window manager sends when the user closes the window.
  XEvent event = {};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
  // Format 32 means the payload is read as longs, which is why data.l is filled below.
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the event goes to the client that created the window, whatever events
  // it selected.
  XSendEvent(display_, window, False, NoEventMask, &event);
  XSync(display_, False);
  auto status = app_->Wait(20000ms);
  ASSERT_TRUE(status.has_value()) << stderr_text();
  EXPECT_EQ(*status, 0) << stderr_text();
}

// Xvfb can be read and offers XTest; without a display neither holds.
TEST_F(DesktopAppX11Test, CapturePermissionsFollowTheDisplay) {
  std::string old = getenv("DISPLAY") ? getenv("DISPLAY") : "";
  // An X11 session: nothing names a Wayland one.
  unsetenv("WAYLAND_DISPLAY");
  // The check runs inside the test process, not in the launched app, so this process's own
  // environment decides what it sees.
  setenv("XDG_SESSION_TYPE", "x11", 1);
  setenv("DISPLAY", display_name_.c_str(), 1);
  desktop_app::CapturePermissions granted = desktop_app::CheckCapturePermissions();
  EXPECT_TRUE(granted.screen_capture);
  EXPECT_TRUE(granted.accessibility);
  EXPECT_EQ(granted.backing, desktop_app::CaptureBacking::kX11);
  EXPECT_FALSE(granted.desktop_asks);
  // No server is expected at this number, so XOpenDisplay fails and the check returns early with
  // both flags false.
  setenv("DISPLAY", ":4095", 1);
  desktop_app::CapturePermissions none = desktop_app::CheckCapturePermissions();
  EXPECT_FALSE(none.screen_capture);
  EXPECT_FALSE(none.accessibility);
  setenv("DISPLAY", old.c_str(), 1);
}

}  // namespace
