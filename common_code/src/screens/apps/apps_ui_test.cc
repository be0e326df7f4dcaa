// The apps screens through their real views, against the fake backend and
// a scripted installed-apps event stream: the Apps tab, the add flow, the
// app details screen with its dialogs, and a computer's app library.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QColor>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "common_code/src/app/main_app.h"
#include "common_code/src/screens/apps/add_app_popup.h"
#include "common_code/src/screens/apps/app_details_screen.h"
#include "common_code/src/screens/apps/app_dialogs.h"
#include "common_code/src/screens/apps/app_file_picker.h"
#include "common_code/src/screens/apps/apps_screen.h"
#include "common_code/src/widgets/small_views.h"
#include "common_code/src/widgets/snack_bar.h"
#include "common_code/src/providers/theme_state_provider/theme_state_provider.h"
#include "common_code/theme/themes.h"
#include "platform/urllauncher/url_launcher.h"
#include "tests/support/ui/scripted_app_events.h"
#include "tests/support/ui/ui_fixture.h"

namespace velmora::test {
namespace {

class AppsUiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ui_.backend().running());
    ws_ = ui_.backend().AddWorkspace({{"id", "ws-1"}, {"name", "Studio"}});
    ui_.backend().SetPermissions(ws_, {{"isOwner", true}, {"workspaceId", ws_}, {"workspaceName", "Studio"},
                                       {"memberId", "m-1"}, {"memberName", "Ann"},
                                       {"canManageApps", true}, {"canCreateHosts", false}});
    ui_.backend().AddHost(ws_, {{"id", "h-1"}, {"name", "Desk"}, {"active", true}, {"canEdit", true}, {"canConnect", true}});
    ui_.backend().AddHost(ws_, {{"id", "h-2"}, {"name", "Couch"}, {"active", true}, {"canEdit", true}, {"canConnect", false}});
    ui_.backend().AddHost(ws_, {{"id", "h-3"}, {"name", "Attic"}, {"active", true}});
    ui_.backend().AddApp(ws_, {{"id", "a-1"}, {"name", "Notes"}, {"cmd", "/usr/share/applications/notes.desktop"}, {"tags", {"work"}}});
    ui_.backend().AddApp(ws_, {{"id", "a-2"}, {"name", "Orphan"}, {"cmd", "orphan.exe"}});
    ui_.backend().AttachApp(ws_, "h-1", "a-1");
  }
  void TearDown() override { screens::SetAppFilePickerForTests({}); }

  void Start() {
    ui_.Start({.signed_in = true, .app_events = events_});
    ASSERT_TRUE(ui_.WaitForItem("appsScreen")) << ui_.Dump();
    // The computers group's dialogs stand in as plain pages that name what
    // was asked of them.
    for (const char* name : {"ConnectDialog", "ConnectPermissionsDialog"}) {
      app::RegisterScreen(name, {app::AppView("PlaceholderPage.qml"),
                                 [name](app::ScreenContext&, const app::RouteParams& params) -> QObject* {
                                   return new app::PlaceholderScreen(name, params);
                                 }});
    }
    // Every dialog opened by name, with the stand-in's "name params".
    QObject::connect(&Navigator(), &app::AppNavigator::dialogOpened, &Navigator(), [this](QObject* handle) {
      auto* dialog = qobject_cast<app::DialogHandle*>(handle);
      if (!dialog || !dialog->screen()) return;
      opened_.push_back({dialog->name().toStdString(), dialog->screen()->property("name").toString().toStdString()});
    });
  }
  app::AppNavigator& Navigator() { return ui_.main_app()->navigator(); }
  std::vector<RecordedRequest> Requests(const std::string& method, const std::string& path) {
    std::vector<RecordedRequest> out;
    for (const auto& r : ui_.backend().requests()) {
      if (r.method == method && r.path == path) out.push_back(r);
    }
    return out;
  }
  template <class T>
  T* TopDialog() {
    const auto& dialogs = Navigator().dialogs();
    for (auto it = dialogs.rbegin(); it != dialogs.rend(); ++it) {
      if (*it && (*it)->isOpen()) return qobject_cast<T*>((*it)->screen());
    }
    return nullptr;
  }
  // The dialogs of another group opened so far as "name params".
  std::vector<std::string> OpenedByName(const std::string& name) {
    std::vector<std::string> out;
    for (const auto& [dialog, described] : opened_) {
      if (dialog == name) out.push_back(described);
    }
    return out;
  }
  // Clicks the menu button until the entry shows (a click while the list
  // still settles its layout can miss).
  bool OpenMenu(const std::string& button, const std::string& entry) {
    return ui_.WaitUntil([&] {
      if (ui_.Visible(entry)) return true;
      ui_.Click(button);
      ui_.Pump(std::chrono::milliseconds(100));
      return ui_.Visible(entry);
    });
  }
  // "Search apps..." reads at 4.5:1 on the field's fill over the dialog.
  ::testing::AssertionResult PlaceholderReads(const std::string& name) {
    QQuickItem* field = ui_.Find(name);
    if (!field) return ::testing::AssertionFailure() << name << " not shown";
    QObject* theme = ui_.main_app()->themeObject();
    const QColor fill = theme->property("textFieldFill").value<QColor>();
    const QColor dialog = theme->property("surfaceDim").value<QColor>();
    const double a = fill.alphaF();
    const QColor under = QColor::fromRgbF(fill.redF() * a + dialog.redF() * (1 - a), fill.greenF() * a + dialog.greenF() * (1 - a),
                                          fill.blueF() * a + dialog.blueF() * (1 - a));
    auto luminance = [](const QColor& c) {
      auto channel = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
      return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double x = luminance(field->property("placeholderTextColor").value<QColor>()), y = luminance(under);
    const double ratio = (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
    if (field->property("placeholderText").toString() != QStringLiteral("Search apps..."))
      return ::testing::AssertionFailure() << name << ": placeholder " << field->property("placeholderText").toString().toStdString();
    if (ratio < 4.5) return ::testing::AssertionFailure() << name << ": " << ratio << ":1";
    return ::testing::AssertionSuccess();
  }
  void StartManaging() {
    Start();
    ASSERT_TRUE(ui_.WaitForItem("appsAddApp_raised")) << ui_.Dump();
  }
  void PickHost(const std::string& id) {
    ASSERT_TRUE(ui_.WaitForItem("hostRow_" + id)) << ui_.Dump();
    ASSERT_TRUE(ui_.Click("hostRow_" + id));
  }

  std::shared_ptr<ScriptedAppEvents> events_ = std::make_shared<ScriptedAppEvents>();
  std::vector<std::pair<std::string, std::string>> opened_;
  UiApp ui_;
  std::string ws_;
};

TEST_F(AppsUiTest, TabShowsAttachedAppsThenAtMostFiveSuggestionsFromThePlugIn) {
  for (const char* name : {"Notes", "Zed", "Zed", "Gimp", "Vlc", "Krita", "Blender", "Inkscape"}) {
    events_->SendApp(name, std::string("/usr/bin/") + name);
  }
  Start();
  ASSERT_TRUE(ui_.WaitForItem("appTile_a-1")) << ui_.Dump();
  EXPECT_EQ(ui_.Text("appTile_a-1_name"), "Notes");
  // Attached to no computer: not in the tab.
  EXPECT_FALSE(ui_.Visible("appTile_a-2"));
  ASSERT_TRUE(ui_.WaitForItem("suggestedTile_4")) << ui_.Dump();
  EXPECT_FALSE(ui_.Visible("suggestedTile_5"));
  // "Notes" is the workspace's already; the second "Zed" event is the same app.
  const std::vector<std::string> expected = {"Zed", "Gimp", "Vlc", "Krita", "Blender"};
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(ui_.Text("suggestedTile_" + std::to_string(i) + "_name"), expected[i]);
  }
  EXPECT_TRUE(ui_.Visible("appsAddMore"));
  EXPECT_TRUE(ui_.Visible("appsAddApp"));

  // A tile opens the app's page.
  ASSERT_TRUE(ui_.Click("appTile_a-1"));
  ASSERT_TRUE(ui_.WaitUntil([&] { return Navigator().location() == "/apps/a-1"; })) << Navigator().location().toStdString();
  Navigator().pop();
}

