// The portable half of clipboard synchronisation: sending, throttling and
// reassembly of chunked contents.
#include <spdlog/spdlog.h>

#include <algorithm>
#include <optional>

#include "api/task_queue/pending_task_safety_flag.h"
#include "api/task_queue/task_queue_base.h"
#include "api/units/time_delta.h"
#include "remoting/src/remoting_impl/part_interfaces.h"
#include "remoting/src/remoting_impl/webrtc/time_shared_task_queues.h"
#include "rtc_base/event.h"

namespace remoting {

using remoting_proto::ClipboardChunkMessage;
using remoting_proto::ClipboardDataType;
using remoting_proto::ClipboardMessage;
using remoting_proto::ControlMessage;

// The sender queue with the safety flag of the tasks posted to it.
struct ClipboardHandlerBase::Sender {
  Sender()
      : queue(CreateTimeSharedTaskQueueFactory()->CreateTaskQueue(
            "clipboard_sender", webrtc::TaskQueueFactory::Priority::NORMAL)),
        safety(webrtc::PendingTaskSafetyFlag::CreateDetached()) {}
  ~Sender() {
    // The flag is marked on the queue that checks it; deleting the queue
    // then waits for a running task and drops the pending ones.
    rtc::Event marked;
    queue->PostTask([this, &marked] {
      safety->SetNotAlive();
      marked.Set();
    });
    marked.Wait(rtc::Event::kForever);
  }
  std::unique_ptr<webrtc::TaskQueueBase, webrtc::TaskQueueDeleter> queue;
  rtc::scoped_refptr<webrtc::PendingTaskSafetyFlag> safety;
};

ClipboardHandlerBase::ClipboardHandlerBase() = default;

ClipboardHandlerBase::~ClipboardHandlerBase() {
  std::unique_ptr<Sender> sender;
  {
    std::lock_guard<std::mutex> guard(channel_lock_);
    sender = std::move(sender_);
    data_channel_.reset();
  }
  sender.reset();
}

void ClipboardHandlerBase::SetDataChannel(std::weak_ptr<DataChannelProxy> data_channel) {
  auto sender = std::make_unique<Sender>();
  {
    std::lock_guard<std::mutex> guard(channel_lock_);
    data_channel_ = std::move(data_channel);
    std::swap(sender, sender_);
    ++generation_;
  }
  // The previous queue goes outside the lock: a deferred send running on it
  // may be waiting for the lock.
  sender.reset();
}

bool ClipboardHandlerBase::ChannelPending() const {
  std::shared_ptr<DataChannelProxy> channel;
  {
    std::lock_guard<std::mutex> guard(channel_lock_);
    channel = data_channel_.lock();
  }
  return channel && !channel->IsOpen();
}

void ClipboardHandlerBase::SetProtocolVersion(uint32_t version) { protocol_version_ = version; }

void ClipboardHandlerBase::SendClipboardData(const uint8_t* bytes, size_t size,
                                             ClipboardDataType type) {
  std::shared_ptr<DataChannelProxy> channel;
  {
    std::lock_guard<std::mutex> guard(channel_lock_);
    channel = data_channel_.lock();
  }
  if (!channel) return;
  const char* data = reinterpret_cast<const char*>(bytes);
  if (size <= kMaxMessageSize) {
    ControlMessage message;
    ClipboardMessage* clipboard = message.mutable_clipboard_message();
    clipboard->set_type(type);
    clipboard->set_data(data, size);
    channel->Send(message);
    return;
  }
  const uint32_t total = static_cast<uint32_t>((size + kChunkSize - 1) / kChunkSize);
  const std::string id = std::to_string(
      std::chrono::duration_cast<std::chrono::nanoseconds>(
          std::chrono::steady_clock::now().time_since_epoch())
          .count());
  channel.reset();
  for (uint32_t index = 0; index < total; ++index) {
    spdlog::info("Sending clipboard chunk {} {}/{}", id, index, total);
    const size_t begin = static_cast<size_t>(index) * kChunkSize;
    const size_t end = std::min(size, begin + kChunkSize);
    ControlMessage message;
    ClipboardChunkMessage* chunk = message.mutable_clipboard_chunk_message();
    chunk->set_type(type);
    chunk->set_id(id);
    chunk->set_data(data + begin, end - begin);
    chunk->set_index(index);
    chunk->set_total(total);
    SendThrottled(std::move(message));
  }
}

void ClipboardHandlerBase::SendThrottled(ControlMessage message) {
  uint64_t generation;
  {
    std::lock_guard<std::mutex> guard(channel_lock_);
    generation = generation_;
  }
  SendThrottledFrom(std::move(message), generation);
}

void ClipboardHandlerBase::SendThrottledFrom(ControlMessage message, uint64_t generation) {
  std::shared_ptr<DataChannelProxy> channel;
  {
    std::lock_guard<std::mutex> guard(channel_lock_);
    // A retry meant for a channel that has since been replaced is dropped.
    if (generation != generation_) return;
    channel = data_channel_.lock();
  }
  if (!channel) return;
  // The buffered figure includes bytes handed to the channel and not yet
  // given to WebRTC, so a burst of chunks sees its own earlier chunks.
  const uint64_t threshold =
      static_cast<uint64_t>(static_cast<float>(channel->GetMaxQueueSize()) * kThrottleQueueShare);
  if (channel->GetBufferedBytes() > threshold) {
    std::lock_guard<std::mutex> guard(channel_lock_);
    if (sender_ && generation == generation_) {
      const uint64_t size = message.ByteSizeLong();
      ++pending_tasks_;
      pending_bytes_ += size;
      sender_->queue->PostDelayedTask(
          webrtc::SafeTask(sender_->safety,
                           [this, message = std::move(message), generation, size]() mutable {
                             --pending_tasks_;
                             pending_bytes_ -= size;
                             SendThrottledFrom(std::move(message), generation);
                           }),
          webrtc::TimeDelta::Millis(kThrottleRetryMs));
      return;
    }
  }
  channel->Send(message);
}

void ClipboardHandlerBase::OnDataChannelChunkMessage(const ClipboardChunkMessage& chunk) {
  spdlog::info("Received clipboard chunk {} {}/{}", chunk.id(), chunk.index(), chunk.total());
  DropStaleChunkBuffers();
  std::optional<ClipboardMessage> complete;
  {
    std::lock_guard<std::mutex> guard(chunk_lock_);
    auto it = chunk_buffers_.find(chunk.id());
    if (it == chunk_buffers_.end()) {
      if (chunk.total() == 0 || chunk.total() > kMaxChunkTotal) {
        spdlog::error("Clipboard chunk {} dropped: total {} out of range", chunk.id(),
                      chunk.total());
        return;
      }
      if (chunk_buffers_.size() >= kMaxOpenSeries) {
        spdlog::error("Clipboard chunk {} dropped: {} series already incomplete", chunk.id(),
                      chunk_buffers_.size());
        return;
      }
      it = chunk_buffers_.emplace(chunk.id(), StreamBuffer{}).first;
      it->second.slots.resize(chunk.total());
      it->second.filled.resize(chunk.total());
      it->second.expected_total = chunk.total();
    }
    StreamBuffer& buffer = it->second;
    if (chunk.total() != buffer.expected_total) {
      spdlog::error("Clipboard chunk {} {}/{} dropped: the series has {} chunks", chunk.id(),
                    chunk.index(), chunk.total(), buffer.expected_total);
      return;
    }
    if (chunk.index() >= buffer.slots.size()) {
      spdlog::error("Clipboard chunk {} {}/{} dropped: index out of range", chunk.id(),
                    chunk.index(), chunk.total());
      return;
    }
    buffer.last_chunk = std::chrono::steady_clock::now();
    // A chunk whose slot is filled already is a duplicate.
    if (buffer.filled[chunk.index()]) return;
    const uint64_t size = chunk.data().size();
    if (buffer.bytes + size > kMaxBufferedBytes || buffered_bytes_ + size > kMaxBufferedBytes) {
      spdlog::error("Clipboard chunk series {} dropped: more than {} bytes buffered", chunk.id(),
                    kMaxBufferedBytes);
      DropSeries(chunk.id());
      return;
    }
    buffer.filled[chunk.index()] = true;
    buffer.slots[chunk.index()] = chunk.data();
    buffer.bytes += size;
    buffered_bytes_ += size;
    ++buffer.received;
    if (buffer.received == buffer.expected_total) {
      complete.emplace();
      complete->set_type(chunk.type());
      std::string* data = complete->mutable_data();
      data->reserve(buffer.bytes);
      for (const std::string& part : buffer.slots) data->append(part);
      DropSeries(chunk.id());
    }
  }
  if (complete) OnDataChannelMessage(*complete);
}

void ClipboardHandlerBase::DropSeries(const std::string& id) {
  auto it = chunk_buffers_.find(id);
  if (it == chunk_buffers_.end()) return;
  buffered_bytes_ -= it->second.bytes;
  chunk_buffers_.erase(it);
}

void ClipboardHandlerBase::DropStaleChunkBuffers() {
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard<std::mutex> guard(chunk_lock_);
  for (auto it = chunk_buffers_.begin(); it != chunk_buffers_.end();) {
    if (now - it->second.last_chunk >= chunk_series_timeout_) {
      spdlog::error("Clipboard chunk series {} dropped: {}/{} chunks after {} ms", it->first,
                    it->second.received, it->second.expected_total,
                    chunk_series_timeout_.count());
      buffered_bytes_ -= it->second.bytes;
      it = chunk_buffers_.erase(it);
    } else {
      ++it;
    }
  }
}

void ClipboardHandlerBase::set_chunk_series_timeout(std::chrono::milliseconds timeout) {
  std::lock_guard<std::mutex> guard(chunk_lock_);
  chunk_series_timeout_ = timeout;
}

}  // namespace remoting
