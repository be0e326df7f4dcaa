/*
 * Carries signaling messages between the two ends of a session over an MQTT broker. Connect
 * prepares topics, TLS and handlers and starts an asynchronous connect; the token callbacks then
 * subscribe if needed and report the result to the observer. Send compresses and Base64-encodes a
 * payload, and OnMessage reverses this for incoming ones. Client callbacks run one at a time under
 * callback_mutex_ and do nothing once closing_ is set. Leaving the broker runs on a thread of its
 * own, which the destructor joins before it releases the client.
 */
#include "remoting/src/remoting_impl/signaling_channel/mqtt_signaling_channel.h"

#include <chrono>

#include <exception>
#include <stdexcept>

#include <spdlog/spdlog.h>

#include "broker_trust_store/root_ca_posix.h"
#include "remoting/src/remoting_impl/signaling_channel/signaling_codec.h"
#include "remoting/src/remoting_impl/signaling_channel/signaling_user_name.h"

namespace remoting {

namespace {

// With QoS 0 a publication is sent at most once and the broker does not acknowledge it, so a
// completed token means sent, not received.
constexpr int kQos = 0;
constexpr int kKeepAliveSeconds = 30;

// A session id is inserted verbatim into the topics; MQTT separators and
// wildcards in it would reach (or subscribe to) other sessions' topics.
bool IsSafeTopicLevel(const std::string& id) {
  // The explicit length of 4 keeps the NUL character in the set; without it the string would end
  // after '#'. An id such as "a/b" is refused because it would add a topic level.
  return id.find_first_of(std::string("/+#\0", 4)) == std::string::npos;
}

bool IsTlsAddress(const std::string& address) {
  return address.find("ssl://") != std::string::npos ||
         address.rfind("mqtts://", 0) == 0 || address.rfind("wss://", 0) == 0;
}

// Set while the MQTT client runs one of our callbacks on its own thread:
// waiting there for the client's tokens would block the client itself.
thread_local bool in_client_callback = false;

struct ClientCallbackScope {
  ClientCallbackScope() { in_client_callback = true; }
  ~ClientCallbackScope() { in_client_callback = false; }
};

// How long leaving the broker waits for queued publications and for the
// disconnect to complete, so that a last message (a refusal) reaches the
// peer before the process ends.
constexpr auto kFlushTimeout = std::chrono::seconds(2);

}  // namespace

MQTTSignalingChannel::MQTTSignalingChannel(SignalingChannelObserverInterface* observer)
    : observer_(observer),
      deflate_buffer_(kCodecBufferSize),
      inflate_buffer_(kCodecBufferSize) {
  // Made by the parts; the session starts on the thread of its first call.
  session_thread_.Detach();
}

// Must run on the session thread and not from inside an observer callback: callback_mutex_ is
// already held there, and locking it again on the same thread would deadlock.
MQTTSignalingChannel::~MQTTSignalingChannel() {
  RTC_DCHECK_RUN_ON(&session_thread_);
  {
    std::lock_guard<std::mutex> lock(callback_mutex_);
    // Taking the mutex waits for a callback in progress; later ones see the flag and return
    // without touching the observer.
    closing_ = true;
  }
  Disconnect();
  // A last message (a refusal) still reaches the peer before the client goes.
  std::thread leave;
  {
    std::lock_guard<std::mutex> lock(leave_mutex_);
    // Moved out under the lock but joined without it, because the leave thread takes leave_mutex_
    // once more before it ends.
    leave = std::move(leave_thread_);
  }
  if (leave.joinable()) leave.join();
  // Only after the join, since LeaveBroker still uses the client.
  client_.reset();
  trust_store_.reset();
  RootCAPosix::RemoveFile(trust_store_file_);
}

void MQTTSignalingChannel::SetObserver(SignalingChannelObserverInterface* observer) {
  RTC_DCHECK_RUN_ON(&session_thread_);
  // The pointer is atomic because client threads read it. Replacing it does not wait for a
  // callback that has already loaded the old observer.
  observer_ = observer;
}

// Bad input and a missing trust store throw from here, while the outcome of the connection attempt
// itself arrives later through on_success or on_failure.
void MQTTSignalingChannel::Connect(const std::string& session_id,
                                   const std::string& token,
                                   bool is_host,
                                   const std::string& broker_address) {
  RTC_DCHECK_RUN_ON(&session_thread_);
  spdlog::info("Connecting signaling channel...");
  if (!IsSafeTopicLevel(session_id)) {
    spdlog::error("Invalid session id");
    throw std::invalid_argument("Invalid session id");
  }

  const std::string base = "signaling/" + session_id;
  // Each end listens on the topic named after its own role and publishes on the other's. For
  // session "abc" the host publishes to signaling/abc/client and subscribes to signaling/abc/host,
  // and the client does the reverse.
  publish_topic_ = base + (is_host ? "/client" : "/host");
  subscribe_topic_ = base + (is_host ? "/host" : "/client");
  const std::string client_id = (is_host ? "host_" : "client_") + session_id;

  // The earlier client goes first, then its certificate file.
  client_.reset();
  RootCAPosix::RemoveFile(trust_store_file_);
  trust_store_file_.clear();
  // The cast selects the constructor overload that takes a persistence object; null means that
  // messages are not stored on disk.
  client_ = std::make_unique<mqtt::async_client>(broker_address, client_id,
                                                 static_cast<mqtt::iclient_persistence*>(nullptr));

  std::string trust_path;
  {
    // ReleaseTrustStore can reset the store from a client thread, so the path is copied out under
    // the same lock.
    std::lock_guard<std::mutex> lock(trust_store_mutex_);
    trust_store_ = std::make_unique<RootCAPosix>();
    trust_path = trust_store_->GetPath();
  }
  trust_store_file_ = trust_path;

  mqtt::ssl_options ssl;
  if (IsTlsAddress(broker_address)) {
    // Without a trust-store file the TLS layer would fall back to the
    // system's CAs; the broker must be verified against ours only.
    if (trust_path.empty()) {
      spdlog::error("Signaling channel has no trust store");
      throw std::runtime_error("No broker trust store");
    }
    ssl.set_enable_server_cert_auth(true);
    // Adds the check that the certificate matches the broker's host name to the check of its
    // chain.
    ssl.set_verify(true);
    ssl.set_trust_store(trust_path);
  }
  // ALPN names the protocol during the TLS handshake, which lets a server on a shared port such as
  // 443 tell MQTT from HTTPS.
  ssl.set_alpn_protos({"mqtt"});

  std::optional<std::string> user_name = BuildUserName(token);
  if (!user_name) {
    spdlog::error("Invalid token");
    throw std::runtime_error("Invalid token");
  }

  mqtt::connect_options options;
  options.set_keep_alive_interval(kKeepAliveSeconds);
  // Together with the fixed client id, this lets the broker keep the subscription between
  // connections. HandleSuccess relies on it when it finds a session already present.
  options.set_clean_session(false);
  options.set_ssl(std::move(ssl));
  options.set_user_name(*user_name);
  options.set_automatic_reconnect(true);

  // The handlers are installed before connect so that no early event or message is missed.
  client_->set_connected_handler([this](const std::string& cause) { OnConnected(cause); });
  client_->set_disconnected_handler(
      [this](const mqtt::properties&, mqtt::ReasonCode) { OnDisconnected(); });
  client_->set_connection_lost_handler(
      [this](const std::string& cause) { OnConnectionLost(cause); });
  client_->set_message_callback([this](mqtt::const_message_ptr m) { OnMessage(std::move(m)); });

  // Returns before the connection is made. Passing this object as listener is what brings the
  // CONNECT token to on_success or on_failure.
  client_->connect(options, nullptr, *this);
}

// The waiting happens on leave_thread_, so a caller, including an observer inside a client
// callback, is not held up by it.
void MQTTSignalingChannel::Disconnect() {
  std::lock_guard<std::mutex> lock(leave_mutex_);
  if (leave_running_) return;  // the leave in progress covers this call
  // The thread cleared leave_running_ as its last step under this lock, so the join is brief. It
  // is needed because a joinable thread cannot be assigned over.
  if (leave_thread_.joinable()) leave_thread_.join();  // finished already
  leave_running_ = true;
  leave_thread_ = std::thread([this] {
    LeaveBroker();
    std::lock_guard<std::mutex> done(leave_mutex_);
    leave_running_ = false;
  });
}

void MQTTSignalingChannel::LeaveBroker() {
  std::vector<mqtt::delivery_token_ptr> pending;
  {
    std::lock_guard<std::mutex> lock(pending_mutex_);
    // The list is taken whole so that the waits below run without pending_mutex_ and do not block
    // Send.
    pending.swap(pending_publishes_);
  }
  try {
    if (client_ && client_->is_connected()) {
      for (const auto& publication : pending) {
        // Caught for each publication, so one that failed does not end the wait for the rest or
        // skip the disconnect. The timeout applies to each wait: with three unfinished
        // publications, leaving can take 3 x 2 + 2 = 8 seconds.
        try {
          publication->wait_for(kFlushTimeout);
        } catch (const std::exception& e) {
          spdlog::error("Signaling channel publish failed: {}", e.what());
        }
      }
      mqtt::token_ptr done = client_->disconnect();
      if (done) done->wait_for(kFlushTimeout);
    }
  } catch (const std::exception& e) {
    spdlog::error("Disconnect failed: {}", e.what());
  }
}

void MQTTSignalingChannel::Send(const std::string& payload) { Send(payload, false); }

void MQTTSignalingChannel::Send(const std::string& payload, bool retained) {
  std::string compressed;
  {
    // Every call shares deflate_buffer_, so only one thread may compress at a time.
    std::lock_guard<std::mutex> lock(deflate_mutex_);
    compressed = Compress(payload, deflate_buffer_);
  }
  std::string text = Base64Encode(compressed);
  try {
    // Thrown into the handler below, so a missing client is logged like a failed publish and the
    // caller gets no exception for either.
    if (!client_) throw std::runtime_error("not connected");
    mqtt::delivery_token_ptr publication =
        client_->publish(publish_topic_, text.data(), text.size(), kQos, retained);
    std::lock_guard<std::mutex> lock(pending_mutex_);
    // Drops finished tokens at each send to keep the list short; what remains is what LeaveBroker
    // waits for.
    std::erase_if(pending_publishes_,
                  [](const mqtt::delivery_token_ptr& t) { return !t || t->is_complete(); });
    if (publication) pending_publishes_.push_back(std::move(publication));
  } catch (const std::exception& e) {
    spdlog::error("Signaling channel publish failed: {}", e.what());
  }
}

void MQTTSignalingChannel::on_success(const mqtt::token& token) {
  ClientCallbackScope scope;
  std::lock_guard<std::mutex> lock(callback_mutex_);
  if (closing_) return;
  // Exceptions from the handling or the observer stop here instead of unwinding into the client
  // library's thread.
  try {
    HandleSuccess(token);
  } catch (const std::exception& e) {
    spdlog::error("Signaling channel request handling failed: {}", e.what());
  } catch (...) {
    spdlog::error("Signaling channel request handling failed");
  }
}

void MQTTSignalingChannel::on_failure(const mqtt::token& token) {
  ClientCallbackScope scope;
  std::lock_guard<std::mutex> lock(callback_mutex_);
  if (closing_) return;
  try {
    HandleFailure(token);
  } catch (const std::exception& e) {
    spdlog::error("Signaling channel request handling failed: {}", e.what());
  } catch (...) {
    spdlog::error("Signaling channel request handling failed");
  }
}

void MQTTSignalingChannel::HandleSuccess(const mqtt::token& token) {
  switch (token.get_type()) {
    case mqtt::token::CONNECT: {
      if (connected_) return;
      ReleaseTrustStore();
      spdlog::info("Signaling channel connected");
      connected_ = true;
      // Without a kept session the broker has no subscription for us, so the observer is told only
      // when the SUBSCRIBE token succeeds. With one, messages can already flow and it is told at
      // once. Both paths set subscribed_, so OnSignalingConnect is reported once.
      if (!token.get_connect_response().is_session_present()) {
        Subscribe();
      } else if (!subscribed_) {
        subscribed_ = true;
        spdlog::info("Signaling channel subscribed from previous session");
        if (auto* observer = observer_.load()) observer->OnSignalingConnect();
      }
      break;
    }
    case mqtt::token::SUBSCRIBE:
      if (subscribed_) return;
      subscribed_ = true;
      spdlog::info("Signaling channel subscribed");
      if (auto* observer = observer_.load()) observer->OnSignalingConnect();
      break;
    default:
      break;
  }
}

void MQTTSignalingChannel::HandleFailure(const mqtt::token& token) {
  switch (token.get_type()) {
    case mqtt::token::CONNECT:
      // The trust store is let go on failure as well as on success.
      ReleaseTrustStore();
      spdlog::info("Signaling channel connect failed");
      if (auto* observer = observer_.load()) observer->OnSignalingConnectFailed();
      break;
    case mqtt::token::SUBSCRIBE:
      SubscriptionFailed();
      break;
    default:
      break;
  }
}

void MQTTSignalingChannel::Subscribe() {
  try {
    // Asynchronous, as it runs on the client's thread with callback_mutex_ held; the result comes
    // back as a SUBSCRIBE token.
    client_->subscribe(subscribe_topic_, kQos, nullptr, *this, mqtt::subscribe_options(),
                       mqtt::properties());
  } catch (const std::exception&) {
    // Refused at once: the same as a failed subscription.
    SubscriptionFailed();
  }
}

void MQTTSignalingChannel::SubscriptionFailed() {
  // Once a subscription has been reported as working, a later failure is not passed on.
  if (subscribed_) return;
  spdlog::info("Signaling channel subscription failed");
  if (auto* observer = observer_.load()) observer->OnSignalingConnectFailed();
}

void MQTTSignalingChannel::ReleaseTrustStore() {
  std::lock_guard<std::mutex> lock(trust_store_mutex_);
  trust_store_.reset();
}

// This handler and the next two only log; connection state changes come from the tokens in
// HandleSuccess and HandleFailure.
void MQTTSignalingChannel::OnConnected(const std::string& cause) {
  ClientCallbackScope scope;
  std::lock_guard<std::mutex> lock(callback_mutex_);
  if (closing_) return;
  spdlog::info("Signaling channel connected: {}", cause);
}

void MQTTSignalingChannel::OnDisconnected() {
  ClientCallbackScope scope;
  std::lock_guard<std::mutex> lock(callback_mutex_);
  if (closing_) return;
  spdlog::info("Signaling channel disconnected");
}

void MQTTSignalingChannel::OnConnectionLost(const std::string& cause) {
  ClientCallbackScope scope;
  std::lock_guard<std::mutex> lock(callback_mutex_);
  if (closing_) return;
  spdlog::info("Signaling channel connection lost: {}", cause);
}

void MQTTSignalingChannel::OnMessage(mqtt::const_message_ptr message) {
  ClientCallbackScope scope;
  std::lock_guard<std::mutex> lock(callback_mutex_);
  if (closing_) return;
  try {
    SignalingChannelObserverInterface* observer = observer_.load();
    if (observer == nullptr) return;
    // A null message counts as empty text. The conditional yields a temporary string, which the
    // const reference keeps alive to the end of the block.
    const std::string& text = message ? message->get_payload() : std::string();
    std::string decoded;
    std::string payload;
    // Base64Decode returns null on success and a reason otherwise. After a failure payload stays
    // empty, and the observer is still called with it.
    if (const char* reason = Base64Decode(text, &decoded)) {
      spdlog::error("Signaling message decoding failed: {}", reason);
    } else {
      std::lock_guard<std::mutex> inflate_lock(inflate_mutex_);
      payload = Decompress(decoded, inflate_buffer_);
    }
    observer->OnSignalingMessage(payload);
  } catch (const std::exception& e) {
    spdlog::error("Signaling message handling failed: {}", e.what());
  } catch (...) {
    spdlog::error("Signaling message handling failed");
  }
}

}  // namespace remoting
