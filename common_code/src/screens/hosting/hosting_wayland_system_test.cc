// The hosting road on GNOME's Wayland desktop (its headless compositor on a
// private session bus): "Start hosting" in the app starts the real
// background service, a session request over the real broker starts the
// host session program, which hosts through GNOME's remote-desktop session
// and starts the session's app into the Wayland session.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "apps/desktop_app/discovery_client.h"
#include "common_code/src/app/app_navigator.h"
#include "common_code/src/app/main_app.h"
#include "tests/support/broker/mosquitto_fixture.h"
#include "tests/support/common/test_common.h"
#include "tests/support/ui/ui_fixture.h"
#include "tests/support/wayland/headless_compositor.h"

namespace velmora::test {
namespace {

using namespace std::chrono_literals;

// A folder of this user's beside the test programs (the host runs nothing
// from /tmp), removed at the end.
struct OwnFolder {
  OwnFolder() {
    std::string name = ExecutableDir() + "/../launch-test-XXXXXX";
    if (mkdtemp(name.data())) path = std::filesystem::canonical(name).string();
  }
  ~OwnFolder() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
  std::string path;
};

class HostingWaylandSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(broker_.ok()) << broker_.error();
    ASSERT_TRUE(desktop_.ok()) << desktop_.error();
    ASSERT_TRUE(ui_.backend().running());
    if (!HaveProgram("mosquitto_pub")) GTEST_SKIP() << "mosquitto_pub is not installed";
    // The app, the service and its sessions run in the desktop's session:
    // its compositor and PipeWire (named by path, as their runtime folder is
    // not this test's), its session bus, and no X display.
    for (const auto& [name, value] : desktop_.Env()) {
      if (name != "XDG_RUNTIME_DIR") saved_.Set(name, value);
    }
    saved_.Set("WAYLAND_DISPLAY", desktop_.runtime_dir() + "/" + desktop_.wayland_display());
    saved_.Set("XDG_CURRENT_DESKTOP", std::string("GNOME"));
    run_dir_ = ui_.dir().File("run");
    ASSERT_EQ(mkdir(run_dir_.c_str(), 0700), 0);
    saved_.Set("XDG_RUNTIME_DIR", run_dir_);
    saved_.Set("HOME", ui_.dir().File("home"));
    saved_.Set("VELMORA_SESSION_PROGRAM", std::nullopt);
    saved_.Set("VELMORA_CRASH_DSN", std::nullopt);
    saved_.Set("VELMORA_BROKER_URI", broker_.uri());
    saved_.Set("VELMORA_BROKER_CA_FILE", broker_.ca_file());
  }

  void TearDown() override {
    ui_.Stop();
    // Whatever this test started and left running.
    velmora::test::KillProcessesOfRuntimeDir(run_dir_);
  }

  std::string ServiceLog() const { return ReadFile(ui_.dir().File("state") + "/velmora/service.log"); }
  std::string HostLog() const {
    const std::string path = ui_.dir().File("data") + "/Velmora/host_log.log";
    return std::filesystem::exists(path) ? ReadFile(path) : std::string();
  }

  // Sets variables for the test's length.
  struct Saved {
    void Set(const std::string& name, const std::optional<std::string>& value) {
      if (!old.count(name)) {
        const char* now = std::getenv(name.c_str());
        old[name] = now ? std::optional<std::string>(now) : std::nullopt;
      }
      value ? (void)setenv(name.c_str(), value->c_str(), 1) : (void)unsetenv(name.c_str());
    }
    ~Saved() {
      for (const auto& [name, value] : old) {
        value ? (void)setenv(name.c_str(), value->c_str(), 1) : (void)unsetenv(name.c_str());
      }
    }
    std::map<std::string, std::optional<std::string>> old;
  };

  MosquittoBroker broker_;
  HeadlessCompositor desktop_;
  Saved saved_;
  UiApp ui_;
  std::string run_dir_;
};

