// The account menu and the feedback form against the fake backend through
// the real REST client and sign-in state.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include "common_code/src/api/client_provider/api_notifier.h"
#include "common_code/src/login/auth_service.h"
#include "common_code/src/login/auth_state.h"
#include "common_code/src/providers/workspace_notifiers.h"
#include "common_code/src/widgets/account/account_icon.h"
#include "common_code/src/widgets/account/user_feedback_dialog.h"
#include "platform/state/executor.h"
#include "tests/support/common/test_common.h"
#include "tests/support/fake_backend/fake_backend.h"

namespace velmora::widgets {
namespace {

using state::Task;

// Starts signed in and answers with tasks that are already finished. After logout, getCredentials
// gives none, and so does login, which only forwards to it.
class FakeAuthService : public login::AuthServiceInterface {
 public:
  Task<std::optional<login::Credentials>> getCredentials() override {
    if (signed_out) return Task<std::optional<login::Credentials>>::FromValue(std::nullopt);
    return Task<std::optional<login::Credentials>>::FromValue(
        login::Credentials{"token-1", "id-token", {"user-1", "Ann"}});
  }
  Task<std::optional<login::Credentials>> login() override { return getCredentials(); }
  Task<void> logout() override {
    signed_out = true;
    ++logouts;
    return Task<void>::FromVoid();
  }
  bool signed_out = false;
  int logouts = 0;
};

// Joins the fake backend, the fake sign-in and a container whose executor the test drives by hand.
// The executor is declared before the container, so it is destroyed after it.
class AccountTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(backend_.running());
    // The service and the API configuration are set statically, outside the container, so they are
    // in place before it is created and TearDown has to undo them.
    login::AuthService::useImplementation(auth_);
    api::ApiNotifier::configure({.base_url = backend_.base_url()});
    container_.emplace(executor_);
  }
  void TearDown() override {
    // The container goes first, while the service and configuration that its providers may use are
    // still set.
    container_.reset();
    api::ApiNotifier::configure({});
    login::AuthService::useImplementation(nullptr);
  }
  state::ProviderContainer& c() { return *container_; }
  // Runs the executor's waiting work before each check of done, so an answer that arrives between
  // two polls is handled. Gives false when the condition was not met.
  bool pump(const std::function<bool()>& done) {
    return test::WaitUntil([&] {
      executor_.runUntilIdle();
      return done();
    });
  }
  // None while the state is loading or has failed, which lets the tests tell "not known yet" from
  // "signed out".
  std::optional<login::AuthState> authState() {
    auto v = c().read(login::authStateProvider);
    return v.isData() ? std::optional(*v.valueOrNull()) : std::nullopt;
  }

  test::FakeBackend backend_;
  std::shared_ptr<FakeAuthService> auth_ = std::make_shared<FakeAuthService>();
  state::ManualExecutor executor_;
  std::optional<state::ProviderContainer> container_;
};

// Goes through the menu in one run: name, account page, theme and sign-out.
TEST_F(AccountTest, MenuShowsTheMemberAndRunsItsEntries) {
  auto launcher = std::make_shared<platform::RecordingUrlLauncher>();
  bool dark = false;
  int toggles = 0;
  AccountIcon menu(c(), {.urlLauncher = launcher,
                         .isDark = [&] { return dark; },
                         .toggleTheme = [&] {
                           // The menu sees this flip only through isDark, so the later darkTheme()
                           // check proves that it asks again each time.
                           dark = !dark;
                           ++toggles;
                         }});
  int changes = 0;
  auto sub = menu.watch([&] { ++changes; });

  // No permissions, and permissions without a name: "User".
  EXPECT_EQ(menu.memberName(), "User");
  auto& permissions = c().readNotifier(providers::permissionsProvider);
  permissions.setPermissions(api::WorkspacePermissions{.workspaceId = "ws-1"});
  EXPECT_EQ(menu.memberName(), "User");
  permissions.setPermissions(api::WorkspacePermissions{.memberName = "Ann Lee", .workspaceId = "ws-1"});
  EXPECT_EQ(menu.memberName(), "Ann Lee");
  // One call for each setPermissions; watch itself made none when it was set up.
  EXPECT_EQ(changes, 2);

  // webSiteUrl was left empty, so the address expected below starts with the default site.
  menu.openAccountSettings();
  EXPECT_EQ(launcher->launched(),
            std::vector<std::string>{
                "https://velmora.com/account?utm_source=macos-app&utm_medium=app&utm_campaign=account-icon"});
  // A launcher that fails shows nothing and throws nothing.
  launcher->failWith("no browser");
  menu.openAccountSettings();

  EXPECT_FALSE(menu.darkTheme());
  menu.toggleTheme();
  EXPECT_TRUE(menu.darkTheme());
  EXPECT_EQ(toggles, 1);

  // The sign-in has to be complete first. Otherwise the wait after logout() could end on a state
  // that never had a user.
  ASSERT_TRUE(pump([&] { return authState() && authState()->sub; }));
  menu.logout();
  ASSERT_TRUE(pump([&] { return authState() && !authState()->sub; }));
  // Shows that the sign-out reached the service, and did so once.
  EXPECT_EQ(auth_->logouts, 1);
}

