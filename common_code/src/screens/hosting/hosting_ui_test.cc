// The hosting screens through their real views: the hosting bar, the
// set-up road with the computer picker and the start-up question, the
// computer add/edit/delete dialogs and the capture-permission dialog,
// against the fake backend and a scripted background service.
#include <gtest/gtest.h>

#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "common_code/src/app/main_app.h"
#include "common_code/src/providers/registered_host.h"
#include "common_code/src/providers/resource_lists.h"
#include "common_code/src/providers/workspace_notifiers.h"
#include "common_code/src/screens/hosting/capture_permissions_dialog.h"
#include "common_code/src/screens/hosting/device_name.h"
#include "common_code/src/screens/hosting/host_edit_dialogs.h"
#include "common_code/src/screens/hosting/host_select_popup.h"
#include "tests/support/ui/ui_fixture.h"

namespace velmora::test {
namespace {

class HostingUiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ui_.backend().running());
    ws_ = ui_.backend().AddWorkspace({{"id", "ws-1"}, {"name", "Studio"}});
    SetPermissions(true);
    ui_.backend().AddHost(ws_, {{"id", "h-1"}, {"name", "Desk"}, {"active", true}, {"canDeploy", true}, {"canEdit", true}});
    ui_.backend().AddHost(ws_, {{"id", "h-2"}, {"name", "Couch"}, {"active", false}, {"canDeploy", true}});
    ui_.backend().AddHost(ws_, {{"id", "h-3"}, {"name", "Attic"}, {"active", true}, {"canDeploy", false}});
    ui_.backend().AddHost(ws_, {{"id", "h-4"}, {"name", "Lab"}, {"active", true}, {"canDeploy", true}});
    screens::SetDeviceNameSourceForTests([] { return std::optional<std::string>("Lab"); });
    ui_.discovery().SetTokenResolver([this](const std::string& token) { return ui_.backend().HostIdForToken(token); });
  }
  void TearDown() override { screens::SetDeviceNameSourceForTests({}); }

  void SetPermissions(bool canCreateHosts) {
    ui_.backend().SetPermissions(ws_, {{"isOwner", true}, {"workspaceId", ws_}, {"workspaceName", "Studio"},
                                       {"memberId", "m-1"}, {"memberName", "Ann"},
                                       {"canCreateHosts", canCreateHosts}});
  }
  static std::string HostFile() { return providers::RegisteredHostNotifier::hostFile(); }
  void Register(const std::string& id) {
    std::filesystem::create_directories(std::filesystem::path(HostFile()).parent_path());
    WriteFile(HostFile(), id);
  }
  void StartSignedIn() {
    ui_.Start({.signed_in = true});
    ASSERT_TRUE(ui_.WaitForItem("hostBottomAppBar")) << ui_.Dump();
  }
  int Count(const std::string& call) {
    const auto calls = ui_.discovery().calls();
    return static_cast<int>(std::count(calls.begin(), calls.end(), call));
  }
  std::vector<std::string> HostingCalls() {
    std::vector<std::string> out;
    for (const auto& c : ui_.discovery().calls()) {
      if (c != "getDiscoveryStatus") out.push_back(c);
    }
    return out;
  }
  app::ScreenContext Context() { return {*ui_.container(), ui_.main_app()->navigator()}; }
  std::vector<RecordedRequest> Requests(const std::string& method) {
    std::vector<RecordedRequest> out;
    for (const auto& r : ui_.backend().requests()) {
      if (r.method == method) out.push_back(r);
    }
    return out;
  }
  // The row's name text, and whether it is the first row of the list.
  bool RowAbove(const std::string& upper, const std::string& lower) {
    QQuickItem* a = ui_.Find(upper);
    QQuickItem* b = ui_.Find(lower);
    return a && b && a->mapToScene({0, 0}).y() < b->mapToScene({0, 0}).y();
  }

  UiApp ui_;
  std::string ws_;
};

