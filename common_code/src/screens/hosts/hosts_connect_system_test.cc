// The whole product from the desktop app: a click through the connect
// dialog creates the session on the (fake) backend, the app's native side
// starts the real viewer through the background-service client's launcher,
// and it connects to a real host session over a real TLS broker on
// loopback, both session programs on a private Xvfb.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QGuiApplication>
#include <QStyleHints>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>
#include <algorithm>
#include <string>

#include "common_code/src/app/app_navigator.h"
#include "common_code/src/app/main_app.h"
#include "common_code/src/screens/hosts/connect_dialog.h"
#include "sdks/discovery/osx/velmora_discovery_client.h"
#include "tests/support/broker/mosquitto_fixture.h"
#include "tests/support/broker/session_environment.h"
#include "tests/support/common/test_common.h"
#include "tests/support/ui/ui_fixture.h"
#include "tests/support/xvfb/xvfb_fixture.h"

// After the project's headers: Xlib's macros (Success, ...) clash with them.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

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

// The display's top-level windows from the bottom of the stack to its top,
// by title (no window manager runs: the root's children are the windows).
std::vector<std::string> StackedTitles(Display* dpy) {
  std::vector<std::string> titles;
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &count)) return titles;
  for (unsigned int i = 0; i < count; ++i) {
    XWindowAttributes attributes;
    char* name = nullptr;
    if (!XGetWindowAttributes(dpy, children[i], &attributes) || attributes.map_state != IsViewable) continue;
    if (XFetchName(dpy, children[i], &name) && name) {
      titles.emplace_back(name);
      XFree(name);
    }
  }
  if (children) XFree(children);
  return titles;
}

void SetEnv(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    setenv(name.c_str(), value->c_str(), 1);
  } else {
    unsetenv(name.c_str());
  }
}

// A workspace "ws-1" with one computer "h-1" and its app "a-1"; the
// backend answers a session request for it with `session_id` and `token`.
std::string AddWorkspaceWithOneComputer(UiApp& ui, const std::string& session_id,
                                        const std::string& token) {
  const std::string ws = ui.backend().AddWorkspace({{"id", "ws-1"}, {"name", "Studio"}});
  ui.backend().SetPermissions(ws, {{"isOwner", true}, {"workspaceId", ws}, {"memberId", "m-1"}});
  ui.backend().AddHost(ws, {{"id", "h-1"}, {"name", "Desk"}, {"active", true}, {"online", true},
                            {"canConnect", true}});
  ui.backend().AddApp(ws, {{"id", "a-1"}, {"name", "Desktop"}});
  ui.backend().AttachApp(ws, "h-1", "a-1");
  ui.backend().Script("POST", "/workspaces/" + ws + "/sessions",
                      {.status = 200,
                       .body = Json{{"session", {{"id", session_id}, {"token", token}, {"appId", "a-1"},
                                                 {"hostId", "h-1"}}}}.dump()});
  return ws;
}

// The host of the session, as the background service starts it.
std::unique_ptr<Subprocess> StartHost(const MosquittoBroker& broker, const TempDir& home,
                                      const std::string& display, const std::string& session_id,
                                      const std::string& token) {
  return StartSessionProgram(false, SessionEnvironment(broker, home.path(), display), home,
                             session_id, token, "a-1");
}

// The sessions the app starts go to `launcher`, which starts the real
// viewer. The viewer inherits this process's environment (the test broker,
// loopback ICE and the display) and keeps its storage in the app's data
// folder; returns the path of its log.
std::string LaunchRealViewers(UiApp& ui, const MosquittoBroker& broker, const XvfbDisplay& display,
                              discovery::VelmoraDiscoveryClient& launcher) {
  const std::string viewer_home = ui.dir().File("viewer-home");
  for (const auto& [name, value] : SessionEnvironment(broker, viewer_home, display.display())) {
    if (name != "HOME" && name != "XDG_DATA_HOME") SetEnv(name, value);
  }
  ui.discovery().SetSessionLauncher([&launcher](const ScriptedDiscoveryClient::StartedSession& s) {
    return desktop_app::FollowLaunchedViewer(launcher.launchSession(s.session_id, s.session_token, s.app_id));
  });
  return std::string(std::getenv("XDG_DATA_HOME")) + "/Velmora/client_log.log";
}

TEST(HostsConnectSystemTest, ConnectDialogStartsTheRealViewerAndBothSidesConnect) {
  MosquittoBroker broker;
  ASSERT_TRUE(broker.ok()) << broker.error();
  XvfbDisplay display;
  ASSERT_TRUE(display.ok()) << display.error();
  TempDir host_home("velmora-hosts-sys");

  UiApp ui;
  const std::string session_id = "sys-" + std::to_string(FreePort());
  const std::string token = SessionToken();
  const std::string ws = AddWorkspaceWithOneComputer(ui, session_id, token);

  // The host of computer h-1, waiting for its viewer.
  auto host = StartHost(broker, host_home, display.display(), session_id, token);
  const std::string host_log = SessionStorage(host_home.path()) + "/host_log.log";

  ui.Start({.signed_in = true});
  ASSERT_TRUE(ui.WaitForItem("mainScaffold")) << ui.Dump();
  discovery::VelmoraDiscoveryClient launcher;
  const std::string viewer_log = LaunchRealViewers(ui, broker, display, launcher);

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
  ASSERT_TRUE(CloseXWindow(display.display(), "Velmora Session"));
  EXPECT_TRUE(host->Wait(60s).has_value()) << logs();
  ui.Stop();
}

