// The members screens through their real views against the fake backend:
// the members list, a member's page with the member's computers, a
// computer's access page with the member picker, and the permission
// editor. The workspace group's dialogs are answered by the test (their
// names and parameters are checked, their results scripted).
#include <gtest/gtest.h>

#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <algorithm>
#include <cmath>

#include "common_code/src/app/main_app.h"
#include "common_code/src/providers/resource_lists.h"
#include "common_code/src/providers/theme_state_provider/theme_state_provider.h"
#include "common_code/src/providers/workspace_notifiers.h"
#include "common_code/theme/themes.h"
#include "tests/support/ui/ui_fixture.h"

namespace velmora::test {
namespace {

class MembersUiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ui_.backend().running());
    // The first workspace is what the app falls back to when the current
    // choice is dropped.
    ui_.backend().AddWorkspace({{"id", "ws-0"}, {"name", "Other"}});
    ui_.backend().SetPermissions("ws-0", {{"workspaceId", "ws-0"}});
    ws_ = ui_.backend().AddWorkspace({{"id", "ws-1"}, {"name", "Studio"}});
    SetRights(true, true, true);
  }

  void SetRights(bool owner, bool invite, bool remove) {
    ui_.backend().SetPermissions(ws_, {{"isOwner", owner}, {"canInviteMembers", invite},
                                       {"canDeleteMembers", remove}, {"workspaceId", ws_},
                                       {"workspaceName", "Studio"}, {"memberId", "m-me"}, {"memberName", "Ann"}});
  }
  void AddMember(const std::string& id, const std::string& name, Json extra = Json::object()) {
    Json member = {{"id", id}, {"name", name}, {"email", id + "@example.com"}, {"roles", Json::array()}};
    member.update(extra);
    ui_.backend().AddMember(ws_, member);
  }
  void AddHost(const std::string& id, const std::string& name) {
    ui_.backend().AddHost(ws_, {{"id", id}, {"name", name}, {"active", true}, {"canEdit", true}});
  }

  void Start() {
    ui_.Start({.signed_in = true});
    ASSERT_TRUE(ui_.WaitForItem("mainScaffold")) << ui_.Dump();
    // The other group's dialogs stand in as plain pages that name what was
    // asked of them; the tests answer for them through the handle.
    for (const char* name : {"AddNewMemberDialog", "RoleSelectPopup", "InfoPopup"}) {
      app::RegisterScreen(name, {app::AppView("PlaceholderPage.qml"),
                                 [name](app::ScreenContext&, const app::RouteParams& params) -> QObject* {
                                   return new app::PlaceholderScreen(name, params);
                                 }});
    }
    ui_.container()->readNotifier(providers::currentWorkspaceProvider).setCurrent("ws-1");
  }
  // The Settings tab with the members list as its whole page (the tab's
  // frame belongs to another screen group).
  void OpenMembers() {
    Start();
    app::RegisterScreen("WorkspaceScreen", app::FindScreen("WorkspaceDetailsMembersScreen"));
    ASSERT_TRUE(ui_.Click("sideBar_Settings")) << ui_.Dump();
    ASSERT_TRUE(ui_.WaitForItem("workspaceMembers")) << ui_.Dump();
  }
  void Push(const std::string& location) { ui_.main_app()->navigator().push(QString::fromStdString(location)); }

  app::DialogHandle* TopDialog() {
    const auto& dialogs = ui_.main_app()->navigator().dialogs();
    return dialogs.empty() ? nullptr : dialogs.back().data();
  }
  // A dialog of another group, shown by its stand-in: "<name> <params>".
  std::string TopDialogPlaceholder() {
    auto* top = TopDialog();
    return top && top->screen() ? top->screen()->property("name").toString().toStdString() : "";
  }
  bool RightClick(const std::string& name) {
    QQuickItem* item = ui_.Find(name);
    if (!item) return false;
    const QPoint at = item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    QTest::mouseClick(ui_.window(), Qt::RightButton, Qt::NoModifier, at);
    ui_.Pump();
    return true;
  }
  bool Above(const std::string& upper, const std::string& lower) {
    QQuickItem* a = ui_.Find(upper);
    QQuickItem* b = ui_.Find(lower);
    return a && b && a->mapToScene({0, 0}).y() < b->mapToScene({0, 0}).y();
  }
  bool Checked(const std::string& name) {
    QQuickItem* item = ui_.Find(name);
    return item && item->property("checked").toBool();
  }
  std::vector<RecordedRequest> Requests(const std::string& method, const std::string& prefix = "/workspaces/ws-1") {
    std::vector<RecordedRequest> out;
    for (const auto& r : ui_.backend().requests()) {
      if (r.method == method && r.path.rfind(prefix, 0) == 0) out.push_back(r);
    }
    return out;
  }
  static Json Rights(bool connect, bool unattended, bool editAccess, bool edit, bool deploy, bool remove) {
    return {{"canConnect", connect}, {"canConnectUnattended", unattended}, {"canEdit", edit},
            {"canEditAccess", editAccess}, {"canDeploy", deploy}, {"canDelete", remove}};
  }
  // The six rights of a request body.
  static Json RightsOfBody(const RecordedRequest& r) {
    const Json body = Json::parse(r.body);
    Json out = Json::object();
    for (const char* key : {"canConnect", "canConnectUnattended", "canEdit", "canEditAccess", "canDeploy", "canDelete"}) {
      out[key] = body.value(key, false);
    }
    return out;
  }
  // For controls above a list that has just loaded: its header appears
  // with the rows, so the layout settles first.
  bool ClickSettled(const std::string& name) {
    if (!ui_.WaitForItem(name)) return false;
    ui_.Pump(std::chrono::milliseconds(100));
    return ui_.Click(name);
  }
  bool Confirm() {
    return ui_.WaitForItem("deleteConfirmationPopup") && ui_.Click("confirmYes");
  }
  bool CurrentIs(const std::string& id) {
    const auto value = ui_.container()->read(providers::currentWorkspaceProvider);
    return value.isData() && *value.valueOrNull() == std::optional<std::string>(id);
  }

  UiApp ui_;
  std::string ws_;
};

