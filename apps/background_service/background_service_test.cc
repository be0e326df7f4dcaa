#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <thread>
#include <condition_variable>

#include <gtest/gtest.h>

#include "apps/background_service/background_service.h"
#include "apps/background_service/session_notice.h"
#include "platform/securestorage/secure_storage.h"
#include "process_launcher/osx/process_launcher_osx_probe.h"
#include "sdks/discovery/osx/discovery_messages.h"
#include "sdks/discovery/osx/velmora_discovery_client.h"
#include "tests/support/broker/mosquitto_fixture.h"
#include "tests/support/common/log_capture.h"
#include "tests/support/common/test_common.h"

namespace background_service {
namespace {

using namespace std::chrono_literals;
using discovery::ResponseCode;
using discovery::StatusState;

std::string Base64Url(const std::string& in) {
  static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  uint32_t buffer = 0;
  int bits = 0;
  for (unsigned char c : in) {
    buffer = (buffer << 8) | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += kAlphabet[(buffer >> bits) & 0x3F];
    }
  }
  if (bits > 0) out += kAlphabet[(buffer << (6 - bits)) & 0x3F];
  return out;
}

std::string Token(const std::string& claims, const std::string& signature = "c2ln-_w") {
  return Base64Url(R"({"alg":"HS256"})") + "." + Base64Url(claims) + "." + signature;
}

TEST(SessionNoticeTest, AcceptsTheSessionProgramsInput) {
  std::string error;
  auto three = ParseSessionNotice("s1\x1Ftok.en.x\x1F" "app\x1F", &error);
  ASSERT_TRUE(three) << error;
  EXPECT_EQ(three->items, (std::vector<std::string>{"s1", "tok.en.x", "app"}));
  auto four = ParseSessionNotice("s-1_A\x1Ft\x1F\x1F" "steam://rungameid/42\x1F", &error);
  ASSERT_TRUE(four) << error;
  EXPECT_EQ(four->items, (std::vector<std::string>{"s-1_A", "t", "", "steam://rungameid/42"}));
}

TEST(SessionNoticeTest, RefusesHostileNotices) {
  const struct {
    const char* name;
    std::string payload;
    const char* error;
  } cases[] = {
      {"empty", "", "notice does not end with a separator"},
      {"no final separator", "s1\x1Ft\x1F" "app", "notice does not end with a separator"},
      {"two items", "s1\x1Ft\x1F", "notice must have three or four items"},
      {"five items", "s\x1Ft\x1F" "a\x1Fl\x1Fx\x1F", "notice must have three or four items"},
      {"only separators", "\x1F\x1F\x1F", "bad session id"},
      {"empty token", "s1\x1F\x1F" "app\x1F", "empty session token"},
      {"path in session id", "../x\x1Ft\x1F" "a\x1F", "bad session id"},
      {"wildcard in session id", "s#\x1Ft\x1F" "a\x1F", "bad session id"},
      {"long session id", std::string(129, 's') + "\x1Ft\x1F" "a\x1F", "bad session id"},
      {"NUL", std::string("s1\x1Ft\0k\x1F" "a\x1F", 9), "notice contains a NUL byte"},
      {"not UTF-8", "s1\x1Ft\xFF\x1F" "a\x1F", "notice is not UTF-8"},
      {"oversized", "s\x1F" + std::string(kMaxNoticeSize, 't') + "\x1F" "a\x1F", "notice too large"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(ParseSessionNotice(c.payload, &error)) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
  }
}

TEST(SessionNoticeTest, HostIdFromTokenClaims) {
  const struct {
    const char* name;
    std::string token;
    std::optional<std::string> host_id;
  } cases[] = {
      {"host id", Token(R"({"host_id":"host-1","exp":1})"), "host-1"},
      {"no claim", Token(R"({"sub":"x"})"), std::nullopt},
      {"number claim", Token(R"({"host_id":7})"), std::nullopt},
      {"topic characters", Token(R"({"host_id":"a/+/#"})"), std::nullopt},
      {"empty", Token(R"({"host_id":""})"), std::nullopt},
      {"not JSON", Base64Url("{") + "." + Base64Url("nope") + ".s", std::nullopt},
      {"JSON array", Token(R"(["host_id"])"), std::nullopt},
      {"two parts", "a.b", std::nullopt},
      {"four parts", "a.b.c.d", std::nullopt},
      {"empty part", Token(R"({"host_id":"h"})", ""), std::nullopt},
      {"bad Base64url", "a.b*c.d", std::nullopt},
      {"empty token", "", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(HostIdFromToken(c.token), c.host_id) << c.name;
}

TEST(SessionNoticeTest, BrokerUserNameFollowsTheAuthorizerForm) {
  EXPECT_EQ(BrokerUserName("h.p.ab-_c"), "?x-amz-customauthorizer-signature=ab%2B%2Fc%3D%3D%3D&token=h.p");
  EXPECT_EQ(BrokerUserName("h.p.abcd"), "?x-amz-customauthorizer-signature=abcd&token=h.p");
  EXPECT_FALSE(BrokerUserName("h.p"));
}

// A scripted session source: the test delivers notices itself.
class FakeSource : public SessionSource {
 public:
  void Start(const std::string& host_id, const std::string& host_token, std::function<void()> on_subscribed,
             std::function<void(const std::string&)> on_notice) override {
    host_id_ = host_id;
    host_token_ = host_token;
    subscribed_ = std::move(on_subscribed);
    notice_ = std::move(on_notice);
    ++starts_;
  }
  void Stop() override { ++stops_; }
  std::string host_id_, host_token_;
  std::function<void()> subscribed_;
  std::function<void(const std::string&)> notice_;
  std::atomic<int> starts_ = 0, stops_ = 0;
};

// A memory store whose operations wait while the test holds them.
class GatedStorage : public velmora::platform::MemorySecureStorage {
 public:
  velmora::platform::SecureRead read(const std::string& key) override {
    Pass();
    return MemorySecureStorage::read(key);
  }
  std::optional<std::string> write(const std::string& key, const std::string& value) override {
    Pass();
    return MemorySecureStorage::write(key, value);
  }
  std::optional<std::string> remove(const std::string& key) override {
    Pass();
    return MemorySecureStorage::remove(key);
  }
  void Hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  void Release() {
    std::lock_guard lock(mutex_);
    held_ = false;
    cv_.notify_all();
  }
  int waiting() {
    std::lock_guard lock(mutex_);
    return waiting_;
  }
  std::optional<std::string> Kept() { return MemorySecureStorage::read(HostTokenStore::kKey).value; }

 private:
  void Pass() {
    std::unique_lock lock(mutex_);
    ++waiting_;
    cv_.wait(lock, [this] { return !held_; });
    --waiting_;
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  bool held_ = false;
  int waiting_ = 0;
};

// A host session that runs until it is sent a signal it does not ignore.
struct FakeHostSession {
  std::atomic<bool> running{true};
  bool ignores_term = false;
  std::vector<int> signals;  // as received
  std::mutex mutex;
  HostSession Handle() {
    return HostSession{[this] { return running.load(); },
                       [this](int signal) {
                         std::lock_guard lock(mutex);
                         signals.push_back(signal);
                         if (signal == SIGKILL || !ignores_term) running = false;
                       }};
  }
};

std::string StartBytes(const std::string& token, bool auto_start) {
  return discovery::StartRequest(token, auto_start).Write();
}
const std::string kStarted("\x01\x01", 2);
const std::string kStopped("\x03\x01", 2);

TEST(BackgroundServiceTest, AnswersRequestsAndStartsSessions) {
  auto source = std::make_unique<FakeSource>();
  FakeSource* fake = source.get();
  std::vector<std::vector<std::string>> sessions;
  FakeHostSession host_session;
  BackgroundService service(std::move(source), [&](const std::vector<std::string>& items) {
    sessions.push_back(items);
    return host_session.Handle();
  });
  auto status = [&] { return discovery::DiscoveryMessage::Read<discovery::StatusResponse>(*service.Handle(discovery::StatusRequest().Write())); };
  EXPECT_EQ(status()->state, 0);
  EXPECT_FALSE(service.Handle(std::string("\x09", 1)));
  EXPECT_FALSE(service.Handle(""));

  // A token without a host: unauthorized, nothing started.
  EXPECT_EQ(*service.Handle(discovery::StartRequest("not-a-token", true).Write()), std::string("\x01\x02", 2));
  EXPECT_EQ(fake->starts_, 0);

  EXPECT_EQ(*service.Handle(discovery::StartRequest(Token(R"({"host_id":"h1"})"), true).Write()),
            std::string("\x01\x01", 2));
  EXPECT_EQ(fake->host_id_, "h1");
  EXPECT_EQ(status()->state, 1);
  EXPECT_EQ(status()->host_id, "h1");
  fake->subscribed_();
  EXPECT_EQ(status()->state, 2);

  fake->notice_("bad");
  fake->notice_("s1\x1Ftok\x1F" "app\x1F");
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0], (std::vector<std::string>{"s1", "tok", "app"}));

  auto old_notice = fake->notice_;
  EXPECT_EQ(*service.Handle(discovery::StopRequest().Write()), std::string("\x03\x01", 2));
  EXPECT_TRUE(service.stop_requested());
  EXPECT_FALSE(host_session.running);  // the session hosting started has ended
  EXPECT_EQ(host_session.signals, std::vector<int>{SIGTERM});
  EXPECT_EQ(status()->state, 0);
  EXPECT_EQ(status()->host_id, "");
  old_notice("s2\x1Ftok\x1F" "app\x1F");  // late notice of a stopped hosting
  EXPECT_EQ(sessions.size(), 1u);
}

TEST(BackgroundServiceTest, OneProgramPerSessionIdAndABoundOnConcurrentSessions) {
  auto source = std::make_unique<FakeSource>();
  FakeSource* fake = source.get();
  std::vector<std::string> started;
  std::map<std::string, bool> running;
  BackgroundService service(std::move(source), [&](const std::vector<std::string>& items) {
    started.push_back(items[0]);
    running[items[0]] = true;
    const std::string id = items[0];
    return HostSession{[&running, id] { return running[id]; }, [&running, id](int) { running[id] = false; }};
  });
  service.Handle(discovery::StartRequest(Token(R"({"host_id":"h1"})"), true).Write());
  auto notice = [&](const std::string& id) { fake->notice_(id + "\x1Ftok\x1F" "app\x1F"); };
  notice("s1");
  notice("s1");  // delivered again
  EXPECT_EQ(started, (std::vector<std::string>{"s1"}));
  for (size_t i = 2; i <= BackgroundService::kMaxConcurrentSessions + 1; ++i) notice("s" + std::to_string(i));
  EXPECT_EQ(started.size(), BackgroundService::kMaxConcurrentSessions);  // the last one dropped
  running["s1"] = false;  // one session ends: room for another
  notice("s9");
  EXPECT_EQ(started.back(), "s9");
  notice("s1");  // an ended session's notice again starts nothing
  EXPECT_EQ(started.back(), "s9");
  EXPECT_EQ(started.size(), BackgroundService::kMaxConcurrentSessions + 1);
}

// However many sessions come and go after it, a session that still runs is
// remembered: a notice delivered again starts nothing, and stopping hosting
// ends it.
TEST(BackgroundServiceTest, ARunningSessionIsNeverForgotten) {
  auto source = std::make_unique<FakeSource>();
  FakeSource* fake = source.get();
  FakeHostSession long_one;
  std::vector<std::unique_ptr<FakeHostSession>> short_ones;
  int started = 0;
  BackgroundService service(std::move(source), [&](const std::vector<std::string>& items) {
    ++started;
    if (items[0] == "long") return long_one.Handle();
    short_ones.push_back(std::make_unique<FakeHostSession>());
    return short_ones.back()->Handle();
  });
  service.Handle(StartBytes(Token(R"({"host_id":"h1"})"), false));
  auto notice = [&](const std::string& id) { fake->notice_(id + "\x1Ftok\x1F" "app\x1F"); };
  notice("long");
  constexpr int kShort = 1100;
  static_assert(kShort > BackgroundService::kRememberedSessionIds);
  for (int i = 0; i < kShort; ++i) {
    notice("short-" + std::to_string(i));
    ASSERT_EQ(short_ones.size(), static_cast<size_t>(i + 1));
    short_ones.back()->running = false;  // ends by itself
  }
  notice("long");  // delivered again
  EXPECT_EQ(started, kShort + 1);
  EXPECT_EQ(*service.Handle(discovery::StopRequest().Write()), kStopped);
  EXPECT_FALSE(long_one.running);
  EXPECT_EQ(long_one.signals, std::vector<int>{SIGTERM});
  for (const auto& ended : short_ones) EXPECT_TRUE(ended->signals.empty());
}

// Stopping hosting ends every host session that still runs, by force where
// one ignores the request, and answers only once they have ended; sessions
// that ended by themselves are left alone. The service going away ends them
// too.
TEST(BackgroundServiceTest, StopEndsEveryHostSessionBeforeItAnswers) {
  auto source = std::make_unique<FakeSource>();
  FakeSource* fake = source.get();
  std::map<std::string, std::unique_ptr<FakeHostSession>> hosts;
  for (const char* id : {"obeys", "ignores", "ended"}) hosts[id] = std::make_unique<FakeHostSession>();
  hosts["ignores"]->ignores_term = true;
  auto service = std::make_unique<BackgroundService>(
      std::move(source), [&](const std::vector<std::string>& items) { return hosts.at(items[0])->Handle(); });
  service->Handle(StartBytes(Token(R"({"host_id":"h1"})"), false));
  for (const char* id : {"obeys", "ignores", "ended"}) fake->notice_(std::string(id) + "\x1Ftok\x1F" "app\x1F");
  hosts["ended"]->running = false;
  EXPECT_EQ(*service->Handle(discovery::StopRequest().Write()), kStopped);
  for (auto& [id, host] : hosts) EXPECT_FALSE(host->running) << id;
  EXPECT_EQ(hosts["obeys"]->signals, std::vector<int>{SIGTERM});
  EXPECT_EQ(hosts["ignores"]->signals, (std::vector<int>{SIGTERM, SIGKILL}));
  EXPECT_TRUE(hosts["ended"]->signals.empty());

  // Hosting again, then the service ends (SIGTERM at logout).
  service->Handle(StartBytes(Token(R"({"host_id":"h1"})"), false));
  hosts["again"] = std::make_unique<FakeHostSession>();
  fake->notice_("again\x1Ftok\x1F" "app\x1F");
  service.reset();
  EXPECT_FALSE(hosts["again"]->running);
}

TEST(HostTokenTest, AutoStartKeepsTheTokenAndTheServiceResumesWithItWhenStartedAgain) {
  auto storage = std::make_shared<GatedStorage>();
  auto open = [storage] { return storage; };
  const std::string token = Token(R"({"host_id":"h1"})", "c2VjcmV0");
  velmora::test::LogCapture log;
  {
    BackgroundService service(std::make_unique<FakeSource>(), {}, open);
    service.ResumeHosting();  // nothing kept yet
    EXPECT_EQ(*service.Handle(StartBytes(token, true)), kStarted);
  }  // going away finishes the store's work
  EXPECT_EQ(storage->Kept(), token);

  // The next start of the service (a login after a reboot) resumes hosting.
  auto source = std::make_unique<FakeSource>();
  FakeSource* fake = source.get();
  std::vector<std::string> sessions;
  FakeHostSession host_session;
  BackgroundService service(std::move(source), [&](const std::vector<std::string>& items) {
    sessions.push_back(items[0]);
    return host_session.Handle();
  }, open);
  service.ResumeHosting();
  ASSERT_TRUE(velmora::test::WaitUntil([&] { return fake->starts_ == 1; }));
  EXPECT_EQ(fake->host_id_, "h1");
  EXPECT_EQ(fake->host_token_, token);
  auto status = discovery::DiscoveryMessage::Read<discovery::StatusResponse>(
      *service.Handle(discovery::StatusRequest().Write()));
  EXPECT_EQ(status->state, 1);
  EXPECT_EQ(status->host_id, "h1");
  fake->notice_("s1\x1Ftok\x1F" "app\x1F");
  EXPECT_EQ(sessions, (std::vector<std::string>{"s1"}));
  EXPECT_TRUE(log.Has("Auto-start: hosting resumes as h1 with the stored host token"));
  EXPECT_FALSE(log.Contains("c2VjcmV0"));
}

TEST(HostTokenTest, AutoStartOffOrAStopDeletesTheKeptTokenAndNothingResumes) {
  const struct {
    const char* name;
    std::string request;
    std::string reply;
  } cases[] = {
      {"auto-start off", StartBytes(Token(R"({"host_id":"h1"})"), false), kStarted},
      {"stop", discovery::StopRequest().Write(), kStopped},
  };
  for (const auto& c : cases) {
    auto storage = std::make_shared<GatedStorage>();
    auto open = [storage] { return storage; };
    storage->write(HostTokenStore::kKey, Token(R"({"host_id":"h1"})"));
    {
      BackgroundService service(std::make_unique<FakeSource>(), {}, open);
      EXPECT_EQ(*service.Handle(c.request), c.reply) << c.name;
    }
    EXPECT_EQ(storage->Kept(), std::nullopt) << c.name;

    velmora::test::LogCapture log;
    auto source = std::make_unique<FakeSource>();
    FakeSource* fake = source.get();
    BackgroundService service(std::move(source), {}, open);
    service.ResumeHosting();
    EXPECT_TRUE(log.WaitFor("No host token is kept for auto-start: hosting does not resume")) << c.name;
    EXPECT_EQ(fake->starts_, 0) << c.name;
  }
}

// The store answers slowly (it may be asking the user to unlock it): the
// request is answered at once, and decides over the token read at start.
TEST(HostTokenTest, ARequestAnsweredBeforeTheKeptTokenIsReadDecides) {
  auto storage = std::make_shared<GatedStorage>();
  storage->write(HostTokenStore::kKey, Token(R"({"host_id":"old"})"));
  storage->Hold();
  velmora::test::LogCapture log;
  auto source = std::make_unique<FakeSource>();
  FakeSource* fake = source.get();
  BackgroundService service(std::move(source), {}, [storage] { return storage; });
  service.ResumeHosting();
  ASSERT_TRUE(velmora::test::WaitUntil([&] { return storage->waiting() == 1; }));
  EXPECT_EQ(*service.Handle(StartBytes(Token(R"({"host_id":"new"})"), false)), kStarted);
  EXPECT_EQ(fake->host_id_, "new");
  storage->Release();
  ASSERT_TRUE(log.WaitFor("The host token is no longer kept"));
  EXPECT_EQ(fake->starts_, 1);
  EXPECT_EQ(fake->host_id_, "new");
  EXPECT_EQ(storage->Kept(), std::nullopt);
}

TEST(HostTokenTest, NothingResumesWhenTheStoreCannotHelp) {
  const std::string token = Token(R"({"host_id":"h1"})");
  const struct {
    const char* name;
    bool no_store;
    std::function<void(velmora::platform::MemorySecureStorage&)> setup;
    const char* resume_line;  // logged once at start
    const char* start_line;   // logged for a start request with auto-start
    bool kept;                // the store holds the token at the end
  } cases[] = {
      {"no Secret Service", true, {},
       "No Secret Service answers on the session bus: no host token is kept, so hosting does not resume",
       "Auto-start is on, but no Secret Service answers on the session bus: hosting will not resume after a "
       "restart",
       false},
      {"store locked", false,
       [](auto& s) {
         s.failReads("locked");
         s.failWrites("locked");
       },
       "The stored host token could not be read (locked): hosting does not resume",
       "The host token could not be kept in the Secret Service (locked): hosting will not resume after a restart",
       false},
      {"kept token names no host", false,
       [](auto& s) { s.write(HostTokenStore::kKey, Token(R"({"sub":"x"})")); },
       "The stored host token names no host: it is deleted, and hosting does not resume",
       "Host token kept in the Secret Service for auto-start", true},
  };
  for (const auto& c : cases) {
    auto storage = std::make_shared<GatedStorage>();
    if (c.setup) c.setup(*storage);
    velmora::test::LogCapture log;
    auto source = std::make_unique<FakeSource>();
    FakeSource* fake = source.get();
    {
      BackgroundService service(std::move(source), {}, [&]() -> std::shared_ptr<velmora::platform::SecureStorage> {
        if (c.no_store) return nullptr;
        return storage;
      });
      service.ResumeHosting();
      ASSERT_TRUE(log.WaitFor(c.resume_line)) << c.name << "\n" << log.Text();
      EXPECT_EQ(fake->starts_, 0) << c.name;
      // Hosting itself still works.
      EXPECT_EQ(*service.Handle(StartBytes(token, true)), kStarted) << c.name;
      EXPECT_EQ(fake->host_id_, "h1") << c.name;
    }
    EXPECT_EQ(storage->Kept(), c.kept ? std::optional<std::string>(token) : std::nullopt) << c.name;
    EXPECT_EQ(log.Count(c.resume_line), 1) << c.name;
    EXPECT_EQ(log.Count(c.start_line), 1) << c.name << "\n" << log.Text();
  }
}

// The real service, registered the way the desktop app does it (autostart
// entry and a direct start, as no user manager runs here), with a real
// broker delivering a session notice and the probe standing in for the
// session program.
class ServiceEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(broker_.ok()) << broker_.error();
    // The session's own folders, where a Secret Service run for the test
    // keeps its keyrings.
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME"}) {
      if (const char* value = std::getenv(name)) outer_env_[name] = value;
    }
    // The services started here never reach a session bus of the machine
    // (and its keyrings), only the test's own.
    if (!ExpectSecretService()) setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/velmora-bus", 1);
    unsetenv("DISPLAY");
    ASSERT_EQ(mkdir(dir_.File("run").c_str(), 0700), 0);
    setenv("XDG_RUNTIME_DIR", dir_.File("run").c_str(), 1);
    setenv("XDG_CONFIG_HOME", dir_.File("config").c_str(), 1);
    setenv("XDG_STATE_HOME", dir_.File("state").c_str(), 1);
    setenv("HOME", dir_.File("home").c_str(), 1);
    unsetenv("XDG_DATA_HOME");
    unsetenv("VELMORA_CRASH_DSN");
    setenv("VELMORA_BROKER_URI", broker_.uri().c_str(), 1);
    setenv("VELMORA_BROKER_CA_FILE", broker_.ca_file().c_str(), 1);
    setenv("VELMORA_SESSION_PROGRAM", (velmora::test::ExecutableDir() + "/process_launcher_osx_probe_child").c_str(), 1);
    setenv("VELMORA_PROBE_DIR", probes_.path().c_str(), 1);
    client_ = std::make_unique<discovery::VelmoraDiscoveryClient>();
  }
  void TearDown() override {
    client_.reset();
    login_service_.reset();
    if (host_pid_ > 0) EndProcess(host_pid_);
    // Whatever this test started and left running.
    velmora::test::KillProcessesOfRuntimeDir(dir_.File("run"));
  }

  static bool ExpectSecretService() { return std::getenv("VELMORA_EXPECT_SECRET_SERVICE") != nullptr; }

  ResponseCode Start(const std::string& token, bool auto_start = true) {
    std::promise<ResponseCode> done;
    client_->startDiscovery(token, auto_start, [&](ResponseCode c) { done.set_value(c); });
    return done.get_future().get();
  }
  ResponseCode Stop() {
    std::promise<ResponseCode> done;
    client_->stopDiscovery([&](ResponseCode c) { done.set_value(c); });
    return done.get_future().get();
  }
  std::tuple<ResponseCode, StatusState, std::string> Status() {
    std::promise<std::tuple<ResponseCode, StatusState, std::string>> done;
    client_->getDiscoveryStatus([&](ResponseCode c, StatusState s, const std::string& h) { done.set_value({c, s, h}); });
    return done.get_future().get();
  }

  bool Publish(const std::string& topic, const std::string& payload) {
    velmora::test::WriteFile(dir_.File("notice"), payload);
    velmora::test::Subprocess pub({{"mosquitto_pub", "-h", "localhost", "-p", std::to_string(broker_.port()),
                                    "--cafile", broker_.ca_file(), "-q", "1", "-t", topic, "-f", dir_.File("notice")},
                                   {}, dir_.File("pub.out"), dir_.File("pub.err"), "", false});
    return pub.Wait(20s) == 0;
  }

  std::string ServiceLog() { return velmora::test::ReadFile(dir_.File("state/velmora/service.log")); }

  // The running velmora_service of this test (found by its runtime folder).
  pid_t ServicePid() {
    const std::string needle = "XDG_RUNTIME_DIR=" + dir_.File("run") + '\0';
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
      const std::string name = e.path().filename();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::error_code ec;
      if (std::filesystem::read_symlink(e.path() / "exe", ec).filename() != "velmora_service") continue;
      std::ifstream env(e.path() / "environ");
      std::string all((std::istreambuf_iterator<char>(env)), {});
      if (all.find(needle) != std::string::npos) return std::stoi(name);
    }
    return -1;
  }

  // The process the service started for `session_id`, from its log line.
  pid_t SessionProcess(const std::string& session_id) {
    const std::string line = "Session " + session_id + " started as process ";
    const std::string log = ServiceLog();
    const size_t at = log.find(line);
    return at == std::string::npos ? -1 : std::atoi(log.c_str() + at + line.size());
  }

  // Ends the running service as the system does when it shuts down.
  void EndService() {
    const pid_t pid = ServicePid();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    ASSERT_TRUE(velmora::test::WaitUntil([&] { return ServicePid() < 0; }, 20s));
  }

  // Starts the service as a login does (the autostart entry here, the user
  // unit elsewhere: the program alone, no request); waits until it serves.
  // Answers where its log begins.
  size_t StartServiceAsAtLogin() {
    const size_t start = ServiceLog().size();
    login_service_.reset();
    login_service_ = std::make_unique<velmora::test::Subprocess>(velmora::test::Subprocess::Options{
        {velmora::test::ExecutableDir() + "/velmora_service"}, {}, dir_.File("login.out"), dir_.File("login.err"), "",
        false});
    EXPECT_TRUE(velmora::test::WaitUntil([&] { return LogSince(start).find("Serving ") != std::string::npos; }, 20s))
        << ServiceLog();
    // A fresh client, as the desktop app after the login.
    client_ = std::make_unique<discovery::VelmoraDiscoveryClient>();
    return start;
  }
  std::string LogSince(size_t start) {
    const std::string log = ServiceLog();
    return start < log.size() ? log.substr(start) : std::string();
  }

  // Whether `text` is in any file under `folder`.
  static bool InAnyFile(const std::string& folder, const std::string& text) {
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (it->is_regular_file(ec) && velmora::test::ReadFile(it->path()).find(text) != std::string::npos) return true;
    }
    return false;
  }