// One session per computer from this app: a second press on the card, 3 s
// after the first, while its viewer is open, brings that viewer's window
// forward (above a window that covered it) and starts no second session:
// one session on the backend, one viewer window, and the host stays
// connected to it.
TEST(HostsConnectSystemTest, ASecondPressBringsTheOpenViewerForward) {
  MosquittoBroker broker;
  ASSERT_TRUE(broker.ok()) << broker.error();
  XvfbDisplay display;
  ASSERT_TRUE(display.ok()) << display.error();
  TempDir host_home("velmora-hosts-sys");

  UiApp ui;
  const std::string session_id = "sys-" + std::to_string(FreePort());
  const std::string token = SessionToken();
  const std::string ws = AddWorkspaceWithOneComputer(ui, session_id, token);
  auto session_posts = [&] {
    const auto requests = ui.backend().requests();
    return std::count_if(requests.begin(), requests.end(), [&](const auto& r) {
      return r.method == "POST" && r.path == "/workspaces/" + ws + "/sessions";
    });
  };

  // The host of the one session, as the background service starts it.
  auto host = StartHost(broker, host_home, display.display(), session_id, token);
  const std::string host_log = SessionStorage(host_home.path()) + "/host_log.log";

  ui.Start({.signed_in = true});
  ASSERT_TRUE(ui.WaitForItem("mainScaffold")) << ui.Dump();
  discovery::VelmoraDiscoveryClient launcher;
  const std::string viewer_log = LaunchRealViewers(ui, broker, display, launcher);
  auto has = [](const std::string& path, const char* text) {
    return std::filesystem::exists(path) && ReadFile(path).find(text) != std::string::npos;
  };
  auto logs = [&] {
    return "--- host\n" + (std::filesystem::exists(host_log) ? ReadFile(host_log) : "") + "--- viewer\n" +
           (std::filesystem::exists(viewer_log) ? ReadFile(viewer_log) : "");
  };

  ui.main_app()->navigator().go("/hosts/h-1");
  ASSERT_TRUE(ui.WaitForItem("libraryApp_a-1")) << ui.Dump();
  ASSERT_TRUE(ui.Click("libraryApp_a-1"));
  const auto first_press = std::chrono::steady_clock::now();
  ASSERT_TRUE(ui.WaitUntil([&] { return ui.discovery().started_sessions().size() == 1; })) << ui.Dump();
  ASSERT_TRUE(ui.WaitUntil([&] { return FindXWindow(display.display(), "Velmora Session").has_value(); }, 60s))
      << logs();

  // Another window covers the viewer's.
  Display* dpy = XOpenDisplay(display.display().c_str());
  ASSERT_TRUE(dpy);
  const Window cover = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1280, 800, 0, 0, 0);
  XStoreName(dpy, cover, "Cover");
  XMapRaised(dpy, cover);
  XSync(dpy, False);
  auto viewer_on_top = [&] {
    const auto titles = StackedTitles(dpy);
    const auto viewer = std::find(titles.begin(), titles.end(), "Velmora Session");
    const auto covering = std::find(titles.begin(), titles.end(), "Cover");
    return viewer != titles.end() && covering != titles.end() && viewer > covering;
  };
  ASSERT_TRUE(ui.WaitUntil([&] { return !viewer_on_top() && !screens::ConnectUnderWay(ui.main_app()->navigator()); }));

  std::this_thread::sleep_until(first_press + 3s);
  ASSERT_TRUE(ui.Click("libraryApp_a-1"));
  EXPECT_TRUE(ui.WaitUntil([&] { return ui.discovery().brought_forward() == 1 && viewer_on_top(); }))
      << ui.Dump();
  EXPECT_TRUE(ui.WaitUntil([&] { return has(host_log, kConnected) && has(viewer_log, kConnected); }, 60s))
      << logs();
  ui.Pump(500ms);
  EXPECT_EQ(session_posts(), 1);
  EXPECT_EQ(ui.discovery().started_sessions().size(), 1u);
  const auto titles = StackedTitles(dpy);
  EXPECT_EQ(std::count(titles.begin(), titles.end(), "Velmora Session"), 1);
  EXPECT_FALSE(ui.Visible("connectDialog"));
  XDestroyWindow(dpy, cover);
  XCloseDisplay(dpy);

  ASSERT_TRUE(CloseXWindow(display.display(), "Velmora Session"));
  EXPECT_TRUE(host->Wait(60s).has_value()) << logs();
  ui.Stop();
}

}  // namespace
}  // namespace velmora::test
