#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/window_x11/fake_alert.h"
#include "platform/window_x11/fake_workspace.h"
#include "remoting/src/remoting_impl/app_launcher/app_launcher_osx.h"
#include "tests/support/common/test_common.h"

namespace remoting {
namespace {

using Call = window_x11::FakeWorkspace::Call;

TEST(AppLauncherTest, UrlsGoToTheirHandlerAndPathsStartTheirApplication) {
  struct Case {
    std::string target;
    std::vector<Call> calls;
  } cases[] = {
      {"steam://rungameid/570", {{"url", "steam://rungameid/570"}}},
      {"/usr/share/applications/org.example.Game.desktop",
       {{"application", "/usr/share/applications/org.example.Game.desktop"}}},
      {"/home/u/odd://folder/app.desktop", {{"url", "/home/u/odd://folder/app.desktop"}}},
      {"", {}},
  };
  for (const auto& c : cases) {
    auto workspace = std::make_shared<window_x11::FakeWorkspace>();
    AppLauncherOSX launcher(workspace);
    launcher.Launch(c.target);
    EXPECT_EQ(workspace->calls(), c.calls) << c.target;
  }
}

// A target the opener refuses or cannot start is shown on the host's display
// with the reason the opener gave; one that starts shows nothing.
TEST(AppLauncherTest, ATargetThatDoesNotStartIsShownWithItsReason) {
  struct Case {
    std::string target;
    std::string failure;  // empty: the opener starts it
    std::string text;     // empty: no notice
  } cases[] = {
      {"steam://rungameid/570", "", ""},
      {"/opt/game/run.sh", "Refusing to open \"/opt/game/run.sh\": the folder /opt/game is writable by other users",
       "Refusing to open \"/opt/game/run.sh\": the folder /opt/game is writable by other users"},
      {"foo://bar", "Could not start xdg-open: No such file or directory",
       "Could not start xdg-open: No such file or directory"},
  };
  for (const auto& c : cases) {
    auto workspace = std::make_shared<window_x11::FakeWorkspace>();
    workspace->FailWith(c.failure);
    auto alerts = std::make_shared<window_x11::FakeAlertSystem>();
    AppLauncherOSX launcher(workspace, std::make_unique<AppLaunchNotice>(alerts));
    launcher.Launch(c.target);
    alerts->RunMain();
    if (c.text.empty()) {
      EXPECT_EQ(alerts->alert, nullptr) << c.target;
      continue;
    }
    ASSERT_NE(alerts->alert, nullptr) << c.target;
    EXPECT_TRUE(alerts->alert->shown);
    EXPECT_EQ(alerts->alert->message_text, "The app of this session could not be started");
    EXPECT_EQ(alerts->alert->informative_texts, std::vector<std::string>{c.text});
    EXPECT_EQ(alerts->alert->buttons, std::vector<std::string>{"OK"});
  }
  // No reason known: the target itself, without its control characters.
  EXPECT_EQ(AppLaunchNotice::Text("game\n--x", ""), "\"game --x\" did not start on this computer.");
}

// An opener that started and then failed (xdg-open without a handler for
// "foo:") is shown too, until the launcher goes.
TEST(AppLauncherTest, AnOpenerThatFailsLaterIsShown) {
  auto workspace = std::make_shared<window_x11::FakeWorkspace>();
  auto alerts = std::make_shared<window_x11::FakeAlertSystem>();
  const std::string reason = "xdg-open could not open \"foo://bar\" (exit status 4)";
  {
    AppLauncherOSX launcher(workspace, std::make_unique<AppLaunchNotice>(alerts));
    launcher.Launch("foo://bar");
    alerts->RunMain();
    EXPECT_EQ(alerts->alert, nullptr) << "shown before the opener ended";
    workspace->OpenerFailed("foo://bar", reason);
    alerts->RunMain();
    ASSERT_NE(alerts->alert, nullptr);
    EXPECT_EQ(alerts->alert->informative_texts, std::vector<std::string>{reason});
  }
  workspace->OpenerFailed("foo://bar", reason);  // nobody listens any more
  alerts->RunMain();
  EXPECT_EQ(alerts->alert, nullptr);
}

// The notice goes by itself after its time, and with its launcher.
TEST(AppLauncherTest, TheNoticeClosesByItselfAndWithTheLauncher) {
  auto workspace = std::make_shared<window_x11::FakeWorkspace>();
  workspace->FailWith("no such program on PATH");
  auto alerts = std::make_shared<window_x11::FakeAlertSystem>();
  {
    AppLauncherOSX launcher(workspace, std::make_unique<AppLaunchNotice>(alerts));
    launcher.Launch("missing-game");
    alerts->RunMain();
    ASSERT_NE(alerts->alert, nullptr);
    for (int i = 1; i < AppLaunchNotice::kShownSeconds; ++i) alerts->Tick();
    EXPECT_TRUE(alerts->alert->shown);
    alerts->Tick();
    EXPECT_FALSE(alerts->alert->shown);
    EXPECT_EQ(alerts->live_timers(), 0);

    launcher.Launch("missing-game");
    alerts->RunMain();
    ASSERT_NE(alerts->alert, nullptr);
    EXPECT_TRUE(alerts->alert->shown);
  }
  EXPECT_EQ(alerts->alert, nullptr);
  EXPECT_EQ(alerts->live_timers(), 0);
}

// With the desktop's own opener: a script in a folder every local user may
// write to is refused, and the notice says so.
TEST(AppLauncherTest, TheLaunchRulesRefusalReachesTheNotice) {
  velmora::test::TempDir dir("velmora-launch");
  const std::string folder = dir.File("shared");
  ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);
  ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
  const std::string script = folder + "/game.sh";
  std::ofstream(script) << "#!/bin/sh\nexit 0\n";
  ASSERT_EQ(chmod(script.c_str(), 0755), 0);

  auto alerts = std::make_shared<window_x11::FakeAlertSystem>();
  AppLauncherOSX launcher(window_x11::Workspace::Shared(), std::make_unique<AppLaunchNotice>(alerts));
  launcher.Launch(script);
  alerts->RunMain();
  ASSERT_NE(alerts->alert, nullptr);
  ASSERT_EQ(alerts->alert->informative_texts.size(), 1u);
  // The opener's own words about this script, as it logged them.
  const std::string& text = alerts->alert->informative_texts[0];
  EXPECT_EQ(text, window_x11::Workspace::Shared()->LastFailure());
  EXPECT_NE(text.find("Refusing to open \"" + script + "\""), std::string::npos) << text;
}

}  // namespace
}  // namespace remoting