TEST_F(MembersUiTest, CallerFirstAndTheRowButtonFollowsTheRights) {
  // The backend lists the caller's entries last.
  AddMember("m-o", "Olga");
  AddMember("m-w", "Walt", {{"isOwner", true}});
  AddMember("m-me", "Ann", {{"isMyself", true}});
  AddMember("m-meown", "Ann too", {{"isMyself", true}, {"isOwner", true}});
  SetRights(false, false, false);
  OpenMembers();
  struct Row {
    const char* id;
    bool canDelete;
    bool shown;
    const char* label;
    bool enabled;
  } rows[] = {
      {"m-o", false, false, "", false},       {"m-w", false, false, "", false},
      {"m-me", false, true, "Leave ", true},  {"m-meown", false, true, "Remove", false},
      {"m-o", true, true, "Remove", true},    {"m-w", true, true, "Remove", false},
      {"m-me", true, true, "Leave ", true},   {"m-meown", true, true, "Remove", false},
  };
  for (bool canDelete : {false, true}) {
    SCOPED_TRACE(canDelete ? "canDeleteMembers" : "no rights");
    if (canDelete) {
      SetRights(true, true, true);
      ui_.container()->invalidate(providers::memberListProvider);
      ASSERT_TRUE(ui_.WaitForItem("memberButton_m-o")) << ui_.Dump();
      ASSERT_TRUE(ui_.WaitForItem("membersWorkspaceCard"));
    } else {
      ASSERT_TRUE(ui_.WaitForItem("memberRow_m-o")) << ui_.Dump();
      // A non-owner sees no workspace card; without the right to invite the
      // information box has no button.
      EXPECT_FALSE(ui_.Visible("membersWorkspaceCard"));
      EXPECT_FALSE(ui_.Visible("infoListTileButton"));
    }
    // The rows come as the list loads and are laid out afterwards: wait
    // for the list in its final order, the caller's entries first.
    EXPECT_TRUE(ui_.WaitUntil([&] {
      return Above("memberRow_m-me", "memberRow_m-meown") && Above("memberRow_m-meown", "memberRow_m-o") &&
             Above("memberRow_m-o", "memberRow_m-w");
    })) << ui_.Dump();
    for (const auto& row : rows) {
      if (row.canDelete != canDelete) continue;
      const std::string button = std::string("memberButton_") + row.id;
      EXPECT_EQ(ui_.Visible(button), row.shown) << row.id;
      if (!row.shown) continue;
      EXPECT_EQ(ui_.Text(button), row.label) << row.id;
      EXPECT_EQ(ui_.Enabled(button), row.enabled) << row.id;
    }
    EXPECT_EQ(ui_.Text("badge_m-w_Owner"), "Owner");
    EXPECT_TRUE(ui_.Visible("badge_m-o_Guest"));

  }

  // The workspace group's dialogs, opened by name: "Invite new member",
  // the owner's badge, and a role badge (which sends even the same roles).
  ASSERT_TRUE(ClickSettled("infoListTileButton"));
  ASSERT_TRUE(ui_.WaitUntil([&] { return TopDialogPlaceholder() == "AddNewMemberDialog"; }));
  TopDialog()->dismiss();
  ui_.Click("badge_m-w_Owner");
  ASSERT_TRUE(ui_.WaitUntil([&] { return TopDialogPlaceholder() == "InfoPopup isOwner=1"; }));
  TopDialog()->dismiss();
  ui_.Click("badge_m-o_Guest");
  ASSERT_TRUE(ui_.WaitUntil([&] { return TopDialogPlaceholder() == "RoleSelectPopup selectedRoles="; }));
  ui_.backend().ClearRequests();
  TopDialog()->close(QVariantList{QStringLiteral("Contributor")});
  ASSERT_TRUE(ui_.WaitForItem("badge_m-o_Contributor")) << ui_.Dump();
  ASSERT_EQ(Requests("PUT").size(), 1u);
  EXPECT_EQ(Requests("PUT")[0].path, "/workspaces/ws-1/members/m-o");
  EXPECT_EQ(Json::parse(Requests("PUT")[0].body)["roles"], Json::array({"Contributor"}));

  // Narrow: the information card and icon-only buttons.
  ui_.Resize(480, 800);
  ASSERT_TRUE(ui_.WaitForItem("membersInfoCard")) << ui_.Dump();
  EXPECT_EQ(ui_.Text("memberButton_m-o"), "");
  ui_.Resize(1280, 720);
  ASSERT_TRUE(ui_.WaitForItem("membersInfo"));

  // A tap opens the member's page.
  ui_.Click("memberRow_m-o");
  ASSERT_TRUE(ui_.WaitForText("memberDetailsTitle", "Olga")) << ui_.Dump();
}

// A press anywhere on a member's row opens the member's page: on the
// name, and on a badge that has no action of its own ("You"; a role when
// the caller may not change roles), as on the row's empty part. A badge
// with an action does that instead. In the members list and in a
// computer's access list alike.
TEST_F(MembersUiTest, APressOnTheNameOrAQuietBadgeOpensTheMember) {
  SetRights(false, false, false);
  AddMember("m-me", "Ann", {{"isMyself", true}});
  AddMember("m-o", "Olga", {{"roles", Json::array({"Contributor"})}});
  AddHost("h-1", "Desk");
  ui_.backend().GrantAccess(ws_, "h-1", "m-o", Rights(true, false, false, false, false, false));
  OpenMembers();
  struct Case {
    const char* list;   // where the row is
    const char* press;  // what is pressed
    const char* title;  // the member page's title
  };
  const Case cases[] = {
      {"/", "memberName_m-o", "Olga"},
      {"/", "badge_m-o_Contributor", "Olga"},
      {"/", "badge_m-me_You", "Ann"},
      {"/", "memberRow_m-o", "Olga"},
      {"/hosts/h-1/access", "memberName_m-o", "Olga"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.list) + " " + c.press);
    if (std::string(c.list) == "/") {
      ui_.main_app()->navigator().go("/");
      ASSERT_TRUE(ui_.Click("sideBar_Settings"));
    } else {
      Push(c.list);
    }
    ASSERT_TRUE(ui_.WaitForItem(c.press)) << ui_.Dump();
    ASSERT_TRUE(ui_.Click(c.press));
    ASSERT_TRUE(ui_.WaitForText("memberDetailsTitle", c.title)) << ui_.Dump();
    EXPECT_EQ(TopDialog(), nullptr);
  }
}

