#include "remoting/src/remoting_impl/remoting_impl.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include "remoting/remoting_factory.h"
#include "remoting/src/remoting_impl/utils/base64url.h"
#include "tests/support/common/test_common.h"

namespace remoting {
namespace {

using namespace std::chrono_literals;

// Everything logged, in order; shared by the fakes to record their calls.
class Journal : public spdlog::sinks::base_sink<std::mutex> {
 public:
  void Note(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(line);
  }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  bool Has(const std::string& line) {
    auto lines = Lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  // Position of the first line equal to `line`, or -1.
  int IndexOf(const std::string& line) {
    auto lines = Lines();
    auto it = std::find(lines.begin(), lines.end(), line);
    return it == lines.end() ? -1 : static_cast<int>(it - lines.begin());
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    lines_.emplace_back(msg.payload.data(), msg.payload.size());
  }
  void flush_() override {}

 private:
  std::vector<std::string> lines_;
};

class FakeArgsReader : public ArgsReaderBase {
 public:
  explicit FakeArgsReader(std::vector<std::string> items) : items_(std::move(items)) {}
  std::vector<std::string> ReadArgs() override { return items_; }

 private:
  std::vector<std::string> items_;
};

// A signaling channel that records its calls. Like the broker client, it
// can deliver callbacks on a thread of its own.
class FakeSignalingChannel : public SignalingChannelInterface {
 public:
  struct ConnectCall {
    std::string session_id, token, broker_address;
    bool is_host;
  };

  FakeSignalingChannel(std::shared_ptr<Journal> journal, std::string throw_on_connect)
      : journal_(std::move(journal)), throw_on_connect_(std::move(throw_on_connect)) {}
  ~FakeSignalingChannel() override {
    if (thread_.joinable()) thread_.join();
    journal_->Note("channel destroyed");
  }

  void Connect(const std::string& session_id, const std::string& token, bool is_host,
               const std::string& broker_address) override {
    connect_calls.push_back({session_id, token, broker_address, is_host});
    if (!throw_on_connect_.empty()) throw std::runtime_error(throw_on_connect_);
  }
  void Disconnect() override { journal_->Note("channel disconnect"); }
  void Send(const std::string& payload) override { Send(payload, false); }
  void Send(const std::string& payload, bool retained) override {}
  void SetObserver(SignalingChannelObserverInterface* observer) override {
    std::lock_guard<std::mutex> lock(mutex_);
    observer_ = observer;
    journal_->Note(observer ? "channel observer set" : "channel observer cleared");
  }

  // Delivers `callback` on the channel's own thread with the observer taken
  // beforehand, as a transport thread would (the callback may still be
  // running when the observer is cleared).
  void DeliverOnOwnThread(std::function<void(SignalingChannelObserverInterface*)> callback) {
    SignalingChannelObserverInterface* observer;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      observer = observer_;
    }
    thread_ = std::thread([observer, callback = std::move(callback)] {
      if (observer) callback(observer);
    });
  }

  std::vector<ConnectCall> connect_calls;

 private:
  std::shared_ptr<Journal> journal_;
  std::string throw_on_connect_;
  std::mutex mutex_;
  SignalingChannelObserverInterface* observer_ = nullptr;
  std::thread thread_;
};

class FakeParts : public RemotingParts {
 public:
  std::shared_ptr<Journal> journal;
  std::optional<std::vector<std::string>> args;  // no reader when empty
  bool with_channel = true;
  std::string throw_on_connect;
  FakeSignalingChannel* channel = nullptr;  // owned by the core

  std::unique_ptr<SignalingChannelInterface> CreateSignalingChannel(bool) override {
    if (!with_channel) return nullptr;
    auto c = std::make_unique<FakeSignalingChannel>(journal, throw_on_connect);
    channel = c.get();
    return c;
  }
  std::unique_ptr<ArgsReaderBase> CreateArgsReader() override {
    if (!args) return nullptr;
    return std::make_unique<FakeArgsReader>(*args);
  }
};

std::string Token(const std::string& payload) {
  return EncodeBase64Url(R"({"alg":"RS256"})") + "." + EncodeBase64Url(payload) + "." +
         EncodeBase64Url("sig");
}

class RemotingImplTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = spdlog::default_logger();
    journal_ = std::make_shared<Journal>();
    spdlog::set_default_logger(std::make_shared<spdlog::logger>("test", journal_));
    parts_ = std::make_shared<FakeParts>();
    parts_->journal = journal_;
    destroy_calls_ = 0;
  }
  void TearDown() override { spdlog::set_default_logger(previous_); }

