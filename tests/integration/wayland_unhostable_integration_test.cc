// A host on a Wayland desktop that offers neither GNOME's remote-desktop
// service nor anything else to host through (weston, as wlroots desktops
// are): the host says why and fails its capture, and the viewer gets no
// picture, although an X display (as the desktop's Xwayland would be) is
// reachable.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/broker/launch_token.h"
#include "tests/support/broker/mosquitto_fixture.h"
#include "tests/support/broker/session_environment.h"
#include "tests/support/common/test_common.h"
#include "tests/support/xvfb/xvfb_fixture.h"

namespace {

using namespace std::chrono_literals;
using velmora::test::ReadFile;
using velmora::test::Subprocess;
using velmora::test::TempDir;
using velmora::test::WaitUntil;

constexpr char kConnected[] = "Connection state changed: connected";
constexpr char kChannelOpen[] = "Data channel state changed: open";

// weston's headless compositor and a session bus on which nothing answers,
// in a runtime folder of their own.
class BareWaylandDesktop {
 public:
  BareWaylandDesktop() {
    for (const char* program : {"weston", "dbus-daemon"}) {
      if (!velmora::test::HaveProgram(program)) {
        error_ = std::string(program) + " is not installed";
        return;
      }
    }
    chmod(dir_.path().c_str(), 0700);
    bus_ = "unix:path=" + dir_.File("bus");
    bus_process_ = Start({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + bus_},
                         "bus");
    compositor_ = Start({"weston", "--backend=headless-backend.so", "--socket=" + std::string(kSocket),
                         "--width=1280", "--height=720", "--idle-time=0"},
                        "weston");
    if (!WaitUntil([&] {
          return std::filesystem::exists(dir_.File("bus")) &&
                 std::filesystem::exists(dir_.File(kSocket));
        }, 15s)) {
      error_ = "weston or the session bus did not start: " + ReadFile(dir_.File("weston.err"));
    }
  }
  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

  // What a program of this desktop's session finds in its environment.
  std::map<std::string, std::optional<std::string>> Environment() const {
    return {{"XDG_RUNTIME_DIR", dir_.path()},
            {"WAYLAND_DISPLAY", std::string(kSocket)},
            {"XDG_SESSION_TYPE", std::string("wayland")},
            {"XDG_CURRENT_DESKTOP", std::string("weston")},
            {"DBUS_SESSION_BUS_ADDRESS", bus_}};
  }

 private:
  static constexpr char kSocket[] = "velmora-bare-0";
  std::unique_ptr<Subprocess> Start(std::vector<std::string> argv, const std::string& log) {
    Subprocess::Options options;
    options.argv = std::move(argv);
    options.env = {{"XDG_RUNTIME_DIR", dir_.path()},
                   {"DISPLAY", std::nullopt},
                   {"WAYLAND_DISPLAY", std::nullopt}};
    options.stdout_path = dir_.File(log + ".out");
    options.stderr_path = dir_.File(log + ".err");
    options.pipe_stdin = false;
    return std::make_unique<Subprocess>(options);
  }

  TempDir dir_{"velmora-bare-wl"};
  std::string bus_;
  std::string error_;
  std::unique_ptr<Subprocess> bus_process_;
  std::unique_ptr<Subprocess> compositor_;
};

class WaylandUnhostableTest : public ::testing::Test, protected velmora::test::SessionLogs {
 protected:
  WaylandUnhostableTest() : SessionLogs("velmora-wu-home") {}
  void SetUp() override {
    ASSERT_TRUE(broker_.ok()) << broker_.error();
    ASSERT_TRUE(viewer_display_.ok()) << viewer_display_.error();
    ASSERT_TRUE(xwayland_.ok()) << xwayland_.error();
    if (!desktop_.ok()) GTEST_SKIP() << desktop_.error();
    session_id_ = "wu-" + std::to_string(velmora::test::FreePort());
  }

  velmora::test::MosquittoBroker broker_;
  velmora::test::XvfbDisplay viewer_display_;
  velmora::test::XvfbDisplay xwayland_;
  BareWaylandDesktop desktop_;
  std::string session_id_;
};

TEST_F(WaylandUnhostableTest, TheHostSaysWhyAndTheViewerGetsNoPicture) {
  // The X display is reachable: a host that fell back to it would stream
  // its (here empty) root window, as Xwayland's shows none of the desktop.
  auto host_env = velmora::test::SessionEnvironment(broker_, home_.path(), xwayland_.display());
  for (const auto& [name, value] : desktop_.Environment()) host_env[name] = value;
  auto host = velmora::test::StartSessionProgram(false, host_env, home_, session_id_, velmora::test::TestMemberToken(false));
  auto viewer = velmora::test::StartSessionProgram(
      true, velmora::test::SessionEnvironment(broker_, home_.path(), viewer_display_.display()), home_,
      session_id_, velmora::test::TestMemberToken(false));

  ASSERT_TRUE(WaitFor(HostLog(), kConnected)) << Logs();
  EXPECT_TRUE(Has(HostLog(), "This Wayland desktop offers no remote-desktop service "
                             "(org.gnome.Mutter.RemoteDesktop does not answer on the session bus)"))
      << Logs();
  EXPECT_TRUE(WaitFor(HostLog(), "Capture failed, closing encoder")) << Logs();
  EXPECT_FALSE(Has(HostLog(), "Desktop session: X11")) << Logs();
  // The session itself goes on, without a picture.
  EXPECT_TRUE(WaitFor(ViewerLog(), kChannelOpen)) << Logs();
  std::this_thread::sleep_for(3s);
  EXPECT_FALSE(Has(ViewerLog(), "Recreating session")) << Logs();
  EXPECT_TRUE(host->Running());

  ASSERT_TRUE(velmora::test::CloseXWindow(viewer_display_.display(), "Velmora Session"));
  EXPECT_EQ(viewer->Wait(15s), std::optional<int>(0)) << Logs();
  EXPECT_EQ(host->Wait(60s), std::optional<int>(0)) << Logs();
}

}  // namespace
