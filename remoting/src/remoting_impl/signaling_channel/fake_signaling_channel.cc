/*
 * Stands in for a signaling broker in tests by recording calls and passing payloads straight to a
 * peer channel. A payload goes from Send to the peer's Deliver, then to DeliverNow and the
 * observer, either directly or through the relay queue that RunRelay empties. One mutex guards the
 * shared state, and it is released before observers, peers, tasks or the journal are called, so
 * that these can call back into the channel.
 */
#include "remoting/src/remoting_impl/signaling_channel/fake_signaling_channel.h"

#include <stdexcept>

namespace remoting::testing {

FakeSignalingChannel::FakeSignalingChannel(Delivery delivery) : delivery_(delivery) {}

// The stop flag is set under the lock so that RunRelay cannot miss it between testing its
// condition and going to sleep. The joins come after the lock is released, because the relay
// thread needs it to finish.
FakeSignalingChannel::~FakeSignalingChannel() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    stop_ = true;
  }
  wake_.notify_all();
  if (relay_thread_.joinable()) relay_thread_.join();
  if (own_thread_.joinable()) own_thread_.join();
  Note("channel destroyed");
}

void FakeSignalingChannel::Connect(const std::string& session_id, const std::string& token,
                                   bool is_host, const std::string& broker_address) {
  std::string error;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Recorded before the error check, so connect_calls() also lists attempts that throw.
    connect_calls_.push_back({session_id, token, broker_address, is_host});
    error = connect_error_;
  }
  if (!error.empty()) throw std::runtime_error(error);
  // With delivery on the sender's thread, Connect ends here and the observer gets no
  // OnSignalingConnect.
  if (delivery_ != Delivery::kOnRelayThread) return;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // A repeated Connect is recorded but starts no second thread and posts no second connection
    // report.
    if (relay_thread_.joinable()) return;
    relay_thread_ = std::thread([this] { RunRelay(); });
  }
  Post([this] {
    SignalingChannelObserverInterface* observer;
    {
      std::lock_guard<std::mutex> guard(lock_);
      observer = observer_;
    }
    if (observer) observer->OnSignalingConnect();
  });
}

void FakeSignalingChannel::Disconnect() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    disconnected_ = true;
  }
  Note("channel disconnect");
}

void FakeSignalingChannel::Send(const std::string& payload, bool) {
  FakeSignalingChannel* peer;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Sent() lists a payload from this moment, even if it is held or there is no peer to receive
    // it.
    sent_.push_back(payload);
    if (held_) {
      held_payloads_.push_back(payload);
      return;
    }
    peer = peer_;
  }
  // Called without the lock: the peer's observer may answer at once on this thread, and that
  // answer can lead back to this channel's Send.
  if (peer) peer->Deliver(payload);
}

void FakeSignalingChannel::SetObserver(SignalingChannelObserverInterface* observer) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    observer_ = observer;
  }
  Note(observer ? "channel observer set" : "channel observer cleared");
}

void FakeSignalingChannel::set_peer(FakeSignalingChannel* peer) {
  std::lock_guard<std::mutex> guard(lock_);
  peer_ = peer;
}

void FakeSignalingChannel::Hold() {
  std::lock_guard<std::mutex> guard(lock_);
  held_ = true;
}

void FakeSignalingChannel::Release() {
  std::deque<std::string> payloads;
  FakeSignalingChannel* peer;
  {
    std::lock_guard<std::mutex> guard(lock_);
    held_ = false;
    // Takes the held payloads in one step and delivers them in sending order. After Hold, Send(a),
    // Send(b), the peer gets nothing until Release, then a and b. The peer is the one set at
    // Release, and without one the payloads are dropped.
    payloads.swap(held_payloads_);
    peer = peer_;
  }
  for (const auto& payload : payloads) {
    if (peer) peer->Deliver(payload);
  }
}

void FakeSignalingChannel::Deliver(const std::string& payload) {
  // The receiving end's own delivery mode decides here, so the two ends may use different modes.
  if (delivery_ == Delivery::kOnRelayThread) {
    Post([this, payload] { DeliverNow(payload); });
  } else {
    DeliverNow(payload);
  }
}

void FakeSignalingChannel::DeliverOnOwnThread(
    std::function<void(SignalingChannelObserverInterface*)> callback) {
  SignalingChannelObserverInterface* observer;
  {
    std::lock_guard<std::mutex> guard(lock_);
    observer = observer_;
  }
  // Waits for the previous callback's thread, since assigning to a joinable std::thread ends the
  // program. A callback must therefore not call this method itself.
  if (own_thread_.joinable()) own_thread_.join();
  own_thread_ = std::thread([observer, callback = std::move(callback)] {
    if (observer) callback(observer);
  });
}

void FakeSignalingChannel::set_connect_error(std::string what) {
  std::lock_guard<std::mutex> guard(lock_);
  connect_error_ = std::move(what);
}

void FakeSignalingChannel::set_journal(std::function<void(const std::string&)> note) {
  std::lock_guard<std::mutex> guard(lock_);
  journal_ = std::move(note);
}

std::vector<FakeSignalingChannel::ConnectCall> FakeSignalingChannel::connect_calls() const {
  std::lock_guard<std::mutex> guard(lock_);
  return connect_calls_;
}

bool FakeSignalingChannel::disconnected() const {
  std::lock_guard<std::mutex> guard(lock_);
  return disconnected_;
}

std::vector<remoting_proto::SignalingMessage> FakeSignalingChannel::Sent() const {
  std::lock_guard<std::mutex> guard(lock_);
  std::vector<remoting_proto::SignalingMessage> messages;
  // Parse results are not checked, so each payload yields one entry and positions match the
  // sending order.
  for (const auto& payload : sent_) messages.emplace_back().ParseFromString(payload);
  return messages;
}

void FakeSignalingChannel::Note(const std::string& line) {
  std::function<void(const std::string&)> journal;
  {
    std::lock_guard<std::mutex> guard(lock_);
    journal = journal_;
  }
  if (journal) journal(line);
}

void FakeSignalingChannel::Post(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Tasks posted before Connect stay in the queue until the relay thread starts.
    relay_queue_.push_back(std::move(task));
  }
  wake_.notify_all();
}

void FakeSignalingChannel::RunRelay() {
  std::unique_lock<std::mutex> lock(lock_);
  for (;;) {
    wake_.wait(lock, [this] { return stop_ || !relay_queue_.empty(); });
    // Checked ahead of the queue, so stopping wins over tasks that are still waiting.
    if (stop_) return;
    auto task = std::move(relay_queue_.front());
    relay_queue_.pop_front();
    // The task takes lock_ itself, so running it with the lock held would deadlock.
    lock.unlock();
    task();
    lock.lock();
  }
}

void FakeSignalingChannel::DeliverNow(const std::string& payload) {
  SignalingChannelObserverInterface* observer;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Read at delivery rather than at sending, so a payload queued before the observer was cleared
    // is dropped.
    observer = observer_;
  }
  if (observer) observer->OnSignalingMessage(payload);
}

}  // namespace remoting::testing