TEST_F(AppsUiTest, EmptyStateOffersInstalledAppsWhenNoAppIsAttached) {
  // The workspace has an app, but on no computer.
  events_->SendApp("Zed", "/usr/share/applications/zed.desktop");
  ui_.backend().Script("GET", "/workspaces/ws-1/apps",
                      {.status = 200,
                       .body = R"({"permissions":{"canManageApps":true,"workspaceId":"ws-1"},"apps":[{"id":"a-2","name":"Orphan","hostCount":0}]})"});
  Start();
  ASSERT_TRUE(ui_.WaitForItem("installedTile_0")) << ui_.Dump();
  EXPECT_EQ(ui_.Text("installedTile_0_name"), "Zed");
  EXPECT_EQ(ui_.Text("appsConfigureStreaming"), "Configure desktop streaming");
  EXPECT_EQ(ui_.Text("appsOrAdd"), "or add an app to stream instantly:");
  EXPECT_TRUE(ui_.Visible("appsEmptyAddMore"));
  EXPECT_FALSE(ui_.Visible("appTile_a-2"));
  // Desktop streaming goes through the hosting set-up's picker.
  ASSERT_TRUE(ui_.Click("appsConfigureStreaming"));
  ASSERT_TRUE(ui_.WaitForText("hostSelectTitle", "Setup hosting")) << ui_.Dump();
}

TEST_F(AppsUiTest, WithoutTheRightToManageAppsNothingIsOfferedForAdding) {
  ui_.backend().SetPermissions(ws_, {{"workspaceId", ws_}, {"canManageApps", false}});
  events_->SendApp("Zed", "/usr/share/applications/zed.desktop");
  Start();
  ASSERT_TRUE(ui_.WaitForItem("appTile_a-1")) << ui_.Dump();
  ui_.Pump(std::chrono::milliseconds(200));
  EXPECT_FALSE(ui_.Visible("appsAddApp"));
  EXPECT_FALSE(ui_.Visible("appsAddMore"));
  EXPECT_FALSE(ui_.Visible("suggestedTile_0"));
  Navigator().go("/apps/a-1");
  ASSERT_TRUE(ui_.WaitForItem("appHostTile_h-1")) << ui_.Dump();
  EXPECT_TRUE(ui_.Visible("appRefresh"));
  EXPECT_FALSE(ui_.Visible("appDelete"));
  EXPECT_FALSE(ui_.Visible("appEditPencil"));
  EXPECT_FALSE(ui_.Visible("attachHostTile"));
}

TEST_F(AppsUiTest, AddFlowFromAddAppToAppAddedWithALocalAppAndAnExistingOne) {
  events_->SendApp("Zed", "/usr/share/applications/zed.desktop");
  events_->SendApp("Notes", "/usr/share/applications/notes.desktop");  // the computer has this command
  Start();
  ASSERT_TRUE(ui_.WaitForItem("appsAddApp_raised")) << ui_.Dump();

  // Step 1: the picker offers the computers the user may edit.
  ASSERT_TRUE(ui_.Click("appsAddApp_raised"));
  ASSERT_TRUE(ui_.WaitForItem("hostRow_h-1")) << ui_.Dump();
  EXPECT_EQ(ui_.Text("hostSelectTitle"), "Add app");
  EXPECT_EQ(ui_.Find("hostSelectSteps")->property("text").toString(), "Step: 1/2");
  EXPECT_EQ(ui_.Text("hostSelectDescription"), "Choose a workspace computer to stream the new app from: ");
  // The list may be drawn again as this computer's name arrives: the rows
  // are waited for, not taken from the first drawing.
  EXPECT_TRUE(ui_.WaitForItem("hostRow_h-2")) << ui_.Dump();
  EXPECT_FALSE(ui_.Visible("hostRow_h-3"));
  PickHost("h-1");

  // Step 2: the add-app dialog over the computer's apps.
  ASSERT_TRUE(ui_.WaitForItem("addAppLocal")) << ui_.Dump();
  EXPECT_EQ(ui_.Text("addAppTitle"), "Add app");
  EXPECT_EQ(ui_.Find("addAppSteps")->property("text").toString(), "Step: 2/2");
  ASSERT_TRUE(ui_.Click("addAppLocal"));
  ASSERT_TRUE(ui_.WaitForItem("parsedApp_0")) << ui_.Dump();
  // "Notes" has a command the computer already has.
  EXPECT_EQ(ui_.Text("parsedAppName_0"), "Zed");
  EXPECT_EQ(ui_.Text("parsedAppCmd_0"), "/usr/share/applications/zed.desktop");
  EXPECT_FALSE(ui_.Visible("parsedApp_1"));
  ASSERT_TRUE(ui_.Click("parsedApp_0"));

  // The app dialog, pre-filled; the picker has closed, the add-app dialog stays.
  ASSERT_TRUE(ui_.WaitForItem("addEditAppDialog")) << ui_.Dump();
  EXPECT_FALSE(ui_.Visible("parsedAppsPopup"));
  EXPECT_EQ(ui_.Text("addEditAppTitle"), "Add new app");
  EXPECT_EQ(ui_.Text("appNameField"), "Zed");
  EXPECT_EQ(ui_.Text("appCmdField"), "/usr/share/applications/zed.desktop");
  EXPECT_EQ(ui_.Text("addEditAppConfirm"), "Add");
  EXPECT_TRUE(ui_.Visible("appNoTags"));
  ASSERT_TRUE(ui_.Click("addEditAppConfirm"));
  ASSERT_TRUE(ui_.WaitForText("addEditAppTitle", "App added")) << ui_.Dump();
  EXPECT_EQ(ui_.Text("addEditAppSuccess"), "The app has been successfully added.");
  auto posts = Requests("POST", "/workspaces/ws-1/hosts/h-1/apps");
  ASSERT_EQ(posts.size(), 1u);
  const Json local = Json::parse(posts[0].body);
  EXPECT_FALSE(local.contains("id")) << posts[0].body;
  EXPECT_EQ(local.value("name", ""), "Zed");
  EXPECT_EQ(local.value("cmd", ""), "/usr/share/applications/zed.desktop");
  // "Done" ends the add: the add-app dialog beneath closes with it.
  ASSERT_TRUE(ui_.Click("addEditAppDone"));
  ASSERT_TRUE(ui_.WaitForGone("addEditAppDialog"));
  ASSERT_TRUE(ui_.WaitForGone("addAppPopup", std::chrono::seconds(5))) << ui_.Dump();
  EXPECT_TRUE(std::none_of(Navigator().dialogs().begin(), Navigator().dialogs().end(),
                           [](const auto& d) { return d && d->isOpen(); }));

  // An existing app: only those the computer lacks; its id goes in the body.
  ASSERT_TRUE(ui_.Click("appsAddApp_raised"));
  PickHost("h-2");
  ASSERT_TRUE(ui_.WaitForItem("addAppExisting")) << ui_.Dump();
  ASSERT_TRUE(ui_.Click("addAppExisting"));
  ASSERT_TRUE(ui_.WaitForItem("existingApp_a-2")) << ui_.Dump();
  EXPECT_TRUE(ui_.WaitForItem("existingApp_a-1")) << ui_.Dump();
  ASSERT_TRUE(ui_.Click("existingApp_a-2"));
  ASSERT_TRUE(ui_.WaitForGone("addAppPopup")) << ui_.Dump();
  ASSERT_TRUE(ui_.WaitUntil([&] { return Requests("POST", "/workspaces/ws-1/hosts/h-2/apps").size() == 1; }));
  EXPECT_EQ(Json::parse(Requests("POST", "/workspaces/ws-1/hosts/h-2/apps")[0].body).value("id", ""), "a-2");

  // The file picker's path becomes the app's command; a desktop entry
  // names the app by its own Name, not by its file.
  TempDir dir{"velmora-apps"};
  const std::string path = dir.File("my-editor.desktop");
  WriteFile(path, "[Desktop Entry]\nName=My editor\nExec=/bin/true\n");
  screens::SetAppFilePickerForTests([path](QQuickItem*, screens::FilePickerDone done) {
    done(QString::fromStdString(path));
  });
  ASSERT_TRUE(ui_.Click("appsAddApp_raised"));
  PickHost("h-1");
  ASSERT_TRUE(ui_.WaitForItem("addAppLocal")) << ui_.Dump();
  ASSERT_TRUE(ui_.Click("addAppLocal"));
  ASSERT_TRUE(ui_.WaitForItem("parsedAppsFolder")) << ui_.Dump();
  ASSERT_TRUE(ui_.Click("parsedAppsFolder"));
  ASSERT_TRUE(ui_.WaitForItem("addEditAppDialog")) << ui_.Dump();
  EXPECT_EQ(ui_.Text("appNameField"), "My editor");
  EXPECT_EQ(ui_.Text("appCmdField"), path);
}

