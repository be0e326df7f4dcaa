// This computer's hosting state against the fake backend and a scripted
// native side on the engine's method channel.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common_code/src/providers/providers_test_util.h"
#include "common_code/src/providers/registered_host.h"
#include "common_code/src/providers/workspace_state_settings.h"

namespace velmora::providers {
namespace {

using namespace velmora::providers::testing;

// Each test sets up three sources, the id file, the native side's scripted status and the fake
// backend's replies, then loads registeredHostProvider and compares the short text of shown(). The
// file must be in place before the load or invalidate that is to see it.
class HostingStateTest : public ProvidersTest {
 protected:
  // Writes the content unchanged, so a test can store white space or an empty id. The folder is
  // made first because a test may have removed it.
  void storeHostId(const std::string& content) {
    std::filesystem::create_directories(std::filesystem::path(hostFile()).parent_path());
    velmora::test::WriteFile(hostFile(), content);
  }
  // "<host id> running|stopped", or "none", or "error: <message>".
  std::string shown() {
    // Takes the present value without waiting. The error is looked at first, so a failed reload
    // shows as an error.
    const auto v = c().read(registeredHostProvider);
    if (v.hasError()) return "error: " + v.errorMessage();
    // Two levels are told apart here: no value yet means "loading", while a value that holds no
    // host means "none".
    if (!v.valueOrNull()) return "loading";
    const auto& registered = *v.valueOrNull();
    if (!registered) return "none";
    return registered->host.id.value_or("?") +
           (registered->state == RegisteredHostState::running ? " running" : " stopped");
  }
  std::string settled() {
    loaded(registeredHostProvider);
    // Loading must also have ended, so that the text returned is not read in the middle of a
    // reload.
    pump([&] { return !c().read(registeredHostProvider).isLoading(); });
    return shown();
  }
  // The host token endpoint of `host` answers "token-<host>".
  void issueTokens(const std::string& host) {
    backend_.Script("POST", "/workspaces/ws-1/hosts/" + host + "/token",
                    {.status = 200, .body = Json{{"id", host}, {"token", "token-" + host}}.dump()});
  }
  NamedLogCapture log_{{"RegisteredHostProvider"}};
};

// The service's answer decides over the file: state 0 is stopped, 1 and 2 are running, and a
// host_guid that is not empty replaces the stored id. The resulting host must still be in the
// workspace's list, or nothing is shown.
TEST_F(HostingStateTest, TheStatusAnswerGivesTheState) {
  struct Case {
    std::string name;
    std::optional<std::string> hostFile;  // none: no "last.bin"
    EncodableValue status;
    std::string shown;
  };
  // Takes untyped values so that a row can put a string or number where the other type belongs.
  auto status = [](EncodableValue result, EncodableValue state, EncodableValue guid) {
    return EncodableValue(EncodableMap{{"result", result}, {"state", state}, {"host_guid", guid}});
  };
  // No answer at all still shows the stored host as stopped, but an answer of the wrong shape
  // shows none. With the file at ws-1-h1 and the guid at ws-1-h2 the result is "ws-1-h2 running";
  // with ws-2-h1, which this workspace does not have, it is "none".
  const std::vector<Case> cases = {
      {"stopped", "ws-1-h1", status(1, 0, ""), "ws-1-h1 stopped"},
      {"white space around the id", "  ws-1-h1\n", status(1, 0, ""), "ws-1-h1 stopped"},
      {"running", "ws-1-h1", status(1, 1, "ws-1-h1"), "ws-1-h1 running"},
      {"subscribed", "ws-1-h1", status(1, 2, "ws-1-h1"), "ws-1-h1 running"},
      {"unauthorized still shows the state", "ws-1-h1", status(2, 1, "ws-1-h1"), "ws-1-h1 running"},
      {"runs as the service's host", "ws-1-h1", status(1, 1, "ws-1-h2"), "ws-1-h2 running"},
      {"state outside 0..2", "ws-1-h1", status(1, 7, "ws-1-h1"), "none"},
      {"state 3", "ws-1-h1", status(1, 3, "ws-1-h1"), "none"},
      {"result outside 0..2", "ws-1-h1", status(5, 1, "ws-1-h1"), "none"},
      {"state not an integer", "ws-1-h1", status(1, "1", "ws-1-h1"), "none"},
      {"host_guid not a string", "ws-1-h1", status(1, 1, 12), "none"},
      {"no answer", "ws-1-h2", EncodableValue(), "ws-1-h2 stopped"},
      {"answer not a map", "ws-1-h1", EncodableValue("running"), "none"},
      {"host deleted from the workspace", "ws-1-gone", status(1, 0, ""), "none"},
      {"hosting for another workspace", "ws-1-h1", status(1, 1, "ws-2-h1"), "none"},
      {"empty file", "", status(1, 1, "ws-1-h1"), "none"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // Takes away the previous row's id before this row's is written.
    std::filesystem::remove(hostFile());
    if (k.hostFile) storeHostId(*k.hostFile);
    native_.status = k.status;
    native_.calls.clear();
    log_.Clear();
    restart();
    EXPECT_EQ(settled(), k.shown);
    // An empty id file must keep the service from being asked, even though that row's scripted
    // status says running.
    const bool asks = k.hostFile && !k.hostFile->empty();
    EXPECT_EQ(native_.Count("getDiscoveryStatus"), asks ? 1 : 0);
    // The expected log line hangs on the row's name starting with "unauthorized", so renaming that
    // row changes what is checked.
    EXPECT_EQ(log_.Has("Get discovery status failed, unauthorized"), k.name.find("unauthorized") == 0);
  }
}

TEST_F(HostingStateTest, WithoutAHostFileNothingIsAskedEvenOnReloads) {
  EXPECT_EQ(settled(), "none");
  for (int i = 0; i < 3; ++i) {  // the hosting bar's periodic reload
    c().invalidate(registeredHostProvider);
    settled();
  }
  EXPECT_EQ(shown(), "none");
  // Counts calls of every method, so a start or stop would fail this as well as a status query.
  EXPECT_EQ(native_.calls.size(), 0u);
  EXPECT_EQ(requestsTo("GET", "/workspaces/ws-1/hosts"), 0);  // the list is not even watched
}

TEST_F(HostingStateTest, AHostDeletedFromTheWorkspaceShowsAsNotRegistered) {
  storeHostId("ws-1-h1");
  native_.status = EncodableMap{{"result", 1}, {"state", 1}, {"host_guid", "ws-1-h1"}};
  EXPECT_EQ(settled(), "ws-1-h1 running");
  loaded(hostListProvider);
  Task<bool> removal = c().readNotifier(hostListProvider).removeResource("ws-1-h1");
  run(removal);
  // The scripted status still says ws-1-h1 runs and the provider is not invalidated here: the
  // shorter computer list alone must bring the change.
  EXPECT_TRUE(pump([&] { return shown() == "none"; })) << shown();
  // A failed computer list is the one failure of the hosting state.
  backend_.Script("GET", "/workspaces/ws-1/hosts", {.status = 500});
  c().invalidate(hostListProvider);
  EXPECT_TRUE(pump([&] { return shown() == "error: Failed to fetch hosts"; })) << shown();
}

// Follows a move from ws-1-h1 to ws-1-h2 while hosting runs. The order matters: stop under the old
// id, write the new one, get its token, then start with it.
TEST_F(HostingStateTest, RegisteringStopsWritesTheIdGetsATokenAndStarts) {
  // Hosting runs as another computer of the workspace.
  storeHostId("ws-1-h1");
  native_.status = EncodableMap{{"result", 1}, {"state", 1}, {"host_guid", "ws-1-h1"}};
  EXPECT_EQ(settled(), "ws-1-h1 running");
  issueTokens("ws-1-h2");
  // Drops what the first load caused, so the counts below belong to the registration alone.
  native_.calls.clear();
  backend_.ClearRequests();

  Task<void> registration =
      c().readNotifier(registeredHostProvider).registerHost({.id = "ws-1-h2"}, true);
  run(registration);
  EXPECT_FALSE(registration.failed());
  EXPECT_TRUE(pump([&] { return shown() == "ws-1-h2 running"; })) << shown();

  // Status queries are left out because reloads add them; only the calls that change the service
  // are compared in order.
  std::vector<FakeNativeSide::Call> changes;
  for (const auto& call : native_.calls) {
    if (call.method != "getDiscoveryStatus") changes.push_back(call);
  }
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[0].method, "stopDiscovery");
  EXPECT_EQ(changes[0].hostFile, "ws-1-h1");  // stopped before the new id is written
  EXPECT_EQ(changes[1].method, "startDiscovery");
  // The new id must already be in the file when the service is started.
  EXPECT_EQ(changes[1].hostFile, "ws-1-h2");
  EXPECT_EQ(changes[1].arguments,
            EncodableValue(EncodableMap{{"hostToken", "token-ws-1-h2"}, {"autoStart", true}}));
  EXPECT_EQ(requestsTo("POST", "/workspaces/ws-1/hosts/ws-1-h2/token"), 1);
  // The stop came before the token request, the start after it.
  EXPECT_EQ(changes[0].tokenRequests, 0);
  EXPECT_EQ(changes[1].tokenRequests, 1);
  // Written whole, with nothing left beside them: the id, and the names the
  // other workspaces' views show.
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(hostFile()).parent_path())) {
    files.push_back(e.path().filename().string());
  }
  // A directory is listed in no fixed order, so the names are sorted before they are compared.
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"hosting.json", "last.bin"}));
  // With exceptions turned off, broken JSON gives a value that is not an object, and the assertion
  // below reports it.
  const auto record = nlohmann::json::parse(
      velmora::test::ReadFile((std::filesystem::path(hostFile()).parent_path() / "hosting.json").string()), nullptr, false);
  ASSERT_TRUE(record.is_object());
  EXPECT_EQ(record.value("hostId", ""), "ws-1-h2");
  EXPECT_TRUE(log_.Has("Discovery service stop result: 1"));
  EXPECT_TRUE(log_.Has("Discovery service start result: 1"));
}

