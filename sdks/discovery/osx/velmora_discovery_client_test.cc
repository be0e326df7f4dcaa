/*
 * Runs the client against a scripted listener in the same process, with a temporary socket folder,
 * a fake agent registry and a logger that writes to a string. A test sets the agent's status and
 * the reply bytes, calls the client, then checks the completion, the recorded requests and the log
 * text. Dropping the listener plays the service's exit and StartService its return. Client() has
 * to come before the Start, Stop and GetStatus helpers, which use client_ and block until the
 * completion has run.
 */
#include "sdks/discovery/osx/velmora_discovery_client.h"

#include <pthread.h>
#include <sys/stat.h>

#include <atomic>
#include <future>
#include <sstream>

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include "platform/user_service_systemd/fake_user_service.h"
#include "platform/local_ipc/local_ipc.h"
#include "tests/support/common/test_common.h"

namespace discovery {
namespace {

using namespace std::chrono_literals;
using velmora::user_service::FakeServiceRegistry;
using velmora::user_service::Status;
namespace local_ipc = velmora::local_ipc;

// Takes ints so that characters, zeros and values such as 0xFF can be mixed in one list; zero
// bytes are kept, not taken as the end.
std::string B(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

// The client against a scripted service on a real socket in a private
// runtime folder, with a fake agent registry.
class DiscoveryClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime_dir_ = dir_.File("velmora");
    // The thread-safe sink is needed because the client logs from its queue as well as from the
    // test's thread.
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(log_);
    spdlog::set_default_logger(std::make_shared<spdlog::logger>("test", sink));
    StartService();
  }
  // The client goes first, as its destructor still runs reply handlers; the listener and its queue
  // follow while the members their handler uses are alive.
  void TearDown() override {
    client_.reset();
    listener_.reset();
    server_queue_.reset();  // its last tasks still use the members below
    // The sink writes into log_, which dies with the fixture, so the global logger has to let go
    // of it here.
    spdlog::set_default_logger(std::make_shared<spdlog::logger>("quiet"));
  }

  // Also used in mid-test to bring the service back. The script and the recorded requests are
  // fixture members and carry over.
  void StartService() {
    std::string error;
    listener_ = local_ipc::Listener::CreateMachService(kServiceMachName, server_queue_, &error, runtime_dir_);
    ASSERT_TRUE(listener_) << error;
    listener_->SetRequestHandler([this](const local_ipc::Dictionary& request, local_ipc::Listener::Reply reply) {
      std::optional<std::string> answer;
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
        // The request is recorded but not answered, which leaves the client to its reply timeout.
        if (silent_) return;
        answer = reply_;
      }
      local_ipc::Dictionary dict;
      // Without a scripted answer the key is left out altogether, which differs on the wire from
      // an empty value.
      if (answer) dict.SetData("response", *answer);
      reply(dict);
      // Counted after the reply was handed over, so a test that waits for the count can drop the
      // listener knowing the answer was given first.
      ++replies_;
    });
    listener_->Resume();
  }

  // Replaces any earlier client. The registry and folder given in the options are overwritten, so
  // a test cannot reach the real ones through here.
  VelmoraDiscoveryClient& Client(VelmoraDiscoveryClient::Options options = {}) {
    options.service_factory = registry_->Factory();
    options.runtime_dir = runtime_dir_;
    // An untouched default is cut to 5 seconds so that a lost reply fails sooner; a test's own
    // value, such as 300 ms, is kept.
    if (options.reply_timeout == 10000ms) options.reply_timeout = 5000ms;
    client_ = std::make_unique<VelmoraDiscoveryClient>(std::move(options));
    return *client_;
  }

  // Applies to all later requests until changed; std::nullopt makes the service answer without the
  // "response" key.
  void Reply(std::optional<std::string> bytes) {
    std::lock_guard lock(mutex_);
    reply_ = std::move(bytes);
  }
  std::vector<local_ipc::Dictionary> Requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // Sets what the registry reports without going through the client's register or unregister
  // calls.
  void SetAgent(Status status) {
    registry_->Update(kServicePlistName, [status](auto& a) { a.status = status; });
  }

