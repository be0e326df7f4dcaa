// The app shell through its real views: sign-in gate, home page and tabs,
// navigation and the back key, deep links, theme, title bar, close guard
// and the log file.
#include <gtest/gtest.h>

#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <functional>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "common_code/src/app/main_app.h"
#include "common_code/src/login/auth_state.h"
#include "common_code/src/providers/registered_host.h"
#include "common_code/src/providers/workspace_notifiers.h"
#include "common_code/src/screens/apps/app_dialogs.h"
#include "common_code/src/screens/hosting/host_edit_dialogs.h"
#include "platform/gamepad_sdl/game_controller.h"
#include "platform/gamepad_sdl/virtual_gamepad_linux.h"
#include "platform/state/provider.h"
#include "common_code/src/widgets/snack_bar.h"
#include "tests/support/ui/ui_fixture.h"

namespace velmora::test {
namespace {

class ShellUiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ui_.backend().running());
    ASSERT_TRUE(ui_.identity().running());
    ui_.SeedSampleWorkspace();
  }
  void TearDown() override { app::MainApp::setHostingHooks({}); }
  // Tests that script the hosting state themselves replace the real one.

  // Signed in (stored token set) on the home page.
  void StartSignedIn(UiApp::Options options = {}) {
    options.signed_in = true;
    ui_.Start(options);
    ASSERT_TRUE(ui_.WaitForItem("homeTabs")) << ui_.Dump();
  }
  app::AppNavigator& nav() { return ui_.main_app()->navigator(); }
  std::string TopPlaceholder() { return ui_.Text("placeholderName"); }
  std::string LogText() { return ReadFile(ui_.LogFolder() + "/app.log"); }
  nlohmann::json Prefs() {
    std::ifstream in(ui_.PreferencesFile());
    return in ? nlohmann::json::parse(in, nullptr, false) : nlohmann::json();
  }
  void WritePrefs(const nlohmann::json& prefs) {
    std::filesystem::create_directories(std::filesystem::path(ui_.PreferencesFile()).parent_path());
    WriteFile(ui_.PreferencesFile(), prefs.dump());
  }

  UiApp ui_;
};

TEST_F(ShellUiTest, SignedOutShowsLoginScreenSignInLandsOnTheHomePageSignOutReturns) {
  ui_.Start();
  ASSERT_TRUE(ui_.WaitForItem("loginScreen")) << ui_.Dump();
  EXPECT_EQ(ui_.Text("loginHeadline"), "Remoting for gamers and creators");
  EXPECT_EQ(ui_.Text("loginPitch"),
            "Access your games, apps and desktops with gaming\u2011grade streaming technology.");
  EXPECT_EQ(ui_.Text("signInButton"), "Sign in");
  EXPECT_TRUE(ui_.Enabled("signInButton"));
  EXPECT_EQ(ui_.Text("titleText"), "Velmora");
  EXPECT_FALSE(ui_.Visible("mainScaffold"));

  ASSERT_TRUE(ui_.SignInThroughBrowser()) << ui_.Dump();
  ASSERT_TRUE(ui_.WaitForItem("homeTabs")) << ui_.Dump();
  for (const char* tab : {"sideBar_Apps", "sideBar_Computers", "sideBar_Settings"}) {
    EXPECT_TRUE(ui_.Visible(tab)) << tab;
  }
  EXPECT_TRUE(ui_.Visible("tabPage_AppsScreen"));
  EXPECT_FALSE(ui_.Visible("loginScreen"));
  if (const char* dir = std::getenv("VELMORA_UI_SCREENSHOTS")) {
    ui_.SaveScreenshot(std::string(dir) + "/home.png");
  }

  // The log file has the records, and none of the tokens.
  ASSERT_TRUE(ui_.WaitUntil([&] { return LogText().find("[INFO] AuthServiceDesktop: ") != std::string::npos; }));
  const std::string token = ui_.identity().LastAccessToken();
  ASSERT_FALSE(token.empty());
  EXPECT_EQ(LogText().find(token), std::string::npos);
  for (const auto& request : ui_.identity().Requests()) {
    for (const auto& [key, value] : request.params) {
      if (key == "code" || key == "refresh_token" || key == "code_verifier") {
        EXPECT_EQ(LogText().find(value), std::string::npos) << key;
      }
    }
  }

  auto logout = ui_.container()->readNotifier(login::authStateProvider).logout();
  ASSERT_TRUE(ui_.WaitForItem("loginScreen")) << ui_.Dump();
  EXPECT_FALSE(ui_.Visible("mainScaffold"));
}

// The window has a minimum size, and at it every tab keeps its controls in
// the window, the account menu stays below the title bar and the feedback
// form's buttons can be reached.
TEST_F(ShellUiTest, EveryScreenWorksAtTheMinimumWindowSize) {
  StartSignedIn();
  const QSize minimum = ui_.window()->minimumSize();
  ASSERT_GE(minimum.width(), 320);
  ASSERT_GE(minimum.height(), 320);
  ASSERT_LE(minimum.width(), 640);
  ASSERT_LE(minimum.height(), 600);
  ui_.Resize(minimum.width(), minimum.height());
  const QRectF window(0, 0, minimum.width(), minimum.height());
  const double title_bar = ui_.main_app()->titleBarHeight();
  // Shown, whole inside the window and below the title bar.
  auto in_view = [&](const std::string& name) {
    QQuickItem* item = ui_.Find(name);
    if (!item) return ::testing::AssertionFailure() << name << " is not shown";
    const QRectF at = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    if (!window.contains(at) || at.top() < title_bar - 0.5)
      return ::testing::AssertionFailure() << name << " lies at " << at.x() << "," << at.y() << " " << at.width()
                                           << "x" << at.height();
    return ::testing::AssertionSuccess();
  };
  const bool narrow = minimum.width() < 600;
  const std::string bar = narrow ? "bottomBar_" : "sideBar_";
  struct Tab {
    const char* name;
    std::vector<std::string> controls;
  };
  const std::vector<Tab> tabs = {
      {"Apps", {"appsTitle", "appsRefresh"}},
      {"Computers", {"hostsTitle", "hostsRefreshButton"}},
      {"Settings", {"workspaceRefresh", "workspaceCard"}},
  };
  for (const Tab& tab : tabs) {
    ASSERT_TRUE(ui_.WaitForItem(bar + tab.name)) << ui_.Dump();
    EXPECT_TRUE(in_view(bar + tab.name));
    ASSERT_TRUE(ui_.Click(bar + tab.name));
    ui_.Pump(std::chrono::milliseconds(300));
    for (const std::string& control : tab.controls) {
      EXPECT_TRUE(ui_.WaitForItem(control)) << tab.name << ": " << control << ui_.Dump();
      EXPECT_TRUE(in_view(control)) << tab.name;
    }
  }

  // The account menu, from the tab's header, below the title bar.
  ASSERT_TRUE(ui_.Click("accountIconButton"));
  ASSERT_TRUE(ui_.WaitForItem("accountMemberName")) << ui_.Dump();
  ui_.Pump(std::chrono::milliseconds(300));
  EXPECT_TRUE(in_view("accountMemberName"));
  QTest::keyClick(ui_.window(), Qt::Key_Escape);
  ASSERT_TRUE(ui_.WaitForGone("accountMemberName"));

  // The feedback form opened from the title bar: its buttons in view.
  ASSERT_TRUE(ui_.Click("feedbackButton"));
  ASSERT_TRUE(ui_.WaitForItem("feedbackSendButton")) << ui_.Dump();
  ui_.Pump(std::chrono::milliseconds(300));
  EXPECT_TRUE(in_view("feedbackSendButton"));
  EXPECT_TRUE(in_view("feedbackCancelButton"));
}

