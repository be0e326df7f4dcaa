// The workspace screens through their real views against the fake backend,
// under Xvfb (the copied link is read back with xclip, the QR code decoded
// from a screenshot with zbarimg): the create page, the workspace dialogs,
// the picker, the new-member and invitation dialogs, the invitations page
// and the session history.
#include <gtest/gtest.h>

#include <QColor>

#include <QFont>
#include <QImage>
#include <QProcess>
#include <QQuickItem>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <memory>

#include "common_code/src/app/main_app.h"
#include "common_code/src/providers/resource_lists.h"
#include "common_code/src/providers/workspace_notifiers.h"
#include "common_code/src/screens/workspace/workspace_rules.h"
#include "common_code/src/screens/workspace/workspace_tab.h"
#include "platform/state/container.h"
#include "tests/support/ui/ui_fixture.h"
#include "tests/support/xvfb/screenshot.h"
#include "tests/support/xvfb/xvfb_fixture.h"

namespace velmora::test {
namespace {

// One X display for the process (the application object outlives tests),
// and a fixed time zone far from UTC.
class XvfbEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // The same size is used in ScanScreen() for a capture of the whole screen, so change both
    // together.
    display_ = std::make_unique<XvfbDisplay>(1600, 1000);
    ASSERT_TRUE(display_->ok()) << display_->error();
    // Qt reads these two variables when the application object is created, so they have to be set
    // before the first test starts the app. The last argument, 1, overwrites values inherited from
    // the shell.
    setenv("DISPLAY", display_->display().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    // India is at UTC+5:30 all year, so a time wrongly converted to local time is off by five and
    // a half hours: 08:00 would show as 13:30. tzset() makes the C library take up the new zone.
    setenv("TZ", "Asia/Kolkata", 1);
    tzset();
  }
  void TearDown() override { display_.reset(); }
  static std::string Display() { return getenv("DISPLAY") ? getenv("DISPLAY") : ""; }

 private:
  std::unique_ptr<XvfbDisplay> display_;
};
// The variable exists for the side effect of its initializer, which registers the environment
// before main() runs the tests. GoogleTest takes ownership of the object, so it must not be
// deleted here.
const auto* const kXvfb = ::testing::AddGlobalTestEnvironment(new XvfbEnvironment);

// The workspace id is part of the permissions because PermittedWorkspace() compares it to learn
// whose rights have arrived. "m-1" and "Ann" match the member that SeedStudio() adds.
Json OwnerPermissions(const std::string& ws, const std::string& name) {
  return {{"isOwner", true},         {"canInviteMembers", true}, {"canDeleteMembers", true},
          {"canCreateHosts", true},  {"workspaceId", ws},        {"workspaceName", name},
          {"memberId", "m-1"},       {"memberName", "Ann"}};
}

// Runs the whole app against the fake backend. A test normally seeds the backend, calls
// StartSignedIn(), waits until PermittedWorkspace() is the seeded one and then works the views by
// item name. The wait matters, as the rights arrive some time after the start and the editing
// parts depend on them.
class WorkspaceUiTest : public ::testing::Test {
 protected:
  // Called before StartSignedIn(), so that the app finds the workspace on its first fetch. Without
  // it a signed-in user has no workspace and lands on the create page, which the first test relies
  // on.
  void SeedStudio() {
    ws_ = ui_.backend().AddWorkspace({{"id", "ws-1"}, {"name", "Studio"}});
    ui_.backend().SetPermissions(ws_, OwnerPermissions(ws_, "Studio"));
    ui_.backend().AddHost(ws_, {{"id", "h-1"}, {"name", "Desk"}, {"online", true}});
    ui_.backend().AddMember(ws_, {{"id", "m-1"}, {"name", "Ann"}, {"isOwner", true}});
  }
  void StartSignedIn() {
    // An ASSERT in a helper ends the helper, not the test that called it; a failure here is
    // recorded, but the test goes on to its next line.
    ui_.Start({.signed_in = true});
    ASSERT_TRUE(ui_.WaitForItem("mainScaffold")) << ui_.Dump();
    // The rights come with the members list (the tabs' own lists are other
    // groups' screens): kept loaded as the members list keeps it.
    members_ = Container().listen(providers::memberListProvider, [](const auto&) {});
  }
  app::AppNavigator& Navigator() { return ui_.main_app()->navigator(); }
  state::ProviderContainer& Container() { return *ui_.container(); }
  std::optional<std::string> Current() {
    // Loading, failed and no current workspace all read as nullopt, so a test can poll this in
    // WaitUntil without handling each case.
    const auto value = Container().read(providers::currentWorkspaceProvider);
    if (value.isLoading() || !value.valueOrNull()) return std::nullopt;
    return *value.valueOrNull();
  }
  std::optional<std::string> PermittedWorkspace() {
    const auto p = Container().read(providers::permissionsProvider);
    return p ? p->workspaceId : std::nullopt;
  }
  std::vector<RecordedRequest> Requests(const std::string& method, const std::string& path_part = "") {
    std::vector<RecordedRequest> out;
    for (const auto& r : ui_.backend().requests()) {
      // The method must match exactly, the path just has to contain the part: "/workspaces" also
      // finds "/workspaces/ws-1/members". An empty part matches any path. The result holds copies,
      // so later requests don't change a list already taken.
      if (r.method == method && r.path.find(path_part) != std::string::npos) out.push_back(r);
    }
    return out;
  }
  // Types into a field as a user does: click, clear, type.
  void Fill(const std::string& field, const std::string& text) {
    ASSERT_TRUE(ui_.Click(field)) << field << ": " << ui_.Dump();
    QQuickItem* item = ui_.Find(field);
    ASSERT_TRUE(item);
    // The field's old text is selected and deleted as a separate step, so Fill(field, "") really
    // empties it; typing nothing over a selection would leave the text in place.
    QMetaObject::invokeMethod(item, "selectAll");
    ui_.PressKey(Qt::Key_Delete);
    ui_.Type(text);
    // Catches keys that went to another item or were rejected by the field, which would otherwise
    // show up much later as a puzzling failure.
    ASSERT_EQ(ui_.Text(field), text) << field;
  }
  bool Bold(const std::string& item) {
    QQuickItem* text = ui_.Find(item);
    // Heavier weights than bold count too. An item that isn't there counts as not bold, so wait
    // for the row before expecting false.
    return text && text->property("font").value<QFont>().weight() >= QFont::Bold;
  }
  bool Above(const std::string& upper, const std::string& lower) {
    QQuickItem* a = ui_.Find(upper);
    QQuickItem* b = ui_.Find(lower);
    // Compares the top edges in window coordinates, so the items may have different parents. Two
    // items on the same line give false both ways, and so does a missing item.
    return a && b && a->mapToScene({0, 0}).y() < b->mapToScene({0, 0}).y();
  }
  // With VELMORA_UI_SCREENSHOTS set, the window is saved there as
  // workspace_<name>.png (for looking at the views, not for asserting).
  void Shot(const std::string& name) {
    const char* dir = std::getenv("VELMORA_UI_SCREENSHOTS");
    if (!dir) return;
    ui_.Pump(std::chrono::milliseconds(600));  // fades and animations
    ui_.Grab().save(QString::fromStdString(std::string(dir) + "/workspace_" + name + ".png"), "PNG");
  }
  // The CLIPBOARD as another program reads it; the app answers meanwhile.
  std::string Paste() {
    QProcess xclip;
    xclip.start("xclip", {"-selection", "clipboard", "-o"});
    // Under X11 the program that copied a text hands it over itself when another one asks. The
    // app's event loop must therefore keep running while xclip waits; a blocking waitForFinished()
    // here would stop the app from answering.
    if (!ui_.WaitUntil([&] { return xclip.state() == QProcess::NotRunning; }, std::chrono::seconds(10))) {
      xclip.kill();
      return "(xclip timed out)";
    }
    return xclip.readAllStandardOutput().toStdString();
  }
  // The QR codes of the window as the X display shows it.
  std::string ScanScreen() {
    const std::string path = ui_.dir().File("screen.png");
    if (!UiApp::SaveXScreenshot(XvfbEnvironment::Display(), path)) {
      // The whole screen, when the window is not found by its title.
      const auto shot = CaptureScreen(XvfbEnvironment::Display(), 0, 0, 1600, 1000);
      if (!shot) return "(no screenshot)";
      // The explicit line length is needed because QImage otherwise expects lines padded to 4
      // bytes: 1001 pixels take 3003 bytes here, not 3004. The image uses the buffer of shot
      // without copying it, so shot has to live until the save is done.
      QImage image(shot->rgb.data(), shot->width, shot->height, shot->width * 3, QImage::Format_RGB888);
      if (!image.save(QString::fromStdString(path), "PNG")) return "(not saved)";
    }
    QProcess zbar;
    zbar.start("zbarimg", {"--raw", "-q", QString::fromStdString(path)});
    // Blocking is fine here, unlike in Paste(): zbarimg reads a finished file and needs nothing
    // from the app. With --raw it prints the bare content, one line per code, so comparing with a
    // single link also shows that no second code was on the screen.
    if (!zbar.waitForFinished(20000)) return "(zbarimg timed out)";
    return zbar.readAllStandardOutput().trimmed().toStdString();
  }

