// The whole hosting road on this machine: the app's set-up flow against the
// fake backend starts the real background service through the real client;
// the service reports running, and a session request that reaches it over
// the real broker starts the host session program, which starts the app of
// the session on the host's display.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include "apps/desktop_app/discovery_client.h"
#include "common_code/src/app/app_navigator.h"
#include "common_code/src/app/main_app.h"
#include "common_code/src/screens/apps/app_file_picker.h"
#include "tests/support/broker/mosquitto_fixture.h"
#include "tests/support/common/test_common.h"
#include "tests/support/ui/ui_fixture.h"
#include "tests/support/xvfb/xvfb_fixture.h"

namespace velmora::test {
namespace {

using namespace std::chrono_literals;

class HostingSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(broker_.ok()) << broker_.error();
    ASSERT_TRUE(ui_.backend().running());
    // The service, and the session program it starts, live in this test's
    // own folders and never reach the machine's session bus.
    run_dir_ = ui_.dir().File("run");
    ASSERT_EQ(mkdir(run_dir_.c_str(), 0700), 0);
    setenv("XDG_RUNTIME_DIR", run_dir_.c_str(), 1);
    setenv("HOME", ui_.dir().File("home").c_str(), 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/velmora-bus", 1);
    unsetenv("VELMORA_SESSION_PROGRAM");
    unsetenv("VELMORA_CRASH_DSN");
    setenv("VELMORA_BROKER_URI", broker_.uri().c_str(), 1);
    setenv("VELMORA_BROKER_CA_FILE", broker_.ca_file().c_str(), 1);

    const std::string ws = ui_.backend().AddWorkspace({{"id", "ws-1"}, {"name", "Studio"}});
    ui_.backend().SetPermissions(ws, {{"isOwner", true}, {"workspaceId", ws}, {"workspaceName", "Studio"},
                                      {"memberId", "m-1"}, {"memberName", "Ann"}, {"canCreateHosts", true}});
    ui_.backend().AddHost(ws, {{"id", "h-1"}, {"name", "Desk"}, {"active", true}, {"canDeploy", true}});
  }

  void TearDown() override {
    screens::SetAppFilePickerForTests({});
    ui_.Stop();
    // Whatever this test started and left running.
    velmora::test::KillProcessesOfRuntimeDir(run_dir_);
  }

  std::string ServiceLog() const { return ReadFile(ui_.dir().File("state") + "/velmora/service.log"); }
  std::string HostLog() const {
    const std::string path = ui_.dir().File("data") + "/Velmora/host_log.log";
    return std::filesystem::exists(path) ? ReadFile(path) : std::string();
  }
  pid_t SessionProcess(const std::string& session_id) const {
    const std::string line = "Session " + session_id + " started as process ";
    const std::string log = ServiceLog();
    const size_t at = log.find(line);
    return at == std::string::npos ? -1 : std::atoi(log.c_str() + at + line.size());
  }
  bool Publish(const std::string& topic, const std::string& payload) {
    WriteFile(ui_.dir().File("notice"), payload);
    Subprocess pub({{"mosquitto_pub", "-h", "localhost", "-p", std::to_string(broker_.port()), "--cafile",
                     broker_.ca_file(), "-q", "1", "-t", topic, "-f", ui_.dir().File("notice")},
                    {}, ui_.dir().File("pub.out"), ui_.dir().File("pub.err"), "", false});
    return pub.Wait(20s) == 0;
  }