TEST_F(ShellUiTest, LoginScreenStacksWhenTallerThanWide) {
  ui_.Start({.width = 500, .height = 900});
  ASSERT_TRUE(ui_.WaitForItem("loginScreen"));
  QQuickItem* picture = ui_.Find("loginPicture");
  QQuickItem* texts = ui_.Find("loginTexts");
  ASSERT_TRUE(picture && texts);
  EXPECT_GE(texts->y(), picture->y() + picture->height() - 1);
  ui_.Resize(1280, 720);
  ASSERT_TRUE(ui_.WaitUntil([&] { return picture->x() > texts->x(); }));
}

TEST_F(ShellUiTest, RoutesStackTheirPagesAndEscapePopsThemOneByOne) {
  StartSignedIn();
  nav().go("/hosts/H7/access/members");
  ASSERT_TRUE(ui_.WaitForTopPage("HostAccessScreen hostId=H7")) << ui_.Dump();
  EXPECT_EQ(nav().depth(), 3);
  // Holding Escape pops once: repeats are ignored.
  ui_.PressKey(Qt::Key_Escape);
  ui_.PressKey(Qt::Key_Escape, /*auto_repeat=*/true);
  ASSERT_TRUE(ui_.WaitForTopPage("HostDetailsScreen hostId=H7")) << ui_.Dump();
  EXPECT_EQ(nav().location().toStdString(), "/hosts/H7/access/members");
  ui_.PressKey(Qt::Key_Escape);
  ASSERT_TRUE(ui_.WaitForItem("homeTabs"));
  EXPECT_EQ(nav().depth(), 1);
  // On the home page with nothing above it the key is left alone.
  EXPECT_FALSE(ui_.main_app()->handleKey(app::kLogicalKeyEscape, true, false));
  // The gamepad's B acts as Escape.
  nav().go("/apps/A2/hosts/H7");
  ASSERT_TRUE(ui_.WaitForTopPage("AppDetailsScreen appId=A2 hostId=H7"));
  EXPECT_TRUE(ui_.main_app()->handleKey(app::kLogicalKeyGamepadB, true, false));
  ASSERT_TRUE(ui_.WaitForItem("homeTabs"));

  // Unmatched locations log and show the home page; unroutable ones the
  // error page, whose "Home" goes back.
  nav().go("/workspace");
  ASSERT_TRUE(ui_.WaitUntil([&] { return LogText().find("[INFO] AppState: Invalid route: /workspace\n") != std::string::npos; }));
  EXPECT_TRUE(ui_.Visible("homeTabs"));
  nav().go("no-slash");
  ASSERT_TRUE(ui_.WaitForItem("notFoundScreen"));
  EXPECT_EQ(ui_.Text("notFoundTitle"), "Page not found");
  EXPECT_EQ(ui_.Text("notFoundLocation"), "no-slash");
  ASSERT_TRUE(ui_.Click("notFoundHome"));
  ASSERT_TRUE(ui_.WaitForItem("homeTabs"));

  // Pushing keeps the page beneath.
  nav().go("/hosts/H1");
  nav().push("/workspace/invitations");
  ASSERT_TRUE(ui_.WaitForTopPage("InvitationsScreen"));
  EXPECT_EQ(nav().depth(), 3);
  ui_.PressKey(Qt::Key_Escape);
  ASSERT_TRUE(ui_.WaitForTopPage("HostDetailsScreen hostId=H1"));
}

TEST_F(ShellUiTest, DialogsCloseByEscapeAndBeforeThePageBeneath) {
  StartSignedIn();
  nav().go("/hosts/H1");
  ASSERT_TRUE(ui_.WaitForTopPage("HostDetailsScreen hostId=H1"));
  ASSERT_TRUE(ui_.Click("feedbackButton"));
  ASSERT_TRUE(ui_.WaitForItem("dialog_UserFeedbackDialog")) << ui_.Dump();
  ui_.PressKey(Qt::Key_Escape);
  ASSERT_TRUE(ui_.WaitForGone("dialog_UserFeedbackDialog"));
  EXPECT_EQ(nav().depth(), 2);
  // A dialog that a click outside does not close still closes by Escape.
  std::optional<std::optional<QVariant>> result;
  nav().showDialog("SomeDialog", {}, /*dismissible=*/false, [&](std::optional<QVariant> r) { result = r; });
  ASSERT_TRUE(ui_.WaitForItem("dialog_SomeDialog"));
  ui_.PressKey(Qt::Key_Escape);
  ASSERT_TRUE(ui_.WaitForGone("dialog_SomeDialog"));
  ASSERT_TRUE(result.has_value());
  EXPECT_FALSE(result->has_value());  // dismissed: no result
}

TEST_F(ShellUiTest, EscapeClosesWhatIsInsideFirstThenTheDialog) {
  StartSignedIn();
  api::Host desk;
  desk.id = "h-1";
  desk.name = "Desk";
  app::ScreenContext context{*ui_.container(), nav()};
  std::optional<std::optional<api::Host>> result;
  screens::ShowAddEditHostDialog(context, {.isEdit = true, .host = desk},
                                 [&](std::optional<api::Host> h) { result = h; });
  ASSERT_TRUE(ui_.WaitForItem("addEditHostDialog")) << ui_.Dump();
  // The help tooltip opened inside the dialog takes the first Escape...
  ASSERT_TRUE(ui_.Click("multiSessionHelp_area"));
  ASSERT_TRUE(ui_.WaitForItem("helpTooltip"));
  ui_.PressKey(Qt::Key_Escape);
  ASSERT_TRUE(ui_.WaitForGone("helpTooltip"));
  EXPECT_TRUE(ui_.Visible("addEditHostDialog"));
  EXPECT_FALSE(result.has_value());
  // ...and the gamepad's B (the Back key) does the same.
  ASSERT_TRUE(ui_.Click("multiSessionHelp_area"));
  ASSERT_TRUE(ui_.WaitForItem("helpTooltip"));
  ui_.PressKey(Qt::Key_Back);
  ASSERT_TRUE(ui_.WaitForGone("helpTooltip"));
  EXPECT_TRUE(ui_.Visible("addEditHostDialog"));
  // With nothing inside taking it (the name field has the focus), Escape
  // closes the dialog, and only it.
  ui_.Click("hostNameField");
  ASSERT_TRUE(ui_.WaitUntil([&] { return ui_.window()->activeFocusItem() == ui_.Find("hostNameField"); }));
  ui_.PressKey(Qt::Key_Escape);
  ASSERT_TRUE(ui_.WaitForGone("addEditHostDialog"));
  ASSERT_TRUE(result.has_value());
  EXPECT_FALSE(result->has_value());
  EXPECT_EQ(nav().depth(), 1);
  EXPECT_TRUE(ui_.Visible("homeTabs"));
}

TEST_F(ShellUiTest, AGameControllersBPopsTheTopPage) {
  StartSignedIn();
  nav().go("/hosts/H7/access");
  ASSERT_TRUE(ui_.WaitForTopPage("HostAccessScreen hostId=H7")) << ui_.Dump();
  gamepad_sdl::testing::VirtualGamepad pad;
  ASSERT_TRUE(pad.ok()) << SDL_GetError();
  // The app picks the controller up by itself.
  ASSERT_TRUE(ui_.WaitUntil([] { return !gamepad_sdl::ControllerCenter::Default().Controllers().empty(); }));
  pad.SetButton(SDL_CONTROLLER_BUTTON_B, true);
  ASSERT_TRUE(ui_.WaitForTopPage("HostDetailsScreen hostId=H7")) << ui_.Dump();
  pad.SetButton(SDL_CONTROLLER_BUTTON_B, false);
  pad.SetButton(SDL_CONTROLLER_BUTTON_A, true);  // other buttons are not back
  const auto controller = gamepad_sdl::ControllerCenter::Default().Controllers().front();
  ASSERT_TRUE(ui_.WaitUntil([&] { return controller->ReadExtendedGamepad().button_a; }));
  EXPECT_EQ(nav().depth(), 2);
  pad.SetButton(SDL_CONTROLLER_BUTTON_B, true);
  ASSERT_TRUE(ui_.WaitForItem("homeTabs"));
  EXPECT_EQ(nav().depth(), 1);
}

