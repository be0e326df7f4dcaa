/*
 * Drives the real sign-in state and API provider over a fake sign-in service and a fake HTTP
 * backend. Provider work runs only when the manual executor is pumped, so the helpers pump it
 * before they look at results. Rebuilds are counted from the log and value changes through a
 * subscription, which lets a test tell a token renewal from a new client.
 */
#include "common_code/src/api/client_provider/api_notifier.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <algorithm>
#include <sstream>

#include "common_code/src/api/client_provider/auth_interceptor.h"
#include "common_code/src/login/auth_service.h"
#include "common_code/src/login/auth_state.h"
#include "platform/state/named_logger.h"
#include "tests/support/common/test_common.h"
#include "tests/support/fake_backend/fake_backend.h"

namespace velmora::api {
namespace {

using state::AsyncValue;
using state::Ref;
using state::Task;

// Stand-in for the sign-in service beneath the real sign-in state: who is
// signed in, and an access token that is renewed when it has expired.
class FakeAuthService : public login::AuthServiceInterface {
 public:
  // An expired token is renewed once per expiry: "token-1" becomes "renewed-token-1" and the flag
  // is cleared. The call is counted even when it yields no credentials, and login() comes through
  // here as well.
  Task<std::optional<login::Credentials>> getCredentials() override {
    ++refreshes;
    if (credentials_gone || !sub) return Task<std::optional<login::Credentials>>::FromValue(std::nullopt);
    if (expired) {
      access_token = "renewed-" + access_token;
      expired = false;
    }
    return Task<std::optional<login::Credentials>>::FromValue(
        login::Credentials{access_token, "id-token", {*sub, "Ann"}});
  }
  Task<std::optional<login::Credentials>> login() override { return getCredentials(); }
  Task<void> logout() override {
    sub.reset();
    return Task<void>::FromVoid();
  }

  std::optional<std::string> sub;
  std::string access_token = "token-1";
  bool expired = false;
  bool credentials_gone = false;
  int refreshes = 0;
};

class ApiNotifierTest : public ::testing::Test {
 protected:
  // The service and the settings have to be in place before listen(), which starts the provider
  // and so makes the notifier copy its settings. Pumping the executor finishes the first,
  // signed-out build, so every test starts with one rebuild already logged.
  void SetUp() override {
    ASSERT_TRUE(backend_.running());
    backend_.AddWorkspace({{"id", "ws-A"}, {"name", "Alpha"}});
    login::AuthService::useImplementation(service_);
    ApiNotifier::configure({.base_url = backend_.base_url()});
    logger_ = state::namedLogger("ApiNotifier");
    sink_ = std::make_shared<spdlog::sinks::ostream_sink_mt>(log_);
    logger_->sinks().push_back(sink_);
    logger_->set_level(spdlog::level::info);
    subscription_ = container_.listen(apiProvider, [this](const auto&) { ++changes_; });
    executor_.runUntilIdle();
  }
  void TearDown() override {
    auto& sinks = logger_->sinks();
    // The sink writes into log_, which dies with the fixture, while the logger may live on; it has
    // to be detached first.
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
    ApiNotifier::configure({});
    login::AuthService::useImplementation(nullptr);
  }

  // A null client still counts as a value here; the expectation fails only while the provider is
  // loading or in error.
  std::shared_ptr<Openapi> client() {
    executor_.runUntilIdle();
    const auto value = container_.read(apiProvider);
    EXPECT_TRUE(value.hasValue());
    return value.hasValue() ? *value.valueOrNull() : nullptr;
  }
  void signIn(std::string sub) {
    service_->sub = std::move(sub);
    auto done = container_.readNotifier(login::authStateProvider).login();
    executor_.runUntilIdle();
    EXPECT_TRUE(done.done() && !done.failed());
  }
  int rebuildLogs() const {
    int count = 0;
    const std::string text = log_.str();
    // Stepping one character past each match keeps find() from returning the same one for ever.
    for (size_t pos = 0; (pos = text.find("Auth state changed, rebuilding api", pos)) != std::string::npos; ++pos)
      ++count;
    return count;
  }
  // Runs a workspace-list call on the UI loop and waits for it.
  ApiResult<Response<WorkspaceListResponse>> listWorkspaces(Openapi& api) {
    std::optional<ApiResult<Response<WorkspaceListResponse>>> result;
    api.workspacesGet([&](auto r) { result.emplace(std::move(r)); });
    // The reply comes back through the executor, so the wait has to keep pumping it. If the wait
    // runs out, the fallback error below gives the caller something to inspect.
    EXPECT_TRUE(velmora::test::WaitUntil([&] {
      executor_.runUntilIdle();
      return result.has_value();
    }));
    return result.value_or(ApiError{ApiError::Kind::kCancelled, "did not complete"});
  }