  MosquittoBroker broker_;
  UiApp ui_;
  std::string run_dir_;
};

TEST_F(HostingSystemTest, SetUpStartsTheRealServiceWhichHostsASessionRequest) {
  if (!HaveProgram("mosquitto_pub")) GTEST_SKIP() << "mosquitto_pub is not installed";
  ui_.Start({.signed_in = true, .discovery_client = desktop_app::CreateDiscoveryClient()});
  ASSERT_TRUE(ui_.WaitForItem("startHostingButton")) << ui_.Dump();

  ui_.Click("startHostingButton");
  ASSERT_TRUE(ui_.WaitForItem("hostRow_h-1")) << ui_.Dump();
  ui_.Click("hostRow_h-1");
  ASSERT_TRUE(ui_.WaitForItem("restartHostingNo"));
  ui_.Click("restartHostingNo");
  // The bar's state comes from the service's own status answers.
  ASSERT_TRUE(ui_.WaitForText("hostingStateLabel", "Running", 30s)) << ui_.Dump() << "\n" << ServiceLog();
  EXPECT_EQ(ui_.Text("hostingNameButton"), "Desk");
  ASSERT_TRUE(ui_.WaitUntil([&] { return ServiceLog().find("Waiting for sessions") != std::string::npos; }, 20s))
      << ServiceLog();

  // A viewer's session request, as the backend publishes it.
  const std::string session_token = FakeSignedToken({{"attended", true}, {"member_name", "Ann"}}, "c2Vzc2lvbnNpZw");
  ASSERT_TRUE(Publish("hosts/h-1/sessions", "s1\x1F" + session_token + "\x1F" "a-1\x1F"));
  ASSERT_TRUE(ui_.WaitUntil([&] { return SessionProcess("s1") > 0; }, 30s)) << ServiceLog();
  const pid_t host = SessionProcess("s1");
  std::error_code ec;
  EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(host) + "/exe", ec).string(),
            ExecutableDir() + "/velmora_session");
  EXPECT_TRUE(ui_.WaitUntil([&] { return HostLog().find("Starting session: s1") != std::string::npos; }, 20s))
      << HostLog();

  // "Stop" ends hosting through the service.
  kill(host, SIGTERM);
  ui_.Click("hostingToggleButton");
  ASSERT_TRUE(ui_.WaitForText("hostingStateLabel", "Stopped", 20s)) << ui_.Dump() << "\n" << ServiceLog();
  // The service ends after its stop: a normal end, no error in the app's log.
  const std::string app_log = ui_.LogFolder() + "/app.log";
  EXPECT_TRUE(ui_.WaitUntil([&] {
    return ReadFile(app_log).find("The background service ended after its stop") != std::string::npos;
  }, 10s)) << ReadFile(app_log);
  // (The test's update feed is unreachable, so only what follows the stop counts.)
  const std::string log_text = ReadFile(app_log);
  const size_t stop = log_text.rfind("Stopping discovery");
  ASSERT_NE(stop, std::string::npos) << log_text;
  EXPECT_EQ(log_text.find("SEVERE", stop), std::string::npos) << log_text;
}