// Over the sign-in screen the feedback button could open nothing: it is
// not shown there, and shows with the routed pages after sign-in.
TEST_F(ShellUiTest, FeedbackButtonShowsOnlyWithTheRoutedPages) {
  ui_.Start();
  ASSERT_TRUE(ui_.WaitForItem("loginScreen"));
  ASSERT_TRUE(ui_.WaitForItem("themeButton"));
  EXPECT_FALSE(ui_.Visible("feedbackButton"));
  EXPECT_FALSE(ui_.Click("feedbackButton"));
  EXPECT_TRUE(nav().dialogs().empty());
  // The name's drag area takes the room the button leaves.
  QQuickItem* drag = ui_.Find("titleDragArea");
  QQuickItem* theme = ui_.Find("themeButton");
  ASSERT_TRUE(drag && theme);
  EXPECT_EQ(drag->mapToScene({drag->width(), 0}).x(), theme->mapToScene({0, 0}).x());
  ASSERT_TRUE(ui_.SignInThroughBrowser()) << ui_.Dump();
  ASSERT_TRUE(ui_.WaitForItem("feedbackButton")) << ui_.Dump();
  ASSERT_TRUE(ui_.Click("feedbackButton"));
  EXPECT_TRUE(ui_.WaitForItem("dialog_UserFeedbackDialog")) << ui_.Dump();
}

