// The computers screens through their real views: the Computers tab (grid,
// list, tags, this computer's header), the computer tile, the computer's
// page and its header, and the connect dialogs, against the fake backend and
// a scripted background service.
#include <gtest/gtest.h>

#include <QColor>
#include <QGuiApplication>
#include <QStyleHints>

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "common_code/src/app/app_navigator.h"
#include "common_code/src/app/main_app.h"
#include "common_code/src/login/pkce.h"
#include "common_code/src/providers/registered_host.h"
#include "common_code/src/providers/resource_lists.h"
#include "common_code/src/providers/theme_state_provider/theme_state_provider.h"
#include "common_code/src/screens/hosts/connect_dialog.h"
#include "common_code/src/screens/hosts/host_details_screen.h"
#include "common_code/src/screens/hosts/hosts_screen.h"
#include "common_code/theme/themes.h"
#include "tests/support/ui/ui_fixture.h"

namespace velmora::test {
namespace {

using Started = ScriptedDiscoveryClient::StartedSession;

class HostsUiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ui_.backend().running());
    ws_ = ui_.backend().AddWorkspace({{"id", "ws-1"}, {"name", "Studio"}});
    SetPermissions(true);
    ui_.backend().AddHost(ws_, {{"id", "h-1"}, {"name", "Desk"}, {"active", true}, {"online", true},
                                {"canConnect", true}, {"canDelete", true}, {"canEdit", true},
                                {"canEditAccess", true}, {"canDeploy", true}, {"tags", {"office"}}});
    ui_.backend().AddHost(ws_, {{"id", "h-2"}, {"name", "Couch"}, {"active", true}, {"online", true},
                                {"occupied", true}, {"tags", {"home"}}});
    ui_.backend().AddHost(ws_, {{"id", "h-3"}, {"name", "Attic"}, {"active", false}});
    ui_.backend().AddApp(ws_, {{"id", "a-1"}, {"name", "Editor"}, {"cmd", "editor"}});
    ui_.backend().AttachApp(ws_, "h-1", "a-1");
    ui_.backend().AttachApp(ws_, "h-2", "a-1");
  }

  void SetPermissions(bool canCreateHosts) {
    ui_.backend().SetPermissions(ws_, {{"isOwner", true}, {"workspaceId", ws_}, {"workspaceName", "Studio"},
                                       {"memberId", "m-1"}, {"memberName", "Ann"},
                                       {"canCreateHosts", canCreateHosts}});
  }
  void Start(int width = 1280) {
    ui_.Start({.width = width, .signed_in = true});
    ASSERT_TRUE(ui_.WaitForItem("mainScaffold")) << ui_.Dump();
  }
  // Starts and selects the Computers tab.
  void StartOnComputers(int width = 1280) {
    Start(width);
    const std::string tab = width >= 600 ? "sideBar_Computers" : "bottomBar_Computers";
    ASSERT_TRUE(ui_.WaitForItem(tab)) << ui_.Dump();
    ASSERT_TRUE(ui_.Click(tab));
    ASSERT_TRUE(ui_.WaitForItem("hostsScreen")) << ui_.Dump();
  }
  app::AppNavigator& Navigator() { return ui_.main_app()->navigator(); }
  std::vector<RecordedRequest> SessionPosts() {
    std::vector<RecordedRequest> out;
    for (const auto& r : ui_.backend().requests()) {
      if (r.method == "POST" && r.path == "/workspaces/" + ws_ + "/sessions") out.push_back(r);
    }
    return out;
  }
  std::vector<std::string> DialogNames() {
    std::vector<std::string> out;
    for (const auto& d : Navigator().dialogs()) {
      if (d) out.push_back(d->name().toStdString());
    }
    return out;
  }
  static std::string HostFile() { return providers::RegisteredHostNotifier::hostFile(); }
  void Register(const std::string& id) {
    std::filesystem::create_directories(std::filesystem::path(HostFile()).parent_path());
    WriteFile(HostFile(), id);
  }
  void TearDown() override { std::filesystem::remove(HostFile()); }

  UiApp ui_;
  std::string ws_;
};

TEST(HostsRules, GridPlaceholdersFollowTheWidth) {
  const std::vector<std::pair<double, int>> cases = {
      {1000, 5}, {100, 1}, {16, 1}, {0, 1}, {224, 1}, {225, 2}, {432, 2}, {433, 3}};
  for (const auto& [width, count] : cases) {
    EXPECT_EQ(screens::HostGridPlaceholderCount(width), count) << width;
  }
}

TEST(HostsRules, HeaderActionsAndNarrowMenuByRightsAndWidth) {
  struct Case {
    const char* name;
    api::Host host;
    bool wide;
    std::vector<std::string> header;
    std::vector<std::string> menu;
  };
  const api::Host all = api::withRights(api::Host{.id = "h"}, {.isHostOwner = true, .canEdit = true, .canEditAccess = true, .canDelete = true});
  const std::vector<Case> cases = {
      {"every right, wide", all, true, {"share", "sessions", "edit", "delete"},
       {"refresh", "sessions", "edit", "delete"}},
      {"every right, narrow: share only", all, false, {"share"}, {"refresh", "sessions", "edit", "delete"}},
      {"no rights", {.id = "h"}, true, {}, {"refresh"}},
      {"no rights, narrow", {.id = "h"}, false, {}, {"refresh"}},
      {"owner without access right", api::withRights(api::Host{.id = "h"}, {.isHostOwner = true}), true, {"sessions"}, {"refresh", "sessions"}},
      {"edit and delete only", api::withRights(api::Host{.id = "h"}, {.canEdit = true, .canDelete = true}), true, {"edit", "delete"},
       {"refresh", "edit", "delete"}},
      {"explicit false", api::withRights(api::Host{.id = "h"}, {.isHostOwner = false, .canEditAccess = false}), true, {}, {"refresh"}},
  };
  auto ids = [](const std::vector<screens::HostAction>& actions) {
    std::vector<std::string> out;
    for (const auto& a : actions) out.push_back(a.id);
    return out;
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ids(screens::HostHeaderActions(c.host, c.wide)), c.header) << c.name;
    EXPECT_EQ(ids(screens::HostMenuActions(c.host)), c.menu) << c.name;
  }
  // No computer claims an operating system it does not report.
  EXPECT_EQ(screens::HostSystemLabel(all), QString());
}

TEST(HostsRules, SessionBodyAndStartClientArguments) {
  EXPECT_EQ(screens::ConnectSessionBody("a-1", "h-1").toJson().dump(),
            R"({"appId":"a-1","hostId":"h-1","clientOs":"Linux"})");
  const auto args = screens::StartClientArguments("s-1", "tok", "a-1");
  const auto* map = args.GetIf<toolkit::EncodableMap>();
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map->size(), 5u);
  EXPECT_EQ(toolkit::ReadString(*map, "cmd"), "velmora_session.exe --client");
  EXPECT_EQ(toolkit::ReadString(*map, "sessionId"), "s-1");
  EXPECT_EQ(toolkit::ReadString(*map, "sessionToken"), "tok");
  EXPECT_EQ(toolkit::ReadString(*map, "appId"), "a-1");
  EXPECT_EQ(toolkit::ReadString(*map, "signalingServer").rfind("ssl://", 0), 0u);
}