  // Blocks until the completion has run, which also keeps the captured promise alive. It would
  // hang with an executor that this same thread has to drain.
  ResponseCode Start(const std::string& token = "abc", bool auto_start = true, bool* returned = nullptr) {
    std::promise<ResponseCode> done;
    bool r = client_->startDiscovery(token, auto_start, [&](ResponseCode c) { done.set_value(c); });
    if (returned) *returned = r;
    return done.get_future().get();
  }
  ResponseCode Stop(bool* returned = nullptr) {
    std::promise<ResponseCode> done;
    bool r = client_->stopDiscovery([&](ResponseCode c) { done.set_value(c); });
    if (returned) *returned = r;
    return done.get_future().get();
  }
  struct StatusResult {
    ResponseCode code;
    StatusState state;
    std::string host_id;
  };
  StatusResult GetStatus() {
    std::promise<StatusResult> done;
    EXPECT_TRUE(client_->getDiscoveryStatus(
        [&](ResponseCode c, StatusState s, const std::string& id) { done.set_value({c, s, id}); }));
    return done.get_future().get();
  }
  bool Logged(const std::string& line) const { return log_.str().find(line) != std::string::npos; }
  // The log keeps growing during a test, so checks in a loop compare the count before and after a
  // step.
  int Count(const std::string& line) const {
    int n = 0;
    const std::string all = log_.str();
    for (size_t pos = all.find(line); pos != std::string::npos; pos = all.find(line, pos + 1)) ++n;
    return n;
  }

  velmora::test::TempDir dir_;
  std::string runtime_dir_;
  std::ostringstream log_;
  std::atomic<int> replies_{0};
  std::shared_ptr<FakeServiceRegistry> registry_ = FakeServiceRegistry::Create();
  std::shared_ptr<local_ipc::DispatchQueue> server_queue_ = local_ipc::DispatchQueue::CreateConcurrent("service");
  std::unique_ptr<local_ipc::Listener> listener_;
  std::unique_ptr<VelmoraDiscoveryClient> client_;
  std::mutex mutex_;
  std::vector<local_ipc::Dictionary> requests_;
  std::optional<std::string> reply_;
  bool silent_ = false;
};

TEST_F(DiscoveryClientTest, StartRegistersOnceAndSendsTheRequestBytes) {
  Client();
  Reply(B({1, 1}));
  EXPECT_EQ(Start("abc", true), ResponseCode::kSuccess);
  EXPECT_TRUE(Logged("[info] Starting discovery"));
  EXPECT_TRUE(Logged("[info] Service registered"));
  ASSERT_EQ(Requests().size(), 1u);
  local_ipc::Dictionary expected;
  // The type 0, the token's length 3 in four bytes with the lowest first, the three characters,
  // then 1 for auto_start.
  expected.SetData("request", B({0, 3, 0, 0, 0, 'a', 'b', 'c', 1}));
  EXPECT_EQ(Requests()[0], expected);

  // The agent is still enabled from the first start, so this one sends a request but registers
  // nothing.
  EXPECT_EQ(Start("abc", false), ResponseCode::kSuccess);
  EXPECT_TRUE(Logged("[info] Service already registered"));
  EXPECT_EQ(registry_->Get(kServicePlistName).registers, 1);
  EXPECT_FALSE(Logged("abc"));  // the host token never reaches the log
}

TEST_F(DiscoveryClientTest, StartReplies) {
  // The first byte of a reply is its type, 1 for a start response, and the second its code. A
  // missing code reads as kFailure without a parse error, while a wrong type or no bytes at all is
  // a parse error.
  const struct {
    const char* name;
    std::optional<std::string> reply;  // nothing: no "response" key
    ResponseCode code;
    bool parse_failure;
  } cases[] = {
      {"success", B({1, 1}), ResponseCode::kSuccess, false},
      {"unauthorized", B({1, 2}), ResponseCode::kUnauthorized, false},
      {"code out of range", B({1, 7}), ResponseCode::kFailure, false},
      {"type byte only", B({1}), ResponseCode::kFailure, false},
      {"stop response", B({3, 1}), ResponseCode::kFailure, true},
      {"empty bytes", std::string(), ResponseCode::kFailure, true},
      {"no response key", std::nullopt, ResponseCode::kFailure, true},
  };
  Client();
  SetAgent(Status::kEnabled);
  for (const auto& c : cases) {
    Reply(c.reply);
    const int before = Count("[error] Start response parse failed");
    EXPECT_EQ(Start(), c.code) << c.name;
    EXPECT_EQ(Count("[error] Start response parse failed") - before, c.parse_failure ? 1 : 0) << c.name;
  }
}