// The local picker's search: a text that matches no app says so (not that
// the computer has every app), in both pickers, and the picker keeps its
// size and place as the results change. Escape on "App added" ends the
// whole add, as "Done" does: no "Add app" chooser is left behind.
TEST_F(AppsUiTest, SearchWithoutAMatchAndEscapeOnAppAdded) {
  events_->SendApp("Zed", "/usr/share/applications/zed.desktop");
  events_->SendApp("Gimp", "/usr/share/applications/gimp.desktop");
  StartManaging();
  auto box = [&](const char* name) {
    QQuickItem* item = ui_.Find(name);
    return item ? item->mapRectToScene(QRectF(0, 0, item->width(), item->height())) : QRectF();
  };
  ASSERT_TRUE(ui_.Click("appsAddApp_raised"));
  PickHost("h-1");
  ASSERT_TRUE(ui_.WaitForItem("addAppLocal")) << ui_.Dump();
  ASSERT_TRUE(ui_.Click("addAppLocal"));
  ASSERT_TRUE(ui_.WaitForItem("parsedApp_1")) << ui_.Dump();
  ui_.Pump();
  const QRectF shown = box("parsedAppsPopup");
  EXPECT_TRUE(PlaceholderReads("parsedAppsSearch"));
  ASSERT_TRUE(ui_.Click("parsedAppsSearch"));
  ui_.Type("xterm");
  ASSERT_TRUE(ui_.WaitForText("parsedAppsMessage", "No apps match your search.")) << ui_.Dump();
  ui_.Pump();
  EXPECT_EQ(box("parsedAppsPopup"), shown);
  for (int i = 0; i < 5; ++i) ui_.PressKey(Qt::Key_Backspace);
  ui_.Type("zed");
  ASSERT_TRUE(ui_.WaitForText("parsedAppName_0", "Zed")) << ui_.Dump();
  EXPECT_FALSE(ui_.Visible("parsedApp_1"));
  ui_.Pump();
  EXPECT_EQ(box("parsedAppsPopup"), shown);

  ASSERT_TRUE(ui_.Click("parsedApp_0"));
  ASSERT_TRUE(ui_.WaitForItem("addEditAppConfirm")) << ui_.Dump();
  ASSERT_TRUE(ui_.Click("addEditAppConfirm"));
  ASSERT_TRUE(ui_.WaitForText("addEditAppTitle", "App added")) << ui_.Dump();
  ui_.PressKey(Qt::Key_Escape);
  ASSERT_TRUE(ui_.WaitForGone("addEditAppDialog")) << ui_.Dump();
  ASSERT_TRUE(ui_.WaitForGone("addAppPopup", std::chrono::seconds(5))) << ui_.Dump();
  EXPECT_TRUE(std::none_of(Navigator().dialogs().begin(), Navigator().dialogs().end(),
                           [](const auto& d) { return d && d->isOpen(); }));

  // The workspace's apps: the same message for a search without a match.
  ASSERT_TRUE(ui_.Click("appsAddApp_raised"));
  PickHost("h-2");
  ASSERT_TRUE(ui_.WaitForItem("addAppExisting")) << ui_.Dump();
  ASSERT_TRUE(ui_.Click("addAppExisting"));
  ASSERT_TRUE(ui_.WaitForItem("existingApp_a-2")) << ui_.Dump();
  EXPECT_TRUE(PlaceholderReads("existingAppsSearch"));
  ASSERT_TRUE(ui_.Click("existingAppsSearch"));
  ui_.Type("xterm");
  EXPECT_TRUE(ui_.WaitForText("existingAppsMessage", "No apps match your search.")) << ui_.Dump();
}

// The command field takes a command line: the hint under it says what an
// empty command means until an error takes its place; a quote left open is
// refused, the mended line is saved as typed. A picked file whose path has
// a blank becomes one quoted word, which the form takes.
TEST_F(AppsUiTest, TheCommandIsACommandLineAndAnEmptyOneStreamsTheDesktop) {
  events_->SendApp("Shell", "");
  StartManaging();
  auto openLocalApp = [&] {
    ASSERT_TRUE(ui_.Click("appsAddApp_raised"));
    PickHost("h-1");
    ASSERT_TRUE(ui_.WaitForItem("addAppLocal")) << ui_.Dump();
    ASSERT_TRUE(ui_.Click("addAppLocal"));
  };
  openLocalApp();
  ASSERT_TRUE(ui_.WaitForItem("parsedApp_0")) << ui_.Dump();
  ASSERT_TRUE(ui_.Click("parsedApp_0"));
  ASSERT_TRUE(ui_.WaitForItem("appCmdField")) << ui_.Dump();
  EXPECT_EQ(ui_.Text("appCmdHint"), "Leave empty to stream the whole desktop");

  ASSERT_TRUE(ui_.Click("appCmdField"));
  ui_.Type("sh -c \"sleep 1");
  ASSERT_TRUE(ui_.Click("addEditAppConfirm"));
  ASSERT_TRUE(ui_.WaitForText("appCmdError", "Provide a valid .exe or .app path, or URI scheme")) << ui_.Dump();
  EXPECT_FALSE(ui_.Visible("appCmdHint"));
  EXPECT_TRUE(Requests("POST", "/workspaces/ws-1/hosts/h-1/apps").empty());
  ASSERT_TRUE(ui_.Click("appCmdField"));  // the cursor goes to the end of the short text
  ui_.Type("\"");
  ASSERT_TRUE(ui_.Click("addEditAppConfirm"));
  ASSERT_TRUE(ui_.WaitForText("addEditAppTitle", "App added")) << ui_.Dump();
  auto posts = Requests("POST", "/workspaces/ws-1/hosts/h-1/apps");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(Json::parse(posts[0].body).value("cmd", ""), "sh -c \"sleep 1\"");
  ASSERT_TRUE(ui_.Click("addEditAppDone"));
  ASSERT_TRUE(ui_.WaitForGone("addAppPopup")) << ui_.Dump();

  TempDir dir{"velmora-apps"};
  const std::string path = dir.File("My Tool");
  WriteFile(path, "#!/bin/sh\n");
  ::chmod(path.c_str(), 0755);
  screens::SetAppFilePickerForTests([path](QQuickItem*, screens::FilePickerDone done) {
    done(QString::fromStdString(path));
  });
  openLocalApp();
  ASSERT_TRUE(ui_.WaitForItem("parsedAppsFolder")) << ui_.Dump();
  ASSERT_TRUE(ui_.Click("parsedAppsFolder"));
  ASSERT_TRUE(ui_.WaitForItem("addEditAppDialog")) << ui_.Dump();
  EXPECT_EQ(ui_.Text("appCmdField"), "\"" + path + "\"");
  ASSERT_TRUE(ui_.Click("addEditAppConfirm"));
  ASSERT_TRUE(ui_.WaitForText("addEditAppTitle", "App added")) << ui_.Dump();
}