  static size_t Occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }

  // Whether `pid` is gone entirely: ended and reaped by its parent.
  static bool Gone(pid_t pid) { return !std::filesystem::exists("/proc/" + std::to_string(pid)); }

  // Whether `pid` has ended: gone, or a zombie nobody has reaped yet (an
  // orphan's new parent may never reap it).
  static bool Ended(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    const size_t paren = text.rfind(')');
    return paren == std::string::npos || text.compare(paren, 4, ") Z ") == 0 || text.compare(paren, 4, ") X ") == 0;
  }

  // SIGTERM, then SIGKILL for a process that does not end.
  static void EndProcess(pid_t pid) {
    if (kill(pid, SIGTERM) != 0) return;
    if (!velmora::test::WaitUntil([&] { return Gone(pid); }, 5s)) kill(pid, SIGKILL);
  }

  velmora::test::MosquittoBroker broker_;
  velmora::test::TempDir dir_{"velmora-service"};
  pid_t host_pid_ = -1;  // a session program this test must end
  velmora::test::TempDir probes_{"velmora-service-probe"};
  std::unique_ptr<discovery::VelmoraDiscoveryClient> client_;
  std::map<std::string, std::string> outer_env_;
  std::unique_ptr<velmora::test::Subprocess> login_service_;
};