TEST_F(MembersUiTest, RemovingOneMemberReportsTheOutcomeAndLeavingDropsTheWorkspace) {
  AddMember("m-me", "Ann", {{"isMyself", true}});
  AddMember("m-a", "Abe");
  OpenMembers();
  ASSERT_TRUE(ui_.WaitForItem("memberButton_m-a")) << ui_.Dump();
  struct Case {
    int status;
    const char* body;
    const char* snack;  // "" for none
    bool gone;
  } cases[] = {
      {500, "{}", "Failed to remove member", false},
      {200, "this is not json", "Something went wrong", false},
      {204, "", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    ASSERT_TRUE(ui_.WaitForItem("memberButton_m-a")) << ui_.Dump();
    if (c.status != 204) {
      ui_.backend().Script("DELETE", "/workspaces/ws-1/members/m-a", {.status = c.status, .body = c.body, .times = 1});
    }
    ASSERT_TRUE(ui_.Click("memberButton_m-a"));
    ASSERT_TRUE(ui_.WaitForItem("deleteConfirmationPopup"));
    EXPECT_EQ(ui_.Text("confirmContent"), "Are you sure you want to remove this member from the workspace?");
    ui_.Click("confirmYes");
    ASSERT_TRUE(ui_.WaitForGone("deleteConfirmationPopup")) << ui_.Dump();
    if (*c.snack) {
      EXPECT_TRUE(ui_.WaitForText("snackBarText", c.snack)) << ui_.Dump();
    }
    if (c.gone) {
      EXPECT_TRUE(ui_.WaitForGone("memberRow_m-a"));
    } else if (c.status == 500) {
      EXPECT_TRUE(ui_.WaitForItem("memberRow_m-a"));  // the refusal reloads the list
    }
  }
  EXPECT_TRUE(CurrentIs("ws-1"));  // removing someone else keeps the workspace

  // Leaving: the current workspace is chosen anew.
  ASSERT_TRUE(ui_.Click("memberButton_m-me"));
  ASSERT_TRUE(Confirm());
  EXPECT_TRUE(ui_.WaitUntil([&] { return CurrentIs("ws-0"); }));
  EXPECT_TRUE(ui_.backend().Members(ws_).empty());
}

// What each caller is shown, by the two workspace rights: the rows'
// buttons, the check boxes of selection mode, the toolbar's "Remove
// selected" after "Check all", and "Delete" on a member's page.
TEST_F(MembersUiTest, RightsAgainstShownActionsOnTheListAndTheMemberPage) {
  AddMember("m-me", "Ann", {{"isMyself", true}});
  AddMember("m-o", "Olga");
  AddMember("m-w", "Walt", {{"isOwner", true}});
  struct Case {
    bool invite, remove;
    bool otherButton;  // "Remove" on another member's row (the owner's disabled)
    bool checkBoxes;
  } cases[] = {
      // `remove` alternates, so each case waits for its own rights to show.
      {false, false, false, false},
      {true, true, true, true},
      {true, false, false, true},
      {false, true, true, false},
  };
  SetRights(false, false, false);
  OpenMembers();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("canInviteMembers ") + (c.invite ? "on" : "off") + ", canDeleteMembers " +
                 (c.remove ? "on" : "off"));
    SetRights(false, c.invite, c.remove);
    ui_.container()->invalidate(providers::memberListProvider);
    ASSERT_TRUE(ui_.WaitUntil([&] { return ui_.Visible("memberButton_m-o") == c.otherButton; })) << ui_.Dump();
    ASSERT_TRUE(ui_.WaitForItem("memberRow_m-w"));
    // The caller may always leave; the owner's row never acts.
    EXPECT_EQ(ui_.Text("memberButton_m-me"), "Leave ");
    EXPECT_TRUE(ui_.Enabled("memberButton_m-me"));
    EXPECT_EQ(ui_.Visible("memberButton_m-w"), c.otherButton);
    if (c.otherButton) {
      EXPECT_FALSE(ui_.Enabled("memberButton_m-w"));
    }

    // Selection mode is open to all; check boxes come with the right to
    // invite; "Remove selected" shows once anything is selected, and sends.
    ASSERT_TRUE(RightClick("memberRow_m-o"));
    ASSERT_TRUE(ui_.WaitForItem("bulkToolbar"));
    EXPECT_EQ(ui_.Visible("memberCheck_m-o"), c.checkBoxes);
    EXPECT_FALSE(Checked("memberCheck_m-o"));
    EXPECT_FALSE(ui_.Visible("bulkRemove"));
    ASSERT_TRUE(ui_.Click("bulkCheckAll"));
    ASSERT_TRUE(ui_.WaitForText("bulkRemove", "Remove selected"));
    ASSERT_TRUE(ui_.Click("bulkRemove"));
    ASSERT_TRUE(ui_.WaitForItem("deleteConfirmationPopup"));
    ASSERT_TRUE(ui_.Click("confirmCancel"));
    ASSERT_TRUE(ui_.WaitForGone("deleteConfirmationPopup"));
    ui_.Click("bulkCancel");
    ASSERT_TRUE(ui_.WaitForGone("bulkToolbar"));

    // Every caller is offered "Delete" on a member's page, the owner's too.
    for (const char* id : {"m-o", "m-w"}) {
      Push(std::string("/workspace/members/") + id);
      ASSERT_TRUE(ui_.WaitForItem("memberDetailsTitle")) << id << ui_.Dump();
      EXPECT_TRUE(ui_.Visible("memberDelete")) << id;
      ui_.main_app()->navigator().pop();
      ASSERT_TRUE(ui_.WaitForGone("memberDetails"));
    }
  }
  EXPECT_TRUE(Requests("DELETE").empty());
}

// "Remove selected" sends every selected member, the caller and the owner
// included (the backend decides), and reports once every answer is in; the
// caller's own accepted removal chooses the current workspace anew.
TEST_F(MembersUiTest, BulkRemovalSendsEverySelectedMemberAndWaitsForEveryAnswer) {
  AddMember("m-me", "Ann", {{"isMyself", true}});
  AddMember("m-own", "Walt", {{"isOwner", true}});
  AddMember("m-a", "Abe");
  AddMember("m-b", "Bea");
  OpenMembers();
  ASSERT_TRUE(ui_.WaitForItem("memberRow_m-a")) << ui_.Dump();
  ASSERT_TRUE(RightClick("memberRow_m-a"));
  ASSERT_TRUE(ui_.WaitForItem("bulkCheckAll"));
  ui_.Click("bulkCheckAll");
  ASSERT_TRUE(ui_.WaitForText("bulkRemove", "Remove selected"));
  // The backend refuses the owner, and late.
  ui_.backend().Script("DELETE", "/workspaces/ws-1/members/m-own",
                       {.status = 403, .body = "{}", .times = 1, .held = true});
  ui_.backend().ClearRequests();
  ui_.Click("bulkRemove");
  ASSERT_TRUE(ui_.WaitForItem("deleteConfirmationPopup"));
  EXPECT_EQ(ui_.Text("confirmContent"), "Are you sure you want to remove these members from the workspace?");
  ui_.Click("confirmYes");
  ASSERT_TRUE(ui_.WaitUntil([&] { return Requests("DELETE").size() == 4; })) << ui_.Dump();
  ui_.Pump(std::chrono::milliseconds(100));
  EXPECT_EQ(ui_.Text("confirmTitle"), "Removing members...");
  ui_.backend().ReleaseHeld();
  ASSERT_TRUE(ui_.WaitForText("confirmTitle", "Cannot complete action")) << ui_.Dump();
  std::vector<std::string> deleted;
  for (const auto& r : Requests("DELETE")) deleted.push_back(r.segments.back());
  std::sort(deleted.begin(), deleted.end());
  EXPECT_EQ(deleted, (std::vector<std::string>{"m-a", "m-b", "m-me", "m-own"}));
  std::vector<std::string> left;
  for (const auto& m : ui_.backend().Members(ws_)) left.push_back(m["id"]);
  EXPECT_EQ(left, (std::vector<std::string>{"m-own"}));
  EXPECT_TRUE(ui_.WaitUntil([&] { return CurrentIs("ws-0"); }));
}