// The real plug-in scans this computer whenever "Add local app" opens: an
// application installed while the app runs is offered the next time, and
// what was offered before stays.
TEST_F(AppsUiTest, AnAppInstalledWhileTheAppRunsIsOfferedWhenTheLocalPickerOpensAgain) {
  // Only the test's own application folders (and no Steam library).
  const std::string old_dirs = qEnvironmentVariable("XDG_DATA_DIRS").toStdString();
  const std::string old_home = qEnvironmentVariable("HOME").toStdString();
  setenv("XDG_DATA_DIRS", ui_.dir().File("system").c_str(), 1);
  setenv("HOME", ui_.dir().File("home").c_str(), 1);
  const std::string apps = ui_.dir().File("data") + "/applications";
  std::filesystem::create_directories(apps);
  auto install = [&](const std::string& file, const std::string& name) {
    WriteFile(apps + "/" + file, "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=/bin/true\n");
  };
  install("first-tool.desktop", "First Tool");
  ui_.Start({.signed_in = true});
  ASSERT_TRUE(ui_.WaitForItem("appsAddApp_raised")) << ui_.Dump();
  auto offered = [&] {
    std::vector<std::string> names;
    for (int i = 0; ui_.Visible("parsedAppName_" + std::to_string(i)); ++i) {
      names.push_back(ui_.Text("parsedAppName_" + std::to_string(i)));
    }
    std::sort(names.begin(), names.end());
    return names;
  };
  auto openLocalPicker = [&] {
    ASSERT_TRUE(ui_.Click("appsAddApp_raised"));
    PickHost("h-2");
    ASSERT_TRUE(ui_.WaitForItem("addAppLocal")) << ui_.Dump();
    ASSERT_TRUE(ui_.Click("addAppLocal"));
  };
  openLocalPicker();
  ASSERT_TRUE(ui_.WaitUntil([&] { return offered() == std::vector<std::string>{"First Tool"}; })) << ui_.Dump();
  ASSERT_TRUE(ui_.Click("parsedAppsBack"));
  ASSERT_TRUE(ui_.WaitForGone("parsedAppsPopup"));
  ASSERT_TRUE(ui_.Click("addAppCancel"));
  ASSERT_TRUE(ui_.WaitForGone("addAppPopup"));

  install("second-tool.desktop", "Second Tool");
  openLocalPicker();
  EXPECT_TRUE(ui_.WaitUntil([&] {
    return offered() == std::vector<std::string>{"First Tool", "Second Tool"};
  })) << ui_.Dump();
  setenv("XDG_DATA_DIRS", old_dirs.c_str(), 1);
  setenv("HOME", old_home.c_str(), 1);
}

// The name a picked file gives its app: a desktop entry's Name where it has
// one, else the file's own name.
TEST(AppFileChoice, APickedFileNamesItsApp) {
  TempDir dir{"velmora-apps"};
  struct Case {
    const char* file;
    const char* contents;
    const char* name;
  };
  const Case cases[] = {
      {"python3.11.desktop", "[Desktop Entry]\nType=Application\nName=Python (v3.11)\nName[de]=Python\n", "Python (v3.11)"},
      {"nameless.desktop", "[Desktop Entry]\nType=Application\nExec=true\n", "nameless.desktop"},
      {"not-an-entry.desktop", "just text\n", "not-an-entry.desktop"},
      {"run-me", "#!/bin/sh\n", "run-me"},
  };
  for (const Case& c : cases) {
    WriteFile(dir.File(c.file), c.contents);
    EXPECT_EQ(screens::PickedAppName(QString::fromStdString(dir.File(c.file))).toStdString(), c.name) << c.file;
  }
}

// A long path in the app's info breaks between its parts, never inside a
// word: each line of the laid-out text ends at a '/', a '-' or a blank.
TEST_F(AppsUiTest, ALongPathInTheAppInfoBreaksBetweenItsParts) {
  Start();
  api::App app;
  app.name = "Calculator";
  app.cmd = "/usr/share/applications/org.example.Calculator-with-a-rather-long-name/bin/calculator-launcher.desktop";
  screens::ShowAppDetailsPopup(Navigator(), app);
  ASSERT_TRUE(ui_.WaitForItem("appInfoCmd")) << ui_.Dump();
  QQuickItem* text = ui_.Find("appInfoCmd");
  ASSERT_TRUE(text);
  const QString shown = text->property("text").toString();
  ASSERT_GT(text->property("lineCount").toInt(), 1) << shown.toStdString();
  QTextLayout layout(shown, text->property("font").value<QFont>());
  QTextOption option;
  option.setWrapMode(static_cast<QTextOption::WrapMode>(text->property("wrapMode").toInt()));
  layout.setTextOption(option);
  layout.beginLayout();
  std::vector<QString> lines;
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(text->width());
    lines.push_back(shown.mid(line.textStart(), line.textLength()));
  }
  layout.endLayout();
  ASSERT_GT(lines.size(), 1u);
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    const QChar last = lines[i].back();
    EXPECT_TRUE(last == '/' || last == '-' || last == ' ') << "line " << i << ": " << lines[i].toStdString();
  }
}

// The system's file dialog (no stand-in) opens over the window; cancelling
// it changes nothing.
TEST_F(AppsUiTest, SystemFilePickerOpensAndCancelChangesNothing) {
  StartManaging();
  ASSERT_TRUE(ui_.Click("appsAddApp_raised"));
  PickHost("h-1");
  ASSERT_TRUE(ui_.WaitForItem("addAppLocal")) << ui_.Dump();
  ASSERT_TRUE(ui_.Click("addAppLocal"));
  ASSERT_TRUE(ui_.WaitForItem("parsedAppsFolder")) << ui_.Dump();
  QQuickItem* folder = ui_.Find("parsedAppsFolder");
  auto file_dialog = [&]() -> QObject* {
    for (QObject* o : folder->findChildren<QObject*>()) {
      if (QString(o->metaObject()->className()).contains("FileDialog")) return o;
    }
    return nullptr;
  };
  ASSERT_TRUE(ui_.Click("parsedAppsFolder"));
  ASSERT_TRUE(ui_.WaitUntil([&] { return file_dialog() != nullptr; })) << ui_.Dump();
  QObject* dialog = file_dialog();
  QMetaObject::invokeMethod(dialog, "reject");
  ASSERT_TRUE(ui_.WaitUntil([&] { return file_dialog() == nullptr; }));
  ui_.Pump(std::chrono::milliseconds(100));
  EXPECT_FALSE(ui_.Visible("addEditAppDialog"));
  EXPECT_TRUE(ui_.Visible("parsedAppsPopup"));
}