TEST_F(AccountTest, FeedbackIsPostedOnceAsTypedWithTheClientsSystem) {
  UserFeedbackDialog dialog(c());
  int changes = 0;
  dialog.setOnChanged([&] { ++changes; });
  EXPECT_EQ(dialog.state(), UserFeedbackDialog::State::kNotSent);
  EXPECT_TRUE(dialog.formVisible());
  EXPECT_TRUE(dialog.sendVisible());

  // Blanks at both ends and a line break, so that trimming or reformatting would show up in the
  // posted body.
  const std::string typed = "  More games,\nplease  ";
  dialog.setText(typed);
  dialog.send();
  // The state changes inside send(), before the executor has run, so a view can hide its buttons
  // at once.
  EXPECT_EQ(dialog.state(), UserFeedbackDialog::State::kSending);
  EXPECT_TRUE(dialog.progressVisible());
  EXPECT_FALSE(dialog.sendVisible());
  EXPECT_FALSE(dialog.cancelVisible());
  dialog.send();  // no second post while one runs
  ASSERT_TRUE(pump([&] { return dialog.state() != UserFeedbackDialog::State::kSending; }));
  EXPECT_EQ(dialog.state(), UserFeedbackDialog::State::kSent);
  EXPECT_TRUE(dialog.thanksVisible());
  EXPECT_TRUE(dialog.doneVisible());
  EXPECT_FALSE(dialog.formVisible());

  const auto suggestions = backend_.Suggestions();
  // Exactly one entry, although send() was called twice.
  ASSERT_EQ(suggestions.size(), 1u);
  EXPECT_EQ(suggestions[0].dump(),
            test::Json({{"suggestion", typed}, {"clientOs", "Linux"}}).dump());
  // The token is the one from FakeAuthService, so the post went through the signed-in client.
  EXPECT_EQ(backend_.last_request()->Header("Authorization"), "Bearer token-1");
}