TEST_F(HostingWaylandSystemTest, TheServiceHostsThroughGnomeAndStartsTheAppIntoTheWaylandSession) {
  const std::string ws = ui_.backend().AddWorkspace({{"id", "ws-1"}, {"name", "Studio"}});
  ui_.backend().SetPermissions(ws, {{"isOwner", true}, {"workspaceId", ws}, {"workspaceName", "Studio"},
                                    {"memberId", "m-1"}, {"memberName", "Ann"}, {"canCreateHosts", true}});
  ui_.backend().AddHost(ws, {{"id", "h-1"}, {"name", "Desk"}, {"active", true}, {"canDeploy", true}});

  // The session's app: notes the session it was started into.
  const OwnFolder bin;
  ASSERT_FALSE(bin.path.empty());
  const std::string marker = ui_.dir().File("launched.txt");
  const std::string program = bin.path + "/launched-app";
  WriteFile(program, "#!/bin/sh\nprintf '%s\\n' \"$WAYLAND_DISPLAY\" \"$XDG_SESSION_TYPE\" \"${DISPLAY-none}\" >'" +
                         marker + "'\n");
  ASSERT_EQ(chmod(program.c_str(), 0755), 0);

  ui_.Start({.signed_in = true, .discovery_client = desktop_app::CreateDiscoveryClient()});
  ASSERT_TRUE(ui_.WaitForItem("startHostingButton")) << ui_.Dump();
  ui_.Click("startHostingButton");
  ASSERT_TRUE(ui_.WaitForItem("hostRow_h-1")) << ui_.Dump();
  ui_.Click("hostRow_h-1");
  ASSERT_TRUE(ui_.WaitForItem("restartHostingNo"));
  ui_.Click("restartHostingNo");
  ASSERT_TRUE(ui_.WaitForText("hostingStateLabel", "Running", 30s)) << ui_.Dump() << "\n" << ServiceLog();
  ASSERT_TRUE(ui_.WaitUntil([&] { return ServiceLog().find("Waiting for sessions") != std::string::npos; }, 20s))
      << ServiceLog();

  // The owner's own unattended session with the app: the host connects to
  // the broker and starts it at once.
  const std::string token = FakeSignedToken({{"attended", false}, {"member_name", "Ann"}}, "c2Vzc2lvbnNpZw");
  WriteFile(ui_.dir().File("notice"), "s1\x1F" + token + "\x1F" "a-1\x1F" + program + "\x1F");
  Subprocess pub({{"mosquitto_pub", "-h", "localhost", "-p", std::to_string(broker_.port()), "--cafile",
                   broker_.ca_file(), "-q", "1", "-t", "hosts/h-1/sessions", "-f", ui_.dir().File("notice")},
                  {}, ui_.dir().File("pub.out"), ui_.dir().File("pub.err"), "", false});
  ASSERT_EQ(pub.Wait(20s), std::optional<int>(0));
  EXPECT_TRUE(ui_.WaitUntil([&] {
    return HostLog().find("Desktop session: Wayland, hosted through GNOME's remote-desktop session") !=
           std::string::npos;
  }, 30s)) << ServiceLog() << "\n" << HostLog();
  EXPECT_EQ(desktop_.RemoteDesktopSessions().value_or(std::vector<std::string>{}).size(), 1u);
  ASSERT_TRUE(ui_.WaitUntil([&] { return std::filesystem::exists(marker) && ReadFile(marker).size() > 0; }, 30s))
      << ServiceLog() << "\n" << HostLog();
  EXPECT_EQ(ReadFile(marker), std::string(std::getenv("WAYLAND_DISPLAY")) + "\nwayland\nnone\n");

  // "Stop" ends hosting, and with it the session and its compositor session.
  ui_.Click("hostingToggleButton");
  ASSERT_TRUE(ui_.WaitForText("hostingStateLabel", "Stopped", 20s)) << ui_.Dump() << "\n" << ServiceLog();
  EXPECT_TRUE(ui_.WaitUntil([&] { return desktop_.RemoteDesktopSessions() == std::vector<std::string>{}; }, 20s))
      << ServiceLog() << "\n" << HostLog();
}

}  // namespace
}  // namespace velmora::test