  std::unique_ptr<RemotingImpl> MakeCore(bool is_host) {
    auto core = std::make_unique<RemotingImpl>(is_host, "/tmp/root", parts_);
    core->SetDestroyRequestedCallback([this] { ++destroy_calls_; });
    return core;
  }

  std::shared_ptr<spdlog::logger> previous_;
  std::shared_ptr<Journal> journal_;
  std::shared_ptr<FakeParts> parts_;
  std::atomic<int> destroy_calls_{0};
};

TEST_F(RemotingImplTest, ConnectFromArgsNeedsThreeItems) {
  struct Case {
    std::optional<std::vector<std::string>> args;
    bool started;
    const char* error;
    std::string launch_target;
  };
  const std::string token = Token(R"({"attended":false})");
  const Case cases[] = {
      {std::nullopt, false, "ArgsReader is not set", ""},
      {std::vector<std::string>{}, false, "Args not specified", ""},
      {std::vector<std::string>{""}, false, "Args not specified", ""},
      {std::vector<std::string>{"s", token}, false, "Args not specified", ""},
      {std::vector<std::string>{"s", token, "app"}, true, nullptr, ""},
      {std::vector<std::string>{"s", "", ""}, true, nullptr, ""},  // items are not validated
      {std::vector<std::string>{"s", token, "app", "steam://rungameid/1"}, true, nullptr,
       "steam://rungameid/1"},
      {std::vector<std::string>{"s", token, "app", "/bin/true", "extra"}, true, nullptr,
       "/bin/true"},
  };
  for (const auto& c : cases) {
    SetUp();
    parts_->args = c.args;
    auto core = MakeCore(/*is_host=*/true);
    EXPECT_EQ(core->ConnectFromArgs("ssl://broker:443"), c.started);
    if (c.error) {
      EXPECT_TRUE(journal_->Has(c.error)) << c.error;
      EXPECT_TRUE(parts_->channel->connect_calls.empty());
      EXPECT_FALSE(journal_->Has("Starting session: s"));
      EXPECT_EQ(destroy_calls_, 0) << "missing arguments only log";
    } else {
      ASSERT_EQ(parts_->channel->connect_calls.size(), 1u);
      const auto& call = parts_->channel->connect_calls[0];
      EXPECT_EQ(call.session_id, "s");
      EXPECT_EQ(call.token, (*c.args)[1]);
      EXPECT_TRUE(call.is_host);
      EXPECT_EQ(call.broker_address, "ssl://broker:443");
      EXPECT_EQ(core->app_id(), (*c.args)[2]);
      EXPECT_EQ(core->launch_target(), c.launch_target);
    }
    core.reset();
    TearDown();
  }
}

TEST_F(RemotingImplTest, ConnectReadsClaimsAndNeverLogsTheToken) {
  struct Case {
    std::string token;
    bool attended;
    std::string member_name;
  };
  const Case cases[] = {
      {Token(R"({"attended":true,"member_name":"Ana"})"), true, "Ana"},
      {Token(R"({"attended":"false"})"), true, "Workspace Member"},
      {Token(R"({"member_name":""})"), false, "Workspace Member"},
      {Token(R"({"attended":1,"member_name":7})"), true, "Workspace Member"},  // fails after attended
      {"not-a-jwt", false, "Workspace Member"},
  };
  for (const auto& c : cases) {
    SetUp();
    auto core = MakeCore(/*is_host=*/false);
    core->Connect("sess-1", c.token, "app", "", "ssl://broker:443");
    EXPECT_EQ(core->attended(), c.attended) << c.token;
    EXPECT_EQ(core->member_name(), c.member_name) << c.token;
    auto lines = journal_->Lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Starting session: sess-1");
    EXPECT_TRUE(journal_->Has(std::string("Is Attended: ") + (c.attended ? "true" : "false")));
    for (const auto& line : lines) EXPECT_EQ(line.find(c.token), std::string::npos) << line;
    EXPECT_EQ(parts_->channel->connect_calls.size(), 1u);
    EXPECT_TRUE(journal_->Has("channel observer set"));
    core.reset();
    TearDown();
  }
}

TEST_F(RemotingImplTest, SignalingConnectThrowingFailsTheSession) {
  for (bool is_host : {true, false}) {
    SetUp();
    parts_->throw_on_connect = "Invalid token";
    auto core = MakeCore(is_host);
    core->Connect("s", "a.b", "app", "", "ssl://broker:443");
    EXPECT_TRUE(journal_->Has("Signaling server connect failed: Invalid token"));
    EXPECT_TRUE(journal_->Has("Connection state changed: failed"));
    EXPECT_TRUE(journal_->Has("channel disconnect"));
    // The host ends its session; the viewer keeps showing the failure.
    EXPECT_EQ(destroy_calls_, is_host ? 1 : 0);
    EXPECT_EQ(core->DestroyRequested(), is_host);
    core.reset();
    TearDown();
  }
}

