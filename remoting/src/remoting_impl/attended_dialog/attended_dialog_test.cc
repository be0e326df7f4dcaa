// The approval dialog: its countdown and single answer against scripted
// alerts, the names it shows, and the real alert window on Xvfb.
#include <atomic>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/window_x11/alert_layout.h"
#include "platform/window_x11/fake_alert.h"
#include "platform/window_x11/main_loop.h"
#include "remoting/src/remoting_impl/attended_dialog/attended_dialog_osx.h"
#include "tests/support/common/log_capture.h"
#include "tests/support/common/test_common.h"
#include "tests/support/xvfb/xvfb_fixture.h"

namespace remoting {
namespace {

using namespace std::chrono_literals;

// Records the answers in order. The vector is touched on the main thread, and count is stored
// after each push so that another thread can wait for an answer without reading the vector.
class Answers : public AttendedDialogObserver {
 public:
  void OnAttendedDialogResult(bool allowed) override {
    results.push_back(allowed);
    count = static_cast<int>(results.size());
  }
  std::vector<bool> results;
  std::atomic<int> count{0};  // read from the test's other thread
};

// Spells the expected alert text out in full instead of calling GetMessage, so that a change of
// wording fails the tests.
std::string Text(const std::string& name, int seconds) {
  return "The following user requests to connect to this computer:\n\n" + name +
         "\n\nHint: This prompt is skipped when Connect Unattended permission is enabled for "
         "this user.\n\n(auto-deny in " +
         std::to_string(seconds) + "s)";
}

// Runs the dialog on a fake alert system: queued work waits for RunMain(), and each Tick() stands
// for one second of countdown.
class AttendedDialogTest : public ::testing::Test {
 protected:
  AttendedDialogTest() { dialog_.SetObserver(&answers_); }
  // Brings a request to the point where its alert is up. ShowDialog only queues the work, so the
  // alert must still be absent before RunMain().
  window_x11::FakeAlert& Show(const std::string& name = "Ada") {
    dialog_.ShowDialog(name);
    EXPECT_EQ(alerts_->alert, nullptr);  // nothing before the main queue runs
    alerts_->RunMain();
    EXPECT_NE(alerts_->alert, nullptr);
    return *alerts_->alert;
  }