// Shows the three ways a start can end. Without a sign-in or workspace the task fails; without a
// registered host or a host token it gives false and logs why; once the service has been asked it
// gives true, even if the service refused, and only the log tells the difference.
TEST_F(HostingStateTest, StartAndStopFailures) {
  struct Case {
    std::string name;
    std::function<void()> script;
    std::string outcome;  // "true", "false" or "error: <message>"
    std::string logLine;
    // 1 even for a start the service refuses, since the call itself was made.
    int starts;  // startDiscovery calls
  };
  const std::vector<Case> cases = {
      {"signed out", [&] { source_->token_gone = true; }, "error: API not set", "", 0},
      {"no workspace",
       [&] { backend_.Script("GET", "/workspaces", {.status = 200, .body = R"({"workspaces":[]})"}); },
       "error: Workspace not set", "", 0},
      {"not registered", [&] { std::filesystem::remove(hostFile()); }, "false",
       "Cannot start discovery service, host not registered", 0},
      {"host token refused",
       [&] { backend_.Script("POST", "/workspaces/ws-1/hosts/ws-1-h1/token", {.status = 403}); },
       "false", "Refresh host token failed", 0},
      {"reply without a token",
       [&] {
         backend_.Script("POST", "/workspaces/ws-1/hosts/ws-1-h1/token",
                         {.status = 200, .body = R"({"id":"ws-1-h1"})"});
       },
       "false", "Refresh host token failed", 0},
      {"the service refuses the start", [&] { native_.failing["startDiscovery"] = "down"; }, "true",
       "Discovery service start failed: SERVICE: down", 1},
      {"started", [&] {}, "true", "Discovery service start result: 1", 1},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    storeHostId("ws-1-h1");
    // Undoes what earlier rows changed: scripts, sign-in, native failures and the id file. The
    // row's own script runs after these defaults, so its 403 for the host token takes the place of
    // the good reply from issueTokens.
    backend_.ClearScripts();
    issueTokens("ws-1-h1");
    source_->token_gone = false;
    native_.failing.clear();
    native_.status = EncodableMap{{"result", 1}, {"state", 0}, {"host_guid", ""}};
    k.script();
    restart();
    settled();
    // The load above has made its own calls and log lines; only those of the start should count.
    native_.calls.clear();
    log_.Clear();
    Task<bool> start = c().readNotifier(registeredHostProvider).startDiscoveryService(false);
    run(start);
    // The result is read only from a task that did not fail; a failure is turned into text so that
    // one string covers all three endings.
    const std::string outcome = start.failed() ? "error: " + state::describeError(start.error())
                                               : (start.get() ? "true" : "false");
    EXPECT_EQ(outcome, k.outcome);
    // Rows that end in an error give no log line, and none is checked for them.
    if (!k.logLine.empty()) {
      EXPECT_TRUE(log_.Has(k.logLine)) << log_.Text();
    }
    EXPECT_EQ(native_.Count("startDiscovery"), k.starts);
  }
}