// An app added in the app starts on the host: the app's form, the backend,
// the notice it publishes with the app's command, the service, the host
// session program and its launcher, on the host's own display.
TEST_F(HostingSystemTest, AnAppAddedInTheAppStartsOnTheHostsDisplayWhenConnected) {
  if (!HaveProgram("mosquitto_pub")) GTEST_SKIP() << "mosquitto_pub is not installed";
  XvfbDisplay display;
  ASSERT_TRUE(display.ok()) << display.error();
  // The service, and the host sessions it starts, show this display.
  struct ScopedDisplay {
    explicit ScopedDisplay(const std::string& display) {
      if (const char* now = std::getenv("DISPLAY")) old = now;
      setenv("DISPLAY", display.c_str(), 1);
    }
    ~ScopedDisplay() { old ? (void)setenv("DISPLAY", old->c_str(), 1) : (void)unsetenv("DISPLAY"); }
    std::optional<std::string> old;
  } scoped_display(display.display());
  const std::string ws = "ws-1";
  ui_.backend().SetPermissions(ws, {{"isOwner", true}, {"workspaceId", ws}, {"workspaceName", "Studio"},
                                    {"memberId", "m-1"}, {"memberName", "Ann"}, {"canCreateHosts", true},
                                    {"canManageApps", true}});
  ui_.backend().AddHost(ws, {{"id", "h-2"}, {"name", "Den"}, {"active", true}, {"online", true},
                             {"canDeploy", true}, {"canEdit", true}, {"canConnect", true},
                             {"canConnectUnattended", true}});
  // The owner connecting to their own computer: unattended, so the host
  // starts the app at once. The notice goes out as the backend sends it.
  std::atomic<int> published{0};
  ui_.backend().OnSessionCreated([&](Json& session, const Json& app) {
    session["token"] = FakeSignedToken(
        {{"attended", false}, {"member_name", "Ann"}, {"session", session.value("id", "")}}, "c2Vzc2lvbnNpZw");
    if (PublishSessionNotice(broker_.port(), broker_.ca_file(), ui_.dir().path(), session,
                             SessionNotice(session, app))) {
      ++published;
    }
  });
  // The app: a program of the test's own that notes where it runs and what
  // it was given. It lies in the test's private folder, which no one else
  // may write to, wherever the checkout lies (the host runs nothing another
  // user could have placed).
  const std::string marker = ui_.dir().File("launched.txt");
  const std::string program = ui_.dir().File("launched-app");
  WriteFile(program, "#!/bin/sh\nprintf '%s\\n' \"$DISPLAY\" \"$#\" \"$@\" >'" + marker + "'\n");
  ASSERT_EQ(chmod(program.c_str(), 0755), 0);
  screens::SetAppFilePickerForTests([program](QQuickItem*, screens::FilePickerDone done) {
    done(QString::fromStdString(program));
  });

  ui_.Start({.signed_in = true, .discovery_client = desktop_app::CreateDiscoveryClient()});
  ASSERT_TRUE(ui_.WaitForItem("startHostingButton")) << ui_.Dump();
  ui_.Click("startHostingButton");
  ASSERT_TRUE(ui_.WaitForItem("hostRow_h-2")) << ui_.Dump();
  ui_.Click("hostRow_h-2");
  ASSERT_TRUE(ui_.WaitForItem("restartHostingNo"));
  ui_.Click("restartHostingNo");
  ASSERT_TRUE(ui_.WaitForText("hostingStateLabel", "Running", 30s)) << ui_.Dump() << "\n" << ServiceLog();
  ASSERT_TRUE(ui_.WaitUntil([&] { return ServiceLog().find("Waiting for sessions") != std::string::npos; }, 20s))
      << ServiceLog();

  // The computer's library: "Add app", this computer's program, "Add".
  ui_.main_app()->navigator().go("/hosts/h-2");
  ASSERT_TRUE(ui_.WaitForItem("libraryAddApp")) << ui_.Dump();
  ASSERT_TRUE(ui_.Click("libraryAddApp"));
  ASSERT_TRUE(ui_.WaitForItem("addAppLocal")) << ui_.Dump();
  ASSERT_TRUE(ui_.Click("addAppLocal"));
  ASSERT_TRUE(ui_.WaitForItem("parsedAppsFolder")) << ui_.Dump();
  ASSERT_TRUE(ui_.Click("parsedAppsFolder"));
  ASSERT_TRUE(ui_.WaitForText("appCmdField", program)) << ui_.Dump();
  // With arguments, one of them quoted.
  const std::string command = program + " -e \"two words\"";
  ASSERT_TRUE(ui_.Click("appCmdField"));
  ui_.PressKey(Qt::Key_End);
  ui_.Type(" -e \"two words\"");
  ASSERT_EQ(ui_.Text("appCmdField"), command);
  ASSERT_TRUE(ui_.Click("addEditAppConfirm"));
  ASSERT_TRUE(ui_.WaitForText("addEditAppTitle", "App added")) << ui_.Dump();
  ASSERT_TRUE(ui_.Click("addEditAppDone"));
  if (ui_.WaitForItem("addAppCancel", 2s)) ui_.Click("addAppCancel");
  std::string app_id;
  for (const Json& app : ui_.backend().Apps(ws)) {
    if (app.value("cmd", "") == command) app_id = app.value("id", "");
  }
  ASSERT_FALSE(app_id.empty());

  // Its tile connects; the host starts it on its display, with its words.
  ASSERT_TRUE(ui_.WaitForItem("libraryApp_" + app_id)) << ui_.Dump();
  ASSERT_TRUE(ui_.Click("libraryApp_" + app_id));
  if (ui_.WaitForItem("connectDialogConnect", 3s)) ui_.Click("connectDialogConnect");
  ASSERT_TRUE(ui_.WaitUntil([&] { return published > 0; }, 30s)) << ui_.Dump();
  EXPECT_TRUE(ui_.WaitUntil([&] { return std::filesystem::exists(marker) && ReadFile(marker).size() > 0; }, 30s))
      << ServiceLog() << "\n" << HostLog();
  EXPECT_EQ(ReadFile(marker), display.display() + "\n2\n-e\ntwo words\n");
}

}  // namespace
}  // namespace velmora::test