TEST_F(HostsUiTest, GridAtTheWideWidthAndListOnePixelBelow) {
  StartOnComputers(600);
  ASSERT_TRUE(ui_.WaitForItem("hostItem_h-1")) << ui_.Dump();
  EXPECT_TRUE(ui_.Visible("hostsGrid"));
  EXPECT_FALSE(ui_.Visible("hostsList"));
  // The side bar leaves the tab less than 600: icon-only buttons and the
  // account icon, with the grid.
  EXPECT_TRUE(ui_.Visible("hostsAccountIcon"));
  EXPECT_EQ(ui_.Text("hostItemStatus_h-1"), "online");
  EXPECT_EQ(ui_.Text("hostItemStatus_h-2"), "occupied");
  EXPECT_EQ(ui_.Text("hostItemStatus_h-3"), "offline");
  EXPECT_TRUE(ui_.Visible("hostsAddTile"));

  ui_.Resize(599, 720);
  ASSERT_TRUE(ui_.WaitForItem("hostRow_h-1")) << ui_.Dump();
  EXPECT_TRUE(ui_.Visible("hostsList"));
  EXPECT_FALSE(ui_.Visible("hostsGrid"));
  EXPECT_EQ(ui_.Text("hostRowTitle_h-1"), "Desk");
  EXPECT_TRUE(ui_.Visible("hostsAddRow"));
  // An inactive computer does not open; an active one pushes its page.
  ASSERT_TRUE(ui_.Click("hostRowArea_h-3"));
  ui_.Pump();
  EXPECT_EQ(Navigator().location().toStdString(), "/");
  ASSERT_TRUE(ui_.Click("hostRowArea_h-1"));
  ASSERT_TRUE(ui_.WaitForItem("hostDetailsScreen")) << ui_.Dump();
  EXPECT_EQ(Navigator().location().toStdString(), "/hosts/h-1");
}

// Whether the scrolling view inside the named item is still and at its top.
bool AtRestAtTop(UiApp& ui, const std::string& view) {
  QQuickItem* item = ui.Find(view);
  if (!item) return false;
  for (QQuickItem* child : item->findChildren<QQuickItem*>()) {
    if (!child->inherits("QQuickFlickable") || !child->isVisible()) continue;
    return !child->property("moving").toBool() &&
           child->property("contentY").toReal() >= child->property("originY").toReal();
  }
  return false;
}

TEST_F(HostsUiTest, PullingTheGridOrTheListReloadsTheComputers) {
  StartOnComputers(600);
  ASSERT_TRUE(ui_.WaitForItem("hostItem_h-1")) << ui_.Dump();
  auto gets = [&] {
    size_t n = 0;
    for (const auto& r : ui_.backend().requests()) n += r.method == "GET" && r.path == "/workspaces/ws-1/hosts";
    return n;
  };
  for (const char* view : {"hostsGrid", "hostsList"}) {
    if (std::string(view) == "hostsList") {
      ui_.Resize(599, 720);
      ASSERT_TRUE(ui_.WaitForItem("hostRow_h-1")) << ui_.Dump();
    }
    EXPECT_EQ(ui_.PullShowsIndicatorUntilReloaded(view, "hostsPullIndicator", "/workspaces/ws-1/hosts"), "");
    // A short drag is no pull: one that starts while the view still springs
    // back from the pull carries it on, so it starts once the view is at
    // rest at its top and the refresh has ended.
    ASSERT_TRUE(ui_.WaitUntil([&] { return !ui_.Visible("hostsPullIndicator") && AtRestAtTop(ui_, view); }))
        << view;
    const size_t after = gets();
    ASSERT_TRUE(ui_.Drag(view, 0, 20));
    ui_.Pump(std::chrono::milliseconds(200));
    EXPECT_EQ(gets(), after) << view;
  }
}

TEST_F(HostsUiTest, TagSelectionFiltersAndSurvivesARestart) {
  StartOnComputers();
  ASSERT_TRUE(ui_.WaitForItem("tagChip_home")) << ui_.Dump();
  ASSERT_TRUE(ui_.Click("tagChip_home"));
  ASSERT_TRUE(ui_.WaitForGone("hostItem_h-1")) << ui_.Dump();
  EXPECT_TRUE(ui_.Visible("hostItem_h-2"));

  ui_.Restart();
  ASSERT_TRUE(ui_.WaitForItem("sideBar_Computers")) << ui_.Dump();
  ui_.Click("sideBar_Computers");
  ASSERT_TRUE(ui_.WaitForItem("hostItem_h-2")) << ui_.Dump();
  ui_.Pump();
  EXPECT_FALSE(ui_.Visible("hostItem_h-1"));
  EXPECT_FALSE(ui_.Visible("hostItem_h-3"));
}

TEST_F(HostsUiTest, MemberWithoutTheCreateRightSeesNoAddControls) {
  SetPermissions(false);
  StartOnComputers();
  ASSERT_TRUE(ui_.WaitForItem("hostItem_h-1")) << ui_.Dump();
  // h-1 may be deployed to: the area shows; without it, it would not.
  EXPECT_TRUE(ui_.Visible("hostNotSetHeader"));
  EXPECT_FALSE(ui_.Visible("hostsAddButton"));
  EXPECT_FALSE(ui_.Visible("hostsAddTile"));
}

// The tile's menu, built standalone as the app details screen uses it.
TEST_F(HostsUiTest, TileMenuByRightsAndCallerOptions) {
  Start();
  QQmlEngine* engine = qmlEngine(ui_.Find("mainScaffold"));
  ASSERT_NE(engine, nullptr);
  QQmlComponent component(engine, QUrl(QStringLiteral("qrc:/qt/qml/App/HostItem.qml")));
  ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
  struct Case {
    const char* id;
    bool canEdit, canDelete, detachable, deletable;
    bool menu, detach, remove;
  };
  const std::vector<Case> cases = {
      {"t1", true, false, false, false, false, false, false},  // rights but no callbacks
      {"t2", false, true, true, true, true, false, true},      // detach offered, no canEdit
      {"t3", true, true, true, true, true, true, true},
      {"t4", true, false, true, false, true, true, false},
      {"t5", false, false, true, true, false, false, false},
  };
  for (const auto& c : cases) {
    QVariantMap host{{"id", c.id}, {"name", "Tile"}, {"active", true}, {"canEdit", c.canEdit},
                     {"canDelete", c.canDelete}};
    QObject* object = component.createWithInitialProperties(
        {{"host", host}, {"detachable", c.detachable}, {"deletable", c.deletable}});
    auto* item = qobject_cast<QQuickItem*>(object);
    ASSERT_NE(item, nullptr);
    item->setSize({200, 100});
    item->setParentItem(ui_.window()->contentItem());
    item->setZ(100);
    ui_.Pump();
    const std::string id = c.id;
    EXPECT_EQ(ui_.Visible("hostItemMenuButton_" + id), c.menu) << id;
    if (c.menu) {
      ASSERT_TRUE(ui_.Click("hostItemMenuButton_" + id));
      ASSERT_TRUE(ui_.WaitUntil([&] {
        return ui_.Visible("hostItemDetach_" + id) || ui_.Visible("hostItemDelete_" + id);
      })) << id;
      ui_.Pump();
      EXPECT_EQ(ui_.Visible("hostItemDetach_" + id), c.detach) << id;
      EXPECT_EQ(ui_.Visible("hostItemDelete_" + id), c.remove) << id;
      ui_.PressKey(Qt::Key_Escape);
      ui_.Pump();
    }
    delete object;
  }
}

