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

#include "common_code/src/providers/providers_test_util.h"
#include "common_code/src/providers/request.h"

namespace velmora::providers {
namespace {

using namespace velmora::providers::testing;

class WorkspaceStateTest : public ProvidersTest {};

// Only the host list is asked for. No workspace has been chosen, so ws-1 comes from the fallback
// to the first of the list, and the permissions arrive with the hosts.
TEST_F(WorkspaceStateTest, FirstWorkspaceBecomesCurrentAndTheHostListLoads) {
  auto hosts = loaded(hostListProvider);
  ASSERT_TRUE(hosts.isData()) << hosts.errorMessage();
  EXPECT_EQ(ids(*hosts.valueOrNull()), (std::vector<std::string>{"ws-1-h1", "ws-1-h2"}));
  EXPECT_EQ(*c().read(currentWorkspaceProvider).valueOrNull(), "ws-1");
  ASSERT_TRUE(c().read(permissionsProvider));
  EXPECT_EQ(c().read(permissionsProvider)->workspaceId, "ws-1");
}


// Both cases look the same right after the call and differ only once the backend has answered.
// They share one backend, so what the first leaves behind is the start of the second.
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
    // A fresh start for each case, so that the list is loaded from the backend and not carried
    // over from the case before.
    restart();
    source_->token_gone = false;
    loaded(hostListProvider);
    ASSERT_TRUE(pump([&] { return c().read(hostListProvider).isData(); }));
    k.script();
    Task<bool> removal = c().readNotifier(hostListProvider).removeResource("ws-1-h1");
    // Runs the steps already queued, so that the check below sees the local removal before the
    // operation is run to its end.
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
    // The refused case needs the pump: the host returns only when the invalidated list has loaded
    // again.
    EXPECT_TRUE(pump([&] { return heldIds(hostListProvider) == k.afterReload; }));
    // The accepted case really deleted the host, and the next case needs it there to remove it.
    if (k.name == "accepted") backend_.AddHost(ws1_, {{"id", "ws-1-h1"}, {"name", "ws-1 first"}});
  }
}

TEST_F(WorkspaceStateTest, ASwitchReloadsTheListsAndASlowOldReplyNeverShows) {
  loaded(hostListProvider);
  // The next hosts reply for the old workspace is slow.
  backend_.Script("GET", "/workspaces/ws-1/hosts", {.delay = std::chrono::milliseconds(300)});
  // Starts a reload for ws-1 that meets the slow reply. Running the executor before the switch
  // lets that reload get under way while ws-1 is still current.
  c().invalidate(hostListProvider);
  executor_.runUntilIdle();
  c().readNotifier(currentWorkspaceProvider).setCurrent("ws-2");
  EXPECT_TRUE(pump([&] {
    auto v = c().read(hostListProvider);
    return v.isData() && heldIds(hostListProvider)[0] == "ws-2-h1";
  }));
  // Wait for the slow reply to arrive, then check it changed nothing.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  // The old reply was held for 300 ms and the wait was 400 ms, so it has had time to come in; this
  // runs whatever it queued.
  executor_.runUntilIdle();
  EXPECT_EQ(heldIds(hostListProvider), (std::vector<std::string>{"ws-2-h1", "ws-2-h2"}));
  EXPECT_EQ(c().read(permissionsProvider)->workspaceId, "ws-2");
}

