// The workspace notifiers against the fake backend through the real REST
// client.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <thread>
#include <optional>
#include <string>
#include <vector>

#include "common_code/src/api/client_provider/api_notifier.h"
#include "common_code/src/login/auth_service.h"
#include "common_code/src/login/auth_state.h"
#include "common_code/src/providers/request.h"
#include "common_code/src/providers/resource_lists.h"
#include "common_code/src/providers/workspace_notifiers.h"
#include "common_code/src/providers/workspace_state_settings.h"
#include "tests/support/common/test_common.h"
#include "tests/support/fake_backend/fake_backend.h"

namespace velmora::providers {
namespace {

using state::AsyncValue;
using state::Ref;
using state::Task;
using Json = velmora::test::Json;

// The sign-in service beneath the real sign-in state: one user, signed in
// from the start, with a valid access token.
class FakeAuthService : public login::AuthServiceInterface {
 public:
  Task<std::optional<login::Credentials>> getCredentials() override {
    if (token_gone) return Task<std::optional<login::Credentials>>::FromValue(std::nullopt);
    return Task<std::optional<login::Credentials>>::FromValue(
        login::Credentials{"token-1", "id-token", {"user-1", "Ann"}});
  }
  Task<std::optional<login::Credentials>> login() override { return getCredentials(); }
  Task<void> logout() override { return Task<void>::FromVoid(); }
  bool token_gone = false;
};

class WorkspaceStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(backend_.running());
    ws1_ = backend_.AddWorkspace({{"id", "ws-1"}, {"name", "One"}});
    ws2_ = backend_.AddWorkspace({{"id", "ws-2"}, {"name", "Two"}});
    for (const auto& ws : {ws1_, ws2_}) {
      backend_.SetPermissions(ws, {{"isOwner", true}, {"workspaceId", ws}});
      backend_.AddHost(ws, {{"id", ws + "-h1"}, {"name", ws + " first"}});
      backend_.AddHost(ws, {{"id", ws + "-h2"}, {"name", ws + " second"}});
    }
    login::AuthService::useImplementation(source_);
    api::ApiNotifier::configure({.base_url = backend_.base_url()});
    configure();
    container_.emplace(executor_);
  }
  void TearDown() override {
    container_.reset();
    api::ApiNotifier::configure({});
    login::AuthService::useImplementation(nullptr);
    configureWorkspaceState({});
  }
  void configure() {
    configureWorkspaceState(
        {.preferences = std::make_shared<preferences::Preferences>(prefsPath()),
         .user = {.subject = [this](Ref&) { return subject_; }, .identityToken = nullptr}});
  }
  std::string prefsPath() const { return dir_.File("preferences.json"); }
  // A new start of the interface: fresh container, preferences read again.
  void restart() {
    subs_.clear();
    container_.reset();
    configure();
    container_.emplace(executor_);
  }

  state::ProviderContainer& c() { return *container_; }

  // Runs the UI loop until `done` holds.
  bool pump(const std::function<bool()>& done) {
    return velmora::test::WaitUntil([&] {
      executor_.runUntilIdle();
      return done();
    });
  }
  template <class T>
  void run(const Task<T>& task) {
    EXPECT_TRUE(pump([&] { return task.done(); }));
  }
  template <class P>
  auto loaded(const P& provider) {
    subs_.push_back(c().listen(provider, [](const auto&) {}));
    EXPECT_TRUE(pump([&] {
      auto v = c().read(provider);
      return !v.isLoading() && backend_.request_count() == backend_.requests().size();
    }));
    executor_.runUntilIdle();
    return c().read(provider);
  }
  template <class List>
  static std::vector<std::string> ids(const List& list) {
    std::vector<std::string> out;
    for (const auto& item : list) out.push_back(idOf(item).value_or("?"));
    return out;
  }
  template <class P>
  std::vector<std::string> heldIds(const P& provider) {
    auto v = c().read(provider);
    return v.valueOrNull() ? ids(*v.valueOrNull()) : std::vector<std::string>{"<none>"};
  }
  // Settles the loop, letting loads that operations started finish.
  void settle() {
    for (int i = 0; i < 3; ++i) {
      pump([&] {
        bool idle = true;
        return idle;
      });
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      executor_.runUntilIdle();
    }
  }

  velmora::test::TempDir dir_;
  velmora::test::FakeBackend backend_{velmora::test::FakeBackend::Options{}};
  std::shared_ptr<FakeAuthService> source_ = std::make_shared<FakeAuthService>();
  std::optional<std::string> subject_ = "user-1";
  state::ManualExecutor executor_;
  std::optional<state::ProviderContainer> container_;
  std::vector<state::Subscription> subs_;
  std::string ws1_, ws2_;
};

TEST_F(WorkspaceStateTest, FirstWorkspaceBecomesCurrentAndTheHostListLoads) {
  auto hosts = loaded(hostListProvider);
  ASSERT_TRUE(hosts.isData()) << hosts.errorMessage();
  EXPECT_EQ(ids(*hosts.valueOrNull()), (std::vector<std::string>{"ws-1-h1", "ws-1-h2"}));
  EXPECT_EQ(*c().read(currentWorkspaceProvider).valueOrNull(), "ws-1");
  ASSERT_TRUE(c().read(permissionsProvider));
  EXPECT_EQ(c().read(permissionsProvider)->workspaceId, "ws-1");
}