TEST_F(AppsUiTest, AppDialogShowsAnErrorUnlessTheSaveGaveTheAppBack) {
  Start();
  ASSERT_TRUE(ui_.WaitForItem("appsAddApp_raised")) << ui_.Dump();
  // The backend answers without the app: nothing was added.
  ui_.backend().Script("POST", "/workspaces/ws-1/hosts/h-1/apps", {.status = 200, .body = "{}"});
  app::ScreenContext context{*ui_.container(), Navigator()};
  screens::AddEditAppOptions options;
  api::App app;
  app.name = "  Zed  ";
  app.cmd = "./notes";
  app.iconUrl = "http://";
  options.app = app;
  state::ProviderContainer* container = ui_.container();
  options.onSave = [container](api::App a) { return screens::AddAppToHost(*container, "h-1", std::move(a)); };
  screens::ShowAddEditAppShortcutDialog(context, options);
  ASSERT_TRUE(ui_.WaitForItem("addEditAppConfirm")) << ui_.Dump();
  // Checked only on confirm.
  EXPECT_FALSE(ui_.Visible("appCmdError"));
  ASSERT_TRUE(ui_.Click("addEditAppConfirm"));
  EXPECT_EQ(ui_.Text("appCmdError"), "Provide a valid .exe or .app path, or URI scheme");
  EXPECT_EQ(ui_.Text("appIconError"), "Invalid URL");
  EXPECT_TRUE(Requests("POST", "/workspaces/ws-1/hosts/h-1/apps").empty());

  auto* dialog = TopDialog<screens::AddEditAppShortcutDialog>();
  ASSERT_NE(dialog, nullptr);
  // A program this computer lacks is said under the field, not refused:
  // the computer that runs the app may have it.
  dialog->setCmd("photo-editor-not-here -e top");
  ASSERT_TRUE(ui_.WaitForText("appCmdNote",
                              "photo-editor-not-here is not a program on this computer; the computer that runs the app needs it."))
      << ui_.Dump();
  dialog->setCmd(" steam://rungameid/1 ");
  dialog->setIconUrl(" https://cdn.example.com/zed.png ");
  ASSERT_TRUE(ui_.Click("addEditAppConfirm"));
  ASSERT_TRUE(ui_.WaitForText("addEditAppError", "Could not add app.")) << ui_.Dump();
  EXPECT_EQ(ui_.Text("addEditAppTitle"), "Add new app");
  EXPECT_FALSE(ui_.Visible("addEditAppDone"));
  const auto posts = Requests("POST", "/workspaces/ws-1/hosts/h-1/apps");
  ASSERT_EQ(posts.size(), 1u);
  const Json body = Json::parse(posts[0].body);
  EXPECT_EQ(body.value("name", ""), "Zed");
  EXPECT_EQ(body.value("cmd", ""), "steam://rungameid/1");
  EXPECT_EQ(body.value("iconUrl", ""), "https://cdn.example.com/zed.png");
  // The preview waits for typing to pause, then takes the checked address.
  ASSERT_TRUE(ui_.WaitUntil([&] { return dialog->previewUrl() == "https://cdn.example.com/zed.png"; }));
  dialog->setIconUrl("file:///etc/passwd");
  ui_.Pump(std::chrono::milliseconds(screens::AddEditAppShortcutDialog::kPreviewDelayMs + 200));
  EXPECT_EQ(dialog->previewUrl(), "");
}

TEST_F(AppsUiTest, DetailsAttachDetachEditAndDelete) {
  ui_.backend().AddApp(ws_, {{"id", "a-9"}, {"name", "Zed"}});
  Start();
  Navigator().go("/apps/a-1");
  ASSERT_TRUE(ui_.WaitForText("appName", "Notes")) << ui_.Dump();
  ASSERT_TRUE(ui_.WaitForItem("appHostTile_h-1")) << ui_.Dump();
  EXPECT_EQ(ui_.Text("launchOnTitle"), "Launch on:");
  EXPECT_TRUE(ui_.Visible("appTagChip_work"));

  // Attach: every editable computer, the one that has the app already
  // included; the body is the id alone.
  ASSERT_TRUE(ui_.Click("attachHostTile"));
  ASSERT_TRUE(ui_.WaitForItem("hostRow_h-2")) << ui_.Dump();
  EXPECT_EQ(ui_.Text("hostSelectTitle"), "Select computer");
  EXPECT_TRUE(ui_.Visible("hostRow_h-1"));
  EXPECT_FALSE(ui_.Visible("hostRow_h-3"));
  ASSERT_TRUE(ui_.Click("hostRow_h-2"));
  ASSERT_TRUE(ui_.WaitForItem("appHostTile_h-2")) << ui_.Dump();
  const auto attach = Requests("POST", "/workspaces/ws-1/apps/a-1/hosts");
  ASSERT_EQ(attach.size(), 1u);
  EXPECT_EQ(Json::parse(attach[0].body), Json({{"id", "h-2"}}));

  // Detach is optimistic, and the computer comes back after a refusal.
  ui_.backend().Script("DELETE", "/workspaces/ws-1/apps/a-1/hosts/h-2",
                       {.status = 500, .body = "{}", .delay = std::chrono::milliseconds(1500), .times = 1});
  auto* screen = qobject_cast<screens::AppDetailsScreen*>(Navigator().topScreen());
  ASSERT_NE(screen, nullptr);
  screen->detachHost("h-2");
  ASSERT_TRUE(ui_.WaitForGone("appHostTile_h-2", std::chrono::milliseconds(1000)));
  ASSERT_TRUE(ui_.WaitForItem("appHostTile_h-2")) << ui_.Dump();

  // Edit: the edit texts; a taken name keeps the form with the backend's message.
  ASSERT_TRUE(ui_.Click("appEditPencil"));
  ASSERT_TRUE(ui_.WaitForItem("addEditAppDialog")) << ui_.Dump();
  EXPECT_EQ(ui_.Text("addEditAppTitle"), "Edit app");
  EXPECT_EQ(ui_.Text("addEditAppConfirm"), "Apply");
  auto* edit = TopDialog<screens::AddEditAppShortcutDialog>();
  ASSERT_NE(edit, nullptr);
  edit->setName("Zed");
  ASSERT_TRUE(ui_.Click("addEditAppConfirm"));
  ASSERT_TRUE(ui_.WaitForText("addEditAppError", "App with this name already exists.")) << ui_.Dump();
  EXPECT_EQ(ui_.Text("appNameField"), "Zed");
  edit->setName("Notes 2");
  ASSERT_TRUE(ui_.Click("addEditAppConfirm"));
  ASSERT_TRUE(ui_.WaitForText("addEditAppTitle", "App updated")) << ui_.Dump();
  EXPECT_EQ(ui_.Text("addEditAppSuccess"), "The app data has been successfully updated");
  ASSERT_TRUE(ui_.Click("addEditAppDone"));
  ASSERT_TRUE(ui_.WaitForText("appName", "Notes 2")) << ui_.Dump();

  // Delete: "Cancel" keeps the page; "Delete forever" closes it.
  ASSERT_TRUE(ui_.Click("appDelete_raised"));
  ASSERT_TRUE(ui_.WaitForItem("deleteAppDialog")) << ui_.Dump();
  EXPECT_EQ(ui_.Text("deleteAppTitle"), "Delete app?");
  EXPECT_EQ(ui_.Text("deleteAppContent"), "Are you sure you want to delete app Notes 2?");
  ASSERT_TRUE(ui_.Click("deleteAppCancel"));
  ASSERT_TRUE(ui_.WaitForGone("deleteAppDialog"));
  EXPECT_TRUE(ui_.Visible("appName"));
  ASSERT_TRUE(ui_.Click("appDelete_raised"));
  ASSERT_TRUE(ui_.WaitForItem("deleteAppConfirm"));
  ASSERT_TRUE(ui_.Click("deleteAppConfirm"));
  ASSERT_TRUE(ui_.WaitUntil([&] { return Navigator().depth() == 1; }));
  ASSERT_TRUE(ui_.WaitUntil([] { return widgets::SnackBarMessenger::instance().text() == "Notes 2 deleted"; }));
  EXPECT_TRUE(ui_.backend().Apps(ws_).size() == 2);
}