TEST_F(DiscoveryClientTest, FailedRegistrationAnswersAtOnceAndSendsNothing) {
  Client();
  registry_->Update(kServicePlistName, [](auto& a) { a.register_error = "Operation not permitted"; });
  std::thread::id completed_on;
  bool returned = true;
  // The completion runs before the call returns, so the captured locals can be checked without
  // waiting.
  const bool r = client_->startDiscovery("abc", true, [&](ResponseCode c) {
    EXPECT_EQ(c, ResponseCode::kFailure);
    completed_on = std::this_thread::get_id();
  });
  returned = r;
  EXPECT_FALSE(returned);
  EXPECT_EQ(completed_on, std::this_thread::get_id());
  EXPECT_TRUE(Logged("[error] Failed to register service: Operation not permitted"));
  EXPECT_TRUE(Requests().empty());
}

TEST_F(DiscoveryClientTest, StopUnregistersThenSends) {
  Client();
  SetAgent(Status::kEnabled);
  Reply(B({3, 1}));
  bool returned = false;
  // The listener stays up here, so as long as its socket file remains the client waits out its 3
  // seconds and still reports success.
  EXPECT_EQ(Stop(&returned), ResponseCode::kSuccess);
  EXPECT_TRUE(returned);
  EXPECT_TRUE(Logged("[info] Stopping discovery"));
  EXPECT_TRUE(Logged("[info] Service unregistered"));
  EXPECT_EQ(registry_->Get(kServicePlistName).status, Status::kNotRegistered);
  ASSERT_EQ(Requests().size(), 1u);
  // A stop request is its type byte alone.
  EXPECT_EQ(*Requests()[0].GetData("request"), B({2}));

  // Unreadable reply.
  SetAgent(Status::kEnabled);
  // A start response cannot be read as the answer to a stop. The agent had to be enabled again, or
  // the stop would have succeeded early without sending anything.
  Reply(B({1, 1}));
  EXPECT_EQ(Stop(), ResponseCode::kFailure);
  EXPECT_TRUE(Logged("[error] Stop response parse failed"));
}

TEST_F(DiscoveryClientTest, StopWithAgentNotEnabledAnswersAtOnce) {
  Client();
  // Each status other than enabled counts as already off, even one that waits for the user's
  // approval.
  for (Status status : {Status::kNotRegistered, Status::kRequiresApproval, Status::kNotFound}) {
    SetAgent(status);
    std::thread::id completed_on;
    // Starts as the opposite of the expected value, so the check fails if the completion did not
    // run.
    ResponseCode code = ResponseCode::kFailure;
    EXPECT_TRUE(client_->stopDiscovery([&](ResponseCode c) {
      code = c;
      completed_on = std::this_thread::get_id();
    }));
    EXPECT_EQ(code, ResponseCode::kSuccess);
    EXPECT_EQ(completed_on, std::this_thread::get_id());
  }
  EXPECT_EQ(Count("[info] Service already unregistered"), 3);
  EXPECT_EQ(registry_->Get(kServicePlistName).unregisters, 0);
  EXPECT_TRUE(Requests().empty());
}

TEST_F(DiscoveryClientTest, FailedUnregistration) {
  Client();
  SetAgent(Status::kEnabled);
  registry_->Update(kServicePlistName, [](auto& a) { a.unregister_error = "busy"; });
  bool returned = true;
  EXPECT_EQ(Stop(&returned), ResponseCode::kFailure);
  EXPECT_FALSE(returned);
  EXPECT_TRUE(Logged("[error] Failed to unregister LaunchAgent: busy"));
  // The service is not told to stop while its agent is still registered.
  EXPECT_TRUE(Requests().empty());
}