// A bulk unassign never takes the computer's owner, and says so.
TEST_F(MembersUiTest, BulkUnassignKeepsTheComputersOwnerAndSaysSo) {
  AddMember("m-me", "Ann", {{"isMyself", true}});
  AddMember("m-o", "Olga");
  AddMember("m-b", "Bea");
  AddHost("h-1", "Desk");
  ui_.backend().GrantAccess(ws_, "h-1", "m-o", {{"isHostOwner", true}, {"canConnect", true}});
  ui_.backend().GrantAccess(ws_, "h-1", "m-b", Rights(true, false, false, false, false, false));
  Start();
  Push("/hosts/h-1/access");
  ASSERT_TRUE(ui_.WaitForItem("accessRow_m-o")) << ui_.Dump();
  ASSERT_TRUE(RightClick("accessRow_m-o"));
  ASSERT_TRUE(ui_.WaitForItem("accessCheck_m-o"));
  // Only the owner selected: nothing to send, and the snack bar says why.
  ui_.Click("accessCheck_m-o");
  ASSERT_TRUE(ui_.WaitForText("bulkRemove", "Unassign all"));
  ui_.backend().ClearRequests();
  ui_.Click("bulkRemove");
  ASSERT_TRUE(ui_.WaitForText("snackBarText", "The computer's owner keeps access; nobody was unassigned."))
      << ui_.Dump();
  EXPECT_FALSE(ui_.Visible("deleteConfirmationPopup"));
  EXPECT_TRUE(Requests("DELETE").empty());
  // With another member: only that member is sent; the result names the owner.
  ui_.Click("accessCheck_m-b");
  ui_.Click("bulkRemove");
  ASSERT_TRUE(Confirm());
  ASSERT_TRUE(ui_.WaitForText("confirmTitle",
                              "Successfully unassigned selected members. The computer's owner keeps access."))
      << ui_.Dump();
  const auto deletes = Requests("DELETE");
  ASSERT_EQ(deletes.size(), 1u);
  EXPECT_EQ(deletes[0].QueryValues("memberIds"), std::vector<std::string>{"m-b"});
  ui_.Click("confirmDone");
  EXPECT_TRUE(ui_.WaitForGone("accessRow_m-b"));
  EXPECT_TRUE(ui_.Visible("accessRow_m-o"));
}