TEST_F(HostingUiTest, SetUpFromStartHostingToRunningThroughANewComputer) {
  StartSignedIn();
  ASSERT_TRUE(ui_.WaitForText("hostingDisabledText", "Hosting disabled")) << ui_.Dump();
  EXPECT_EQ(ui_.Text("startHostingButton"), "Start hosting");

  // The picker: title, description, deployable computers only, this
  // computer ("Lab", by name) first in bold, the inactive one disabled.
  ASSERT_TRUE(ui_.Click("startHostingButton"));
  ASSERT_TRUE(ui_.WaitForItem("hostRow_h-1")) << ui_.Dump();
  ASSERT_TRUE(ui_.WaitForItem("hostRowThis_h-4")) << ui_.Dump();
  EXPECT_EQ(ui_.Text("hostSelectTitle"), "Setup hosting");
  EXPECT_EQ(ui_.Text("hostSelectDescription"),
            "To stream a desktop, you need to add computer to this workspace first.");
  EXPECT_FALSE(ui_.Visible("hostRow_h-3"));
  EXPECT_TRUE(RowAbove("hostRow_h-4", "hostRow_h-1"));
  EXPECT_TRUE(RowAbove("hostRow_h-1", "hostRow_h-2"));
  EXPECT_TRUE(RowAbove("hostRow_h-2", "hostSelectSetupNew"));
  EXPECT_EQ(ui_.Text("hostRowThis_h-4"), "(This computer)");
  EXPECT_TRUE(ui_.Find("hostRowName_h-4")->property("font").value<QFont>().bold());
  EXPECT_FALSE(ui_.Visible("hostRowThis_h-1"));
  EXPECT_FALSE(ui_.Enabled("hostRow_h-2"));
  EXPECT_TRUE(ui_.Enabled("hostRow_h-1"));
  EXPECT_EQ(ui_.Text("hostSetupNewText"), "Setup a new computer...");
  // A click on the disabled row picks nothing.
  ui_.Click("hostRow_h-2");
  ui_.Pump();
  EXPECT_TRUE(ui_.Visible("hostSelectPopup"));

  // The new-computer dialog, over the picker: the device name comes in
  // (one that no computer of the workspace has); no "Enable streaming" here.
  screens::SetDeviceNameSourceForTests([] { return std::optional<std::string>("Den"); });
  ASSERT_TRUE(ui_.Click("hostSelectSetupNew"));
  ASSERT_TRUE(ui_.WaitForText("hostNameField", "Den")) << ui_.Dump();
  EXPECT_EQ(ui_.Text("addEditHostTitle"), "Setup computer");
  EXPECT_EQ(ui_.Text("addEditHostSave"), "Add");
  EXPECT_FALSE(ui_.Visible("enableStreamingBox"));
  ui_.Click("hostNameField");
  ui_.PressKey(Qt::Key_End);
  for (int i = 0; i < 3; ++i) ui_.PressKey(Qt::Key_Backspace);
  ui_.Type("  ");
  ui_.Click("addEditHostSave");
  ASSERT_TRUE(ui_.WaitForText("hostNameError", "Name cannot be empty"));
  EXPECT_TRUE(Requests("POST").empty());

  // 409, then another failure: the form stays with the text in red. After
  // each refusal the field has the focus again: typing goes on there.
  ui_.backend().Script("POST", "/workspaces/ws-1/hosts", {.status = 409, .body = "{}", .times = 1});
  ui_.backend().Script("POST", "/workspaces/ws-1/hosts", {.status = 500, .body = "{}", .times = 1});
  ui_.PressKey(Qt::Key_End);
  ui_.Type("New PC");
  ui_.PressKey(Qt::Key_Return);  // Enter saves as the button does
  ASSERT_TRUE(ui_.WaitForText("addEditHostError", "Failed to add host")) << ui_.Dump();
  ui_.Pump();
  ui_.Type(" ");
  ui_.Click("addEditHostSave");
  ASSERT_TRUE(ui_.WaitForText("addEditHostError", "Host with this name already exists in your workspace"))
      << ui_.Dump();
  EXPECT_EQ(ui_.Text("hostNameField"), "  New PC ");
  EXPECT_TRUE(ui_.Find("hostNameField")->hasActiveFocus());

  ui_.Click("addEditHostSave");
  ASSERT_TRUE(ui_.WaitForItem("restartHostingDialog")) << ui_.Dump();
  const auto posts = Requests("POST");
  ASSERT_GE(posts.size(), 3u);
  const auto body = nlohmann::json::parse(posts[2].body);
  EXPECT_EQ(body["name"], "  New PC ");
  EXPECT_EQ(body["active"], true);
  EXPECT_FALSE(ui_.Visible("hostSelectPopup"));
  EXPECT_FALSE(ui_.Visible("addEditHostDialog"));
  EXPECT_EQ(ui_.Text("restartHostingTitle"), "Enable hosting on startup?");
  EXPECT_EQ(ui_.Text("restartHostingContent"),
            "Would you like this computer to start hosting automatically when the system starts?");
  EXPECT_EQ(ui_.Text("restartHostingNo"), "No, just now");

  ui_.Click("restartHostingYes");
  ASSERT_TRUE(ui_.WaitForText("hostingStateLabel", "Running")) << ui_.Dump();
  EXPECT_EQ(ui_.Text("hostingNameButton"), "  New PC ");
  EXPECT_EQ(ui_.Text("hostingToggleButton"), "Stop");
  EXPECT_EQ(HostingCalls(), (std::vector<std::string>{"stopDiscovery", "startDiscovery"}));
  EXPECT_TRUE(ui_.discovery().last_auto_start());
  const auto hosts = ui_.backend().Hosts(ws_);
  const auto created = std::find_if(hosts.begin(), hosts.end(), [](const Json& h) { return h["name"] == "  New PC "; });
  ASSERT_NE(created, hosts.end());
  EXPECT_EQ(ui_.backend().HostIdForToken(ui_.discovery().last_host_token()), (*created)["id"].get<std::string>());
  EXPECT_EQ(ReadFile(HostFile()), (*created)["id"].get<std::string>());
}

// "Add computer" on the Computers tab with "Enable streaming" (on unless
// unticked) and "No, just now": this computer hosts as the new computer,
// for now only; its owner may share, edit and delete it; "Switch" offers
// it. A name error goes once a name is typed.
TEST_F(HostingUiTest, AddComputerWithStreamingJustNowHostsAsTheNewComputer) {
  StartSignedIn();
  ASSERT_TRUE(ui_.WaitForItem("sideBar_Computers")) << ui_.Dump();
  ASSERT_TRUE(ui_.Click("sideBar_Computers"));
  ASSERT_TRUE(ui_.WaitForItem("hostsAddButton")) << ui_.Dump();
  screens::SetDeviceNameSourceForTests([] { return std::optional<std::string>("Loft"); });
  ASSERT_TRUE(ui_.Click("hostsAddButton"));
  ASSERT_TRUE(ui_.WaitForText("hostNameField", "Loft")) << ui_.Dump();
  ASSERT_TRUE(ui_.Find("enableStreamingBox")->property("checked").toBool());
  ui_.Click("hostNameField");
  ui_.PressKey(Qt::Key_End);
  for (int i = 0; i < 4; ++i) ui_.PressKey(Qt::Key_Backspace);
  ui_.Click("addEditHostSave");
  ASSERT_TRUE(ui_.WaitForText("hostNameError", "Name cannot be empty"));
  ui_.Click("hostNameField");
  ui_.Type("Den");
  ui_.Pump();
  EXPECT_FALSE(ui_.Visible("hostNameError"));
  ui_.Click("addEditHostSave");
  ASSERT_TRUE(ui_.WaitForItem("restartHostingNo")) << ui_.Dump();
  ui_.Click("restartHostingNo");
  ASSERT_TRUE(ui_.WaitForText("hostingStateLabel", "Running")) << ui_.Dump();
  EXPECT_EQ(ui_.Text("hostingNameButton"), "Den");
  EXPECT_FALSE(ui_.discovery().last_auto_start());
  const auto hosts = ui_.backend().Hosts(ws_);
  const auto den = std::find_if(hosts.begin(), hosts.end(), [](const Json& h) { return h["name"] == "Den"; });
  ASSERT_NE(den, hosts.end());
  const std::string id = (*den)["id"];
  EXPECT_EQ(ReadFile(HostFile()), id);

  // "Switch" offers the new computer, marked as this computer.
  ASSERT_TRUE(ui_.WaitForItem("thisComputerSwitch")) << ui_.Dump();
  ASSERT_TRUE(ui_.Click("thisComputerSwitch"));
  ASSERT_TRUE(ui_.WaitForItem("hostRowThis_" + id)) << ui_.Dump();
  EXPECT_TRUE(ui_.Enabled("hostRow_" + id));
  QTest::mouseClick(ui_.window(), Qt::LeftButton, Qt::NoModifier, QPoint(4, 4));
  ASSERT_TRUE(ui_.WaitForGone("hostSelectPopup"));

  // Its page offers its owner every action.
  ui_.main_app()->navigator().go(QString::fromStdString("/hosts/" + id));
  for (const char* action : {"hostAction_share", "hostAction_edit", "hostAction_delete"}) {
    EXPECT_TRUE(ui_.WaitForItem(action)) << action << ui_.Dump();
  }
}