// Unlike registering, which logs a failed stop and completes, stopping by itself hands the failure
// to its caller.
TEST_F(HostingStateTest, StopReloadsAndAFailedStopReachesTheCaller) {
  storeHostId("ws-1-h1");
  native_.status = EncodableMap{{"result", 1}, {"state", 1}, {"host_guid", "ws-1-h1"}};
  EXPECT_EQ(settled(), "ws-1-h1 running");

  native_.failing["stopDiscovery"] = "busy";
  Task<void> refused = c().readNotifier(registeredHostProvider).stopDiscoveryService();
  run(refused);
  EXPECT_EQ(state::describeError(refused.error()), "SERVICE: busy");

  native_.failing.clear();
  Task<void> stop = c().readNotifier(registeredHostProvider).stopDiscoveryService();
  run(stop);
  EXPECT_FALSE(stop.failed());
  // Still registered: the id file stays.
  EXPECT_TRUE(pump([&] { return shown() == "ws-1-h1 stopped"; })) << shown();
  EXPECT_EQ(velmora::test::ReadFile(hostFile()), "ws-1-h1");
}

TEST_F(HostingStateTest, AFailedRegistrationIsLoggedAndReloads) {
  EXPECT_EQ(settled(), "none");
  native_.failing["stopDiscovery"] = "busy";
  // The stop is asked for although no host is registered, so its failure ends the registration
  // before the id is written or a start is tried.
  Task<void> registration =
      c().readNotifier(registeredHostProvider).registerHost({.id = "ws-1-h2"}, false);
  run(registration);
  EXPECT_FALSE(registration.failed());
  EXPECT_TRUE(log_.Has("SERVICE: busy"));
  EXPECT_FALSE(std::filesystem::exists(hostFile()));  // nothing written after the failed stop
  EXPECT_EQ(native_.Count("startDiscovery"), 0);
}