double Contrast(const QColor& a, const QColor& b) {
  auto luminance = [](const QColor& c) {
    auto channel = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
  };
  const double x = luminance(a), y = luminance(b);
  return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

// The permission editor's switches as drawn, in both themes: the track of
// a switch that is off and of one that is on stands out from the dialog
// (the style's own off track was 1.02:1), and the handle from its track.
TEST_F(MembersUiTest, PermissionSwitchesStandOutInBothThemes) {
  AddMember("m-me", "Ann", {{"isMyself", true}});
  AddMember("m-b", "Bea");
  AddHost("h-1", "Desk");
  ui_.backend().GrantAccess(ws_, "h-1", "m-b", Rights(true, true, false, true, false, false));
  Start();
  Push("/hosts/h-1/access");
  ASSERT_TRUE(ui_.WaitForItem("accessPermissions_m-b")) << ui_.Dump();
  ui_.Click("accessPermissions_m-b");
  ASSERT_TRUE(ui_.WaitForItem("permissionSwitch_2")) << ui_.Dump();
  ASSERT_TRUE(Checked("permissionSwitch_0"));
  ASSERT_FALSE(Checked("permissionSwitch_2"));
  for (int pass = 0; pass < 2; ++pass) {
    const theme::ThemeData data = ui_.container()->read(providers::themeProvider);
    const char* name = data.brightness == theme::Brightness::kDark ? "dark" : "light";
    const QColor dialog = QColor::fromRgba(data.surfaceDim);
    ASSERT_TRUE(ui_.WaitUntil([&] {
      auto* track = ui_.Find("permissionSwitch_2")->property("indicator").value<QQuickItem*>();
      return track && track->property("color").value<QColor>() == QColor::fromRgba(data.switchTrackOff);
    })) << name;
    for (const char* id : {"permissionSwitch_0", "permissionSwitch_2"}) {
      auto* track = ui_.Find(id)->property("indicator").value<QQuickItem*>();
      ASSERT_TRUE(track && !track->childItems().isEmpty()) << id;
      const QColor fill = track->property("color").value<QColor>();
      const QColor handle = track->childItems().front()->property("color").value<QColor>();
      EXPECT_GE(Contrast(fill, dialog), 3.0) << name << " " << id << ": " << fill.name().toStdString();
      EXPECT_GE(Contrast(handle, fill), 3.0) << name << " " << id << ": " << handle.name().toStdString();
    }
    ui_.container()->readNotifier(providers::themeProvider).toggleTheme();
  }
}

TEST_F(MembersUiTest, PermissionEditorSendsOneRequestPerWayIn) {
  AddMember("m-me", "Ann", {{"isMyself", true}});
  AddMember("m-b", "Bea");
  AddHost("h-1", "Desk");
  AddHost("h-2", "Couch");
  AddHost("h-3", "Attic");
  ui_.backend().GrantAccess(ws_, "h-1", "m-b", Rights(true, true, false, true, false, false));
  ui_.backend().GrantAccess(ws_, "h-2", "m-b", Rights(true, false, false, false, false, true));
  ui_.backend().GrantAccess(ws_, "h-3", "m-b", {{"isHostOwner", true}, {"canConnect", true}});
  Start();

  // From a computer: Connect off takes "Connect unattended" with it.
  Push("/hosts/h-1/access");
  ASSERT_TRUE(ui_.WaitForText("accessPermissions_m-b", "3/6 permissions")) << ui_.Dump();
  EXPECT_EQ(ui_.Text("hostAccessTitle"), "Computer access");
  ui_.Click("accessPermissions_m-b");
  ASSERT_TRUE(ui_.WaitForItem("permissionsDialog"));
  EXPECT_EQ(ui_.Text("permissionsTitle"), "Computer permissions");
  EXPECT_TRUE(Checked("permissionSwitch_1"));
  ui_.Click("permissionSwitch_0");
  EXPECT_FALSE(ui_.Enabled("permissionSwitch_1"));
  EXPECT_FALSE(Checked("permissionSwitch_1"));
  ui_.Click("permissionSwitch_5");
  ui_.backend().ClearRequests();
  ui_.Click("permissionsButton");
  ASSERT_TRUE(ui_.WaitForText("permissionsTitle", "Permissions updated")) << ui_.Dump();
  auto puts = Requests("PUT");
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts[0].path, "/workspaces/ws-1/hosts/h-1/members/m-b");
  EXPECT_EQ(RightsOfBody(puts[0]), Rights(false, false, false, true, false, true));
  ui_.Click("permissionsButton");
  ASSERT_TRUE(ui_.WaitForGone("permissionsDialog"));
  ui_.main_app()->navigator().pop();

  // The computer's owner keeps the computer: no "Unassign", rights shown.
  Push("/hosts/h-3/access");
  ASSERT_TRUE(ui_.WaitForItem("accessUnassign_m-b")) << ui_.Dump();
  EXPECT_FALSE(ui_.Enabled("accessUnassign_m-b"));
  EXPECT_TRUE(ui_.Enabled("accessPermissions_m-b"));
  EXPECT_TRUE(ui_.Visible("badge_m-b_Computer owner"));
  ui_.main_app()->navigator().pop();

  // From a member: one computer; the computer the member owns is not edited.
  Push("/workspace/members/m-b");
  ASSERT_TRUE(ui_.WaitForItem("memberHostPermissions_h-3")) << ui_.Dump();
  EXPECT_EQ(ui_.Text("memberHostPermissions_h-1"), "2/6 permissions");
  EXPECT_TRUE(ui_.Visible("memberHostOwner_h-3"));
  EXPECT_FALSE(ui_.Enabled("memberHostUnassign_h-3"));
  ui_.Click("memberHostPermissions_h-3");
  ASSERT_TRUE(ui_.WaitForItem("permissionsOwner"));
  EXPECT_EQ(ui_.Text("permissionsOwner"), "Computer owner - full permissions");
  for (int r = 0; r < 6; ++r) EXPECT_FALSE(ui_.Enabled("permissionSwitch_" + std::to_string(r))) << r;
  EXPECT_EQ(ui_.Text("permissionsButton"), "Done");
  ui_.backend().ClearRequests();
  ui_.Click("permissionsButton");
  ASSERT_TRUE(ui_.WaitForGone("permissionsDialog"));
  ui_.Click("memberHostPermissions_h-1");
  ASSERT_TRUE(ui_.WaitForItem("permissionsDialog"));
  ui_.Click("permissionSwitch_4");
  ui_.Click("permissionsButton");
  ASSERT_TRUE(ui_.WaitForText("permissionsTitle", "Permissions updated")) << ui_.Dump();
  puts = Requests("PUT");
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts[0].path, "/workspaces/ws-1/members/m-b/hosts/h-1");
  EXPECT_EQ(RightsOfBody(puts[0]), Rights(false, false, false, true, true, true));
  ui_.Click("permissionsButton");
  ASSERT_TRUE(ui_.WaitForGone("permissionsDialog"));

  // Bulk over h-1 and h-2: rights held by only one of them show mixed.
  ASSERT_TRUE(ui_.WaitForText("memberHostPermissions_h-1", "3/6 permissions")) << ui_.Dump();
  ASSERT_TRUE(RightClick("memberHostRow_h-1"));
  ASSERT_TRUE(ui_.WaitForItem("memberHostCheck_h-1"));
  ui_.Click("memberHostCheck_h-1");
  ui_.Click("memberHostCheck_h-2");
  ASSERT_TRUE(ui_.WaitForItem("bulkEditAll"));
  ui_.Click("bulkEditAll");
  ASSERT_TRUE(ui_.WaitForItem("permissionsDialog"));
  // h-1: edit, deploy, delete; h-2: connect, delete.
  EXPECT_TRUE(ui_.Visible("permissionMixed_0"));
  EXPECT_TRUE(ui_.Visible("permissionMixed_3"));
  EXPECT_TRUE(ui_.Visible("permissionMixed_4"));
  EXPECT_FALSE(ui_.Visible("permissionMixed_5"));
  EXPECT_TRUE(Checked("permissionSwitch_5"));
  EXPECT_FALSE(Checked("permissionSwitch_2"));
  // Only "Manage computer access" is switched: each computer keeps its own
  // other rights, so the two differ and go as two requests.
  ui_.Click("permissionSwitch_2");
  ui_.backend().ClearRequests();
  ui_.Click("permissionsButton");
  ASSERT_TRUE(ui_.WaitForText("permissionsTitle", "Permissions updated")) << ui_.Dump();
  puts = Requests("PUT");
  ASSERT_EQ(puts.size(), 2u);
  EXPECT_EQ(puts[0].path, "/workspaces/ws-1/members/m-b/hosts/h-1");
  EXPECT_EQ(RightsOfBody(puts[0]), Rights(false, false, true, true, true, true));
  EXPECT_EQ(puts[1].path, "/workspaces/ws-1/members/m-b/hosts/h-2");
  EXPECT_EQ(RightsOfBody(puts[1]), Rights(true, false, true, false, false, true));
  ui_.Click("permissionsButton");
  ASSERT_TRUE(ui_.WaitForGone("permissionsDialog"));

  // Switching every mixed right makes them equal: one bulk request. (The
  // rows changed, so they are selected again.)
  ASSERT_TRUE(ui_.WaitForText("memberHostPermissions_h-1", "4/6 permissions")) << ui_.Dump();
  ui_.Click("memberHostCheck_h-1");
  ui_.Click("memberHostCheck_h-2");
  ASSERT_TRUE(ui_.WaitForItem("bulkEditAll"));
  ui_.Click("bulkEditAll");
  ASSERT_TRUE(ui_.WaitForItem("permissionsDialog"));
  ui_.Click("permissionSwitch_0");  // mixed -> on
  ui_.Click("permissionSwitch_3");
  ui_.Click("permissionSwitch_4");
  ui_.Click("permissionSwitch_4");  // on -> off
  ui_.backend().ClearRequests();
  ui_.Click("permissionsButton");
  ASSERT_TRUE(ui_.WaitForText("permissionsTitle", "Permissions updated")) << ui_.Dump();
  puts = Requests("PUT");
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts[0].path, "/workspaces/ws-1/members/m-b/hosts/bulk");
  EXPECT_EQ(puts[0].QueryValues("hostIds"), (std::vector<std::string>{"h-1", "h-2"}));
  EXPECT_EQ(RightsOfBody(puts[0]), Rights(true, false, true, true, false, true));
}