  // Members are destroyed in reverse order, so members_ gives up its subscription while ui_ and
  // the container inside it still exist. Keep ui_ first.
  UiApp ui_;
  std::string ws_;
  state::Subscription members_;
};

TEST_F(WorkspaceUiTest, CreatePageValidatesThenCreatesWithTheIdTokenAndShowsTheTabs) {
  StartSignedIn();
  ASSERT_TRUE(ui_.WaitForItem("createWorkspaceScreen")) << ui_.Dump();
  EXPECT_EQ(ui_.Text("createWorkspaceIntro"), "It seems you don't have any workspace yet  ");
  Shot("create_page");

  // Blank: the page's own message (no full stop), nothing sent.
  Fill("createWorkspaceName", "   ");
  // Three spaces count as blank, although further down a name with outer spaces is sent untrimmed.
  ASSERT_TRUE(ui_.Click("createWorkspaceButton"));
  ASSERT_TRUE(ui_.WaitForText("createWorkspaceNameError", "Name cannot be empty"));
  EXPECT_TRUE(Requests("POST", "/workspaces").empty());

  // A taken name: the notifier's text in red, the form kept.
  ui_.backend().Script("POST", "/workspaces", {.status = 409, .body = "{}", .times = 1});
  Fill("createWorkspaceName", " Team; One ");
  ASSERT_TRUE(ui_.Click("createWorkspaceButton"));
  ASSERT_TRUE(ui_.WaitForText("createWorkspaceError", "A workspace with this name already exists."))
      << ui_.Dump();

  // The semicolon is allowed here and the spaces are sent as typed.
  ASSERT_TRUE(ui_.Click("createWorkspaceButton"));
  ASSERT_TRUE(ui_.WaitForItem("homeTabs")) << ui_.Dump();
  const auto posts = Requests("POST", "/workspaces");
  // The refused attempt and the accepted one. The blank name added none, and back() is the
  // accepted request.
  ASSERT_EQ(posts.size(), 2u);
  const Json body = Json::parse(posts.back().body);
  EXPECT_EQ(body["name"], " Team; One ");
  ASSERT_TRUE(body.contains("idToken"));
  EXPECT_FALSE(body["idToken"].get<std::string>().empty());
  const auto workspaces = ui_.backend().requests();
  ASSERT_TRUE(ui_.WaitUntil([&] { return Current().has_value(); }));
  EXPECT_EQ(ui_.backend().Workspace(*Current()).value_or(Json())["name"], " Team; One ");

  // The creator owns it: Settings lists them and shows the workspace card.
  const auto members = ui_.backend().Members(*Current());
  ASSERT_EQ(members.size(), 1u);
  EXPECT_TRUE(members[0].value("isOwner", false));
  // Index 2 is the Settings tab. The call goes by method name through the meta-object, so the test
  // doesn't need the home page's class.
  QMetaObject::invokeMethod(Navigator().topScreen(), "select", Q_ARG(int, 2));
  const std::string owner = members[0].value("id", "");
  ASSERT_TRUE(ui_.WaitForText("memberName_" + owner, "Ann Example")) << ui_.Dump();
  ASSERT_TRUE(ui_.WaitForItem("workspaceCard")) << ui_.Dump();
  EXPECT_EQ(ui_.Text("workspaceCardName"), " Team; One ");
}

TEST_F(WorkspaceUiTest, EditDialogValidatesSendsOnlyChangesAndNeverPutsWithoutAnId) {
  SeedStudio();
  StartSignedIn();
  // The card reads its rights on construction; built before they arrive it would have canManage()
  // false, and edit() would return without opening anything.
  ASSERT_TRUE(ui_.WaitUntil([&] { return PermittedWorkspace() == ws_; }));

  // The card opens the dialog with the current name; "Workspace" with no name.
  app::ScreenContext context{Container(), Navigator()};
  // A card made by the test on the app's own container and navigator: it sees the same permissions
  // as the real one, and its edit() opens the dialog in the real window.
  screens::WorkspaceCard card(context);
  EXPECT_EQ(card.heading().toStdString(), "Studio");
  ASSERT_TRUE(card.canManage());
  card.edit();
  ASSERT_TRUE(ui_.WaitForItem("addEditWorkspaceDialog"));
  EXPECT_EQ(ui_.Text("workspaceDialogTitle"), "Edit workspace");
  EXPECT_EQ(ui_.Text("workspaceNameField"), "Studio");
  Shot("edit_dialog");

  // The dialog's rules: full stop, invalid characters, bad address.
  struct Case {
    // Each row is typed into the same open dialog. The third row restores a valid name, so that
    // the address alone is left to complain about. An empty url means the field isn't touched,
    // which keeps it empty for the first two rows.
    const char* name;
    const char* url;
    const char* nameError;
    const char* urlError;
  } cases[] = {{"  ", "", "Name cannot be empty.", ""},
               {"Team;", "", "Name contains invalid characters", ""},
               {"Studio", "icon.png", "", "Invalid URL"}};
  for (const auto& c : cases) {
    Fill("workspaceNameField", c.name);
    if (*c.url) Fill("workspaceIconUrlField", c.url);
    ASSERT_TRUE(ui_.Click("workspaceDialogNext"));
    // An expected error may be the empty string, which can't be waited for, so the view gets a
    // moment to settle before both texts are read.
    ui_.Pump();
    EXPECT_EQ(ui_.Text("workspaceNameError"), c.nameError) << c.name;
    EXPECT_EQ(ui_.Text("workspaceIconUrlError"), c.urlError) << c.url;
  }
  EXPECT_TRUE(Requests("PUT").empty());

  // Nothing changed: closes without a request.
  Fill("workspaceIconUrlField", "");
  // The trailing space is dropped before comparing, so "Studio " equals the stored name. The bad
  // address had to be cleared first, or its error would have kept the dialog open.
  Fill("workspaceNameField", "Studio ");
  ASSERT_TRUE(ui_.Click("workspaceDialogNext"));
  ASSERT_TRUE(ui_.WaitForGone("addEditWorkspaceDialog"));
  EXPECT_TRUE(Requests("PUT").empty());

  // Only the icon changed: the update carries the unchanged name.
  card.edit();
  ASSERT_TRUE(ui_.WaitForItem("workspaceIconUrlField"));
  Fill("workspaceIconUrlField", "https://cdn.example/ws.png");
  ASSERT_TRUE(ui_.Click("workspaceDialogNext"));
  ASSERT_TRUE(ui_.WaitForText("workspaceDialogTitle", "Workspace successfully updated")) << ui_.Dump();
  const auto puts = Requests("PUT");
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts[0].path, "/workspaces/ws-1");
  // Compared as parsed JSON, so the order of the keys doesn't matter, while an extra or missing
  // key fails.
  EXPECT_EQ(Json::parse(puts[0].body), Json::parse(R"({"name":"Studio","iconUrl":"https://cdn.example/ws.png"})"));
  ASSERT_TRUE(ui_.Click("workspaceDialogDone"));
  ASSERT_TRUE(ui_.WaitForGone("addEditWorkspaceDialog"));

  // An edit without an id is refused here: no PUT on ".../workspaces/".
  Navigator().showDialog("AddEditWorkspaceDialog", {{"isEdit", "1"}, {"name", "Studio"}}, true);
  ASSERT_TRUE(ui_.WaitForItem("workspaceNameField"));
  Fill("workspaceNameField", "Other");
  ASSERT_TRUE(ui_.Click("workspaceDialogNext"));
  ASSERT_TRUE(ui_.WaitForText("workspaceDialogError", "Failed to update workspace"));
  // Still the one request from the icon change above; the refused edit added none.
  EXPECT_EQ(Requests("PUT").size(), 1u);
}

// A rename from the Settings card shows on the card, and in the picker,
// where a long name ends in an ellipsis inside its row. A name error goes
// as soon as a name that passes is typed.
TEST_F(WorkspaceUiTest, RenameFollowsOnTheCardAndThePicker) {
  SeedStudio();
  StartSignedIn();
  ASSERT_TRUE(ui_.WaitForItem("homeTabs"));
  QMetaObject::invokeMethod(Navigator().topScreen(), "select", Q_ARG(int, 2));
  ASSERT_TRUE(ui_.WaitForText("workspaceCardName", "Studio")) << ui_.Dump();
  ASSERT_TRUE(ui_.Click("workspaceEdit"));
  ASSERT_TRUE(ui_.WaitForItem("workspaceNameField"));
  Fill("workspaceNameField", " ");
  ASSERT_TRUE(ui_.Click("workspaceDialogNext"));
  ASSERT_TRUE(ui_.WaitForText("workspaceNameError", "Name cannot be empty."));
  const std::string renamed = "Studio of the long winter evenings by the northern lake";
  Fill("workspaceNameField", renamed);
  ui_.Pump();
  // Gone through typing alone: "Next" has not been clicked since the error appeared.
  EXPECT_FALSE(ui_.Visible("workspaceNameError"));
  ASSERT_TRUE(ui_.Click("workspaceDialogNext"));
  ASSERT_TRUE(ui_.WaitForText("workspaceDialogTitle", "Workspace successfully updated")) << ui_.Dump();
  ASSERT_TRUE(ui_.Click("workspaceDialogDone"));
  ASSERT_TRUE(ui_.WaitForText("workspaceCardName", renamed)) << ui_.Dump();

  Navigator().showDialog("WorkspaceSelectPopup", {}, true);
  ASSERT_TRUE(ui_.WaitForItem("workspaceRowName_ws-1")) << ui_.Dump();
  QQuickItem* name = ui_.Find("workspaceRowName_ws-1");
  QQuickItem* row = ui_.Find("workspaceRow_ws-1");
  ASSERT_TRUE(name && row);
  EXPECT_EQ(name->property("text").toString().toStdString(), renamed);
  EXPECT_TRUE(name->property("truncated").toBool());  // ends in an ellipsis
  // Maps the name's right edge into the row's coordinates, where it must not lie beyond the row's
  // width. This catches a text that is cut short but still reaches out of its row.
  EXPECT_LE(name->mapToItem(row, QPointF(name->width(), 0)).x(), row->width());
}

TEST_F(WorkspaceUiTest, DeleteNeedsTheCapitalWordShowsTheSubscriptionTextAndLeavesTheWorkspace) {
  SeedStudio();
  const std::string garage = ui_.backend().AddWorkspace({{"id", "ws-2"}, {"name", "Garage"}});
  // The second workspace gives the app somewhere to go once the first is deleted; it needs rights
  // of its own, as it becomes current at the end.
  ui_.backend().SetPermissions(garage, OwnerPermissions(garage, "Garage"));
  StartSignedIn();
  ASSERT_TRUE(ui_.WaitUntil([&] { return PermittedWorkspace() == ws_; }));

  // A 400 shows the backend's subscription text; the workspace stays.
  ui_.backend().Script("DELETE", "/workspaces/ws-1", {.status = 400, .body = "{}", .times = 1});
  Navigator().showDialog("DeleteWorkspaceDialog", {{"workspaceId", ws_}}, true);
  ASSERT_TRUE(ui_.WaitForItem("deleteWorkspaceField"));
  // "Confirm" stays enabled; with another text it deletes nothing, and the
  // field then says in red what it expects, until the text changes.
  QObject* theme = ui_.main_app()->themeObject();
  const QColor red = theme->property("errorText").value<QColor>();
  // Wrong case, extra text and one letter short: together they show that the whole word has to
  // match, not just its start and not regardless of case.
  for (const char* refused : {"delete", "DELETE x", "DELET"}) {
    Fill("deleteWorkspaceField", refused);
    EXPECT_TRUE(ui_.Enabled("deleteWorkspaceConfirm"));
    // From the second round on this also shows that typing clears the refusal: the label turned
    // red in the round before and must be back to normal before "Confirm" is clicked again.
    EXPECT_NE(ui_.Find("deleteWorkspaceFieldLabel")->property("color").value<QColor>(), red) << refused;
    ASSERT_TRUE(ui_.Click("deleteWorkspaceConfirm"));
    ASSERT_TRUE(ui_.WaitUntil([&] {
      QQuickItem* label = ui_.Find("deleteWorkspaceFieldLabel");
      return label && label->property("color").value<QColor>() == red;
    })) << refused << ": " << ui_.Dump();
    EXPECT_EQ(ui_.Text("deleteWorkspaceFieldLabel"), "Type DELETE") << refused;
    EXPECT_EQ(ui_.Text("deleteWorkspaceTitle"), "Delete workspace") << refused;
    EXPECT_TRUE(ui_.Visible("deleteWorkspaceField")) << refused;
    // The field has the focus again: what is typed next goes there.
    ui_.Type("!");
    EXPECT_EQ(ui_.Text("deleteWorkspaceField"), std::string(refused) + "!") << refused;
  }
  EXPECT_TRUE(Requests("DELETE").empty());
  // Spaces around the word are ignored, so this one passes the check and reaches the backend,
  // where the scripted 400 awaits it.
  Fill("deleteWorkspaceField", "  DELETE  ");
  ASSERT_TRUE(ui_.Click("deleteWorkspaceConfirm"));
  ASSERT_TRUE(ui_.WaitForText("deleteWorkspaceTitle", "Delete failed")) << ui_.Dump();
  Shot("delete_failed");
  EXPECT_EQ(ui_.Text("deleteWorkspaceContent"),
            "This workspace has an active subscription. Please cancel the subscription first.");
  ASSERT_TRUE(ui_.Click("deleteWorkspaceClose"));
  ASSERT_TRUE(ui_.WaitForGone("deleteWorkspaceDialog"));
  EXPECT_TRUE(ui_.backend().Workspace(ws_).has_value());

  // An empty id is refused here: no DELETE on ".../workspaces/".
  Navigator().showDialog("DeleteWorkspaceDialog", {{"workspaceId", ""}}, true);
  ASSERT_TRUE(ui_.WaitForItem("deleteWorkspaceField"));
  Fill("deleteWorkspaceField", "DELETE");
  ASSERT_TRUE(ui_.Click("deleteWorkspaceConfirm"));
  ASSERT_TRUE(ui_.WaitForText("deleteWorkspaceContent", "Failed to delete workspace."));
  // The single request is the one answered with 400; the empty id was turned down before anything
  // was sent.
  EXPECT_EQ(Requests("DELETE").size(), 1u);
  ASSERT_TRUE(ui_.Click("deleteWorkspaceClose"));
  ASSERT_TRUE(ui_.WaitForGone("deleteWorkspaceDialog"));

  // Deleted: the workspace is no longer current. (The refused deletion
  // above already moved the choice on while the list lacked it.)
  Container().readNotifier(providers::currentWorkspaceProvider).setCurrent(ws_);
  ASSERT_TRUE(ui_.WaitUntil([&] { return Current() == ws_; }));
  Navigator().showDialog("DeleteWorkspaceDialog", {{"workspaceId", ws_}}, true);
  ASSERT_TRUE(ui_.WaitForItem("deleteWorkspaceField"));
  Fill("deleteWorkspaceField", "DELETE");
  ASSERT_TRUE(ui_.Click("deleteWorkspaceConfirm"));
  ASSERT_TRUE(ui_.WaitForText("deleteWorkspaceContent", "Workspace successfully deleted.")) << ui_.Dump();
  EXPECT_FALSE(ui_.backend().Workspace(ws_).has_value());
  // The move to the other workspace follows on its own after the deletion, so it is awaited rather
  // than checked at once.
  ASSERT_TRUE(ui_.WaitUntil([&] { return Current() == garage; })) << Current().value_or("none");
  ASSERT_TRUE(ui_.Click("deleteWorkspaceClose"));
  ASSERT_TRUE(ui_.WaitForGone("deleteWorkspaceDialog"));
}

TEST_F(WorkspaceUiTest, PickerShowsTheCurrentFirstInBoldRefreshesAddsAndPicks) {
  SeedStudio();
  const std::string garage = ui_.backend().AddWorkspace({{"id", "ws-2"}, {"name", "Garage"}});
  ui_.backend().SetPermissions(garage, OwnerPermissions(garage, "Garage"));
  // Added last, so the list is ws-1, ws-2, ws-3. With ws-2 current the picker must show ws-2,
  // ws-1, ws-3; a picker that sorted by name would put Attic above Studio and fail.
  ui_.backend().AddWorkspace({{"id", "ws-3"}, {"name", "Attic"}});
  StartSignedIn();
  Container().readNotifier(providers::currentWorkspaceProvider).setCurrent(garage);
  ASSERT_TRUE(ui_.WaitUntil([&] { return PermittedWorkspace() == garage; }));

  std::optional<QVariant> picked;
  bool done = false;
  // Used twice, so done is reset for each opening. picked is left alone: the callback overwrites
  // it, which lets the second use prove that an earlier "ws-3" was replaced by no result.
  auto open = [&] {
    done = false;
    Navigator().showDialog("WorkspaceSelectPopup", {}, true, [&](std::optional<QVariant> r) {
      picked = r;
      done = true;
    });
    ASSERT_TRUE(ui_.WaitForItem("workspaceRow_ws-1")) << ui_.Dump();
  };
  open();
  EXPECT_TRUE(Above("workspaceRow_ws-2", "workspaceRow_ws-1"));
  EXPECT_TRUE(Above("workspaceRow_ws-1", "workspaceRow_ws-3"));
  EXPECT_TRUE(Bold("workspaceRowName_ws-2"));
  EXPECT_FALSE(Bold("workspaceRowName_ws-1"));
  EXPECT_FALSE(Bold("workspaceRowName_ws-3"));
  Shot("picker");

  // Refresh: fetched again, the rows come back.
  const size_t gets = Requests("GET", "/workspaces").size();
  // The delay keeps the reload going long enough for the progress indicator to be seen; an
  // immediate answer could replace it before the test looks.
  ui_.backend().Script("GET", "/workspaces", {.delay = std::chrono::milliseconds(400), .times = 1});
  ASSERT_TRUE(ui_.Click("workspaceSelectRefresh"));
  ASSERT_TRUE(ui_.WaitForItem("workspaceSelectProgress"));
  ASSERT_TRUE(ui_.WaitForItem("workspaceRow_ws-3"));
  // More than before rather than exactly one more, because the path filter also counts requests
  // below "/workspaces/...", such as those for members.
  EXPECT_GT(Requests("GET", "/workspaces").size(), gets);

  // A pick hands the id to the opener (which makes it current).
  ASSERT_TRUE(ui_.Click("workspaceRowName_ws-3"));
  ASSERT_TRUE(ui_.WaitUntil([&] { return done; }));
  ASSERT_TRUE(picked);
  EXPECT_EQ(picked->toString().toStdString(), "ws-3");
  ASSERT_TRUE(ui_.WaitForGone("workspaceSelectPopup"));

  // Add: the picker closes first, then the add dialog opens with "Workspace".
  open();
  ASSERT_TRUE(ui_.Click("workspaceSelectAdd"));
  ASSERT_TRUE(ui_.WaitForItem("addEditWorkspaceDialog"));
  EXPECT_FALSE(ui_.Visible("workspaceSelectPopup"));
  // The callback has run, yet without a value: dismissing reports an empty result, and this is how
  // the opener tells it from a pick.
  EXPECT_TRUE(done);
  EXPECT_FALSE(picked);
  EXPECT_EQ(ui_.Text("workspaceDialogTitle"), "Add a new workspace");
  EXPECT_EQ(ui_.Text("workspaceNameField"), "Workspace");
  EXPECT_EQ(ui_.Text("workspaceIconUrlField"), "");

  // Created: the list is fetched again, the new one made current, and the
  // dialog closes itself.
  Fill("workspaceNameField", "Loft");
  ASSERT_TRUE(ui_.Click("workspaceDialogNext"));
  ASSERT_TRUE(ui_.WaitForGone("addEditWorkspaceDialog")) << ui_.Dump();
  const auto posts = Requests("POST", "/workspaces");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(Json::parse(posts[0].body)["name"], "Loft");
  EXPECT_EQ(Json::parse(posts[0].body)["iconUrl"], "");
  // The new id is made up by the backend, so the test finds the workspace through its name. It
  // becomes current only some time after the dialog closes, hence the wait.
  ASSERT_TRUE(ui_.WaitUntil([&] {
    const auto id = Current();
    return id && ui_.backend().Workspace(*id).value_or(Json())["name"] == "Loft";
  })) << Current().value_or("none");
}

TEST_F(WorkspaceUiTest, NewMemberDialogSendsTheMemberAndItsLinkIsCopiedAndScannedAlone) {
  SeedStudio();
  StartSignedIn();
  ASSERT_TRUE(ui_.WaitUntil([&] { return PermittedWorkspace() == ws_; }));
  std::optional<QVariant> result;
  bool done = false;
  Navigator().showDialog("AddNewMemberDialog", {{"doneLabel", "Continue"}}, true,
                         [&](std::optional<QVariant> r) {
                           result = r;
                           done = true;
                         });
  ASSERT_TRUE(ui_.WaitForItem("addNewMemberDialog"));
  EXPECT_EQ(ui_.Text("addMemberTitle"), "Invite new member");
  // The Guest chip stands for having no role; once roles are chosen it must disappear, as checked
  // below.
  EXPECT_TRUE(ui_.Visible("roleChipGuest"));

  // An address that is not one stops "Invite".
  Fill("addMemberEmail", "ann@");
  ASSERT_TRUE(ui_.Click("addMemberInvite"));
  ASSERT_TRUE(ui_.WaitForText("addMemberEmailError", "Enter a valid email or leave blank"));
  EXPECT_TRUE(Requests("POST").empty());
  Fill("addMemberEmail", "");

  // The picker: "Contributor" then "MemberManager", with their info; the
  // working list keeps the order of ticking.
  ASSERT_TRUE(ui_.Click("assignRolesButton"));
  ASSERT_TRUE(ui_.WaitForItem("roleSelectPopup"));
  EXPECT_EQ(ui_.Text("roleLabel_0"), "Contributor");
  EXPECT_EQ(ui_.Text("roleLabel_1"), "MemberManager");
  Shot("role_picker");
  ASSERT_TRUE(ui_.Click("roleInfo_MemberManager"));
  ASSERT_TRUE(ui_.WaitForItem("infoPopup"));
  EXPECT_EQ(ui_.Text("infoPopupTitle"), "MemberManager");
  EXPECT_EQ(ui_.Text("infoPopupLines"),
            "- can add workspace members\n- can remove workspace members\n- can edit members roles");
  ASSERT_TRUE(ui_.Click("infoPopupGotIt"));
  ASSERT_TRUE(ui_.WaitForGone("infoPopup"));
  // Ticked in the opposite order to the one listed, so the chips can show whether the order of
  // ticking or that of the list was kept.
  ASSERT_TRUE(ui_.Click("roleRow_MemberManager"));
  ASSERT_TRUE(ui_.Click("roleRow_Contributor"));
  ASSERT_TRUE(ui_.Click("roleSelectOk"));
  ASSERT_TRUE(ui_.WaitForGone("roleSelectPopup"));
  ASSERT_TRUE(ui_.WaitForItem("roleChip_Contributor"));
  // The chips may sit on one line or wrap onto the next, so the first one has to be either higher
  // up or further left.
  EXPECT_TRUE(Above("roleChip_MemberManager", "roleChip_Contributor") ||
              ui_.Find("roleChip_MemberManager")->mapToScene({0, 0}).x() <
                  ui_.Find("roleChip_Contributor")->mapToScene({0, 0}).x());
  EXPECT_FALSE(ui_.Visible("roleChipGuest"));
  Shot("member_form");
  // A removed chip is not sent.
  ASSERT_TRUE(ui_.Click("removeRole_MemberManager"));
  ASSERT_TRUE(ui_.WaitForGone("roleChip_MemberManager"));

  // The answer's invitation id holds characters a link must encode; the
  // link is the invitation's, not the member's.
  const std::string id = "mem-1";
  ui_.backend().Script(
      "POST", "/workspaces/ws-1/members",
      {.status = 200,
       .body = Json{{"member", {{"id", id}, {"name", ""}, {"email", ""}, {"isPending", true},
                                {"invitationGuid", "inv 1/&x"}, {"roles", {"Contributor"}}}}}.dump(),
       .times = 1});
  ASSERT_TRUE(ui_.Click("addMemberInvite"));
  ASSERT_TRUE(ui_.WaitForText("addMemberTitle", "Invitation created")) << ui_.Dump();
  const auto posts = Requests("POST", "/members");
  ASSERT_EQ(posts.size(), 1u);
  // Compared as raw text, which also fixes the order of the keys and shows the empty fields being
  // sent rather than left out.
  EXPECT_EQ(posts[0].body, R"({"id":"","name":"","email":"","roles":["Contributor"]})");

  // In "inv 1/&x" the space becomes %20, the slash %2F and the ampersand %26. A bare ampersand
  // would end the id parameter and cut the id off at "inv 1/".
  const std::string link = "https://velmora.com/join?id=inv%201%2F%26x";
  EXPECT_EQ(ui_.Text("invitationLinkText"), link);
  ASSERT_TRUE(ui_.Enabled("copyInvitationLink"));
  ASSERT_TRUE(ui_.Click("copyInvitationLink"));
  ASSERT_TRUE(ui_.WaitForText("invitationLinkCopied", "Link copied to clipboard"));
  Shot("member_link");
  EXPECT_EQ(Paste(), link);
  // Gives the X display time to show the final picture, since the code is read from a screenshot
  // and not from the view's properties.
  ui_.Pump(std::chrono::milliseconds(200));
  EXPECT_EQ(ScanScreen(), link);

  EXPECT_EQ(ui_.Text("addMemberDone"), "Continue");
  // A click outside closes it as "Continue" does: with the member.
  ASSERT_TRUE(ui_.Click("sideBar_Apps"));
  ASSERT_TRUE(ui_.WaitUntil([&] { return done; }));
  ASSERT_TRUE(result);
  // The dialog's result is a map describing the new member, so the opener learns whom it added
  // even when the dialog was closed by a click outside.
  EXPECT_EQ(result->toMap().value("id").toString().toStdString(), id);
}

// Left blank, the e-mail makes an invitation joined by its link alone: the
// backend creates it, and the dialog and the pending member's "Get link"
// give the same link, the invitation's.
TEST_F(WorkspaceUiTest, AnInvitationWithoutAnEmailIsCreatedWithItsLink) {
  SeedStudio();
  StartSignedIn();
  ASSERT_TRUE(ui_.WaitUntil([&] { return PermittedWorkspace() == ws_; }));
  Navigator().showDialog("AddNewMemberDialog", {}, true);
  ASSERT_TRUE(ui_.WaitForItem("addMemberInvite"));
  ASSERT_TRUE(ui_.Click("addMemberInvite"));
  ASSERT_TRUE(ui_.WaitForText("addMemberTitle", "Invitation created")) << ui_.Dump();
  const auto members = ui_.backend().Members(ws_);
  // Ann from the seed and the new pending member, in that order; index 1 below depends on it.
  ASSERT_EQ(members.size(), 2u);
  const std::string link = "https://velmora.com/join?id=" + members[1].value("invitationGuid", "");
  // Makes sure the two ids differ. If they were equal, a link wrongly made from the member's id
  // would pass the check that follows.
  ASSERT_NE(members[1].value("invitationGuid", ""), members[1].value("id", ""));
  EXPECT_EQ(ui_.Text("invitationLinkText"), link);
  EXPECT_TRUE(ui_.Enabled("copyInvitationLink"));

  ASSERT_TRUE(ui_.Click("addMemberDone"));
  ASSERT_TRUE(ui_.WaitForGone("addMemberDone"));
  Navigator().push(QString::fromStdString("/workspace/members/" + members[1].value("id", "")));
  ASSERT_TRUE(ui_.WaitForItem("memberPendingGetLink")) << ui_.Dump();
  ASSERT_TRUE(ui_.Click("memberPendingGetLink"));
  ASSERT_TRUE(ui_.WaitForItem("copyText")) << ui_.Dump();
  EXPECT_EQ(ui_.Text("copyText"), link);
}

// "Link copied to clipboard" shows in a place the dialog keeps for it: the
// dialog neither grows nor moves.
TEST_F(WorkspaceUiTest, TheCopiedNoteLeavesTheDialogWhereAndAsLargeAsItWas) {
  SeedStudio();
  StartSignedIn();
  ASSERT_TRUE(ui_.WaitUntil([&] { return PermittedWorkspace() == ws_; }));
  Navigator().showDialog("AddNewMemberDialog", {}, true);
  ASSERT_TRUE(ui_.WaitForItem("addMemberInvite"));
  ASSERT_TRUE(ui_.Click("addMemberInvite"));
  ASSERT_TRUE(ui_.WaitForText("addMemberTitle", "Invitation created")) << ui_.Dump();
  ASSERT_TRUE(ui_.WaitForItem("addMemberDone"));
  // Position and size in window coordinates, so either kind of change shows. A missing item gives
  // an empty rectangle; that is why one box is asserted not to be empty, as two empty ones would
  // compare equal.
  auto box = [&](const std::string& name) {
    QQuickItem* item = ui_.Find(name);
    return item ? item->mapRectToScene(QRectF(0, 0, item->width(), item->height())) : QRectF();
  };
  ui_.Pump(std::chrono::milliseconds(300));  // the dialog's opening has settled
  const QRectF title = box("addMemberTitle"), done = box("addMemberDone");
  ASSERT_FALSE(done.isEmpty());
  ASSERT_TRUE(ui_.Click("copyInvitationLink"));
  ASSERT_TRUE(ui_.WaitForText("invitationLinkCopied", "Link copied to clipboard"));
  ui_.Pump(std::chrono::milliseconds(300));
  EXPECT_EQ(box("addMemberTitle"), title);
  EXPECT_EQ(box("addMemberDone"), done);
}

TEST_F(WorkspaceUiTest, FailedInvitationsShowTheirFailureNeverACreatedOne) {
  SeedStudio();
  StartSignedIn();
  ASSERT_TRUE(ui_.WaitUntil([&] { return PermittedWorkspace() == ws_; }));

  // The member dialog: a refusal, and a success without a member.
  for (const ScriptedReply& reply : {ScriptedReply{.status = 409, .body = "{}", .times = 1},
                                     ScriptedReply{.status = 200, .body = "{}", .times = 1}}) {
    // Declared inside the loop, so a result from the 409 round can't be taken for one of the 200
    // round.
    bool done = false;
    std::optional<QVariant> result;
    ui_.backend().Script("POST", "/workspaces/ws-1/members", reply);
    Navigator().showDialog("AddNewMemberDialog", {}, true, [&](std::optional<QVariant> r) {
      result = r;
      done = true;
    });
    ASSERT_TRUE(ui_.WaitForItem("addMemberInvite"));
    ASSERT_TRUE(ui_.Click("addMemberInvite"));
    ASSERT_TRUE(ui_.WaitForText("addMemberTitle", "Invitation not sent")) << ui_.Dump();
    EXPECT_TRUE(ui_.Visible("addMemberNotSent"));
    EXPECT_FALSE(ui_.Visible("invitationLinkText"));
    EXPECT_EQ(ui_.Text("addMemberDone"), "Done");
    ASSERT_TRUE(ui_.Click("addMemberDone"));
    ASSERT_TRUE(ui_.WaitUntil([&] { return done; }));
    // Closed with "Done" like a success, but without a value, so the opener doesn't believe that a
    // member was added.
    EXPECT_FALSE(result);
  }

  // The invitation dialog: a refusal shows "Invitation not sent".
  Navigator().push("/workspace/invitations");
  ASSERT_TRUE(ui_.WaitForItem("invitationsTitle")) << ui_.Dump();
  ui_.backend().Script("POST", "/workspaces/ws-1/invitations", {.status = 500, .body = "{}", .times = 1});
  // Clicks the button only if the dialog isn't up yet; with the dialog open the click would not
  // reach the page below it.
  if (!ui_.Visible("addNewInvitationDialog")) {
    ASSERT_TRUE(ui_.Click("infoListTileButton"));
  }
  ASSERT_TRUE(ui_.WaitForItem("addInvitationCreate"));
  ASSERT_TRUE(ui_.Click("addInvitationCreate"));
  ASSERT_TRUE(ui_.WaitForText("addInvitationTitle", "Invitation not sent")) << ui_.Dump();
  EXPECT_EQ(ui_.Text("addInvitationFailure"), "Failed to create invitation.");
  EXPECT_FALSE(ui_.Visible("invitationQrCode"));
}

TEST_F(WorkspaceUiTest, InvitationsPageCreatesListsCopiesAndRevokes) {
  SeedStudio();
  ui_.backend().AddInvitation(ws_, {{"id", "inv-1"}, {"name", "  "}, {"roles", Json::array()}});
  StartSignedIn();
  ASSERT_TRUE(ui_.WaitUntil([&] { return PermittedWorkspace() == ws_; }));
  Navigator().push("/workspace/invitations");
  ASSERT_TRUE(ui_.WaitForItem("invitationRow_inv-1")) << ui_.Dump();
  EXPECT_EQ(ui_.Text("invitationsTitle"), "Pending invitations");
  // The stored name is two spaces, which counts as no name, so the row falls back to a general
  // title.
  EXPECT_EQ(ui_.Text("invitationTitle_inv-1"), "Invitation");
  EXPECT_EQ(ui_.Text("invitationLink_inv-1"), "https://velmora.com/join?id=inv-1");
  Shot("invitations");

  // The row's popup copies and encodes the link alone.
  ASSERT_TRUE(ui_.Click("invitationTitle_inv-1"));
  ASSERT_TRUE(ui_.WaitForItem("copyableTextPopup"));
  EXPECT_EQ(ui_.Text("copyText"), "https://velmora.com/join?id=inv-1");
  // Reads the text given to the code instead of scanning the screen; the scan itself is covered by
  // the member dialog's test.
  EXPECT_EQ(ui_.Find("copyQrCode")->property("text").toString().toStdString(),
            "https://velmora.com/join?id=inv-1");
  Navigator().pop();
  ASSERT_TRUE(ui_.WaitForGone("copyableTextPopup"));

  // Create with everything empty: an empty name, no restricted e-mail, no
  // roles; the new invitation is listed.
  ASSERT_TRUE(ui_.Click("infoListTileButton"));
  ASSERT_TRUE(ui_.WaitForItem("addInvitationCreate"));
  EXPECT_EQ(ui_.Text("addInvitationTitle"), "Create invitation link");
  ASSERT_TRUE(ui_.Click("addInvitationCreate"));
  ASSERT_TRUE(ui_.WaitForText("addInvitationTitle", "Invitation created")) << ui_.Dump();
  const auto posts = Requests("POST", "/invitations");
  ASSERT_EQ(posts.size(), 1u);
  // No key for the e-mail at all, unlike the member request, which sends an empty one. Comparing
  // the whole object would reveal an added key.
  EXPECT_EQ(Json::parse(posts[0].body), Json::parse(R"({"name":"","roles":[]})"));
  const auto created = ui_.backend().Invitations(ws_);
  // The seeded invitation comes first and the new one second, so created[1] is the one whose id
  // the link must carry.
  ASSERT_EQ(created.size(), 2u);
  const std::string new_id = created[1]["id"];
  EXPECT_EQ(ui_.Text("invitationLinkText"), "https://velmora.com/join?id=" + new_id);
  ASSERT_TRUE(ui_.Click("addInvitationDone"));
  ASSERT_TRUE(ui_.WaitForItem("invitationRow_" + new_id));

  // Revoke through the confirmation popup.
  ASSERT_TRUE(ui_.Click("invitationRevoke_inv-1"));
  ASSERT_TRUE(ui_.WaitForItem("deleteConfirmationPopup"));
  EXPECT_EQ(ui_.Text("confirmContent"), "Revoke invitation?");
  ASSERT_TRUE(ui_.Click("confirmYes"));
  ASSERT_TRUE(ui_.WaitForItem("confirmDone")) << ui_.Dump();
  const auto deletes = Requests("DELETE");
  ASSERT_EQ(deletes.size(), 1u);
  EXPECT_EQ(deletes[0].path, "/workspaces/ws-1/invitations/inv-1");
  ASSERT_TRUE(ui_.Click("confirmDone"));
  ASSERT_TRUE(ui_.WaitForGone("invitationRow_inv-1"));
  // The invitation made earlier in the test is still there, so the revocation hit just the chosen
  // one.
  EXPECT_EQ(ui_.backend().Invitations(ws_).size(), 1u);
}

TEST_F(WorkspaceUiTest, InvitationsPageOffersNoChangesWithoutTheRightToInvite) {
  SeedStudio();
  Json permissions = OwnerPermissions(ws_, "Studio");
  // Both rights are switched off, since an owner might be allowed to invite whatever the second
  // flag says. This replaces the permissions set by SeedStudio() and must happen before the app
  // starts.
  permissions["isOwner"] = false;
  permissions["canInviteMembers"] = false;
  ui_.backend().SetPermissions(ws_, permissions);
  ui_.backend().AddInvitation(ws_, {{"id", "inv-1"}, {"name", "Team"}, {"roles", Json::array()}});
  StartSignedIn();
  ASSERT_TRUE(ui_.WaitUntil([&] { return PermittedWorkspace() == ws_; }));
  Navigator().push("/workspace/invitations");
  ASSERT_TRUE(ui_.WaitForItem("invitationRow_inv-1")) << ui_.Dump();
  EXPECT_EQ(ui_.Text("invitationTitle_inv-1"), "Team");
  EXPECT_FALSE(ui_.Visible("invitationsInfo"));
  EXPECT_FALSE(ui_.Visible("invitationRevoke_inv-1"));
  // Nor does the card offer editing to a member who does not own it.
  app::ScreenContext context{Container(), Navigator()};
  screens::WorkspaceCard card(context);
  EXPECT_FALSE(card.canManage());
  // Called directly, past any hidden button, to show that the method itself refuses. The pump
  // after it gives a wrongly opened dialog the time to appear.
  card.remove();
  ui_.Pump();
  EXPECT_FALSE(ui_.Visible("deleteWorkspaceDialog"));
}

TEST_F(WorkspaceUiTest, InvitationWithoutIdOffersNeitherLinkNorRevoke) {
  SeedStudio();
  ui_.backend().Script("GET", "/workspaces/ws-1/invitations",
                       {.status = 200, .body = R"({"invitations":[{"name":"Old","roles":[]}]})"});
  StartSignedIn();
  ASSERT_TRUE(ui_.WaitUntil([&] { return PermittedWorkspace() == ws_; }));
  Navigator().push("/workspace/invitations");
  // Item names end in the invitation's id, so with no id they end in the underscore.
  ASSERT_TRUE(ui_.WaitForItem("invitationRow_")) << ui_.Dump();
  EXPECT_EQ(ui_.Text("invitationTitle_"), "Old");
  EXPECT_FALSE(ui_.Visible("invitationRevoke_"));
  ASSERT_TRUE(ui_.Click("invitationTitle_"));
  // Nothing is supposed to happen, and that can't be waited for; the pause lets a wrong popup show
  // itself before the check.
  ui_.Pump(std::chrono::milliseconds(200));
  EXPECT_FALSE(ui_.Visible("copyableTextPopup"));
  EXPECT_TRUE(Requests("DELETE").empty());
}

// A session opened from the app names its member at once; once it has
// ended, "Refresh" shows when.
TEST_F(WorkspaceUiTest, ASessionFromTheAppShowsItsMemberAndItsEndAfterRefresh) {
  SeedStudio();
  ui_.backend().AddHost(ws_, {{"id", "h-2"}, {"name", "Den"}, {"online", true}, {"canConnect", true}});
  ui_.backend().AddApp(ws_, {{"id", "a-1"}, {"name", "Editor"}});
  // The location opened below names both the host and the app, so the app has to be attached to
  // that host first.
  ui_.backend().AttachApp(ws_, "h-2", "a-1");
  StartSignedIn();
  Navigator().go("/hosts/h-2/apps/a-1");
  ASSERT_TRUE(ui_.WaitForItem("connectDialogConnect")) << ui_.Dump();
  ASSERT_TRUE(ui_.Click("connectDialogConnect"));
  ASSERT_TRUE(ui_.WaitUntil([&] { return ui_.discovery().started_sessions().size() == 1; })) << ui_.Dump();
  const auto sessions = ui_.backend().Sessions(ws_);
  ASSERT_EQ(sessions.size(), 1u);
  // "2026-03-05T14:07:09Z" as the list writes it.
  auto shown = [](std::string time) {
    // Index 10 is the "T" between date and time, and the last character is the "Z"; the result is
    // "2026-03-05 14:07:09". The input must have just this form, without a fraction or a numeric
    // offset.
    time[10] = ' ';
    time.pop_back();
    return time;
  };
  const std::string started = "Started: " + shown(sessions[0].value("createdAt", ""));

  Navigator().go("/hosts/h-2/sessions");
  ASSERT_TRUE(ui_.WaitForItem("sessionRow_0")) << ui_.Dump();
  EXPECT_EQ(ui_.Text("sessionTitle_0"), "Ann");
  EXPECT_EQ(ui_.Text("sessionSubtitle_0"), started + " | Finished: -");
  // Ended on the backend alone, so the open page still shows the old line; the refresh has to
  // fetch the new state.
  ASSERT_TRUE(ui_.backend().EndSession(ws_, sessions[0].value("id", "")));
  const std::string finished = shown(ui_.backend().Sessions(ws_)[0].value("finishedAt", ""));
  ASSERT_TRUE(ui_.Click("sessionsRefresh"));
  EXPECT_TRUE(ui_.WaitForText("sessionSubtitle_0", started + " | Finished: " + finished)) << ui_.Dump();
  EXPECT_EQ(ui_.Text("sessionTitle_0"), "Ann");
}

class SessionHistoryUiTest : public WorkspaceUiTest {
 protected:
  void SetUp() override {
    SeedStudio();
    // 45 sessions: pages of 20, 20 and 5, newest (the last added) first.
    for (int i = 44; i >= 2; --i) {
      // 44 down to 2 makes 43 sessions, and the two added after the loop bring them to 45.
      // Counting down puts "Member n" on row n, with "Bo" on row 1 and the nameless session on row
      // 0.
      ui_.backend().AddSession(ws_, "h-1", {{"memberName", "Member " + std::to_string(i)},
                                            {"createdAt", "2024-04-01T10:00:00+02:00"},
                                            {"finishedAt", "2024-04-01T11:30:00.250+02:00"}});
    }
    // A start without any zone and an end that is no date: the first is shown as written, the
    // second as "Unknown".
    ui_.backend().AddSession(ws_, "h-1", {{"memberName", "Bo"}, {"createdAt", "2024-03-10T02:30:00"},
                                          {"finishedAt", "not a date"}});
    ui_.backend().AddSession(ws_, "h-1", {{"createdAt", "2024-03-05T14:07:09Z"}, {"appName", "Editor"},
                                          {"appIconUrl", "http://127.0.0.1:9/icon.png"}});
    StartSignedIn();
    Navigator().push("/hosts/h-1/sessions");
    // Rows count from 0, so row 19 is the last of the first page; once it exists the page of 20
    // has arrived.
    ASSERT_TRUE(ui_.WaitForItem("sessionRow_19")) << ui_.Dump();
  }
  size_t SessionGets() { return Requests("GET", "/sessions").size(); }
  // Scrolls the list so that the end is `distance` px away.
  void ScrollToEndLess(double distance) {
    ui_.Pump();  // the rows laid out
    QQuickItem* list = ui_.Find("sessionList");
    ASSERT_TRUE(list);
    // The furthest the list can scroll: with 2000 px of content in a 500 px view that is 1500, and
    // a distance of 300 leads to 1200. originY is added because a ListView's content need not
    // start at 0.
    const double max = list->property("contentHeight").toDouble() - list->height();
    list->setProperty("contentY", list->property("originY").toDouble() + max - distance);
    ui_.Pump();
  }
  int Rows() {
    int n = 0;
    while (ui_.Find("sessionRow_" + std::to_string(n))) ++n;
    // Counts up from row 0 to the first index without an item, so it gives the number of rows in
    // an unbroken sequence.
    return n;
  }
};

TEST_F(SessionHistoryUiTest, RowsShowTheirTimesInUtcOrAsWrittenAndUnknownParts) {
  EXPECT_EQ(ui_.Text("sessionsTitle"), "Computer sessions");
  Shot("sessions");
  EXPECT_EQ(ui_.Text("sessionTitle_0"), "Unknown");
  // This session has no end at all, shown as "-", whereas row 1 has one that can't be read, shown
  // as "Unknown".
  EXPECT_EQ(ui_.Text("sessionSubtitle_0"), "Started: 2024-03-05 14:07:09 | Finished: -");
  EXPECT_TRUE(ui_.Visible("sessionAppIcon_0"));
  // The app's icon takes the place of the connection icon; row 1 has no app and shows the
  // connection icon instead.
  EXPECT_FALSE(ui_.Visible("sessionConnectionIcon_0"));
  EXPECT_EQ(ui_.Text("sessionTitle_1"), "Bo");
  EXPECT_EQ(ui_.Text("sessionSubtitle_1"), "Started: 2024-03-10 02:30:00 | Finished: Unknown");
  EXPECT_TRUE(ui_.Visible("sessionConnectionIcon_1"));
  // 10:00 at +02:00 is 08:00 UTC, and 11:30:00.250 is 09:30:00 with the fraction dropped. The
  // test's own time zone would give 13:30 for the start.
  EXPECT_EQ(ui_.Text("sessionSubtitle_2"), "Started: 2024-04-01 08:00:00 | Finished: 2024-04-01 09:30:00");
}

TEST_F(SessionHistoryUiTest, APullShowsItsIndicatorUntilTheFirstPageIsBack) {
  // The helper returns a description of what went wrong, so the empty string means success and a
  // failure prints its own reason.
  EXPECT_EQ(ui_.PullShowsIndicatorUntilReloaded("sessionList", "sessionsPullIndicator",
                                                "/workspaces/ws-1/hosts/h-1/sessions"),
            "");
  ASSERT_TRUE(ui_.WaitUntil([&] { return Rows() == 20; })) << Rows();
}

TEST_F(SessionHistoryUiTest, PagesAt300PxFromTheEndOneAtATimeUntilTheLastThenRefreshRestarts) {
  ASSERT_EQ(SessionGets(), 1u);
  ASSERT_EQ(Rows(), 20);
  // Both distances are just beyond the limit, so scrolling about there must not load anything; 300
  // below is the first that does.
  ScrollToEndLess(301);
  ScrollToEndLess(305);
  EXPECT_EQ(SessionGets(), 1u);

  // At 300 px: one request; more scrolling while it is in flight adds none.
  ui_.backend().Script("GET", "/workspaces/ws-1/hosts/h-1/sessions",
                       {.delay = std::chrono::milliseconds(600), .times = 1});
  // The reply takes 600 ms, so the next two scrolls fall within the running request. Without a
  // guard they would ask for the same page again and push the count above 2.
  ScrollToEndLess(300);
  ScrollToEndLess(100);
  ScrollToEndLess(0);
  ASSERT_TRUE(ui_.WaitUntil([&] { return Rows() == 40; })) << Rows();
  EXPECT_EQ(SessionGets(), 2u);
  // The cursor matches the 20 rows loaded so far, so the second page starts where the first one
  // ended.
  EXPECT_EQ(ui_.backend().requests().back().QueryValues("cursor"), std::vector<std::string>{"20"});

  ScrollToEndLess(0);
  ASSERT_TRUE(ui_.WaitUntil([&] { return Rows() == 45; })) << Rows() << " rows, " << SessionGets() << " requests";
  // One request for each page of 20, 20 and 5 rows.
  EXPECT_EQ(SessionGets(), 3u);
  // The last page came: the end asks for nothing more.
  ScrollToEndLess(0);
  ScrollToEndLess(10);
  ui_.Pump(std::chrono::milliseconds(200));
  EXPECT_EQ(SessionGets(), 3u);

  // "Refresh" starts again from the first page.
  ASSERT_TRUE(ui_.Click("sessionsRefresh"));
  // Both conditions are needed: the request is recorded before its rows arrive, and until then the
  // list may still hold the old ones.
  ASSERT_TRUE(ui_.WaitUntil([&] { return SessionGets() == 4u && Rows() == 20; }))
      << Rows() << " rows, " << SessionGets() << " requests";
  // The list has just shrunk from 45 rows to 20, which may bring its end close again. The pause
  // shows that this alone doesn't load a second page.
  ui_.Pump(std::chrono::milliseconds(200));
  EXPECT_EQ(SessionGets(), 4u);
  EXPECT_EQ(Rows(), 20);
  // No cursor means the first page; one left over from before would continue in the middle of the
  // history.
  EXPECT_TRUE(ui_.backend().requests().back().QueryValues("cursor").empty());
}

// Globals, because Qt takes a plain function pointer as message handler and a lambda with captures
// wouldn't fit. A null g_messages switches the recording off.
std::vector<std::string>* g_messages = nullptr;
QtMessageHandler g_previous = nullptr;
void CaptureMessages(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (g_messages) g_messages->push_back(text.toStdString());
  // Passes the message on to the handler that was there before, so the usual output still appears
  // while the test records.
  if (g_previous) g_previous(type, context, text);
}

// The history's views ask for no icon without a name (each printed
// "Cannot open file ':/velmora/icons/.svg'").
TEST_F(WorkspaceUiTest, SessionHistoryLooksUpNoNamelessIcon) {
  SeedStudio();
  ui_.backend().AddHost(ws_, {{"id", "h-2"}, {"name", "Couch"}});
  ui_.backend().AddSession(ws_, "h-1", {{"memberName", "Bo"}, {"createdAt", "2024-03-10T02:30:00"}});
  StartSignedIn();
  std::vector<std::string> messages;
  g_messages = &messages;
  g_previous = qInstallMessageHandler(CaptureMessages);
  Navigator().push("/hosts/h-1/sessions");
  // Kept in a variable rather than asserted on the spot: an ASSERT would leave the test with the
  // handler still installed and g_messages pointing at a vector that no longer exists. The checks
  // come after both are reset.
  const bool shown = ui_.WaitForItem("sessionRow_0");
  ui_.Pump(std::chrono::milliseconds(500));
  Navigator().push("/hosts/h-2/sessions");
  // The second host has no sessions, so its empty view is covered as well as the one with rows.
  const bool empty = ui_.WaitForItem("sessionsEmptyText");
  ui_.Pump(std::chrono::milliseconds(500));
  qInstallMessageHandler(g_previous);
  g_messages = nullptr;
  ASSERT_TRUE(shown && empty) << ui_.Dump();
  for (const std::string& m : messages) EXPECT_EQ(m.find("Cannot open file"), std::string::npos) << m;
}

TEST_F(WorkspaceUiTest, SessionHistoryWithoutSessionsShowsItsEmptyView) {
  SeedStudio();
  ui_.backend().AddHost(ws_, {{"id", "h 2"}, {"name", "Couch"}});
  StartSignedIn();
  Navigator().push("/hosts/h%202/sessions");
  ASSERT_TRUE(ui_.WaitForItem("sessionsEmptyText")) << ui_.Dump();
  EXPECT_EQ(ui_.Text("sessionsEmptyText"), "No connections have been made to this computer yet");
  Shot("sessions_empty");
  EXPECT_FALSE(ui_.Visible("sessionList"));
  // The encoded id in the location is the computer's own id.
  ASSERT_FALSE(Requests("GET", "/sessions").empty());
  // Segments of "/workspaces/ws-1/hosts/h 2/sessions" count from 0, so index 3 is the host's id.
  // Had the page failed to decode its parameter, this would read "h%202".
  EXPECT_EQ(Requests("GET", "/sessions").back().segments[3], "h 2");
  const size_t gets = Requests("GET", "/sessions").size();
  ASSERT_TRUE(ui_.Click("sessionsEmptyRefresh"));
  // Waits for a further request and not for new content, since the refreshed list is still empty
  // and the view looks the same.
  ASSERT_TRUE(ui_.WaitUntil([&] { return Requests("GET", "/sessions").size() > gets; }));
}

TEST_F(WorkspaceUiTest, SettingsTabShowsRefreshByWidthAndEmbedsTheMembersList) {
  SeedStudio();
  StartSignedIn();
  ASSERT_TRUE(ui_.WaitForItem("homeTabs"));
  ui_.main_app()->property("navigator");  // the home page is up
  QMetaObject::invokeMethod(Navigator().topScreen(), "select", Q_ARG(int, 2));
  ASSERT_TRUE(ui_.WaitForItem("workspaceScreen")) << ui_.Dump();
  EXPECT_EQ(ui_.Text("workspaceRefresh"), "Refresh");
  // The wide layout has no title of its own; the narrow one below shows "Workspace".
  EXPECT_FALSE(ui_.Visible("workspaceTitle"));
  // The members list is another group's part, embedded by name.
  EXPECT_TRUE(ui_.Visible("workspaceBody"));
  const size_t gets = Requests("GET", "/members").size();
  ASSERT_TRUE(ui_.Click("workspaceRefresh"));
  ASSERT_TRUE(ui_.WaitUntil([&] { return Requests("GET", "/members").size() > gets; }));

  // Narrow enough for the mobile layout: the title and the account icon appear, and the refresh
  // button loses its label.
  ui_.Resize(500, 700);
  ASSERT_TRUE(ui_.WaitForItem("workspaceTitle"));
  EXPECT_EQ(ui_.Text("workspaceTitle"), "Workspace");
  EXPECT_EQ(ui_.Text("workspaceRefresh"), "");
  EXPECT_TRUE(ui_.Visible("workspaceAccountIcon"));
  Shot("settings_narrow");
}

}  // namespace
}  // namespace velmora::test
