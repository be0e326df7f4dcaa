#include "remoting/src/remoting_impl/signaling_channel/mqtt_signaling_channel.h"

#include <dirent.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <mqtt/async_client.h>
#include <spdlog/spdlog.h>

#include "remoting/src/remoting_impl/proto/remoting_proto.pb.h"
#include "remoting/src/remoting_impl/signaling_channel/broker_settings.h"
#include "remoting/src/remoting_impl/signaling_channel/signaling_codec.h"
#include "tests/support/broker/mosquitto_fixture.h"
#include "tests/support/common/log_capture.h"
#include "tests/support/common/test_common.h"

namespace remoting {
namespace {

using namespace std::chrono_literals;
using velmora::test::MosquittoBroker;
using velmora::test::TempDir;
using velmora::test::WaitUntil;

constexpr char kToken[] = "eyJhbGciOiJIUzI1NiJ9.eyJzZXNzaW9uIjoiczEifQ.c2lnbmF0dXJl-_x";

// Records what a channel reports; callbacks arrive on the MQTT threads.
class Recorder : public SignalingChannelObserverInterface {
 public:
  void OnSignalingConnect() override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++connects_;
  }
  void OnSignalingConnectFailed() override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++failures_;
  }
  void OnSignalingMessage(const std::string& payload) override {
    std::lock_guard<std::mutex> lock(mutex_);
    messages_.push_back(payload);
  }

  int connects() {
    std::lock_guard<std::mutex> lock(mutex_);
    return connects_;
  }
  int failures() {
    std::lock_guard<std::mutex> lock(mutex_);
    return failures_;
  }
  std::vector<std::string> messages() {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
  }
  bool WaitConnected() { return WaitUntil([&] { return connects() > 0; }); }
  bool WaitMessages(size_t n) { return WaitUntil([&] { return messages().size() >= n; }); }

 private:
  std::mutex mutex_;
  int connects_ = 0;
  int failures_ = 0;
  std::vector<std::string> messages_;
};

// A plain MQTT client for looking at, or injecting, raw broker traffic.
class RawClient {
 public:
  RawClient(const MosquittoBroker& broker, const std::string& id)
      : client_(broker.uri(), id, static_cast<mqtt::iclient_persistence*>(nullptr)) {
    mqtt::ssl_options ssl;
    ssl.set_trust_store(broker.ca_file());
    mqtt::connect_options opts;
    opts.set_ssl(ssl);
    opts.set_clean_session(true);
    client_.set_message_callback([this](mqtt::const_message_ptr m) {
      std::lock_guard<std::mutex> lock(mutex_);
      received_.push_back(m->get_payload());
    });
    client_.connect(opts)->wait();
  }
  ~RawClient() {
    try {
      client_.disconnect()->wait();
    } catch (...) {
    }
  }
  void Subscribe(const std::string& topic) { client_.subscribe(topic, 0)->wait(); }
  void Publish(const std::string& topic, const std::string& text) {
    client_.publish(topic, text.data(), text.size(), 0, false)->wait();
  }
  std::vector<std::string> received() {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
  }

 private:
  mqtt::async_client client_;
  std::mutex mutex_;
  std::vector<std::string> received_;
};

std::string Serialized(remoting_proto::SignalingMessage m) {
  std::string s;
  m.SerializeToString(&s);
  return s;
}

int CountOf(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// One broker for the suite; each test gets its own session id, its own
// private runtime folder (where the trust-store files go) and a log capture.
class MQTTSignalingChannelTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { broker_ = new MosquittoBroker(); }
  static void TearDownTestSuite() {
    delete broker_;
    broker_ = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(broker_->ok()) << broker_->error();
    log_ = std::make_unique<velmora::test::LogCapture>();
    ::setenv("XDG_RUNTIME_DIR", tmp_.path().c_str(), 1);
    ::setenv("VELMORA_BROKER_CA_FILE", broker_->ca_file().c_str(), 1);
    static int counter = 0;
    session_ = "s" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
  }
  void TearDown() override {
    ::unsetenv("XDG_RUNTIME_DIR");
    ::unsetenv("VELMORA_BROKER_CA_FILE");
    log_.reset();
  }

  // Names of trust-store files in the test's runtime folder.
  std::vector<std::string> TrustFiles() {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(tmp_.path().c_str())) {
      while (dirent* e = ::readdir(d)) {
        if (std::string(e->d_name).rfind("kqz", 0) == 0) names.push_back(e->d_name);
      }
      ::closedir(d);
    }
    return names;
  }

  std::unique_ptr<MQTTSignalingChannel> Connected(Recorder& observer, bool is_host) {
    auto channel = std::make_unique<MQTTSignalingChannel>();
    channel->SetObserver(&observer);
    channel->Connect(session_, kToken, is_host, broker_->uri());
    EXPECT_TRUE(observer.WaitConnected()) << log_->Text();
    return channel;
  }

  static MosquittoBroker* broker_;
  TempDir tmp_;
  std::unique_ptr<velmora::test::LogCapture> log_;
  std::string session_;
};