TEST_F(ServiceEndToEndTest, HostsSessionsUntilStopped) {
  if (!velmora::test::HaveProgram("mosquitto_pub")) GTEST_SKIP() << "mosquitto_pub is not installed";
  const std::string host_token = Token(R"({"host_id":"host-1"})", "aG9zdHNpZw");
  ASSERT_EQ(Start(host_token), ResponseCode::kSuccess);
  EXPECT_EQ(access(dir_.File("config/autostart/com.velmora.service.desktop").c_str(), F_OK), 0);
  auto [code, state, host_id] = Status();
  EXPECT_EQ(code, ResponseCode::kSuccess);
  EXPECT_NE(state, StatusState::kStopped);
  EXPECT_EQ(host_id, "host-1");

  // Hosting outlives the desktop app's client.
  client_ = std::make_unique<discovery::VelmoraDiscoveryClient>();
  ASSERT_TRUE(velmora::test::WaitUntil([&] { return std::get<1>(Status()) == StatusState::kSubscribed; }, 20s));

  const std::string notice = "s1\x1Fsecret-session-token\x1F" "app\x1F";
  ASSERT_TRUE(Publish("hosts/host-1/sessions", notice));
  ASSERT_TRUE(velmora::test::WaitUntil([&] { return probes_.path().size() && !process_launcher::probe::ReadAll(probes_.path()).empty(); }, 20s));
  auto records = process_launcher::probe::ReadAll(probes_.path());
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].argv.size(), 1u);  // host mode: no "--client"
  EXPECT_EQ(records[0].stdin_bytes, notice);
  EXPECT_EQ(records[0].fds, "0 1 2 ");

  // The line is written once the program has its input, which it may have
  // read and recorded first.
  EXPECT_TRUE(velmora::test::WaitUntil([&] { return SessionProcess("s1") > 0; }, 5s)) << ServiceLog();
  const std::string log = ServiceLog();
  EXPECT_EQ(log.find("secret-session-token"), std::string::npos);
  EXPECT_EQ(log.find(host_token), std::string::npos);
  EXPECT_EQ(log.find("aG9zdHNpZw"), std::string::npos);

  // A notice for another host is not ours.
  ASSERT_TRUE(Publish("hosts/host-2/sessions", "s9\x1Ft\x1F" "a\x1F"));

  EXPECT_EQ(Stop(), ResponseCode::kSuccess);
  EXPECT_NE(access(dir_.File("config/autostart/com.velmora.service.desktop").c_str(), F_OK), 0);
  // The service ends after the stop request; status then reads as stopped.
  EXPECT_EQ(std::get<1>(Status()), StatusState::kStopped);
  const std::string socket = dir_.File("run/velmora/com.velmora.service.xpc");
  EXPECT_TRUE(velmora::test::WaitUntil([&] { return access(socket.c_str(), F_OK) != 0; }));
  EXPECT_EQ(Status(), std::make_tuple(ResponseCode::kFailure, StatusState::kStopped, std::string()));
  EXPECT_EQ(process_launcher::probe::ReadAll(probes_.path()).size(), 1u);

  // Stopping again: the agent is unregistered, so the answer comes at once.
  EXPECT_EQ(Stop(), ResponseCode::kSuccess);
}