TEST_F(MembersUiTest, FlowDGivesAccessFromTheComputerAndFromTheMember) {
  AddMember("m-me", "Ann", {{"isMyself", true}});
  AddMember("m-b", "Bea");
  AddMember("m-new", "Nia", {{"isPending", true}, {"invitationGuid", "inv/7 x"}});
  AddHost("h-1", "Desk");
  AddHost("h-2", "Couch");
  AddMember("m-c", "Cal");
  ui_.backend().GrantAccess(ws_, "h-1", "m-b", Rights(true, false, false, false, false, false));
  ui_.backend().GrantAccess(ws_, "h-1", "m-c", Rights(true, false, false, false, false, false));
  Start();
  Push("/hosts/h-1/access");
  ASSERT_TRUE(ui_.WaitForItem("accessRow_m-b")) << ui_.Dump();

  // One member: a refusal is reported as such, then "Try again" succeeds.
  ui_.backend().Script("DELETE", "/workspaces/ws-1/hosts/h-1/members/m-c", {.status = 500, .body = "{}", .times = 1});
  ui_.Click("accessUnassign_m-c");
  ASSERT_TRUE(ui_.WaitForItem("deleteConfirmationPopup"));
  EXPECT_EQ(ui_.Text("confirmContent"), "Are you sure you want to unassign this computer from member?");
  ui_.Click("confirmYes");
  ASSERT_TRUE(ui_.WaitForText("confirmTitle", "Cannot complete action")) << ui_.Dump();
  ui_.Click("confirmTryAgain");
  ASSERT_TRUE(Confirm());
  ASSERT_TRUE(ui_.WaitForText("confirmTitle", "Succesfully unassigned")) << ui_.Dump();
  ui_.Click("confirmDone");
  ASSERT_TRUE(ui_.WaitForGone("accessRow_m-c"));
  EXPECT_EQ(ui_.Text("infoListTileText"), "This computer will be accessible by following members");

  // "Add member": only members not on the computer; closing the permission
  // dialog without saving grants nothing.
  ASSERT_TRUE(ClickSettled("infoListTileButton"));
  ASSERT_TRUE(ui_.WaitForItem("memberSelectRow_m-new")) << ui_.Dump();
  EXPECT_EQ(ui_.Text("memberSelectTitle"), "Add member");
  EXPECT_EQ(ui_.Text("memberSelectDescription"),
            "The selected member will have access to this computer. You can configure permissions in the next step.");
  EXPECT_FALSE(ui_.Visible("memberSelectRow_m-b"));
  ui_.Click("memberSelectRow_m-new");
  ASSERT_TRUE(ui_.WaitForItem("permissionsDialog"));
  ui_.backend().ClearRequests();
  TopDialog()->dismiss();
  ASSERT_TRUE(ui_.WaitForGone("permissionsDialog"));
  ui_.Pump(std::chrono::milliseconds(200));
  EXPECT_TRUE(Requests("PUT").empty());
  EXPECT_TRUE(Requests("POST").empty());

  // Inviting from the picker: the new-member dialog (another group's) is
  // answered with the member it created.
  ASSERT_TRUE(ClickSettled("infoListTileButton"));
  ASSERT_TRUE(ui_.WaitForItem("memberSelectInvite"));
  ui_.Click("memberSelectInvite");
  ASSERT_TRUE(ui_.WaitUntil([&] { return TopDialogPlaceholder() == "AddNewMemberDialog doneLabel=Continue"; }));
  TopDialog()->close(QVariantMap{{"id", "m-new"}, {"name", "Nia"}, {"email", "m-new@example.com"},
                                 {"isPending", true}, {"roles", QVariantList{}}});

  // Only "Connect to this computer" on; "Save" grants it.
  ASSERT_TRUE(ui_.WaitForItem("permissionsDialog")) << ui_.Dump();
  EXPECT_FALSE(ui_.Visible("memberSelectPopup"));
  EXPECT_EQ(ui_.Text("permissionTitle_0"), "Connect to this computer");
  for (int r = 0; r < 6; ++r) EXPECT_EQ(Checked("permissionSwitch_" + std::to_string(r)), r == 0) << r;
  ui_.Click("permissionsButton");
  ASSERT_TRUE(ui_.WaitForText("permissionsTitle", "Permissions updated")) << ui_.Dump();
  EXPECT_EQ(ui_.Text("permissionsContent"), "The member's access permissions have been updated.");
  auto puts = Requests("PUT");
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts[0].path, "/workspaces/ws-1/hosts/h-1/members/m-new");
  const Json body = Json::parse(puts[0].body);
  EXPECT_EQ(body["id"], "m-new");
  EXPECT_EQ(body["name"], "Nia");
  EXPECT_EQ(RightsOfBody(puts[0]), Rights(true, false, false, false, false, false));
  ui_.Click("permissionsButton");
  ASSERT_TRUE(ui_.WaitForText("accessPermissions_m-new", "1/6 permissions")) << ui_.Dump();

  // Unassigning several members is one request.
  ASSERT_TRUE(RightClick("accessRow_m-b"));
  ui_.Click("accessCheck_m-b");
  ui_.Click("accessCheck_m-new");
  ASSERT_TRUE(ui_.WaitForText("bulkRemove", "Unassign all"));
  EXPECT_FALSE(ui_.Visible("bulkEditAll"));
  ui_.backend().ClearRequests();
  ui_.Click("bulkRemove");
  ASSERT_TRUE(Confirm());
  ASSERT_TRUE(ui_.WaitForText("confirmTitle", "Successfully unassigned selected members.")) << ui_.Dump();
  auto deletes = Requests("DELETE");
  ASSERT_EQ(deletes.size(), 1u);
  EXPECT_EQ(deletes[0].path, "/workspaces/ws-1/hosts/h-1/members/bulk");
  EXPECT_EQ(deletes[0].QueryValues("memberIds"), (std::vector<std::string>{"m-b", "m-new"}));
  ui_.Click("confirmDone");
  ASSERT_TRUE(ui_.WaitForItem("hostAccessEmptyText"));
  EXPECT_EQ(ui_.Text("hostAccessEmptyText"), "This computer does not have any member assigned");
  ui_.main_app()->navigator().pop();

  // The mirror path from the member's page: "Assign computers".
  ui_.backend().GrantAccess(ws_, "h-1", "m-new", Rights(true, false, false, false, false, false));
  Push("/workspace/members/m-new");
  ASSERT_TRUE(ui_.WaitForItem("memberHostRow_h-1")) << ui_.Dump();
  EXPECT_EQ(ui_.Text("memberPendingTitle"), "Pending invitation");
  ASSERT_TRUE(ClickSettled("infoListTileButton"));
  ASSERT_TRUE(ui_.WaitForItem("hostRow_h-2")) << ui_.Dump();
  EXPECT_FALSE(ui_.Visible("hostRow_h-1"));
  ui_.backend().ClearRequests();
  ui_.Click("hostRow_h-2");
  ASSERT_TRUE(ui_.WaitForItem("permissionsDialog"));
  TopDialog()->dismiss();  // cancelled: nothing is sent
  ASSERT_TRUE(ui_.WaitForGone("permissionsDialog"));
  ui_.Pump(std::chrono::milliseconds(200));
  EXPECT_TRUE(Requests("PUT").empty());
  EXPECT_TRUE(Requests("POST").empty());
  ASSERT_TRUE(ClickSettled("infoListTileButton"));
  ASSERT_TRUE(ui_.WaitForItem("hostRow_h-2")) << ui_.Dump();
  ui_.Click("hostRow_h-2");
  ASSERT_TRUE(ui_.WaitForItem("permissionsDialog"));
  for (int r = 0; r < 6; ++r) EXPECT_EQ(Checked("permissionSwitch_" + std::to_string(r)), r == 0) << r;
  ui_.Click("permissionsButton");
  ASSERT_TRUE(ui_.WaitForText("permissionsTitle", "Permissions updated")) << ui_.Dump();
  puts = Requests("PUT");
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts[0].path, "/workspaces/ws-1/members/m-new/hosts/h-2");
  EXPECT_EQ(Json::parse(puts[0].body)["name"], "Couch");
  EXPECT_EQ(RightsOfBody(puts[0]), Rights(true, false, false, false, false, false));
  ui_.Click("permissionsButton");
  ASSERT_TRUE(ui_.WaitForItem("memberHostRow_h-2")) << ui_.Dump();

  // The pending member's invitation link carries the invitation's id.
  ui_.Click("memberPendingGetLink");
  ASSERT_TRUE(ui_.WaitForItem("copyableTextPopup"));
  EXPECT_EQ(ui_.Text("copyTitle"), "Invitation Link");
  EXPECT_EQ(ui_.Text("copyText"), "https://velmora.com/join?id=inv%2F7%20x");
}

