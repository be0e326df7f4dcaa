// The app's capture check on a Wayland session: yes where GNOME's
// compositor offers its remote-desktop service, no where the session bus
// has nothing to host through (whatever an X display says).
#include <cstdlib>
#include <filesystem>
#include <string>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "apps/desktop_app/capture_permissions.h"
#include "tests/support/common/test_common.h"
#include "tests/support/wayland/headless_compositor.h"

namespace {

using namespace std::chrono_literals;

TEST(CapturePermissionsWaylandTest, GnomesServicesGrantBothAndABareSessionNeither) {
  velmora::test::SavedEnvironment saved({"DBUS_SESSION_BUS_ADDRESS", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR",
                                         "PIPEWIRE_RUNTIME_DIR", "XDG_SESSION_TYPE", "DISPLAY",
                                         "PIPEWIRE_REMOTE"});
  {
    velmora::test::HeadlessCompositor desktop;
    ASSERT_TRUE(desktop.ok()) << desktop.error();
    desktop.UseInThisProcess();
    const desktop_app::CapturePermissions granted = desktop_app::CheckCapturePermissions();
    EXPECT_TRUE(granted.screen_capture);
    EXPECT_TRUE(granted.accessibility);
  }

  // The same kind of session on a bus where nothing answers.
  velmora::test::TempDir dir("velmora-bare-bus");
  chmod(dir.path().c_str(), 0700);
  const std::string bus = "unix:path=" + dir.File("bus");
  velmora::test::Subprocess daemon({{"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + bus},
                                    {}, dir.File("bus.out"), dir.File("bus.err"), "", false});
  ASSERT_TRUE(velmora::test::WaitUntil([&] { return std::filesystem::exists(dir.File("bus")); }, 10s));
  setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
  setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
  setenv("WAYLAND_DISPLAY", "wayland-0", 1);
  const desktop_app::CapturePermissions none = desktop_app::CheckCapturePermissions();
  EXPECT_FALSE(none.screen_capture);
  EXPECT_FALSE(none.accessibility);
}

}  // namespace