// The control that has the keyboard focus, and the ring around it.
struct Focus {
  QQuickItem* item = nullptr;
  QQuickItem* ring = nullptr;
  // The ring shows and lies around the focused control.
  bool Shown() const {
    if (!item || !ring || !ring->isVisible()) return false;
    const QRectF around = ring->mapRectToScene(QRectF(0, 0, ring->width(), ring->height()));
    const QRectF control = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    return around.contains(control) && around.width() <= control.width() + 12;
  }
};
Focus FocusOf(UiApp& ui) {
  Focus focus;
  focus.item = ui.window()->activeFocusItem();
  focus.ring = ui.Find("focusRing");
  return focus;
}
std::string NameOf(const QQuickItem* item) {
  if (!item) return "(none)";
  const QString name = item->objectName();
  return name.isEmpty() ? std::string(item->metaObject()->className()) : name.toStdString();
}
// WCAG contrast of two opaque colours.
double Contrast(const QColor& a, const QColor& b) {
  auto luminance = [](const QColor& c) {
    auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
  };
  const double x = luminance(a), y = luminance(b);
  return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

// Enter and Return press the focused button, else the main button of the
// dialog or screen; a focused "Cancel" is pressed, not the main button; a
// focused text field keeps Enter to itself; Space still presses. A dialog a
// link opened (a web page can open one) has no main button: Enter there
// starts nothing until the user has moved to "Connect".
TEST_F(ShellUiTest, EnterPressesTheFocusedButtonElseTheMainButton) {
  ui_.backend().AttachApp("ws-1", "h-1", "a-1");
  StartSignedIn();
  auto session_posts = [&] {
    int n = 0;
    for (const auto& r : ui_.backend().requests()) n += r.method == "POST" && r.path == "/workspaces/ws-1/sessions";
    return n;
  };
  std::optional<std::optional<bool>> app_dialog_result;
  int saves = 0;
  auto open_app_dialog = [&](bool saved) {
    app_dialog_result.reset();
    app::ScreenContext context{*ui_.container(), nav()};
    screens::AddEditAppOptions options;
    options.onSave = [&saves](api::App) -> state::Task<bool> {
      ++saves;
      co_return true;
    };
    screens::ShowAddEditAppShortcutDialog(context, std::move(options),
                                          [&](std::optional<bool> r) { app_dialog_result = r; });
    ASSERT_TRUE(ui_.WaitForItem("addEditAppDialog")) << ui_.Dump();
    auto* dialog = qobject_cast<screens::AddEditAppShortcutDialog*>(nav().dialogs().back()->screen());
    ASSERT_TRUE(dialog);
    dialog->setName("Zed");
    saves = 0;
    if (saved) {
      ASSERT_TRUE(ui_.Click("addEditAppConfirm"));
      ASSERT_TRUE(ui_.WaitForText("addEditAppTitle", "App added")) << ui_.Dump();
    }
  };
  auto open_connect = [&] {
    nav().go("/");
    ASSERT_TRUE(ui_.WaitForItem("homeTabs"));
    nav().go("/hosts/h-1/apps/a-1");
    ASSERT_TRUE(ui_.WaitForItem("connectDialogConnect")) << ui_.Dump();
  };
  auto focus_on = [&](const char* name) {
    QQuickItem* item = ui_.Find(name);
    ASSERT_TRUE(item) << name;
    item->forceActiveFocus(Qt::TabFocusReason);
    ASSERT_TRUE(ui_.WaitUntil([&] { return ui_.window()->activeFocusItem() == item; })) << name;
  };
  struct Row {
    const char* screen;
    const char* focused;  // "" : nothing inside has the focus
    int key;
    const char* expected;
    std::function<void()> open;
    std::function<bool()> done;
  };
  int posts = 0;
  const Row rows[] = {
      {"connect dialog (from a link)", "", Qt::Key_Return, "nothing: the question stays, nothing sent", open_connect,
       [&] {
         ui_.Pump(std::chrono::milliseconds(300));
         return session_posts() == posts && ui_.Visible("connectDialogConnect");
       }},
      {"connect dialog (from a link)", "", Qt::Key_Enter, "nothing: the question stays, nothing sent", open_connect,
       [&] {
         ui_.Pump(std::chrono::milliseconds(300));
         return session_posts() == posts && ui_.Visible("connectDialogConnect");
       }},
      {"connect dialog (from a link)", "connectDialogConnect", Qt::Key_Return, "Connect: the session is created",
       open_connect, [&] { return session_posts() == posts + 1 && !ui_.Visible("connectDialog"); }},
      {"connect dialog (from a link)", "connectDialogCancel", Qt::Key_Return, "Cancel: closed, nothing sent",
       open_connect, [&] { return !ui_.Visible("connectDialog") && session_posts() == posts; }},
      {"connect dialog (from a link)", "connectDialogCancel", Qt::Key_Space, "Cancel: closed, nothing sent",
       open_connect, [&] { return !ui_.Visible("connectDialog") && session_posts() == posts; }},
      {"app dialog, saved", "", Qt::Key_Return, "Done: closed with true", [&] { open_app_dialog(true); },
       [&] { return app_dialog_result == std::optional<std::optional<bool>>(true); }},
      {"app dialog, form", "appNameField", Qt::Key_Return, "Add: the app is saved", [&] { open_app_dialog(false); },
       [&] { return saves == 1 && ui_.Text("addEditAppTitle") == "App added"; }},
      {"computer page", "hostDetailsRefresh_raised", Qt::Key_Return, "Refresh: the computers are fetched again",
       [&] {
         nav().go("/hosts/h-1");
         ASSERT_TRUE(ui_.WaitForItem("hostDetailsRefresh_raised")) << ui_.Dump();
         ui_.Pump(std::chrono::milliseconds(200));
         ui_.backend().ClearRequests();
       },
       [&] {
         for (const auto& r : ui_.backend().requests())
           if (r.method == "GET" && r.path == "/workspaces/ws-1/hosts") return true;
         return false;
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.screen) + " | " + (*row.focused ? row.focused : "(nothing)") + " | key " +
                 std::to_string(row.key) + " | " + row.expected);
    row.open();
    if (HasFatalFailure()) return;
    posts = session_posts();
    if (*row.focused) {
      focus_on(row.focused);
      if (HasFatalFailure()) return;
      if (std::string(row.focused) != "appNameField") {
        EXPECT_TRUE(FocusOf(ui_).Shown()) << NameOf(FocusOf(ui_).item);
      }
    }
    ui_.PressKey(row.key);
    EXPECT_TRUE(ui_.WaitUntil(row.done, std::chrono::seconds(5))) << ui_.Dump();
    // Whatever is left open goes before the next row.
    while (!nav().dialogs().empty() && nav().dialogs().back()) nav().dialogs().back()->dismiss();
    ui_.Pump();
  }
}

// The sign-in screen: Enter signs in before any Tab, and after Tab has
// put the focus, shown by its ring, on "Sign in".
TEST_F(ShellUiTest, EnterSignsInOnTheSignInScreen) {
  for (bool tab_first : {false, true}) {
    SCOPED_TRACE(tab_first ? "Tab, then Enter" : "Return at once");
    UiApp ui;
    ui.SeedSampleWorkspace();
    ui.Start();
    ASSERT_TRUE(ui.WaitForItem("signInButton")) << ui.Dump();
    ui.Pump(std::chrono::milliseconds(100));
    if (tab_first) {
      ASSERT_TRUE(ui.WaitUntil([&] {
        if (ui.window()->activeFocusItem() == ui.Find("signInButton")) return true;
        ui.PressKey(Qt::Key_Tab);
        return ui.window()->activeFocusItem() == ui.Find("signInButton");
      })) << NameOf(ui.window()->activeFocusItem());
      EXPECT_TRUE(FocusOf(ui).Shown());
    }
    ui.PressKey(tab_first ? Qt::Key_Enter : Qt::Key_Return);
    EXPECT_TRUE(ui.WaitForItem("mainScaffold", std::chrono::seconds(30))) << ui.Dump();
  }
}

// Every control that Tab reaches shows a ring around it, in both themes,
// on the home page, the Computers tab and in a dialog; the ring stands out
// from the theme's surface (and is white over the black title bar).
TEST_F(ShellUiTest, EveryTabStopShowsItsFocusInBothThemes) {
  StartSignedIn();
  QObject* theme = ui_.main_app()->themeObject();
  std::vector<std::string> unshown;
  auto walk = [&](const std::string& where, int presses) {
    QQuickItem* first = nullptr;
    for (int i = 0; i < presses; ++i) {
      ui_.PressKey(Qt::Key_Tab);
      ui_.Pump(std::chrono::milliseconds(30));
      const Focus focus = FocusOf(ui_);
      if (!focus.item || !focus.item->activeFocusOnTab()) continue;
      if (focus.item == first) break;  // once round
      if (!first) first = focus.item;
      if (!focus.Shown()) {
        unshown.push_back(where + ": " + NameOf(focus.item));
        continue;
      }
      // Whole: no side of the ring lies outside the window (the title
      // bar's buttons touch its top).
      const QRectF around = focus.ring->mapRectToScene(QRectF(0, 0, focus.ring->width(), focus.ring->height()));
      EXPECT_TRUE(QRectF(0, 0, ui_.window()->width(), ui_.window()->height()).contains(around))
          << where << ": " << NameOf(focus.item) << " ring at " << around.y() << "," << around.x();
      const QColor ring = focus.ring->property("ringColor").value<QColor>();
      const bool over_bar = focus.item->mapToScene({0, 0}).y() < ui_.main_app()->titleBarHeight();
      const QColor behind = over_bar ? QColor(Qt::black) : theme->property("surface").value<QColor>();
      EXPECT_GE(Contrast(ring, behind), 3.0) << where << ": " << NameOf(focus.item);
    }
    EXPECT_TRUE(first) << where << ": no Tab stop";
  };
  for (bool dark : {true, false}) {
    if (theme->property("dark").toBool() != dark) {
      ASSERT_TRUE(ui_.Click("themeButton"));
      ASSERT_TRUE(ui_.WaitUntil([&] { return theme->property("dark").toBool() == dark; }));
    }
    const std::string name = dark ? "dark" : "light";
    walk(name + " home", 40);
    ASSERT_TRUE(ui_.Click("sideBar_Computers"));
    ASSERT_TRUE(ui_.WaitForItem("hostsScreen"));
    walk(name + " computers", 40);
    ASSERT_TRUE(ui_.Click("feedbackButton"));
    ASSERT_TRUE(ui_.WaitForItem("dialog_UserFeedbackDialog"));
    walk(name + " feedback dialog", 12);
    nav().dialogs().back()->dismiss();
    ASSERT_TRUE(ui_.WaitForGone("dialog_UserFeedbackDialog"));
    ASSERT_TRUE(ui_.Click("sideBar_Apps"));
    if (const char* dir = std::getenv("VELMORA_UI_SCREENSHOTS")) {
      ui_.PressKey(Qt::Key_Tab);
      ui_.Pump(std::chrono::milliseconds(600));
      ui_.Grab().save(QString::fromStdString(std::string(dir) + "/focus_" + name + ".png"), "PNG");
    }
  }
  EXPECT_TRUE(unshown.empty()) << ::testing::PrintToString(unshown);
}

// Every computer card and the "+" card, every app tile and "Add more..."
// are Tab stops (before, Tab reached only the cards' menu buttons) and
// open from the keyboard as a click does, with Return, Enter or Space; a
// focused app tile grows inside its own cell: its neighbours stay put.
TEST_F(ShellUiTest, EveryCardAndTileIsATabStopAndOpensFromTheKeyboard) {
  ui_.backend().SetPermissions("ws-1", {{"isOwner", true}, {"canCreateHosts", true}, {"canManageApps", true},
                                        {"workspaceId", "ws-1"}, {"workspaceName", "Studio"}});
  ui_.backend().AddHost("ws-1", {{"id", "h-3"}, {"name", "Lab"}, {"active", true}, {"canDelete", true}});
  ui_.backend().AddHost("ws-1", {{"id", "h-4"}, {"name", "Den"}, {"active", true}});
  ui_.backend().AddApp("ws-1", {{"id", "a-2"}, {"name", "Paint"}, {"cmd", "paint.desktop"}});
  ui_.backend().AttachApp("ws-1", "h-1", "a-1");
  ui_.backend().AttachApp("ws-1", "h-1", "a-2");
  StartSignedIn();
  // The named items that Tab gives the focus to, once round.
  auto tab_stops = [&] {
    std::vector<std::string> names;
    QQuickItem* first = nullptr;
    for (int i = 0; i < 60; ++i) {
      ui_.PressKey(Qt::Key_Tab);
      ui_.Pump(std::chrono::milliseconds(20));
      QQuickItem* item = ui_.window()->activeFocusItem();
      if (!item || item == first) break;
      if (!first) first = item;
      names.push_back(NameOf(item));
    }
    return names;
  };
  // Tab (never a click) until `name` has the focus.
  auto tab_to = [&](const std::string& name) {
    QQuickItem* item = ui_.Find(name);
    for (int i = 0; item && i < 60 && ui_.window()->activeFocusItem() != item; ++i) {
      ui_.PressKey(Qt::Key_Tab);
      ui_.Pump(std::chrono::milliseconds(20));
    }
    return item && ui_.window()->activeFocusItem() == item;
  };
  auto open_tab = [&](const char* tab, const char* ready) {
    nav().go("/");
    ASSERT_TRUE(ui_.WaitForItem(tab)) << ui_.Dump();
    ASSERT_TRUE(ui_.Click(tab));
    ASSERT_TRUE(ui_.WaitForItem(ready)) << ui_.Dump();
  };

  open_tab("sideBar_Computers", "hostItem_h-4");
  if (HasFatalFailure()) return;
  const std::vector<std::string> computers = tab_stops();
  for (const char* name : {"hostItem_h-1", "hostItem_h-2", "hostItem_h-3", "hostItem_h-4", "hostsAddTile"}) {
    EXPECT_NE(std::find(computers.begin(), computers.end(), name), computers.end())
        << name << " is no Tab stop; the stops: " << ::testing::PrintToString(computers);
  }
  open_tab("sideBar_Apps", "appTile_a-2");
  if (HasFatalFailure()) return;
  const std::vector<std::string> apps = tab_stops();
  for (const char* name : {"appTile_a-1", "appTile_a-2", "appsAddMore"}) {
    EXPECT_NE(std::find(apps.begin(), apps.end(), name), apps.end())
        << name << " is no Tab stop; the stops: " << ::testing::PrintToString(apps);
  }

  // A focused tile: its neighbours keep their places.
  auto scene_rect = [&](const char* name) {
    QQuickItem* item = ui_.Find(name);
    return item ? item->mapRectToScene(QRectF(0, 0, item->width(), item->height())) : QRectF();
  };
  ui_.PressKey(Qt::Key_Escape);
  const QRectF paint = scene_rect("appTile_a-2_name"), more = scene_rect("appsAddMore");
  ASSERT_TRUE(tab_to("appTile_a-1"));
  ui_.Pump(std::chrono::milliseconds(300));  // the tile's growth has run
  EXPECT_EQ(scene_rect("appTile_a-2_name"), paint);
  EXPECT_EQ(scene_rect("appsAddMore"), more);
  if (const char* dir = std::getenv("VELMORA_UI_SCREENSHOTS")) {
    ui_.Grab().save(QString::fromStdString(std::string(dir) + "/focused_app_tile.png"), "PNG");
  }

  struct Row {
    const char* tab;
    const char* ready;
    const char* focused;
    int key;
    std::function<bool()> opened;
  };
  const Row rows[] = {
      {"sideBar_Computers", "hostItem_h-4", "hostItem_h-3", Qt::Key_Return,
       [&] { return ui_.TopPage() == "HostDetailsScreen hostId=h-3"; }},
      {"sideBar_Computers", "hostItem_h-4", "hostItem_h-4", Qt::Key_Space,
       [&] { return ui_.TopPage() == "HostDetailsScreen hostId=h-4"; }},
      {"sideBar_Computers", "hostItem_h-4", "hostsAddTile", Qt::Key_Enter,
       [&] { return ui_.Visible("dialog_AddEditHostDialog"); }},
      {"sideBar_Apps", "appTile_a-2", "appTile_a-1", Qt::Key_Return,
       [&] { return ui_.TopPage().rfind("AppDetailsScreen appId=a-1", 0) == 0; }},
      {"sideBar_Apps", "appTile_a-2", "appsAddMore", Qt::Key_Space,
       [&] { return ui_.Visible("dialog_HostSelectPopup"); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.focused) + " | key " + std::to_string(row.key));
    open_tab(row.tab, row.ready);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(tab_to(row.focused)) << NameOf(ui_.window()->activeFocusItem());
    EXPECT_TRUE(FocusOf(ui_).Shown()) << "no ring around " << row.focused;
    ui_.PressKey(row.key);
    EXPECT_TRUE(ui_.WaitUntil(row.opened, std::chrono::seconds(5))) << ui_.TopPage() << "\n" << ui_.Dump();
    while (!nav().dialogs().empty() && nav().dialogs().back()) nav().dialogs().back()->dismiss();
    ui_.Pump();
  }
}

// Disabled controls read as disabled in both themes: the owner's own
// "Remove" (it looked enabled in the dark theme) is clearly dimmer than an
// enabled "Remove" yet reads at 3:1 on its face; a menu's entry is drawn in
// the menu's text colour (the dark theme's "Delete" was near black on black).
TEST_F(ShellUiTest, DisabledControlsReadAsDisabledAndMenuEntriesReadInBothThemes) {
  ui_.backend().SetPermissions("ws-1", {{"isOwner", true}, {"canDeleteMembers", true}, {"canInviteMembers", true},
                                        {"workspaceId", "ws-1"}, {"workspaceName", "Studio"}});
  ui_.backend().AddMember("ws-1", {{"id", "m-me"}, {"name", "Me"}, {"email", "me@example.com"}, {"isMyself", true},
                                   {"isOwner", true}, {"roles", Json::array()}});
  ui_.backend().AddHost("ws-1", {{"id", "h-3"}, {"name", "Lab"}, {"active", true}, {"canDelete", true}});
  StartSignedIn();
  QObject* theme = ui_.main_app()->themeObject();
  auto color_of = [&](const char* name, const char* property) {
    QQuickItem* item = ui_.Find(name);
    return item ? item->property(property).value<QColor>() : QColor();
  };
  // A raised button's face as it shows on the page (its background is
  // drawn at half opacity while the button is disabled).
  auto face_of = [&](const char* name) {
    QQuickItem* button = ui_.Find(name);
    auto* face = button ? button->property("background").value<QQuickItem*>() : nullptr;
    if (!face) return QColor();
    const QColor fill = face->property("color").value<QColor>();
    const QColor page = theme->property("surface").value<QColor>();
    const double a = fill.alphaF() * face->opacity();
    return QColor::fromRgbF(fill.redF() * a + page.redF() * (1 - a), fill.greenF() * a + page.greenF() * (1 - a),
                            fill.blueF() * a + page.blueF() * (1 - a));
  };
  for (bool dark : {true, false}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    if (theme->property("dark").toBool() != dark) {
      ASSERT_TRUE(ui_.Click("themeButton"));
      ASSERT_TRUE(ui_.WaitUntil([&] { return theme->property("dark").toBool() == dark; }));
    }
    ASSERT_TRUE(ui_.Click("sideBar_Settings"));
    ASSERT_TRUE(ui_.WaitForItem("memberButton_m-me_label")) << ui_.Dump();
    ASSERT_TRUE(ui_.WaitForItem("memberButton_m-1_label")) << ui_.Dump();
    ui_.Pump(std::chrono::milliseconds(300));  // the theme's blend has ended
    EXPECT_FALSE(ui_.Enabled("memberButton_m-me_raised"));
    EXPECT_TRUE(ui_.Enabled("memberButton_m-1_raised"));
    const QColor disabled_face = face_of("memberButton_m-me_raised"), enabled_face = face_of("memberButton_m-1_raised");
    const double disabled = Contrast(color_of("memberButton_m-me_label", "color"), disabled_face);
    const double enabled = Contrast(color_of("memberButton_m-1_label", "color"), enabled_face);
    EXPECT_GE(disabled, 3.0) << "the disabled label does not read";
    EXPECT_GE(enabled, 2 * disabled) << "the disabled label looks enabled (" << disabled << " against " << enabled << ")";

    ASSERT_TRUE(ui_.Click("sideBar_Computers"));
    ASSERT_TRUE(ui_.WaitForItem("hostItemMenuButton_h-3")) << ui_.Dump();
    ASSERT_TRUE(ui_.Click("hostItemMenuButton_h-3"));
    ASSERT_TRUE(ui_.WaitForItem("hostItemDelete_h-3_text")) << ui_.Dump();
    EXPECT_TRUE(ui_.Enabled("hostItemDelete_h-3"));
    EXPECT_GE(Contrast(color_of("hostItemDelete_h-3_text", "color"), theme->property("menuBackground").value<QColor>()),
              4.5);
    ui_.PressKey(Qt::Key_Escape);
    ASSERT_TRUE(ui_.WaitForGone("hostItemDelete_h-3_text"));
  }
}

// What is written in a field before anything is typed, and the account
// button's symbol, read in both themes: 4.5:1 for the placeholder text, 3:1
// for the button (the dark theme's "Type DELETE" was 1.2:1, the light
// theme's account button 1.4:1).
TEST_F(ShellUiTest, PlaceholdersAndTheAccountButtonReadInBothThemes) {
  StartSignedIn();
  QObject* theme = ui_.main_app()->themeObject();
  auto themed = [&](const char* name) { return theme->property(name).value<QColor>(); };
  for (bool dark : {true, false}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    if (theme->property("dark").toBool() != dark) {
      ASSERT_TRUE(ui_.Click("themeButton"));
      ASSERT_TRUE(ui_.WaitUntil([&] { return theme->property("dark").toBool() == dark; }));
    }
    ui_.Pump(std::chrono::milliseconds(300));  // the theme's blend has ended
    QQuickItem* account = ui_.Find("accountIconButton");
    ASSERT_TRUE(account) << ui_.Dump();
    auto* glyph = account->property("contentItem").value<QQuickItem*>();
    ASSERT_TRUE(glyph);
    EXPECT_GE(Contrast(glyph->property("color").value<QColor>(), themed("surfaceDim")), 3.0);

    nav().showDialog("DeleteWorkspaceDialog", {{"workspaceId", "ws-1"}}, true);
    ASSERT_TRUE(ui_.WaitForItem("deleteWorkspaceField")) << ui_.Dump();
    QQuickItem* field = ui_.Find("deleteWorkspaceField");
    EXPECT_EQ(field->property("placeholderText").toString(), "Type DELETE");
    // The field is drawn on the dialog itself.
    EXPECT_GE(Contrast(field->property("placeholderTextColor").value<QColor>(), themed("surfaceDim")), 4.5);
    nav().pop();
    ASSERT_TRUE(ui_.WaitForGone("deleteWorkspaceField"));
  }
}

// Dialogs in both themes: what lies beneath recedes under a dark dim (the
// style's grey lightened the dark pages); a dialog stacked on another
// stands apart from it by its frame (two near-black dialogs ran into each
// other); and the invitation's e-mail field shows where it is.
TEST_F(ShellUiTest, DialogsDimWhatLiesBeneathAndStackedDialogsStandApart) {
  ui_.backend().SetPermissions("ws-1", {{"isOwner", true}, {"canInviteMembers", true},
                                        {"workspaceId", "ws-1"}, {"workspaceName", "Studio"}});
  StartSignedIn();
  QObject* theme = ui_.main_app()->themeObject();
  auto scene_rect = [&](const char* name) {
    QQuickItem* item = ui_.Find(name);
    return item ? item->mapRectToScene(QRectF(0, 0, item->width(), item->height())).toRect() : QRect();
  };
  auto luminance = [](const QColor& c) { return Contrast(c, Qt::black); };
  const QPoint beneath(700, 620);  // the page, below every dialog
  for (bool dark : {true, false}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    if (theme->property("dark").toBool() != dark) {
      ASSERT_TRUE(ui_.Click("themeButton"));
      ASSERT_TRUE(ui_.WaitUntil([&] { return theme->property("dark").toBool() == dark; }));
    }
    ASSERT_TRUE(ui_.Click("sideBar_Settings"));
    ASSERT_TRUE(ui_.WaitForItem("infoListTileButton")) << ui_.Dump();
    ui_.Pump(std::chrono::milliseconds(300));
    const QColor page = ui_.Grab().pixelColor(beneath);

    ASSERT_TRUE(ui_.Click("infoListTileButton"));
    ASSERT_TRUE(ui_.WaitForItem("addMemberEmail")) << ui_.Dump();
    ui_.Pump(std::chrono::milliseconds(200));
    QImage shot = ui_.Grab();
    EXPECT_LT(luminance(shot.pixelColor(beneath)), luminance(page)) << "the page beneath the dialog is not dimmed";
    const QRect field = scene_rect("addMemberEmail");
    // The field's middle against the dialog just above its right end
    // (between the field and its label, which stands at the left).
    EXPECT_GE(Contrast(shot.pixelColor(field.center()), shot.pixelColor(field.right() - 4, field.top() - 4)), 1.1)
        << "the e-mail field does not show";

    ASSERT_TRUE(ui_.Click("assignRolesButton"));
    ASSERT_TRUE(ui_.WaitForItem("dialog_RoleSelectPopup")) << ui_.Dump();
    ui_.Pump(std::chrono::milliseconds(200));
    shot = ui_.Grab();
    if (const char* dir = std::getenv("VELMORA_UI_SCREENSHOTS")) {
      shot.save(QString::fromStdString(std::string(dir) + "/stacked_dialogs_" + (dark ? "dark" : "light") + ".png"));
    }
    // The picker's frame (24 px of padding around its content), against
    // the dialog it stands on just above it.
    const QRect top = scene_rect("dialog_RoleSelectPopup").adjusted(-24, -24, 24, 24);
    const QColor lower = shot.pixelColor(top.center().x(), top.top() - 4);
    double frame = 0;
    for (int y = top.top() - 1; y <= top.top() + 1; ++y) frame = std::max(frame, Contrast(shot.pixelColor(top.center().x(), y), lower));
    EXPECT_GE(frame, 1.2) << "the stacked dialog runs into the one beneath";
    while (!nav().dialogs().empty() && nav().dialogs().back()) nav().dialogs().back()->dismiss();
    ASSERT_TRUE(ui_.WaitForGone("addMemberEmail"));
  }
}

// The views' messages while the app starts signed out, signs in and shows
// its home page (the focus ring included, on the window's overlay).
std::vector<std::string>* g_qml_messages = nullptr;
QtMessageHandler g_previous_handler = nullptr;
void CaptureQmlMessages(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (g_qml_messages && type != QtDebugMsg && type != QtInfoMsg &&
      (text.contains(QStringLiteral(".qml")) || QString(context.file ? context.file : "").endsWith(".qml"))) {
    g_qml_messages->push_back(text.toStdString());
  }
  if (g_previous_handler) g_previous_handler(type, context, text);
}

TEST_F(ShellUiTest, StartingAndSigningInRaiseNoScriptError) {
  std::vector<std::string> messages;
  g_qml_messages = &messages;
  g_previous_handler = qInstallMessageHandler(CaptureQmlMessages);
  ui_.Start();
  ASSERT_TRUE(ui_.WaitForItem("loginScreen")) << ui_.Dump();
  ASSERT_TRUE(ui_.SignInThroughBrowser()) << ui_.Dump();
  ASSERT_TRUE(ui_.WaitForItem("homeTabs")) << ui_.Dump();
  ui_.PressKey(Qt::Key_Tab);
  ui_.Pump(std::chrono::milliseconds(200));
  qInstallMessageHandler(g_previous_handler);
  g_qml_messages = nullptr;
  QQuickItem* ring = nullptr;
  for (QQuickItem* child : ui_.window()->contentItem()->childItems()) {
    if (child->objectName() == "focusRing") ring = child;
  }
  ASSERT_TRUE(ring);
  // Above pages and dialogs alike: beside the dialogs' overlay, over it.
  ASSERT_TRUE(ring->parentItem());
  EXPECT_EQ(ring->parentItem(), ui_.window()->contentItem());
  for (const std::string& m : messages) {
    EXPECT_EQ(m.find("Error"), std::string::npos) << m;
  }
}

TEST_F(ShellUiTest, WideAndNarrowLayoutsSwitchAt600) {
  StartSignedIn();
  ui_.Resize(599, 700);
  ASSERT_TRUE(ui_.WaitForItem("bottomBar"));
  EXPECT_FALSE(ui_.Visible("sideBar"));
  EXPECT_FALSE(ui_.Visible("hostingBar"));
  EXPECT_TRUE(ui_.Visible("bottomBar_Computers"));
  ui_.Resize(600, 700);
  ASSERT_TRUE(ui_.WaitForItem("sideBar"));
  EXPECT_FALSE(ui_.Visible("bottomBar"));
  ASSERT_TRUE(ui_.Find("hostingBar"));
  EXPECT_EQ(ui_.Find("hostingBar")->height(), 40);
}

TEST_F(ShellUiTest, TabsAreKeptAndTheLastTabSurvivesARestart) {
  StartSignedIn();
  ASSERT_TRUE(ui_.Click("sideBar_Computers"));
  ASSERT_TRUE(ui_.WaitForItem("tabPage_HostsScreen"));
  QQuickItem* hosts = ui_.Find("tabPage_HostsScreen");
  ASSERT_TRUE(ui_.Click("sideBar_Settings"));
  ASSERT_TRUE(ui_.WaitForItem("tabPage_WorkspaceScreen"));
  EXPECT_FALSE(ui_.Visible("tabPage_HostsScreen"));
  ASSERT_TRUE(ui_.Click("sideBar_Computers"));
  ASSERT_TRUE(ui_.WaitForItem("tabPage_HostsScreen"));
  EXPECT_EQ(ui_.Find("tabPage_HostsScreen"), hosts);  // the same page, kept
  ASSERT_TRUE(ui_.Click("sideBar_Settings"));
  ASSERT_TRUE(ui_.WaitUntil([&] { return Prefs().value("last_tab", -9) == 2; })) << Prefs().dump();

  ui_.Restart();
  ASSERT_TRUE(ui_.WaitForItem("tabPage_WorkspaceScreen")) << ui_.Dump();
  EXPECT_FALSE(ui_.Visible("tabPage_AppsScreen"));

  // Out-of-range stored values open Apps.
  for (const auto& stored : {nlohmann::json(3), nlohmann::json(-1), nlohmann::json("1")}) {
    ui_.Stop();
    auto prefs = Prefs();
    prefs["last_tab"] = stored;
    WritePrefs(prefs);
    ui_.Start({.signed_in = true});
    ASSERT_TRUE(ui_.WaitForItem("tabPage_AppsScreen")) << stored.dump();
  }
}

TEST_F(ShellUiTest, NoWorkspaceShowsTheCreateWorkspacePage) {
  ui_.backend().ClearScripts();
  ui_.backend().Script("GET", "/workspaces", {.status = 200, .body = R"({"workspaces":[]})"});
  ui_.Start({.signed_in = true});
  ASSERT_TRUE(ui_.WaitForItem("createWorkspace")) << ui_.Dump();
  EXPECT_TRUE(ui_.WaitForItem("createWorkspaceScreen")) << ui_.Dump();
  EXPECT_FALSE(ui_.Visible("homeTabs"));
}

TEST_F(ShellUiTest, ThemeButtonSwitchesAndTheChoiceSurvivesARestart) {
  StartSignedIn();
  QObject* theme = ui_.main_app()->themeObject();
  EXPECT_TRUE(theme->property("dark").toBool());
  const QColor darkSurface = theme->property("surface").value<QColor>();
  EXPECT_EQ(darkSurface.rgba(), 0xFF161616u);
  ASSERT_TRUE(ui_.Click("themeButton"));
  ASSERT_TRUE(ui_.WaitUntil([&] { return !theme->property("dark").toBool(); }));
  EXPECT_EQ(theme->property("surface").value<QColor>().rgba(), 0xFFF7F2F0u);
  EXPECT_EQ(Prefs().value("theme_mode", ""), "light");
  // The picture: the page blends to the light surface; the title bar stays black.
  ASSERT_TRUE(ui_.WaitUntil([&] {
    const QImage shot = ui_.Grab();
    return shot.pixelColor(640, 300).rgb() == QColor(0xF7, 0xF2, 0xF0).rgb();
  })) << std::hex << ui_.Grab().pixelColor(640, 300).rgb();
  EXPECT_EQ(ui_.Grab().pixelColor(400, 20).rgb(), QColor(Qt::black).rgb());

  ui_.Restart();
  theme = ui_.main_app()->themeObject();
  ASSERT_TRUE(ui_.WaitUntil([&] { return !theme->property("dark").toBool(); }));
  ASSERT_TRUE(ui_.WaitForItem("homeTabs"));
  ASSERT_TRUE(ui_.Click("themeButton"));
  ASSERT_TRUE(ui_.WaitUntil([&] { return theme->property("dark").toBool(); }));
  EXPECT_EQ(Prefs().value("theme_mode", ""), "dark");

  // Any stored text but "dark" is the light theme.
  ui_.Stop();
  auto prefs = Prefs();
  prefs["theme_mode"] = "Dark";
  WritePrefs(prefs);
  ui_.Start({.signed_in = true});
  theme = ui_.main_app()->themeObject();
  ASSERT_TRUE(ui_.WaitUntil([&] { return !theme->property("dark").toBool(); }));
}

TEST_F(ShellUiTest, DoubleClickOnTheTitleMaximisesAndRestores) {
  StartSignedIn();
  ASSERT_TRUE(ui_.DoubleClick("titleDragArea"));
  ASSERT_TRUE(ui_.WaitUntil([&] { return ui_.window()->windowStates() & Qt::WindowMaximized; }));
  ASSERT_TRUE(ui_.DoubleClick("titleDragArea"));
  ASSERT_TRUE(ui_.WaitUntil([&] { return !(ui_.window()->windowStates() & Qt::WindowMaximized); }));
}

// The hosting state the close guard reads, scripted by the test.
struct Hosting {
  bool running = false;
  int stops = 0;
  std::optional<state::Completer<void>> pending;
  void Install() {
    app::MainApp::setHostingHooks(
        {.running = [this](state::ProviderContainer&) { return running; },
         .stop = [this](state::ProviderContainer&) {
           ++stops;
           pending.emplace();
           return pending->task();
         }});
  }
};

TEST_F(ShellUiTest, CloseGuardAsksOnlyWhileHostingRuns) {
  Hosting hosting;
  hosting.Install();
  StartSignedIn();
  // Not hosting: the window closes at once.
  ui_.window()->close();
  ASSERT_TRUE(ui_.WaitUntil([&] { return !ui_.window()->isVisible(); }));
  EXPECT_FALSE(ui_.Visible("closeGuardDialog"));

  hosting.running = true;
  StartSignedIn();
  ui_.window()->close();
  ASSERT_TRUE(ui_.WaitForItem("closeGuardDialog")) << ui_.Dump();
  EXPECT_EQ(ui_.Text("closeGuardTitle"), "Hosting is enabled");
  EXPECT_EQ(ui_.Text("closeGuardContent"), "Hosting will remain active after closing the app.");
  EXPECT_EQ(ui_.Text("closeGuardCancel"), "Cancel");
  EXPECT_EQ(ui_.Text("closeGuardStop"), "Stop hosting and close");
  EXPECT_EQ(ui_.Text("closeGuardContinue"), "Close and continue hosting");
  // A second request while the question shows is dropped.
  ui_.window()->close();
  ui_.Pump();
  EXPECT_EQ(nav().dialogs().size(), 1u);
  ASSERT_TRUE(ui_.Click("closeGuardCancel"));
  ASSERT_TRUE(ui_.WaitForGone("closeGuardDialog"));
  ui_.Pump();
  EXPECT_TRUE(ui_.window()->isVisible());

  // Escape keeps the window too.
  ui_.window()->close();
  ASSERT_TRUE(ui_.WaitForItem("closeGuardDialog"));
  ui_.PressKey(Qt::Key_Escape);
  ASSERT_TRUE(ui_.WaitForGone("closeGuardDialog"));
  EXPECT_TRUE(ui_.window()->isVisible());

  // "Stop hosting and close" closes only once the stop has finished.
  ui_.window()->close();
  ASSERT_TRUE(ui_.WaitForItem("closeGuardDialog"));
  ASSERT_TRUE(ui_.Click("closeGuardStop"));
  ASSERT_EQ(hosting.stops, 1);
  ui_.Pump();
  EXPECT_TRUE(ui_.window()->isVisible());
  // A failed stop keeps the question and the window.
  hosting.pending->Fail(std::runtime_error("service gone"));
  ui_.Pump();
  EXPECT_TRUE(ui_.Visible("closeGuardDialog"));
  ASSERT_TRUE(ui_.Click("closeGuardStop"));
  ASSERT_EQ(hosting.stops, 2);
  hosting.pending->Complete();
  ASSERT_TRUE(ui_.WaitUntil([&] { return !ui_.window()->isVisible(); }));

  // "Close and continue hosting" closes at once.
  StartSignedIn();
  ui_.window()->close();
  ASSERT_TRUE(ui_.WaitForItem("closeGuardDialog"));
  ASSERT_TRUE(ui_.Click("closeGuardContinue"));
  ASSERT_TRUE(ui_.WaitUntil([&] { return !ui_.window()->isVisible(); }));
  EXPECT_EQ(hosting.stops, 2);
}

TEST_F(ShellUiTest, AStopThatFinishesAfterTheQuestionWentDoesNothing) {
  Hosting hosting;
  hosting.running = true;
  hosting.Install();
  StartSignedIn();
  ui_.window()->close();
  ASSERT_TRUE(ui_.WaitForItem("closeGuardDialog"));
  ASSERT_TRUE(ui_.Click("closeGuardStop"));
  ui_.PressKey(Qt::Key_Escape);
  ASSERT_TRUE(ui_.WaitForGone("closeGuardDialog"));
  hosting.pending->Complete();
  ui_.Pump(std::chrono::milliseconds(100));
  EXPECT_TRUE(ui_.window()->isVisible());
}

TEST_F(ShellUiTest, CloseGuardReadsThisComputersHostingAndStopsItThroughTheNativeSide) {
  std::filesystem::create_directories(ui_.dir().File("state") + "/Velmora");
  WriteFile(ui_.dir().File("state") + "/Velmora/last.bin", "h-1");
  ui_.discovery().SetStatus(1, "h-1");
  StartSignedIn();
  ASSERT_TRUE(ui_.WaitUntil([&] {
    auto v = ui_.container()->read(providers::registeredHostProvider);
    return v.isData() && v.valueOrNull()->has_value() &&
           (*v.valueOrNull())->state == providers::RegisteredHostState::running;
  }));
  ui_.window()->close();
  ASSERT_TRUE(ui_.WaitForItem("closeGuardDialog")) << ui_.Dump();
  ASSERT_TRUE(ui_.Click("closeGuardStop"));
  ASSERT_TRUE(ui_.WaitUntil([&] { return !ui_.window()->isVisible(); }));
  const auto calls = ui_.discovery().calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "stopDiscovery"), calls.end());
}