TEST_F(HostsUiTest, ConnectPostsTheSessionAndStartsTheViewer) {
  Start();
  ASSERT_TRUE(Navigator().showDialog("ConnectDialog", {{"hostId", "h-1"}, {"appId", "a-1"}}, true));
  ASSERT_TRUE(ui_.WaitUntil([&] { return !ui_.discovery().started_sessions().empty(); })) << ui_.Dump();
  ASSERT_EQ(SessionPosts().size(), 1u);
  EXPECT_EQ(Json::parse(SessionPosts()[0].body), Json::parse(R"({"appId":"a-1","hostId":"h-1","clientOs":"Linux"})"));
  const auto sessions = ui_.backend().Sessions(ws_);
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(ui_.discovery().started_sessions(),
            (std::vector<Started>{{sessions[0]["id"], sessions[0]["token"], "a-1"}}));
  ASSERT_TRUE(ui_.WaitUntil([&] { return Navigator().dialogs().empty(); }));
}

TEST_F(HostsUiTest, FailedSessionRequestsShowComputerUnavailableAndLaunchNothing) {
  struct Case {
    const char* name;
    int status;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"500 without body", 500, ""},
      {"reply without session", 200, "{}"},
      {"session in a refusal", 409, R"({"session":{"id":"s-9","token":"t"}})"},
  };
  Start();
  for (const auto& c : cases) {
    ui_.backend().ClearRequests();
    ui_.backend().Script("POST", "/workspaces/" + ws_ + "/sessions", {.status = c.status, .body = c.body});
    ASSERT_TRUE(Navigator().showDialog("ConnectDialog", {{"hostId", "h-1"}, {"appId", "a-1"}}, true)) << c.name;
    ASSERT_TRUE(ui_.WaitForText("connectDialogTitle", "Computer unavailable")) << c.name << ui_.Dump();
    EXPECT_EQ(ui_.Text("connectDialogContent"),
              "The computer is currently offline or occupied, try again later.") << c.name;
    EXPECT_EQ(SessionPosts().size(), 1u) << c.name;
    ASSERT_TRUE(ui_.Click("connectDialogOk"));
    ASSERT_TRUE(ui_.WaitForGone("connectDialog")) << c.name;
  }
  EXPECT_TRUE(ui_.discovery().started_sessions().empty());
}

// A session that no viewer could join, whatever else the backend said:
// its own words, no viewer started (it could only fail to connect).
TEST_F(HostsUiTest, ASessionThatCannotBeJoinedSaysSoAndLaunchesNothing) {
  const std::string good = FakeSignedToken({{"attended", true}, {"member_name", "Kim"}}, "c2ln");
  const std::string header = good.substr(0, good.find('.'));
  auto part = [](const std::string& text) { return login::Base64UrlEncode(text); };
  struct Case {
    const char* name;
    Json session;
  };
  const std::vector<Case> cases = {
      {"no token", {{"id", "s-9"}}},
      {"no id", {{"token", good}}},
      {"an opaque token", {{"id", "s-9"}, {"token", "session-token-9"}}},
      {"two parts", {{"id", "s-9"}, {"token", header + "." + part("{}")}}},
      {"four parts", {{"id", "s-9"}, {"token", good + ".c2ln"}}},
      {"payload not Base64url", {{"id", "s-9"}, {"token", header + ".e30*.c2ln"}}},
      {"payload not JSON", {{"id", "s-9"}, {"token", header + "." + part("{\"attended\":") + ".c2ln"}}},
      {"payload not an object", {{"id", "s-9"}, {"token", header + "." + part("[true]") + ".c2ln"}}},
      {"header not JSON", {{"id", "s-9"}, {"token", part("alg") + "." + part("{}") + ".c2ln"}}},
      {"signature not Base64url", {{"id", "s-9"}, {"token", header + "." + part("{}") + ".c2l+"}}},
      {"signature with stray bits", {{"id", "s-9"}, {"token", header + "." + part("{}") + ".c2l"}}},
      {"padded payload", {{"id", "s-9"}, {"token", header + "." + part("{}") + "==.c2ln"}}},
      {"member name not text", {{"id", "s-9"}, {"token", header + "." + part(R"({"member_name":7})") + ".c2ln"}}},
  };
  Start();
  for (const auto& c : cases) {
    ui_.backend().ClearRequests();
    ui_.backend().Script("POST", "/workspaces/" + ws_ + "/sessions",
                         {.status = 200, .body = Json{{"session", c.session}}.dump()});
    ASSERT_TRUE(Navigator().showDialog("ConnectDialog", {{"hostId", "h-1"}, {"appId", "a-1"}}, true)) << c.name;
    ASSERT_TRUE(ui_.WaitForText("connectDialogTitle", "Session could not start")) << c.name << ui_.Dump();
    EXPECT_EQ(ui_.Text("connectDialogContent"),
              "The workspace did not hand out a session that can be joined. Try again later; if this keeps "
              "happening, contact your admin.")
        << c.name;
    ASSERT_TRUE(ui_.Click("connectDialogOk"));
    ASSERT_TRUE(ui_.WaitForGone("connectDialog")) << c.name;
  }
  EXPECT_TRUE(ui_.discovery().started_sessions().empty());
  // Readable tokens pass, claims the viewer does not read included.
  for (const std::string& token : {good, header + "." + part(R"({"attended":"no","x":[1]})") + "."}) {
    EXPECT_TRUE(screens::SessionTokenReadable(token)) << token;
  }
}

// Launching on an offline computer warns with the dialog's failure and
// starts no viewer.
TEST_F(HostsUiTest, LaunchingOnAnOfflineComputerWarnsAndStartsNoViewer) {
  ui_.backend().AddHost(ws_, {{"id", "h-4"}, {"name", "Cellar"}, {"active", true}, {"online", false},
                              {"canConnect", true}});
  ui_.backend().AttachApp(ws_, "h-4", "a-1");
  Start();
  Navigator().go("/hosts/h-4");
  ASSERT_TRUE(ui_.WaitForItem("libraryApp_a-1")) << ui_.Dump();
  ASSERT_TRUE(ui_.WaitUntil([&] { return ui_.Click("libraryApp_a-1") && ui_.Visible("connectDialog"); }));
  ASSERT_TRUE(ui_.WaitForText("connectDialogTitle", "Computer unavailable")) << ui_.Dump();
  EXPECT_EQ(ui_.Text("connectDialogContent"), "The computer is currently offline or occupied, try again later.");
  EXPECT_TRUE(ui_.Visible("connectDialogOk"));
  ui_.Pump(std::chrono::milliseconds(100));
  EXPECT_TRUE(ui_.discovery().started_sessions().empty());
}