MosquittoBroker* MQTTSignalingChannelTest::broker_ = nullptr;

TEST_F(MQTTSignalingChannelTest, HostAndViewerExchangeMessagesBothWays) {
  Recorder host_seen, viewer_seen;
  auto host = Connected(host_seen, true);
  auto viewer = Connected(viewer_seen, false);
  EXPECT_EQ(TrustFiles().size(), 2u);

  remoting_proto::SignalingMessage handshake;
  handshake.mutable_handshake()->set_protocol_version(3);
  remoting_proto::SignalingMessage offer;
  offer.mutable_offer()->set_description(std::string(50000, 'v') + "m=video");
  viewer->Send(Serialized(handshake));
  host->Send(Serialized(offer));

  ASSERT_TRUE(host_seen.WaitMessages(1));
  ASSERT_TRUE(viewer_seen.WaitMessages(1));
  EXPECT_EQ(host_seen.messages(), std::vector<std::string>{Serialized(handshake)});
  EXPECT_EQ(viewer_seen.messages(), std::vector<std::string>{Serialized(offer)});
  EXPECT_EQ(host_seen.failures() + viewer_seen.failures(), 0);

  // What the broker saw: ids, clean session off, keep-alive 30 s, the
  // authorizer user name, and the role's subscription.
  const std::string log = broker_->Log();
  const std::string user =
      "u'?x-amz-customauthorizer-signature=c2lnbmF0dXJl%2B%2Fx%3D"
      "&token=eyJhbGciOiJIUzI1NiJ9.eyJzZXNzaW9uIjoiczEifQ'";
  EXPECT_NE(log.find("as host_" + session_ + " (p2, c0, k30, " + user), std::string::npos) << log;
  EXPECT_NE(log.find("as client_" + session_ + " (p2, c0, k30, " + user), std::string::npos);
  EXPECT_NE(log.find("host_" + session_ + " 0 signaling/" + session_ + "/host"), std::string::npos);
  EXPECT_NE(log.find("client_" + session_ + " 0 signaling/" + session_ + "/client"),
            std::string::npos);
  EXPECT_TRUE(log_->Contains("Signaling channel connected\n"));
  EXPECT_TRUE(log_->Contains("Signaling channel subscribed\n"));
  EXPECT_FALSE(log_->Contains("eyJzZXNzaW9uIjoiczEifQ"));  // the token is never logged

  host->Disconnect();
  viewer->Disconnect();
  EXPECT_TRUE(WaitUntil([&] { return CountOf(broker_->Log(), session_ + " disconnected") == 2; }));
  host.reset();
  viewer.reset();
  EXPECT_TRUE(TrustFiles().empty());  // removed with the channels
}

// A refusal sent just before leaving the broker still reaches the peer: the
// host ends its process right after Disconnect returns.
TEST_F(MQTTSignalingChannelTest, DisconnectDeliversWhatWasSentBeforeIt) {
  Recorder host_seen, viewer_seen;
  auto host = Connected(host_seen, true);
  auto viewer = Connected(viewer_seen, false);
  remoting_proto::SignalingMessage refusal;
  refusal.mutable_connection_refused()->set_reason("Attended approval rejected");
  for (int i = 0; i < 20; ++i) host->Send(Serialized(refusal));
  host->Disconnect();
  host.reset();  // the client is gone: only what was flushed can arrive
  ASSERT_TRUE(viewer_seen.WaitMessages(20)) << viewer_seen.messages().size();
  EXPECT_EQ(viewer_seen.messages().back(), Serialized(refusal));
}