TEST_F(ShellUiTest, DeepLinkFromAColdStartSelectsItsWorkspaceAndNavigates) {
  ui_.backend().AddWorkspace({{"id", "ws-2"}, {"name", "Second"}});
  ui_.Start({.signed_in = true, .arguments = {"velmora://workspaces/ws-2/hosts/h-9"}});
  ASSERT_TRUE(ui_.WaitForTopPage("HostDetailsScreen hostId=h-9")) << ui_.Dump();
  ASSERT_TRUE(ui_.WaitUntil([&] {
    auto current = ui_.container()->read(providers::currentWorkspaceProvider);
    return current.isData() && *current.valueOrNull() == std::optional<std::string>("ws-2");
  }));
}

TEST_F(ShellUiTest, DeepLinksSelectOnlyTheUsersWorkspaces) {
  StartSignedIn();
  auto current = [&] {
    auto value = ui_.container()->read(providers::currentWorkspaceProvider);
    return value.valueOrNull() ? value.valueOrNull()->value_or("") : std::string("<loading>");
  };
  ASSERT_TRUE(ui_.WaitUntil([&] { return current() == "ws-1"; }));
  // Not one of the user's workspaces: not stored; the rest of the link is followed.
  ui_.main_app()->handleUri("velmora://workspaces/ws-stranger/hosts/h-1");
  ASSERT_TRUE(ui_.WaitForTopPage("HostDetailsScreen hostId=h-1"));
  ASSERT_TRUE(ui_.WaitUntil([&] { return LogText().find("not one of the user's") != std::string::npos; }));
  EXPECT_EQ(current(), "ws-1");
  EXPECT_EQ(Prefs().dump().find("ws-stranger"), std::string::npos);

  struct Case {
    std::string link;
    std::string location;  // "" : no navigation
  };
  const std::vector<Case> cases = {
      {"velmora://hosts/H7", "/hosts/H7"},
      {"velmora://apps/A2/hosts/H7", "/apps/A2/hosts/H7"},
      {"velmora://hosts/H7/workspaces", "/hosts/H7"},
      {"velmora://callback/hosts/H8", ""},
      {"velmora://logout/hosts/H8", ""},
      {"velmora://workspaces", ""},
      {"velmora://workspaces/ws-1", ""},
      {"other://hosts/H8", ""},
      {"velmora://other/path", "/"},
  };
  for (const auto& c : cases) {
    nav().go("/workspace/invitations");
    ui_.main_app()->handleUri(c.link);
    const std::string expected = c.location.empty() ? "/workspace/invitations" : c.location;
    EXPECT_EQ(nav().location().toStdString(), expected) << c.link;
  }
}