TEST_F(HostsUiTest, WithoutAWorkspaceNothingIsSent) {
  UiApp bare;
  bare.Start({.signed_in = true});
  ASSERT_TRUE(bare.WaitForItem("mainScaffold")) << bare.Dump();
  ASSERT_TRUE(bare.main_app()->navigator().showDialog("ConnectDialog", {{"hostId", "h-1"}, {"appId", "a-1"}}, true));
  ASSERT_TRUE(bare.WaitForText("connectDialogTitle", "Computer unavailable")) << bare.Dump();
  for (const auto& r : bare.backend().requests()) EXPECT_EQ(r.path.find("/sessions"), std::string::npos) << r.path;
  EXPECT_TRUE(bare.discovery().started_sessions().empty());
}

// Clicked in the computer's app library and dismissed by a click outside
// while the session is being created: the session still gets its viewer.
TEST_F(HostsUiTest, DismissedWhileTheRequestRunsStillStartsTheViewer) {
  ui_.backend().Script("POST", "/workspaces/" + ws_ + "/sessions", {.times = 1, .held = true});
  Start();
  Navigator().go("/hosts/h-1");
  ASSERT_TRUE(ui_.WaitForItem("libraryApp_a-1")) << ui_.Dump();
  ASSERT_TRUE(ui_.WaitUntil([&] { return ui_.Click("libraryApp_a-1") && ui_.Visible("connectDialog"); }));
  ASSERT_TRUE(ui_.WaitForText("connectDialogTitle", "Starting session...")) << ui_.Dump();
  ASSERT_TRUE(ui_.WaitUntil([&] { return SessionPosts().size() == 1; }));
  QTest::mouseClick(ui_.window(), Qt::LeftButton, Qt::NoModifier, QPoint(4, ui_.window()->height() - 4));
  ASSERT_TRUE(ui_.WaitForGone("connectDialog")) << ui_.Dump();
  ui_.Pump(std::chrono::milliseconds(100));
  EXPECT_TRUE(ui_.discovery().started_sessions().empty());
  ui_.backend().ReleaseHeld();
  ASSERT_TRUE(ui_.WaitUntil([&] { return ui_.discovery().started_sessions().size() == 1; })) << ui_.Dump();
  const auto sessions = ui_.backend().Sessions(ws_);
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(ui_.discovery().started_sessions(),
            (std::vector<Started>{{sessions[0]["id"], sessions[0]["token"], "a-1"}}));
  EXPECT_EQ(SessionPosts().size(), 1u);
}

// A press while a connect is under way (its dialog dismissed, its session
// still being created) opens nothing more: one press, one viewer. Once the
// viewer has been handed over, a press connects again.
TEST_F(HostsUiTest, APressWhileAConnectIsUnderWayDoesNothingMore) {
  ui_.backend().Script("POST", "/workspaces/" + ws_ + "/sessions", {.times = 1, .held = true});
  Start();
  Navigator().go("/hosts/h-1");
  ASSERT_TRUE(ui_.WaitForItem("libraryApp_a-1")) << ui_.Dump();
  ASSERT_TRUE(ui_.WaitUntil([&] { return ui_.Click("libraryApp_a-1") && ui_.Visible("connectDialog"); }));
  ASSERT_TRUE(ui_.WaitUntil([&] { return SessionPosts().size() == 1; }));
  QTest::mouseClick(ui_.window(), Qt::LeftButton, Qt::NoModifier, QPoint(4, ui_.window()->height() - 4));
  ASSERT_TRUE(ui_.WaitForGone("connectDialog")) << ui_.Dump();
  for (int press = 0; press < 2; ++press) {
    ASSERT_TRUE(ui_.Click("libraryApp_a-1"));
    ui_.Pump(std::chrono::milliseconds(100));
  }
  EXPECT_FALSE(ui_.Visible("connectDialog"));
  EXPECT_TRUE(DialogNames().empty());
  ui_.backend().ReleaseHeld();
  ASSERT_TRUE(ui_.WaitUntil([&] { return ui_.discovery().started_sessions().size() == 1; })) << ui_.Dump();
  ui_.Pump(std::chrono::milliseconds(200));
  EXPECT_EQ(SessionPosts().size(), 1u);
  EXPECT_EQ(ui_.discovery().started_sessions().size(), 1u);

  // The connect is over: the next press connects again.
  ASSERT_TRUE(ui_.WaitUntil([&] { return !screens::ConnectUnderWay(Navigator()); }));
  ASSERT_TRUE(ui_.Click("libraryApp_a-1"));
  ASSERT_TRUE(ui_.WaitUntil([&] { return ui_.discovery().started_sessions().size() == 2; })) << ui_.Dump();
  EXPECT_EQ(SessionPosts().size(), 2u);
}

// Two presses on one card closer than the system's double-click interval
// start one session and one viewer, also when the first connect was over
// before the second press came (a quick backend): an app tile of a
// computer's library and a computer tile of an app's page alike. A press
// after the interval connects again.
TEST_F(HostsUiTest, TwoPressesOnACardStartOneSessionAndOneViewer) {
  struct Case {
    const char* location;
    const char* card;
    // The second press comes once the first connect is over, rather than
    // 120 ms after the first as in a double-click.
    bool after_the_first_connect;
  } cases[] = {
      {"/hosts/h-1", "libraryApp_a-1", true},
      {"/hosts/h-1", "libraryApp_a-1", false},
      {"/apps/a-1", "appHostTile_h-1", true},
      {"/apps/a-1", "appHostTile_h-1", false},
  };
  QStyleHints* hints = QGuiApplication::styleHints();
  struct Restore {
    QStyleHints* hints;
    int interval;
    ~Restore() { hints->setMouseDoubleClickInterval(interval); }
  } restore{hints, hints->mouseDoubleClickInterval()};
  const int interval = restore.interval;
  Start();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.card) + (c.after_the_first_connect ? " after the connect" : " 120 ms apart"));
    // Long enough for a slow machine to end the first connect in it.
    hints->setMouseDoubleClickInterval(c.after_the_first_connect ? 5000 : interval);
    const size_t posts = SessionPosts().size();
    const size_t viewers = ui_.discovery().started_sessions().size();
    Navigator().go(c.location);
    ASSERT_TRUE(ui_.WaitForItem(c.card)) << ui_.Dump();
    ui_.Pump(std::chrono::milliseconds(200));  // the page's layout settles
    QQuickItem* card = ui_.Find(c.card);
    ASSERT_TRUE(card);
    const QPoint at = card->mapToScene(QPointF(card->width() / 2, card->height() / 2)).toPoint();
    QTest::mouseClick(ui_.window(), Qt::LeftButton, Qt::NoModifier, at);
    if (c.after_the_first_connect) {
      ASSERT_TRUE(ui_.WaitUntil([&] {
        return ui_.discovery().started_sessions().size() == viewers + 1 && !ui_.Visible("connectDialog") &&
               !screens::ConnectUnderWay(Navigator());
      })) << ui_.Dump();
    } else {
      ui_.Pump(std::chrono::milliseconds(120));
    }
    QTest::mouseClick(ui_.window(), Qt::LeftButton, Qt::NoModifier, at);
    ASSERT_TRUE(ui_.WaitUntil([&] {
      return ui_.discovery().started_sessions().size() >= viewers + 1 && !ui_.Visible("connectDialog") &&
             !screens::ConnectUnderWay(Navigator());
    })) << ui_.Dump();
    ui_.Pump(std::chrono::milliseconds(300));
    EXPECT_EQ(SessionPosts().size(), posts + 1);
    EXPECT_EQ(ui_.discovery().started_sessions().size(), viewers + 1);
    EXPECT_FALSE(ui_.Visible("connectDialog"));
  }
  // Once the interval is over, a press on the card connects again.
  hints->setMouseDoubleClickInterval(200);
  ui_.Pump(std::chrono::milliseconds(300));
  const size_t viewers = ui_.discovery().started_sessions().size();
  ASSERT_TRUE(ui_.Click("appHostTile_h-1"));
  EXPECT_TRUE(ui_.WaitUntil([&] { return ui_.discovery().started_sessions().size() == viewers + 1; }))
      << ui_.Dump();
}