TEST_F(DiscoveryClientTest, StatusReplies) {
  // A status reply is type 5, code, state, a four-byte id length and the id. A length of 9 with
  // two characters left gives "ab", an id is cut at a zero byte, and one that is not valid UTF-8
  // becomes empty. Code 3 and state 9 fall back to kFailure and kStopped.
  const struct {
    const char* name;
    std::optional<std::string> reply;
    ResponseCode code;
    StatusState state;
    std::string host_id;
  } cases[] = {
      {"subscribed", B({5, 1, 2, 3, 0, 0, 0, 'a', 'b', 'c'}), ResponseCode::kSuccess, StatusState::kSubscribed, "abc"},
      {"overlong id", B({5, 1, 1, 9, 0, 0, 0, 'a', 'b'}), ResponseCode::kSuccess, StatusState::kRunning, "ab"},
      {"NUL in id", B({5, 1, 1, 3, 0, 0, 0, 'a', 0, 'b'}), ResponseCode::kSuccess, StatusState::kRunning, "a"},
      {"bad UTF-8 id", B({5, 1, 1, 1, 0, 0, 0, 0xFF}), ResponseCode::kSuccess, StatusState::kRunning, ""},
      {"out of range", B({5, 3, 9, 0, 0, 0, 0}), ResponseCode::kFailure, StatusState::kStopped, ""},
      {"unauthorized", B({5, 2, 0}), ResponseCode::kUnauthorized, StatusState::kStopped, ""},
      {"wrong type", B({1, 1}), ResponseCode::kFailure, StatusState::kStopped, ""},
      {"no response key", std::nullopt, ResponseCode::kFailure, StatusState::kStopped, ""},
  };
  Client();
  for (const auto& c : cases) {
    Reply(c.reply);
    auto r = GetStatus();
    EXPECT_EQ(r.code, c.code) << c.name;
    EXPECT_EQ(r.state, c.state) << c.name;
    EXPECT_EQ(r.host_id, c.host_id) << c.name;
  }
  EXPECT_FALSE(Logged("[error]"));  // unreadable status replies are not logged
}

TEST_F(DiscoveryClientTest, NewConnectionAfterServiceWentAway) {
  Client();
  SetAgent(Status::kEnabled);  // hosting on: the service going away is news
  Reply(B({5, 1, 1, 1, 0, 0, 0, 'h'}));
  EXPECT_EQ(GetStatus().host_id, "h");
  listener_.reset();  // the service exits
  EXPECT_TRUE(velmora::test::WaitUntil([&] { return Logged("[error] XPC_ERROR_CONNECTION_INTERRUPTED"); }));
  // The agent is enabled, so the client tries to start the service and sends once more; nothing
  // listens on the socket, and the second send fails too.
  EXPECT_EQ(GetStatus().code, ResponseCode::kFailure);  // nobody serves now: invalid
  StartService();
  EXPECT_EQ(GetStatus().host_id, "h");
  // An invalid connection is handled silently; only the interruption is logged.
  EXPECT_FALSE(Logged("XPC_ERROR_CONNECTION_INVALID"));
}

// The service exits after answering a stop: its connection closing then
// is the normal end of hosting. The service going away at any other time
// is still an error.
TEST_F(DiscoveryClientTest, TheServiceEndingAfterItsStopIsNoError) {
  Client();
  SetAgent(Status::kEnabled);
  Reply(B({3, 1}));
  std::promise<ResponseCode> stopped;
  // Called directly because the Stop helper would block: the completion waits for the socket to
  // go, which happens only when the listener is dropped below.
  client_->stopDiscovery([&](ResponseCode c) { stopped.set_value(c); });
  ASSERT_TRUE(velmora::test::WaitUntil([&] { return replies_ == 1; }));
  listener_.reset();  // answered, the service exits
  EXPECT_EQ(stopped.get_future().get(), ResponseCode::kSuccess);
  EXPECT_TRUE(velmora::test::WaitUntil([&] { return Logged("[info] The background service ended after its stop"); }));
  EXPECT_FALSE(Logged("[error]")) << log_.str();

  StartService();
  SetAgent(Status::kEnabled);
  Reply(B({1, 1}));
  // This start clears the mark of the earlier stop and the agent is enabled, so the next
  // interruption counts as an error again.
  EXPECT_EQ(Start(), ResponseCode::kSuccess);
  listener_.reset();  // the service dies while hosting
  EXPECT_TRUE(velmora::test::WaitUntil([&] { return Logged("[error] XPC_ERROR_CONNECTION_INTERRUPTED"); }));
}

// Another client of the service (a second app, a stand-in that watches
// the status) sees the service end after hosting was turned off: no error
// for it either.
TEST_F(DiscoveryClientTest, TheServiceEndingAfterAnotherClientsStopIsNoError) {
  SetAgent(Status::kEnabled);
  VelmoraDiscoveryClient::Options options;
  options.service_factory = registry_->Factory();
  options.runtime_dir = runtime_dir_;
  // Built by hand because Client() keeps a single client, and this test needs two at once.
  VelmoraDiscoveryClient watcher(options);
  Reply(B({5, 1, 1, 1, 0, 0, 0, 'h'}));
  std::promise<std::string> status;
  watcher.getDiscoveryStatus([&](ResponseCode, StatusState, const std::string& id) { status.set_value(id); });
  ASSERT_EQ(status.get_future().get(), "h");

  Client();
  Reply(B({3, 1}));
  std::promise<ResponseCode> stopped;
  client_->stopDiscovery([&](ResponseCode c) { stopped.set_value(c); });
  // The first reply was the watcher's status, the second answers the stop.
  ASSERT_TRUE(velmora::test::WaitUntil([&] { return replies_ == 2; }));
  listener_.reset();  // answered, the service exits
  EXPECT_EQ(stopped.get_future().get(), ResponseCode::kSuccess);
  // Both connections closed: the stopping client's and the watcher's.
  EXPECT_TRUE(velmora::test::WaitUntil(
      [&] { return Count("[info] The background service ended after its stop") == 2; }))
      << log_.str();
  // The watcher never asked for a stop itself; it logs a normal end because the registry shows the
  // agent as no longer enabled.
  EXPECT_FALSE(Logged("[error]")) << log_.str();
}