// The service starts the real session program beside it as the host, which
// reads the notice's items and takes the session to the broker.
TEST_F(ServiceEndToEndTest, SessionRequestStartsTheHostSessionProgram) {
#ifndef VELMORA_HAVE_SESSION_PROGRAM
  GTEST_SKIP() << "velmora_session is not part of this build";
#endif
  if (!velmora::test::HaveProgram("mosquitto_pub")) GTEST_SKIP() << "mosquitto_pub is not installed";
  unsetenv("VELMORA_SESSION_PROGRAM");
  const std::string host_token = Token(R"({"host_id":"host-1"})", "aG9zdHNpZw");
  ASSERT_EQ(Start(host_token), ResponseCode::kSuccess);
  ASSERT_TRUE(velmora::test::WaitUntil([&] { return std::get<1>(Status()) == StatusState::kSubscribed; }, 20s));

  const std::string session_token = Token(R"({"attended":true,"member_name":"Ada"})", "c2Vzc2lvbnNpZw");
  ASSERT_TRUE(Publish("hosts/host-1/sessions", "s1\x1F" + session_token + "\x1F" "app-7\x1F"));
  ASSERT_TRUE(velmora::test::WaitUntil([&] { return SessionProcess("s1") > 0; }, 20s)) << ServiceLog();
  host_pid_ = SessionProcess("s1");
  std::error_code ec;
  EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(host_pid_) + "/exe", ec).string(),
            velmora::test::ExecutableDir() + "/velmora_session");

  // The host's log: the session id it read, the token's claims decoded, and
  // the broker reached with that token.
  const std::string root = dir_.File("home/.local/share/Velmora");
  const std::string host_log = root + "/host_log.log";
  auto host_log_has = [&](const std::string& text) {
    return std::filesystem::exists(host_log) && velmora::test::ReadFile(host_log).find(text) != std::string::npos;
  };
  EXPECT_TRUE(velmora::test::WaitUntil([&] { return host_log_has("Signaling channel subscribed"); }, 20s))
      << (std::filesystem::exists(host_log) ? velmora::test::ReadFile(host_log) : "no host log");
  EXPECT_TRUE(host_log_has("Starting session: s1"));
  EXPECT_TRUE(host_log_has("Is Attended: true"));
  EXPECT_FALSE(host_log_has("Args not specified"));
  EXPECT_FALSE(host_log_has(session_token));
  EXPECT_FALSE(std::filesystem::exists(root + "/client_log.log"));  // host mode

  const std::string log = ServiceLog();
  for (const std::string& secret : {session_token, std::string("c2Vzc2lvbnNpZw"), host_token, std::string("aG9zdHNpZw")}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
  }

  // The host waits for a viewer that never comes: end it here. The service
  // reaps it.
  ASSERT_EQ(kill(host_pid_, SIGTERM), 0);
  EXPECT_TRUE(velmora::test::WaitUntil([&] { return Gone(host_pid_); }));
  host_pid_ = -1;
  EXPECT_EQ(Stop(), ResponseCode::kSuccess);
}