// One session per computer from this app: while the viewer started for a
// computer runs, a press on any of its cards (another app of it too) or a
// link to it brings that viewer forward and sends nothing to the backend.
// Once the viewer has ended, a press connects anew.
TEST_F(HostsUiTest, APressForAComputerWhoseViewerIsOpenBringsItForward) {
  ui_.backend().AddApp(ws_, {{"id", "a-2"}, {"name", "Paint"}, {"cmd", "paint"}});
  ui_.backend().AttachApp(ws_, "h-1", "a-2");
  ui_.discovery().SetViewersStayOpen(true);
  Start();
  const auto gesture = std::chrono::milliseconds(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 100);
  auto settled = [&] { return !screens::ConnectUnderWay(Navigator()) && !ui_.Visible("connectDialog"); };
  Navigator().go("/hosts/h-1");
  ASSERT_TRUE(ui_.WaitForItem("libraryApp_a-2")) << ui_.Dump();
  ASSERT_TRUE(ui_.Click("libraryApp_a-1"));
  ASSERT_TRUE(ui_.WaitUntil([&] { return ui_.discovery().started_sessions().size() == 1 && settled(); }))
      << ui_.Dump();

  int forward = 0;
  for (const char* card : {"libraryApp_a-1", "libraryApp_a-2"}) {
    SCOPED_TRACE(card);
    ui_.Pump(gesture);
    ASSERT_TRUE(ui_.Click(card));
    ++forward;
    ASSERT_TRUE(ui_.WaitUntil([&] { return ui_.discovery().brought_forward() == forward && settled(); }))
        << ui_.Dump();
  }
  Navigator().go("/hosts/h-1/apps/a-2");
  ++forward;
  ASSERT_TRUE(ui_.WaitUntil([&] { return ui_.discovery().brought_forward() == forward && settled(); }))
      << ui_.Dump();
  ui_.Pump(std::chrono::milliseconds(200));
  EXPECT_EQ(SessionPosts().size(), 1u);
  EXPECT_EQ(ui_.discovery().started_sessions().size(), 1u);
  EXPECT_TRUE(DialogNames().empty());

  // The viewer's window was closed: the next press connects.
  ui_.discovery().EndViewers();
  Navigator().go("/hosts/h-1");
  ASSERT_TRUE(ui_.WaitForItem("libraryApp_a-2")) << ui_.Dump();
  ui_.Pump(gesture);
  ASSERT_TRUE(ui_.Click("libraryApp_a-2"));
  ASSERT_TRUE(ui_.WaitUntil([&] { return ui_.discovery().started_sessions().size() == 2 && settled(); }))
      << ui_.Dump();
  EXPECT_EQ(SessionPosts().size(), 2u);
  EXPECT_EQ(ui_.discovery().brought_forward(), forward);
}

// Hosting moves to another computer: the computer left shows offline and
// the new one online at once, on the Computers tab's tiles and on both
// computers' pages, without Refresh and before the backend says so.
TEST_F(HostsUiTest, SwitchingTheHostComputerShowsTheNewOnlineStatesAtOnce) {
  ui_.backend().AddHost(ws_, {{"id", "h-4"}, {"name", "Lab"}, {"active", true}, {"online", false},
                              {"canDeploy", true}, {"canConnect", true}});
  Register("h-1");
  ui_.discovery().SetStatus(1, "h-1");
  ui_.discovery().SetTokenResolver([this](const std::string& token) { return ui_.backend().HostIdForToken(token); });
  StartOnComputers();
  ASSERT_TRUE(ui_.WaitForText("hostItemStatus_h-1", "online")) << ui_.Dump();
  ASSERT_TRUE(ui_.WaitForText("hostItemStatus_h-4", "offline")) << ui_.Dump();
  ASSERT_TRUE(ui_.WaitUntil([&] {
    const auto value = ui_.container()->read(providers::registeredHostProvider);
    return value.isData() && *value.valueOrNull() && (*value.valueOrNull())->state == providers::RegisteredHostState::running;
  }));
  const size_t lists = [&] {
    size_t n = 0;
    for (const auto& r : ui_.backend().requests()) n += r.method == "GET" && r.path == "/workspaces/" + ws_ + "/hosts";
    return n;
  }();

  // The set-up road's last step: this computer now hosts as "Lab".
  api::Host lab;
  lab.id = "h-4";
  lab.name = "Lab";
  (void)ui_.container()->readNotifier(providers::registeredHostProvider).registerHost(lab, false);
  EXPECT_TRUE(ui_.WaitForText("hostItemStatus_h-4", "online", std::chrono::seconds(4))) << ui_.Dump();
  EXPECT_TRUE(ui_.WaitForText("hostItemStatus_h-1", "offline", std::chrono::seconds(4))) << ui_.Dump();
  Navigator().go("/hosts/h-1");
  EXPECT_TRUE(ui_.WaitForText("hostHeaderStatus", "offline", std::chrono::seconds(4))) << ui_.Dump();
  Navigator().go("/hosts/h-4");
  EXPECT_TRUE(ui_.WaitForText("hostHeaderStatus", "online", std::chrono::seconds(4))) << ui_.Dump();
  // Nothing was fetched again for it: the backend still has the old states.
  size_t after = 0;
  for (const auto& r : ui_.backend().requests()) after += r.method == "GET" && r.path == "/workspaces/" + ws_ + "/hosts";
  EXPECT_EQ(after, lists);
  // An app's page, whose computers come from the app's own list, shows the
  // same.
  Navigator().go("/apps/a-1");
  EXPECT_TRUE(ui_.WaitForText("hostItemStatus_h-1", "offline", std::chrono::seconds(4))) << ui_.Dump();
  Navigator().go("/hosts/h-4");
  ASSERT_TRUE(ui_.WaitForText("hostHeaderStatus", "online", std::chrono::seconds(4))) << ui_.Dump();

  // Stopping hosting: "Lab" goes offline at once too.
  (void)ui_.container()->readNotifier(providers::registeredHostProvider).stopDiscoveryService();
  EXPECT_TRUE(ui_.WaitForText("hostHeaderStatus", "offline", std::chrono::seconds(4))) << ui_.Dump();
}

