#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "api/data_channel_interface.h"
#include "api/scoped_refptr.h"
#include "api/task_queue/pending_task_safety_flag.h"
#include "remoting/src/remoting_impl/data_channel/data_channel_proxy_observer.h"
#include "remoting/src/remoting_impl/proto/remoting_proto.pb.h"
#include "rtc_base/thread.h"

namespace remoting {

// Wraps the session's data channel: one serialized ControlMessage per
// channel message both ways, observers called in registration order, and a
// bounded send queue.
//
// Made only by Create(): the session core holds the one owning reference,
// everyone else a weak one. Whichever thread drops the last reference, the
// proxy is destroyed on the signaling thread, so its teardown never races
// the channel's callbacks or its own send tasks.
class DataChannelProxy : public webrtc::DataChannelObserver {
 public:
  // WebRTC's limit on the data channel's send queue.
  static constexpr uint64_t kMaxQueueSize = 16 * 1024 * 1024;

  // `channel` may be null: the proxy then logs "DataChannelInterface is null"
  // and stays inert. `signaling_thread` runs every channel send.
  static std::shared_ptr<DataChannelProxy> Create(
      rtc::scoped_refptr<webrtc::DataChannelInterface> channel, rtc::Thread* signaling_thread);

  ~DataChannelProxy() override;
  DataChannelProxy(const DataChannelProxy&) = delete;
  DataChannelProxy& operator=(const DataChannelProxy&) = delete;

  // Appends an observer (not owned, never removed). Add observers before
  // messages can arrive.
  void AddObserver(DataChannelProxyObserver* observer);

  // Any thread. True when the message was queued for sending on the
  // signaling thread; false without a channel or when the send queue would
  // reach its limit (bytes not yet handed to WebRTC count too).
  bool Send(const remoting_proto::ControlMessage& message);

  // Bytes accepted for sending but not yet sent: the channel's buffered
  // amount plus what is still waiting for the signaling thread. Any thread.
  uint64_t GetBufferedBytes() const;

  // True while the channel is open: WebRTC drops what is sent before it
  // opens or after it closes. Any thread.
  bool IsOpen() const { return open_; }

  // Any thread: closes the channel in order, after everything sent before;
  // the peer's end closes with it. IsClosed once both ends have closed.
  void Close();
  bool IsClosed() const { return fully_closed_; }

  // Once observers heard OnChannelClosed (signaling thread): true when the
  // channel closed in order (either end's Close), false when it was torn
  // down with an error (the association aborted or its transport failed).
  bool ClosedInOrder() const { return closed_in_order_; }

  // kMaxQueueSize, or 0 without a channel.
  uint64_t GetMaxQueueSize() const;

  // webrtc::DataChannelObserver (signaling thread).
  void OnStateChange() override;
  void OnMessage(const webrtc::DataBuffer& buffer) override;

 private:
  DataChannelProxy(rtc::scoped_refptr<webrtc::DataChannelInterface> channel,
                   rtc::Thread* signaling_thread);
  void ReportClosed();

  rtc::scoped_refptr<webrtc::DataChannelInterface> channel_;
  rtc::Thread* const signaling_thread_;
  std::vector<DataChannelProxyObserver*> observers_;
  // Serialized bytes posted to the signaling thread and not yet given to
  // the channel.
  std::atomic<uint64_t> posted_bytes_{0};
  std::atomic<bool> open_{false};
  std::atomic<bool> fully_closed_{false};
  bool closed_ = false;  // observers told (signaling thread)
  bool closed_in_order_ = true;
  webrtc::ScopedTaskSafetyDetached safety_;
};

}  // namespace remoting