TEST_F(WorkspaceStateTest, OptimisticRemovalShowsTheItemGoneAndBackAfterARefusal) {
  struct Case {
    std::string name;
    std::function<void()> script;
    bool result;
    std::string error;  // empty: no error
    std::vector<std::string> afterReload;
  };
  const std::vector<Case> cases = {
      {"accepted", [] {}, true, "", {"ws-1-h2"}},
      {"refused with 500",
       [&] { backend_.Script("DELETE", "/workspaces/ws-1/hosts/ws-1-h1", {.status = 500, .times = 1}); },
       false, "", {"ws-1-h2", "ws-1-h1"}},  // the first case put it back at the end
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    restart();
    source_->token_gone = false;
    loaded(hostListProvider);
    ASSERT_TRUE(pump([&] { return c().read(hostListProvider).isData(); }));
    k.script();
    Task<bool> removal = c().readNotifier(hostListProvider).removeResource("ws-1-h1");
    executor_.runUntilIdle();
    EXPECT_EQ(heldIds(hostListProvider), std::vector<std::string>{"ws-1-h2"});  // gone at once
    run(removal);
    if (k.error.empty()) {
      ASSERT_FALSE(removal.failed()) << state::describeError(removal.error());
      EXPECT_EQ(removal.get(), k.result);
    } else {
      EXPECT_EQ(state::describeError(removal.error()), k.error);
    }
    source_->token_gone = false;
    EXPECT_TRUE(pump([&] { return heldIds(hostListProvider) == k.afterReload; }));
    if (k.name == "accepted") backend_.AddHost(ws1_, {{"id", "ws-1-h1"}, {"name", "ws-1 first"}});
  }
}

TEST_F(WorkspaceStateTest, ASwitchReloadsTheListsAndASlowOldReplyNeverShows) {
  loaded(hostListProvider);
  // The next hosts reply for the old workspace is slow.
  backend_.Script("GET", "/workspaces/ws-1/hosts", {.delay = std::chrono::milliseconds(300)});
  c().invalidate(hostListProvider);
  executor_.runUntilIdle();
  c().readNotifier(currentWorkspaceProvider).setCurrent("ws-2");
  EXPECT_TRUE(pump([&] {
    auto v = c().read(hostListProvider);
    return v.isData() && heldIds(hostListProvider)[0] == "ws-2-h1";
  }));
  // Wait for the slow reply to arrive, then check it changed nothing.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  executor_.runUntilIdle();
  EXPECT_EQ(heldIds(hostListProvider), (std::vector<std::string>{"ws-2-h1", "ws-2-h2"}));
  EXPECT_EQ(c().read(permissionsProvider)->workspaceId, "ws-2");
}

TEST_F(WorkspaceStateTest, TheChoiceSurvivesARestartPerUserAndIsCheckedAgainstTheList) {
  loaded(hostListProvider);
  c().readNotifier(currentWorkspaceProvider).setCurrent("ws-2");
  executor_.runUntilIdle();

  restart();
  loaded(currentWorkspaceProvider);
  EXPECT_EQ(*c().read(currentWorkspaceProvider).valueOrNull(), "ws-2");

  // Another user on this computer starts in their own first workspace.
  subject_ = "user-2";
  restart();
  loaded(currentWorkspaceProvider);
  EXPECT_EQ(*c().read(currentWorkspaceProvider).valueOrNull(), "ws-1");

  // A stored workspace that is gone from the list falls back to the first.
  subject_ = "user-1";
  backend_.Script("GET", "/workspaces", {.status = 200, .body = R"({"workspaces":[{"id":"ws-1","name":"One"}]})"});
  restart();
  loaded(currentWorkspaceProvider);
  EXPECT_EQ(*c().read(currentWorkspaceProvider).valueOrNull(), "ws-1");
  EXPECT_EQ(preferences::Preferences(prefsPath()).get(kLastWorkspaceKey),
            (Json{{"user-1", "ws-1"}, {"user-2", "ws-1"}}));
}

TEST_F(WorkspaceStateTest, PairedChangesRebuildTheOtherSideOnce) {
  backend_.AddApp(ws1_, {{"id", "app-1"}, {"name", "Editor"}});
  std::map<std::string, int> loads;
  loaded(appListProvider);
  loaded(appHostListProvider("app-1"));
  loaded(hostAppListProvider("ws-1-h1"));
  subs_.push_back(c().listen(appListProvider, [&](const auto& v) { if (v.isLoading()) ++loads["apps"]; }));
  subs_.push_back(c().listen(appHostListProvider("app-1"), [&](const auto& v) { if (v.isLoading()) ++loads["appHosts"]; }));
  subs_.push_back(c().listen(hostAppListProvider("ws-1-h1"), [&](const auto& v) { if (v.isLoading()) ++loads["hostApps"]; }));

  Task<std::optional<api::App>> added =
      c().readNotifier(hostAppListProvider("ws-1-h1")).addResource({.id = "app-1", .name = "Editor"});
  run(added);
  ASSERT_FALSE(added.failed()) << state::describeError(added.error());
  EXPECT_TRUE(pump([&] { return !c().read(appHostListProvider("app-1")).isLoading(); }));
  executor_.runUntilIdle();
  EXPECT_EQ(heldIds(hostAppListProvider("ws-1-h1")), std::vector<std::string>{"app-1"});
  EXPECT_EQ(heldIds(appHostListProvider("app-1")), std::vector<std::string>{"ws-1-h1"});
  EXPECT_EQ(loads, (std::map<std::string, int>{{"appHosts", 1}, {"apps", 1}}));
}

}  // namespace
}  // namespace velmora::providers