TEST_F(AppsUiTest, NarrowDetailsListRowsAndDetachFromAnInactiveComputer) {
  ui_.backend().AddHost(ws_, {{"id", "h-4"}, {"name", "Old"}, {"active", false}, {"canEdit", true}});
  ui_.backend().AttachApp(ws_, "h-4", "a-1");
  ui_.Start({.width = 500, .height = 720, .signed_in = true, .app_events = events_});
  ASSERT_TRUE(ui_.WaitForItem("appsScreen")) << ui_.Dump();
  Navigator().go("/apps/a-1");
  ASSERT_TRUE(ui_.WaitForItem("appHostRow_h-4")) << ui_.Dump();
  EXPECT_EQ(ui_.Text("launchOnTitle"), "Launch on: ");
  EXPECT_TRUE(ui_.Visible("appMenuButton"));
  EXPECT_FALSE(ui_.Visible("appRefresh_raised"));
  EXPECT_TRUE(ui_.Visible("attachHostRow"));
  EXPECT_TRUE(ui_.Enabled("appHostRow_h-1"));
  EXPECT_FALSE(ui_.Enabled("appHostRow_h-4"));
  // Greyed in the theme's dimmed shade (the dark theme's, by default).
  EXPECT_EQ(ui_.Find("appHostRowName_h-4")->property("color").value<QColor>(),
            QColor::fromRgba(theme::DarkTheme::themeData().dimmedText));
  ASSERT_TRUE(OpenMenu("appHostRowMenu_h-4", "appHostDetach_h-4")) << ui_.Dump();
  ASSERT_TRUE(ui_.Click("appHostDetach_h-4"));
  ASSERT_TRUE(ui_.WaitForGone("appHostRow_h-4")) << ui_.Dump();
  ASSERT_TRUE(ui_.WaitUntil([&] { return Requests("DELETE", "/workspaces/ws-1/apps/a-1/hosts/h-4").size() == 1; }));
}

TEST_F(AppsUiTest, AutoConnectRouteAsksOnceAndExplainsMissingRights) {
  ui_.backend().AttachApp(ws_, "h-2", "a-1");
  Start();
  Navigator().go("/apps/a-1/hosts/h-1");
  ASSERT_TRUE(ui_.WaitUntil([&] { return OpenedByName("ConnectDialog").size() == 1; })) << ui_.Dump();
  EXPECT_EQ(OpenedByName("ConnectDialog")[0], "ConnectDialog appId=a-1 confirm=1 hostId=h-1");
  auto* screen = qobject_cast<screens::AppDetailsScreen*>(Navigator().topScreen());
  ASSERT_NE(screen, nullptr);
  screen->refresh();
  ASSERT_TRUE(ui_.WaitForItem("appHostTile_h-1"));
  ui_.Pump(std::chrono::milliseconds(300));
  EXPECT_EQ(OpenedByName("ConnectDialog").size(), 1u);

  // Without the right to connect: the explanation instead, nothing to connect.
  Navigator().go("/");
  Navigator().go("/apps/a-1/hosts/h-2");
  ASSERT_TRUE(ui_.WaitUntil([&] { return OpenedByName("ConnectPermissionsDialog").size() == 1; })) << ui_.Dump();
  EXPECT_EQ(OpenedByName("ConnectDialog").size(), 1u);
  // A computer the app is not on: no dialog.
  Navigator().go("/");
  Navigator().go("/apps/a-1/hosts/h-3");
  ASSERT_TRUE(ui_.WaitForItem("appHostTile_h-1"));
  ui_.Pump(std::chrono::milliseconds(300));
  EXPECT_EQ(OpenedByName("ConnectDialog").size(), 1u);
  EXPECT_EQ(OpenedByName("ConnectPermissionsDialog").size(), 1u);
}

// "Learn more" of a help popup opens its page of the product's web site:
// the built-in address, or the one VELMORA_WEB_SITE_URL names.
TEST_F(AppsUiTest, LearnMoreOpensTheHelpPageOnTheWebSite) {
  auto launcher = std::make_shared<platform::RecordingUrlLauncher>();
  widgets::SetWidgetsUrlLauncher(launcher);
  Start();
  auto learn_more = [&] {
    EXPECT_TRUE(ui_.Click("appsHelp_area"));
    EXPECT_TRUE(ui_.WaitForItem("helpTooltipText")) << ui_.Dump();
    QQuickItem* text = ui_.Find("helpTooltipText");
    bool clicked = false;
    for (int y = 2; text && !clicked && y < text->height(); y += 3) {
      for (int x = 2; !clicked && x < text->width(); x += 3) {
        QString link;
        QMetaObject::invokeMethod(text, "linkAt", Q_RETURN_ARG(QString, link), Q_ARG(qreal, x), Q_ARG(qreal, y));
        if (link.isEmpty()) continue;
        QTest::mouseClick(ui_.window(), Qt::LeftButton, Qt::NoModifier, text->mapToScene(QPointF(x, y)).toPoint());
        clicked = true;
      }
    }
    EXPECT_TRUE(clicked);
    EXPECT_TRUE(ui_.WaitForGone("helpTooltip"));
  };
  unsetenv("VELMORA_WEB_SITE_URL");
  learn_more();
  setenv("VELMORA_WEB_SITE_URL", "https://site.example.test/", 1);
  learn_more();
  unsetenv("VELMORA_WEB_SITE_URL");
  widgets::SetWidgetsUrlLauncher(nullptr);
  EXPECT_EQ(launcher->launched(), (std::vector<std::string>{"https://velmora.com/docs/apps/adding-apps",
                                                                  "https://site.example.test/docs/apps/adding-apps"}));
}

TEST_F(AppsUiTest, HostAppLibraryLaunchesRemovesAndAdds) {
  Start();
  ASSERT_TRUE(Navigator().showDialog("HostAppLibrary", {{"hostId", "h-1"}}, true));
  ASSERT_TRUE(ui_.WaitForItem("libraryApp_a-1")) << ui_.Dump();
  EXPECT_EQ(ui_.Text("libraryTitle"), "Apps library");
  // Editing shows once the computer's rights are known.
  ASSERT_TRUE(ui_.WaitForItem("libraryAddTile")) << ui_.Dump();
  // Clicked again until it lands: the dialog may still be settling its layout.
  ASSERT_TRUE(ui_.WaitUntil([&] { return ui_.Click("libraryApp_a-1") && OpenedByName("ConnectDialog").size() == 1; }));
  EXPECT_EQ(OpenedByName("ConnectDialog")[0], "ConnectDialog appId=a-1 hostId=h-1");
  Navigator().pop();
  // "Remove": gone before the backend answers.
  ui_.backend().Script("DELETE", "/workspaces/ws-1/hosts/h-1/apps/a-1",
                       {.delay = std::chrono::milliseconds(1500)});
  ASSERT_TRUE(OpenMenu("libraryApp_a-1_menu", "libraryApp_a-1_remove")) << ui_.Dump();
  ASSERT_TRUE(ui_.Click("libraryApp_a-1_remove"));
  ASSERT_TRUE(ui_.WaitForGone("libraryApp_a-1", std::chrono::milliseconds(1000)));
  ASSERT_TRUE(ui_.Click("libraryAddTile"));
  ASSERT_TRUE(ui_.WaitForItem("addAppPopup")) << ui_.Dump();
  EXPECT_FALSE(ui_.Visible("addAppSteps"));
}