// Each row starts from a folder that is read normally, spoils one thing and expects the id to be
// ignored. Where the folder itself is at fault, registering must also refuse to write there.
TEST_F(HostingStateTest, TheHostIdIsKeptOnlyInAFolderOfTheUsersOwn) {
  struct Case {
    std::string name;
    std::function<void(const std::string& folder)> spoil;
    // Null for the rows that replace the file: they check reading only and skip the registration.
    const char* refusal;  // what registering logs
  };
  const std::string folder = std::filesystem::path(hostFile()).parent_path().string();
  std::vector<Case> cases = {
      {"writable by others", [](const std::string& f) { ::chmod(f.c_str(), 0777); },
       "other users may write in it"},
      {"writable by its group", [](const std::string& f) { ::chmod(f.c_str(), 0770); },
       "other users may write in it"},
      {"a FIFO in place of the file",
       [this](const std::string&) {
         std::filesystem::remove(hostFile());
         // Opening a FIFO for reading normally blocks until a writer comes, so a plain read here
         // would hang instead of giving "none".
         ASSERT_EQ(::mkfifo(hostFile().c_str(), 0600), 0);
       },
       nullptr},
      {"a link in place of the file",
       [this](const std::string& f) {
         std::filesystem::remove(hostFile());
         // The target holds a valid id in the same folder, so only the link itself can be the
         // reason for the refusal.
         velmora::test::WriteFile(f + "/elsewhere", "ws-1-h1");
         std::filesystem::create_symlink(f + "/elsewhere", hostFile());
       },
       nullptr},
  };
  // Giving a folder to another user needs root, so this row is added only then.
  if (::geteuid() == 0) {
    cases.push_back({"owned by another user", [](const std::string& f) { ASSERT_EQ(::chown(f.c_str(), 65534, 65534), 0); },
                     "it belongs to another user"});
  }
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // Removing the whole folder clears the mode, owner, FIFO or link left by the row before.
    std::filesystem::remove_all(folder);
    // The new folder's mode depends on the umask: 002 would give 0775, which the group may write
    // in. It is therefore set to 0700 before the first read.
    storeHostId("ws-1-h1");
    ::chmod(folder.c_str(), 0700);
    native_.status = EncodableMap{{"result", 1}, {"state", 0}, {"host_guid", ""}};
    c().invalidate(registeredHostProvider);
    // Proves that the id was readable before the spoiling, so the later "none" comes from the
    // spoiled folder or file.
    ASSERT_EQ(settled(), "ws-1-h1 stopped");  // our own folder: read
    k.spoil(folder);
    c().invalidate(registeredHostProvider);
    EXPECT_EQ(settled(), "none");
    if (!k.refusal) continue;
    log_.Clear();
    // With a token ready, a missing start cannot be put down to a refused token request.
    issueTokens("ws-1-h2");
    Task<void> registration =
        c().readNotifier(registeredHostProvider).registerHost({.id = "ws-1-h2"}, false);
    run(registration);
    EXPECT_NE(log_.Text().find(k.refusal), std::string::npos) << log_.Text();
    EXPECT_EQ(velmora::test::ReadFile(hostFile()), "ws-1-h1");  // not written there
    EXPECT_EQ(native_.Count("startDiscovery"), 0);
  }
  // The last row leaves its folder spoiled, so it is removed here.
  std::filesystem::remove_all(folder);
}