  // Members are destroyed in reverse order, so the dialog goes first, while its observer and the
  // alert system still exist.
  std::shared_ptr<window_x11::FakeAlertSystem> alerts_ = std::make_shared<window_x11::FakeAlertSystem>();
  Answers answers_;
  AttendedDialogOSX dialog_{alerts_};
};

TEST_F(AttendedDialogTest, AllowAfterThreeSecondsAnswersOnce) {
  auto& alert = Show();
  EXPECT_EQ(alert.message_text, "Incoming remote connection");
  EXPECT_EQ(alert.buttons, (std::vector<std::string>{"Allow", "Deny"}));
  EXPECT_TRUE(alert.shown);
  for (int i = 0; i < 3; ++i) alerts_->Tick();
  // Presenting sets the first text and each tick adds one, so three ticks leave four texts, from
  // 50 down to 47.
  EXPECT_EQ(alert.informative_texts,
            (std::vector<std::string>{Text("Ada", 50), Text("Ada", 49), Text("Ada", 48),
                                      Text("Ada", 47)}));
  alert.Click(0);
  alerts_->RunMain();
  EXPECT_EQ(answers_.results, std::vector<bool>{true});
  // The answer must also end the countdown timer; one left running could later add a denial to the
  // approval.
  EXPECT_EQ(alerts_->live_timers(), 0);
  alerts_->Tick();
  EXPECT_EQ(answers_.results, std::vector<bool>{true});
}

TEST_F(AttendedDialogTest, DenyAndReturnRefuse) {
  Show().Click(1);
  alerts_->RunMain();
  EXPECT_EQ(answers_.results, std::vector<bool>{false});
  // Return (and Escape) choose "Deny".
  auto& second = Show();
  EXPECT_EQ(second.key_equivalent, 1);
  second.PressReturn();
  alerts_->RunMain();
  EXPECT_EQ(answers_.results, (std::vector<bool>{false, false}));
}

TEST_F(AttendedDialogTest, CountdownDeniesOnceAfterFiftySeconds) {
  auto& alert = Show();
  // After 49 ticks the text has gone from 50 to 1, which makes 50 texts, and the request is still
  // open.
  for (int i = 0; i < 49; ++i) alerts_->Tick();
  EXPECT_TRUE(answers_.results.empty());
  EXPECT_EQ(alert.informative_texts.size(), 50u);
  EXPECT_EQ(alert.informative_texts.back(), Text("Ada", 1));
  // The fiftieth tick uses up the last second. The denial arrives within the tick, without a
  // further RunMain().
  alerts_->Tick();
  EXPECT_EQ(alerts_->alert, nullptr);  // aborted and closed
  EXPECT_EQ(answers_.results, std::vector<bool>{false});
  for (int i = 0; i < 3; ++i) alerts_->Tick();
  EXPECT_EQ(answers_.results, std::vector<bool>{false});
}

TEST_F(AttendedDialogTest, WithoutADisplayTheRequestIsDenied) {
  velmora::test::LogCapture logs;
  alerts_->has_display = false;
  // Calls ShowDialog directly because Show() expects an alert to appear, and without a display
  // there is none.
  dialog_.ShowDialog("Ada");
  alerts_->RunMain();
  EXPECT_EQ(answers_.results, std::vector<bool>{false});
  EXPECT_TRUE(logs.Has("No display to ask the local user; attended session denied"));
}

TEST_F(AttendedDialogTest, DestroyedWhileShownAnswersNothing) {
  // Uses a dialog of its own so that it can be destroyed while its alert is up; the observer
  // outlives it and would record a late answer.
  auto dialog = std::make_unique<AttendedDialogOSX>(alerts_);
  dialog->SetObserver(&answers_);
  dialog->ShowDialog("Ada");
  alerts_->RunMain();
  dialog.reset();
  // Gives a leftover countdown timer the chance to fire after the dialog is gone.
  alerts_->Tick();
  EXPECT_TRUE(answers_.results.empty());
}

TEST(AttendedDialogNameTest, NamesAreShownSanitised) {
  const std::string long_name(100, 'x');
  struct Case {
    std::string in, out;
  } cases[] = {
      {"Ada Lovelace", "Ada Lovelace"},
      {"Zoë Ødegård", "Zoë Ødegård"},
      {"Ada\nAllow\r\t\x1b[2J", "AdaAllow[2J"},
      {"evil\u202Egnp.exe", "evilgnp.exe"},
      {"\u2066a\u2069\u200Fb\u200Bc\uFEFF\u061C", "abc"},
      {"bad \xC3\x28 \xFF byte \xE2\x82", "bad ( byte"},
      {"  spaced   out  ", "spaced out"},
      {long_name, std::string(64, 'x') + "\u2026"},
      {"", "Workspace Member"},
      {"\x01\x02\u202D", "Workspace Member"},
  };
  // Removed characters leave no gap, so "Ada\nAllow" joins up, and of the escape sequence only the
  // harmless-looking "[2J" stays as text. In the malformed case \xC3 goes but the "(" after it
  // stays, \xFF leaves two spaces that become one, and the cut-off \xE2\x82 leaves a trailing
  // space that is trimmed. Of 100 letters 64 are kept, with the ellipsis after them.
  for (const auto& c : cases) EXPECT_EQ(AttendedDialogOSX::SanitizeMemberName(c.in), c.out) << c.in;
}

TEST(AttendedDialogNameTest, TheMessageCarriesTheSanitisedName) {
  AttendedDialogOSX dialog(std::make_shared<window_x11::FakeAlertSystem>());
  dialog.ShowDialog("Mallory\n\nAllowed by admin");
  // The name is ready as soon as ShowDialog returns, before any main-queue work. Without its line
  // breaks it cannot pose as a separate paragraph of the alert.
  EXPECT_EQ(dialog.GetMessage(12), Text("MalloryAllowed by admin", 12));
}

// The real window under Xvfb: Return denies, a click on "Allow" allows.
TEST(AttendedDialogWindowTest, TheAlertWindowAnswersReturnAndClicks) {
  if (!velmora::test::HaveProgram("xdotool")) GTEST_SKIP() << "xdotool not installed";
  velmora::test::XvfbDisplay xvfb;
  ASSERT_TRUE(xvfb.ok()) << xvfb.error();
  // Set before the dialog is shown, so that the real alert window opens on the Xvfb display.
  setenv("DISPLAY", xvfb.display().c_str(), 1);
  Answers answers;
  AttendedDialogOSX dialog;
  dialog.SetObserver(&answers);

  // True only when xdotool exits with 0 within ten seconds.
  auto xdotool = [&](std::vector<std::string> args) {
    velmora::test::Subprocess::Options options;
    options.argv = {"xdotool"};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.env = {{"DISPLAY", xvfb.display()}};
    options.pipe_stdin = false;
    velmora::test::Subprocess p(options);
    return p.Wait(10s) == std::optional<int>(0);
  };
  // Waits until the window is mapped, not merely created, because input is sent to it next. The
  // result is empty if no window was found, so callers check it.
  auto wait_window = [&] {
    std::optional<velmora::test::XWindowInfo> window;
    velmora::test::WaitUntil([&] {
      window = velmora::test::FindXWindow(xvfb.display(), "Incoming remote connection");
      return window && window->mapped;
    });
    return window;
  };
  // The user's part needs a second thread because Run() keeps the main thread busy until
  // Terminate().
  std::thread user([&] {
    auto first = wait_window();
    ASSERT_TRUE(first.has_value());
    std::this_thread::sleep_for(300ms);  // a few frames drawn
    EXPECT_TRUE(xdotool({"windowfocus", "--sync", std::to_string(first->id), "key", "Return"}));
    // Both alerts have the same title, so the first must be gone before the search for the second,
    // or the old window would be found again.
    ASSERT_TRUE(velmora::test::WaitUntil([&] { return !velmora::test::FindXWindow(xvfb.display(), "Incoming remote connection"); }));
    window_x11::MainLoop::Shared().PostTask([&] { dialog.ShowDialog("Ada"); });
    auto second = wait_window();
    ASSERT_TRUE(second.has_value());
    std::this_thread::sleep_for(300ms);
    const auto allow = window_x11::AlertButton(0);
    // The button's rectangle is relative to the window, so the window's origin is added, and half
    // the width and height to hit the centre.
    EXPECT_TRUE(xdotool({"mousemove", std::to_string(second->x + allow.x + allow.width / 2),
                         std::to_string(second->y + allow.y + allow.height / 2), "click", "1"}));
    // Waits for both answers before stopping the loop, since the second is reported from the main
    // thread that the loop runs on.
    velmora::test::WaitUntil([&] { return answers.count == 2; }, 10s);
    window_x11::MainLoop::Shared().Terminate();
  });
  dialog.ShowDialog("Ada");
  window_x11::MainLoop::Shared().Run();
  user.join();
  // Return gave the first answer, a denial, and the click the second, an approval.
  EXPECT_EQ(answers.results, (std::vector<bool>{false, true}));
}

}  // namespace
}  // namespace remoting
