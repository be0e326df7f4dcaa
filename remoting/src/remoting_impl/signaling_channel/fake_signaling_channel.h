// SignalingChannelInterface for tests: records what the session asks of it
// and joins two ends as an in-memory broker would. A payload sent on one end
// reaches the other end's observer either at once on the sender's thread, or,
// like a broker client's, on the receiving end's relay thread, one at a time
// and in order.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "remoting/src/remoting_impl/proto/remoting_proto.pb.h"
#include "remoting/src/remoting_impl/signaling_channel/signaling_channel_interface.h"

namespace remoting::testing {

class FakeSignalingChannel : public SignalingChannelInterface {
 public:
  enum class Delivery {
    kOnSendersThread,
    // The relay thread starts at Connect, which then reports the connection
    // on it; payloads that arrive before wait for it.
    kOnRelayThread,
  };
  struct ConnectCall {
    std::string session_id, token, broker_address;
    bool is_host = false;
  };

  explicit FakeSignalingChannel(Delivery delivery = Delivery::kOnSendersThread);
  // Stops the relay thread (dropping what it still holds) and waits for
  // DeliverOnOwnThread's thread.
  ~FakeSignalingChannel() override;
  FakeSignalingChannel(const FakeSignalingChannel&) = delete;
  FakeSignalingChannel& operator=(const FakeSignalingChannel&) = delete;

  // SignalingChannelInterface. Connect throws the connect error when one is
  // set.
  void Connect(const std::string& session_id, const std::string& token, bool is_host,
               const std::string& broker_address) override;
  void Disconnect() override;
  void Send(const std::string& payload) override { Send(payload, false); }
  void Send(const std::string& payload, bool retained) override;
  void SetObserver(SignalingChannelObserverInterface* observer) override;

  // Payloads sent here go to `peer` (null: nowhere). Set on both ends.
  void set_peer(FakeSignalingChannel* peer);
  // Holds the payloads sent from now on until Release passes them on.
  void Hold();
  void Release();
  // Hands a payload to this end's observer, as the other end's Send does.
  void Deliver(const std::string& payload);
  // Runs `callback` with the observer taken now, on a thread of the
  // channel's own, as a transport thread would: the callback may still be
  // running when the observer is cleared.
  void DeliverOnOwnThread(std::function<void(SignalingChannelObserverInterface*)> callback);

  // Connect throws std::runtime_error(`what`) (empty: it does not).
  void set_connect_error(std::string what);
  // Told "channel disconnect", "channel observer set", "channel observer
  // cleared" and "channel destroyed" as they happen, for a test's record of
  // the order of events across parts.
  void set_journal(std::function<void(const std::string&)> note);

  std::vector<ConnectCall> connect_calls() const;
  bool disconnected() const;
  // Every payload sent from this end, parsed.
  std::vector<remoting_proto::SignalingMessage> Sent() const;

 private:
  void Note(const std::string& line);
  void Post(std::function<void()> task);
  void RunRelay();
  void DeliverNow(const std::string& payload);

  const Delivery delivery_;
  mutable std::mutex lock_;
  std::condition_variable wake_;
  FakeSignalingChannel* peer_ = nullptr;
  SignalingChannelObserverInterface* observer_ = nullptr;
  bool held_ = false;
  std::deque<std::string> held_payloads_;
  std::vector<std::string> sent_;
  std::vector<ConnectCall> connect_calls_;
  std::string connect_error_;
  bool disconnected_ = false;
  std::function<void(const std::string&)> journal_;
  // The relay thread and its queue.
  std::deque<std::function<void()>> relay_queue_;
  bool stop_ = false;
  std::thread relay_thread_;
  std::thread own_thread_;
};

}  // namespace remoting::testing
