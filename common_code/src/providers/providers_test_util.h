// The fixture of the workspace state tests: the fake backend reached
// through the real REST client, a signed-in user, preferences in a
// temporary folder, and a scripted native side on the engine's channels,
// all run on one manual UI loop. Test code only.
#pragma once

#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common_code/src/api/client_provider/api_notifier.h"
#include "common_code/src/login/auth_service.h"
#include "common_code/src/login/auth_state.h"
#include "common_code/src/providers/native_channel.h"
#include "common_code/src/providers/resource_lists.h"
#include "common_code/src/providers/workspace_notifiers.h"
#include "common_code/src/providers/workspace_state_settings.h"
#include "platform/state/named_logger.h"
#include "platform/toolkit/event_channel.h"
#include "platform/toolkit/messenger.h"
#include "platform/toolkit/method_channel.h"
#include "tests/support/common/test_common.h"
#include "tests/support/fake_backend/fake_backend.h"

namespace velmora::providers::testing {

using state::AsyncValue;
using state::Ref;
using state::Task;
using Json = velmora::test::Json;
using toolkit::EncodableMap;
using toolkit::EncodableValue;

// The sign-in service beneath the real sign-in state: one user, signed in
// from the start (unless signed_out), with a valid access token.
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

// Records what the named loggers of some notifiers write, while alive.
class NamedLogCapture {
 public:
  explicit NamedLogCapture(std::vector<std::string> names) : sink_(std::make_shared<Sink>()) {
    for (const auto& name : names) {
      auto logger = state::namedLogger(name);
      logger->sinks().push_back(sink_);
      loggers_.push_back(logger);
    }
  }
  ~NamedLogCapture() {
    for (auto& logger : loggers_) {
      auto& sinks = logger->sinks();
      sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
    }
  }
  bool Has(const std::string& line) const {
    std::lock_guard lock(sink_->lines_mutex);
    return std::find(sink_->lines.begin(), sink_->lines.end(), line) != sink_->lines.end();
  }
  bool HasPrefix(const std::string& prefix) const {
    std::lock_guard lock(sink_->lines_mutex);
    for (const auto& line : sink_->lines) {
      if (line.rfind(prefix, 0) == 0) return true;
    }
    return false;
  }
  std::string Text() const {
    std::lock_guard lock(sink_->lines_mutex);
    std::string out;
    for (const auto& line : sink_->lines) out += line + "\n";
    return out;
  }
  void Clear() {
    std::lock_guard lock(sink_->lines_mutex);
    sink_->lines.clear();
  }

 private:
  struct Sink : spdlog::sinks::base_sink<std::mutex> {
    std::mutex lines_mutex;
    std::vector<std::string> lines;
    void sink_it_(const spdlog::details::log_msg& msg) override {
      std::lock_guard lock(lines_mutex);
      lines.emplace_back(msg.payload.data(), msg.payload.size());
    }
    void flush_() override {}
  };
  std::shared_ptr<Sink> sink_;
  std::vector<std::shared_ptr<spdlog::logger>> loggers_;
};

// The engine's task runner, played by the state layer's manual loop.
class LoopTaskRunner : public toolkit::TaskRunner {
 public:
  explicit LoopTaskRunner(state::Executor& executor) : executor_(executor) {}
  void PostTask(std::function<void()> task) override { executor_.post(std::move(task)); }

 private:
  state::Executor& executor_;
};

// The native side of the method channel, scripted: a background service
// whose hosting state follows start and stop, and fixed permissions.
class FakeNativeSide {
 public:
  struct Call {
    std::string method;
    EncodableValue arguments;
    std::string hostFile;  // "last.bin" as it was at the call ("<none>": no file)
    int tokenRequests = 0;  // host token requests the backend had received by then
  };

  explicit FakeNativeSide(toolkit::Messenger* messenger)
      : channel_(messenger, kNativeChannelName) {
    channel_.SetMethodCallHandler(
        [this](const toolkit::MethodCall& call, std::unique_ptr<toolkit::MethodResult> result) {
          Handle(call, *result);
        });
  }

  std::vector<Call> calls;
  // The answer to "getDiscoveryStatus".
  EncodableValue status = EncodableMap{{"result", 1}, {"state", 0}, {"host_guid", ""}};
  EncodableValue permissions = EncodableMap{{"screenCapture", true}, {"accessibility", true}};
  // Methods that answer with an error.
  std::map<std::string, std::string> failing;
  // startDiscovery with the token "token-<id>" makes the service run as <id>.
  std::function<std::string()> hostFileContent;
  std::function<int()> tokenRequestCount;