// With neither variable set, the folder must come from the user's account entry rather than from a
// place all users share.
TEST(HostIdFolderTest, NoSharedFolderWithoutHome) {
  const char* state = std::getenv("XDG_STATE_HOME");
  const char* home = std::getenv("HOME");
  // Copied into strings because changing the environment may make the pointers from getenv
  // invalid.
  const std::optional<std::string> savedState = state ? std::optional<std::string>(state) : std::nullopt;
  const std::optional<std::string> savedHome = home ? std::optional<std::string>(home) : std::nullopt;
  unsetenv("XDG_STATE_HOME");
  unsetenv("HOME");
  const std::string folder = DefaultHostIdFolder();
  // Restored before the assertions, since a failing ASSERT leaves the test at once and later tests
  // would run without these variables.
  if (savedState) setenv("XDG_STATE_HOME", savedState->c_str(), 1);
  if (savedHome) setenv("HOME", savedHome->c_str(), 1);
  const struct passwd* account = ::getpwuid(::geteuid());
  ASSERT_NE(account, nullptr);
  EXPECT_EQ(folder, std::string(account->pw_dir) + "/.local/state/Velmora");
  // rfind with position 0 gives 0 only when the folder starts with the temporary directory's path,
  // so any other result passes.
  EXPECT_NE(folder.rfind(std::filesystem::temp_directory_path().string(), 0), 0u) << folder;
}

}  // namespace
}  // namespace velmora::providers