// Each status gets its own dialog; the failing ones are then sent again from that same dialog.
TEST_F(AccountTest, FeedbackStatusesAndRetry) {
  struct Case {
    int status;
    bool ok;
  };
  // 299 and 300 mark the edge: the whole 2xx range counts as sent, and a redirect status does not.
  const std::vector<Case> cases = {{200, true}, {204, true}, {299, true},
                                   {300, false}, {404, false}, {500, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    // The scripted answer is used once, so the second send below meets the backend's normal answer
    // and succeeds.
    backend_.Script("POST", "/suggestions", {.status = c.status, .body = "", .times = 1});
    // The loop variable c hides the fixture's c(), hence this->c().
    UserFeedbackDialog dialog(this->c());
    dialog.setText("idea");
    dialog.send();
    ASSERT_TRUE(pump([&] { return dialog.state() != UserFeedbackDialog::State::kSending; }));
    if (c.ok) {
      EXPECT_EQ(dialog.state(), UserFeedbackDialog::State::kSent);
      continue;
    }
    // Failed: the form with the error line, the text still there, and a
    // new send tries again.
    EXPECT_EQ(dialog.state(), UserFeedbackDialog::State::kFailed);
    EXPECT_TRUE(dialog.formVisible());
    EXPECT_TRUE(dialog.errorVisible());
    EXPECT_EQ(dialog.text(), "idea");
    dialog.send();
    ASSERT_TRUE(pump([&] { return dialog.state() != UserFeedbackDialog::State::kSending; }));
    EXPECT_EQ(dialog.state(), UserFeedbackDialog::State::kSent);
  }
}

// Two causes with different messages: a request that cannot connect, and no client to send it
// with.
TEST_F(AccountTest, FeedbackFailuresCarryTheirMessages) {
  // Returns "succeeded" for a task that did not fail, so the comparison with the expected message
  // fails readably.
  auto failure = [&](state::Task<bool> task) {
    EXPECT_TRUE(pump([&] { return task.done(); }));
    return task.failed() ? state::describeError(task.error()) : std::string("succeeded");
  };
  // The request itself fails: nobody listens at the backend's address.
  api::ApiNotifier::configure({.base_url = "http://127.0.0.1:" + std::to_string(test::FreePort())});
  // Makes the provider build its client again; one made earlier could still hold the old address.
  c().invalidate(api::apiProvider);
  EXPECT_EQ(failure(postFeedback(c(), "x")), "Suggestion post failed not set");

  // Signed out: no REST client.
  auto signedOut = c().readNotifier(login::authStateProvider).logout();
  // Waits for both the finished sign-out and a provider that yields no client, because a post in
  // between might still use the old one.
  ASSERT_TRUE(pump([&] {
    auto api = c().read(api::apiProvider);
    return signedOut.done() && api.isData() && !*api.valueOrNull();
  }));
  EXPECT_EQ(failure(postFeedback(c(), "x")), "API not set");
  UserFeedbackDialog dialog(c());
  dialog.setText("idea");
  dialog.send();
  ASSERT_TRUE(pump([&] { return dialog.state() != UserFeedbackDialog::State::kSending; }));
  EXPECT_EQ(dialog.state(), UserFeedbackDialog::State::kFailed);
  // Neither cause may leave a suggestion behind at the backend.
  EXPECT_TRUE(backend_.Suggestions().empty());
}

// The dialog is destroyed while its post is under way, and the late answer must not touch it.
// There is no check at the end: the test fails by crashing, most clearly under a memory checker.
TEST_F(AccountTest, FeedbackDialogClosedWhileSendingIgnoresTheAnswer) {
  // The delay keeps the answer back until the dialog's scope has ended.
  backend_.Script("POST", "/suggestions", {.delay = std::chrono::milliseconds(200), .times = 1});
  {
    UserFeedbackDialog dialog(c());
    dialog.setOnChanged([] {});
    dialog.setText("idea");
    dialog.send();
  }
  ASSERT_TRUE(backend_.WaitForRequests(1, std::chrono::seconds(10)));
  ASSERT_TRUE(pump([&] { return backend_.Suggestions().size() == 1; }));
  // 30 rounds of 10 ms give at least 300 ms, longer than the 200 ms delay, so the answer has time
  // to arrive and be handled.
  for (int i = 0; i < 30; ++i) {
    executor_.runUntilIdle();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Nothing but blanks is no suggestion: it cannot be sent, and nothing
// reaches the backend; any other text goes as typed.
TEST_F(AccountTest, FeedbackOfOnlyBlanksIsNotSent) {
  for (const std::string text : {"", " ", "\n\t  \n"}) {
    SCOPED_TRACE(test::Json(text).dump());
    UserFeedbackDialog dialog(c());
    dialog.setText(text);
    EXPECT_FALSE(dialog.sendEnabled());
    // Called although sending is disabled, so the refusal has to come from send() and not only
    // from the button.
    dialog.send();
    EXPECT_EQ(dialog.state(), UserFeedbackDialog::State::kNotSent);
  }
  UserFeedbackDialog dialog(c());
  dialog.setText("  idea ");
  EXPECT_TRUE(dialog.sendEnabled());
  dialog.send();
  ASSERT_TRUE(pump([&] { return dialog.state() != UserFeedbackDialog::State::kSending; }));
  EXPECT_EQ(dialog.state(), UserFeedbackDialog::State::kSent);
  // The backend is shared by the whole test, so a count of one also shows that none of the blank
  // texts was posted.
  ASSERT_EQ(backend_.Suggestions().size(), 1u);
}

// The limit counts characters, not bytes, which matters for text outside ASCII.
TEST_F(AccountTest, FeedbackFieldLimitAndSupportLink) {
  std::vector<std::string> opened;
  UserFeedbackDialog dialog(c(), {.openMail = [&](const std::string& url) {
                                   opened.push_back(url);
                                   return true;
                                 }});
  std::string long_text;
  // 1005 characters make 2010 bytes. Cutting to 1000 characters leaves 2000 bytes, while a limit
  // in bytes would leave only 500 characters.
  for (int i = 0; i < 1005; ++i) long_text += "\xC3\xA9";  // é, two bytes each
  dialog.setText(long_text);
  EXPECT_EQ(CountCharacters(dialog.text()), 1000u);
  EXPECT_EQ(dialog.text().size(), 2000u);
  EXPECT_EQ(dialog.counterText(), "1000/1000");
  dialog.setText("");
  EXPECT_EQ(dialog.counterText(), "0/1000");

  // openMail records the address instead of starting a mail program.
  dialog.openSupportEmail();
  EXPECT_EQ(opened, std::vector<std::string>{"mailto:support@velmora.com"});
}

}  // namespace
}  // namespace velmora::widgets