  std::vector<std::string> Methods(const std::string& only = "") const {
    std::vector<std::string> out;
    for (const auto& c : calls) {
      if (only.empty() || c.method == only) out.push_back(c.method);
    }
    return out;
  }
  int Count(const std::string& method) const { return static_cast<int>(Methods(method).size()); }

 private:
  void Handle(const toolkit::MethodCall& call, toolkit::MethodResult& result) {
    calls.push_back({call.method, call.arguments, hostFileContent ? hostFileContent() : "",
                     tokenRequestCount ? tokenRequestCount() : 0});
    if (auto it = failing.find(call.method); it != failing.end()) {
      result.Error("SERVICE", it->second);
      return;
    }
    if (call.method == "getDiscoveryStatus") {
      result.Success(status);
    } else if (call.method == "stopDiscovery") {
      SetState(0, std::nullopt);
      result.Success(1);
    } else if (call.method == "startDiscovery") {
      const auto* args = call.arguments.GetIf<EncodableMap>();
      const std::string token = args ? toolkit::ReadString(*args, "hostToken") : "";
      SetState(1, token.rfind("token-", 0) == 0 ? token.substr(6) : token);
      result.Success(1);
    } else if (call.method == "checkCapturePermissions") {
      result.Success(permissions);
    } else {
      result.NotImplemented();
    }
  }
  void SetState(int running, std::optional<std::string> host) {
    auto* map = status.GetIf<EncodableMap>();
    if (!map) return;
    (*map)[EncodableValue("state")] = running;
    if (host) (*map)[EncodableValue("host_guid")] = *host;
  }

  toolkit::MethodChannel channel_;
};

class ProvidersTest : public ::testing::Test {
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
    native_.hostFileContent = [this] {
      return std::filesystem::exists(hostFile()) ? velmora::test::ReadFile(hostFile()) : "<none>";
    };
    native_.tokenRequestCount = [this] {
      int n = 0;
      for (const auto& r : backend_.requests()) {
        if (r.segments.size() == 5 && r.segments[4] == "token") ++n;
      }
      return n;
    };
    configure();
    container_.emplace(executor_);
  }
  void TearDown() override {
    subs_.clear();
    container_.reset();
    executor_.runUntilIdle();
    api::ApiNotifier::configure({});
    login::AuthService::useImplementation(nullptr);
    configureWorkspaceState({});
  }
  void configure() {
    configureWorkspaceState(
        {.preferences = std::make_shared<preferences::Preferences>(prefsPath()),
         .user = {.subject = [this](Ref&) { return subject_; }, .identityToken = nullptr},
         .messenger = &messenger_,
         .hostIdFolder = dir_.File("state/Velmora")});
  }
  std::string prefsPath() const { return dir_.File("preferences.json"); }
  std::string hostFile() const { return dir_.File("state/Velmora/last.bin"); }
  // A new start of the interface: fresh container, preferences read again.
  void restart() {
    subs_.clear();
    container_.reset();
    executor_.runUntilIdle();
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
  // Keeps the provider listened to and waits until it has loaded.
  template <class P>
  auto loaded(const P& provider) {
    subs_.push_back(c().listen(provider, [](const auto&) {}));
    EXPECT_TRUE(pump([&] {
      auto v = c().read(provider);
      return !v.isLoading() && backend_.request_count() == backend_.requests().size();
    }));
    settle();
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
  // Lets loads that operations started finish: the loop runs until no
  // request has arrived at the backend for a while. False when requests
  // kept coming for seconds.
  bool settle() {
    size_t seen = static_cast<size_t>(-1);
    int quiet = 0;
    for (int round = 0; quiet < 3 && round < 250; ++round) {
      executor_.runUntilIdle();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      executor_.runUntilIdle();
      const size_t now = backend_.request_count();
      quiet = now == seen ? quiet + 1 : 0;
      seen = now;
    }
    return quiet >= 3;
  }
  // Requests to one path ("GET /workspaces/ws-1/hosts").
  int requestsTo(const std::string& method, const std::string& path) const {
    int n = 0;
    for (const auto& r : backend_.requests()) {
      if (r.method == method && r.path == path) ++n;
    }
    return n;
  }

  velmora::test::TempDir dir_;
  velmora::test::FakeBackend backend_{velmora::test::FakeBackend::Options{}};
  std::shared_ptr<FakeAuthService> source_ = std::make_shared<FakeAuthService>();
  std::optional<std::string> subject_ = "user-1";
  state::ManualExecutor executor_;
  toolkit::Messenger messenger_{std::make_shared<LoopTaskRunner>(executor_)};
  FakeNativeSide native_{&messenger_};
  std::optional<state::ProviderContainer> container_;
  std::vector<state::Subscription> subs_;
  std::string ws1_, ws2_;
};

}  // namespace velmora::providers::testing