TEST_F(MembersUiTest, MemberPageDeleteAsksAndResetsOnlyForTheCaller) {
  AddMember("m-me", "Ann", {{"isMyself", true}, {"roles", Json::array({"Contributor"})}});
  AddMember("m-b", "Bea");
  // Not editable by the caller: "Grant computer access" does not filter.
  ui_.backend().AddHost(ws_, {{"id", "h-9"}, {"name", "Lab"}, {"active", true}});
  SetRights(false, false, false);
  Start();
  Push("/workspace/members/m-b");
  ASSERT_TRUE(ui_.WaitForText("memberDetailsTitle", "Bea")) << ui_.Dump();
  ASSERT_TRUE(ui_.WaitForItem("memberHostsEmptyText")) << ui_.Dump();
  EXPECT_EQ(ui_.Text("memberRolesEmpty"), "Assign roles to allow adding computers, apps, and managing members.");
  EXPECT_FALSE(ui_.Visible("memberRolesEdit"));
  EXPECT_TRUE(ui_.Visible("memberDelete"));
  EXPECT_TRUE(ui_.Visible("memberRefresh"));

  // "Grant computer access": any computer of the workspace, assigned at
  // once without rights.
  ui_.backend().ClearRequests();
  ui_.Click("memberHostsGrant");
  ASSERT_TRUE(ui_.WaitForItem("hostRow_h-9")) << ui_.Dump();
  EXPECT_EQ(ui_.Text("hostSelectTitle"), "Select computer");
  ui_.Click("hostRow_h-9");
  ASSERT_TRUE(ui_.WaitForItem("memberHostRow_h-9")) << ui_.Dump();
  ASSERT_EQ(Requests("POST").size(), 1u);
  EXPECT_EQ(Requests("POST")[0].path, "/workspaces/ws-1/members/m-b/hosts");
  EXPECT_EQ(Json::parse(Requests("POST")[0].body), (Json{{"id", "h-9"}}));

  SetRights(true, true, true);
  ui_.container()->invalidate(providers::memberListProvider);
  // "Edit roles": the role picker is asked with the member's roles; the
  // same roles again send nothing.
  ASSERT_TRUE(ui_.WaitForItem("memberRolesEdit"));
  ui_.Click("memberRolesEdit");
  ASSERT_TRUE(ui_.WaitUntil([&] { return TopDialogPlaceholder() == "RoleSelectPopup selectedRoles="; }));
  ui_.backend().ClearRequests();
  TopDialog()->close(QVariantList{});
  ui_.Pump(std::chrono::milliseconds(200));
  EXPECT_TRUE(Requests("PUT").empty());

  // Cancel removes nothing; "Yes" removes, the page turns into "not found",
  // "Done" goes back to where the member was opened from, and the
  // workspace stays current.
  const int depth = ui_.main_app()->navigator().depth();
  ui_.Click("memberDelete");
  ASSERT_TRUE(ui_.WaitForItem("deleteConfirmationPopup"));
  ui_.Click("confirmCancel");
  ASSERT_TRUE(ui_.WaitForGone("deleteConfirmationPopup"));
  EXPECT_TRUE(Requests("DELETE").empty());
  ui_.Click("memberDelete");
  ASSERT_TRUE(Confirm());
  ASSERT_TRUE(ui_.WaitForText("resourceNotFoundMessage", "Member not found")) << ui_.Dump();
  ASSERT_TRUE(ui_.WaitForText("confirmTitle", "Member successfully removed from the workspace."));
  ui_.Click("confirmDone");
  ASSERT_TRUE(ui_.WaitUntil([&] { return ui_.main_app()->navigator().depth() == depth - 1; }))
      << ui_.TopPage();
  EXPECT_NE(ui_.main_app()->navigator().routeStack().back().page, "MemberDetailsScreen");
  EXPECT_FALSE(ui_.Visible("resourceNotFoundMessage"));
  EXPECT_EQ(Requests("DELETE").size(), 1u);
  EXPECT_TRUE(CurrentIs("ws-1"));

  // The caller's own entry: removing it chooses the current workspace anew.
  ui_.backend().GrantAccess(ws_, "h-9", "m-me", Rights(true, false, false, false, false, false));
  Push("/workspace/members/m-me");
  ASSERT_TRUE(ui_.WaitForText("memberDetailsTitle", "Ann")) << ui_.Dump();
  EXPECT_TRUE(ui_.WaitForItem("roleChip_Contributor"));
  // On the caller's own page a computer without "Manage computer access"
  // cannot be edited or opened, but can be unassigned.
  ASSERT_TRUE(ui_.WaitForItem("memberHostPermissions_h-9")) << ui_.Dump();
  EXPECT_FALSE(ui_.Enabled("memberHostPermissions_h-9"));
  EXPECT_TRUE(ui_.Enabled("memberHostUnassign_h-9"));
  ui_.Click("memberHostRow_h-9");
  ui_.Pump(std::chrono::milliseconds(100));
  EXPECT_TRUE(ui_.Visible("memberDetails"));
  EXPECT_EQ(ui_.main_app()->navigator().routeStack().back().page, "MemberDetailsScreen");
  // Narrow: the actions sit in the menu, "Refresh" first.
  ui_.Resize(480, 800);
  ASSERT_TRUE(ui_.WaitForItem("memberMenuButton")) << ui_.Dump();
  EXPECT_FALSE(ui_.Visible("memberDelete"));
  ui_.Click("memberMenuButton");
  ASSERT_TRUE(ui_.WaitForItem("memberMenuDelete"));
  EXPECT_TRUE(Above("memberMenuRefresh", "memberMenuDelete"));
  ui_.Click("memberMenuDelete");
  ASSERT_TRUE(Confirm());
  EXPECT_TRUE(ui_.WaitUntil([&] { return CurrentIs("ws-0"); }));
}