TEST_F(MQTTSignalingChannelTest, ConnectFailsWhenBrokerIsNotTrusted) {
  MosquittoBroker wrong_host(MosquittoBroker::Options{"broker.invalid"});
  ASSERT_TRUE(wrong_host.ok()) << wrong_host.error();
  struct Case {
    const char* name;
    std::string uri;
    std::string ca_file;
  } cases[] = {
      {"certificate from another CA", broker_->uri(), broker_->other_ca_file()},
      {"host name mismatch", wrong_host.uri(), wrong_host.ca_file()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::setenv("VELMORA_BROKER_CA_FILE", c.ca_file.c_str(), 1);
    Recorder seen;
    MQTTSignalingChannel channel(&seen);
    channel.Connect(session_, kToken, true, c.uri);
    ASSERT_TRUE(WaitUntil([&] { return seen.failures() > 0; }, 20s)) << log_->Text();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(seen.connects(), 0);
    EXPECT_EQ(seen.failures(), 1);
    EXPECT_TRUE(log_->Contains("Signaling channel connect failed"));
  }
  EXPECT_EQ(CountOf(broker_->Log() + wrong_host.Log(), "as host_" + session_), 0);
}

TEST_F(MQTTSignalingChannelTest, SessionPresentSkipsSubscribeAndReportsConnected) {
  {
    Recorder first;
    auto host = Connected(first, true);
    host->Disconnect();
    ASSERT_TRUE(WaitUntil([&] { return broker_->Log().find("host_" + session_ + " disconnected") != std::string::npos; }));
  }
  Recorder second;
  auto host = Connected(second, true);
  EXPECT_TRUE(log_->Contains("Signaling channel subscribed from previous session"));
  EXPECT_EQ(CountOf(broker_->Log(), "Received SUBSCRIBE from host_" + session_), 1);

  // The broker kept the subscription: messages still arrive.
  Recorder viewer_seen;
  auto viewer = Connected(viewer_seen, false);
  viewer->Send("ping");
  ASSERT_TRUE(second.WaitMessages(1));
  EXPECT_EQ(second.messages()[0], "ping");
  EXPECT_EQ(second.connects(), 1);
}

TEST_F(MQTTSignalingChannelTest, ReconnectsByItselfWithoutTellingObserver) {
  MosquittoBroker broker;
  ASSERT_TRUE(broker.ok()) << broker.error();
  ::setenv("VELMORA_BROKER_CA_FILE", broker.ca_file().c_str(), 1);
  Recorder seen;
  MQTTSignalingChannel channel(&seen);
  channel.Connect(session_, kToken, true, broker.uri());
  ASSERT_TRUE(seen.WaitConnected());

  broker.Stop();
  EXPECT_TRUE(WaitUntil([&] { return log_->Contains("Signaling channel connection lost: "); }));
  channel.Send("lost");  // QoS 0 while disconnected: logged and dropped
  EXPECT_TRUE(WaitUntil([&] { return log_->Contains("Signaling channel publish failed: "); }));
  ASSERT_TRUE(broker.Start()) << broker.error();
  // The reconnect reads the trust-store file again, so it must still exist.
  EXPECT_TRUE(WaitUntil([&] { return log_->Contains("Signaling channel connected: automatic reconnect"); },
                        20s))
      << log_->Text();
  EXPECT_EQ(TrustFiles().size(), 1u);
  EXPECT_EQ(seen.connects(), 1);
  EXPECT_EQ(seen.failures(), 0);
  EXPECT_EQ(CountOf(broker.Log(), "Received SUBSCRIBE from host_" + session_), 1);
}

TEST_F(MQTTSignalingChannelTest, HostileBrokerPayloadsAreDroppedAndChannelKeepsWorking) {
  Recorder seen;
  auto host = Connected(seen, true);
  RawClient raw(*broker_, "raw_" + session_);
  const std::string topic = "signaling/" + session_ + "/host";

  std::vector<unsigned char> buf;
  const std::string bomb = Base64Encode(Compress(std::string(8 * 1024 * 1024, 'a'), buf));
  const std::string not_a_message = std::string("\xff\xff\xff\x0f", 4);
  ASSERT_FALSE(remoting_proto::SignalingMessage().ParseFromString(not_a_message));
  struct Case {
    std::string text;
    std::string log;
    std::string delivered;
  } cases[] = {
      {"abc", "Size not divisible by 4", ""},
      {"AA===A==", "Invalid character", ""},
      {"A===", "Found more than 2 padding signs", ""},
      {"ab-d", "Invalid character", ""},
      {"////", "Decompression failed: -3", ""},
      {"", "Decompression failed: -5", ""},
      {bomb, "Decompression failed: payload exceeds", ""},
      // Passed on as it is; telling messages apart is the session core's job.
      {Base64Encode(Compress(not_a_message, buf)), "", not_a_message},
  };
  size_t expected = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 16));
    raw.Publish(topic, c.text);
    raw.Publish(topic, Base64Encode(Compress("good", buf)));
    expected += 2;
    ASSERT_TRUE(seen.WaitMessages(expected)) << log_->Text();
    std::vector<std::string> got = seen.messages();
    EXPECT_EQ(got[expected - 2], c.delivered);
    EXPECT_EQ(got[expected - 1], "good");
    if (!c.log.empty()) {
      EXPECT_TRUE(log_->Contains(c.log)) << log_->Text();
    }
  }
}