// Stopping hosting while a host session runs ends that session: nobody goes
// on watching this screen. The stop's answer comes once it has ended, and
// within 3 s of the stop no host session of the service runs.
TEST_F(ServiceEndToEndTest, StopEndsTheRunningHostSession) {
#ifndef VELMORA_HAVE_SESSION_PROGRAM
  GTEST_SKIP() << "velmora_session is not part of this build";
#endif
  if (!velmora::test::HaveProgram("mosquitto_pub")) GTEST_SKIP() << "mosquitto_pub is not installed";
  unsetenv("VELMORA_SESSION_PROGRAM");
  ASSERT_EQ(Start(Token(R"({"host_id":"host-1"})", "aG9zdHNpZw"), false), ResponseCode::kSuccess);
  ASSERT_TRUE(velmora::test::WaitUntil([&] { return std::get<1>(Status()) == StatusState::kSubscribed; }, 20s));
  // Unattended: an attended session asks the local user first and ends at
  // once where no display answers; this one waits for its viewer.
  const std::string session_token = Token(R"({"attended":false,"member_name":"Ada"})", "c2Vzc2lvbnNpZw");
  ASSERT_TRUE(Publish("hosts/host-1/sessions", "s1\x1F" + session_token + "\x1F" "app-7\x1F"));
  ASSERT_TRUE(velmora::test::WaitUntil([&] { return SessionProcess("s1") > 0; }, 20s)) << ServiceLog();
  host_pid_ = SessionProcess("s1");
  const std::string host_log = dir_.File("home/.local/share/Velmora/host_log.log");
  ASSERT_TRUE(velmora::test::WaitUntil([&] {
    return std::filesystem::exists(host_log) &&
           velmora::test::ReadFile(host_log).find("Signaling channel subscribed") != std::string::npos;
  }, 20s));
  ASSERT_FALSE(Gone(host_pid_));

  const auto stop = std::chrono::steady_clock::now();
  EXPECT_EQ(Stop(), ResponseCode::kSuccess);
  // Already ended when the answer came (reaped a moment later).
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(3s - (std::chrono::steady_clock::now() - stop));
  EXPECT_TRUE(velmora::test::WaitUntil([&] { return Gone(host_pid_); }, std::max(left, 0ms)))
      << ServiceLog();
  EXPECT_NE(ServiceLog().find("Ending host session s1"), std::string::npos)
      << ServiceLog() << velmora::test::ReadFile(host_log);
  host_pid_ = -1;
}

