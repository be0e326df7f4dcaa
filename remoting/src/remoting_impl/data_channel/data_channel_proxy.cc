#include "remoting/src/remoting_impl/data_channel/data_channel_proxy.h"

#include <spdlog/spdlog.h>

#include "rtc_base/copy_on_write_buffer.h"

namespace remoting {

std::shared_ptr<DataChannelProxy> DataChannelProxy::Create(
    rtc::scoped_refptr<webrtc::DataChannelInterface> channel, rtc::Thread* signaling_thread) {
  auto* proxy = new DataChannelProxy(std::move(channel), signaling_thread);
  return std::shared_ptr<DataChannelProxy>(proxy, [signaling_thread](DataChannelProxy* p) {
    if (!signaling_thread || signaling_thread->IsCurrent()) {
      delete p;
      return;
    }
    // Queued behind any send task posted before; dropped (and leaked) only
    // when the signaling thread has already stopped.
    signaling_thread->PostTask([p] { delete p; });
  });
}

DataChannelProxy::DataChannelProxy(rtc::scoped_refptr<webrtc::DataChannelInterface> channel,
                                   rtc::Thread* signaling_thread)
    : channel_(std::move(channel)), signaling_thread_(signaling_thread) {
  if (!channel_ || !signaling_thread_) {
    spdlog::error("DataChannelInterface is null");
    channel_ = nullptr;
    return;
  }
  open_ = channel_->state() == webrtc::DataChannelInterface::kOpen;
  channel_->RegisterObserver(this);
}

DataChannelProxy::~DataChannelProxy() {
  if (channel_) channel_->UnregisterObserver();
  // safety_ (declared last) is marked not alive next, then the channel goes.
}

void DataChannelProxy::AddObserver(DataChannelProxyObserver* observer) {
  observers_.push_back(observer);
}

bool DataChannelProxy::Send(const remoting_proto::ControlMessage& message) {
  if (!channel_) return false;
  const size_t size = message.ByteSizeLong();
  // Reserve the bytes first so that concurrent senders see each other, and
  // count what is posted but not yet given to WebRTC: the channel closes
  // itself when its queue overflows.
  const uint64_t posted = posted_bytes_.fetch_add(size);
  if (channel_->buffered_amount() + posted + size >= kMaxQueueSize) {
    posted_bytes_.fetch_sub(size);
    spdlog::info("Send queue too large, send aborted");
    return false;
  }
  rtc::CopyOnWriteBuffer buffer(size);
  message.SerializeWithCachedSizesToArray(buffer.MutableData());
  signaling_thread_->PostTask(webrtc::SafeTask(safety_.flag(), [this, buffer, size] {
    channel_->Send(webrtc::DataBuffer(buffer, true));
    posted_bytes_.fetch_sub(size);
  }));
  return true;
}

void DataChannelProxy::Close() {
  if (!channel_) return;
  // Queued behind the sends posted before, which the channel still delivers.
  signaling_thread_->PostTask(webrtc::SafeTask(safety_.flag(), [this] { channel_->Close(); }));
}

uint64_t DataChannelProxy::GetBufferedBytes() const {
  if (!channel_) return 0;
  return channel_->buffered_amount() + posted_bytes_.load();
}

uint64_t DataChannelProxy::GetMaxQueueSize() const { return channel_ ? kMaxQueueSize : 0; }

void DataChannelProxy::OnStateChange() {
  if (!channel_) return;
  const auto state = channel_->state();
  const bool was_open = open_.exchange(state == webrtc::DataChannelInterface::kOpen);
  if (state == webrtc::DataChannelInterface::kClosed) fully_closed_ = true;
  spdlog::info("Data channel state changed: {}",
               webrtc::DataChannelInterface::DataStateString(state));
  if (open_ && !was_open) {
    for (DataChannelProxyObserver* observer : observers_) observer->OnChannelOpen();
  }
  if (state == webrtc::DataChannelInterface::kClosed) {
    ReportClosed();
  } else if (state == webrtc::DataChannelInterface::kClosing && !closed_) {
    // A channel torn down passes through closing to closed within this one
    // callback, and only closed carries the error: the close is reported
    // once the callback has returned, when its kind is known.
    signaling_thread_->PostTask(webrtc::SafeTask(safety_.flag(), [this] { ReportClosed(); }));
  }
}

void DataChannelProxy::ReportClosed() {
  if (closed_) return;
  closed_ = true;
  closed_in_order_ = channel_->error().ok();
  if (!closed_in_order_) {
    spdlog::info("Data channel closed with an error: {}", channel_->error().message());
  }
  for (DataChannelProxyObserver* observer : observers_) observer->OnChannelClosed();
}

void DataChannelProxy::OnMessage(const webrtc::DataBuffer& buffer) {
  remoting_proto::ControlMessage message;
  if (!message.ParseFromArray(buffer.data.data(), static_cast<int>(buffer.data.size()))) {
    spdlog::error("Parsing control message failed");
    return;
  }
  for (DataChannelProxyObserver* observer : observers_) observer->OnMessage(message);
}

}  // namespace remoting
