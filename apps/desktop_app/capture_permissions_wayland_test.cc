// The app's capture check on a Wayland session: yes where GNOME's
// compositor offers its remote-desktop service or the desktop portal offers
// remote desktop (saying whether the desktop asks each time), no where the
// session bus has nothing to host through (whatever an X display says).
#include <cstdlib>
#include <filesystem>
#include <string>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "apps/desktop_app/capture_permissions.h"
#include "tests/support/common/test_common.h"
#include "tests/support/portal/portal_fixture.h"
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
    EXPECT_EQ(granted.backing, desktop_app::CaptureBacking::kGnome);
    EXPECT_FALSE(granted.desktop_asks);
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
  EXPECT_EQ(none.backing, desktop_app::CaptureBacking::kNone);
}

TEST(CapturePermissionsWaylandTest, ThePortalsDesktopsGrantBothAndTheDesktopAsksEachTime) {
  velmora::test::SavedEnvironment saved(velmora::test::PortalFixture::EnvNames());
  velmora::test::HeadlessCompositor compositor;
  ASSERT_TRUE(compositor.ok()) << compositor.error();
  const struct {
    const char* desktop;
    bool beside_gnome;  // the portal on the bus where GNOME's services answer
    desktop_app::CaptureBacking backing;
  } cases[] = {
      // KDE Plasma's kind: the portal alone (its RemoteDesktop, version 1
      // here, cannot remember a consent).
      {"portal alone", false, desktop_app::CaptureBacking::kPortal},
      // GNOME has both: its own services come first, with no dialog.
      {"beside GNOME's services", true, desktop_app::CaptureBacking::kGnome},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.desktop);
    velmora::test::PortalFixture::Options options;
    options.share_compositor_bus = c.beside_gnome;
    velmora::test::PortalFixture portal(compositor, options);
    ASSERT_TRUE(portal.ok()) << portal.error();
    portal.UseInThisProcess();
    const desktop_app::CapturePermissions answer = desktop_app::CheckCapturePermissions();
    EXPECT_TRUE(answer.screen_capture);
    EXPECT_TRUE(answer.accessibility);
    EXPECT_EQ(answer.backing, c.backing);
    EXPECT_EQ(answer.desktop_asks, c.backing == desktop_app::CaptureBacking::kPortal);
  }
}

}  // namespace