// The service killed outright takes its host sessions with it: none goes on
// sharing the screen with nothing left that knows of it, and the service
// started again starts clean.
TEST_F(ServiceEndToEndTest, AKilledServiceTakesItsHostSessionsWithIt) {
  if (!velmora::test::HaveProgram("mosquitto_pub")) GTEST_SKIP() << "mosquitto_pub is not installed";
#ifdef VELMORA_HAVE_SESSION_PROGRAM
  unsetenv("VELMORA_SESSION_PROGRAM");  // the real host, which waits for its viewer
#else
  setenv("VELMORA_PROBE_SLEEP_MS", "120000", 1);
#endif
  const std::string host_token = Token(R"({"host_id":"host-1"})", "aG9zdHNpZw");
  ASSERT_EQ(Start(host_token, false), ResponseCode::kSuccess);
  unsetenv("VELMORA_PROBE_SLEEP_MS");
  ASSERT_TRUE(velmora::test::WaitUntil([&] { return std::get<1>(Status()) == StatusState::kSubscribed; }, 20s));
  const std::string session_token = Token(R"({"attended":false,"member_name":"Ada"})", "c2Vzc2lvbnNpZw");
  ASSERT_TRUE(Publish("hosts/host-1/sessions", "s1\x1F" + session_token + "\x1F" "app-7\x1F"));
  ASSERT_TRUE(velmora::test::WaitUntil([&] { return SessionProcess("s1") > 0; }, 20s)) << ServiceLog();
  const pid_t host = SessionProcess("s1");
  std::this_thread::sleep_for(300ms);
  ASSERT_FALSE(Ended(host));

  const pid_t service = ServicePid();
  ASSERT_GT(service, 0);
  ASSERT_EQ(kill(service, SIGKILL), 0);
  EXPECT_TRUE(velmora::test::WaitUntil([&] { return Ended(host); }, 5s)) << ServiceLog();

  // Started again by the next request, the service runs no session of before.
  ASSERT_EQ(Start(host_token, false), ResponseCode::kSuccess);
  EXPECT_NE(ServicePid(), service);
  EXPECT_TRUE(Ended(host));
  EXPECT_EQ(Stop(), ResponseCode::kSuccess);
}