double Luminance(const QColor& c) {
  auto channel = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
  return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

// The suggestions' faint names still read on the page in both themes
// (at 30 % opacity they were 1.8:1).
TEST_F(AppsUiTest, SuggestedNamesReadInBothThemes) {
  events_->SendApp("Zed", "/usr/bin/zed");
  Start();
  ASSERT_TRUE(ui_.WaitForItem("suggestedTile_0_name")) << ui_.Dump();
  for (int pass = 0; pass < 2; ++pass) {
    const theme::ThemeData data = ui_.container()->read(providers::themeProvider);
    const char* name = data.brightness == theme::Brightness::kDark ? "dark" : "light";
    QQuickItem* label = ui_.Find("suggestedTile_0_name");
    ASSERT_TRUE(label);
    ASSERT_TRUE(ui_.WaitUntil([&] { return label->property("color").value<QColor>() == QColor::fromRgba(data.dimmedText); }))
        << name << " " << label->property("color").value<QColor>().name().toStdString();
    // Nothing between the label and the tab fades it.
    for (QQuickItem* item = label; item && item->objectName() != "appsScreen"; item = item->parentItem()) {
      EXPECT_EQ(item->opacity(), 1.0) << name << ": " << item->objectName().toStdString();
    }
    const double a = Luminance(label->property("color").value<QColor>()), b = Luminance(QColor::fromRgba(data.surface));
    EXPECT_GE((std::max(a, b) + 0.05) / (std::min(a, b) + 0.05), 4.5) << name;
    ui_.container()->readNotifier(providers::themeProvider).toggleTheme();
  }
}

// The tile's "Remove" pop-up in the theme's colours: as drawn, its text
// reads on its background in both themes (it was white in the dark one).
TEST_F(AppsUiTest, TheTilesRemovePopUpTakesTheThemesColours) {
  Start();
  for (int pass = 0; pass < 2; ++pass) {
    const theme::ThemeData data = ui_.container()->read(providers::themeProvider);
    const char* name = data.brightness == theme::Brightness::kDark ? "dark" : "light";
    ASSERT_TRUE(Navigator().showDialog("HostAppLibrary", {{"hostId", "h-1"}}, true));
    ASSERT_TRUE(ui_.WaitForItem("libraryApp_a-1_menu")) << ui_.Dump();
    ASSERT_TRUE(OpenMenu("libraryApp_a-1_menu", "libraryApp_a-1_remove")) << ui_.Dump();
    QQuickItem* entry = ui_.Find("libraryApp_a-1_remove");
    QQuickItem* text = ui_.Find("libraryApp_a-1_removeText");
    ASSERT_TRUE(entry && text);
    EXPECT_EQ(text->property("color").value<QColor>(), QColor::fromRgba(data.onSurface)) << name;
    ui_.Pump(std::chrono::milliseconds(400));  // the menu's opening has ended
    if (const char* dir = std::getenv("VELMORA_UI_SCREENSHOTS")) {
      ui_.Grab().save(QString::fromStdString(std::string(dir) + "/apps_remove_menu_" + name + ".png"), "PNG");
    }
    const QImage shot = ui_.Grab();
    const QPointF right = entry->mapToScene(QPointF(entry->width() - 6, entry->height() / 2));
    const QColor background = shot.pixelColor((right * shot.devicePixelRatio()).toPoint());
    const double a = Luminance(background), b = Luminance(QColor::fromRgba(data.onSurface));
    EXPECT_GE((std::max(a, b) + 0.05) / (std::min(a, b) + 0.05), 4.5)
        << name << ": text on " << background.name().toStdString();
    ui_.PressKey(Qt::Key_Escape);
    ASSERT_TRUE(ui_.WaitForGone("libraryApp_a-1_remove"));
    Navigator().pop();
    ASSERT_TRUE(ui_.WaitForGone("libraryApp_a-1_menu"));
    ui_.container()->readNotifier(providers::themeProvider).toggleTheme();
  }
}

// Pulls on the tab and on the app page show their indicator until the
// reload has ended; the page's "Refresh" keeps the page while only its
// computers reload; its back chevron returns to the tab.
TEST_F(AppsUiTest, PullsRefreshAndTheBackChevronOfTheAppPage) {
  Start();
  EXPECT_EQ(ui_.PullShowsIndicatorUntilReloaded("appsGrid", "appsPullIndicator", "/workspaces/ws-1/apps"), "");
  ASSERT_TRUE(ui_.WaitForItem("appTile_a-1")) << ui_.Dump();
  ASSERT_TRUE(ui_.Click("appTile_a-1"));
  ASSERT_TRUE(ui_.WaitForText("appName", "Notes")) << ui_.Dump();
  ASSERT_TRUE(ui_.WaitForItem("appHostTile_h-1")) << ui_.Dump();

  auto* screen = qobject_cast<screens::AppDetailsScreen*>(Navigator().topScreen());
  ASSERT_NE(screen, nullptr);
  std::vector<std::string> phases;
  QObject::connect(screen, &screens::AppDetailsScreen::changed, screen,
                   [&] { phases.push_back(screen->phase().toStdString()); });
  const std::string hosts = "/workspaces/ws-1/apps/a-1/hosts";
  ui_.backend().Script("GET", hosts, {.times = 1, .held = true});
  const size_t before = Requests("GET", hosts).size();
  const size_t app_lists = Requests("GET", "/workspaces/ws-1/apps").size();
  ASSERT_TRUE(ui_.Click("appRefresh_raised"));
  ASSERT_TRUE(ui_.WaitUntil([&] { return Requests("GET", hosts).size() > before; }));
  // The computers show placeholders; the header stays.
  EXPECT_FALSE(ui_.Visible("appHostTile_h-1"));
  EXPECT_TRUE(ui_.Visible("appName"));
  ui_.backend().ReleaseHeld();
  ASSERT_TRUE(ui_.WaitForItem("appHostTile_h-1")) << ui_.Dump();
  // The app is looked up in the list as held, which is not fetched again.
  EXPECT_EQ(Requests("GET", "/workspaces/ws-1/apps").size(), app_lists);
  for (const auto& phase : phases) EXPECT_EQ(phase, "loaded");

  EXPECT_EQ(ui_.PullShowsIndicatorUntilReloaded("appHostsGrid", "appDetailsPullIndicator", hosts), "");
  ASSERT_TRUE(ui_.Click("appDetailsBack"));
  ASSERT_TRUE(ui_.WaitUntil([&] { return Navigator().depth() == 1; })) << ui_.Dump();
  EXPECT_EQ(Navigator().location().toStdString(), "/");
  EXPECT_TRUE(ui_.WaitForItem("appTile_a-1"));
}

// A tile that gains focus with its top above the visible part of the
// grid scrolls the grid until that top is at the top; one whose top is in view
// scrolls nothing.
TEST_F(AppsUiTest, AFocusedTileAboveTheVisibleAreaScrollsIntoView) {
  for (int i = 0; i < 40; ++i) {
    const std::string id = "x-" + std::to_string(i);
    ui_.backend().AddApp(ws_, {{"id", id}, {"name", "App " + std::to_string(i)}});
    ui_.backend().AttachApp(ws_, "h-1", id);
  }
  ui_.Start({.width = 800, .height = 480, .signed_in = true, .app_events = events_});
  ASSERT_TRUE(ui_.WaitForItem("appTile_x-39")) << ui_.Dump();
  QQuickItem* tile = ui_.Find("appTile_x-0");
  ASSERT_NE(tile, nullptr);
  // The grid's scrolling list: the tile's nearest scrolling ancestor.
  QQuickItem* flick = tile->parentItem();
  while (flick && !flick->inherits("QQuickFlickable")) flick = flick->parentItem();
  ASSERT_NE(flick, nullptr);
  auto content = [&] { return flick->property("contentItem").value<QQuickItem*>(); };
  auto contentY = [&] { return flick->property("contentY").toDouble(); };
  flick->setProperty("contentY", 700);
  ui_.Pump();
  const double top = tile->mapToItem(content(), QPointF(0, 0)).y();
  ASSERT_LT(top, contentY());
  tile->forceActiveFocus();
  // The scroll is animated: wait for its end, where it rests on the top.
  ASSERT_TRUE(ui_.WaitUntil([&] { return std::abs(contentY() - top) < 1e-6; })) << contentY() << " vs " << top;

  QQuickItem* inside = nullptr;
  for (int i = 39; i >= 0 && !inside; --i) {
    QQuickItem* t = ui_.Find("appTile_x-" + std::to_string(i));
    const double y = t->mapToItem(content(), QPointF(0, 0)).y();
    if (y > contentY() + 1 && y < contentY() + flick->height()) inside = t;
  }
  ASSERT_NE(inside, nullptr);
  const double before = contentY();
  inside->forceActiveFocus();
  ui_.Pump(std::chrono::milliseconds(400));
  EXPECT_DOUBLE_EQ(contentY(), before);
}


// The keyboard's first pass over the Apps tab reads the page as it is laid
// out: its app bar, the tag chips, the tiles in order, "Add more...", then
// the hosting bar, the side bar and the title bar, and round again;
// Shift+Tab goes the same way back.
TEST_F(AppsUiTest, TabFollowsThePageInReadingOrderAndShiftTabGoesBack) {
  for (int i = 0; i < 3; ++i) {
    const std::string id = "x-" + std::to_string(i);
    ui_.backend().AddApp(ws_, {{"id", id}, {"name", "App " + std::to_string(i)}});
    ui_.backend().AttachApp(ws_, "h-1", id);
  }
  Start();
  ASSERT_TRUE(ui_.WaitForItem("appTile_x-2")) << ui_.Dump();
  ASSERT_TRUE(ui_.WaitForItem("startHostingButton")) << ui_.Dump();
  ASSERT_TRUE(ui_.WaitForItem("tagChip_work")) << ui_.Dump();
  auto focused = [&] {
    QQuickItem* f = ui_.window()->activeFocusItem();
    return f ? f->objectName().toStdString() : std::string();
  };
  const std::vector<std::string> cycle = {
      "appsAddApp_raised", "appsRefresh_raised", "tagChip_All", "tagChip_work",
      "appTile_a-1", "appTile_x-0", "appTile_x-1", "appTile_x-2", "appsAddMore",
      "startHostingButton",
      "sideBarWorkspaceIcon", "sideBar_Apps", "sideBar_Computers", "sideBar_Settings", "accountIconButton",
      "feedbackButton", "themeButton"};
  std::vector<std::string> forward;
  for (size_t i = 0; i <= cycle.size(); ++i) {
    ui_.PressKey(Qt::Key_Tab);
    forward.push_back(focused());
  }
  std::vector<std::string> expected = cycle;
  expected.push_back(cycle.front());
  EXPECT_EQ(forward, expected);
  std::vector<std::string> back;
  for (size_t i = 0; i < cycle.size(); ++i) {
    ui_.PressKey(Qt::Key_Backtab);
    back.push_back(focused());
  }
  expected.assign(cycle.rbegin(), cycle.rend());
  EXPECT_EQ(back, expected);
}

// A focused tile grows to its whole cell and no further: at every width
// it stays inside the window and inside the grid's visible part.
TEST_F(AppsUiTest, AFocusedTileStaysInsideTheWindow) {
  for (int i = 0; i < 9; ++i) {
    const std::string id = "x-" + std::to_string(i);
    ui_.backend().AddApp(ws_, {{"id", id}, {"name", "App " + std::to_string(i)}});
    ui_.backend().AttachApp(ws_, "h-1", id);
  }
  ui_.Start({.width = 480, .height = 720, .signed_in = true, .app_events = events_});
  for (const int width : {480, 613, 1280}) {
    SCOPED_TRACE(width);
    ui_.Resize(width, 720);
    ASSERT_TRUE(ui_.WaitForItem("appTile_x-8")) << ui_.Dump();
    ui_.Pump(std::chrono::milliseconds(200));
    for (const std::string name : {"appTile_a-1", "appTile_x-2", "appTile_x-3", "appTile_x-8", "appsAddMore"}) {
      QQuickItem* tile = ui_.Find(name);
      ASSERT_NE(tile, nullptr) << name;
      tile->forceActiveFocus(Qt::TabFocusReason);
      ui_.Pump(std::chrono::milliseconds(250));  // the margin's animation
      QQuickItem* flick = tile->parentItem();
      while (flick && !flick->inherits("QQuickFlickable")) flick = flick->parentItem();
      ASSERT_NE(flick, nullptr);
      const QRectF at = tile->mapRectToScene(QRectF(0, 0, tile->width(), tile->height()));
      const QRectF shown = flick->mapRectToScene(QRectF(0, 0, flick->width(), flick->height()));
      EXPECT_GE(at.left(), shown.left() - 0.5) << name;
      EXPECT_LE(at.right(), shown.right() + 0.5) << name;
      EXPECT_LE(at.right(), ui_.window()->width()) << name;
      EXPECT_GE(at.left(), 0) << name;
    }
  }
}

// The fake backend's sample workspace: its app keeps its own command
// through a rename (a desktop-file id, which this system launches).
TEST(AppsSampleUiTest, TheSampleAppIsRenamedWithItsOwnCommand) {
  UiApp ui;
  ui.SeedSampleWorkspace();
  ui.backend().SetPermissions("ws-1", {{"isOwner", true}, {"workspaceId", "ws-1"}, {"workspaceName", "Studio"},
                                       {"memberId", "m-1"}, {"memberName", "Ann"}, {"canManageApps", true}});
  ui.Start({.signed_in = true});
  ASSERT_TRUE(ui.WaitForItem("appsScreen")) << ui.Dump();
  ui.main_app()->navigator().go("/apps/a-1");
  ASSERT_TRUE(ui.WaitForText("appName", "Editor")) << ui.Dump();
  ASSERT_TRUE(ui.Click("appEditPencil"));
  ASSERT_TRUE(ui.WaitForItem("addEditAppDialog")) << ui.Dump();
  const std::string cmd = ui.Text("appCmdField");
  EXPECT_FALSE(cmd.empty());
  ui.Click("appNameField");
  ui.PressKey(Qt::Key_End);
  ui.Type(" 2");
  ASSERT_TRUE(ui.Click("addEditAppConfirm"));
  ASSERT_TRUE(ui.WaitForText("addEditAppTitle", "App updated")) << ui.Dump();
  EXPECT_FALSE(ui.Visible("appCmdError"));
  ASSERT_EQ(ui.backend().Apps("ws-1").size(), 1u);
  EXPECT_EQ(ui.backend().Apps("ws-1")[0].value("name", ""), "Editor 2");
  EXPECT_EQ(ui.backend().Apps("ws-1")[0].value("cmd", ""), cmd);
}

}  // namespace
}  // namespace velmora::test
