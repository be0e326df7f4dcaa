#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <mqtt/async_client.h>

#include "api/sequence_checker.h"
#include "rtc_base/thread_annotations.h"

#include "broker_trust_store/root_ca.h"
#include "remoting/src/remoting_impl/signaling_channel/signaling_channel_interface.h"

namespace remoting {

// Signaling channel over an MQTT broker (Paho asynchronous client, TLS).
//
// Host connects as "host_<id>", subscribes to "signaling/<id>/host" and
// publishes to "signaling/<id>/client"; the viewer uses "client_<id>" and the
// mirrored topics. Each publication is Base64(raw-deflate(payload)), QoS 0.
// Clean session is off, so the broker keeps the subscription across
// reconnects; the client reconnects by itself.
//
// One object serves one session: Connect is called once. The thread that
// starts the session (its first Connect or SetObserver; the session core's
// main thread) makes every Connect, SetObserver and the destruction, checked.
// The observer and request callbacks run on the MQTT client's threads. Send
// and Disconnect may be called from any thread, also concurrently.
class MQTTSignalingChannel : public SignalingChannelInterface,
                             public virtual mqtt::iaction_listener {
 public:
  explicit MQTTSignalingChannel(SignalingChannelObserverInterface* observer = nullptr);
  ~MQTTSignalingChannel() override;

  MQTTSignalingChannel(const MQTTSignalingChannel&) = delete;
  MQTTSignalingChannel& operator=(const MQTTSignalingChannel&) = delete;

  // SignalingChannelInterface. Connect also throws std::invalid_argument for
  // a session id that would reach other topics ("/", "+", "#" or NUL), and
  // std::runtime_error when no trust store could be written for a TLS
  // address.
  void Connect(const std::string& session_id,
               const std::string& token,
               bool is_host,
               const std::string& broker_address) override;
  void Disconnect() override;
  void Send(const std::string& payload) override;
  void Send(const std::string& payload, bool retained) override;
  void SetObserver(SignalingChannelObserverInterface* observer) override;

  // mqtt::iaction_listener: outcome of the connect and subscribe requests.
  void on_success(const mqtt::token& token) override;
  void on_failure(const mqtt::token& token) override;

 private:
  void OnConnected(const std::string& cause);
  void OnDisconnected();
  void OnConnectionLost(const std::string& cause);
  void OnMessage(mqtt::const_message_ptr message);

  void HandleSuccess(const mqtt::token& token);
  void HandleFailure(const mqtt::token& token);
  void Subscribe();
  void SubscriptionFailed();
  void ReleaseTrustStore();

  // The thread that starts the session.
  webrtc::SequenceChecker session_thread_;
  std::atomic<SignalingChannelObserverInterface*> observer_;
  // Set by Connect before the client exists, so before any other thread
  // reads them.
  std::unique_ptr<mqtt::async_client> client_;
  std::string publish_topic_;
  std::string subscribe_topic_;

  // Provider of the current connect attempt; released once it completes.
  std::mutex trust_store_mutex_;
  std::unique_ptr<RootCA> trust_store_;
  // Certificate file of the current client; it is read again on every
  // automatic reconnect, so it is removed only together with the client.
  std::string trust_store_file_ RTC_GUARDED_BY(session_thread_);

  std::atomic<bool> connected_{false};
  std::atomic<bool> subscribed_{false};

  // Held by every client callback; set closing_ under it so that no
  // callback runs into a channel being destroyed. Not recursive: nothing a
  // callback does takes it again.
  std::mutex callback_mutex_;
  bool closing_ RTC_GUARDED_BY(callback_mutex_) = false;

  // Leaving the broker: the wait for queued publications and for the
  // disconnect runs on the channel's own thread, never on the caller's
  // (which may be WebRTC's signaling thread). The destructor joins it.
  void LeaveBroker();
  std::mutex leave_mutex_;
  std::thread leave_thread_;
  bool leave_running_ = false;  // guarded by leave_mutex_

  // Publications not yet known to be written out; leaving waits for them.
  std::mutex pending_mutex_;
  std::vector<mqtt::delivery_token_ptr> pending_publishes_;

  // Senders may run concurrently; each buffer has its own lock.
  std::mutex deflate_mutex_;
  std::vector<unsigned char> deflate_buffer_;
  std::mutex inflate_mutex_;
  std::vector<unsigned char> inflate_buffer_;
};

}  // namespace remoting