TEST_F(HostsUiTest, RouteAsksBeforeConnectingAndOpensItsDialogOnce) {
  Start();
  Navigator().go("/hosts/h-1/apps/a-1");
  ASSERT_TRUE(ui_.WaitForItem("connectDialog")) << ui_.Dump();
  EXPECT_TRUE(ui_.Visible("connectDialogConnect"));
  EXPECT_TRUE(ui_.Visible("connectDialogCancel"));
  ui_.Pump(std::chrono::milliseconds(200));
  EXPECT_TRUE(SessionPosts().empty());
  ASSERT_TRUE(ui_.Click("connectDialogCancel"));
  ASSERT_TRUE(ui_.WaitForGone("connectDialog"));
  // "Refresh" reloads the lists but does not ask again.
  ASSERT_TRUE(ui_.Click("hostDetailsRefresh")) << ui_.Dump();
  ui_.Pump(std::chrono::milliseconds(500));
  EXPECT_FALSE(ui_.Visible("connectDialog"));
  EXPECT_TRUE(SessionPosts().empty());
  EXPECT_TRUE(ui_.discovery().started_sessions().empty());

  // The same link followed while its page is open asks again, each time.
  for (int i = 0; i < 2; ++i) {
    ui_.main_app()->handleUri("velmora://hosts/h-1/apps/a-1");
    ASSERT_TRUE(ui_.WaitForItem("connectDialogCancel")) << i << ui_.Dump();
    ASSERT_TRUE(ui_.Click("connectDialogCancel"));
    ASSERT_TRUE(ui_.WaitForGone("connectDialog"));
  }
  EXPECT_EQ(Navigator().depth(), 2);
  EXPECT_TRUE(SessionPosts().empty());

  // A new visit asks again; "Connect" starts the session.
  Navigator().go("/");
  Navigator().go("/hosts/h-1/apps/a-1");
  ASSERT_TRUE(ui_.WaitForItem("connectDialogConnect")) << ui_.Dump();
  ASSERT_TRUE(ui_.Click("connectDialogConnect"));
  ASSERT_TRUE(ui_.WaitUntil([&] { return ui_.discovery().started_sessions().size() == 1; })) << ui_.Dump();
  EXPECT_EQ(SessionPosts().size(), 1u);
}

// A link whose app does not exist, or is not on that computer, opens the
// computer's page and says why nothing is asked.
TEST_F(HostsUiTest, RouteWithAnAppThatIsNotThereSaysSo) {
  Start();
  Navigator().go("/hosts/h-1/apps/a-none");
  EXPECT_TRUE(ui_.WaitForText("snackBarText", "App not found or deleted")) << ui_.Dump();
  EXPECT_EQ(Navigator().location().toStdString(), "/hosts/h-1/apps/a-none");
  EXPECT_FALSE(ui_.Visible("connectDialog"));

  ui_.backend().AddApp(ws_, {{"id", "a-2"}, {"name", "Paint"}});
  ui_.backend().AttachApp(ws_, "h-2", "a-2");
  Navigator().go("/");
  Navigator().go("/hosts/h-1/apps/a-2");
  EXPECT_TRUE(ui_.WaitForText("snackBarText", "The app of this link is not attached to this computer")) << ui_.Dump();
  ui_.Pump(std::chrono::milliseconds(200));
  EXPECT_FALSE(ui_.Visible("connectDialog"));
  EXPECT_TRUE(SessionPosts().empty());
}

TEST_F(HostsUiTest, RouteWithoutTheRightToConnectShowsThePermissionsDialogOnly) {
  Start();
  Navigator().go("/hosts/h-2/apps/a-1");
  ASSERT_TRUE(ui_.WaitForItem("connectPermissionsDialog")) << ui_.Dump();
  EXPECT_EQ(ui_.Text("connectPermissionsTitle"), "Permissions required");
  EXPECT_EQ(DialogNames(), std::vector<std::string>{"ConnectPermissionsDialog"});
  ui_.Pump(std::chrono::milliseconds(200));
  EXPECT_TRUE(SessionPosts().empty());
  // A computer the app is not attached to opens nothing.
  Navigator().go("/hosts/h-3/apps/a-1");
  ui_.Pump(std::chrono::milliseconds(500));
  EXPECT_TRUE(DialogNames().empty());
}

TEST_F(HostsUiTest, ComputerPageHeaderAndMenuFollowWidthAndRights) {
  Start();
  Navigator().go("/hosts/h-1");
  ASSERT_TRUE(ui_.WaitForText("hostHeaderName", "Desk")) << ui_.Dump();
  EXPECT_EQ(ui_.Text("hostHeaderStatus"), "online");
  EXPECT_FALSE(ui_.Visible("hostHeaderSystem"));
  EXPECT_TRUE(ui_.Visible("hostHeaderTag_0"));
  EXPECT_TRUE(ui_.Visible("hostDetailsRefresh"));
  EXPECT_FALSE(ui_.Visible("hostDetailsMenuButton"));
  for (const char* a : {"hostAction_share", "hostAction_sessions", "hostAction_edit", "hostAction_delete"}) {
    EXPECT_TRUE(ui_.Visible(a)) << a;
  }
  // "View sessions" has a symbol of its own, not the refresh symbol.
  EXPECT_NE(ui_.Find("hostAction_sessions")->property("icon"), ui_.Find("hostDetailsRefresh")->property("icon"));
  // Only "Delete" is drawn in red.
  EXPECT_EQ(ui_.Find("hostAction_delete")->property("ink").value<QColor>(),
            QColor::fromRgba(theme::DarkTheme::themeData().dangerText));
  EXPECT_FALSE(ui_.Find("hostAction_edit")->property("hasInk").toBool());
  // The app library is the apps group's part, embedded by name.
  EXPECT_TRUE(ui_.Visible("hostAppLibrary"));

  ui_.Resize(599, 720);
  ASSERT_TRUE(ui_.WaitForItem("hostDetailsMenuButton")) << ui_.Dump();
  EXPECT_FALSE(ui_.Visible("hostDetailsRefresh"));
  EXPECT_TRUE(ui_.Visible("hostAction_share"));
  EXPECT_FALSE(ui_.Visible("hostAction_edit"));
  ASSERT_TRUE(ui_.Click("hostDetailsMenuButton"));
  ASSERT_TRUE(ui_.WaitForItem("hostMenu_delete")) << ui_.Dump();
  EXPECT_TRUE(ui_.Visible("hostMenu_sessions"));
  ASSERT_TRUE(ui_.Click("hostMenu_sessions"));
  ASSERT_TRUE(ui_.WaitUntil([&] { return Navigator().location() == "/hosts/h-1/sessions"; }));

  // Ids in locations are percent-encoded.
  Navigator().go("/hosts/h%2D1");
  ASSERT_TRUE(ui_.WaitForText("hostHeaderName", "Desk")) << ui_.Dump();
  // A computer that is not in the workspace is not found (no word of the
  // network), and "Go back" leads home.
  Navigator().go("/hosts/h-9");
  ASSERT_TRUE(ui_.WaitForText("resourceNotFoundMessage", "Computer not found")) << ui_.Dump();
  EXPECT_FALSE(ui_.Visible("hostDetailsError"));
  ASSERT_TRUE(ui_.Click("resourceNotFoundBack"));
  ASSERT_TRUE(ui_.WaitUntil([&] { return Navigator().depth() == 1; })) << ui_.Dump();
  EXPECT_EQ(Navigator().routeStack().back().page, "MainScaffold");
  // A list that cannot be fetched is the error view's.
  ui_.backend().Script("GET", "/workspaces/" + ws_ + "/hosts", {.status = 500});
  Navigator().go("/hosts/h-1");
  ui_.container()->invalidate(providers::hostListProvider);
  ASSERT_TRUE(ui_.WaitForItem("hostDetailsError")) << ui_.Dump();
  EXPECT_FALSE(ui_.Visible("resourceNotFoundMessage"));
}

