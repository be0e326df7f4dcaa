/*
 * Keeps one MQTT client subscribed to a host's session topic and passes the payloads on to the
 * caller. Start builds the client and its callbacks, then leaves the first connection to a retry
 * thread. The subscription is made anew on every connect, because a clean session keeps none
 * across a reconnect. Stop takes the whole run out under the mutex, then tears it down in order:
 * thread, callbacks, client, trust file.
 */
#include "apps/background_service/mqtt_session_source.h"

#include <mqtt/async_client.h>
#include <spdlog/spdlog.h>

#include "apps/background_service/session_notice.h"
#include "broker_trust_store/root_ca_posix.h"

namespace background_service {

constexpr auto kRetryInterval = std::chrono::seconds(5);

std::string SessionTopic(const std::string& host_id) { return "hosts/" + host_id + "/sessions"; }

// The client's callbacks, which stop running once deactivated.
class MqttSessionSource::Callbacks : public mqtt::iaction_listener {
 public:
  Callbacks(std::string topic, std::function<void()> on_subscribed, std::function<void(const std::string&)> on_notice)
      : topic_(std::move(topic)), on_subscribed_(std::move(on_subscribed)), on_notice_(std::move(on_notice)) {}

  void Deactivate() {
    // The callbacks run with this mutex held, so this waits for one in progress, and none reaches
    // the caller's functions afterwards. For the same reason those functions must not call Stop on
    // their own thread.
    std::lock_guard lock(mutex_);
    active_ = false;
  }

  void Connected(mqtt::async_client& client) {
    std::lock_guard lock(mutex_);
    if (!active_) return;
    spdlog::info("Broker connected");
    try {
      // QoS 1 asks for delivery at least once, so the same notice can arrive twice. The outcome
      // comes later, in on_success or on_failure.
      client.subscribe(topic_, 1, nullptr, *this);
    } catch (const mqtt::exception& e) {
      spdlog::error("Subscribe failed: {}", e.what());
    }
  }

  void Message(const mqtt::const_message_ptr& message) {
    std::lock_guard lock(mutex_);
    if (active_ && message) on_notice_(message->get_payload_str());
  }

  void on_success(const mqtt::token&) override {
    std::lock_guard lock(mutex_);
    if (active_) on_subscribed_();
  }
  void on_failure(const mqtt::token& token) override {
    spdlog::error("Subscribe to the session topic failed: {}", token.get_return_code());
  }

 private:
  std::mutex mutex_;
  bool active_ = true;
  const std::string topic_;
  std::function<void()> on_subscribed_;
  std::function<void(const std::string&)> on_notice_;
};

MqttSessionSource::MqttSessionSource(std::string broker_uri) : broker_uri_(std::move(broker_uri)) {}

MqttSessionSource::~MqttSessionSource() { Stop(); }

void MqttSessionSource::Start(const std::string& host_id, const std::string& host_token,
                              std::function<void()> on_subscribed,
                              std::function<void(const std::string& payload)> on_notice) {
  // Ends an earlier run first: assigning to connect_thread_ while it is still joinable would
  // terminate the process.
  Stop();
  auto user_name = BrokerUserName(host_token);
  if (!user_name) {
    spdlog::error("The host token cannot authenticate with the broker");
    return;
  }
  auto callbacks = std::make_shared<Callbacks>(SessionTopic(host_id), std::move(on_subscribed), std::move(on_notice));
  auto client = std::make_unique<mqtt::async_client>(broker_uri_, "service_" + host_id, nullptr);
  // Stays valid when client_ takes ownership below, as only the unique_ptr moves. Stop joins the
  // thread that uses it before destroying the client.
  mqtt::async_client* raw = client.get();
  client->set_connected_handler([callbacks, raw](const std::string&) { callbacks->Connected(*raw); });
  client->set_message_callback([callbacks](mqtt::const_message_ptr message) { callbacks->Message(message); });
  client->set_connection_lost_handler([](const std::string&) { spdlog::info("Broker connection lost"); });

  // The client's own reconnect tries back off from 1 to 60 seconds, and the 30-second keep-alive
  // reveals a dead link while no notices flow.
  auto options = mqtt::connect_options_builder()
                     .keep_alive_interval(std::chrono::seconds(30))
                     .clean_session(true)
                     .user_name(*user_name)
                     .automatic_reconnect(std::chrono::seconds(1), std::chrono::seconds(60))
                     .finalize();
  std::string ca_file;
  mqtt::ssl_options ssl;
  if (broker_uri_.find("ssl://") != std::string::npos) {
    remoting::RootCAPosix root_ca;
    ca_file = root_ca.GetPath();
    if (ca_file.empty()) {
      spdlog::error("No broker trust store; hosting cannot receive sessions");
      return;
    }
    ssl.set_trust_store(ca_file);
    ssl.set_enable_server_cert_auth(true);
    ssl.set_verify(true);
  }
  ssl.set_alpn_protos({"mqtt"});
  options.set_ssl(ssl);

  std::lock_guard lock(mutex_);
  stopping_ = false;
  abort_ = false;
  client_ = std::move(client);
  callbacks_ = callbacks;
  ca_file_ = ca_file;
  // The first connection is retried here; once connected the client
  // reconnects by itself.
  connect_thread_ = std::thread([this, raw, options] {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
      // Unlocked during the attempt, so that Stop can take the mutex and set its flags meanwhile.
      lock.unlock();
      bool connected = false;
      try {
        auto token = raw->connect(options);
        // At most 150 waits of 200 ms, so 30 seconds an attempt. Checking abort_ between them lets
        // Stop join after about one slice instead of the full time. A refused connection throws
        // out of wait_for and is retried like a timeout.
        for (int slice = 0; slice < 150 && !connected && !abort_; ++slice) {
          connected = token->wait_for(std::chrono::milliseconds(200));
        }
      } catch (const mqtt::exception& e) {
        spdlog::error("Broker connect failed: {}", e.what());
      }
      lock.lock();
      if (connected) return;
      // Stop's notify ends this pause early; the predicate keeps a spurious wake-up from doing so.
      cv_.wait_for(lock, kRetryInterval, [this] { return stopping_; });
    }
  });
}

void MqttSessionSource::Stop() {
  std::unique_ptr<mqtt::async_client> client;
  std::shared_ptr<Callbacks> callbacks;
  std::thread connect_thread;
  std::string ca_file;
  {
    // Only the handover happens under the mutex. Joining with it held would deadlock, since the
    // thread locks it again before it ends.
    std::lock_guard lock(mutex_);
    stopping_ = true;
    abort_ = true;
    client.swap(client_);
    callbacks.swap(callbacks_);
    connect_thread.swap(connect_thread_);
    ca_file.swap(ca_file_);
  }
  cv_.notify_all();
  if (connect_thread.joinable()) connect_thread.join();
  // Silenced before the disconnect, so that notices arriving during the shutdown are dropped.
  if (callbacks) callbacks->Deactivate();
  if (client) {
    try {
      if (client->is_connected()) client->disconnect()->wait_for(std::chrono::seconds(2));
    } catch (const mqtt::exception& e) {
      spdlog::warn("Broker disconnect failed: {}", e.what());
    }
  }
  client.reset();
  // Comes last, when no client is left that could load the file for a new TLS connection.
  remoting::RootCAPosix::RemoveFile(ca_file);
}

}  // namespace background_service