TEST_F(HostingUiTest, PickingAComputerAndAnsweringTheStartUpQuestion) {
  ui_.discovery().SetStatus(0, "h-1");
  StartSignedIn();
  ASSERT_TRUE(ui_.WaitForItem("startHostingButton")) << ui_.Dump();

  // A click outside the start-up question registers nothing.
  ui_.Click("startHostingButton");
  ASSERT_TRUE(ui_.WaitForItem("hostRow_h-1"));
  ui_.Click("hostRow_h-1");
  ASSERT_TRUE(ui_.WaitForItem("restartHostingDialog"));
  ui_.Click("sideBar_Apps");
  ASSERT_TRUE(ui_.WaitForGone("restartHostingDialog"));
  ui_.Pump(std::chrono::milliseconds(300));
  EXPECT_TRUE(HostingCalls().empty());
  EXPECT_FALSE(std::filesystem::exists(HostFile()));
  EXPECT_TRUE(ui_.Visible("startHostingButton"));

  // "No, just now": stop, then start with a fresh token and no auto-start.
  ui_.Click("startHostingButton");
  ASSERT_TRUE(ui_.WaitForItem("hostRow_h-1"));
  ui_.Click("hostRow_h-1");
  ASSERT_TRUE(ui_.WaitForItem("restartHostingNo"));
  ui_.Click("restartHostingNo");
  ASSERT_TRUE(ui_.WaitForText("hostingStateLabel", "Running")) << ui_.Dump();
  EXPECT_EQ(ui_.Text("hostingNameButton"), "Desk");
  EXPECT_EQ(HostingCalls(), (std::vector<std::string>{"stopDiscovery", "startDiscovery"}));
  EXPECT_FALSE(ui_.discovery().last_auto_start());
  EXPECT_FALSE(ui_.discovery().last_host_token().empty());
  EXPECT_EQ(ReadFile(HostFile()), "h-1");

  // The name button switches; its description differs.
  ui_.Click("hostingNameButton");
  ASSERT_TRUE(ui_.WaitForItem("hostSelectDescription"));
  EXPECT_EQ(ui_.Text("hostSelectDescription"), "This device will be available as the following workspace computer:");
  // The registered computer is this computer; a computer that only shares
  // this machine's name is not marked as well.
  ASSERT_TRUE(ui_.WaitForItem("hostRowThis_h-1"));
  EXPECT_FALSE(ui_.Visible("hostRowThis_h-4"));
}

// Hosting set up from another workspace: back in the first one, the bar and
// the Computers tab say where this computer hosts, moving it here says
// what it leaves before anything moves, and closing the window asks.
TEST_F(HostingUiTest, HostingForAnotherWorkspaceIsShownWarnedAboutAndGuardsTheClose) {
  const std::string garage = ui_.backend().AddWorkspace({{"id", "ws-2"}, {"name", "Garage"}});
  ui_.backend().AddHost(garage, {{"id", "h-9"}, {"name", "Garage PC"}, {"active", true}, {"canDeploy", true}});
  StartSignedIn();
  ASSERT_TRUE(ui_.WaitForItem("startHostingButton")) << ui_.Dump();
  auto select = [&](const std::string& id) {
    ui_.container()->readNotifier(providers::currentWorkspaceProvider).setCurrent(id);
    return ui_.WaitUntil([&] {
      const auto p = ui_.container()->read(providers::permissionsProvider);
      return p && p->workspaceId == id;
    });
  };
  ASSERT_TRUE(select(garage));
  ASSERT_TRUE(ui_.Click("startHostingButton"));
  ASSERT_TRUE(ui_.WaitForItem("hostRow_h-9")) << ui_.Dump();
  ASSERT_TRUE(ui_.Click("hostRow_h-9"));
  ASSERT_TRUE(ui_.WaitForItem("restartHostingNo"));
  EXPECT_FALSE(ui_.Visible("restartHostingNote"));  // nothing hosted before
  ASSERT_TRUE(ui_.Click("restartHostingNo"));
  ASSERT_TRUE(ui_.WaitForText("hostingNameButton", "Garage PC")) << ui_.Dump();

  const std::string where = "This computer hosts as Garage PC in the workspace Garage";
  ASSERT_TRUE(select(ws_));
  ASSERT_TRUE(ui_.WaitForText("hostingElsewhereText", where)) << ui_.Dump();
  EXPECT_FALSE(ui_.Visible("hostingDisabledText"));
  ASSERT_TRUE(ui_.Click("sideBar_Computers"));
  ASSERT_TRUE(ui_.WaitForText("hostElsewhereText", where)) << ui_.Dump();
  EXPECT_FALSE(ui_.Visible("hostNotSetText"));

  // Moving it here: the question says what it leaves; dismissed, nothing moves.
  const int starts = Count("startDiscovery");
  ASSERT_TRUE(ui_.Click("startHostingButton"));
  ASSERT_TRUE(ui_.WaitForItem("hostRow_h-1")) << ui_.Dump();
  ASSERT_TRUE(ui_.Click("hostRow_h-1"));
  ASSERT_TRUE(ui_.WaitForText("restartHostingNote",
                              "This computer now hosts as Garage PC in the workspace Garage. It will host as Desk instead."))
      << ui_.Dump();
  ASSERT_TRUE(ui_.Click("sideBar_Apps"));
  ASSERT_TRUE(ui_.WaitForGone("restartHostingDialog"));
  ui_.Pump(std::chrono::milliseconds(300));
  EXPECT_EQ(Count("startDiscovery"), starts);
  EXPECT_EQ(Count("stopDiscovery"), 1);

  // Closing the window asks while it hosts, whichever workspace is shown.
  ui_.window()->close();
  ASSERT_TRUE(ui_.WaitForItem("closeGuardDialog")) << ui_.Dump();
  ASSERT_TRUE(ui_.Click("closeGuardCancel"));
  ASSERT_TRUE(ui_.WaitForGone("closeGuardDialog"));
  EXPECT_TRUE(ui_.window()->isVisible());
}