// The keyboard on a computer's app library: Tab goes from "Add app" to the
// tile, then to its menu; Shift+Tab goes back the same way; Enter on the
// menu opens it and starts nothing.
TEST_F(HostsUiTest, LibraryTilesAndTheirMenusTakeTabInOrder) {
  ui_.backend().SetPermissions(ws_, {{"isOwner", true}, {"workspaceId", ws_}, {"workspaceName", "Studio"},
                                     {"canManageApps", true}});
  Start();
  Navigator().go("/hosts/h-1");
  ASSERT_TRUE(ui_.WaitForItem("libraryApp_a-1_menu")) << ui_.Dump();
  ASSERT_TRUE(ui_.WaitForItem("libraryAddApp_raised")) << ui_.Dump();
  QQuickItem* add = ui_.Find("libraryAddApp_raised");
  QQuickItem* tile = ui_.Find("libraryApp_a-1");
  QQuickItem* menu = ui_.Find("libraryApp_a-1_menu");
  add->forceActiveFocus(Qt::TabFocusReason);
  ui_.Pump();
  auto focused = [&] { return ui_.window()->activeFocusItem(); };
  ui_.PressKey(Qt::Key_Tab);
  EXPECT_EQ(focused(), tile);
  ui_.PressKey(Qt::Key_Tab);
  EXPECT_EQ(focused(), menu);
  ui_.PressKey(Qt::Key_Backtab);
  EXPECT_EQ(focused(), tile);
  ui_.PressKey(Qt::Key_Backtab);
  EXPECT_EQ(focused(), add);
  ui_.PressKey(Qt::Key_Tab);
  ui_.PressKey(Qt::Key_Tab);
  ASSERT_EQ(focused(), menu);
  ui_.PressKey(Qt::Key_Return);
  EXPECT_TRUE(ui_.WaitForItem("libraryApp_a-1_remove", std::chrono::seconds(5))) << ui_.Dump();
  ui_.Pump(std::chrono::milliseconds(200));
  EXPECT_FALSE(ui_.Visible("connectDialog"));
  EXPECT_TRUE(SessionPosts().empty());
}

// The keyboard on the Computers tab: Tab goes from a tile to its menu
// button and on to the next tile, Shift+Tab back; Enter on the menu button
// opens the menu, Enter on the tile opens the computer's page.
TEST_F(HostsUiTest, ComputerTilesAndTheirMenusTakeTabInOrder) {
  StartOnComputers();
  ASSERT_TRUE(ui_.WaitForItem("hostItemMenuButton_h-1")) << ui_.Dump();
  ASSERT_TRUE(ui_.WaitForItem("hostItem_h-3")) << ui_.Dump();
  auto focused = [&] {
    QQuickItem* f = ui_.window()->activeFocusItem();
    return f ? f->objectName().toStdString() : std::string();
  };
  ui_.Find("hostItem_h-1")->forceActiveFocus(Qt::TabFocusReason);
  ui_.Pump();
  // Only the computer with the rights has a menu.
  const std::vector<std::string> order = {"hostItem_h-1", "hostItemMenuButton_h-1", "hostItem_h-2", "hostItem_h-3"};
  std::vector<std::string> forward = {focused()};
  for (size_t i = 1; i < order.size(); ++i) {
    ui_.PressKey(Qt::Key_Tab);
    forward.push_back(focused());
  }
  EXPECT_EQ(forward, order);
  std::vector<std::string> back = {focused()};
  for (size_t i = 1; i < order.size(); ++i) {
    ui_.PressKey(Qt::Key_Backtab);
    back.push_back(focused());
  }
  EXPECT_EQ(back, std::vector<std::string>(order.rbegin(), order.rend()));
  ui_.PressKey(Qt::Key_Tab);
  ASSERT_EQ(focused(), "hostItemMenuButton_h-1");
  ui_.PressKey(Qt::Key_Return);
  EXPECT_TRUE(ui_.WaitForItem("hostItemDelete_h-1", std::chrono::seconds(5))) << ui_.Dump();
  ui_.Pump(std::chrono::milliseconds(200));
  EXPECT_FALSE(ui_.Visible("hostDetailsScreen"));
  ui_.PressKey(Qt::Key_Escape);
  ASSERT_TRUE(ui_.WaitForGone("hostItemDelete_h-1", std::chrono::seconds(5)));
  ui_.Find("hostItem_h-1")->forceActiveFocus(Qt::TabFocusReason);
  ui_.PressKey(Qt::Key_Return);
  EXPECT_TRUE(ui_.WaitForTopPage("HostDetailsScreen hostId=h-1", std::chrono::seconds(5))) << ui_.TopPage();
}

TEST_F(HostsUiTest, ConfirmedDeletionLeavesThePage) {
  Start();
  Navigator().go("/hosts/h-1");
  ASSERT_TRUE(ui_.WaitForItem("hostAction_delete")) << ui_.Dump();
  ASSERT_TRUE(ui_.Click("hostAction_delete"));
  ASSERT_TRUE(ui_.WaitForItem("deleteHostCancel")) << ui_.Dump();
  ASSERT_TRUE(ui_.Click("deleteHostCancel"));
  ASSERT_TRUE(ui_.WaitForGone("deleteHostDialog"));
  EXPECT_EQ(Navigator().location().toStdString(), "/hosts/h-1");
  ASSERT_TRUE(ui_.Click("hostAction_delete"));
  ASSERT_TRUE(ui_.WaitForItem("deleteHostConfirm"));
  ASSERT_TRUE(ui_.Click("deleteHostConfirm"));
  ASSERT_TRUE(ui_.WaitUntil([&] { return Navigator().depth() == 1; })) << ui_.Dump();
  EXPECT_EQ(Navigator().routeStack().back().page, "MainScaffold");
  ASSERT_TRUE(ui_.WaitUntil([&] { return ui_.backend().Hosts(ws_).size() == 2; }));
}