// Every list reply carries the caller's rights. The apps reply, asked
// before the rights changed, comes back after the members reply asked
// since: the newer rights stay.
TEST_F(WorkspaceStateTest, ALateReplyToAnEarlierRequestLeavesTheNewerRights) {
  loaded(hostListProvider);
  ASSERT_TRUE(c().read(permissionsProvider));
  // The starting point has to be false, or the later change to true would prove nothing.
  EXPECT_FALSE(c().read(permissionsProvider)->canInviteMembers.value_or(false));
  const Json old_rights = {{"isOwner", true}, {"canInviteMembers", false}, {"workspaceId", ws1_}};
  // The held reply carries the old rights and stays back until ReleaseHeld, which fixes the order
  // of arrival without relying on timing.
  backend_.Script("GET", "/workspaces/ws-1/apps",
                  {.status = 200, .body = Json{{"apps", Json::array()}, {"permissions", old_rights}}.dump(),
                   .times = 1, .held = true});
  subs_.push_back(c().listen(appListProvider, [](const auto&) {}));
  // Waits until the backend has seen the apps request, so that it takes its number before the
  // members request does.
  ASSERT_TRUE(pump([&] { return requestsTo("GET", "/workspaces/ws-1/apps") == 1; }));

  backend_.SetPermissions(ws1_, {{"isOwner", true}, {"canInviteMembers", true}, {"workspaceId", ws1_}});
  subs_.push_back(c().listen(memberListProvider, [](const auto&) {}));
  ASSERT_TRUE(pump([&] { return c().read(memberListProvider).isData(); }));
  ASSERT_TRUE(c().read(permissionsProvider)->canInviteMembers.value_or(false));

  // The older reply now arrives last. Its list is still taken, as the next check shows, but its
  // permissions are dropped because a later request has already set them.
  backend_.ReleaseHeld();
  ASSERT_TRUE(pump([&] { return c().read(appListProvider).isData(); }));
  EXPECT_TRUE(c().read(permissionsProvider)->canInviteMembers.value_or(false));

  // A reply to a request sent after them applies again.
  backend_.SetPermissions(ws1_, old_rights);
  // The same old rights do apply when a newer request brings them, so it is the number that
  // decides and not the content.
  c().invalidate(hostListProvider);
  EXPECT_TRUE(pump([&] { return !c().read(permissionsProvider)->canInviteMembers.value_or(false); }));
}

// Each restart changes one thing: first nothing, then the signed-in user, then the list that the
// backend gives.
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
  // The stored choice of user-1 is still ws-2, which this reply no longer lists.
  backend_.Script("GET", "/workspaces", {.status = 200, .body = R"({"workspaces":[{"id":"ws-1","name":"One"}]})"});
  restart();
  loaded(currentWorkspaceProvider);
  EXPECT_EQ(*c().read(currentWorkspaceProvider).valueOrNull(), "ws-1");
  // Opens the file with a separate Preferences object, so it checks what was written and not what
  // the notifier holds in memory. user-2 has an entry without ever choosing, because the fallback
  // stores its pick too.
  EXPECT_EQ(preferences::Preferences(prefsPath()).get(kLastWorkspaceKey),
            (Json{{"user-1", "ws-1"}, {"user-2", "ws-1"}}));
}

