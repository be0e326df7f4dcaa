// The portable half of clipboard synchronisation: sending, pacing and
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

// A local content on its way: whole (total 0) or cut into chunks, of which
// `next` is the first not handed to the channel yet.
struct ClipboardHandlerBase::Outgoing {
  std::string data;
  ClipboardDataType type = remoting_proto::kText;
  std::string id;
  uint32_t total = 0;
  uint32_t next = 0;

  bool started() const { return next > 0; }
};

// The sender queue with the safety flag of the tasks posted to it, and what
// it has to send: the series on its way and the newest content after it.
// Its members but the queue and the flag are guarded by channel_lock_.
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
  std::optional<Outgoing> current;
  std::optional<Outgoing> waiting;
  bool pump_posted = false;
  // The delay of the next retry, and since when the series on its way has
  // made no progress (none while it does).
  int retry_ms = kThrottleRetryMs;
  std::optional<std::chrono::steady_clock::time_point> stalled_since;
};

namespace {

ControlMessage WholeMessage(const char* data, size_t size, ClipboardDataType type) {
  ControlMessage message;
  ClipboardMessage* clipboard = message.mutable_clipboard_message();
  clipboard->set_type(type);
  clipboard->set_data(data, size);
  return message;
}

}  // namespace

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
  // The previous queue goes outside the lock: a send running on it may be
  // waiting for the lock.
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

size_t ClipboardHandlerBase::PendingSendTasks() const {
  std::lock_guard<std::mutex> guard(channel_lock_);
  return sender_ && sender_->pump_posted ? 1 : 0;
}

uint64_t ClipboardHandlerBase::PendingSendBytes() const {
  std::lock_guard<std::mutex> guard(channel_lock_);
  if (!sender_) return 0;
  return (sender_->current ? sender_->current->data.size() : 0) +
         (sender_->waiting ? sender_->waiting->data.size() : 0);
}

void ClipboardHandlerBase::SendClipboardData(const uint8_t* bytes, size_t size,
                                             ClipboardDataType type) {
  if (!HasChannel()) return;
  if (size > kMaxBufferedBytes) {
    spdlog::error("Clipboard content of {} bytes not sent: the peer takes at most {}", size,
                  kMaxBufferedBytes);
    return;
  }
  const char* data = reinterpret_cast<const char*>(bytes);
  Outgoing content;
  content.type = type;
  if (size > kMaxMessageSize) {
    content.total = static_cast<uint32_t>((size + kChunkSize - 1) / kChunkSize);
    content.id = std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                    std::chrono::steady_clock::now().time_since_epoch())
                                    .count());
    // Copied before the lock is taken: the sender queue and the signaling
    // thread take it too.
    content.data.assign(data, size);
  }
  std::shared_ptr<DataChannelProxy> channel;
  {
    std::lock_guard<std::mutex> guard(channel_lock_);
    channel = data_channel_.lock();
    if (!channel || !sender_) return;
    Sender& sender = *sender_;
    if (sender.current && sender.current->started()) {
      // Behind the series on its way, in place of any older content.
      if (content.total == 0) content.data.assign(data, size);
      sender.waiting = std::move(content);
      return;
    }
    // A series none of whose chunks went out yet is replaced.
    sender.current.reset();
    if (content.total > 0) {
      sender.current = std::move(content);
      PostPump(sender, 0);
      return;
    }
  }
  // Whole messages are not held back by the channel's queue.
  channel->Send(WholeMessage(data, size, type));
}

bool ClipboardHandlerBase::HasChannel() const {
  std::lock_guard<std::mutex> guard(channel_lock_);
  return !data_channel_.expired();
}

void ClipboardHandlerBase::PostPump(Sender& sender, int delay_ms) {
  if (sender.pump_posted) return;
  sender.pump_posted = true;
  const uint64_t generation = generation_;
  auto task = webrtc::SafeTask(sender.safety, [this, generation] { PumpChunks(generation); });
  if (delay_ms > 0) {
    sender.queue->PostDelayedTask(std::move(task), webrtc::TimeDelta::Millis(delay_ms));
  } else {
    sender.queue->PostTask(std::move(task));
  }
}

