// The whole hosting road on this machine: the app's set-up flow against the
// fake backend starts the real background service through the real client;
// the service reports running, and a session request that reaches it over
// the real broker starts the host session program.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "apps/desktop_app/discovery_client.h"
#include "tests/support/broker/mosquitto_fixture.h"
#include "tests/support/common/test_common.h"
#include "tests/support/ui/ui_fixture.h"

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
    ui_.Stop();
    // Whatever this test started and left running (found by its runtime folder).
    const std::string needle = "XDG_RUNTIME_DIR=" + run_dir_ + '\0';
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
      const std::string name = e.path().filename();
      if (name.find_first_not_of("0123456789") != std::string::npos || std::stoi(name) == getpid()) continue;
      std::ifstream env(e.path() / "environ");
      const std::string all((std::istreambuf_iterator<char>(env)), {});
      if (all.find(needle) != std::string::npos) kill(std::stoi(name), SIGKILL);
    }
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

}  // namespace
}  // namespace velmora::test