TEST_F(WorkspaceStateTest, ListsWithoutPermissionsLeaveTheWorkspaceOnce) {
  // The backend still lists ws-1 but no longer gives its permissions.
  backend_.SetPermissions(ws1_, nullptr);
  loaded(hostListProvider);
  // All three lists find the permissions missing, so leave can be called for ws-1 more than once;
  // only the first call may have an effect.
  loaded(appListProvider);
  loaded(memberListProvider);
  EXPECT_TRUE(pump([&] { return heldIds(hostListProvider) == std::vector<std::string>{"ws-2-h1", "ws-2-h2"}; }));
  // The backend goes on listing ws-1, so a fallback that picked it again would keep the lists
  // reloading and never settle.
  EXPECT_TRUE(settle()) << "the lists keep reloading";
  EXPECT_EQ(*c().read(currentWorkspaceProvider).valueOrNull(), "ws-2");
  EXPECT_EQ(c().read(permissionsProvider)->workspaceId, "ws-2");
  // A bound and not an exact count: what matters is that the requests for the left workspace stop.
  EXPECT_LE(requestsTo("GET", "/workspaces/ws-1/hosts"), 2);

  // Choosing it again asks again, and leaves it again.
  c().readNotifier(currentWorkspaceProvider).setCurrent("ws-1");
  EXPECT_TRUE(settle()) << "the lists keep reloading";
  // setCurrent took ws-1 out of the left set, so it was asked about again and could be left a
  // second time.
  EXPECT_EQ(*c().read(currentWorkspaceProvider).valueOrNull(), "ws-2");

  // Without any workspace left the lists are empty and quiet.
  backend_.SetPermissions(ws2_, nullptr);
  // The reload finds ws-2 without permissions as well. With both workspaces left the fallback has
  // nothing to pick, and the current workspace becomes none.
  c().invalidate(hostListProvider);
  EXPECT_TRUE(pump([&] { return c().read(currentWorkspaceProvider).isData() && !*c().read(currentWorkspaceProvider).valueOrNull(); }));
  EXPECT_TRUE(settle()) << "the lists keep reloading";
  EXPECT_EQ(heldIds(hostListProvider), std::vector<std::string>{});
  EXPECT_EQ(heldIds(memberListProvider), std::vector<std::string>{});
  // Counted after everything has settled, so any request caused by the invalidation below would
  // show as a difference.
  const size_t quiet = backend_.request_count();
  c().invalidate(hostListProvider);
  settle();
  EXPECT_EQ(backend_.request_count(), quiet);  // nothing to ask without a workspace

  // The next start asks again.
  backend_.SetPermissions(ws1_, {{"isOwner", true}, {"workspaceId", ws1_}});
  // The set of left workspaces is held only in memory, so a new start tries ws-1 again, now with
  // its permissions restored.
  restart();
  loaded(hostListProvider);
  EXPECT_EQ(*c().read(currentWorkspaceProvider).valueOrNull(), "ws-1");
}

// Adding an app to a host also changes that app's list of hosts. The test counts how often each
// list goes back to loading because of one such change.
TEST_F(WorkspaceStateTest, PairedChangesRebuildTheOtherSideOnce) {
  backend_.AddApp(ws1_, {{"id", "app-1"}, {"name", "Editor"}});
  std::map<std::string, int> loads;
  loaded(appListProvider);
  loaded(appHostListProvider("app-1"));
  loaded(hostAppListProvider("ws-1-h1"));
  // The listeners are added after the first loads, so that only reloads caused by the change are
  // counted.
  subs_.push_back(c().listen(appListProvider, [&](const auto& v) { if (v.isLoading()) ++loads["apps"]; }));
  subs_.push_back(c().listen(appHostListProvider("app-1"), [&](const auto& v) { if (v.isLoading()) ++loads["appHosts"]; }));
  subs_.push_back(c().listen(hostAppListProvider("ws-1-h1"), [&](const auto& v) { if (v.isLoading()) ++loads["hostApps"]; }));

  Task<std::optional<api::App>> added =
      c().readNotifier(hostAppListProvider("ws-1-h1")).addResource({.id = "app-1", .name = "Editor"});
  run(added);
  ASSERT_FALSE(added.failed()) << state::describeError(added.error());
  // The operation may finish before the other side has reloaded, so this waits for that load
  // before the ids are compared.
  EXPECT_TRUE(pump([&] { return !c().read(appHostListProvider("app-1")).isLoading(); }));
  executor_.runUntilIdle();
  EXPECT_EQ(heldIds(hostAppListProvider("ws-1-h1")), std::vector<std::string>{"app-1"});
  EXPECT_EQ(heldIds(appHostListProvider("app-1")), std::vector<std::string>{"ws-1-h1"});
  // An entry appears in the map only when its list starts loading. The missing "hostApps"
  // therefore shows that the edited list took the new app without a reload, while the other two
  // reloaded once each.
  EXPECT_EQ(loads, (std::map<std::string, int>{{"appHosts", 1}, {"apps", 1}}));
}

}  // namespace
}  // namespace velmora::providers