TEST_F(MQTTSignalingChannelTest, PublishesExactPayloadsAndSurvivesConcurrentSenders) {
  RawClient raw(*broker_, "raw_" + session_);
  raw.Subscribe("signaling/" + session_ + "/client");
  Recorder seen;
  auto host = Connected(seen, true);

  host->Send(Serialized(remoting_proto::SignalingMessage()));
  ASSERT_TRUE(WaitUntil([&] { return raw.received().size() == 1; }));
  EXPECT_EQ(raw.received()[0], "AwA=");

  // Senders on several threads with payloads larger than one scratch buffer:
  // each must arrive intact.
  constexpr int kThreads = 4, kEach = 10;
  std::vector<std::string> sent;
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kEach; ++i) {
      std::mt19937 rng(t * 100 + i);
      std::string s(40000, '\0');
      for (char& ch : s) ch = static_cast<char>('a' + rng() % 4);
      sent.push_back(s);
    }
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) host->Send(sent[t * kEach + i]);
    });
  }
  for (auto& th : threads) th.join();
  ASSERT_TRUE(WaitUntil([&] { return raw.received().size() == 1 + sent.size(); }));
  std::vector<std::string> got;
  std::vector<unsigned char> buf;
  for (size_t i = 1; i < raw.received().size(); ++i) {
    std::string bytes;
    ASSERT_EQ(Base64Decode(raw.received()[i], &bytes), nullptr);
    got.push_back(Decompress(bytes, buf));
  }
  std::sort(got.begin(), got.end());
  std::sort(sent.begin(), sent.end());
  EXPECT_EQ(got, sent);
}

TEST_F(MQTTSignalingChannelTest, ConnectRefusesUnsafeArguments) {
  struct Case {
    std::string session;
    std::string token;
    std::string ca_file;
    std::string error;
    bool leaves_trust_file;
  } cases[] = {
      {"a/b", kToken, "", "Invalid session id", false},
      {"a+", kToken, "", "Invalid session id", false},
      {"#", kToken, "", "Invalid session id", false},
      {std::string("a\0b", 3), kToken, "", "Invalid session id", false},
      {"ok", "", "", "Invalid token", true},
      {"ok", "a.b", "", "Invalid token", true},
      {"ok", "a.b.c.d", "", "Invalid token", true},
      {"ok", kToken, "/nonexistent/ca.pem", "No broker trust store", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error + " " + c.session + " " + c.token);
    if (!c.ca_file.empty()) ::setenv("VELMORA_BROKER_CA_FILE", c.ca_file.c_str(), 1);
    Recorder seen;
    {
      MQTTSignalingChannel channel(&seen);
      try {
        channel.Connect(c.session, c.token, false, broker_->uri());
        ADD_FAILURE() << "no exception";
      } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()), c.error);
      }
      EXPECT_EQ(TrustFiles().size(), c.leaves_trust_file ? 1u : 0u);
    }
    EXPECT_TRUE(TrustFiles().empty());
    EXPECT_TRUE(log_->Contains(c.error == "No broker trust store" ? "Signaling channel has no trust store"
                                                             : c.error));
    ::setenv("VELMORA_BROKER_CA_FILE", broker_->ca_file().c_str(), 1);
  }
  EXPECT_EQ(CountOf(broker_->Log(), "_ok "), 0);

  // An address the MQTT client cannot use is its own error, passed on.
  {
    MQTTSignalingChannel channel(nullptr);
    EXPECT_THROW(channel.Connect(session_, kToken, true, "bogus://localhost:1"), mqtt::exception);
  }

  // A token whose middle part is empty still has three parts.
  Recorder seen;
  MQTTSignalingChannel channel(&seen);
  channel.Connect(session_, "h..sig", false, broker_->uri());
  EXPECT_TRUE(seen.WaitConnected());
}

TEST_F(MQTTSignalingChannelTest, CallsBeforeConnectAreHarmless) {
  MQTTSignalingChannel channel(nullptr);
  channel.Disconnect();
  channel.Send("x");
  EXPECT_TRUE(log_->Contains("Signaling channel publish failed: "));
  EXPECT_FALSE(log_->Contains("Disconnect failed"));
}

TEST(BrokerSettingsTest, EnvironmentReplacesBuiltInAddress) {
  ::unsetenv(kBrokerUriVariable);
  EXPECT_EQ(BrokerAddress(), kDefaultBrokerAddress);
  ::setenv(kBrokerUriVariable, "ssl://localhost:8883", 1);
  EXPECT_EQ(BrokerAddress(), "ssl://localhost:8883");
  ::setenv(kBrokerUriVariable, "", 1);
  EXPECT_EQ(BrokerAddress(), kDefaultBrokerAddress);
  ::unsetenv(kBrokerUriVariable);
}

}  // namespace
}  // namespace remoting