void ClipboardHandlerBase::PumpChunks(uint64_t generation) {
  {
    std::lock_guard<std::mutex> guard(channel_lock_);
    if (generation != generation_ || !sender_) return;
    sender_->pump_posted = false;
  }
  for (;;) {
    std::shared_ptr<DataChannelProxy> channel;
    {
      std::lock_guard<std::mutex> guard(channel_lock_);
      if (generation != generation_ || !sender_) return;
      channel = data_channel_.lock();
      // Without a channel (or one that has no WebRTC channel to send on)
      // what waits is dropped, as a content copied then would be.
      if (!channel || channel->GetMaxQueueSize() == 0) {
        sender_->current.reset();
        sender_->waiting.reset();
        sender_->stalled_since.reset();
        sender_->retry_ms = kThrottleRetryMs;
        return;
      }
    }
    // Asked outside the lock: the channel's figures come from the signaling
    // thread, which may be waiting for the lock in SetDataChannel. The
    // figure includes bytes handed to the channel and not yet given to
    // WebRTC, so the chunks of this loop see each other.
    const uint64_t threshold =
        static_cast<uint64_t>(static_cast<float>(channel->GetMaxQueueSize()) * kThrottleQueueShare);
    const bool queue_full = channel->GetBufferedBytes() > threshold;
    ControlMessage message;
    std::string id;
    uint32_t index = 0;
    uint32_t total = 0;
    {
      std::lock_guard<std::mutex> guard(channel_lock_);
      if (generation != generation_ || !sender_) return;
      Sender& sender = *sender_;
      if (!sender.current) {
        if (!sender.waiting) return;
        sender.current = std::move(sender.waiting);
        sender.waiting.reset();
      }
      Outgoing& out = *sender.current;
      if (out.total == 0) {
        message = WholeMessage(out.data.data(), out.data.size(), out.type);
        sender.current.reset();
      } else {
        if (queue_full) {
          RetryLater(sender);
          return;
        }
        index = out.next++;
        id = out.id;
        total = out.total;
        const size_t begin = static_cast<size_t>(index) * kChunkSize;
        const size_t end = std::min(out.data.size(), begin + kChunkSize);
        ClipboardChunkMessage* chunk = message.mutable_clipboard_chunk_message();
        chunk->set_type(out.type);
        chunk->set_id(out.id);
        chunk->set_data(out.data.data() + begin, end - begin);
        chunk->set_index(index);
        chunk->set_total(out.total);
      }
    }
    if (total == 0) {
      channel->Send(message);
      continue;
    }
    spdlog::info("Sending clipboard chunk {} {}/{}", id, index, total);
    const bool sent = channel->Send(message);
    std::lock_guard<std::mutex> guard(channel_lock_);
    if (generation != generation_ || !sender_) return;
    Sender& sender = *sender_;
    if (!sender.current || sender.current->id != id) continue;
    if (!sent) {
      // Refused (the channel's queue is full): the same chunk again later.
      // A series of which nothing went out gives way to a newer content.
      sender.current->next = index;
      if (index == 0 && sender.waiting) {
        sender.current = std::move(sender.waiting);
        sender.waiting.reset();
        sender.stalled_since.reset();
      }
      RetryLater(sender);
      return;
    }
    sender.retry_ms = kThrottleRetryMs;
    sender.stalled_since.reset();
    if (sender.current->next == sender.current->total) sender.current.reset();
  }
}

void ClipboardHandlerBase::RetryLater(Sender& sender) {
  const auto now = std::chrono::steady_clock::now();
  if (!sender.stalled_since) {
    sender.stalled_since = now;
  } else if (sender.current && now - *sender.stalled_since >= send_give_up_) {
    // The peer would have dropped the part it holds by now.
    spdlog::warn("Clipboard chunk series {} given up: the channel took no chunk for {} ms ({} of {} sent)",
                 sender.current->id, send_give_up_.count(), sender.current->next, sender.current->total);
    sender.current.reset();
    sender.stalled_since.reset();
    sender.retry_ms = kThrottleRetryMs;
    if (sender.waiting) PostPump(sender, kThrottleRetryMs);
    return;
  }
  PostPump(sender, sender.retry_ms);
  sender.retry_ms = std::min(sender.retry_ms * 2, kThrottleMaxRetryMs);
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
  {
    std::lock_guard<std::mutex> guard(chunk_lock_);
    chunk_series_timeout_ = timeout;
  }
  std::lock_guard<std::mutex> guard(channel_lock_);
  send_give_up_ = timeout;
}

}  // namespace remoting