TEST_F(HostingUiTest, PickerWithoutSetUpRightEmptyAndFailing) {
  SetPermissions(false);
  ui_.backend().AddWorkspace({{"id", "ws-0"}, {"name", "Empty"}});
  StartSignedIn();
  ASSERT_TRUE(ui_.WaitForItem("startHostingButton")) << ui_.Dump();
  ui_.Click("startHostingButton");
  ASSERT_TRUE(ui_.WaitForItem("hostRow_h-1"));
  EXPECT_FALSE(ui_.Visible("hostSelectSetupNew"));

  // Nothing deployable left: "No computers found." and "Ok".
  ui_.backend().Script("GET", "/workspaces/ws-1/hosts",
                       {.status = 200,
                        .body = R"({"hosts":[{"id":"h-3","name":"Attic","active":true}],)"
                                R"("permissions":{"workspaceId":"ws-1","canCreateHosts":false}})"});
  ui_.Click("hostSelectRefresh");
  ASSERT_TRUE(ui_.WaitForText("hostSelectEmpty", "No computers found.")) << ui_.Dump();
  ui_.Click("hostSelectOk");
  ASSERT_TRUE(ui_.WaitForGone("hostSelectPopup"));

  // The list fails on refresh: "Error" and "Go back", which closes it.
  ui_.Click("startHostingButton");
  ASSERT_TRUE(ui_.WaitForItem("hostSelectEmpty")) << ui_.Dump();
  ui_.backend().Script("GET", "/workspaces/ws-1/hosts", {.status = 500, .body = "{}"});
  ui_.Click("hostSelectRefresh");
  ASSERT_TRUE(ui_.WaitForText("hostSelectError", "Error")) << ui_.Dump();
  EXPECT_FALSE(ui_.Visible("hostSelectList"));
  ui_.Click("hostSelectGoBack");
  ASSERT_TRUE(ui_.WaitForGone("hostSelectPopup"));
  EXPECT_TRUE(HostingCalls().empty());
}