// Hosting switched to another computer: a stop followed at once by a start.
// The service that answered the start goes on hosting as the new computer
// instead of ending as the stop had asked.
TEST_F(ServiceEndToEndTest, AStartRightAfterAStopKeepsHosting) {
  ASSERT_EQ(Start(Token(R"({"host_id":"host-1"})", "aG9zdHNpZw"), false), ResponseCode::kSuccess);
  ASSERT_EQ(Stop(), ResponseCode::kSuccess);
  ASSERT_EQ(Start(Token(R"({"host_id":"host-2"})", "aG9zdHNpZw"), false), ResponseCode::kSuccess);
  // Past the moment the stopped service would have ended.
  std::this_thread::sleep_for(500ms);
  auto [code, state, host_id] = Status();
  EXPECT_EQ(code, ResponseCode::kSuccess);
  EXPECT_NE(state, StatusState::kStopped);
  EXPECT_EQ(host_id, "host-2");
  EXPECT_EQ(Stop(), ResponseCode::kSuccess);
}

TEST_F(ServiceEndToEndTest, AKilledServiceIsStartedAgainOnTheNextRequest) {
  const std::string host_token = Token(R"({"host_id":"host-1"})", "aG9zdHNpZw");
  ASSERT_EQ(Start(host_token), ResponseCode::kSuccess);
  const pid_t first = ServicePid();
  ASSERT_GT(first, 0);
  ASSERT_EQ(kill(first, SIGKILL), 0);
  ASSERT_TRUE(velmora::test::WaitUntil([&] { return ServicePid() != first; }));
  // The agent is still enabled: the request starts the service and goes on.
  EXPECT_EQ(Start(host_token), ResponseCode::kSuccess);
  EXPECT_GT(ServicePid(), 0);
  EXPECT_NE(ServicePid(), first);
  EXPECT_EQ(std::get<2>(Status()), "host-1");
  EXPECT_EQ(Stop(), ResponseCode::kSuccess);
}

TEST_F(ServiceEndToEndTest, AStoppedServiceNeverBlocksTheCaller) {
  discovery::VelmoraDiscoveryClient::Options options;
  options.reply_timeout = 500ms;
  client_ = std::make_unique<discovery::VelmoraDiscoveryClient>(options);
  ASSERT_EQ(Start(Token(R"({"host_id":"host-1"})", "aG9zdHNpZw")), ResponseCode::kSuccess);
  const pid_t pid = ServicePid();
  ASSERT_GT(pid, 0);
  ASSERT_EQ(kill(pid, SIGSTOP), 0);
  // The stop takes effect a moment after the signal is sent.
  ASSERT_TRUE(velmora::test::WaitUntil([&] {
    const std::string stat = velmora::test::ReadFile("/proc/" + std::to_string(pid) + "/stat");
    return stat.find(") T ") != std::string::npos;
  }));
  // Many requests against the frozen service: each call returns at once and
  // each completes with a failure after the reply time-out (twice: the
  // client tries to start the service once).
  constexpr int kCalls = 50;
  std::atomic<int> failed{0};
  std::vector<std::promise<void>> done(kCalls);
  const auto begin = std::chrono::steady_clock::now();
  for (int i = 0; i < kCalls; ++i) {
    const auto call = std::chrono::steady_clock::now();
    client_->getDiscoveryStatus([&, i](ResponseCode c, StatusState, const std::string&) {
      if (c == ResponseCode::kFailure) ++failed;
      done[i].set_value();
    });
    EXPECT_LT(std::chrono::steady_clock::now() - call, 200ms) << "call " << i;
  }
  for (auto& d : done) ASSERT_EQ(d.get_future().wait_for(20s), std::future_status::ready);
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 10s);
  EXPECT_EQ(failed, kCalls);
  kill(pid, SIGCONT);
  // Thawed, it answers again.
  EXPECT_TRUE(velmora::test::WaitUntil([&] { return std::get<0>(Status()) == ResponseCode::kSuccess; }, 10s));
  // Stopping hosting may take longer than the short time-out above.
  client_ = std::make_unique<discovery::VelmoraDiscoveryClient>();
  EXPECT_EQ(Stop(), ResponseCode::kSuccess);
}

TEST_F(ServiceEndToEndTest, TokenWithoutHostIsUnauthorized) {
  EXPECT_EQ(Start("a.b.c"), ResponseCode::kUnauthorized);
  EXPECT_EQ(std::get<1>(Status()), StatusState::kStopped);
  EXPECT_EQ(Stop(), ResponseCode::kSuccess);
}

TEST_F(ServiceEndToEndTest, WithoutASecretServiceHostingDoesNotResume) {
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/velmora-bus", 1);
  const std::string no_resume =
      "No Secret Service answers on the session bus: no host token is kept, so hosting does not resume";
  ASSERT_EQ(Start(Token(R"({"host_id":"host-1"})", "aG9zdHNpZw")), ResponseCode::kSuccess);
  EXPECT_EQ(std::get<2>(Status()), "host-1");  // hosting itself works
  EXPECT_TRUE(velmora::test::WaitUntil([&] {
    return ServiceLog().find("Auto-start is on, but no Secret Service answers") != std::string::npos;
  })) << ServiceLog();

  EndService();
  const size_t start = StartServiceAsAtLogin();
  ASSERT_TRUE(velmora::test::WaitUntil([&] { return LogSince(start).find(no_resume) != std::string::npos; }))
      << ServiceLog();
  EXPECT_EQ(Status(), std::make_tuple(ResponseCode::kSuccess, StatusState::kStopped, std::string()));
  EXPECT_EQ(Occurrences(LogSince(start), no_resume), 1u);
  EXPECT_EQ(Stop(), ResponseCode::kSuccess);
}

