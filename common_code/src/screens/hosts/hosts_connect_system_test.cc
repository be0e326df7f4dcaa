// The whole product from the desktop app: a click through the connect
// dialog creates the session on the (fake) backend, the app's native side
// starts the real viewer through the background-service client's launcher,
// and it connects to a real host session over a real TLS broker on
// loopback, both session programs on a private Xvfb.
#include <gtest/gtest.h>

#include <QByteArray>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "common_code/src/app/app_navigator.h"
#include "common_code/src/app/main_app.h"
#include "sdks/discovery/osx/velmora_discovery_client.h"
#include "tests/support/broker/mosquitto_fixture.h"
#include "tests/support/broker/session_environment.h"
#include "tests/support/common/test_common.h"
#include "tests/support/ui/ui_fixture.h"
#include "tests/support/xvfb/xvfb_fixture.h"

namespace velmora::test {
namespace {

using namespace std::chrono_literals;

constexpr char kConnected[] = "Connection state changed: connected";

std::string Base64Url(const std::string& text) {
  return QByteArray::fromStdString(text)
      .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
      .toStdString();
}

// An unattended session token as the backend hands it out (claims only
// read, never verified, by the session programs).
std::string SessionToken() {
  return Base64Url(R"({"alg":"none"})") + "." +
         Base64Url(R"({"attended":false,"member_name":"Ann"})") + "." + Base64Url("sig");
}

void SetEnv(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    setenv(name.c_str(), value->c_str(), 1);
  } else {
    unsetenv(name.c_str());
  }
}

TEST(HostsConnectSystemTest, ConnectDialogStartsTheRealViewerAndBothSidesConnect) {
  MosquittoBroker broker;
  ASSERT_TRUE(broker.ok()) << broker.error();
  XvfbDisplay display;
  ASSERT_TRUE(display.ok()) << display.error();
  TempDir host_home("velmora-hosts-sys");

  UiApp ui;
  const std::string ws = ui.backend().AddWorkspace({{"id", "ws-1"}, {"name", "Studio"}});
  ui.backend().SetPermissions(ws, {{"isOwner", true}, {"workspaceId", ws}, {"memberId", "m-1"}});
  ui.backend().AddHost(ws, {{"id", "h-1"}, {"name", "Desk"}, {"active", true}, {"online", true},
                            {"canConnect", true}});
  ui.backend().AddApp(ws, {{"id", "a-1"}, {"name", "Desktop"}});
  ui.backend().AttachApp(ws, "h-1", "a-1");
  const std::string session_id = "sys-" + std::to_string(FreePort());
  const std::string token = SessionToken();
  ui.backend().Script("POST", "/workspaces/" + ws + "/sessions",
                      {.status = 200,
                       .body = Json{{"session", {{"id", session_id}, {"token", token}, {"appId", "a-1"},
                                                 {"hostId", "h-1"}}}}.dump()});

  // The host of computer h-1, waiting for its viewer.
  Subprocess::Options host_options;
  host_options.argv = {ExecutableDir() + "/velmora_session"};
  host_options.env = SessionEnvironment(broker, host_home.path(), display.display());
  host_options.stdout_path = host_home.File("host.out");
  host_options.stderr_path = host_home.File("host.err");
  Subprocess host(host_options);
  host.WriteStdin(session_id + '\x1f' + token + '\x1f' + "a-1" + '\x1f');
  host.CloseStdin();
  const std::string host_log = SessionStorage(host_home.path()) + "/host_log.log";

  // The viewer the app starts inherits this process's environment: the
  // test broker, loopback ICE and the display. Its storage (and log) is the
  // app's data folder.
  ui.Start({.signed_in = true});
  ASSERT_TRUE(ui.WaitForItem("mainScaffold")) << ui.Dump();
  const std::string viewer_home = ui.dir().File("viewer-home");
  for (const auto& [name, value] : SessionEnvironment(broker, viewer_home, display.display())) {
    if (name != "HOME" && name != "XDG_DATA_HOME") SetEnv(name, value);
  }
  const std::string viewer_log = std::string(std::getenv("XDG_DATA_HOME")) + "/Velmora/client_log.log";
  discovery::VelmoraDiscoveryClient launcher;
  ui.discovery().SetSessionLauncher([&launcher](const ScriptedDiscoveryClient::StartedSession& s) {
    launcher.startSession(s.session_id, s.session_token, s.app_id);
  });

  // The route a link opens: it asks first, "Connect" goes ahead.
  ui.main_app()->navigator().go("/hosts/h-1/apps/a-1");
  ASSERT_TRUE(ui.WaitForItem("connectDialogConnect")) << ui.Dump();
  ASSERT_TRUE(ui.Click("connectDialogConnect"));
  ASSERT_TRUE(ui.WaitUntil([&] { return ui.discovery().started_sessions().size() == 1; })) << ui.Dump();

  auto has = [](const std::string& path, const char* text) {
    return std::filesystem::exists(path) && ReadFile(path).find(text) != std::string::npos;
  };
  auto logs = [&] {
    return "--- host\n" + (std::filesystem::exists(host_log) ? ReadFile(host_log) : "") + "--- viewer\n" +
           (std::filesystem::exists(viewer_log) ? ReadFile(viewer_log) : "");
  };
  EXPECT_TRUE(ui.WaitUntil([&] { return has(host_log, kConnected); }, 60s)) << logs();
  EXPECT_TRUE(ui.WaitUntil([&] { return has(viewer_log, kConnected); }, 60s)) << logs();

  // Closing the viewer's window ends both session programs.
  CloseXWindow(display.display(), "Velmora Session");
  EXPECT_TRUE(host.Wait(60s).has_value()) << logs();
  ui.Stop();
}

}  // namespace
}  // namespace velmora::test