TEST_F(HostingUiTest, BarShowsTheStatusAnswers) {
  struct Case {
    const char* what;
    std::string registered;
    int status;
    std::string label;  // "" : hosting disabled
    std::string button;
  } cases[] = {
      {"stopped", "h-1", 0, "Stopped", "Start"},
      {"running", "h-1", 1, "Running", "Stop"},
      {"starting", "h-1", 2, "Running", "Stop"},
      {"unusable status", "h-1", 7, "", ""},
      {"deleted computer", "h-gone", 0, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Register(c.registered);
    ui_.discovery().SetStatus(c.status, c.registered);
    StartSignedIn();
    if (c.label.empty()) {
      ASSERT_TRUE(ui_.WaitForText("hostingDisabledText", "Hosting disabled")) << ui_.Dump();
      EXPECT_TRUE(ui_.Visible("startHostingButton"));
      EXPECT_FALSE(ui_.Visible("hostingStateLabel"));
    } else {
      ASSERT_TRUE(ui_.WaitForText("hostingStateLabel", c.label)) << ui_.Dump();
      EXPECT_EQ(ui_.Text("hostingNameButton"), "Desk");
      EXPECT_EQ(ui_.Text("hostingToggleButton"), c.button);
    }
    ui_.Stop();
  }

  // A host list that fails while a computer is stored.
  Register("h-1");
  ui_.backend().Script("GET", "/workspaces/ws-1/hosts", {.status = 500, .body = "{}"});
  StartSignedIn();
  ASSERT_TRUE(ui_.WaitForText("hostingBarError", "Error occured")) << ui_.Dump();
}

// A long computer name is cut in the hosting bar: "Hosting as:", the name,
// the state, "Stop" and the permission warning stay inside the window at
// every wide width; only the name and the warning give way.
TEST_F(HostingUiTest, ALongComputerNameKeepsTheHostingBarInsideTheWindow) {
  const std::string name = "Workstation of the design team on the third floor, next to the big window";
  ui_.backend().AddHost(ws_, {{"id", "h-5"}, {"name", name}, {"active", true}, {"canDeploy", true}});
  Register("h-5");
  ui_.discovery().SetStatus(1, "h-5");
  ui_.Start({.width = 640, .signed_in = true});
  ASSERT_TRUE(ui_.WaitForText("hostingStateLabel", "Running")) << ui_.Dump();
  for (int width : {640, 900, 1280}) {
    SCOPED_TRACE(width);
    ui_.Resize(width, 720);
    ui_.Pump(std::chrono::milliseconds(200));
    for (const char* item : {"hostingAsText", "hostingNameButton", "hostingStateLabel", "hostingToggleButton",
                             "capturePermissionsWarning"}) {
      SCOPED_TRACE(item);
      QQuickItem* found = ui_.Find(item);
      ASSERT_TRUE(found) << ui_.Dump();
      const QRectF box = found->mapRectToScene(QRectF(0, 0, found->width(), found->height()));
      EXPECT_GE(box.left(), 0);
      EXPECT_LE(box.right(), width);
      // Only the name gives way.
      if (std::string(item) != "hostingNameButton" && std::string(item) != "capturePermissionsWarning") {
        EXPECT_GE(found->width(), found->implicitWidth() - 0.5);
      }
    }
    EXPECT_EQ(ui_.Text("hostingNameButton"), name);
  }
}

// "Add computer" while this computer hosts as "Desk": a device name that a
// computer of the workspace already has is not put in the field (a free
// one is); the name takes at most 64 characters; the form says that
// streaming moves hosting to the new computer; "Cancel" adds nothing. The
// error line grows the dialog below its top, which stays.
TEST_F(HostingUiTest, AddComputerFormNamesLimitsCancelsAndSaysWhereHostingGoes) {
  Register("h-1");
  ui_.discovery().SetStatus(1, "h-1");
  StartSignedIn();
  ASSERT_TRUE(ui_.WaitForText("hostingStateLabel", "Running")) << ui_.Dump();
  ASSERT_TRUE(ui_.Click("sideBar_Computers"));
  ASSERT_TRUE(ui_.WaitForItem("hostsAddButton")) << ui_.Dump();
  struct Case {
    const char* device;
    const char* field;
  } cases[] = {{"Lab", ""}, {"Lab 2", "Lab 2"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device);
    screens::SetDeviceNameSourceForTests([name = std::string(c.device)] { return std::optional<std::string>(name); });
    ASSERT_TRUE(ui_.Click("hostsAddButton"));
    ASSERT_TRUE(ui_.WaitForItem("addEditHostCancel")) << ui_.Dump();
    if (*c.field) {
      ASSERT_TRUE(ui_.WaitForText("hostNameField", c.field)) << ui_.Dump();
    } else {
      ui_.Pump(std::chrono::milliseconds(500));
      EXPECT_EQ(ui_.Text("hostNameField"), "");
    }
    EXPECT_EQ(ui_.Text("enableStreamingNote"),
              "This computer now hosts as Desk. With streaming enabled, it will host as the new computer instead.");
    ui_.Click("enableStreamingBox");
    ASSERT_TRUE(ui_.WaitForGone("enableStreamingNote"));
    ASSERT_TRUE(ui_.Click("addEditHostCancel"));
    ASSERT_TRUE(ui_.WaitForGone("addEditHostDialog")) << ui_.Dump();
  }
  EXPECT_TRUE(Requests("POST").empty());

  ASSERT_TRUE(ui_.Click("hostsAddButton"));
  ASSERT_TRUE(ui_.WaitForText("hostNameField", "Lab 2")) << ui_.Dump();
  ui_.Click("hostNameField");
  ui_.PressKey(Qt::Key_End);
  for (int i = 0; i < 5; ++i) ui_.PressKey(Qt::Key_Backspace);
  QQuickItem* form = ui_.Find("addEditHostDialog");
  ASSERT_TRUE(form);
  const QPointF top = form->mapToScene(QPointF(0, 0));
  const double height = form->height();
  ui_.Click("addEditHostSave");
  ASSERT_TRUE(ui_.WaitForText("hostNameError", "Name cannot be empty"));
  ui_.Pump();
  EXPECT_GT(form->height(), height);
  EXPECT_EQ(form->mapToScene(QPointF(0, 0)), top);
  ui_.Click("hostNameField");
  ui_.Type(std::string(70, 'x'));
  ASSERT_TRUE(ui_.WaitForText("hostNameField", std::string(64, 'x')));
  ui_.Pump();
  EXPECT_EQ(ui_.Text("hostNameField"), std::string(64, 'x'));
  ASSERT_TRUE(ui_.Click("addEditHostCancel"));
  ASSERT_TRUE(ui_.WaitForGone("addEditHostDialog")) << ui_.Dump();
  EXPECT_TRUE(Requests("POST").empty());
}

TEST_F(HostingUiTest, OnePollTickOneStatusCallAndStopStart) {
  Register("h-1");
  ui_.discovery().SetStatus(1, "h-1");
  StartSignedIn();
  ASSERT_TRUE(ui_.WaitForText("hostingStateLabel", "Running")) << ui_.Dump();
  ui_.Pump(std::chrono::milliseconds(300));
  const int before = Count("getDiscoveryStatus");
  ASSERT_TRUE(ui_.WaitUntil([&] { return Count("getDiscoveryStatus") > before; }, std::chrono::seconds(8)));
  ui_.Pump(std::chrono::milliseconds(1500));
  EXPECT_EQ(Count("getDiscoveryStatus"), before + 1);

  // "Stop" at once, without a question; a double click stops once.
  ASSERT_TRUE(ui_.DoubleClick("hostingToggleButton"));
  ASSERT_TRUE(ui_.WaitForText("hostingStateLabel", "Stopped")) << ui_.Dump();
  EXPECT_EQ(Count("stopDiscovery"), 1);
  EXPECT_EQ(ui_.Text("hostingToggleButton"), "Start");

  // "Start": the question first; dismissed, nothing starts.
  ui_.WaitForGone("restartHostingDialog");
  ui_.Click("hostingToggleButton");
  ASSERT_TRUE(ui_.WaitForItem("restartHostingDialog"));
  EXPECT_FALSE(ui_.Enabled("hostingToggleButton"));
  ui_.Click("sideBar_Apps");
  ASSERT_TRUE(ui_.WaitForGone("restartHostingDialog"));
  ASSERT_TRUE(ui_.WaitUntil([&] { return ui_.Enabled("hostingToggleButton"); }));
  EXPECT_EQ(Count("startDiscovery"), 0);
  ui_.Click("hostingToggleButton");
  ASSERT_TRUE(ui_.WaitForItem("restartHostingYes"));
  ui_.Click("restartHostingYes");
  ASSERT_TRUE(ui_.WaitForText("hostingStateLabel", "Running")) << ui_.Dump();
  EXPECT_EQ(Count("startDiscovery"), 1);
  EXPECT_TRUE(ui_.discovery().last_auto_start());
}

TEST_F(HostingUiTest, CapturePermissionDialog) {
  // An X11 session first; the same dialog on a Wayland one below.
  unsetenv("WAYLAND_DISPLAY");
  setenv("XDG_SESSION_TYPE", "x11", 1);
  Register("h-1");
  ui_.discovery().SetStatus(1, "h-1");
  ui_.SetCapturePermissions(true, false);
  StartSignedIn();
  ASSERT_TRUE(ui_.WaitForItem("capturePermissionsWarning")) << ui_.Dump();
  ui_.Click("capturePermissionsWarning");
  ASSERT_TRUE(ui_.WaitForItem("capturePermissionsDialog"));
  // What this system needs, in its own terms: no other system's settings.
  const std::string text = ui_.Text("capturePermissionsDialog");
  for (const char* foreign : {"System Settings", "Privacy & Security", "Open settings", "macOS", "Accessibility"}) {
    EXPECT_EQ(text.find(foreign), std::string::npos) << foreign << " in:\n" << text;
  }
  EXPECT_NE(ui_.Text("capturePermissionsHint").find("X11 session</b> whose X server offers the XTEST"),
            std::string::npos)
      << ui_.Text("capturePermissionsHint");
  EXPECT_NE(ui_.Text("permissionText_accessibility").find("XTEST"), std::string::npos);
  EXPECT_NE(ui_.Text("permissionText_accessibility").find("GNOME's remote-desktop service"), std::string::npos);
  EXPECT_EQ(text.find("not supported"), std::string::npos) << text;
  EXPECT_TRUE(ui_.Find("permissionBox_screen")->property("checked").toBool());
  EXPECT_FALSE(ui_.Find("permissionBox_accessibility")->property("checked").toBool());
  EXPECT_EQ(ui_.Text("capturePermissionsRefresh"), "Refresh");
  EXPECT_EQ(ui_.Text("capturePermissionsDone"), "Done");

  // The boxes show what the display answered: clicks change nothing and
  // hand the desktop no address.
  for (const char* box : {"permissionBox_screen", "permissionBox_accessibility"}) ui_.Click(box);
  ui_.Pump(std::chrono::milliseconds(200));
  EXPECT_TRUE(ui_.Find("permissionBox_screen")->property("checked").toBool());
  EXPECT_FALSE(ui_.Find("permissionBox_accessibility")->property("checked").toBool());

  // Once the display offers input: shown after "Refresh", here and in the bar.
  ui_.SetCapturePermissions(true, true);
  ui_.Pump(std::chrono::milliseconds(200));
  EXPECT_FALSE(ui_.Find("permissionBox_accessibility")->property("checked").toBool());
  ui_.Click("capturePermissionsRefresh");
  ASSERT_TRUE(ui_.WaitUntil([&] { return ui_.Find("permissionBox_accessibility")->property("checked").toBool(); }));
  EXPECT_FALSE(ui_.Visible("capturePermissionsWarning"));

  // A Wayland desktop whose compositor offers nothing to host through: the
  // dialog names the service that is missing and what can be hosted.
  setenv("XDG_SESSION_TYPE", "wayland", 1);
  ui_.SetCapturePermissions(false, false);
  ui_.Click("capturePermissionsRefresh");
  ASSERT_TRUE(ui_.WaitUntil([&] { return !ui_.Find("permissionBox_screen")->property("checked").toBool(); }));
  const std::string wayland_hint = ui_.Text("capturePermissionsHint");
  for (const char* named : {"org.gnome.Mutter.RemoteDesktop", "org.freedesktop.portal.RemoteDesktop",
                            "wlroots", "KDE Plasma", "GNOME</b> or to an <b>X11 session"}) {
    EXPECT_NE(wayland_hint.find(named), std::string::npos) << named << " not in:\n" << wayland_hint;
  }
  // The portal's desktops: hosted with the desktop's consent, and where its
  // remote desktop cannot remember one, the dialog says it asks each time.
  const struct {
    bool asks;
    bool says_each_time;
  } portal_cases[] = {{true, true}, {false, false}};
  for (const auto& c : portal_cases) {
    SCOPED_TRACE(c.asks ? "asks" : "remembers");
    ui_.SetCapturePermissions({true, true, desktop_app::CaptureBacking::kPortal, c.asks});
    ui_.Click("capturePermissionsRefresh");
    ASSERT_TRUE(ui_.WaitUntil([&] {
      return ui_.Text("capturePermissionsHint").find("desktop portal") != std::string::npos &&
             (ui_.Text("capturePermissionsHint").find("the desktop asks each time") != std::string::npos) ==
                 c.says_each_time;
    })) << ui_.Text("capturePermissionsHint");
    EXPECT_TRUE(ui_.Find("permissionBox_accessibility")->property("checked").toBool());
    EXPECT_FALSE(ui_.Visible("capturePermissionsWarning"));
  }
  ui_.SetCapturePermissions(false, false);
  ui_.Click("capturePermissionsRefresh");
  ASSERT_TRUE(ui_.WaitUntil([&] { return !ui_.Find("permissionBox_screen")->property("checked").toBool(); }));
  // GNOME's services answer there: nothing is missing.
  ui_.SetCapturePermissions(true, true);
  ui_.Click("capturePermissionsRefresh");
  ASSERT_TRUE(ui_.WaitUntil([&] { return ui_.Find("permissionBox_screen")->property("checked").toBool(); }));
  EXPECT_NE(ui_.Text("capturePermissionsHint").find("can be hosted"), std::string::npos);
  unsetenv("XDG_SESSION_TYPE");
  ui_.Click("capturePermissionsDone");
  ASSERT_TRUE(ui_.WaitForGone("capturePermissionsDialog"));
}

TEST_F(HostingUiTest, EditDialogNoChangeRenameConflictAndLateDeviceName) {
  StartSignedIn();
  ASSERT_TRUE(ui_.WaitForItem("startHostingButton"));
  api::Host desk;
  desk.id = "h-1";
  desk.name = "Desk";
  desk.multiSession = false;
  desk.tags = std::vector<std::string>{"office"};
  desk.active = true;
  std::optional<std::optional<api::Host>> result;
  auto context = Context();
  screens::ShowAddEditHostDialog(context, {.isEdit = true, .host = desk},
                                 [&](std::optional<api::Host> h) { result = h; });
  ASSERT_TRUE(ui_.WaitForItem("addEditHostDialog"));
  EXPECT_EQ(ui_.Text("addEditHostTitle"), "Edit computer");
  EXPECT_EQ(ui_.Text("addEditHostSave"), "Apply");
  EXPECT_EQ(ui_.Text("hostNameField"), "Desk");
  EXPECT_TRUE(ui_.Visible("hostTag_office"));
  EXPECT_FALSE(ui_.Visible("enableStreamingBox"));
  ui_.backend().ClearRequests();
  ui_.Click("addEditHostSave");
  ASSERT_TRUE(ui_.WaitUntil([&] { return result.has_value(); }));
  ASSERT_TRUE(*result);
  EXPECT_EQ(**result, desk);
  EXPECT_TRUE(Requests("PUT").empty());

  // A name the workspace already uses: 409 text, the dialog stays.
  result.reset();
  screens::ShowAddEditHostDialog(context, {.isEdit = true, .host = desk},
                                 [&](std::optional<api::Host> h) { result = h; });
  ASSERT_TRUE(ui_.WaitForItem("hostNameField"));
  ui_.Click("hostNameField");
  ui_.PressKey(Qt::Key_End);
  for (int i = 0; i < 4; ++i) ui_.PressKey(Qt::Key_Backspace);
  ui_.Type("Couch");
  ui_.Click("addEditHostSave");
  ASSERT_TRUE(ui_.WaitForText("addEditHostError", "Host with this name already exists in this workspace."))
      << ui_.Dump();
  EXPECT_FALSE(result.has_value());
  // Removing the tag and applying sends the edit.
  ui_.Click("removeTag_office");
  ASSERT_TRUE(ui_.WaitForItem("hostNoTags"));
  ui_.Click("hostNameField");
  ui_.PressKey(Qt::Key_End);
  for (int i = 0; i < 5; ++i) ui_.PressKey(Qt::Key_Backspace);
  ui_.Type("Den");
  ui_.Click("addEditHostSave");
  ASSERT_TRUE(ui_.WaitUntil([&] { return result.has_value(); })) << ui_.Dump();
  ASSERT_TRUE(*result);
  EXPECT_EQ((*result)->name, "Den");
  const auto puts = Requests("PUT");
  ASSERT_FALSE(puts.empty());
  const auto body = nlohmann::json::parse(puts.back().body);
  EXPECT_EQ(body["name"], "Den");
  EXPECT_EQ(body["tags"], nlohmann::json::array());

  // A device name that comes late does not replace what was typed.
  screens::SetDeviceNameSourceForTests([] { return std::optional<std::string>("Lab"); },
                                       std::chrono::milliseconds(600));
  result.reset();
  screens::ShowAddEditHostDialog(context, {}, [&](std::optional<api::Host> h) { result = h; });
  ASSERT_TRUE(ui_.WaitForItem("hostNameField"));
  EXPECT_TRUE(ui_.Visible("enableStreamingBox"));
  ui_.Click("hostNameField");
  ui_.Type("Mine");
  ui_.Pump(std::chrono::milliseconds(1000));
  EXPECT_EQ(ui_.Text("hostNameField"), "Mine");
  // Dismissed: nothing.
  ui_.Click("sideBar_Apps");
  ASSERT_TRUE(ui_.WaitUntil([&] { return result.has_value(); }));
  EXPECT_FALSE(*result);
}

// What the app shows is what the service does: deleting the computer this
// computer hosts as, or the workspace it belongs to, stops hosting (another
// computer's deletion does not); signed out, the sign-in page says that
// hosting goes on.
TEST_F(HostingUiTest, DeletingTheHostedComputerOrItsWorkspaceStopsHosting) {
  Register("h-1");
  ui_.discovery().SetStatus(2, "h-1");
  StartSignedIn();
  ASSERT_TRUE(ui_.WaitForText("hostingStateLabel", "Running")) << ui_.Dump();
  auto context = Context();
  auto remove = [&](const char* id, const char* name) {
    screens::ShowDeleteHostDialog(context, id, name);
    ASSERT_TRUE(ui_.WaitForItem("deleteHostConfirm"));
    ASSERT_TRUE(ui_.Click("deleteHostConfirm"));
    ASSERT_TRUE(ui_.WaitForText("snackBarText", std::string("Computer ") + name + " deleted")) << ui_.Dump();
  };
  remove("h-4", "Lab");
  ui_.Pump(std::chrono::milliseconds(300));
  EXPECT_EQ(Count("stopDiscovery"), 0);
  EXPECT_EQ(ui_.Text("hostingStateLabel"), "Running");
  remove("h-1", "Desk");
  ASSERT_TRUE(ui_.WaitUntil([&] { return Count("stopDiscovery") == 1; })) << ui_.Dump();
  EXPECT_TRUE(ui_.WaitForItem("startHostingButton")) << ui_.Dump();

  // Hosting as another of the workspace's computers; then the workspace goes.
  Register("h-2");
  ui_.discovery().SetStatus(2, "h-2");
  ASSERT_TRUE(ui_.WaitForText("hostingNameButton", "Couch", std::chrono::seconds(10))) << ui_.Dump();
  ui_.main_app()->navigator().showDialog("DeleteWorkspaceDialog", {{"workspaceId", ws_}}, true);
  ASSERT_TRUE(ui_.WaitForItem("deleteWorkspaceField"));
  ASSERT_TRUE(ui_.Click("deleteWorkspaceField"));
  ui_.Type("DELETE");
  ASSERT_TRUE(ui_.Click("deleteWorkspaceConfirm"));
  ASSERT_TRUE(ui_.WaitForText("deleteWorkspaceContent", "Workspace successfully deleted.")) << ui_.Dump();
  EXPECT_TRUE(ui_.WaitUntil([&] { return Count("stopDiscovery") == 2; })) << ui_.Dump();
}

TEST_F(HostingUiTest, TheSignInPageSaysThatHostingGoesOnAfterLogOut) {
  const std::string notice =
      "This computer is still hosted: hosting stays active while you are signed out. Sign in to stop it.";
  Register("h-1");
  ui_.discovery().SetStatus(2, "h-1");
  StartSignedIn();
  ASSERT_TRUE(ui_.WaitForText("hostingStateLabel", "Running")) << ui_.Dump();
  ASSERT_TRUE(ui_.Click("accountIconButton"));
  ASSERT_TRUE(ui_.WaitForItem("accountLogOutItem")) << ui_.Dump();
  ASSERT_TRUE(ui_.Click("accountLogOutItem"));
  ASSERT_TRUE(ui_.WaitForItem("loginScreen")) << ui_.Dump();
  EXPECT_TRUE(ui_.WaitForText("loginHostingNotice", notice)) << ui_.Dump();
  EXPECT_EQ(Count("stopDiscovery"), 0);

  // Not hosting: nothing is said.
  ui_.discovery().SetStatus(0, "");
  ui_.Restart();
  ASSERT_TRUE(ui_.WaitForItem("hostBottomAppBar")) << ui_.Dump();
  ASSERT_TRUE(ui_.Click("accountIconButton"));
  ASSERT_TRUE(ui_.WaitForItem("accountLogOutItem")) << ui_.Dump();
  ASSERT_TRUE(ui_.Click("accountLogOutItem"));
  ASSERT_TRUE(ui_.WaitForItem("loginScreen")) << ui_.Dump();
  ui_.Pump(std::chrono::milliseconds(300));
  EXPECT_FALSE(ui_.Visible("loginHostingNotice"));
}

TEST_F(HostingUiTest, DeleteShowsItsSnackBarOnSuccessAndFailure) {
  StartSignedIn();
  ASSERT_TRUE(ui_.WaitForItem("startHostingButton"));
  auto context = Context();
  bool confirmed = false;
  screens::ShowDeleteHostDialog(context, "h-2", "Couch", [&](bool yes) { confirmed = yes; });
  ASSERT_TRUE(ui_.WaitForItem("deleteHostDialog"));
  EXPECT_EQ(ui_.Text("deleteHostTitle"), "Delete this computer?");
  EXPECT_EQ(ui_.Text("deleteHostContent"), "Are you sure you want to delete computer Couch from this workspace?");
  ui_.Click("deleteHostConfirm");
  ASSERT_TRUE(ui_.WaitForGone("deleteHostDialog"));
  EXPECT_TRUE(confirmed);
  ASSERT_TRUE(ui_.WaitForText("snackBarText", "Computer Couch deleted")) << ui_.Dump();
  EXPECT_EQ(ui_.backend().Hosts(ws_).size(), 3u);

  ui_.backend().Script("DELETE", "/workspaces/ws-1/hosts/h-4", {.status = 500, .body = "{}"});
  confirmed = false;
  screens::ShowDeleteHostDialog(context, "h-4", "Lab", [&](bool yes) { confirmed = yes; });
  ASSERT_TRUE(ui_.WaitForItem("deleteHostConfirm"));
  ui_.Click("deleteHostConfirm");
  ASSERT_TRUE(ui_.WaitForText("snackBarText", "Computer Lab deletion failed")) << ui_.Dump();
  EXPECT_TRUE(confirmed);

  // "Cancel" deletes nothing.
  confirmed = false;
  screens::ShowDeleteHostDialog(context, "h-1", "Desk", [&](bool yes) { confirmed = yes; });
  ASSERT_TRUE(ui_.WaitForItem("deleteHostCancel"));
  ui_.Click("deleteHostCancel");
  ASSERT_TRUE(ui_.WaitForGone("deleteHostDialog"));
  EXPECT_FALSE(confirmed);
  EXPECT_EQ(ui_.backend().Hosts(ws_).size(), 3u);
}

// "(This computer)" by one rule in every picker: the computer this one
// hosts as (its stored id), and no other of the list, even one named like
// this computer (a computer added under this computer's name, while the
// first one still carries it); the mark stays while the hosting state
// reloads, as the hosting bar makes it every few seconds.
TEST_F(HostingUiTest, ThisComputerStaysMarkedWhileTheHostingStateReloads) {
  Register("h-1");
  ui_.discovery().SetStatus(1, "h-1");
  StartSignedIn();
  ASSERT_TRUE(ui_.WaitForText("hostingStateLabel", "Running")) << ui_.Dump();
  // The add flow's picker: editable computers (Desk, by its id; and Lab,
  // named like this computer, made editable here).
  ui_.backend().AddHost(ws_, {{"id", "h-5"}, {"name", "Lab"}, {"active", true}, {"canEdit", true}});
  ui_.container()->invalidate(providers::hostListProvider);
  app::ScreenContext context = Context();
  screens::HostSelectOptions options;
  options.title = QStringLiteral("Add app");
  options.onlyEditable = true;
  screens::ShowHostSelectPopup(context, options, [](std::optional<api::Host>) {});
  ASSERT_TRUE(ui_.WaitForItem("hostRowThis_h-1")) << ui_.Dump();
  ASSERT_TRUE(ui_.WaitForItem("hostRow_h-5")) << ui_.Dump();
  EXPECT_FALSE(ui_.Visible("hostRowThis_h-5"));
  EXPECT_FALSE(ui_.Visible("hostRowThis_h-4"));  // not editable: not offered
  screens::HostSelectPopup* popup = nullptr;
  for (const auto& dialog : ui_.main_app()->navigator().dialogs()) {
    if (auto* p = dialog ? qobject_cast<screens::HostSelectPopup*>(dialog->screen()) : nullptr) popup = p;
  }
  ASSERT_NE(popup, nullptr);
  auto marked = [&] {
    std::vector<std::string> out;
    for (const QVariant& row : popup->rows()) {
      const QVariantMap map = row.toMap();
      if (map.value("thisComputer").toBool()) out.push_back(map.value("id").toString().toStdString());
    }
    return out;
  };
  EXPECT_EQ(marked(), (std::vector<std::string>{"h-1"}));
  // The reload the hosting bar's poll starts.
  ui_.container()->invalidate(providers::registeredHostProvider);
  ASSERT_TRUE(ui_.container()->read(providers::registeredHostProvider).isLoading());
  EXPECT_EQ(marked(), (std::vector<std::string>{"h-1"}));
  EXPECT_TRUE(ui_.Visible("hostRowThis_h-1"));
  ui_.Pump(std::chrono::milliseconds(300));
  EXPECT_EQ(marked(), (std::vector<std::string>{"h-1"}));
}


// While the sign-in reaches the workspace, its computers and this
// computer's hosting state, the home page says nothing it does not know: no
// "create a workspace", no "Hosting disabled" or hosting elsewhere, no
// workspace letter; once known, what is true.
TEST_F(HostingUiTest, NothingIsClaimedAboutHostingOrTheWorkspaceBeforeItIsKnown) {
  for (const bool through_browser : {true, false}) {
    SCOPED_TRACE(through_browser ? "signing in" : "signed in at the start");
    Register("h-1");
    ui_.discovery().SetStatus(1, "h-1");
    if (through_browser) {
      ui_.Start();
      ASSERT_TRUE(ui_.WaitForItem("signInButton")) << ui_.Dump();
      ASSERT_TRUE(ui_.Click("signInButton"));
    } else {
      ui_.Start({.signed_in = true});
    }
    std::set<std::string> claimed;
    const bool running = ui_.WaitUntil([&] {
      if (ui_.Visible("createWorkspace")) claimed.insert("create a workspace");
      if (ui_.Visible("hostingBarDisabled")) claimed.insert("hosting bar: " + ui_.Text("hostingBarDisabled"));
      if (ui_.Visible("sideBarWorkspaceIcon") && ui_.Text("sideBarWorkspaceIcon") == "W")
        claimed.insert("workspace letter W");
      return ui_.Text("hostingStateLabel") == "Running";
    });
    EXPECT_TRUE(running) << ui_.Dump();
    EXPECT_TRUE(claimed.empty()) << *claimed.begin();
    EXPECT_EQ(ui_.Text("sideBarWorkspaceIcon"), "S");
    ui_.Stop();
  }
}

}  // namespace
}  // namespace velmora::test