TEST_F(MembersUiTest, PickerTurnsIntoTheNewMemberDialogWhenEveryoneIsOnTheComputer) {
  AddMember("m-me", "Ann", {{"isMyself", true}});
  AddMember("m-b", "Bea");
  AddHost("h-1", "Desk");
  for (const char* id : {"m-me", "m-b"}) {
    ui_.backend().GrantAccess(ws_, "h-1", id, Rights(true, false, false, false, false, false));
  }
  SetRights(false, false, false);
  Start();
  Push("/hosts/h-1/access");
  ASSERT_TRUE(ui_.WaitForItem("accessRow_m-b")) << ui_.Dump();

  // Nobody left to offer and no right to invite.
  ASSERT_TRUE(ClickSettled("infoListTileButton"));
  ASSERT_TRUE(ui_.WaitForItem("memberSelectNone")) << ui_.Dump();
  EXPECT_EQ(ui_.Text("memberSelectNone"), "All workspace members have already been added to this computer");
  EXPECT_FALSE(ui_.Visible("memberSelectInvite"));
  TopDialog()->dismiss();
  ASSERT_TRUE(ui_.WaitForGone("memberSelectPopup"));

  // With the right: the new-member dialog in the picker's place; its
  // closing (through the picker's handle) leads to the permission dialog.
  SetRights(false, true, false);
  ui_.container()->invalidate(providers::memberListProvider);
  ASSERT_TRUE(ClickSettled("infoListTileButton"));
  ASSERT_TRUE(ui_.WaitForItem("memberSelectInviteDialog")) << ui_.Dump();
  EXPECT_EQ(ui_.Text("memberSelectInviteDialog"), "AddNewMemberDialog doneLabel=Continue");
  EXPECT_FALSE(ui_.Visible("memberSelectTitle"));
  ui_.backend().AddMember(ws_, {{"id", "m-inv"}, {"name", "Ivy"}, {"roles", Json::array()}});
  TopDialog()->close(QVariantMap{{"id", "m-inv"}, {"name", "Ivy"}, {"roles", QVariantList{}}});
  ASSERT_TRUE(ui_.WaitForItem("permissionsDialog")) << ui_.Dump();
  ui_.backend().ClearRequests();
  ui_.Click("permissionsButton");
  ASSERT_TRUE(ui_.WaitForText("permissionsTitle", "Permissions updated")) << ui_.Dump();
  ASSERT_EQ(Requests("PUT").size(), 1u);
  EXPECT_EQ(Requests("PUT")[0].path, "/workspaces/ws-1/hosts/h-1/members/m-inv");
}

// The members list, a computer's access list and a member's computers.
TEST_F(MembersUiTest, PullsShowTheirIndicatorUntilTheReloadEnds) {
  AddMember("m-me", "Ann", {{"isMyself", true}});
  AddMember("m-b", "Bea");
  AddHost("h-1", "Desk");
  ui_.backend().GrantAccess(ws_, "h-1", "m-b", Rights(true, false, false, false, false, false));
  SetRights(false, false, false);
  OpenMembers();
  ASSERT_TRUE(ui_.WaitForItem("memberRow_m-me")) << ui_.Dump();
  EXPECT_EQ(ui_.PullShowsIndicatorUntilReloaded("membersScroll", "membersPullIndicator", "/workspaces/ws-1/members"), "");
  Push("/hosts/h-1/access");
  ASSERT_TRUE(ui_.WaitForItem("accessRow_m-b")) << ui_.Dump();
  EXPECT_EQ(ui_.PullShowsIndicatorUntilReloaded("hostAccessScroll", "hostAccessPullIndicator",
                                                "/workspaces/ws-1/hosts/h-1/members"),
            "");
  Push("/workspace/members/m-b");
  ASSERT_TRUE(ui_.WaitForItem("memberHostRow_h-1")) << ui_.Dump();
  EXPECT_EQ(ui_.PullShowsIndicatorUntilReloaded("memberHostsScroll", "memberHostsPullIndicator",
                                                "/workspaces/ws-1/members/m-b/hosts"),
            "");
}

// The owner's own "Remove" is disabled, and a press on it stays there: it
// does not open the owner's page beneath; the rest of the row still does.
TEST_F(MembersUiTest, APressOnTheOwnersDisabledRemoveOpensNothing) {
  AddMember("m-me", "Ann", {{"isMyself", true}, {"isOwner", true}});
  AddMember("m-b", "Bea");
  OpenMembers();
  ASSERT_TRUE(ui_.WaitForText("memberButton_m-me", "Remove")) << ui_.Dump();
  EXPECT_FALSE(ui_.Enabled("memberButton_m-me"));
  auto& navigator = ui_.main_app()->navigator();
  const int depth = navigator.depth();
  ASSERT_TRUE(ui_.Click("memberButton_m-me"));
  ui_.Pump(std::chrono::milliseconds(300));
  EXPECT_EQ(navigator.depth(), depth) << ui_.TopPage();
  EXPECT_TRUE(ui_.Visible("memberRow_m-me"));
  ASSERT_TRUE(ui_.Click("memberName_m-me"));
  EXPECT_TRUE(ui_.WaitUntil([&] { return navigator.depth() == depth + 1; })) << ui_.TopPage();
}

// A pending invitation made without an e-mail address has no name: its row
// reads "Invitation" before its badges; a named one keeps its name.
TEST_F(MembersUiTest, APendingInvitationsRowHasItsLabel) {
  AddMember("m-me", "Ann", {{"isMyself", true}, {"isOwner", true}});
  AddMember("m-p", "", {{"isPending", true}, {"email", ""}});
  AddMember("m-q", "  ", {{"isPending", true}});
  AddMember("m-n", "nia@example.com", {{"isPending", true}});
  OpenMembers();
  ASSERT_TRUE(ui_.WaitForItem("memberRow_m-p")) << ui_.Dump();
  EXPECT_EQ(ui_.Text("memberName_m-p"), "Invitation");
  EXPECT_EQ(ui_.Text("memberName_m-q"), "Invitation");
  EXPECT_EQ(ui_.Text("memberName_m-n"), "nia@example.com");
  EXPECT_TRUE(ui_.Visible("badge_m-p_Pending"));
}

// On a member's page a computer shows that member's own standing: the
// caller owning the computer makes no "Computer owner" of the member, and
// the member who owns one holds every right.
TEST_F(MembersUiTest, AMembersComputersShowThatMembersRightsAndOwnership) {
  AddMember("m-me", "Ann", {{"isMyself", true}, {"isOwner", true}});
  AddMember("m-b", "Bea");
  AddMember("m-o", "Olga");
  // The caller made this computer: it owns it and holds every right on it.
  ui_.backend().AddHost(ws_, {{"id", "h-1"}, {"name", "Desk"}, {"active", true}, {"isHostOwner", true},
                              {"canConnect", true}, {"canConnectUnattended", true}, {"canEdit", true},
                              {"canEditAccess", true}, {"canDeploy", true}, {"canDelete", true}});
  ui_.backend().GrantAccess(ws_, "h-1", "m-b", Rights(true, false, false, true, true, false));
  ui_.backend().GrantAccess(ws_, "h-1", "m-o", {{"isHostOwner", true}, {"canConnect", true}});
  Start();
  Push("/workspace/members/m-b");
  ASSERT_TRUE(ui_.WaitForText("memberHostPermissions_h-1", "3/6 permissions")) << ui_.Dump();
  EXPECT_FALSE(ui_.Visible("memberHostOwner_h-1"));
  EXPECT_TRUE(ui_.Enabled("memberHostUnassign_h-1"));
  ui_.main_app()->navigator().pop();
  Push("/workspace/members/m-o");
  ASSERT_TRUE(ui_.WaitForText("memberHostPermissions_h-1", "6/6 permissions")) << ui_.Dump();
  EXPECT_TRUE(ui_.Visible("memberHostOwner_h-1"));
  EXPECT_FALSE(ui_.Enabled("memberHostUnassign_h-1"));
}

}  // namespace
}  // namespace velmora::test