// Against a real Secret Service in the test's own D-Bus session (the test
// runs under tests/support/secret_service/with_secret_service).
class AutoStartTest : public ServiceEndToEndTest {
 protected:
  void SetUp() override {
    if (!ExpectSecretService()) GTEST_SKIP() << "needs a Secret Service; runs under with_secret_service";
    ServiceEndToEndTest::SetUp();
    keyring_ = velmora::platform::CreateSecretServiceStorage();
    ASSERT_EQ(keyring_->remove(HostTokenStore::kKey), std::nullopt);
  }

  std::optional<std::string> Kept() { return keyring_->read(HostTokenStore::kKey).value; }
  bool WaitKept(const std::optional<std::string>& token) {
    return velmora::test::WaitUntil([&] { return Kept() == token; });
  }

  // A reboot ends the Secret Service too: a new one opens the keyrings from
  // disk, unlocked as a login does.
  bool RestartSecretService() {
    velmora::test::Subprocess::Options options{
        {"gnome-keyring-daemon", "--replace", "--unlock", "--components=secrets"}, {}, dir_.File("keyring.out"),
        dir_.File("keyring.err"), "", true};
    for (const auto& [name, value] : outer_env_) options.env[name] = value;
    velmora::test::Subprocess keyring(options);
    keyring.WriteStdin("velmora-test");
    keyring.CloseStdin();
    if (keyring.Wait(20s) != 0) return false;
    // This process's client was connected to the old one.
    velmora::platform::DisconnectSecretService();
    return velmora::test::WaitUntil([&] { return !keyring_->read(HostTokenStore::kKey).error; });
  }

  std::shared_ptr<velmora::platform::SecureStorage> keyring_;
};

TEST_F(AutoStartTest, AfterARebootHostingResumesWithTheKeptToken) {
  if (!velmora::test::HaveProgram("mosquitto_pub")) GTEST_SKIP() << "mosquitto_pub is not installed";
  const std::string host_token = Token(R"({"host_id":"host-1"})", "aG9zdHNpZw");
  ASSERT_EQ(Start(host_token, true), ResponseCode::kSuccess);
  ASSERT_TRUE(WaitKept(host_token));
  ASSERT_TRUE(velmora::test::WaitUntil([&] { return std::get<1>(Status()) == StatusState::kSubscribed; }, 20s));

  EndService();
  ASSERT_TRUE(RestartSecretService());
  // The agent stays registered: the login starts the service.
  EXPECT_EQ(access(dir_.File("config/autostart/com.velmora.service.desktop").c_str(), F_OK), 0);
  const size_t start = StartServiceAsAtLogin();
  ASSERT_TRUE(velmora::test::WaitUntil([&] { return std::get<1>(Status()) == StatusState::kSubscribed; }, 20s))
      << ServiceLog();
  EXPECT_EQ(std::get<2>(Status()), "host-1");
  EXPECT_NE(LogSince(start).find("Auto-start: hosting resumes as host-1 with the stored host token"), std::string::npos);
  // The broker was reached again with the kept token: its user name is made
  // from it.
  EXPECT_EQ(Occurrences(broker_.Log(), *BrokerUserName(host_token)), 2u) << broker_.Log();

  // A viewer's session arrives through the resumed hosting.
  const std::string notice = "s1\x1Fsecret-session-token\x1F" "app\x1F";
  ASSERT_TRUE(Publish("hosts/host-1/sessions", notice));
  ASSERT_TRUE(velmora::test::WaitUntil([&] { return !process_launcher::probe::ReadAll(probes_.path()).empty(); }, 20s))
      << ServiceLog();
  EXPECT_EQ(process_launcher::probe::ReadAll(probes_.path())[0].stdin_bytes, notice);

  // The token is in no plain file (the keyrings on disk are encrypted) and
  // no log.
  for (const std::string& secret : {host_token, std::string("aG9zdHNpZw")}) {
    EXPECT_FALSE(InAnyFile(dir_.path(), secret)) << secret;
    EXPECT_FALSE(InAnyFile(outer_env_["HOME"], secret)) << secret;
  }

  // Stopping from the app deletes it.
  EXPECT_EQ(Stop(), ResponseCode::kSuccess);
  EXPECT_TRUE(WaitKept(std::nullopt));
}

TEST_F(AutoStartTest, AutoStartOffOrAStopDeletesTheKeptTokenAndNothingResumes) {
  const std::string host_token = Token(R"({"host_id":"host-1"})", "aG9zdHNpZw");
  ASSERT_EQ(Start(host_token, true), ResponseCode::kSuccess);
  ASSERT_TRUE(WaitKept(host_token));
  // Auto-start turned off: hosting goes on, nothing is kept.
  ASSERT_EQ(Start(host_token, false), ResponseCode::kSuccess);
  EXPECT_TRUE(WaitKept(std::nullopt));
  EXPECT_EQ(std::get<2>(Status()), "host-1");

  const std::string no_resume = "No host token is kept for auto-start: hosting does not resume";
  // The login still starts the service; it does not host.
  EndService();
  size_t start = StartServiceAsAtLogin();
  EXPECT_TRUE(velmora::test::WaitUntil([&] { return LogSince(start).find(no_resume) != std::string::npos; }))
      << ServiceLog();
  EXPECT_EQ(Status(), std::make_tuple(ResponseCode::kSuccess, StatusState::kStopped, std::string()));

  // Hosting with auto-start, then stopped from the app.
  ASSERT_EQ(Start(host_token, true), ResponseCode::kSuccess);
  ASSERT_TRUE(WaitKept(host_token));
  EXPECT_EQ(Stop(), ResponseCode::kSuccess);
  EXPECT_TRUE(WaitKept(std::nullopt));
  EXPECT_TRUE(velmora::test::WaitUntil([&] { return ServicePid() < 0; }));
  // Nothing starts it at login any more; started anyway, it does not host.
  EXPECT_NE(access(dir_.File("config/autostart/com.velmora.service.desktop").c_str(), F_OK), 0);
  start = StartServiceAsAtLogin();
  EXPECT_TRUE(velmora::test::WaitUntil([&] { return LogSince(start).find(no_resume) != std::string::npos; }))
      << ServiceLog();
  EXPECT_EQ(Status(), std::make_tuple(ResponseCode::kSuccess, StatusState::kStopped, std::string()));
}

}  // namespace
}  // namespace background_service