// The tile's "Delete" goes through the delete dialog; a refused removal
// brings the computer back.
TEST_F(HostsUiTest, ARefusedRemovalFromTheTileReloadsTheList) {
  ui_.backend().Script("DELETE", "/workspaces/" + ws_ + "/hosts/h-1", {.status = 500});
  StartOnComputers();
  ASSERT_TRUE(ui_.WaitForItem("hostItemMenuButton_h-1")) << ui_.Dump();
  ASSERT_TRUE(ui_.Click("hostItemMenuButton_h-1"));
  ASSERT_TRUE(ui_.WaitForItem("hostItemDelete_h-1"));
  ASSERT_TRUE(ui_.Click("hostItemDelete_h-1"));
  ASSERT_TRUE(ui_.WaitForItem("deleteHostConfirm")) << ui_.Dump();
  ui_.backend().ClearRequests();
  ASSERT_TRUE(ui_.Click("deleteHostConfirm"));
  // The list is fetched again and the computer is back.
  ASSERT_TRUE(ui_.WaitUntil([&] {
    const auto requests = ui_.backend().requests();
    return std::any_of(requests.begin(), requests.end(), [&](const RecordedRequest& r) {
      return r.method == "GET" && r.path == "/workspaces/" + ws_ + "/hosts";
    });
  })) << ui_.Dump();
  ASSERT_TRUE(ui_.WaitForItem("hostItem_h-1")) << ui_.Dump();
}

TEST_F(HostsUiTest, ThisComputerStartStartsHostingAtOnceWithAutoStart) {
  Register("h-1");
  ui_.discovery().SetStatus(0, "h-1");
  StartOnComputers();
  ASSERT_TRUE(ui_.WaitForText("thisComputerName", "Desk")) << ui_.Dump();
  EXPECT_EQ(ui_.Text("thisComputerState"), "Hosting state: Stopped");
  ASSERT_TRUE(ui_.WaitForText("thisComputerToggle", "Start"));
  ASSERT_TRUE(ui_.WaitForItem("hostItem_h-1"));
  ui_.Pump(std::chrono::milliseconds(200));
  auto starts = [&] {
    const auto calls = ui_.discovery().calls();
    return std::count(calls.begin(), calls.end(), "startDiscovery");
  };
  // No start-up question: hosting starts at once, with the system.
  ASSERT_TRUE(ui_.Click("thisComputerToggle"));
  ASSERT_TRUE(ui_.WaitUntil([&] { return starts() == 1; })) << ui_.Dump();
  EXPECT_TRUE(ui_.discovery().last_auto_start());
  EXPECT_TRUE(DialogNames().empty());
  EXPECT_FALSE(ui_.Visible("restartHostingDialog"));
}

// A long name of this computer is cut with an ellipsis; "Switch" stays
// whole inside the window.
TEST_F(HostsUiTest, ALongNameOfThisComputerKeepsSwitchInsideTheWindow) {
  const std::string name(160, 'W');
  ui_.backend().AddHost(ws_, {{"id", "h-long"}, {"name", name}, {"active", true}, {"canDeploy", true}});
  Register("h-long");
  ui_.discovery().SetStatus(0, "h-long");
  StartOnComputers(900);
  ASSERT_TRUE(ui_.WaitForText("thisComputerName", name)) << ui_.Dump();
  ASSERT_TRUE(ui_.WaitForItem("thisComputerSwitch"));
  QQuickItem* label = ui_.Find("thisComputerName");
  ASSERT_TRUE(ui_.WaitUntil([&] { return label->property("truncated").toBool(); }));
  QQuickItem* button = ui_.Find("thisComputerSwitch");
  const QRectF box = button->mapRectToScene(QRectF(0, 0, button->width(), button->height()));
  EXPECT_GT(box.width(), 0);
  EXPECT_GE(box.left(), 0);
  EXPECT_LE(box.right(), ui_.window()->width()) << box.right();
  EXPECT_LE(label->mapRectToScene(QRectF(0, 0, label->width(), label->height())).right(), box.left());
  ASSERT_TRUE(ui_.Click("thisComputerSwitch"));
  EXPECT_TRUE(ui_.WaitForItem("hostSelectTitle")) << ui_.Dump();
}

double Luminance(const QColor& c) {
  auto channel = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
  return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}
double Contrast(const QColor& a, const QColor& b) {
  const double x = Luminance(a), y = Luminance(b);
  return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

// The status words as the tiles draw them, in both themes, against the
// tile's own card colour.
TEST_F(HostsUiTest, StatusWordsOnTheTilesReadInBothThemes) {
  StartOnComputers();
  ASSERT_TRUE(ui_.WaitForText("hostItemStatus_h-1", "online")) << ui_.Dump();
  ASSERT_TRUE(ui_.WaitForText("hostItemStatus_h-2", "occupied"));
  ASSERT_TRUE(ui_.WaitForText("hostItemStatus_h-3", "offline"));
  for (int pass = 0; pass < 2; ++pass) {
    const theme::ThemeData data = ui_.container()->read(providers::themeProvider);
    // The views take the theme's colours (a change blends in).
    ASSERT_TRUE(ui_.WaitUntil([&] {
      return ui_.Find("hostItemStatus_h-1")->property("color").value<QColor>() == QColor::fromRgba(data.onlineText);
    }));
    if (const char* dir = std::getenv("VELMORA_UI_SCREENSHOTS")) {
      ui_.Pump(std::chrono::milliseconds(400));
      const char* name = data.brightness == theme::Brightness::kDark ? "dark" : "light";
      ui_.Grab().save(QString::fromStdString(std::string(dir) + "/computers_" + name + ".png"), "PNG");
    }
    const QColor card = QColor::fromRgba(data.card);
    for (const char* id : {"h-1", "h-2", "h-3"}) {
      const QColor ink = ui_.Find(std::string("hostItemStatus_") + id)->property("color").value<QColor>();
      EXPECT_GE(Contrast(ink, card), 4.5) << (data.brightness == theme::Brightness::kDark ? "dark " : "light ") << id
                                          << " " << ink.name().toStdString() << " on " << card.name().toStdString();
      // In the dark theme the dot's black rim vanishes into the card: the
      // state's dot itself stands out from it.
      if (data.brightness != theme::Brightness::kDark) continue;
      QQuickItem* tile = ui_.Find(std::string("hostItem_") + id);
      ASSERT_TRUE(tile);
      const auto dots = tile->findChildren<QQuickItem*>("hostOnlineDot");
      ASSERT_FALSE(dots.isEmpty()) << id;
      const QColor dot = dots.front()->property("color").value<QColor>();
      EXPECT_GE(Contrast(dot, card), 3.0) << (data.brightness == theme::Brightness::kDark ? "dark " : "light ") << id
                                          << " dot " << dot.name().toStdString() << " on " << card.name().toStdString();
    }
    ui_.container()->readNotifier(providers::themeProvider).toggleTheme();
  }
}

}  // namespace
}  // namespace velmora::test