TEST_F(DiscoveryClientTest, SilentServiceGivesTheTimeOutsFailure) {
  VelmoraDiscoveryClient::Options options;
  // Each unanswered request waits this long, so the value is kept far below the usual 5 seconds.
  options.reply_timeout = 300ms;
  Client(options);
  silent_ = true;
  SetAgent(Status::kEnabled);
  auto r = GetStatus();
  EXPECT_EQ(r.code, ResponseCode::kFailure);
  EXPECT_EQ(r.state, StatusState::kStopped);
  EXPECT_EQ(Start(), ResponseCode::kFailure);
  // A timeout reaches the start handler as an empty reply and is therefore logged as a parse
  // failure.
  EXPECT_TRUE(Logged("[error] Start response parse failed"));
  // The service answers again: the next request uses a new connection.
  silent_ = false;
  Reply(B({1, 1}));
  EXPECT_EQ(Start(), ResponseCode::kSuccess);
}

TEST_F(DiscoveryClientTest, NoServiceAtAll) {
  // Dropped before the client exists, so even its first connection finds no service.
  listener_.reset();
  Client();
  SetAgent(Status::kEnabled);
  EXPECT_EQ(Start(), ResponseCode::kFailure);
  EXPECT_TRUE(Logged("[error] Start response parse failed"));
}

// Linux keeps at most 15 characters of a thread name, so the buffer has room to spare.
std::string ThreadName() {
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof(name));
  return name;
}

TEST_F(DiscoveryClientTest, RepliesRunOnTheQueueOrThroughTheExecutor) {
  Reply(B({5, 1, 1, 0, 0, 0, 0}));
  Client();
  std::promise<std::string> on;
  client_->getDiscoveryStatus([&](ResponseCode, StatusState, const std::string&) { on.set_value(ThreadName()); });
  // The queue's label is cut to those 15 characters: "com.velmora.ser".
  EXPECT_EQ(on.get_future().get(), std::string(kClientQueueLabel).substr(0, 15));

  // With an executor, completions are handed to it (here: a queue that the
  // test thread drains, standing in for the app's main loop).
  std::mutex m;
  std::vector<std::function<void()>> posted;
  VelmoraDiscoveryClient::Options options;
  // Only stores the task, which shows that the client itself does not run the completion.
  options.reply_executor = [&](std::function<void()> task) {
    std::lock_guard lock(m);
    posted.push_back(std::move(task));
  };
  Client(options);
  // Needs no promise: it is written by the completion that this thread runs itself through
  // posted[0]().
  std::thread::id ran_on;
  client_->getDiscoveryStatus([&](ResponseCode, StatusState, const std::string&) { ran_on = std::this_thread::get_id(); });
  ASSERT_TRUE(velmora::test::WaitUntil([&] {
    std::lock_guard lock(m);
    return !posted.empty();
  }));
  posted[0]();
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

TEST_F(DiscoveryClientTest, StartSessionAnswersTrueWhenProgramIsMissing) {
  Client();
  // The session program is looked up beside this test executable.
  struct stat st{};
  const bool present = stat((velmora::test::ExecutableDir() + "/velmora_session").c_str(), &st) == 0;
  // With a real program present, the launch below would start it instead of failing.
  if (present) GTEST_SKIP() << "a real session program is built beside the tests";
  EXPECT_TRUE(client_->startSession("s1", "secret.token.value", "app"));
  // Error 2 is ENOENT, no such file. startSession still returns true because it drops the launch
  // result.
  EXPECT_TRUE(Logged("[error] Create session process failed: 2"));
  EXPECT_FALSE(Logged("secret.token.value"));
}

}  // namespace
}  // namespace discovery