  velmora::test::FakeBackend backend_{velmora::test::FakeBackend::Options{}};
  std::shared_ptr<FakeAuthService> service_ = std::make_shared<FakeAuthService>();
  state::ManualExecutor executor_;
  // Declared after the executor it refers to, and before the subscription, so that destruction
  // releases the subscription first and the executor last.
  state::ProviderContainer container_{executor_};
  state::Subscription subscription_;
  std::shared_ptr<spdlog::logger> logger_;
  std::ostringstream log_;
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
  int changes_ = 0;
};

TEST_F(ApiNotifierTest, FollowsTheSignInState) {
  EXPECT_EQ(client(), nullptr);  // signed out: no client, no request possible
  // The log line comes before the check for a user, so a signed-out build counts too.
  EXPECT_EQ(rebuildLogs(), 1);

  signIn("user-1");
  auto first = client();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->baseUrl(), backend_.base_url());
  EXPECT_EQ(rebuildLogs(), 2);

  signIn("user-2");  // another user: a fresh client
  auto second = client();
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, first);

  auto signedOut = container_.readNotifier(login::authStateProvider).logout();
  EXPECT_EQ(client(), nullptr);
  // One build each for the start, user-1, user-2 and the sign-out.
  EXPECT_EQ(rebuildLogs(), 4);
}

TEST_F(ApiNotifierTest, ARequestCarriesTheRenewedTokenWithoutARebuild) {
  // The backend is set to the renewed token, so the original "token-1" would not match.
  backend_.SetAccessToken("renewed-token-1");
  signIn("user-1");
  auto api = client();
  ASSERT_NE(api, nullptr);
  const int changes = changes_;
  service_->expired = true;

  auto result = listWorkspaces(*api);
  ASSERT_TRUE(result.ok()) << result.error().message;
  EXPECT_EQ(result.value().statusCode, 200);
  EXPECT_EQ(backend_.last_request()->Header("Authorization"), "Bearer renewed-token-1");
  EXPECT_EQ(client(), api);
  EXPECT_EQ(changes_, changes);
  // The start and the sign-in; the renewal adds none because the user stays the same.
  EXPECT_EQ(rebuildLogs(), 2);
}

TEST_F(ApiNotifierTest, WithoutCredentialsNothingIsSentAndTheClientGoes) {
  signIn("user-1");
  auto api = client();
  ASSERT_NE(api, nullptr);
  // Set only after the client exists, so the failure arises in the interceptor and not in build().
  service_->credentials_gone = true;

  auto result = listWorkspaces(*api);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind, ApiError::Kind::kInterceptor);
  EXPECT_EQ(result.error().message, "No access token");
  EXPECT_EQ(backend_.request_count(), 0u);
  // The failed refresh also ended the sign-in, which rebuilt the provider to no client.
  EXPECT_EQ(client(), nullptr);
}

TEST_F(ApiNotifierTest, TheBackendsRefusalIsAnsweredAsItCame) {
  backend_.SetAccessToken("another-token");
  signIn("user-1");
  auto api = client();
  ASSERT_NE(api, nullptr);
  const int refreshes = service_->refreshes;
  auto result = listWorkspaces(*api);
  // A 401 is still a reply, so the call succeeds and carries the status; errors are for requests
  // that got none.
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result.value().statusCode, 401);
  EXPECT_EQ(backend_.request_count(), 1u);  // no retry
  // The one refresh is the interceptor's own, made before sending; the 401 triggers no other.
  EXPECT_EQ(service_->refreshes, refreshes + 1);
}

}  // namespace
}  // namespace velmora::api