TEST_F(RemotingImplTest, MissingSignalingChannelFailsTheSession) {
  parts_->with_channel = false;
  auto core = MakeCore(/*is_host=*/true);
  core->Connect("s", Token("{}"), "app", "", "ssl://broker:443");
  EXPECT_TRUE(journal_->Has("Connection state changed: failed"));
  EXPECT_EQ(destroy_calls_, 1);
}

TEST_F(RemotingImplTest, SignalingConnectFailedAndBadMessages) {
  auto core = MakeCore(/*is_host=*/true);
  core->OnSignalingMessage(std::string("\xff\xff\xff", 3));
  EXPECT_TRUE(journal_->Has("Signaling message parsing failed"));
  EXPECT_EQ(destroy_calls_, 0);
  core->OnSignalingConnectFailed();
  EXPECT_TRUE(journal_->Has("Signaling channel connect failed"));
  EXPECT_EQ(destroy_calls_, 1);
  EXPECT_TRUE(core->DestroyRequested());
}

TEST_F(RemotingImplTest, DestroyWithoutConnectCompletes) {
  for (bool is_host : {true, false}) {
    SetUp();
    parts_->with_channel = false;
    MakeCore(is_host).reset();
    auto lines = journal_->Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Destroying remoting");
    EXPECT_EQ(lines[1], "Remoting destroyed");
    TearDown();
  }
}

TEST_F(RemotingImplTest, DestructionRemovesTheWebRtcLogSink) {
  auto core = MakeCore(/*is_host=*/true);
  core->Connect("s", Token("{}"), "app", "", "ssl://broker:443");
  RTC_LOG(LS_ERROR) << "while connected";
  core.reset();
  RTC_LOG(LS_ERROR) << "after destruction";
  bool before = false, after = false;
  for (const auto& line : journal_->Lines()) {
    before |= line.find("while connected") != std::string::npos;
    after |= line.find("after destruction") != std::string::npos;
  }
  EXPECT_TRUE(before);
  EXPECT_FALSE(after);
}

// A broker callback that is still running when the core is destroyed must
// finish before the core stops listening and tears its parts down.
TEST_F(RemotingImplTest, DestructionWaitsForSignalingCallbackInFlight) {
  std::mutex m;
  std::condition_variable cv;
  bool in_callback = false;
  auto core = std::make_unique<RemotingImpl>(/*is_host=*/true, "/tmp/root", parts_);
  core->SetDestroyRequestedCallback([&] {
    {
      std::lock_guard<std::mutex> lock(m);
      in_callback = true;
    }
    cv.notify_all();
    std::this_thread::sleep_for(300ms);  // the callback is slow
    journal_->Note("callback done");
  });
  core->Connect("s", Token("{}"), "app", "", "ssl://broker:443");
  parts_->channel->DeliverOnOwnThread(
      [](SignalingChannelObserverInterface* o) { o->OnSignalingConnectFailed(); });
  {
    std::unique_lock<std::mutex> lock(m);
    ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return in_callback; }));
  }
  core.reset();

  int done = journal_->IndexOf("callback done");
  int cleared = journal_->IndexOf("channel observer cleared");
  ASSERT_GE(done, 0);
  ASSERT_GE(cleared, 0);
  EXPECT_LT(done, cleared);
  EXPECT_LT(journal_->IndexOf("Destroying remoting"), cleared);
  EXPECT_LT(cleared, journal_->IndexOf("Remoting destroyed"));
  EXPECT_LT(journal_->IndexOf("Remoting destroyed"), journal_->IndexOf("channel destroyed"));
}

TEST_F(RemotingImplTest, FactoryMakesCoreForEitherRole) {
  for (bool is_host : {true, false}) {
    auto core = RemotingFactory::CreateRemoting(is_host, "/tmp/root", parts_);
    ASSERT_NE(core, nullptr);
    EXPECT_TRUE(core->InitWindow(nullptr));
    EXPECT_FALSE(core->HandleWindowMessage(WindowMessage{}));
    EXPECT_FALSE(core->DestroyRequested());
    EXPECT_EQ(static_cast<RemotingImpl*>(core.get())->is_host(), is_host);
  }
}

}  // namespace
}  // namespace remoting
