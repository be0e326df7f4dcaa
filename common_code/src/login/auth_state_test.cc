#include "common_code/src/login/auth_state.h"

#include <gtest/gtest.h>

#include "common_code/src/login/login_screen.h"
#include "common_code/src/login/login_test_util.h"

namespace velmora::login {
namespace {

class AuthStateTest : public SignInTest {
 protected:
  void SetUp() override {
    SignInTest::SetUp();
    AuthService::configure(settings());
  }
  // The interface starts: the state is built and watched from here on.
  void start() {
    subscription_ = container_.listen(authStateProvider, [this](const auto&) { ++changes_; });
    ASSERT_TRUE(test::WaitUntil([&] { return value().hasValue(); }));
  }
  void TearDown() override {
    AuthStateNotifier::setBeforeLogin(nullptr);
    subscription_.close();
    AuthService::configure({});  // lets go of the HTTP client and its connections
    SignInTest::TearDown();
  }
  state::AsyncValue<AuthState> value() {
    executor_.runUntilIdle();
    return container_.read(authStateProvider);
  }
  AuthStateNotifier& notifier() { return container_.readNotifier(authStateProvider); }

  state::ProviderContainer container_{executor_};
  state::Subscription subscription_;
  int changes_ = 0;
};

TEST_F(AuthStateTest, SignInChangesTheStateOnceAndSignOutAtOnce) {
  start();
  EXPECT_EQ(*value().valueOrNull(), AuthState{});
  int cleared = 0;
  AuthStateNotifier::setBeforeLogin([&](state::Ref&) { ++cleared; });
  const int before = changes_;

  LoginScreen screen(container_);
  EXPECT_FALSE(screen.attempt().has_value());
  screen.signIn();
  EXPECT_EQ(cleared, 1);
  EXPECT_TRUE(screen.signInEnabled());
  ASSERT_TRUE(await(*screen.attempt()));
  EXPECT_EQ(*value().valueOrNull(), (AuthState{"user-1", "Ann Example"}));
  EXPECT_EQ(changes_, before + 1);

  // The browser is never waited for: signed out at once, record gone.
  launcher_->setHandler(nullptr);
  auto logout = notifier().logout();
  ASSERT_TRUE(await(logout));
  EXPECT_FALSE(logout.failed());
  EXPECT_EQ(*value().valueOrNull(), AuthState{});
  EXPECT_FALSE(storage_->read(kCredentialsKey).value.has_value());
}

TEST_F(AuthStateTest, StartsFromStoredCredentialsWithoutTheBrowser) {
  storeIssued(Clock::now() + std::chrono::hours(1));
  start();
  EXPECT_EQ(*value().valueOrNull(), (AuthState{"user-1", "Ann Example"}));
  EXPECT_TRUE(launcher_->launched().empty());
}

TEST_F(AuthStateTest, RefreshRenewsWithoutNotifyingAndSignsOutWhenRefused) {
  storeIssued(Clock::now() + std::chrono::hours(1));
  start();
  const int before = changes_;

  // An expired set renews: a new token, the same user, no change.
  const TokenSet expired = storeIssued(Clock::now() - std::chrono::seconds(1));
  AuthService::configure(settings());  // forget the held set
  auto refreshed = notifier().refresh();
  ASSERT_TRUE(await(refreshed));
  EXPECT_EQ(refreshed.get().accessToken, identity_.LastAccessToken());
  EXPECT_NE(refreshed.get().accessToken, expired.accessToken);
  EXPECT_EQ(changes_, before);

  // A passing failure keeps the user and gives no token.
  storeIssued(Clock::now() - std::chrono::seconds(1));
  AuthService::configure(settings());
  identity_.ScriptToken({502, "bad gateway", "text/plain"});
  auto transient = notifier().refresh();
  ASSERT_TRUE(await(transient));
  EXPECT_FALSE(transient.get().accessToken);
  EXPECT_EQ(transient.get().sub, "user-1");
  EXPECT_EQ(changes_, before);
  EXPECT_TRUE(log_.Contains("Building auth state failed "));

  // The record deleted elsewhere: signed out at the next refresh.
  ASSERT_EQ(storage_->remove(kCredentialsKey), std::nullopt);
  AuthService::configure(settings());
  auto gone = notifier().refresh();
  ASSERT_TRUE(await(gone));
  EXPECT_FALSE(gone.get().accessToken);
  EXPECT_EQ(*value().valueOrNull(), AuthState{});
  EXPECT_EQ(changes_, before + 1);
}

TEST_F(AuthStateTest, AFailedSignInLeavesTheStateSignedOut) {
  identity_.SetRefuseAuthorization(true);
  start();
  auto login = notifier().login();
  ASSERT_TRUE(await(login));
  EXPECT_FALSE(login.failed());
  ASSERT_TRUE(value().hasValue());
  EXPECT_EQ(*value().valueOrNull(), AuthState{});
}

}  // namespace
}  // namespace velmora::login