// A link that leads to no page shows the home page and says so; a link
// that leads somewhere says nothing.
TEST_F(ShellUiTest, ALinkThatLeadsNowhereSaysSo) {
  StartSignedIn();
  ui_.main_app()->handleUri("velmora://nonsense/path");
  EXPECT_TRUE(ui_.WaitForText("snackBarText", "Page not found: /nonsense/path")) << ui_.Dump();
  EXPECT_EQ(ui_.main_app()->navigator().location().toStdString(), "/");
  widgets::SnackBarMessenger::instance().hide();
  ui_.main_app()->handleUri("velmora://workspace/invitations");
  EXPECT_EQ(ui_.main_app()->navigator().location().toStdString(), "/workspace/invitations");
  ui_.Pump(std::chrono::milliseconds(100));
  EXPECT_FALSE(ui_.Visible("snackBarText"));
}

TEST_F(ShellUiTest, LinkTakenWhileSignedOutTakesEffectAfterSignIn) {
  ui_.backend().AddWorkspace({{"id", "ws-2"}, {"name", "Second"}});
  ui_.Start();
  ASSERT_TRUE(ui_.WaitForItem("loginScreen"));
  ui_.main_app()->handleUri("velmora://workspaces/ws-2/apps/a-1");
  ASSERT_TRUE(ui_.Click("signInButton"));
  ASSERT_TRUE(ui_.WaitForTopPage("AppDetailsScreen appId=a-1")) << ui_.Dump();
  ASSERT_TRUE(ui_.WaitUntil([&] {
    auto current = ui_.container()->read(providers::currentWorkspaceProvider);
    return current.isData() && *current.valueOrNull() == std::optional<std::string>("ws-2");
  }));
}

}  // namespace
}  // namespace velmora::test
